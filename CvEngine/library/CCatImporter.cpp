/*
 * Brings files into the catalog on a background worker and writes the library out as a text file.
 * Callers first gather paths, then a start method moves the gathered list into a job and Enqueue
 * puts it in the queue, starting a worker if none is running. WorkerLoop takes the jobs in order
 * until the queue is empty or a cancel is seen. m_mutex guards the pending lists, the queue and
 * m_running, and is not held while a job runs. One progress object serves all the jobs of a run.
 * The export uses no job and works in the caller's thread.
 */
#include "CCatImporter.h"

#include "CCVFile.h"
#include "CCatDisplayItemMgr.h"
#include "CCatalog.h"
#include "CCategoryManager.h"
#include "CItemIdList.h"
#include "CatalogFiles.h"
#include "LibraryTextRows.h"
#include "LibraryUiPost.h"

// The progress object is made once and reused: Enqueue resets it for each new run, so a pointer
// kept from an earlier run shows the later one.
CCatImporter::CCatImporter(IUnknown* engine, CCatalog* catalog)
    : m_engine(engine), m_catalog(catalog), m_progress(new CImportProgress)
{
}

// The catalog joins its workers (ShutDown) before it releases the importer.
CCatImporter::~CCatImporter() = default;

HRESULT CCatImporter::AddImportFile(const CCVString& path)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Nothing is imported yet; the path waits until a start method swaps the whole list into its
    // job.
    m_pendingPaths.push_back(path);
    return S_OK;
}

HRESULT CCatImporter::AddSoundEffectImportFile(const CCVString& path)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Sound effects have a list of their own, so a library import started in between does not take
    // them along.
    m_pendingEffectPaths.push_back(path);
    return S_OK;
}

HRESULT CCatImporter::StartImport(ULONG categoryId, BOOL expandFolders, IProgressStatus** progress)
{
    Job job;
    job.kind = JobKind::Library;
    job.categoryId = categoryId;
    {
        // With expandFolders each pending path is treated as a folder, and one that is not a
        // folder is later marked as failed by CollectFiles. The swap leaves the pending list empty
        // for the next import.
        std::lock_guard<std::mutex> guard(m_mutex);
        (expandFolders ? job.folders : job.paths).swap(m_pendingPaths);
    }
    return Enqueue(std::move(job), progress);
}

HRESULT CCatImporter::ImportFolder(const CCVString& folder, ULONG categoryId, IProgressStatus** progress)
{
    Job job;
    job.kind = JobKind::Library;
    job.categoryId = categoryId;
    job.folders.push_back(folder);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Paths gathered earlier go along with the folder and are imported before its files, since
        // CollectFiles starts from job.paths.
        job.paths.swap(m_pendingPaths);
    }
    return Enqueue(std::move(job), progress);
}

HRESULT CCatImporter::StartSoundEffectImport(IProgressStatus** progress)
{
    Job job;
    job.kind = JobKind::SoundEffects;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        job.paths.swap(m_pendingEffectPaths);
    }
    return Enqueue(std::move(job), progress);
}

HRESULT CCatImporter::ImportSoundEffectFolder(const CCVString& folder, IProgressStatus** progress)
{
    Job job;
    job.kind = JobKind::SoundEffects;
    job.folders.push_back(folder);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        job.paths.swap(m_pendingEffectPaths);
    }
    return Enqueue(std::move(job), progress);
}

HRESULT CCatImporter::ImportLibraryFile(const CCVString& path, IProgressStatus** progress)
{
    Job job;
    job.kind = JobKind::LibraryFile;
    job.file = path;
    return Enqueue(std::move(job), progress);
}

HRESULT CCatImporter::Enqueue(Job job, IProgressStatus** progress)
{
    // Cleared first so that the caller holds no stale pointer when the worker cannot be started.
    if (progress != nullptr)
        *progress = nullptr;
    bool start = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_jobs.push_back(std::move(job));
        // The test and the change of m_running share one hold of the mutex, so two callers cannot
        // both start a worker. A job queued while one runs is picked up by it and reports through
        // the same progress.
        if (!m_running) {
            m_running = true;
            start = true;
            m_progress->Reset();
        }
    }
    if (start) {
        const HRESULT hr =
            m_catalog->StartWorker(CCVString(kWorkerName), [this](const std::atomic<bool>& cancel) { WorkerLoop(cancel); });
        // Without a worker nobody would take the jobs, so the queue is emptied; clearing m_running
        // lets the next call try again.
        if (FAILED(hr)) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_jobs.clear();
            m_running = false;
            return hr;
        }
    }
    if (progress != nullptr) {
        // This reference belongs to the caller, apart from the one the importer keeps.
        m_progress->AddRef();
        *progress = m_progress.Get();
    }
    return S_OK;
}

