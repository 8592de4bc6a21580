// The progress of a long operation (an export, a CD burn, a library import, update or scan),
// written by the worker that runs it and polled by whoever watches it.
//
// Every operation may be called from any thread. One writer each: the worker sets the text, the
// fraction, completion, error and user value; the watcher requests cancellation.
#pragma once

#include "CCVString.h"
#include "Unknown.h"

// {1DE2D963-B505-405F-8283-61CC86034F94}
constexpr IID IID_IProgressStatus = {0x1DE2D963, 0xB505, 0x405F, {0x82, 0x83, 0x61, 0xCC, 0x86, 0x03, 0x4F, 0x94}};
// {12653324-6AFD-47C8-846A-E4B3E60DEBE9}
constexpr IID IID_IProgressStatus2 = {0x12653324, 0x6AFD, 0x47C8, {0x84, 0x6A, 0xE4, 0xB3, 0xE6, 0x0D, 0xEB, 0xE9}};

class IProgressStatus : public IUnknown {
public:
    // Copies the status text into text. S_OK.
    virtual HRESULT GetStatusText(CCVString& text) = 0;
    // The progress fraction (0 to 1 by the writers' convention). S_OK.
    virtual HRESULT GetProgress(float* fraction) = 0;
    // E_FAIL after SetError (failure wins over completion), else S_OK after SetComplete, else
    // S_FALSE: still running.
    virtual HRESULT GetCompletion() = 0;
    // S_OK when a cancel was requested, else S_FALSE.
    virtual HRESULT IsCancelRequested() = 0;
    // Asks the worker to stop at its next step. S_OK.
    virtual HRESULT RequestCancel() = 0;
    // Back to running: no cancel request, not complete, no error, error code, user value and
    // fraction 0, empty text. S_OK.
    virtual HRESULT Reset() = 0;
    virtual HRESULT SetProgress(float fraction) = 0;
    virtual HRESULT SetStatusText(const CCVString& text) = 0;
    // Marks the operation failed and keeps code. S_OK.
    virtual HRESULT SetError(HRESULT code) = 0;
    // The code kept by SetError (S_OK when none). S_OK.
    virtual HRESULT GetError(HRESULT* code) = 0;
    virtual HRESULT SetComplete() = 0;
    // One value of the caller's own. S_OK.
    virtual HRESULT SetUserValue(LONG value) = 0;
    virtual HRESULT GetUserValue(LONG* value) = 0;

protected:
    ~IProgressStatus() = default;
};

// The same operations under the second name; every implementation serves both.
class IProgressStatus2 : public IProgressStatus {
protected:
    ~IProgressStatus2() = default;
};
