#include "CCVThread.h"

#include "ThreadPriority.h"

CCVThread::CCVThread() = default;

CCVThread::~CCVThread()
{
    CloseHandle();
}

int CCVThread::Start(CV_THREAD_PROC proc, void* context, double priority)
{
    CloseHandle();
    m_handle = BeginThread(proc, context, MapThreadPriority(priority), nullptr);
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
    HANDLE h = BeginThread(proc, context, MapThreadPriority(priority), nullptr);
    if (h == nullptr)
        return -1;
    // The thread keeps its own state alive until it ends; the handle is not needed.
    ::CloseHandle(h);
    return 0;
}
