// Aggregatable component base of every engine part. The object's own (non-delegating)
// IUnknown answers for the object itself; the public IUnknown of each interface the derived
// class implements forwards to the outer unknown, which is the aggregating object when one was
// given at construction and the object's own non-delegating IUnknown otherwise.
#pragma once

#include "Unknown.h"

class INondelegatingUnknown {
public:
    virtual HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG NondelegatingAddRef() = 0;
    virtual ULONG NondelegatingRelease() = 0;

protected:
    ~INondelegatingUnknown() = default;
};

class CUnknown : public INondelegatingUnknown {
public:
    // outer: the aggregating object, or NULL for a stand-alone object.
    explicit CUnknown(IUnknown* outer);
    virtual ~CUnknown();

    // IID_IUnknown answers the object's own non-delegating IUnknown (with a reference added);
    // any other id: *ppv = NULL, E_NOINTERFACE. Overrides compare their ids first, then call this.
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NondelegatingAddRef() override;
    // At 0: FinalRelease once, then delete; returns 0.
    ULONG NondelegatingRelease() override;

    // Second-phase initialisation hook.
    virtual HRESULT Init() { return S_OK; }
    // Runs before deletion; the base restores the count to 1 so that calls made during the
    // teardown cannot delete the object a second time.
    virtual void FinalRelease();

    // Stores itf in *ppv, adds a reference through itf, S_OK.
    static HRESULT FinishQI(IUnknown* itf, void** ppv);

    IUnknown* GetOuterUnknown() const { return m_outer; }
    // The object's own IUnknown whose calls do not delegate (what an aggregator holds).
    IUnknown* GetNondelegatingUnknown() { return &m_self; }
    LONG GetRefCount() const;

    // Member-wise copy of the count and the outer pointer (a copy aggregated by no one points
    // at its own non-delegating IUnknown).
    CUnknown(const CUnknown& other);
    CUnknown& operator=(const CUnknown& other);

private:
    // Presents the non-delegating operations with the IUnknown shape.
    class NondelegatingAdapter final : public IUnknown {
    public:
        explicit NondelegatingAdapter(CUnknown* owner) : m_owner(owner) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_owner->NondelegatingQueryInterface(riid, ppv); }
        ULONG AddRef() override { return m_owner->NondelegatingAddRef(); }
        ULONG Release() override { return m_owner->NondelegatingRelease(); }

    private:
        CUnknown* m_owner;
    };

    LONG m_count = 1;
    IUnknown* m_outer;
    NondelegatingAdapter m_self{this};
};

// The public IUnknown of a CUnknown-based class: one body per operation, forwarding to the
// outer unknown. Place it in the class body of the derived class.
#define DECLARE_CV_IUNKNOWN                                                                        \
    HRESULT QueryInterface(REFIID riid, void** ppv) override                                      \
    {                                                                                              \
        return GetOuterUnknown()->QueryInterface(riid, ppv);                                       \
    }                                                                                              \
    ULONG AddRef() override { return GetOuterUnknown()->AddRef(); }                                \
    ULONG Release() override { return GetOuterUnknown()->Release(); }
