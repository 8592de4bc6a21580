/*
 * Implements the object's own identity and lifetime, apart from the outer unknown that its public
 * interfaces forward to. The count starts at 1 for the creator, and the release that reaches 0
 * runs FinalRelease and then deletes.
 */
#include "CUnknown.h"

#include "Interlocked.h"

CUnknown::CUnknown(IUnknown* outer) : m_outer(outer ? outer : &m_self) {}

CUnknown::~CUnknown() = default;

// A pointer to the source's own m_self is replaced by this object's, otherwise the copy would
// forward to the source.
CUnknown::CUnknown(const CUnknown& other)
    : INondelegatingUnknown(other), m_count(InterlockedRead(const_cast<LONG*>(&other.m_count))),
      m_outer(other.m_outer == &other.m_self ? &m_self : other.m_outer)
{
}

CUnknown& CUnknown::operator=(const CUnknown& other)
{
    if (this != &other) {
        InterlockedExchange(&m_count, InterlockedRead(const_cast<LONG*>(&other.m_count)));
        m_outer = other.m_outer == &other.m_self ? &m_self : other.m_outer;
    }
    return *this;
}

HRESULT CUnknown::NondelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown))
        return FinishQI(&m_self, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NondelegatingAddRef()
{
    return ULONG(InterlockedIncrement(&m_count));
}

ULONG CUnknown::NondelegatingRelease()
{
    LONG n = InterlockedDecrement(&m_count);
    if (n == 0) {
        FinalRelease();
        delete this;
        return 0;
    }
    return ULONG(n);
}

void CUnknown::FinalRelease()
{
    // With the count at 1, a paired AddRef and Release during teardown goes to 2 and back, not to
    // 0.
    InterlockedExchange(&m_count, 1);
}

HRESULT CUnknown::FinishQI(IUnknown* itf, void** ppv)
{
    *ppv = itf;
    itf->AddRef();
    return S_OK;
}

LONG CUnknown::GetRefCount() const
{
    return InterlockedRead(const_cast<LONG*>(&m_count));
}
