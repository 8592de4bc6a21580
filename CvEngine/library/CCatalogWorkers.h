// The worker threads the catalog owns besides its start-up worker: folder imports, the jobs of
// the importer and the clean-up. Each worker gets a cancel flag; CancelAndJoin raises every flag
// and waits for the workers with one shared time bound, naming those that did not end.
//
// A worker that outlives the bound keeps running on its own context (shared with the set), so
// nothing it uses is freed under it; it must hold counted references to whatever else it uses.
//
// Threads: Start, CancelAndJoin and GetRunningCount may be called from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CCVString.h"
#include "CCVThread.h"
#include "WinTypes.h"

class CCatalogWorkers {
public:
    using Job = std::function<void(const std::atomic<bool>& cancel)>;

    CCatalogWorkers() = default;
    // Joins as CancelAndJoin with a bound of kDestructorWaitMs.
    ~CCatalogWorkers();
    CCatalogWorkers(const CCatalogWorkers&) = delete;
    CCatalogWorkers& operator=(const CCatalogWorkers&) = delete;

    static constexpr DWORD kDestructorWaitMs = 30000;

    // Runs job on a new thread at the priority (0..1). S_OK; E_FAIL when the set is closed
    // (after CancelAndJoin) or the thread cannot start.
    HRESULT Start(const CCVString& name, double priority, Job job);
    // Raises every cancel flag, closes the set to new workers and waits at most timeoutMs in
    // all. S_OK when every worker ended; S_FALSE otherwise, with the names of those still
    // running appended to *notStopped (may be NULL).
    HRESULT CancelAndJoin(DWORD timeoutMs, std::vector<CCVString>* notStopped);
    LONG GetRunningCount();

private:
    struct Worker {
        CCVString name;
        Job job;
        std::atomic<bool> cancel{false};
        std::atomic<bool> done{false};
        std::atomic<std::thread::id> threadId{};
        CCVThread thread;
    };
    static unsigned ThreadProc(void* context);
    void Reap(); // drops finished workers; m_mutex held

    std::mutex m_mutex;
    bool m_closed = false;
    std::vector<std::shared_ptr<Worker>> m_workers;
};
