// The catalog object: construction, start-up and shut-down, lookups and lists, the display-list
// helpers, the similarity search and the ICatalog operations that forward to a service.
#include "CCatalog.h"

#include <algorithm>
#include <chrono>

#include "CCVFile.h"
#include "CItemIdList.h"
#include "CLocalCoCreate.h"
#include "CatalogFiles.h"
#include "CPlotFileManager.h"
#include "CSimilarityScore.h"
#include "EngineFolders.h"
#include "IPcmReader.h"
#include "IPcmReaderWma.h"
#include "IUiUpdateQueue.h"
#include "IVideoEngine.h"
#include "SettingsStore.h"

namespace {

// {149F1A4E-544C-4A9F-8360-A48D648F9168}: the MP3 decoder module.
constexpr CLSID kClsidMp3Source = {0x149F1A4E, 0x544C, 0x4A9F, {0x83, 0x60, 0xA4, 0x8D, 0x64, 0x8F, 0x91, 0x68}};
// {782EF4A4-409D-4BA1-849F-5C17B9036E36}: the decoder module of every other audio format.
constexpr CLSID kClsidDShowSource = {0x782EF4A4, 0x409D, 0x4BA1, {0x84, 0x9F, 0x5C, 0x17, 0xB9, 0x03, 0x6E, 0x36}};
// The file types the general decoder module adds to the supported types.
constexpr const WCHAR* kGeneralDecoderTypes = u"flac;ogg;m4a;aac;aif;aiff;";

// Tests a decoder by really creating one reader and releasing it at once. A success code with a
// NULL object counts as not available.
bool CanCreateReader(REFCLSID clsid)
{
    void* object = nullptr;
    if (FAILED(g_localCoCreate.CreateInstance(clsid, IID_IPcmReader, &object)) || object == nullptr)
        return false;
    static_cast<IPcmReader*>(object)->Release();
    return true;
}

CCVString JoinPath(const CCVString& folder, const WCHAR* name)
{
    CCVString path = folder;
    CCVFile::AppendPath(path, CCVString(name));
    return path;
}

template <class Entry>
void SortById(std::vector<Entry>& entries)
{
    // Entries with the same id keep the order they came in. The single forward pass of
    // FillSortTexts through m_items needs this id order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.catalogId < b.catalogId; });
}

// Entries whose positions are their indexes (as every display-list operation makes them) into
// catalog-id order: by (id, position), which is the stable order by id; a list in that order
// already (as a refresh makes it) is left as it is.
template <class Entries>
void OrderById(Entries& entries)
{
    // The position breaks ties, so no two entries compare equal and the plain sort gives one
    // definite order. Entries (id 7, position 2), (3, 5), (7, 0) become (3, 5), (7, 0), (7, 2).
    const auto byId = [](const auto& a, const auto& b) {
        return a.catalogId != b.catalogId ? a.catalogId < b.catalogId : uint32_t(a.position) < uint32_t(b.position);
    };
    if (!std::is_sorted(entries.begin(), entries.end(), byId))
        std::sort(entries.begin(), entries.end(), byId);
}

} // namespace

CCatalog::CCatalog(IUnknown* outer) : CUnknown(outer) {}

CCatalog::~CCatalog()
{
    // The workers are asked to end before anything they use is taken apart. When the owner has
    // called ShutDown already, this second call returns at once without waiting again.
    ShutDown();
    m_plotStore.reset();
    {
        CSingleThreadLock lock(&m_itemLock);
        // m_items holds the catalog's reference to an item. The library list has bare pointers to
        // the same items and the sound effects are plain ids, so those two are just cleared.
        for (auto& [id, item] : m_items)
            item->Release();
        m_items.clear();
        m_libraryList.clear();
        m_soundEffects.clear();
    }
    m_profileBuilder.reset();
    m_importer.reset();
    m_cleanUp.reset();
    m_updater.reset();
    // Goes last of the services: the plot store and the profile builder were given its bare
    // pointer in Initialize.
    m_plotFileManager.reset();
}

HRESULT CCatalog::NondelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    // Both ids answer the ICatalog pointer. QueryCatalogInterface depends on this: it casts the
    // void pointer back to ICatalog first and from there to CCatalog, so changing the base here
    // would break that cast.
    if (IsEqualGUID(riid, IID_CCatalog) || IsEqualGUID(riid, IID_ICatalog))
        return FinishQI(static_cast<ICatalog*>(this), ppv);
    return CUnknown::NondelegatingQueryInterface(riid, ppv);
}

void QueryCatalogInterface(IUnknown* object, CSmartPtr<CCatalog>* holder)
{
    if (holder == nullptr)
        return;
    // Emptied first, so a failed query does not leave the caller with the catalog held before.
    holder->Release();
    void* catalog = nullptr;
    if (object == nullptr || FAILED(object->QueryInterface(IID_CCatalog, &catalog)) || catalog == nullptr)
        return;
    *holder = CSmartPtr<CCatalog>(static_cast<CCatalog*>(static_cast<ICatalog*>(catalog)));
}

// ---- lifecycle ----

