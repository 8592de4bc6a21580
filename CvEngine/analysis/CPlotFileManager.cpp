#include "CPlotFileManager.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "CCVFile.h"
#include "CPlotFile.h"
#include "EngineFolders.h"
#include "IPlotFileCatalog.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace {

constexpr const WCHAR* kArchiveFolder = u"Archive";

// Moves from over to (an existing target is replaced); across file systems, or when the
// target exists, by an atomic copy and a delete. Nothing happens when from is missing.
void MoveReplacing(const CCVString& to, const CCVString& from)
{
    if (CCVFile::Move(to, from) == 0)
        return;
    if (CCVFile::Copy(to, from) == 0)
        CCVFile::Delete(from);
}

struct MigratedItem {
    CCVString path;
    CMusicFileId id;
};

}  // namespace

CPlotFileManager::CPlotFileManager() = default;

CPlotFileManager::~CPlotFileManager() = default;

void CPlotFileManager::Initialize()
{
    {
        CSingleThreadLock lock(&m_token);
        CCVString folder = ReadSettingString(kSettingCacheFolder, u"");
        if (folder.IsEmpty()) {
            GetDefaultCacheDirectory(&folder, nullptr);
            WriteSettingString(kSettingCacheFolder, folder.GetText());
        }
        m_folder = folder;
        m_storeCentrally = ReadSettingBool(kSettingStoreCentrally, false);
    }
    EnsureCacheDirectory();
}

HRESULT CPlotFileManager::EnsureCacheDirectory()
{
    CSingleThreadLock lock(&m_token);
    if (m_folder.IsEmpty())
        return E_FAIL;
    if (CCVFile::IsFolder(m_folder))
        return S_OK;
    return CCVFile::CreateFolderTree(m_folder) == 0 ? S_OK : E_FAIL;
}

void CPlotFileManager::GetDefaultCacheDirectory(CCVString* folder, BOOL* beside)
{
    if (folder != nullptr) {
        GetEngineDataFolder(folder);
        if (!folder->IsEmpty())
            CCVFile::AppendPath(*folder, CCVString(kArchiveFolder));
    }
    if (beside != nullptr)
        *beside = FALSE;
}

void CPlotFileManager::GetSettings(CCVString* folder, BOOL* beside)
{
    CSingleThreadLock lock(&m_token);
    if (folder != nullptr)
        *folder = m_folder;
    if (beside != nullptr)
        *beside = m_storeCentrally ? FALSE : TRUE;
}

// Migration when the placement or the folder changes, per library item with a content id
// (items without one share no central name and are skipped):
//   beside -> central:                 copy the side file to the new central name (it stays);
//                                      a central fall-back file moves to a new folder first;
//   central -> central, new folder:    move the central file to the new folder;
//   central -> beside:                 move the central file to the side name (when that
//                                      cannot be written, to the new folder instead);
//   beside -> beside, new folder:      move the central fall-back file to the new folder.
// Copies and moves replace an existing target. The items are listed before the manager's
// token is taken, so the catalog's locks are never taken inside it.
HRESULT CPlotFileManager::SetSettings(const CCVString& folder, BOOL beside, IPlotFileCatalog* catalog)
{
    if (!CCVFile::IsFolder(folder) && CCVFile::CreateFolderTree(folder) != 0)
        return S_OK;

    std::vector<MigratedItem> items;
    if (catalog != nullptr) {
        const LONG count = catalog->GetLibraryItemCount();
        for (LONG i = 0; i < count; ++i) {
            MigratedItem item;
            if (catalog->GetLibraryItemAt(i, &item.path, &item.id) && item.id.IsSet())
                items.push_back(item);
        }
    }

    CSingleThreadLock lock(&m_token);
    const CCVString oldFolder = m_folder;
    const BOOL wasCentral = m_storeCentrally;
    const BOOL nowCentral = beside ? FALSE : TRUE;
    WriteSettingString(kSettingCacheFolder, folder.GetText());
    WriteSettingDword(kSettingStoreCentrally, nowCentral ? 1 : 0);
    m_storeCentrally = nowCentral;

    const bool folderChanged = !(oldFolder == folder);
    if (folderChanged || wasCentral != nowCentral) {
        for (const MigratedItem& item : items) {
            CCVString side;
            GetSideFileName(&side, item.path);
            const CCVString oldCentral = CentralName(oldFolder, item.id);
            const CCVString newCentral = CentralName(folder, item.id);
            if (nowCentral && !wasCentral) {
                if (folderChanged)
                    MoveReplacing(newCentral, oldCentral);
                CCVFile::Copy(newCentral, side);  // fails harmlessly when there is no side file
            } else if (!nowCentral && wasCentral) {
                MoveReplacing(side, oldCentral);
                if (folderChanged)
                    MoveReplacing(newCentral, oldCentral);
            } else if (folderChanged && !oldFolder.IsEmpty()) {
                MoveReplacing(newCentral, oldCentral);
            }
        }
    }
    m_folder = folder;
    return S_OK;
}

