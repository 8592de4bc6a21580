// The catalog's operations on music files: adding and removing items, saving rows, writing
// tag edits into files and the catalog's own folder import.
#include "CCatalog.h"

#include "CCVFile.h"
#include "CPlotFileManager.h"
#include "CProgressStatus.h"
#include "CatalogFiles.h"
#include "IUiUpdateQueue.h"

BOOL CCatalog::AddFile(const CCVString& path, CCatItem** item, BOOL forceRefresh, BOOL refreshWhenChanged,
                       BOOL soundEffect)
{
    if (item != nullptr)
        *item = nullptr;
    if (!FileExists(path))
        return FALSE;
    CSingleThreadLock addLock(&m_addLock);

    CCatItem* found = nullptr;
    if (FindItemByFileName(path, &found)) {
        CCatItemPtr existing(found);
        const ULONG catalogId = ULONG(existing->GetCatalogId());
        // A sound effect or a metronome item stays out of the library views when added again.
        const bool keptHidden = IsSoundEffect(catalogId) == S_OK || LONG(catalogId) == m_metronomeHigh.load() ||
                                LONG(catalogId) == m_metronomeLow.load();
        if (!keptHidden)
            existing->SetPresent(TRUE);
        if (forceRefresh || (refreshWhenChanged && existing->IsFileUnchanged(nullptr) == 0)) {
            const bool wasSoundEffect = existing->GetFileType() == CATFILE_SOUND_EFFECT;
            if (existing->RefreshFromFile()) {
                if (wasSoundEffect)
                    existing->SetFileType(CATFILE_SOUND_EFFECT); // reading the file set the audio bits
                SaveItem(existing.Get(), FALSE);
                ImportEmbeddedPresets(existing.Get());
                if (NeedsProfile(existing.Get()))
                    QueueAnalysisJob(catalogId, kPriorityBackground);
                PostUiUpdate(UIUPDATE_CATITEM_CHANGED, catalogId);
            }
        }
        if (item != nullptr)
            *item = existing.Detach();
        return TRUE;
    }

    CCatItemPtr added(new (std::nothrow) CCatItem(GetOuterUnknown(), path, this));
    if (!added)
        return FALSE;
    SYSTEMTIME now;
    GetSystemTime(&now);
    now.wMilliseconds = 0;
    added->SetDateAdded(now);
    if (!SaveItem(added.Get(), FALSE))
        return FALSE;
    if (!added->ComputeMusicFileId() || !added->RefreshFromFile()) {
        m_db.DeleteItem(added.Get());
        return FALSE;
    }
    const ULONG catalogId = ULONG(added->GetCatalogId());
    {
        CSingleThreadLock itemLock(&m_itemLock);
        added->AddRef(); // the map's reference
        if (soundEffect) {
            added->SetPresent(FALSE);
            m_soundEffects.push_back(catalogId);
            added->SetFileType(CATFILE_SOUND_EFFECT);
        } else {
            m_libraryList.push_back(added.Get());
        }
        m_items[catalogId] = added.Get();
    }
    SaveItem(added.Get(), FALSE);
    ImportEmbeddedPresets(added.Get());
    if (NeedsProfile(added.Get()))
        QueueAnalysisJob(catalogId, kPriorityBackground);
    if (item != nullptr)
        *item = added.Detach();
    return TRUE;
}

void CCatalog::RemoveItemFromLists(ULONG catalogId, CCatItem* item)
{
    m_items.erase(catalogId);
    const auto inList = std::find(m_libraryList.begin(), m_libraryList.end(), item);
    if (inList != m_libraryList.end())
        m_libraryList.erase(inList);
}

HRESULT CCatalog::RemoveItems(IItemIdList* ids, BOOL deleteMusicFiles)
{
    if (ids == nullptr)
        return E_FAIL;
    const bool onUiThread = IsUiThread();
    bool removedAny = false;
    std::vector<ULONG> removed;
    {
        CSingleThreadLock addLock(&m_addLock);
        CSingleThreadLock itemLock(&m_itemLock);
        // The previewer belongs to the UI thread: only that thread asks and stops it.
        ICatPreviewer* previewer = nullptr;
        ULONG previewed = ULONG(-1);
        void* object = nullptr;
        if (onUiThread && SUCCEEDED(GetOuterUnknown()->QueryInterface(IID_ICatPreviewer, &object)) && object != nullptr) {
            previewer = static_cast<ICatPreviewer*>(object);
            if (previewer->GetItem(&previewed) != S_OK)
                previewed = ULONG(-1);
        }
        LONG value = 0;
        for (LONG index = 0; SUCCEEDED(ids->GetAt(index, &value)); ++index) {
            const ULONG catalogId = ULONG(value);
            if (previewer != nullptr && catalogId == previewed)
                previewer->Stop();
            const auto found = m_items.find(catalogId);
            if (found == m_items.end())
                continue;
            CCatItem* item = found->second;
            RemoveItemFromLists(catalogId, item);
            m_db.DeleteItem(item);
            CCVString path;
            item->GetFileName(&path);
            CMusicFileId fileId;
            item->GetMusicFileIdValue(&fileId);
            if (m_plotFileManager) {
                m_plotFileManager->DeleteCentralFile(fileId);
                if (deleteMusicFiles)
                    m_plotFileManager->DeleteSideFile(path);
            }
            // Only a file the library held, by its absolute path, goes (to the trash).
            if (deleteMusicFiles && CatalogFiles::IsAbsolutePath(path))
                item->SetDeleteFileOnDestroy(TRUE);
            item->ClearPendingUpdate();
            ForgetResults(catalogId);
            item->Release();
            removed.push_back(catalogId);
            removedAny = true;
        }
        if (previewer != nullptr)
            previewer->Release();
    }
    // A worker must not touch the previewer or the mix: the UI thread does that on this code.
    if (!onUiThread) {
        for (ULONG catalogId : removed)
            PostUiUpdate(UIUPDATE_CATITEM_REMOVED, catalogId);
    }
    if (onUiThread) {
        void* object = nullptr;
        if (SUCCEEDED(GetOuterUnknown()->QueryInterface(IID_CCatDisplayItemMgr, &object)) && object != nullptr) {
            static_cast<ICatDisplayListRefresh*>(object)->Refresh();
            static_cast<ICatDisplayListRefresh*>(object)->Release();
        }
    } else {
        PostUiUpdate(UIUPDATE_CATDISPLAY_CHANGED, 0);
    }
    return removedAny ? S_OK : E_FAIL;
}

