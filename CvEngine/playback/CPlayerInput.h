// Common base of the stream stages that outputs pull from (the mix engine and the final mix):
// an IPlayerInput with its own interlocked count (starting at 1; the object deletes itself at
// 0), QueryInterface answering E_NOINTERFACE, and the render operation the stages implement.
#pragma once

#include <atomic>

#include "IPlayerInput.h"

class CPlayerInput : public IPlayerInput {
public:
    CPlayerInput();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT ReservedA() override { return m_reservedA ? S_OK : S_FALSE; }
    HRESULT ReservedC() override { return m_reservedC ? S_OK : S_FALSE; }

    // Renders bytes of the stream into buffer; applyMasterGain is for the final mix. E_FAIL in
    // the base.
    virtual HRESULT Render(BYTE* buffer, DWORD bytes, BOOL applyMasterGain);
    ~CPlayerInput() override;

    CPlayerInput(const CPlayerInput&) = delete;
    CPlayerInput& operator=(const CPlayerInput&) = delete;

private:
    std::atomic<LONG> m_count{1};
    int m_reservedA = 0;
    int m_reservedC = 0;
};
