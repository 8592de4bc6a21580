// A musical time handed across module boundaries without sharing the class behind it.
#pragma once

#include "WinTypes.h"

// A plain table of four operations (no IUnknown part): the owner hands it out and the
// receiver never releases it. The value is a whole number of measures plus a fraction of one.
class IMusicTime {
public:
    // whole: the value truncated toward zero; fraction: the rest, with the value's sign.
    virtual HRESULT GetValue(LONG* whole, float* fraction) = 0;
    // Sets the value to whole + fraction.
    virtual HRESULT SetValue(LONG whole, float fraction) = 0;
    // Reads the source's value into this one. E_FAIL when the source cannot be read.
    virtual HRESULT CopyFrom(IMusicTime* source) = 0;
    // Writes this value into the target. E_FAIL when this value cannot be read.
    virtual HRESULT CopyTo(IMusicTime* target) = 0;

protected:
    ~IMusicTime() = default;
};
