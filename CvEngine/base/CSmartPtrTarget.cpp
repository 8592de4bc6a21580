/*
 * Keeps the count with interlocked operations, so threads may share an object as long as each
 * holds its own reference.
 */
#include "CSmartPtrTarget.h"

#include "Interlocked.h"
#include "RefCount.h"

LONG CSmartPtrTarget::AddRef()
{
    return CvRefCountIncrement(&m_count);
}

LONG CSmartPtrTarget::Release()
{
    LONG n = InterlockedDecrement(&m_count);
    if (n == 0)
        delete this;
    return n;
}

LONG CSmartPtrTarget::GetRefCount() const
{
    return InterlockedRead(const_cast<LONG*>(&m_count));
}
