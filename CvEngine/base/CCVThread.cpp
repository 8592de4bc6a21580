#include "CCVThread.h"

#include <new>

#include "ModuleLiveCount.h"
#include "ThreadPriority.h"

namespace {

// The procedure and context of a counted thread, handed to the thread.
struct CountedStart {
    CV_THREAD_PROC proc;
    void* context;
};

unsigned CountedThreadProc(void* start)
{
    const CountedStart s = *static_cast<CountedStart*>(start);
    delete static_cast<CountedStart*>(start);
    const unsigned result = s.proc(s.context);
    ModuleLiveCountUnlock();
    return result;
}

// Starts proc(context) counted in the live count: the count is taken before the thread exists,
// so a shut-down that begins at once still waits for it, and given back when proc returns.
HANDLE BeginCountedThread(CV_THREAD_PROC proc, void* context, double priority)
{
    if (proc == nullptr)
        return nullptr;
    auto* start = new (std::nothrow) CountedStart{proc, context};
    if (start == nullptr)
        return nullptr;
    ModuleLiveCountLock();
    HANDLE h = BeginThread(&CountedThreadProc, start, MapThreadPriority(priority), nullptr);
    if (h == nullptr) {
        ModuleLiveCountUnlock();
        delete start;
    }
    return h;
}

} // namespace

CCVThread::CCVThread() = default;

CCVThread::~CCVThread()
{
    CloseHandle();
}

int CCVThread::Start(CV_THREAD_PROC proc, void* context, double priority)
{
    CloseHandle();
    m_handle = BeginCountedThread(proc, context, priority);
    return m_handle ? 0 : -1;
}

DWORD CCVThread::Wait()
{
    return WaitForSingleObject(m_handle, INFINITE);
}

BOOL CCVThread::WaitTimeout(DWORD milliseconds)
{
    return WaitForSingleObject(m_handle, milliseconds) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

void CCVThread::CloseHandle()
{
    if (m_handle) {
        ::CloseHandle(m_handle);
        m_handle = nullptr;
    }
}

int StartDetachedThread(CV_THREAD_PROC proc, void* context, double priority)
{
    HANDLE h = BeginCountedThread(proc, context, priority);
    if (h == nullptr)
        return -1;
    // The thread keeps its own state alive until it ends; the handle is not needed.
    ::CloseHandle(h);
    return 0;
}
