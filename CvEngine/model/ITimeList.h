// A list of 64-bit times (microseconds) handed to the front end, counted.
#pragma once

#include "Unknown.h"

class ITimeList : public IUnknown {
public:
    // S_OK, or S_FALSE (out untouched) when the index is past the end. E_INVALIDARG for a
    // NULL out.
    virtual HRESULT GetAt(unsigned index, LONGLONG* out) = 0;
    // Appends the time. S_OK; E_OUTOFMEMORY when it cannot grow.
    virtual HRESULT Add(LONGLONG time) = 0;

protected:
    ~ITimeList() = default;
};