BOOL CCatalog::SaveItem(CCatItem* item, BOOL touch)
{
    if (item == nullptr)
        return FALSE;
    if (touch)
        item->TouchLastUpdated();
    return m_db.SaveItem(item);
}

HRESULT CCatalog::CommitItem(ULONG catalogId)
{
    CCatItemPtr item = GetItem(catalogId);
    if (!item)
        return E_FAIL;
    BOOL rewritten = FALSE;
    const HRESULT written = item->WriteTags(&rewritten);
    if (rewritten)
        QueueAnalysisJob(catalogId, kPriorityBackground);
    const BOOL saved = SaveItem(item.Get(), TRUE);
    item.Release();
    PostUiUpdate(UIUPDATE_CATITEM_CHANGED, catalogId);
    PostUiUpdate(UIUPDATE_CATITEM_COMMITTED, catalogId);
    // A file that could not be written keeps its edit pending; the caller learns of it.
    return (written == S_OK || written == E_FAIL) && saved ? S_OK : S_FALSE;
}

HRESULT CCatalog::WritePendingTagUpdates(IBstrList* failedFiles)
{
    HRESULT result = S_OK;
    CSingleThreadLock lock(&m_itemLock);
    for (auto& [catalogId, item] : m_items) {
        if (!item->GetPendingUpdate())
            continue;
        BOOL rewritten = FALSE;
        const HRESULT hr = item->WriteTags(&rewritten);
        if (SUCCEEDED(hr) && !SaveItem(item, FALSE))
            result = S_FALSE;
        if (rewritten)
            QueueAnalysisJob(catalogId, kPriorityBackground);
        if (hr == S_FALSE) {
            CCVString path;
            item->GetFileName(&path);
            if (failedFiles != nullptr)
                failedFiles->Add(path);
            result = S_FALSE;
        }
    }
    return result;
}

HRESULT CCatalog::ClearPendingTagUpdates(IBstrList* files)
{
    if (files == nullptr)
        return S_OK;
    CSingleThreadLock lock(&m_itemLock);
    CCVString path;
    for (LONG index = 0; SUCCEEDED(files->GetAt(index, &path)); ++index) {
        for (auto& [catalogId, item] : m_items) {
            CCVString itemPath;
            item->GetFileName(&itemPath);
            if (itemPath.EqualsString(path)) {
                item->ClearPendingUpdate();
                SaveItem(item, FALSE);
            }
        }
    }
    return S_OK;
}

HRESULT CCatalog::StartFolderImport(const CCVString& folder, BOOL soundEffects, IProgressStatus** progress)
{
    if (progress != nullptr)
        *progress = nullptr;
    if (!CatalogFiles::IsAbsolutePath(folder) || !CCVFile::IsFolder(folder))
        return E_FAIL;
    CSmartPtr<CProgressStatus> status(new (std::nothrow) CProgressStatus);
    if (!status)
        return E_OUTOFMEMORY;
    CSmartPtr<CProgressStatus> jobStatus = status;
    const HRESULT hr = StartWorker(CCVString(u"folder import"), [this, jobStatus, folder, soundEffects](const std::atomic<bool>& cancel) {
        ImportFolderJob(folder, soundEffects, jobStatus.Get(), cancel);
    });
    if (FAILED(hr))
        return hr;
    if (progress != nullptr)
        *progress = status.Detach();
    return S_OK;
}

void CCatalog::ImportFolderJob(const CCVString& folder, BOOL soundEffects, IProgressStatus* progress,
                               const std::atomic<bool>& cancel)
{
    std::vector<CCVString> files;
    // Like the importer, the user value says 1 when the folder or a file failed.
    if (!CatalogFiles::WalkFolder(folder, &cancel, [&](const CCVString& path) {
            if (IsSupportedFile(path))
                files.push_back(path);
            return progress->IsCancelRequested() != S_OK;
        }))
        progress->SetUserValue(kImportFailedValue);
    for (size_t i = 0; i < files.size(); ++i) {
        if (cancel.load() || progress->IsCancelRequested() == S_OK || m_run.load() != 1)
            break;
        if (!AddFile(files[i], nullptr, FALSE, FALSE, soundEffects))
            progress->SetUserValue(kImportFailedValue);
        progress->SetProgress(float(i + 1) / float(files.size()));
    }
    PostUiUpdate(soundEffects ? UIUPDATE_SOUNDEFFECTS_IMPORTED : UIUPDATE_CATDISPLAY_CHANGED, 0);
    progress->SetComplete();
}
