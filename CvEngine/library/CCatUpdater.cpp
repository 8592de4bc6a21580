#include "CCatUpdater.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CCVFile.h"
#include "CCatDisplayItemMgr.h"
#include "CCatUpdaterDirWatch.h"
#include "CCatalog.h"
#include "CCategoryManager.h"
#include "CatalogFiles.h"
#include "IUiUpdateQueue.h"
#include "PathHelpers.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace {

// What an ancestor of a missing watched folder is watched for: folders made or moved in, and
// the ancestor itself going away. Added to whatever mask the folder's descriptor has already.
constexpr uint32_t kAncestorMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

CCVString FolderName(int index)
{
    CCVString name;
    name.Format(CCatUpdater::kSettingFolderFormat, index);
    return name;
}

// Posts UIUPDATE_CATALOG_WATCH_CHANGED at the end of a pass (a rescan or a batch of
// notifications). A pass's message still unread covers a later pass too: the reader refreshes
// after it either way.
void PostWatchChanged(IUnknown* engine)
{
    void* queue = nullptr;
    if (engine == nullptr || FAILED(engine->QueryInterface(IID_IUiUpdateQueue, &queue)) || queue == nullptr)
        return;
    static_cast<IUiUpdateQueue*>(queue)->PostMessageW(UIUPDATE_CATALOG_WATCH_CHANGED, 0, UIUPDATE_COALESCE_PAIR);
    static_cast<IUiUpdateQueue*>(queue)->Release();
}

void Log(const char* what, int error)
{
    std::fprintf(stderr, "folder watcher: %s: %s\n", what, std::strerror(error));
}

} // namespace

CCatUpdater::CCatUpdater(IUnknown* engine, CCatalog* catalog)
    : m_engine(engine), m_catalog(catalog), m_progress(new CProgressStatus),
      m_buffer(new BYTE[kChangeBufferSize])
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        Log("cannot create the wake-up descriptor", errno);
    ReadSettings();
    CSingleThreadLock lock(&m_lock);
    RebuildWatchesLocked();
}

CCatUpdater::~CCatUpdater()
{
    {
        std::lock_guard<std::mutex> control(m_controlMutex);
        if (StopLocked() == kHrWorkerStillRunning) {
            // The worker uses this object: it must end before the object goes.
            std::fprintf(stderr, "folder watcher: the worker did not end within %u ms; waiting for it\n",
                         unsigned(kStopWaitMs));
            m_thread.Wait();
            m_thread.CloseHandle();
        }
    }
    CSingleThreadLock lock(&m_lock);
    CloseWatchesLocked();
    if (m_inotifyFd >= 0)
        close(m_inotifyFd);
    m_inotifyFd = -1;
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    m_wakeFd = -1;
}

void CCatUpdater::ReadSettings()
{
    m_enabled.store(ReadSettingBool(kSettingEnabled, false));
    m_info.store(LONG(ReadSettingDword(kSettingInfo, 0)));
    CSingleThreadLock lock(&m_lock);
    m_folders.clear();
    for (int i = 0; i < kMaxFolders; ++i) {
        const CCVString folder = ReadSettingString(FolderName(i).GetText(), u"");
        if (folder.IsEmpty())
            break;
        m_folders.push_back(folder);
    }
}

// ---- start and stop ----

HRESULT CCatUpdater::Start()
{
    if (!m_enabled.load())
        return S_FALSE;
    return StartThread();
}

HRESULT CCatUpdater::StartThread()
{
    std::lock_guard<std::mutex> control(m_controlMutex);
    return StartThreadLocked();
}

