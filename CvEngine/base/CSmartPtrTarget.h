// Intrusive reference count for plain objects (timeline items, list items, categories,
// templates, mix events), held through CSmartPtr<T>.
#pragma once

#include "WinTypes.h"

class CSmartPtrTarget {
public:
    CSmartPtrTarget() = default;
    virtual ~CSmartPtrTarget() = default;

    // Interlocked increment; returns the new count.
    LONG AddRef();
    // Interlocked decrement; deletes the object at exactly zero. Returns the new count.
    LONG Release();
    LONG GetRefCount() const;

    // A copy is a new object with its own count of 1.
    CSmartPtrTarget(const CSmartPtrTarget&) : m_count(1) {}
    CSmartPtrTarget& operator=(const CSmartPtrTarget&) { return *this; }

private:
    LONG m_count = 1;
};
