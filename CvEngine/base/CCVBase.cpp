/*
 * Keeps the count with interlocked steps; Release returns a local copy because the object may
 * already be deleted, and ReleasePtr clears the caller's pointer before releasing.
 */
#include "CCVBase.h"

#include "Interlocked.h"
#include "RefCount.h"

LONG CCVBase::AddRef()
{
    return CvRefCountIncrement(&m_count);
}

LONG CCVBase::Release()
{
    LONG n = InterlockedDecrement(&m_count);
    if (n <= 0)
        delete this;
    return n;
}

LONG CCVBase::ReleasePtr(CCVBase** pp)
{
    if (pp == nullptr || *pp == nullptr)
        return -1;
    CCVBase* p = *pp;
    *pp = nullptr;
    return p->Release();
}

LONG CCVBase::GetRefCount() const
{
    return InterlockedRead(const_cast<LONG*>(&m_count));
}
