#include "Thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <thread>

#include "WaitObject.h"

namespace CvPlatform {

namespace {

// The process's nice value at start; levels are placed relative to it, as Windows places them
// relative to the process's priority class.
int ReadProcessNice()
{
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    return errno == 0 ? nice : 0;
}
const int s_processNice = ReadProcessNice();

bool IsPriorityLevel(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        return true;
    default:
        return false;
    }
}

int NiceOffset(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -40; // clamped to the top of the range
    default: return 0;
    }
}

// Puts thread tid at the level; false when the system refuses. Nothing is changed that already
// holds, so a level the thread inherited needs no privileges.
bool ApplyPriority(pid_t tid, int priority)
{
    const int policy = sched_getscheduler(tid);
    if (policy < 0)
        return false;
    sched_param param{};
    param.sched_priority = 0;
    if (priority == THREAD_PRIORITY_IDLE)
        return policy == SCHED_IDLE || sched_setscheduler(tid, SCHED_IDLE, &param) == 0;

    if (policy != SCHED_OTHER && sched_setscheduler(tid, SCHED_OTHER, &param) != 0)
        return false;
    const int target = std::clamp(s_processNice + NiceOffset(priority), -20, 19);
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0 && current == target)
        return true;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), target) == 0;
}

// A thread's handle object: signalled when the procedure has returned.
//
// The object holds two references while the thread runs: the handle's (dropped by CloseHandle)
// and the thread's own (dropped by the thread as its last act). m_thread is touched only from the
// handle side (OnClose), which joins a thread that has finished and detaches one that has not,
// so the std::thread is never destroyed joinable.
class ThreadObject final : public WaitObject {
public:
    explicit ThreadObject(int priority) : WaitObject(Kind::Thread, true, false), m_priority(priority) {}

    void OnClose() override
    {
        if (!m_thread.joinable())
            return;
        bool ended;
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            ended = m_ended;
        }
        // A finished thread has only its return left to do, so joining it does not block;
        // a thread that closes its own handle cannot join itself.
        if (ended && m_thread.get_id() != std::this_thread::get_id())
            m_thread.join();
        else
            m_thread.detach();
    }

    // Runs on the new thread.
    void Run(CV_THREAD_PROC proc, void* context)
    {
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_tid = gettid();
            m_priorityInEffect = ApplyPriority(m_tid, m_priority);
            m_stateCv.notify_all();
        }
        const unsigned result = proc(context);
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_exitCode = result;
            m_ended = true;
        }
        Set();
        Release();
    }

    // Blocks until the new thread has recorded its system id.
    DWORD WaitForThreadId()
    {
        std::unique_lock<std::mutex> lock(m_stateMutex);
        m_stateCv.wait(lock, [this] { return m_tid != 0; });
        return static_cast<DWORD>(m_tid);
    }

    void SetPriority(int priority)
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_priority = priority;
        // Before the thread starts it applies the level itself; after it has ended its id may
        // belong to another thread.
        if (m_tid != 0 && !m_ended)
            m_priorityInEffect = ApplyPriority(m_tid, priority);
    }

    int GetPriority()
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        return m_priority;
    }

    bool IsPriorityInEffect()
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        return m_priorityInEffect;
    }

    DWORD GetExitCode()
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        return m_ended ? static_cast<DWORD>(m_exitCode) : STILL_ACTIVE;
    }

    std::thread m_thread;

private:
    std::mutex m_stateMutex;
    std::condition_variable m_stateCv;
    // Guarded by m_stateMutex.
    pid_t m_tid = 0;
    int m_priority;
    bool m_priorityInEffect = false;
    bool m_ended = false;
    unsigned m_exitCode = 0;
};

ThreadObject* ThreadFromHandle(HANDLE h)
{
    WaitObject* obj = FromHandle(h);
    if (obj == nullptr || obj->GetKind() != WaitObject::Kind::Thread)
        return nullptr;
    return static_cast<ThreadObject*>(obj);
}

} // namespace

} // namespace CvPlatform

using namespace CvPlatform;

HANDLE BeginThread(CV_THREAD_PROC proc, void* context, int priority, DWORD* threadId)
{
    if (threadId)
        *threadId = 0;
    if (proc == nullptr || !IsPriorityLevel(priority))
        return nullptr;
    auto* obj = new (std::nothrow) ThreadObject(priority);
    if (obj == nullptr)
        return nullptr;
    obj->AddRef(); // the thread's own reference
    try {
        obj->m_thread = std::thread([obj, proc, context] { obj->Run(proc, context); });
    } catch (const std::system_error&) {
        obj->Release();
        obj->Release();
        return nullptr;
    }
    if (threadId)
        *threadId = obj->WaitForThreadId();
    return static_cast<HANDLE>(static_cast<WaitObject*>(obj));
}

BOOL SetThreadPriority(HANDLE thread, int priority)
{
    WaitObjectRef ref(thread);
    ThreadObject* obj = ThreadFromHandle(ref.get());
    if (obj == nullptr || !IsPriorityLevel(priority))
        return FALSE;
    obj->SetPriority(priority);
    return TRUE;
}

int GetThreadPriority(HANDLE thread)
{
    WaitObjectRef ref(thread);
    ThreadObject* obj = ThreadFromHandle(ref.get());
    return obj ? obj->GetPriority() : THREAD_PRIORITY_ERROR_RETURN;
}

BOOL IsThreadPriorityInEffect(HANDLE thread)
{
    WaitObjectRef ref(thread);
    ThreadObject* obj = ThreadFromHandle(ref.get());
    return obj && obj->IsPriorityInEffect() ? TRUE : FALSE;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
    WaitObjectRef ref(thread);
    ThreadObject* obj = ThreadFromHandle(ref.get());
    if (obj == nullptr || exitCode == nullptr)
        return FALSE;
    *exitCode = obj->GetExitCode();
    return TRUE;
}

DWORD GetCurrentThreadId()
{
    return static_cast<DWORD>(gettid());
}
