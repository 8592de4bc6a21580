#include "CFindMusicFile.h"

#include <QFileInfo>

#include <algorithm>

#include "DialogFactory.h"
#include "EngineQuery.h"
#include "FileListFormat.h"
#include "LibraryDialogs.h"
#include "StringTable.h"
#include "seams/UiPrompts.h"

namespace {

// "Music and Video Files|...": the open-file dialog's filter.
constexpr int kIdsMusicAndVideoFilter = 2008;

// The name part of a path written with either separator (playlists from elsewhere use '\').
QString NamePart(const QString& path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// Sets a flag for the life of a scope, as LocateFile may be left at several returns.
class AskingScope {
public:
    explicit AskingScope(bool& flag) : m_flag(flag), m_before(flag) { m_flag = true; }
    ~AskingScope() { m_flag = m_before; }
    AskingScope(const AskingScope&) = delete;
    AskingScope& operator=(const AskingScope&) = delete;

private:
    bool& m_flag;
    bool m_before;
};

}  // namespace

HRESULT CFindMusicFile::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
        AddRef();
        *ppv = static_cast<IFindMusicFile*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG CFindMusicFile::Release()
{
    const long left = --m_refs;
    if (left == 0)
        delete this;
    return ULONG(left);
}

HRESULT CFindMusicFile::ResetChoice()
{
    m_choice = kChoiceAsk;
    return S_OK;
}

HRESULT CFindMusicFile::LocateFile(const CCVString& missingPath, CCVString*, CCVString* newPath)
{
    if (!newPath)
        return E_POINTER;
    if (m_choice == kFindOptionSkip)
        return S_FALSE;
    AskingScope asking(m_asking);
    const QString missing = frontend::ToQString(missingPath);
    int choice = m_choice;
    if (choice == kChoiceAsk) {
        QVariantMap values;
        values.insert(QStringLiteral("path"), missing);
        const DialogResult result = m_dialogs.Run(kDialogFindMusicFile, m_parent, values);
        if (result.button != 1)
            return S_FALSE;
        choice = result.values.value(QStringLiteral("option"), kFindOptionSkip).toInt();
        if (choice != kFindOptionBrowse)
            choice = kFindOptionSkip;
        if (result.values.value(QStringLiteral("again")).toBool())
            m_choice = choice;
    }
    if (choice != kFindOptionBrowse)
        return S_FALSE;
    const QString chosen = BrowseForFile(missing);
    if (chosen.isEmpty())
        return S_FALSE;
    *newPath = frontend::ToCv(chosen);
    return S_OK;
}

QString CFindMusicFile::BrowseForFile(const QString& missingPath)
{
    const QString name = NamePart(missingPath);
    FileDialogRequest request;
    request.title = QStringLiteral("Find ") + name;
    request.filter = MakeFilterString(FrontEndString(kIdsMusicAndVideoFilter));
    request.fileName = name.left(260);
    request.folder = m_folder;
    const QStringList chosen = m_prompts.FileDialog(m_parent, request);
    if (chosen.isEmpty())
        return {};
    // Only an existing regular file at an absolute path counts: a typed name that is not there,
    // or a FIFO or device that would block whoever reads it, is refused.
    const QFileInfo file(chosen.first());
    if (!file.isAbsolute() || !file.exists() || !file.isFile())
        return {};
    m_folder = file.absolutePath();
    return file.absoluteFilePath();
}