CCVString CPlotFileManager::CentralName(const CCVString& folder, const CMusicFileId& id)
{
    UINT64 low = 0;
    UINT64 high = 0;
    CMusicFileId copy = id;
    copy.GetId(&low, &high);
    CCVString name;
    name.Format(u"%08x-%08x-%08x-%08x", static_cast<DWORD>(low >> 32), static_cast<DWORD>(low),
                static_cast<DWORD>(high >> 32), static_cast<DWORD>(high));
    name.AppendChar(u'.');
    name.Append(kExtension);
    CCVString path = folder;
    CCVFile::AppendPath(path, name);
    return path;
}

BOOL CPlotFileManager::GetCentralFileName(const CMusicFileId& id, CCVString* path)
{
    if (path == nullptr)
        return FALSE;
    CSingleThreadLock lock(&m_token);
    *path = CentralName(m_folder, id);
    return TRUE;
}

BOOL CPlotFileManager::GetSideFileName(CCVString* path, const CCVString& musicPath)
{
    if (path == nullptr)
        return FALSE;
    // The music file's extension stays in the name, so files that differ only by their
    // extension never share (and delete) each other's cache file.
    *path = musicPath;
    path->AppendChar(u'.');
    path->Append(kExtension);
    return TRUE;
}

BOOL CPlotFileManager::CreatePlotFile(const CCVString& musicPath, const CMusicFileId& id, CPlotFile** out)
{
    if (out == nullptr)
        return FALSE;
    *out = nullptr;
    BOOL central = FALSE;
    CCVString centralPath;
    {
        CSingleThreadLock lock(&m_token);
        central = m_storeCentrally;
        centralPath = CentralName(m_folder, id);
    }
    if (!central) {
        CCVString side;
        GetSideFileName(&side, musicPath);
        CPlotFile* file = new (std::nothrow) CPlotFile(side, id, TRUE);
        if (file != nullptr && file->IsValid()) {
            *out = file;
            return TRUE;
        }
        delete file;
    }
    CPlotFile* file = new (std::nothrow) CPlotFile(centralPath, id, TRUE);
    if (file != nullptr && file->IsValid()) {
        *out = file;
        return TRUE;
    }
    delete file;
    return FALSE;
}

BOOL CPlotFileManager::OpenPlotFile(const CCVString& musicPath, const CMusicFileId& id, CPlotFile** out)
{
    if (out == nullptr)
        return FALSE;
    *out = nullptr;
    if (!id.IsSet())
        return FALSE;
    CCVString side;
    GetSideFileName(&side, musicPath);
    CCVString central;
    GetCentralFileName(id, &central);
    for (const CCVString* path : {&side, &central}) {
        CPlotFile* file = new (std::nothrow) CPlotFile(*path, id, FALSE);
        if (file != nullptr && file->IsValid()) {
            *out = file;
            return TRUE;
        }
        delete file;
    }
    return FALSE;
}

BOOL CPlotFileManager::OpenPlotFileAt(const CCVString& path, CPlotFile** out)
{
    if (out == nullptr)
        return FALSE;
    *out = nullptr;
    CPlotFile* file = new (std::nothrow) CPlotFile(path, CMusicFileId(), FALSE);
    if (file != nullptr && file->IsValid()) {
        *out = file;
        return TRUE;
    }
    delete file;
    return FALSE;
}

BOOL CPlotFileManager::PlotFileExists(const CCVString& musicPath, const CMusicFileId& id)
{
    CCVString side;
    GetSideFileName(&side, musicPath);
    if (CCVFile::Exists(side))
        return TRUE;
    CCVString central;
    GetCentralFileName(id, &central);
    return CCVFile::Exists(central);
}

void CPlotFileManager::ClosePlotFile(CPlotFile* file)
{
    if (file == nullptr)
        return;
    file->Close();
    const BOOL stale = file->IsStale();
    CCVString path;
    file->GetPath(&path);
    delete file;
    if (stale)
        CCVFile::Delete(path);
}

HRESULT CPlotFileManager::DeleteCentralFile(const CMusicFileId& id)
{
    CCVString central;
    GetCentralFileName(id, &central);
    CCVFile::Delete(central);  // -8 for a missing file: nothing to delete
    return S_OK;
}

HRESULT CPlotFileManager::DeleteSideFile(const CCVString& musicPath)
{
    CCVString side;
    GetSideFileName(&side, musicPath);
    CCVFile::Delete(side);
    return S_OK;
}
