// Root of the base library's value classes (strings, files, blobs, threads, events, arrays):
// an intrusively counted object that deletes itself when its count falls to 0 or below.
#pragma once

#include "WinTypes.h"

class CCVBase {
public:
    CCVBase() = default;
    virtual ~CCVBase() = default;

    // Inert slots kept in the order of the original object layout.
    virtual void ReservedOp(void*, void*, void*) {}
    // The object's payload; CCVString returns its characters, every other class NULL.
    virtual const void* GetPayload() const { return nullptr; }
    virtual INT_PTR ReservedQuery(void*) { return 0; }
    virtual INT_PTR ReservedQueryEx(void*) { return 0; }

    // Interlocked increment; returns the new count.
    LONG AddRef();
    // Interlocked decrement; deletes the object at 0 or below. Returns the new count.
    LONG Release();
    // Releases *pp and sets it to NULL; -1 (and no change) when *pp is NULL.
    static LONG ReleasePtr(CCVBase** pp);

    LONG GetRefCount() const;

    // The copy is a new object with its own count of 1.
    CCVBase(const CCVBase&) : m_count(1) {}
    CCVBase& operator=(const CCVBase&) { return *this; }

private:
    LONG m_count = 1;
};