void CCatalog::BuildSupportedTypes()
{
    // Each type ends with a semicolon, so further ones can simply be appended: with the MP3 and
    // the general module present the list reads "wav;mp3;flac;ogg;m4a;aac;aif;aiff;". Wave files
    // need no decoder module and are listed without a test.
    m_supportedTypes = u"wav;";
    if (CanCreateReader(kClsidMp3Source))
        m_supportedTypes.Append(u"mp3;");
    if (CanCreateReader(CLSID_PcmReaderWma))
        m_supportedTypes.Append(u"wma;");
    // On this platform the general decoder plays the part of the system's media framework.
    if (CanCreateReader(kClsidDShowSource))
        m_supportedTypes.Append(kGeneralDecoderTypes);
    void* video = nullptr;
    // The video engine is an optional part of the outer object; without it the list stays with the
    // audio types.
    if (SUCCEEDED(GetOuterUnknown()->QueryInterface(IID_IVideoEngine, &video)) && video != nullptr) {
        IVideoEngine* engine = static_cast<IVideoEngine*>(video);
        CCVString types;
        if (SUCCEEDED(engine->GetFileTypes(&types)))
            m_supportedTypes.AppendString(types);
        engine->Release();
    }
}

HRESULT CCatalog::Initialize()
{
    // Whichever thread calls Initialize is the one IsUiThread recognises from now on.
    m_uiThread = std::this_thread::get_id();
    // Asking the decoder modules (loading them and the libraries they stand on) runs beside the
    // loading of the library; the types are needed only once the items are in.
    std::jthread types([this] { BuildSupportedTypes(); });

    // A data folder set beforehand wins over the engine's default. The default goes into the local
    // copy, while the program folder is stored in the member because later steps build paths from
    // it.
    CCVString dataFolder = m_dataFolder;
    if (dataFolder.IsEmpty())
        GetEngineDataFolder(&dataFolder);
    if (m_programFolder.IsEmpty())
        GetExeFolder(&m_programFolder);
    // The database creates its tables in a new file: there is no template file to copy. A
    // damaged file is kept aside under a dated name and a new library started, so that the
    // program starts again; the front end learns of it from the result and the UI code.
    bool replaced = false;
    // Only a result that says the file is damaged leads to the replacement, which then needs both
    // the move aside and a second Open to succeed. A failure of another kind returns E_FAIL and
    // leaves the file where it is.
    if (!m_db.Open(dataFolder)) {
        if (!CCatalogDb::IsDamagedResult(m_db.GetOpenResult()) ||
            FAILED(CCatalogDb::KeepDamagedFile(dataFolder, &m_damagedCatalogCopy)) || !m_db.Open(dataFolder))
            return E_FAIL;
        replaced = true;
    }
    // Check-outs of the last session ended with it (a crash, or a shut-down in the middle of
    // a job): every job is due again at once, and each runs once.
    m_db.ClearWorkItemCheckouts();

    // Made before the services, because the plot store and later the profile builder receive its
    // pointer. A service whose factory is not set stays null, and the operations that forward to
    // it test for that.
    m_plotFileManager = std::make_unique<CPlotFileManager>();
    m_plotFileManager->Initialize();
    IUnknown* outer = GetOuterUnknown();
    if (m_factory.plotStore)
        m_plotStore = m_factory.plotStore(outer, m_plotFileManager.get());
    if (m_factory.importer)
        m_importer = m_factory.importer(outer, this);
    if (m_factory.cleanUp)
        m_cleanUp = m_factory.cleanUp(this);
    if (m_factory.updater)
        m_updater = m_factory.updater(outer, this);

    // Leaving here is fine while the type thread still runs: a jthread joins in its destructor, so
    // the thread does not outlive this call.
    if (FAILED(LoadAll()))
        return E_FAIL;
    // IsSupportedFile and GetSupportedTypes read m_supportedTypes without a lock. Its writer must
    // therefore have ended before the imports, the updater and the start-up worker begin.
    types.join();
    // The analysis worker starts once the items are loaded: a job it checked out before would
    // find no item and be dropped.
    if (m_factory.profileBuild)
        m_profileBuilder = m_factory.profileBuild(outer, m_plotFileManager.get());
    PreloadDemoLibrary();
    AddMetronomeFiles();
    if (m_updater)
        m_updater->Start();
    // Start answers 0 on success. The flag records whether there is a thread to wait for, which
    // ShutDown and WaitForStartupChecks test before they wait.
    m_startupWorkerStarted = m_startupWorker.Start(&StartupWorkerProc, this, kStartupWorkerPriority) == 0;
    // Reported at the very end, so the caller gets this result only when the rest of the start-up
    // went through with the new library.
    if (replaced) {
        PostUiUpdate(UIUPDATE_CATALOG_REPLACED, 0);
        return kHrDamagedCatalogReplaced;
    }
    return S_OK;
}

HRESULT CCatalog::ShutDown()
{
    // A repeated call gives the answer of the first one from the kept report, without stopping or
    // waiting again.
    if (m_shutDown)
        return m_shutDownReport.empty() ? S_OK : kHrThreadsStillRunning;
    m_shutDown = true;
    if (m_plotStore && !m_plotStore->WaitLoader())
        m_shutDownReport.push_back(CCVString(u"plot loader"));
    if (m_profileBuilder && !m_profileBuilder->Stop())
        m_shutDownReport.push_back(CCVString(u"analysis"));
    if (m_updater && FAILED(m_updater->Stop()))
        m_shutDownReport.push_back(CCVString(u"folder watcher"));
    // RunStartupChecks looks at this flag before each item, so it must be cleared before the wait
    // below; otherwise the wait would last until the whole library is checked or the time runs
    // out.
    m_run.store(0);
    if (m_startupWorkerStarted && !m_startupWorker.WaitTimeout(kStartupWorkerWaitMs))
        m_shutDownReport.push_back(CCVString(u"start-up checks"));
    // Takes the report too, so that jobs begun through StartWorker which did not end in time are
    // named beside the fixed threads.
    m_workers.CancelAndJoin(kWorkersWaitMs, &m_shutDownReport);
    return m_shutDownReport.empty() ? S_OK : kHrThreadsStillRunning;
}

