// The catalog's operations on music files: adding and removing items, saving rows, writing
// tag edits into files and the catalog's own folder import.
#include "CCatalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "CCVFile.h"
#include "CPlotFileManager.h"
#include "CImportProgress.h"
#include "CatalogFiles.h"
#include "CatalogRecordsets.h"
#include "IUiUpdateQueue.h"
#include "PathHelpers.h"

namespace {

// Why a file cannot be added, before anything of it is read: it is missing, not a regular file,
// its path does not fit the library, or it cannot be opened for reading. S_OK when it can be
// read. The open does not wait (O_NONBLOCK), so nothing here blocks on a FIFO that slipped in.
HRESULT CheckReadableFile(const CCVString& path)
{
    if (path.GetLength() > CRecSetCatalog::kFileNameChars)
        return CCatalog::kHrPathTooLong;
    const std::string osPath = CvPath::ToOsPath(path.View());
    struct stat st {};
    if (stat(osPath.c_str(), &st) != 0)
        return errno == ENAMETOOLONG ? CCatalog::kHrPathTooLong
               : errno == EACCES     ? CCatalog::kHrUnreadable
                                     : CCatalog::kHrFileMissing;
    if (!S_ISREG(st.st_mode))
        return CCatalog::kHrNotRegularFile;
    const int fd = open(osPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return CCatalog::kHrUnreadable;
    close(fd);
    return S_OK;
}

} // namespace

BOOL CCatalog::AddFile(const CCVString& path, CCatItem** item, BOOL forceRefresh, BOOL refreshWhenChanged,
                       BOOL soundEffect)
{
    return SUCCEEDED(AddFileWithReason(path, item, forceRefresh, refreshWhenChanged, soundEffect)) ? TRUE : FALSE;
}

HRESULT CCatalog::AddFileWithReason(const CCVString& path, CCatItem** item, BOOL forceRefresh,
                                    BOOL refreshWhenChanged, BOOL soundEffect)
{
    if (item != nullptr)
        *item = nullptr;
    if (!CatalogFiles::IsAbsolutePath(path))
        return kHrFileMissing;
    // Only regular files go further: anything else is refused at once, before the add lock.
    HRESULT hr = CheckReadableFile(path);
    if (hr == kHrFileMissing || hr == kHrNotRegularFile)
        return hr;
    CSingleThreadLock addLock(&m_addLock);

    CCatItem* found = nullptr;
    if (FindItemByFileName(path, &found)) {
        CCatItemPtr existing(found);
        const ULONG catalogId = ULONG(existing->GetCatalogId());
        // A row whose file was never read (left by a crash inside an older add) is read now,
        // or removed when its file cannot be read.
        if (IsHalfMade(existing.Get()))
            return HealHalfMadeItem(existing.Get(), item);
        // A sound effect or a metronome item stays out of the library views when added again.
        const bool keptHidden = IsSoundEffect(catalogId) == S_OK || LONG(catalogId) == m_metronomeHigh.load() ||
                                LONG(catalogId) == m_metronomeLow.load();
        if (!keptHidden)
            existing->SetPresent(TRUE);
        if (SUCCEEDED(hr) &&
            (forceRefresh || (refreshWhenChanged && existing->IsFileUnchanged(nullptr) == 0))) {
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
        return S_OK;
    }
    if (FAILED(hr))
        return hr;

    // The file is read whole first; only then is the row inserted, complete, in one save, so
    // a crash at any point leaves either no row or a whole one.
    CCatItemPtr added(new (std::nothrow) CCatItem(GetOuterUnknown(), path, this));
    if (!added)
        return E_OUTOFMEMORY;
    SYSTEMTIME now;
    GetSystemTime(&now);
    now.wMilliseconds = 0;
    added->SetDateAdded(now);
    if (!added->ComputeMusicFileId() || !added->RefreshFromFile())
        return kHrNotAudio;
    if (soundEffect)
        added->SetFileType(CATFILE_SOUND_EFFECT);
    if (!SaveItem(added.Get(), FALSE))
        return kHrNotSaved;
    const ULONG catalogId = ULONG(added->GetCatalogId());
    {
        CSingleThreadLock itemLock(&m_itemLock);
        added->AddRef(); // the map's reference
        if (soundEffect) {
            added->SetPresent(FALSE);
            m_soundEffects.push_back(catalogId);
        } else {
            m_libraryList.push_back(added.Get());
        }
        m_items[catalogId] = added.Get();
    }
    ImportEmbeddedPresets(added.Get());
    if (NeedsProfile(added.Get()))
        QueueAnalysisJob(catalogId, kPriorityBackground);
    if (item != nullptr)
        *item = added.Detach();
    return S_OK;
}

CCVString CCatalog::DescribeAddFailure(HRESULT reason)
{
    switch (reason) {
    case kHrFileMissing: return CCVString(u"not found");
    case kHrNotRegularFile: return CCVString(u"not a regular file");
    case kHrPathTooLong: return CCVString(u"path too long");
    case kHrUnreadable: return CCVString(u"unreadable");
    case kHrNotAudio: return CCVString(u"not audio");
    case kHrNotSaved: return CCVString(u"not saved in the library");
    case E_OUTOFMEMORY: return CCVString(u"out of memory");
    default: return CCVString();
    }
}

bool CCatalog::IsHalfMade(CCatItem* item)
{
    return item->GetFileType() == 0 && item->GetFileStamp().seconds == 0;
}

HRESULT CCatalog::HealHalfMadeItem(CCatItem* item, CCatItem** out)
{
    CSingleThreadLock addLock(&m_addLock);
    const ULONG catalogId = ULONG(item->GetCatalogId());
    CCVString path;
    item->GetFileName(&path);
    HRESULT hr = CheckReadableFile(path);
    if (SUCCEEDED(hr) && (!item->ComputeMusicFileId() || !item->RefreshFromFile()))
        hr = kHrNotAudio;
    if (SUCCEEDED(hr) && !SaveItem(item, FALSE))
        hr = kHrNotSaved;
    if (FAILED(hr)) {
        // Nothing of the file was ever known: the row goes, as an add that failed leaves none.
        {
            CSingleThreadLock itemLock(&m_itemLock);
            if (m_db.DeleteItemById(LONG(catalogId)) && m_items.count(catalogId) != 0) {
                RemoveItemFromLists(catalogId, item);
                item->Release(); // the map's reference
            }
        }
        PostUiUpdate(UIUPDATE_CATITEM_REMOVED, catalogId);
        return hr;
    }
    ImportEmbeddedPresets(item);
    if (NeedsProfile(item))
        QueueAnalysisJob(catalogId, kPriorityBackground);
    PostUiUpdate(UIUPDATE_CATITEM_CHANGED, catalogId);
    if (out != nullptr) {
        item->AddRef();
        *out = item;
    }
    return S_OK;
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
        for (LONG index = 0; ids->GetAt(index, &value) == S_OK; ++index) {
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
    // The library's own tag write is no change of the file's audio: no new analysis.
    const HRESULT written = item->WriteTags(nullptr);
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
        const HRESULT hr = item->WriteTags(nullptr);
        if (SUCCEEDED(hr) && !SaveItem(item, FALSE))
            result = S_FALSE;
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
    for (LONG index = 0; files->GetAt(index, &path) == S_OK; ++index) {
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
    CSmartPtr<CImportProgress> status(new (std::nothrow) CImportProgress);
    if (!status)
        return E_OUTOFMEMORY;
    CSmartPtr<CImportProgress> jobStatus = status;
    const HRESULT hr = StartWorker(CCVString(u"folder import"), [this, jobStatus, folder, soundEffects](const std::atomic<bool>& cancel) {
        ImportFolderJob(folder, soundEffects, jobStatus.Get(), cancel);
    });
    if (FAILED(hr))
        return hr;
    if (progress != nullptr)
        *progress = status.Detach();
    return S_OK;
}

void CCatalog::ImportFolderJob(const CCVString& folder, BOOL soundEffects, CImportProgress* progress,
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
        const HRESULT hr = AddFileWithReason(files[i], nullptr, FALSE, FALSE, soundEffects);
        if (FAILED(hr)) {
            progress->SetUserValue(kImportFailedValue);
            progress->AddFailure(files[i], hr);
        }
        progress->SetProgress(float(i + 1) / float(files.size()));
    }
    PostUiUpdate(soundEffects ? UIUPDATE_SOUNDEFFECTS_IMPORTED : UIUPDATE_CATDISPLAY_CHANGED, 0);
    progress->SetComplete();
}
