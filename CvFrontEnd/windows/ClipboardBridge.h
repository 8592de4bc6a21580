// Keeps the engine's in-process clipboard and the desktop clipboard in step, so that tracks
// copied in the engine can be pasted in another instance and the other way round. The engine
// never links Qt: the front end calls AfterEngineCopy after each engine copy and
// BeforeEnginePaste before each engine can-paste or paste. Only the formats that carry the
// program's own lists travel (the id lists and the model's two track-list formats), each under
// its registered name as the MIME type. UI thread only.
#pragma once

#include <QString>

#include <vector>

#include "WinTypes.h"

class QClipboard;

class ClipboardBridge {
public:
    // The desktop clipboard of the application when clipboard is NULL.
    explicit ClipboardBridge(QClipboard* clipboard = nullptr);

    // The registered names that travel between the two clipboards.
    static const std::vector<QString>& FormatNames();

    // Offers every travelling format the engine's clipboard holds as the desktop clipboard's
    // content. FALSE, desktop clipboard unchanged, when the engine holds none of them.
    BOOL AfterEngineCopy();
    // Replaces the engine's clipboard by the travelling formats the desktop clipboard offers;
    // the engine's clipboard is left empty when it offers none. Returns how many it took.
    int BeforeEnginePaste();

private:
    QClipboard* m_clipboard = nullptr;
};