bool CCatImporter::Cancelled(const std::atomic<bool>& cancel)
{
    // A stop can come from the worker's own flag or from a request on the progress object; either
    // one ends the current loop and drops the jobs still queued.
    return cancel.load() || m_progress->IsCancelRequested() == S_OK;
}

void CCatImporter::WorkerLoop(const std::atomic<bool>& cancel)
{
    for (;;) {
        Job job;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_jobs.empty() || Cancelled(cancel)) {
                // Completion is marked under the mutex: a job queued after this point starts a
                // new worker, which resets the progress only after this mark.
                m_jobs.clear();
                m_running = false;
                m_progress->SetComplete();
                return;
            }
            // The job is moved out so that it can run without the mutex, leaving other threads
            // free to gather paths and queue jobs meanwhile.
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        switch (job.kind) {
        case JobKind::Library: RunImport(job, cancel); break;
        case JobKind::SoundEffects: RunSoundEffectImport(job, cancel); break;
        case JobKind::LibraryFile: RunLibraryFileImport(job, cancel); break;
        case JobKind::ITunes: RunITunesImport(job, cancel); break;
        }
    }
}

int CCatImporter::ExpandFolder(const CCVString& types, IProgressStatus* progress, const CCVString& folder,
                               std::vector<CCVString>* out, const std::atomic<bool>* cancel)
{
    // Gives -1 when the folder cannot be walked, 2 when a cancel was seen and 0 otherwise. Files
    // found before a stop or a failure stay in the output list.
    if (out == nullptr || !CCVFile::IsFolder(folder))
        return -1;
    bool cancelled = false;
    const BOOL walked = CatalogFiles::WalkFolder(folder, cancel, [&](const CCVString& path) {
        if (CCVFile::HasExtensionInList(path, types))
            out->push_back(path);
        if (progress != nullptr && progress->IsCancelRequested() == S_OK) {
            cancelled = true;
            return false;
        }
        return true;
    });
    if (!walked)
        return -1;
    return cancelled || (cancel != nullptr && cancel->load()) ? 2 : 0;
}

std::vector<CCVString> CCatImporter::CollectFiles(Job& job, const std::atomic<bool>& cancel)
{
    // The job's path list is emptied here. Paths given one by one are kept whatever their type;
    // the supported types only limit what is found inside folders.
    std::vector<CCVString> files = std::move(job.paths);
    CCVString types;
    m_catalog->GetSupportedTypes(&types);
    for (const CCVString& folder : job.folders) {
        // Only a negative result counts as a failure. After a cancel the files found so far are
        // returned, and the caller's loop stops on its own check.
        if (ExpandFolder(types, m_progress.Get(), folder, &files, &cancel) < 0)
            m_progress->SetUserValue(kSomeFilesFailed); // a folder that cannot be read
    }
    return files;
}

void CCatImporter::RunImport(Job& job, const std::atomic<bool>& cancel)
{
    const std::vector<CCVString> files = CollectFiles(job, cancel);
    CItemIdList ids;
    for (size_t i = 0; i < files.size() && !Cancelled(cancel); ++i) {
        const CCVString& path = files[i];
        // A path that no longer exists is passed over without a failure, yet it still counts
        // towards the progress.
        if (CCVFile::Exists(path, TRUE)) {
            CCatItem* item = nullptr;
            const HRESULT hr = m_catalog->AddFileWithReason(path, &item, FALSE, TRUE, FALSE);
            if (SUCCEEDED(hr)) {
                // The id is noted before the item is released, and the category is filled in one
                // call after the loop.
                ids.Add(item->GetCatalogId());
                item->Release();
            } else {
                Failed(path, hr);
            }
        }
        CCVString status;
        status.Format(kImportingFormat, path.GetText());
        m_progress->SetStatusText(status);
        // Counts finished files: with four files the steps are 0.25, 0.5, 0.75 and 1.
        m_progress->SetProgress(float(i + 1) / float(files.size()));
    }
    // Also reached after a cancel, so files taken in up to then still join the category. Category
    // 0 means none was asked for.
    if (job.categoryId != 0 && !ids.m_ids.empty()) {
        CSmartPtr<CCategoryManager> manager;
        QueryCategoryManager(m_engine, &manager);
        if (manager)
            manager->AddItemsToCategory(&ids, job.categoryId);
    }
    RefreshDefaultDisplay();
}

void CCatImporter::RunSoundEffectImport(Job& job, const std::atomic<bool>& cancel)
{
    const std::vector<CCVString> files = CollectFiles(job, cancel);
    for (size_t i = 0; i < files.size() && !Cancelled(cancel); ++i) {
        const CCVString& path = files[i];
        if (CCVFile::Exists(path, TRUE)) {
            // No item is asked for, so there is nothing to release, and no category is filled.
            const HRESULT hr = m_catalog->AddFileWithReason(path, nullptr, FALSE, TRUE, TRUE);
            if (FAILED(hr))
                Failed(path, hr);
        }
        CCVString status;
        status.Format(kImportingFormat, path.GetText());
        m_progress->SetStatusText(status);
        m_progress->SetProgress(float(i + 1) / float(files.size()));
    }
    PostEngineUiUpdate(m_engine, UIUPDATE_SOUNDEFFECTS_IMPORTED);
}

