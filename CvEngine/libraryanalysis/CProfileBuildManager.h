// The library's background analysis service. Jobs live in the library database's job table so
// that they survive a restart; one worker thread checks them out one at a time (most urgent
// priority number first: 1 asked for by the mix, 2 a missing cache file, 3 background), runs the
// track analysis ("BPF") or lines a stored track preset up with its music file ("STP"), hands the
// results to the catalog and deletes the job. When no job is due it posts
// UIUPDATE_PROFILE_QUEUE_IDLE and sleeps until Wake or five minutes have passed.
//
// Outcome of a job:
// - done: results stored, UIUPDATE_PROFILE_READY posted, job deleted;
// - the item is gone from the library: job deleted;
// - the file is gone or its audio unreadable or refused (no reader, no audio, a failed read, a
//   format the analysis does not convert): the catalog marks the item (SetProfileFailed) and the
//   job is deleted, so it is never retried for ever;
// - cancelled by Stop, or the cache file could not be written: the job stays; it is handed out
//   again once its check-out expires (after a restart too).
//
// Threads: queue calls from any thread only add a row and set the event. Stop (the catalog's
// shut-down) ends the worker: the builder's cancel flag stops a running analysis at its next
// block, and the join is bounded by kStopWaitMs. The worker holds no lock of its own, and every
// message is posted after the catalog call it follows has returned.
#pragma once

#include <atomic>

#include "CCVString.h"
#include "CCVThread.h"
#include "CEventLite.h"
#include "CProfileBuilder.h"
#include "ProfileProgressContext.h"
#include "Unknown.h"
#include "WinTypes.h"

class CPlotFileManager;
class IAnalysisCatalog;

class CProfileBuildManager {
public:
    static constexpr const WCHAR* kActionAnalyse = u"BPF";
    static constexpr const WCHAR* kActionApplyPreset = u"STP";
    static constexpr LONG kPriorityMix = 1;
    static constexpr LONG kPriorityRebuild = 2;
    static constexpr LONG kPriorityBackground = 3;
    static constexpr DWORD kIdleWaitMs = 300000;
    static constexpr DWORD kStopWaitMs = 30000;
    static constexpr double kWorkerPriority = 0.2;
    // AnalyzeItem: the catalog has no item of that id.
    static constexpr HRESULT kHrNoItem = static_cast<HRESULT>(0x80040325u);

    // engine (not owned; may be NULL) answers IID_IUiUpdateQueue for the front-end messages;
    // plotFiles and catalog are not owned and must outlive the service. Starts the worker;
    // without a catalog the worker ends at once.
    CProfileBuildManager(IUnknown* engine, CPlotFileManager* plotFiles, IAnalysisCatalog* catalog);
    // Stops the worker (Stop) when that was not done.
    virtual ~CProfileBuildManager();

    // Queue an analysis job of priority 3, 1 or 2 and wake the worker. The catalog's result.
    HRESULT QueueAnalysis(ULONG catalogId);
    HRESULT QueueAnalysisLow(ULONG catalogId);
    HRESULT QueueAnalysisNormal(ULONG catalogId);
    void Wake();
    // Final: cancels a running analysis and waits up to kStopWaitMs for the worker. TRUE when
    // it ended in time.
    BOOL Stop();
    // The first half of Stop, without the wait: any thread, the worker's own included.
    void RequestStop();

    // One "BPF" job on the worker thread: S_OK when the cache file was written and the results
    // handed over (*again from SetProfileResults); kHrNoItem; otherwise the analysis's code
    // (CProfileBuilder::GetLastResult).
    HRESULT AnalyzeItem(ULONG catalogId, BOOL* again);
    // One "STP" job: S_OK when the preset is aligned (or needs no alignment); E_FAIL otherwise.
    HRESULT ApplyPreset(ULONG catalogId, LONG presetId);

    // TRUE for an analysis outcome that another run cannot change.
    static bool IsPermanentFailure(HRESULT hr);

    CProfileBuildManager(const CProfileBuildManager&) = delete;
    CProfileBuildManager& operator=(const CProfileBuildManager&) = delete;

private:
    static unsigned WorkerProc(void* context);
    unsigned WorkerThread();
    // Runs one checked-out job; TRUE when its row is to be deleted.
    bool RunJob(const CCVString& action, ULONG catalogId, LONG presetId);
    HRESULT Queue(ULONG catalogId, LONG priority);
    void PostUiUpdate(LONG code, ULONG value);

    IUnknown* m_engine;
    CPlotFileManager* m_plotFiles;
    IAnalysisCatalog* m_catalog;
    CEventLite m_wake;
    CCVThread m_thread;
    std::atomic<LONG> m_run{1};
    bool m_stopped = false;
    PROFILE_PROGRESS_CONTEXT m_context;
    CProfileBuilder m_builder;
};