HRESULT CCatUpdater::StartThreadLocked()
{
    if (m_wakeFd < 0)
        return E_FAIL; // a worker that cannot be woken could never be stopped
    if (m_thread.GetHandle() != nullptr) {
        if (!m_thread.WaitTimeout(0)) {
            if (m_progress->IsCancelRequested() != S_OK) {
                m_rescanNeeded.store(true);
                Wake();
                return S_OK;
            }
            // A worker asked to end is still ending: the new run starts after it.
            if (!m_thread.WaitTimeout(kStopWaitMs))
                return kHrWorkerStillRunning;
        }
        m_thread.CloseHandle();
    }
    // No worker runs now: resetting the cancel state cannot hide a stop from one. Folders may
    // have come or gone while none ran: the first pass watches them again and walks them.
    m_rebuildNeeded.store(true);
    m_rescanNeeded.store(true);
    m_progress->Reset();
    m_cancel.store(false);
    if (m_thread.Start(&ThreadProc, this, kWorkerPriority) != 0)
        return E_FAIL;
    return S_OK;
}

HRESULT CCatUpdater::Stop()
{
    std::lock_guard<std::mutex> control(m_controlMutex);
    return StopLocked();
}

HRESULT CCatUpdater::StopLocked()
{
    m_progress->RequestCancel();
    m_cancel.store(true);
    Wake();
    if (m_thread.GetHandle() == nullptr)
        return S_OK;
    if (!m_thread.WaitTimeout(kStopWaitMs))
        return kHrWorkerStillRunning;
    m_thread.CloseHandle();
    return S_OK;
}

BOOL CCatUpdater::IsRunning()
{
    std::lock_guard<std::mutex> control(m_controlMutex);
    return m_thread.GetHandle() != nullptr && !m_thread.WaitTimeout(0) ? TRUE : FALSE;
}

bool CCatUpdater::Cancelled()
{
    return m_cancel.load() || m_progress->IsCancelRequested() == S_OK;
}

