// The thread-safe progress object behind IProgressStatus and IProgressStatus2. The watcher
// creates it (count 1), hands it to the worker, which AddRefs it while it runs, and releases it
// once it has read the final state.
//
// States: running (after construction or Reset) -> complete (SetComplete) or failed (SetError);
// failure wins over completion in GetCompletion. A cancel request is independent of the state.
//
// The text and the fraction are guarded by the token; the flags, the error code and the user
// value are atomics, each with one writer. QueryInterface answers no id (not even IUnknown's):
// the object is passed by pointer.
//
// Out-pointer arguments that are NULL give E_INVALIDARG and change nothing.
#pragma once

#include <atomic>

#include "CSingleThreadToken.h"
#include "CUnknownStandAlone.h"
#include "IProgressStatus.h"

class CProgressStatus : public IProgressStatus2, public CUnknownStandAlone {
public:
    // Count 1, running.
    CProgressStatus();
    ~CProgressStatus() override;

    DECLARE_CV_STANDALONE_IUNKNOWN

    HRESULT GetStatusText(CCVString& text) override;
    HRESULT GetProgress(float* fraction) override;
    HRESULT GetCompletion() override;
    HRESULT IsCancelRequested() override;
    HRESULT RequestCancel() override;
    HRESULT Reset() override;
    HRESULT SetProgress(float fraction) override;
    HRESULT SetStatusText(const CCVString& text) override;
    HRESULT SetError(HRESULT code) override;
    HRESULT GetError(HRESULT* code) override;
    HRESULT SetComplete() override;
    HRESULT SetUserValue(LONG value) override;
    HRESULT GetUserValue(LONG* value) override;

private:
    std::atomic<BOOL> m_cancelRequested{FALSE};
    std::atomic<BOOL> m_complete{FALSE};
    std::atomic<BOOL> m_error{FALSE};
    std::atomic<HRESULT> m_errorCode{S_OK};
    std::atomic<LONG> m_userValue{0};
    // Guarded by m_token.
    float m_fraction = 0.0f;
    CCVString m_text;
    CSingleThreadToken m_token;
};
