// The library's bulk imports: music files and folders, sound effects, library text files and
// the iTunes library (CCatImporterITunes.cpp), and the export of the library as a text file.
// The catalog creates one importer and forwards its ICatalog import operations here.
//
// Jobs run one at a time on one worker thread the catalog owns, in the order they were
// started; a job started while another runs waits in the queue (nothing given meanwhile is
// dropped), and the worker ends when the queue is empty. All jobs report through one progress
// object: it is reset when a worker starts and marked complete when its queue is empty. Its
// user value 1 says that something was not imported: a file that exists but could not be
// added, or a folder that cannot be read; its import report (IImportReport) lists each such
// file with the reason. A cancel request ends the running job after its current file and
// drops the jobs still queued.
//
// Threads: the starting calls come from the UI thread (or any thread); the queue is guarded
// by the importer's mutex. The worker uses the catalog, the category manager and the display
// lists only through their own locks and never holds the mutex while it calls them.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "CCVString.h"
#include "CImportProgress.h"
#include "CSmartPtr.h"
#include "CatalogServices.h"

class CCatalog;
class CCategoryManager;

class CCatImporter final : public ICatImporter {
public:
    static constexpr const WCHAR* kImportingFormat = u"Importing: %s";
    static constexpr const WCHAR* kWorkerName = u"library import";
    static constexpr const WCHAR* kImportingFromITunes = u"Importing from iTunes";
    // The status text at the end of an iTunes import: tracks imported, files not found.
    static constexpr const WCHAR* kITunesSummaryFormat = u"%d tracks imported from iTunes, %d not found";
    static constexpr LONG kFormatShort = 2;
    // Progress user value: something was not imported.
    static constexpr LONG kSomeFilesFailed = 1;

    // engine: the outer object the category manager, the display list and the UI queue are
    // asked from; catalog: the catalog that owns the importer.
    CCatImporter(IUnknown* engine, CCatalog* catalog);
    ~CCatImporter() override;

    HRESULT AddImportFile(const CCVString& path) override;
    HRESULT AddSoundEffectImportFile(const CCVString& path) override;
    HRESULT StartSoundEffectImport(IProgressStatus** progress) override;
    HRESULT StartImport(ULONG categoryId, BOOL expandFolders, IProgressStatus** progress) override;
    HRESULT ImportFolder(const CCVString& folder, ULONG categoryId, IProgressStatus** progress) override;
    HRESULT ImportSoundEffectFolder(const CCVString& folder, IProgressStatus** progress) override;
    HRESULT ImportLibraryFile(const CCVString& path, IProgressStatus** progress) override;
    HRESULT ImportFromITunes(IProgressStatus** progress, const CCVString& playlistName,
                             BOOL playlistsAsCategories) override;
    HRESULT GetITunesPlaylists(IBstrList* names) override;
    // Runs on the calling thread. E_FAIL without the catalog or the category manager, or when
    // the file cannot be written (the target is then as it was).
    HRESULT ExportLibraryFile(const CCVString& path, LONG format) override;

    // Appends to out every supported file below folder (types: extensions each ending in ";"),
    // sub-folders included, never following a symbolic-link loop. 0 done, 2 cancelled, -1 when
    // folder is not a readable folder.
    static int ExpandFolder(const CCVString& types, IProgressStatus* progress, const CCVString& folder,
                            std::vector<CCVString>* out, const std::atomic<bool>* cancel = nullptr);

    CCatImporter(const CCatImporter&) = delete;
    CCatImporter& operator=(const CCatImporter&) = delete;

private:
    enum class JobKind { Library, SoundEffects, LibraryFile, ITunes };
    struct Job {
        JobKind kind = JobKind::Library;
        std::vector<CCVString> paths;   // files (library and sound-effect jobs)
        std::vector<CCVString> folders; // expanded on the worker
        ULONG categoryId = 0;           // receives the ids of a library job
        CCVString file;                 // the library text file
        CCVString playlist;             // iTunes: the one playlist to import; empty = all
        bool playlistsAsCategories = false;
    };

    HRESULT Enqueue(Job job, IProgressStatus** progress);
    void WorkerLoop(const std::atomic<bool>& cancel);
    bool Cancelled(const std::atomic<bool>& cancel);
    void RunImport(Job& job, const std::atomic<bool>& cancel);
    void RunSoundEffectImport(Job& job, const std::atomic<bool>& cancel);
    void RunLibraryFileImport(const Job& job, const std::atomic<bool>& cancel);
    void RunITunesImport(const Job& job, const std::atomic<bool>& cancel);
    // The names of the iTunes playlists, read on the calling thread. S_OK (nothing added when
    // there is no iTunes library); E_POINTER for NULL.
    HRESULT ListITunesPlaylists(IBstrList* names);
    // The files of job: its paths, then the supported files of its folders.
    std::vector<CCVString> CollectFiles(Job& job, const std::atomic<bool>& cancel);
    void RefreshDefaultDisplay();
    // Marks the job (user value kSomeFilesFailed) and lists path with its reason.
    void Failed(const CCVString& path, HRESULT reason);

    IUnknown* m_engine;
    CCatalog* m_catalog;
    CSmartPtr<CImportProgress> m_progress;
    std::mutex m_mutex;
    std::vector<CCVString> m_pendingPaths;        // guarded by m_mutex
    std::vector<CCVString> m_pendingEffectPaths;  // guarded by m_mutex
    std::deque<Job> m_jobs;                       // guarded by m_mutex
    bool m_running = false;                       // guarded by m_mutex
};