void CCatUpdater::Wake()
{
    if (m_wakeFd < 0)
        return;
    const uint64_t one = 1;
    // A full counter (EAGAIN) already holds a wake-up.
    [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
}

void CCatUpdater::PauseForTesting()
{
    m_pauseGate.lock();
}

void CCatUpdater::ResumeForTesting()
{
    m_pauseGate.unlock();
}

// ---- settings and folders ----

HRESULT CCatUpdater::GetWatchedFolders(IBstrList* folders)
{
    if (folders == nullptr)
        return E_POINTER;
    CSingleThreadLock lock(&m_lock);
    for (const CCVString& folder : m_folders)
        folders->Add(folder);
    return S_OK;
}

HRESULT CCatUpdater::SetWatchedFolders(IBstrList* folders)
{
    if (folders == nullptr)
        return E_POINTER;
    std::vector<CCVString> list;
    CCVString text;
    for (LONG i = 0; folders->GetAt(i, &text) == S_OK; ++i)
        list.push_back(text);
    {
        CSingleThreadLock lock(&m_lock);
        m_folders = list;
    }
    const int count = int(std::min(list.size(), size_t(kMaxFolders)));
    for (int i = 0; i < count; ++i)
        WriteSettingString(FolderName(i).GetText(), list[size_t(i)].GetText());
    // The values past the list are cleared (DWORD 0 reads back as no folder). Each write
    // replaces the whole settings file, so only values that still hold a folder are rewritten:
    // they all come before the first empty one, since every list is cleared this way.
    for (int i = count; i < kMaxFolders; ++i) {
        const CCVString name = FolderName(i);
        const bool held = !ReadSettingString(name.GetText(), u"").IsEmpty();
        if (held || i == count)
            WriteSettingDword(name.GetText(), 0);
        if (!held)
            break;
    }
    m_rescanNeeded.store(true);
    RebuildWatches();
    return S_OK;
}

HRESULT CCatUpdater::GetSettings(LONG* info, BOOL* enabled)
{
    if (info != nullptr)
        *info = m_info.load();
    if (enabled != nullptr)
        *enabled = m_enabled.load();
    return S_OK;
}

HRESULT CCatUpdater::SetSettings(BOOL enabled, LONG info)
{
    std::lock_guard<std::mutex> control(m_controlMutex);
    HRESULT hr = S_OK;
    const BOOL was = m_enabled.load();
    if (enabled && !was)
        hr = StartThreadLocked();
    else if (!enabled && was)
        hr = StopLocked();
    m_enabled.store(enabled ? TRUE : FALSE);
    m_info.store(info);
    WriteSettingBool(kSettingEnabled, enabled != FALSE);
    WriteSettingDword(kSettingInfo, DWORD(info));
    return hr;
}

HRESULT CCatUpdater::GetAutoUpdateSettings(BOOL* enabled, LONG* updateInfo)
{
    return GetSettings(updateInfo, enabled);
}

HRESULT CCatUpdater::SetAutoUpdateSettings(BOOL enabled, LONG updateInfo)
{
    return SetSettings(enabled, updateInfo);
}

// ---- watches ----

void CCatUpdater::RebuildWatches()
{
    {
        CSingleThreadLock lock(&m_lock);
        RebuildWatchesLocked();
    }
    Wake();
}

void CCatUpdater::CloseWatches()
{
    {
        CSingleThreadLock lock(&m_lock);
        CloseWatchesLocked();
    }
    Wake();
}

void CCatUpdater::CloseWatchesLocked()
{
    for (const auto& [wd, folder] : m_ancestorWatches) {
        if (m_inotifyFd >= 0 && FindWatch(wd) == nullptr)
            inotify_rm_watch(m_inotifyFd, wd);
    }
    m_ancestorWatches.clear();
    m_missingFolders.clear();
    for (const auto& watch : m_watches)
        watch->Close(m_inotifyFd);
    m_watches.clear();
}

void CCatUpdater::AwaitFolderLocked(const CCVString& folder)
{
    m_missingFolders.push_back(folder);
    std::string ancestor = CvPath::ToOsPath(folder.View());
    while (ancestor.size() > 1) {
        ancestor = CvPath::OsFolderOf(ancestor);
        if (ancestor.empty())
            return;
        struct stat st {};
        if (stat(ancestor.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const int wd = inotify_add_watch(m_inotifyFd, ancestor.c_str(), kAncestorMask);
        // A folder inside a watched tree reports new folders through its tree's record.
        if (wd >= 0 && FindWatch(wd) == nullptr)
            m_ancestorWatches.emplace(wd, CCVString(std::u16string_view(Utf8ToUtf16(ancestor))));
        return;
    }
}

bool CCatUpdater::IsAwaited(const CCVString& path) const
{
    const std::u16string_view appeared = path.View();
    for (const CCVString& missing : m_missingFolders) {
        const std::u16string_view folder = missing.View();
        if (folder == appeared ||
            (folder.size() > appeared.size() && folder.substr(0, appeared.size()) == appeared &&
             folder[appeared.size()] == u'/'))
            return true;
    }
    return false;
}

void CCatUpdater::RebuildWatchesLocked()
{
    CloseWatchesLocked();
    if (m_inotifyFd < 0) {
        m_inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotifyFd < 0) {
            Log("cannot create the inotify instance", errno);
            return;
        }
    }
    for (const CCVString& folder : m_folders) {
        auto watch = std::make_unique<CCatUpdaterDirWatch>(folder);
        CCatUpdaterDirWatch* self = watch.get();
        const auto isTaken = [this, self](int wd) {
            for (const auto& other : m_watches) {
                if (other.get() != self && other->Owns(wd))
                    return true;
            }
            return false;
        };
        // A folder that cannot be watched is awaited instead. One that appeared after its
        // watch failed and before its ancestor was watched is found by the rescan this asks
        // for (not one that was there and could not be watched: that would rescan for ever).
        const bool existed = CCVFile::IsFolder(folder) != FALSE;
        if (watch->AddTree(m_inotifyFd, folder, isTaken)) {
            m_watches.push_back(std::move(watch));
            continue;
        }
        AwaitFolderLocked(folder);
        if (!existed && CCVFile::IsFolder(folder)) {
            m_rebuildNeeded.store(true);
            m_rescanNeeded.store(true);
        }
    }
}

CCatUpdaterDirWatch* CCatUpdater::FindWatch(int wd)
{
    for (const auto& watch : m_watches) {
        if (watch->Owns(wd))
            return watch.get();
    }
    return nullptr;
}

size_t CCatUpdater::GetWatchCount()
{
    CSingleThreadLock lock(&m_lock);
    size_t count = 0;
    for (const auto& watch : m_watches)
        count += watch->GetWatchCount();
    return count;
}

// ---- the worker ----

unsigned CCatUpdater::ThreadProc(void* context)
{
    // Nothing of the updater is touched after Run: Stop or the destructor may free it now.
    static_cast<CCatUpdater*>(context)->Run();
    return 0;
}

void CCatUpdater::Run()
{
    while (!Cancelled()) {
        if (m_rescanNeeded.exchange(false))
            Rescan();
        PostWatchChanged(m_engine);
        if (Cancelled())
            break;
        WaitAndHandle();
        FlushChanges();
    }
    PostWatchChanged(m_engine);
}

void CCatUpdater::Rescan()
{
    m_rescanCount.fetch_add(1);
    m_itemsChanged.store(false);
    m_categoriesChanged.store(false);
    std::vector<CCVString> folders;
    {
        CSingleThreadLock lock(&m_lock);
        // Watches first, walk second: a file that lands during the walk is seen by one or both.
        if (m_rebuildNeeded.exchange(false))
            RebuildWatchesLocked();
        folders = m_folders;
    }
    for (const CCVString& folder : folders) {
        if (Cancelled())
            break;
        ScanFolder(folder, folder);
        RecheckFolderItems(folder);
    }
    FlushChanges();
}

void CCatUpdater::FlushChanges()
{
    if (m_itemsChanged.exchange(false)) {
        CSmartPtr<CCatDisplayItemMgr> view;
        QueryDefaultDisplayList(m_engine, &view);
        if (view)
            view->Refresh();
    }
    if (m_categoriesChanged.exchange(false)) {
        CSmartPtr<CCategoryManager> manager;
        QueryCategoryManager(m_engine, &manager);
        if (manager)
            manager->CloseAutoCategory();
    }
}

void CCatUpdater::WaitAndHandle()
{
    int inotifyFd = -1;
    {
        CSingleThreadLock lock(&m_lock);
        inotifyFd = m_inotifyFd; // changed only by this thread (RecreateInstance) or before it runs
    }
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
    const nfds_t count = inotifyFd >= 0 ? 2 : 1;
    if (poll(fds, count, -1) < 0) {
        if (errno != EINTR) {
            Log("poll failed", errno);
            m_errorCount.fetch_add(1);
            poll(nullptr, 0, 100); // no busy loop on a failing poll
        }
        return;
    }
    if (fds[0].revents != 0) {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t read_ = read(m_wakeFd, &value, sizeof value);
    }
    if (count < 2 || fds[1].revents == 0)
        return;
    if (fds[1].revents & (POLLERR | POLLNVAL | POLLHUP)) {
        RecreateInstance(EIO);
        return;
    }
    std::lock_guard<std::mutex> gate(m_pauseGate);
    ssize_t length = -1;
    if (const int injected = m_injectedReadError.exchange(0); injected != 0)
        errno = injected;
    else
        length = read(inotifyFd, m_buffer.get(), kChangeBufferSize);
    if (length < 0) {
        if (errno != EAGAIN && errno != EINTR)
            RecreateInstance(errno);
        return;
    }
    HandleEvents(m_buffer.get(), size_t(length));
}

void CCatUpdater::RecreateInstance(int error)
{
    // Events may have been lost: report it, start over with a new instance and rescan.
    Log("reading change notifications failed; watching again and rescanning", error);
    m_errorCount.fetch_add(1);
    {
        CSingleThreadLock lock(&m_lock);
        CloseWatchesLocked();
        if (m_inotifyFd >= 0)
            close(m_inotifyFd);
        m_inotifyFd = -1;
        RebuildWatchesLocked();
    }
    m_rescanNeeded.store(true);
}

void CCatUpdater::HandleEvents(const BYTE* buffer, size_t length)
{
    struct Folder {
        CCVString path;
        CCVString root;
    };
    std::vector<Folder> newFolders;
    std::vector<CCVString> goneFolders;
    bool rescan = false;
    {
        CSingleThreadLock lock(&m_lock);
        size_t offset = 0;
        while (offset + sizeof(inotify_event) <= length) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof event);
            const size_t next = offset + sizeof(inotify_event) + event.len;
            if (next > length)
                break;
            const char* namePtr = reinterpret_cast<const char*>(buffer + offset + sizeof(inotify_event));
            const std::string name(namePtr, strnlen(namePtr, event.len));
            offset = next;

            if (event.mask & IN_Q_OVERFLOW) {
                m_overflowCount.fetch_add(1);
                rescan = true;
                continue;
            }
            CCatUpdaterDirWatch* watch = FindWatch(event.wd);
            if (watch == nullptr) {
                const auto ancestor = m_ancestorWatches.find(event.wd);
                if (ancestor == m_ancestorWatches.end())
                    continue; // a watch dropped by a rebuild: its folder has been walked since
                // A missing watched folder (or a folder on its way) appeared, or the ancestor
                // went: watch again and rescan.
                CCVString appeared = ancestor->second;
                CCVFile::AppendPath(appeared, CCVString(std::u16string_view(Utf8ToUtf16(name))));
                if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                    if (event.mask & IN_IGNORED)
                        m_ancestorWatches.erase(ancestor);
                    rescan = true;
                } else if (!name.empty() && IsAwaited(appeared)) {
                    rescan = true;
                }
                continue;
            }
            if (event.mask & IN_IGNORED) {
                watch->Forget(event.wd);
                continue;
            }
            CCVString folder;
            watch->GetWatchFolder(event.wd, &folder);
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                // A sub-folder's move or deletion is handled through its parent's event; the
                // watched folder itself going away makes its items missing.
                if (watch->IsRoot(event.wd)) {
                    watch->Close(m_inotifyFd);
                    goneFolders.push_back(folder);
                    rescan = true;
                }
                continue;
            }
            if (name.empty())
                continue;
            CCVString path = folder;
            CCVFile::AppendPath(path, CCVString(std::u16string_view(Utf8ToUtf16(name))));
            if (event.mask & IN_ISDIR) {
                if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && IsAwaited(path))
                    rescan = true; // a missing watched folder nested in this tree came
                if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                    const auto isTaken = [this, watch](int wd) {
                        for (const auto& other : m_watches) {
                            if (other.get() != watch && other->Owns(wd))
                                return true;
                        }
                        return false;
                    };
                    watch->AddTree(m_inotifyFd, path, isTaken);
                    newFolders.push_back({path, watch->GetFolder()});
                } else if (event.mask & (IN_MOVED_FROM | IN_DELETE)) {
                    watch->RemoveTree(m_inotifyFd, path);
                    goneFolders.push_back(path);
                }
                continue;
            }
            // A file being created is taken when its writer closes it (IN_CLOSE_WRITE).
            if (event.mask & IN_CREATE)
                continue;
            CatalogFiles::FileStamp stamp;
            if (CatalogFiles::ReadFileStamp(path, &stamp))
                UpdateFile(path, stamp, watch->GetFolder());
            RecheckFile(path);
        }
    }
    for (const Folder& folder : newFolders)
        ScanFolder(folder.path, folder.root);
    for (const CCVString& folder : goneFolders)
        RecheckFolderItems(folder);
    if (rescan) {
        m_rebuildNeeded.store(true);
        m_rescanNeeded.store(true);
    }
}

