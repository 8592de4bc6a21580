/*
 * Copies the program's own clipboard formats between the engine's clipboard and the desktop's, as
 * raw bytes in both directions. FormatNames drives both copies, and the m_desktopChanged flag,
 * raised by the desktop's change signal, decides whether a paste has to read the desktop first.
 */
#include "ClipboardBridge.h"

#include <QByteArray>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>

#include <memory>

#include "CTrackInfoContainer.h"
#include "Clipboard.h"
#include "ClipboardFormatNames.h"

namespace {

UINT EngineFormat(const QString& name)
{
    // The engine knows a format by a number registered for its name. The pointer is valid only
    // while name lives, which covers this call.
    return CClipboard::RegisterFormat(reinterpret_cast<const WCHAR*>(name.utf16()));
}

} // namespace

ClipboardBridge::ClipboardBridge(QClipboard* clipboard, QObject* parent)
    : QObject(parent)
    , m_clipboard(clipboard ? clipboard : QGuiApplication::clipboard())
{
    if (m_clipboard)
        connect(m_clipboard, &QClipboard::dataChanged, this, [this] { m_desktopChanged = true; });
}

ClipboardBridge& ClipboardBridge::ForApplication()
{
    // The application object owns the bridge and deletes it. QPointer then turns null, so a later
    // call creates a new bridge instead of returning a dangling one.
    static QPointer<ClipboardBridge> bridge;
    if (!bridge)
        bridge = new ClipboardBridge(nullptr, QCoreApplication::instance());
    return *bridge;
}

const std::vector<QString>& ClipboardBridge::FormatNames()
{
    static const std::vector<QString> names = {
        MimeTypeForFormatName(kCatalogItemIdsFormat),
        MimeTypeForFormatName(kSoundEffectIdsFormat),
        MimeTypeForFormatName(kTrackIdsFormat),
        MimeTypeForFormatName(kTrackPresetIdsFormat),
        MimeTypeForFormatName(kEditTrackIdsFormat),
        MimeTypeForFormatName(kTrackObjectIdsFormat),
        MimeTypeForFormatName(kPluginCatIdsFormat),
        MimeTypeForFormatName(kTrackInfoContainerFormatName),
        MimeTypeForFormatName(kTrackInfoContainerObjectsFormatName),
    };
    return names;
}

BOOL ClipboardBridge::AfterEngineCopy()
{
    if (m_clipboard == nullptr)
        return FALSE;
    auto data = std::make_unique<QMimeData>();
    bool any = false;
    std::vector<BYTE> bytes;
    for (const QString& name : FormatNames()) {
        if (!CClipboard::GetData(EngineFormat(name), bytes))
            continue;
        data->setData(name, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
        any = true;
    }
    if (!any)
        return FALSE;
    // The clipboard takes ownership of the data, hence release(). The call replaces the whole
    // desktop content, which is why it is skipped when no format was found.
    m_clipboard->setMimeData(data.release());
    // The desktop now holds what the engine holds; the change signal may come later (from
    // the window system), and it then only costs one more read.
    m_desktopChanged = false;
    return TRUE;
}

int ClipboardBridge::BeforeEnginePaste()
{
    // Without a desktop clipboard there is nothing to mirror; the engine keeps its own.
    if (!m_desktopChanged || m_clipboard == nullptr)
        return 0;
    m_desktopChanged = false;
    // Emptied before anything is read, so old engine data cannot mix with the new. If the desktop
    // holds only plain text, the engine's clipboard ends up empty and the result is 0.
    CClipboard::Empty();
    const QMimeData* data = m_clipboard->mimeData();
    if (data == nullptr)
        return 0;
    int taken = 0;
    for (const QString& name : FormatNames()) {
        if (!data->hasFormat(name))
            continue;
        const QByteArray bytes = data->data(name);
        if (CClipboard::SetData(EngineFormat(name), bytes.constData(), size_t(bytes.size())))
            ++taken;
    }
    return taken;
}