void CCatImporter::RunLibraryFileImport(const Job& job, const std::atomic<bool>& cancel)
{
    CSmartPtr<CCategoryManager> manager;
    QueryCategoryManager(m_engine, &manager);
    // Checked before the file is opened, since the rows' category names could not be applied
    // without the manager.
    if (!manager) {
        m_progress->SetUserValue(kSomeFilesFailed);
        return;
    }
    CDelimitedTextFile file(job.file, TRUE);
    if (!file.IsOpen()) {
        m_progress->SetUserValue(kSomeFilesFailed);
        return;
    }
    const LONG rows = file.GetLineCount();
    for (LONG r = 0; r < rows && !Cancelled(cancel); ++r) {
        CCVString name;
        // A blank line or one without a file name is passed over; it does not end the file.
        if (file.GetFirstField(r, &name)) {
            name.StripQuotes();
            // Tags are written only into files the library already held: a library file from
            // elsewhere must not rewrite files that were never imported here.
            const bool held = m_catalog->FindItemByFileName(name, nullptr) != FALSE;
            CCatItem* item = nullptr;
            const HRESULT added = m_catalog->AddFileWithReason(name, &item, FALSE, FALSE, FALSE);
            // A row naming a file that is not there is passed over; one that is there but
            // cannot be taken in is reported.
            if (FAILED(added) && added != CCatalog::kHrFileMissing)
                Failed(name, added);
            if (SUCCEEDED(added)) {
                // Keeps the item alive until its row has been applied and saved.
                CCatItemPtr hold(item);
                const ULONG catalogId = ULONG(item->GetCatalogId());
                // The row code knows nothing of the manager and hands the category names back
                // through this callback. A row that changes nothing leads to no save.
                const bool changed = LibraryTextRows::ApplyRow(file, item, [&](const CCVString& names) {
                    manager->SetItemCategories(catalogId, names);
                });
                if (changed) {
                    if (held)
                        m_catalog->CommitItem(catalogId);
                    else
                        m_catalog->SaveItem(item, TRUE);
                }
            }
            CCVString status;
            status.Format(kImportingFormat, name.GetText());
            m_progress->SetStatusText(status);
        }
        m_progress->SetProgress(float(r + 1) / float(rows));
    }
    file.Close();
    RefreshDefaultDisplay();
    PostEngineUiUpdate(m_engine, UIUPDATE_CATDISPLAY_CHANGED);
    PostEngineUiUpdate(m_engine, UIUPDATE_CATEGORIES_CHANGED);
}

void CCatImporter::Failed(const CCVString& path, HRESULT reason)
{
    // The user value marks the whole run as incomplete, while the failure entry keeps the path and
    // the reason.
    m_progress->SetUserValue(kSomeFilesFailed);
    m_progress->AddFailure(path, reason);
}

void CCatImporter::RefreshDefaultDisplay()
{
    CSmartPtr<CCatDisplayItemMgr> view;
    // Only the default view is asked; its Refresh passes the call on to the views chained behind
    // it. Without a default view nothing happens.
    QueryDefaultDisplayList(m_engine, &view);
    if (view)
        view->Refresh();
}

HRESULT CCatImporter::ExportLibraryFile(const CCVString& path, LONG format)
{
    CSmartPtr<CCategoryManager> manager;
    QueryCategoryManager(m_engine, &manager);
    if (m_catalog == nullptr || !manager)
        return E_FAIL;
    CDelimitedTextFile file(path, FALSE);
    if (!file.IsOpen())
        return E_FAIL;
    // Set before the first row is written, so that the whole file uses one separator.
    if (format == kFormatShort)
        file.SetSeparator(CCVString(u","));
    BOOL written = TRUE;
    CCatItem* item = nullptr;
    // The write result is tested before the next item is fetched, so after a failed write no
    // further item is obtained. An empty library writes no rows and is not an error in itself.
    for (unsigned i = 0; written && m_catalog->GetLibraryItemAt(i, &item); ++i) {
        CCatItemPtr hold(item);
        // Any format other than the short one gives full rows, which also carry the item's
        // category names.
        if (format == kFormatShort) {
            written = LibraryTextRows::WriteShortRow(&file, item);
        } else {
            CCVString categories;
            manager->GetItemCategoryNames(item, &categories);
            written = LibraryTextRows::WriteFullRow(&file, item, categories);
        }
    }
    // Close replaces the target only when every write succeeded.
    const BOOL committed = file.Close();
    return written && committed ? S_OK : E_FAIL;
}