BOOL CCatalog::WaitForStartupChecks(DWORD timeoutMs)
{
    // A worker that was not started counts as finished; the wait is not entered for it.
    return !m_startupWorkerStarted || m_startupWorker.WaitTimeout(timeoutMs) ? TRUE : FALSE;
}

HRESULT CCatalog::LoadAll()
{
    // The add lock is taken before the item lock. Code that needs both must keep this order, or
    // two threads could each hold the lock the other waits for.
    CSingleThreadLock addLock(&m_addLock);
    CSingleThreadLock itemLock(&m_itemLock);
    if (!m_db.LoadCatalog(this))
        return E_FAIL;
    std::set<LONG> withPresets;
    m_db.GetItemsWithTrackPresets(&withPresets);
    // Both sequences ascend by id, so one forward pass pairs them. With items 2, 5, 9 and preset
    // ids 4, 5, 12: id 4 stops at item 5 without a match, 5 matches, and 12 runs off the end and
    // leaves the loop.
    auto item = m_items.begin();
    for (LONG id : withPresets) {
        while (item != m_items.end() && item->first < ULONG(id))
            ++item;
        if (item == m_items.end())
            break;
        if (item->first == ULONG(id))
            item->second->SetHasTrackPresets(TRUE);
    }
    return S_OK;
}

CCatItem* CCatalog::AddLoadedItem(LONG catalogId, BOOL soundEffect)
{
    // The reference from this creation passes to m_items. The pointer returned at the end carries
    // none of its own, so the caller must not release it.
    CCatItem* item = new (std::nothrow) CCatItem(GetOuterUnknown(), CCVString(), this);
    if (item == nullptr)
        return nullptr;
    item->SetCatalogId(catalogId);
    // The item lock is recursive, so it can be taken here although LoadAll holds it during the
    // load.
    CSingleThreadLock lock(&m_itemLock);
    if (soundEffect) {
        // A sound effect is marked not present, which keeps it out of the lists CollectItems and
        // CollectCategoryItems build, and it is not entered in the library list.
        item->SetPresent(FALSE);
        m_soundEffects.push_back(ULONG(catalogId));
    } else {
        m_libraryList.push_back(item);
    }
    auto [slot, inserted] = m_items.emplace(ULONG(catalogId), item);
    if (!inserted) { // a second row of one id cannot happen; keep the first
        slot->second->Release();
        slot->second = item;
    }
    return item;
}

HRESULT CCatalog::WaitForJob(IProgressStatus* progress)
{
    // S_FALSE means the job is still running; any other value is its final result and is returned.
    // There is no time-out, so the calling thread is held until the job ends, and progress must
    // not be NULL.
    while (progress->GetCompletion() == S_FALSE)
        std::this_thread::sleep_for(std::chrono::milliseconds(kImportPollMs));
    return progress->GetCompletion();
}

void CCatalog::PreloadDemoLibrary()
{
    // A missing setting reads as 1, so a first start does the import.
    if (ReadSettingDword(kSettingPreloadDemo, 1) == 0)
        return;
    const struct {
        const WCHAR* folder;
        BOOL soundEffects;
    } imports[] = {{kDemoFolder, FALSE}, {kSoundEffectsFolder, TRUE}};
    // The flag is cleared only when both folders came in whole; otherwise the next start
    // tries again.
    bool complete = true;
    for (const auto& import : imports) {
        const CCVString folder = JoinPath(m_programFolder, import.folder);
        IProgressStatus* progress = nullptr;
        HRESULT hr;
        // Without an importer service the catalog's own folder import does the work; both hand out
        // a progress object that is waited for in the same way.
        if (m_importer)
            hr = import.soundEffects ? m_importer->ImportSoundEffectFolder(folder, &progress)
                                     : m_importer->ImportFolder(folder, 0, &progress);
        else
            hr = StartFolderImport(folder, import.soundEffects, &progress);
        // The importer's user value is 1 when a folder could not be read or a file failed.
        LONG failed = 1;
        // The order of the tests matters. WaitForJob is entered only for a job that started, and
        // the user value is read only after the job has ended, when it is final. failed begins as
        // 1, so a value that cannot be read counts as a failure.
        const bool whole = SUCCEEDED(hr) && progress != nullptr && SUCCEEDED(WaitForJob(progress)) &&
                           SUCCEEDED(progress->GetUserValue(&failed)) && failed == 0 &&
                           progress->IsCancelRequested() != S_OK;
        if (!whole)
            complete = false;
        // Released whatever the outcome, since a failed import may still have handed out a
        // progress object.
        if (progress != nullptr)
            progress->Release();
    }
    if (complete)
        WriteSettingBool(kSettingPreloadDemo, false);
}

