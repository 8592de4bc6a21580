#include "CCatalogWorkers.h"

#include <chrono>

CCatalogWorkers::~CCatalogWorkers()
{
    CancelAndJoin(kDestructorWaitMs, nullptr);
}

unsigned CCatalogWorkers::ThreadProc(void* context)
{
    // The thread holds its own share of the worker, so a worker left running after a timed-out
    // join never reads freed memory.
    std::unique_ptr<std::shared_ptr<Worker>> self(static_cast<std::shared_ptr<Worker>*>(context));
    Worker& worker = **self;
    worker.threadId.store(std::this_thread::get_id());
    worker.job(worker.cancel);
    worker.job = nullptr; // what the job captured goes before the thread ends
    worker.done.store(true);
    return 0;
}

void CCatalogWorkers::Reap()
{
    std::erase_if(m_workers, [](const std::shared_ptr<Worker>& w) {
        if (!w->done.load())
            return false;
        w->thread.WaitTimeout(0);
        return true;
    });
}

HRESULT CCatalogWorkers::Start(const CCVString& name, double priority, Job job)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_closed || !job)
        return E_FAIL;
    Reap();
    auto worker = std::make_shared<Worker>();
    worker->name = name;
    worker->job = std::move(job);
    auto* context = new std::shared_ptr<Worker>(worker);
    if (worker->thread.Start(&ThreadProc, context, priority) != 0) {
        delete context;
        return E_FAIL;
    }
    m_workers.push_back(std::move(worker));
    return S_OK;
}

HRESULT CCatalogWorkers::CancelAndJoin(DWORD timeoutMs, std::vector<CCVString>* notStopped)
{
    std::vector<std::shared_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_closed = true;
        workers = m_workers;
    }
    for (const auto& w : workers) {
        w->cancel.store(true);
        w->cancel.notify_all(); // for workers that wait on their flag
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    HRESULT hr = S_OK;
    for (const auto& w : workers) {
        // A worker whose last reference ends the owner's life joins from its own thread.
        if (w->threadId.load() == std::this_thread::get_id())
            continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!w->thread.WaitTimeout(DWORD(std::max<long long>(0, left.count())))) {
            hr = S_FALSE;
            if (notStopped != nullptr)
                notStopped->push_back(w->name);
        }
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    Reap();
    return hr;
}

LONG CCatalogWorkers::GetRunningCount()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    Reap();
    return LONG(m_workers.size());
}
