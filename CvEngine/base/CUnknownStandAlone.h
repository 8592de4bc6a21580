// Non-aggregated component base that small objects carry beside the interface they
// implement (readers, outputs, progress objects, id lists, effect chains). The object's
// IUnknown forwards to this part: QueryInterface asks the derived class first, then the query
// delegate; AddRef/Release count here and delete the whole object at exactly zero.
#pragma once

#include "Unknown.h"

class CUnknownStandAlone {
public:
    CUnknownStandAlone() = default;
    // Releases the query delegate when there is one.
    virtual ~CUnknownStandAlone();

    // The derived class's own answer; the base has none (E_FAIL, never returned to callers).
    virtual HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    // A result of InternalQueryInterface >= 0 is returned unchanged; otherwise the delegate's
    // answer when a delegate is set; otherwise *ppv = NULL and E_NOINTERFACE.
    HRESULT QueryInterface(REFIID riid, void** ppv);
    LONG AddRef();
    // Deletes the object at exactly zero through the virtual destructor. Returns the new count.
    LONG Release();
    // Replaces the delegate (the new one is AddRef'd, the old one released). S_OK.
    HRESULT SetQueryDelegate(IUnknown* delegate);

    LONG GetRefCount() const;

    CUnknownStandAlone(const CUnknownStandAlone&) = delete;
    CUnknownStandAlone& operator=(const CUnknownStandAlone&) = delete;

private:
    LONG m_count = 1;
    IUnknown* m_delegate = nullptr;
};

// The public IUnknown of a class derived from an interface and CUnknownStandAlone.
#define DECLARE_CV_STANDALONE_IUNKNOWN                                                             \
    HRESULT QueryInterface(REFIID riid, void** ppv) override                                      \
    {                                                                                              \
        return CUnknownStandAlone::QueryInterface(riid, ppv);                                      \
    }                                                                                              \
    ULONG AddRef() override { return ULONG(CUnknownStandAlone::AddRef()); }                        \
    ULONG Release() override { return ULONG(CUnknownStandAlone::Release()); }