void CCatalog::AddMetronomeFiles()
{
    const struct {
        const WCHAR* name;
        std::atomic<LONG>* id;
    } sounds[] = {{kMetronomeHigh, &m_metronomeHigh}, {kMetronomeLow, &m_metronomeLow}};
    for (const auto& sound : sounds) {
        CCatItem* item = nullptr;
        // A sound that cannot be added is passed over and its stored id stays as it was; the other
        // one is still tried.
        if (!AddFile(JoinPath(m_programFolder, sound.name), &item, FALSE, FALSE, FALSE))
            continue;
        sound.id->store(item->GetCatalogId());
        // Not present, so that CollectItems does not list the metronome sounds among the user's
        // music.
        item->SetPresent(FALSE);
        item->Release();
    }
}

unsigned CCatalog::StartupWorkerProc(void* context)
{
    static_cast<CCatalog*>(context)->RunStartupChecks();
    return 0;
}

void CCatalog::RunStartupChecks()
{
    // The checks work on a snapshot. The lock is held just long enough to copy it, because the
    // passes below read files and would otherwise block lookups all that time. Items added later
    // are not covered.
    std::vector<CCatItemPtr> items;
    {
        CSingleThreadLock lock(&m_itemLock);
        items.reserve(m_libraryList.size());
        for (CCatItem* item : m_libraryList) {
            // This reference is the one the holder takes over. It keeps the item alive even if it
            // leaves the library while the passes run.
            item->AddRef();
            items.emplace_back(item);
        }
    }
    // Rows a crash left half made are read whole now, or removed.
    for (const CCatItemPtr& item : items) {
        // Tested before each item in all three passes, so a shut-down waits for the item in hand
        // and not for the rest of the library.
        if (m_run.load() != 1)
            return;
        if (IsHalfMade(item.Get()))
            HealHalfMadeItem(item.Get(), nullptr);
    }
    for (const CCatItemPtr& item : items) {
        if (m_run.load() != 1)
            return;
        if (!(item->GetFileType() & CATFILE_AUDIO))
            continue;
        CCVString path;
        item->GetFileName(&path);
        CMusicFileId id;
        item->GetMusicFileIdValue(&id);
        // A job is queued for a missing plot only if the music file is there to be analysed. The
        // plot is looked for first, so the music file is not tested when its plot exists.
        if (!m_plotFileManager->PlotFileExists(path, id) && FileExists(path))
            QueueAnalysisJob(ULONG(item->GetCatalogId()), kPriorityBackground);
    }
    for (const CCatItemPtr& item : items) {
        if (m_run.load() != 1)
            return;
        // Changed: another size or last-write time than noted, in either direction (a copy
        // that kept an older date replaced it too).
        if (!(item->GetFileType() & CATFILE_AUDIO) || item->IsFileUnchanged(nullptr) != 0)
            continue;
        const ULONG catalogId = ULONG(item->GetCatalogId());
        // Separates a file whose tags were edited from one with other audio in it. In the first
        // case the plot and the analysis results still hold and are kept.
        const bool sameAudio = item->VerifyMusicFileId();
        if (!sameAudio) {
            CCVString path;
            item->GetFileName(&path);
            CMusicFileId id;
            item->GetMusicFileIdValue(&id);
            // The central plot file is found by the old id, so it has to be deleted before
            // ComputeMusicFileId replaces that id; afterwards the old plot could no longer be
            // named.
            m_plotFileManager->DeleteCentralFile(id);
            m_plotFileManager->DeleteSideFile(path);
            ForgetResults(catalogId);
            item->ComputeMusicFileId();
        }
        // Its tags and length are read again, under the add lock like any refresh.
        {
            CSingleThreadLock addLock(&m_addLock);
            item->RefreshFromFile();
            SaveItem(item.Get(), FALSE);
        }
        PostUiUpdate(UIUPDATE_CATITEM_CHANGED, catalogId);
        // New audio is analysed again in any case, unchanged audio just when its profile is still
        // wanting.
        if (!sameAudio || NeedsProfile(item.Get()))
            QueueAnalysisJob(catalogId, kPriorityBackground);
    }
}

bool CCatalog::IsUiThread() const
{
    return std::this_thread::get_id() == m_uiThread;
}

HRESULT CCatalog::StartWorker(const CCVString& name, CCatalogWorkers::Job job)
{
    // The worker holds a counted reference to the catalog for as long as it runs.
    CSmartPtr<CCatalog> self;
    self.AssignRaw(this);
    // The captured self goes away with the job, which gives the reference back. The job receives
    // the cancel flag and should test it often: ShutDown waits kWorkersWaitMs for these jobs and
    // then reports those still running.
    return m_workers.Start(name, 0.5, [self, job = std::move(job)](const std::atomic<bool>& cancel) { job(cancel); });
}

// ---- lookups ----

BOOL CCatalog::LookupItem(ULONG catalogId, CCatItem** item)
{
    return GetItem(catalogId, item);
}

BOOL CCatalog::GetItem(ULONG catalogId, CCatItem** item)
{
    if (item == nullptr)
        return FALSE;
    *item = nullptr;
    // The reference is added while the lock is held. Were it added after the lock is released,
    // another thread could remove and free the item in between. The caller releases it.
    CSingleThreadLock lock(&m_itemLock);
    const auto found = m_items.find(catalogId);
    if (found == m_items.end())
        return FALSE;
    found->second->AddRef();
    *item = found->second;
    return TRUE;
}

CCatItemPtr CCatalog::GetItem(ULONG catalogId)
{
    CCatItem* item = nullptr;
    GetItem(catalogId, &item);
    // The holder takes over the reference from the lookup and is empty when the id is unknown, so
    // callers test the holder itself.
    return CCatItemPtr(item);
}

