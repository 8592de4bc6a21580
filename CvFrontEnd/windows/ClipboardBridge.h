// Keeps the engine's in-process clipboard and the desktop clipboard in step, so that tracks
// copied in the engine can be pasted in another instance and the other way round. The engine
// never links Qt: the front end calls AfterEngineCopy after each engine copy and
// BeforeEnginePaste before each engine can-paste or paste. Only the formats that carry the
// program's own lists travel (the id lists and the model's two track-list formats), each under
// its registered name as the MIME type. UI thread only.
//
// The engine's clipboard is replaced only when the desktop clipboard changed since the bridge
// last synchronised them: command states ask can-paste often, and reading another program's
// selection each time would cost a round trip to it; an engine copy that was not mirrored also
// stays pasteable in this process.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

#include "WinTypes.h"

class QClipboard;

class ClipboardBridge final : public QObject {
    Q_OBJECT

public:
    // The desktop clipboard of the application when clipboard is NULL. A new bridge takes the
    // desktop's content at its first BeforeEnginePaste.
    explicit ClipboardBridge(QClipboard* clipboard = nullptr, QObject* parent = nullptr);

    // The application's bridge, made on first use and owned by the application object.
    static ClipboardBridge& ForApplication();

    // The registered names that travel between the two clipboards.
    static const std::vector<QString>& FormatNames();

    // Offers every travelling format the engine's clipboard holds as the desktop clipboard's
    // content. FALSE, desktop clipboard unchanged, when the engine holds none of them.
    BOOL AfterEngineCopy();
    // When the desktop clipboard changed since the last synchronisation, replaces the engine's
    // clipboard by the travelling formats it offers (empty when it offers none). Returns how
    // many formats it took, 0 also when nothing had changed or there is no desktop clipboard
    // (the engine's is then left as it is).
    int BeforeEnginePaste();

private:
    QPointer<QClipboard> m_clipboard;
    bool m_desktopChanged = true;
};
