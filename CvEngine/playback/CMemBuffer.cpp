/*
 * Holds one block of anonymous pages obtained with mmap and returned with munmap, with a countdown
 * that lets tests make allocations fail.
 */
#include "CMemBuffer.h"

#include <sys/mman.h>

namespace {
// -1: no failures injected; otherwise the number of allocations that still succeed.
std::atomic<int> g_allocationsBeforeFailure{-1};

bool InjectedFailure()
{
    // With count 2 the calls step 2 to 1 and 1 to 0 and succeed; the third finds 0 and fails. A
    // failed exchange reloads n, so concurrent callers do not use up the same step.
    int n = g_allocationsBeforeFailure.load(std::memory_order_relaxed);
    while (n >= 0) {
        if (n == 0)
            return true;
        if (g_allocationsBeforeFailure.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
            return false;
    }
    return false;
}
} // namespace

CMemBuffer::~CMemBuffer()
{
    Free();
}

BOOL CMemBuffer::Free()
{
    BOOL result = 0;
    if (m_pData != nullptr)
        result = ReleasePages(m_pData, m_size);
    m_pData = nullptr;
    m_size = 0;
    return result;
}

BOOL CMemBuffer::Allocate(SIZE_T bytes)
{
    // The old block goes first, so a failed allocation leaves the buffer empty rather than keeping
    // the former contents.
    Free();
    m_pData = AllocatePages(bytes);
    if (m_pData == nullptr)
        return FALSE;
    m_size = bytes;
    return TRUE;
}

void* CMemBuffer::AllocatePages(SIZE_T bytes, BOOL populate)
{
    if (bytes == 0 || InjectedFailure())
        return nullptr;
    // Anonymous private pages come zero-filled, as committed virtual memory does.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0),
                   -1, 0);
    // mmap reports failure with MAP_FAILED, which is not a null pointer.
    return p == MAP_FAILED ? nullptr : p;
}

BOOL CMemBuffer::ReleasePages(void* p, SIZE_T bytes)
{
    if (p == nullptr || bytes == 0)
        return 0;
    return munmap(p, bytes) == 0 ? TRUE : 0;
}

void CMemBuffer::FailAllocationsAfterForTest(int count)
{
    g_allocationsBeforeFailure.store(count < 0 ? -1 : count, std::memory_order_relaxed);
}