LONG CCatalog::GetLibraryItemCount()
{
    CSingleThreadLock lock(&m_itemLock);
    return LONG(m_libraryList.size());
}

BOOL CCatalog::GetLibraryItemAt(unsigned index, CCatItem** item)
{
    if (item == nullptr)
        return FALSE;
    *item = nullptr;
    CSingleThreadLock lock(&m_itemLock);
    // The list may have shrunk since the caller asked for the count, so an index past the end is
    // an ordinary answer and not an error.
    if (index >= m_libraryList.size())
        return FALSE;
    m_libraryList[index]->AddRef();
    *item = m_libraryList[index];
    return TRUE;
}

BOOL CCatalog::GetLibraryItemAt(LONG index, CCVString* path, CMusicFileId* id)
{
    CCatItem* item = nullptr;
    if (index < 0 || !GetLibraryItemAt(unsigned(index), &item))
        return FALSE;
    // Gives back the reference from the lookup on return; the caller gets copies of the path and
    // the id and no item.
    CCatItemPtr hold(item);
    if (path != nullptr)
        item->GetFileName(path);
    if (id != nullptr)
        item->GetMusicFileIdValue(id);
    return TRUE;
}

HRESULT CCatalog::GetSoundEffectAt(unsigned index, ULONG* catalogId)
{
    CSingleThreadLock lock(&m_itemLock);
    // S_FALSE marks the end, so a caller can count up from 0 until it appears.
    if (index >= m_soundEffects.size())
        return S_FALSE;
    if (catalogId != nullptr)
        *catalogId = m_soundEffects[index];
    return S_OK;
}

HRESULT CCatalog::IsSoundEffect(ULONG catalogId)
{
    CSingleThreadLock lock(&m_itemLock);
    return std::find(m_soundEffects.begin(), m_soundEffects.end(), catalogId) != m_soundEffects.end() ? S_OK
                                                                                                     : S_FALSE;
}

BOOL CCatalog::FindItemByFileName(const CCVString& path, CCatItem** item)
{
    LONG catalogId = -1;
    // The path is looked up in the database and not in the loaded items. On a miss *item is not
    // written, unlike in the lookups by id.
    if (!m_db.FindFileName(path, &catalogId))
        return FALSE;
    if (item == nullptr)
        return TRUE;
    // Can still be FALSE with the path known, when no item is loaded under the id the row gave.
    return GetItem(ULONG(catalogId), item);
}