void CCatUpdater::ScanFolder(const CCVString& folder, const CCVString& root)
{
    CatalogFiles::WalkFolder(folder, &m_cancel, [&](const CCVString& path) {
        if (Cancelled())
            return false;
        CatalogFiles::FileStamp stamp;
        if (CatalogFiles::ReadFileStamp(path, &stamp))
            UpdateFile(path, stamp, root);
        return true;
    });
}

void CCatUpdater::UpdateFile(const CCVString& path, const CatalogFiles::FileStamp& stamp, const CCVString& root)
{
    if (m_catalog == nullptr || !m_catalog->IsSupportedFile(path))
        return;
    {
        CSmartPtr<CCatDisplayItemMgr> view;
        QueryDefaultDisplayList(m_engine, &view);
        if (view)
            view->WaitIdle();
    }
    ULONG catalogId = 0;
    bool existed = false;
    bool wasPresent = false;
    bool changed = false;
    CCatItem* found = nullptr;
    if (m_catalog->FindItemByFileName(path, &found)) {
        CCatItemPtr item(found);
        existed = true;
        catalogId = ULONG(item->GetCatalogId());
        wasPresent = item->IsPresent() != FALSE;
        changed = item->IsStampUnchanged(stamp) == 0;
        m_catalog->PostUiUpdate(UIUPDATE_CATITEM_PRESENT, catalogId);
    }
    if (!existed || !wasPresent || changed) {
        CCatItem* added = nullptr;
        if (m_catalog->AddFile(path, &added, changed ? TRUE : FALSE, FALSE, FALSE)) {
            CCatItemPtr item(added);
            catalogId = ULONG(item->GetCatalogId());
            m_catalog->PostUiUpdate(UIUPDATE_CATITEM_PRESENT, catalogId);
        } else if (!existed) {
            return; // a file that cannot be added is skipped
        }
    }
    if (!existed || !wasPresent)
        m_itemsChanged.store(true);
    if (changed)
        m_catalog->PostUiUpdate(UIUPDATE_CATITEM_CHANGED, catalogId);
    if (!(m_info.load() & kInfoAutoCategories))
        return;
    CCVString folder;
    CCVString name;
    CCVFile::GetFolderPart(folder, path);
    CCVFile::GetRelativePath(name, root, folder);
    if (name.IsEmpty())
        return; // files directly in the watched folder get no automatic category
    std::u16string text(name.View());
    for (char16_t& c : text) {
        if (c == u'/')
            c = u'\\'; // category names keep the backslash between folder names
    }
    CSmartPtr<CCategoryManager> manager;
    QueryCategoryManager(m_engine, &manager);
    if (manager && manager->AddItemToAutoCategory(catalogId, CCVString(std::u16string_view(text))) == S_OK)
        m_categoriesChanged.store(true);
}

