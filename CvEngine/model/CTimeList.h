// A growable list of 64-bit times behind ITimeList. Reference counted (count 1 at creation);
// answers no interface id through QueryInterface: it is handed out as a plain pointer.
#pragma once

#include "CUnknownStandAlone.h"
#include "CVectorArray.h"
#include "ITimeList.h"

class CTimeList final : public ITimeList, public CUnknownStandAlone {
public:
    CTimeList() = default;
    ~CTimeList() override = default;

    DECLARE_CV_STANDALONE_IUNKNOWN

    HRESULT GetAt(unsigned index, LONGLONG* out) override;
    HRESULT Add(LONGLONG time) override;

    LONG GetCount() const { return m_times.GetCount(); }

private:
    CVectorArray<LONGLONG> m_times;
};