BOOL CCatalog::FindItemByMusicFileId(const CMusicFileId& id, CCatItem** item)
{
    // An id that is not set identifies no file, so it is refused before the search.
    if (item == nullptr || !id.IsSet())
        return FALSE;
    *item = nullptr;
    CSingleThreadLock lock(&m_itemLock);
    // A search through all items, sound effects included, with the lock held. They are visited in
    // ascending catalog id, so among several items with the same id the lowest catalog id is
    // returned.
    for (auto& [catalogId, candidate] : m_items) {
        if (candidate->HasMusicFileId(id)) {
            candidate->AddRef();
            *item = candidate;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CCatalog::FindItemByGlobalId(const GUID& id, CCatItem** item)
{
    if (item == nullptr)
        return FALSE;
    *item = nullptr;
    CSingleThreadLock lock(&m_itemLock);
    for (auto& [catalogId, candidate] : m_items) {
        if (IsEqualGUID(candidate->GetGlobalId(), id)) {
            candidate->AddRef();
            *item = candidate;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CCatalog::FileExists(const CCVString& path)
{
    // Only absolute paths: a bare name is never looked up in the current folder. Only regular
    // files: a FIFO or a device at a music file's path would block whoever reads it.
    return CatalogFiles::IsAbsolutePath(path) && CCVFile::Exists(path) && CatalogFiles::IsRegularFile(path) ? TRUE
                                                                                                            : FALSE;
}

BOOL CCatalog::IsSupportedFile(const CCVString& path)
{
    return CCVFile::HasExtensionInList(path, m_supportedTypes);
}

void CCatalog::GetSupportedTypes(CCVString* out)
{
    if (out != nullptr)
        *out = m_supportedTypes;
}

BOOL CCatalog::GetPlotFileManager(CPlotFileManager** out)
{
    if (out != nullptr)
        *out = m_plotFileManager.get();
    // The pointer handed out is borrowed: the catalog owns the manager and destroys it in its own
    // destructor.
    return m_plotFileManager ? TRUE : FALSE;
}

void CCatalog::GetMetronomeItemIds(ULONG* high, ULONG* low)
{
    if (high != nullptr)
        *high = ULONG(m_metronomeHigh.load());
    if (low != nullptr)
        *low = ULONG(m_metronomeLow.load());
}

void CCatalog::RequestTrackPlotById(ULONG catalogId)
{
    if (m_plotStore)
        m_plotStore->RequestPlot(catalogId);
}

void CCatalog::SetCategoryTable(ICategoryTableUser* manager)
{
    // The manager gets the address of the catalog's own database object, so it must not use it
    // after the catalog is gone.
    if (manager != nullptr)
        manager->SetCategoryTable(&m_db);
}

// ---- display-list helpers ----

template <class Entries, class Visit>
bool CCatalog::WalkEntries(const Entries& entries, Visit&& visit)
{
    // Needs entries in ascending id order, since the item iterator moves forward only. Equal ids
    // are each visited: for entries 3, 3, 7 and items 3, 5, both entries of 3 are visited and 7
    // makes the result false. visit runs with the item lock held.
    bool allFound = true;
    for (size_t start = 0; start < entries.size(); start += kWalkChunk) {
        const size_t end = std::min(entries.size(), start + kWalkChunk);
        CSingleThreadLock lock(&m_itemLock);
        // The lock is released between chunks so that other threads get their turn. The map may
        // have changed by then, so the place is looked up afresh and no iterator is carried over.
        auto item = m_items.lower_bound(entries[start].catalogId);
        for (size_t i = start; i < end; ++i) {
            while (item != m_items.end() && item->first < entries[i].catalogId)
                ++item;
            if (item == m_items.end() || item->first != entries[i].catalogId) {
                // The walk goes on after a missing item; its entry keeps whatever value it had.
                allFound = false;
                continue;
            }
            visit(i, item->second);
        }
    }
    return allFound;
}

void CCatalog::CollectItems(DWORD kindMask, std::vector<ULONG>& ids)
{
    for (ULONG next = 0;;) {
        CSingleThreadLock lock(&m_itemLock);
        if (next == 0)
            ids.reserve(ids.size() + m_items.size());
        // next is the first id not yet looked at. With ids 1, 2, 4 and a chunk of two, the first
        // round takes 1 and 2 and leaves 4. Should item 4 be removed before the next round,
        // lower_bound goes on with the id after it.
        auto item = m_items.lower_bound(next);
        for (size_t n = 0; item != m_items.end() && n < kWalkChunk; ++item, ++n) {
            if (item->second->IsPresent() && (item->second->GetFileType() & kindMask) != 0)
                ids.push_back(item->first);
        }
        // Tested while the lock is still held, as the iterator is not valid beyond it.
        if (item == m_items.end())
            return;
        next = item->first;
    }
}

void CCatalog::CollectCategoryItems(const std::vector<ULONG>& members, DWORD kindMask, std::vector<ULONG>& ids)
{
    for (size_t start = 0; start < members.size(); start += kWalkChunk) {
        const size_t end = std::min(members.size(), start + kWalkChunk);
        CSingleThreadLock lock(&m_itemLock);
        for (size_t i = start; i < end; ++i) {
            // Members may come in any order, so each is looked up by itself. The output keeps
            // their order, and ids without an item are dropped.
            const auto found = m_items.find(members[i]);
            if (found != m_items.end() && (found->second->GetFileType() & kindMask) != 0 && found->second->IsPresent())
                ids.push_back(members[i]);
        }
    }
}

HRESULT CCatalog::FillSortTexts(ULONG fieldId, std::vector<TextEntry>& entries, std::vector<CCVString>& texts)
{
    // Each entry may need a slot in texts, so unequal sizes are refused before anything is
    // changed.
    if (entries.size() != texts.size())
        return E_FAIL;
    SortById(entries);
    CSingleThreadLock lock(&m_itemLock);
    // Slots are filled from the front without gaps. If one of three entries has no item, the first
    // two slots hold the texts found and the last keeps its old content.
    size_t next = 0;
    bool allFound = true;
    auto item = m_items.begin();
    for (TextEntry& entry : entries) {
        while (item != m_items.end() && item->first < entry.catalogId)
            ++item;
        if (item == m_items.end() || item->first != entry.catalogId) {
            // The remaining entries are still filled; the caller learns from E_FAIL that some were
            // not.
            allFound = false;
            continue;
        }
        CCVString text;
        item->second->GetFieldText(fieldId, &text);
        text.MakeLower();
        texts[next++] = text;
        entry.text = text;
    }
    return allFound ? S_OK : E_FAIL;
}

HRESULT CCatalog::FillSortTextKeys(ULONG fieldId, TextSortKeys& keys, SortTexts& texts)
{
    // Ascending id order is what WalkEntries needs. The positions travel with the keys, so the
    // caller can still tell where each one stood.
    OrderById(keys);
    texts.clear();
    // Mapped memory: only the part used is ever touched.
    texts.reserve(keys.size());
    // One string serves all visits, which saves making a new one for each item.
    CCVString text;
    const bool allFound = WalkEntries(keys, [&](size_t i, CCatItem* item) {
        item->GetFieldText(fieldId, &text);
        const std::u16string_view view = text.View();
        TextSortKey& key = keys[i];
        // The key carries the start of the text in itself, so most of the comparing can be done
        // without going to the item.
        CatalogText::HeadKey(view, key.head);
        key.length = uint32_t(std::min<size_t>(view.size(), UINT32_MAX));
        // Only a text longer than the head needs its full form kept, found through its index in
        // texts. One of exactly kHeadUnits units fits the head and gets no entry.
        if (view.size() > CatalogText::kHeadUnits) {
            key.text = uint32_t(texts.size());
            texts.emplace_back();
            texts.back() = text; // an assignment shares the item's characters
        }
    });
    return allFound ? S_OK : E_FAIL;
}

HRESULT CCatalog::FillSortValues(ULONG fieldId, std::vector<NumericEntry>& entries)
{
    OrderById(entries);
    // The walk's result is not used: an entry whose item is gone keeps its value, and the answer
    // is S_OK all the same.
    WalkEntries(entries, [&](size_t i, CCatItem* item) {
        int value = 0;
        // A result of 0 means the item has no value for the field. It is then sorted as 0,
        // whatever the call may have left in the variable.
        if (item->GetNumericSortValue(short(fieldId), &value) == 0)
            value = 0;
        entries[i].value = value;
    });
    return S_OK;
}

HRESULT CCatalog::MatchFilterWords(const CCVString& filter, std::vector<NumericEntry>& entries)
{
    // Words separated by terminators; two terminators end the list, so an empty word (two
    // blanks in a row) ends it early.
    std::u16string words(filter.View());
    // "deep house" becomes deep, terminator, house and two terminators, which is a list of two
    // words. With two blanks between them the second terminator follows deep directly, so house is
    // not looked at. An empty filter gives an empty list.
    std::replace(words.begin(), words.end(), u' ', u'\0');
    words.push_back(u'\0');
    words.push_back(u'\0');
    OrderById(entries);
    // words outlives the walk, so the bare pointer stays good for all visits. Entries without an
    // item keep their old value.
    WalkEntries(entries, [&](size_t i, CCatItem* item) { entries[i].value = item->MatchesWords(words.data()); });
    return S_OK;
}

HRESULT CCatalog::FindSimilarItems(ULONG catalogId, CItemIdList* out)
{
    CCatItemPtr item = GetItem(catalogId);
    if (!item || out == nullptr)
        return E_FAIL;
    // Builds the comparison record for one item, used alike for the item asked about and for the
    // others, so both sides are described by the same rules.
    auto describe = [](CCatItem* source) {
        SIMILARITY_ITEM s;
        float bpm = 0.0f;
        source->GetBpm(&bpm);
        s.bpm = bpm;
        short key = 0;
        short flags = 0;
        // Compared with S_OK and not tested with SUCCEEDED, so an S_FALSE answer leaves the key
        // fields at their defaults too.
        if (source->GetKey(&key, &flags) == S_OK) {
            s.key = WORD(key);
            s.keyFlags = WORD(flags);
        }
        source->GetFieldText(CATFIELD_GENRE, &s.genre);
        return s;
    };
    const SIMILARITY_ITEM self = describe(item.Get());
    std::vector<std::pair<float, ULONG>> scores;
    {
        // Held through the whole scoring, because the loop walks m_items itself and uses its items
        // without taking references.
        CSingleThreadLock lock(&m_itemLock);
        std::set<LONG> sameCategory;
        m_db.GetCategoryMemberships(LONG(catalogId), &sameCategory);
        scores.reserve(m_items.size());
        for (auto& [otherId, other] : m_items) {
            if (otherId == catalogId)
                continue;
            // The set is matched against item ids, so it serves as the list of items that share a
            // category with this one.
            const BOOL shared = sameCategory.count(LONG(otherId)) != 0 ? TRUE : FALSE;
            scores.emplace_back(CSimilarityScore::GetCompatibilityScore(describe(other), self, shared), otherId);
        }
    }
    // The scores were gathered in ascending id order and the sort is stable, so of items 4 and 9
    // with equal scores, 4 is listed first.
    std::stable_sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) {
        return CSimilarityScore::ScoreGreaterFirst(a.first, b.first);
    });
    for (size_t i = 0; i < scores.size() && i < kMaxSimilarItems; ++i)
        out->Add(LONG(scores[i].second));
    return S_OK;
}

// ---- notifications ----

void CCatalog::PostUiUpdate(LONG code, ULONG value, int coalesce)
{
    // For these two codes the caller's coalesce argument is overridden, so all places that post
    // them are treated alike.
    if (code == UIUPDATE_CATITEM_CHANGED || code == UIUPDATE_CATITEM_PRESENT)
        coalesce = UIUPDATE_COALESCE_PAIR;
    void* queue = nullptr;
    // The queue is asked for anew on each call and released after use. An outer object without one
    // makes the message drop silently, so callers must not count on its arrival.
    if (FAILED(GetOuterUnknown()->QueryInterface(IID_IUiUpdateQueue, &queue)) || queue == nullptr)
        return;
    static_cast<IUiUpdateQueue*>(queue)->PostMessageW(code, value, coalesce);
    static_cast<IUiUpdateQueue*>(queue)->Release();
}

// ---- ICatalog: forwarding to the services ----

HRESULT CCatalog::AddImportFile(const CCVString& path)
{
    // m_importer is null when no importer factory was set or Initialize has not got that far. This
    // and the forwards below then answer E_FAIL.
    return m_importer ? m_importer->AddImportFile(path) : E_FAIL;
}

HRESULT CCatalog::AddSoundEffectImportFile(const CCVString& path)
{
    return m_importer ? m_importer->AddSoundEffectImportFile(path) : E_FAIL;
}

HRESULT CCatalog::StartSoundEffectImport(IProgressStatus** progress)
{
    return m_importer ? m_importer->StartSoundEffectImport(progress) : E_FAIL;
}

HRESULT CCatalog::StartImport(ULONG categoryId, BOOL expandFolders, IProgressStatus** progress)
{
    return m_importer ? m_importer->StartImport(categoryId, expandFolders, progress) : E_FAIL;
}

HRESULT CCatalog::ImportFolder(CCVString folder, ULONG categoryId, IProgressStatus** progress)
{
    // The one import with a fallback: without the service the catalog's own import runs, and
    // categoryId is not used.
    if (m_importer)
        return m_importer->ImportFolder(folder, categoryId, progress);
    return StartFolderImport(folder, FALSE, progress);
}

HRESULT CCatalog::ImportLibraryFile(const CCVString& path, IProgressStatus** progress)
{
    return m_importer ? m_importer->ImportLibraryFile(path, progress) : E_FAIL;
}

HRESULT CCatalog::ImportFromITunes(IProgressStatus** progress, const CCVString& playlistName, BOOL asCategories)
{
    return m_importer ? m_importer->ImportFromITunes(progress, playlistName, asCategories) : E_FAIL;
}

HRESULT CCatalog::GetITunesPlaylists(IBstrList* names)
{
    return m_importer ? m_importer->GetITunesPlaylists(names) : E_FAIL;
}

HRESULT CCatalog::ExportLibraryFile(const CCVString& path, LONG format)
{
    return m_importer ? m_importer->ExportLibraryFile(path, format) : E_FAIL;
}

HRESULT CCatalog::Unsupported(LONG)
{
    // Tells the two cases apart: E_NOTIMPL when there is an importer but not this operation,
    // E_FAIL when there is no importer at all.
    return m_importer ? E_NOTIMPL : E_FAIL;
}

HRESULT CCatalog::StartLibraryCleanUp(LONG, LONG, IProgressStatus** progress)
{
    return m_cleanUp ? m_cleanUp->StartLibraryCleanUp(progress) : E_FAIL;
}

HRESULT CCatalog::GetTrackPlot(ULONG catalogId, ITrackPlot** plot)
{
    if (plot == nullptr || !m_plotStore)
        return E_FAIL;
    *plot = nullptr;
    // Asked just to learn whether the item exists, so that no plot is requested for an unknown id;
    // the reference is given back at once.
    if (!GetItem(catalogId))
        return E_FAIL;
    return m_plotStore->GetPlotStore(catalogId, plot);
}

HRESULT CCatalog::ReleaseTrackPlot(ITrackPlot* plot)
{
    ULONG catalogId = 0;
    if (plot == nullptr || !m_plotStore || FAILED(plot->GetCatalogId(&catalogId)))
        return E_FAIL;
    // The store is addressed by the plot's catalog id, not by the pointer. All its success codes
    // come back as S_OK and all its failures as E_FAIL.
    return SUCCEEDED(m_plotStore->ReleasePlotStore(catalogId)) ? S_OK : E_FAIL;
}

HRESULT CCatalog::RequestTrackPlot(ITrackPlot* plot)
{
    ULONG catalogId = 0;
    if (plot == nullptr || !m_plotStore || FAILED(plot->GetCatalogId(&catalogId)))
        return E_FAIL;
    return SUCCEEDED(m_plotStore->RequestPlot(catalogId)) ? S_OK : E_FAIL;
}

HRESULT CCatalog::GetProfileCacheSettings(CCVString* folder, BOOL* beside)
{
    // The manager is made in Initialize, so the settings cannot be read before that.
    if (!m_plotFileManager)
        return E_FAIL;
    m_plotFileManager->GetSettings(folder, beside);
    return S_OK;
}

HRESULT CCatalog::SetProfileCacheSettings(const CCVString& folder, BOOL beside)
{
    if (!m_plotFileManager)
        return E_FAIL;
    // The manager walks the library list (GetLibraryItemAt) while it moves the files; the
    // item lock is recursive, so holding it here keeps the list still for the whole move.
    CSingleThreadLock lock(&m_itemLock);
    m_plotFileManager->SetSettings(folder, beside, this);
    return S_OK;
}

HRESULT CCatalog::GetDefaultProfileCacheFolder(CCVString* folder, BOOL* beside)
{
    // A static call, so the defaults can be had even before Initialize has made the manager.
    CPlotFileManager::GetDefaultCacheDirectory(folder, beside);
    return S_OK;
}

HRESULT CCatalog::GetModifyMusicFiles()
{
    // A missing setting counts as on. S_FALSE also passes SUCCEEDED, so callers have to compare
    // with S_OK to see that it is off.
    return ReadSettingBool(kSettingModifyMusicFiles, true) ? S_OK : S_FALSE;
}

HRESULT CCatalog::SetModifyMusicFiles(BOOL modify)
{
    // WriteSettingBool answers 0 on success, hence the comparison. Any BOOL other than FALSE is
    // stored as true.
    return WriteSettingBool(kSettingModifyMusicFiles, modify != FALSE) == 0 ? S_OK : E_FAIL;
}

HRESULT CCatalog::GetWatchedFolders(IBstrList* folders)
{
    // Watched folders and update settings belong to the updater, which does its own locking; its
    // result is passed on unchanged.
    return m_updater ? m_updater->GetWatchedFolders(folders) : E_FAIL;
}

HRESULT CCatalog::SetWatchedFolders(IBstrList* folders)
{
    return m_updater ? m_updater->SetWatchedFolders(folders) : E_FAIL;
}

HRESULT CCatalog::GetAutoUpdateSettings(BOOL* enabled, LONG* updateInfo)
{
    return m_updater ? m_updater->GetAutoUpdateSettings(enabled, updateInfo) : E_FAIL;
}

HRESULT CCatalog::SetAutoUpdateSettings(BOOL enabled, LONG updateInfo)
{
    return m_updater ? m_updater->SetAutoUpdateSettings(enabled, updateInfo) : E_FAIL;
}