void CCatUpdater::RecheckFolderItems(const CCVString& folder)
{
    if (m_catalog == nullptr)
        return;
    CCatItem* found = nullptr;
    for (unsigned i = 0; !Cancelled() && m_catalog->GetLibraryItemAt(i, &found); ++i) {
        CCatItemPtr item(found);
        CCVString stored;
        item->GetFileName(&stored);
        // A stored absolute path stays as it is.
        CCVString path = stored;
        if (!CatalogFiles::IsAbsolutePath(stored)) {
            path = folder;
            CCVFile::AppendPath(path, stored);
        }
        const ULONG catalogId = ULONG(item->GetCatalogId());
        if (CCVFile::Exists(path, TRUE)) {
            m_catalog->PostUiUpdate(UIUPDATE_CATITEM_PRESENT, catalogId);
        } else if (item->IsPresent()) {
            item->SetPresent(FALSE);
            m_itemsChanged.store(true);
            m_catalog->PostUiUpdate(UIUPDATE_CATITEM_PRESENT, catalogId);
        }
    }
}

void CCatUpdater::RecheckFile(const CCVString& path)
{
    if (m_catalog == nullptr || Cancelled())
        return;
    CCatItem* found = nullptr;
    if (!m_catalog->FindItemByFileName(path, &found))
        return;
    CCatItemPtr item(found);
    if (!m_catalog->FileExists(path) && item->IsPresent()) {
        item->SetPresent(FALSE);
        m_itemsChanged.store(true);
    }
    m_catalog->PostUiUpdate(UIUPDATE_CATITEM_PRESENT, ULONG(item->GetCatalogId()));
}
