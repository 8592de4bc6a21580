// The transport of a play stream as the front end reaches it: one interface answered for the
// transport, performance and main play-manager ids. Times are microseconds on the mix timeline.
#pragma once

#include "Unknown.h"
#include "WinTypes.h"

// Declares the call table of the play transport and the three ids it is requested by. There is no
// code or state here: IPlayManagerTime lists the operations as pure virtual methods, and
// IPlayManager derives from it without adding any. Callers and implementations meet only through
// the order and signatures of these methods, so both sides must be built from the same
// declaration.
constexpr IID IID_IPlayManagerTransport = {0xBEE20E5D, 0xBE5E, 0x482C, {0xA2, 0x10, 0xC1, 0x71, 0x98, 0x9B, 0xF2, 0x50}};
constexpr IID IID_IPlayManagerPerformance = {0x19069DCB, 0xC175, 0x4F44, {0xA1, 0x91, 0xE7, 0xB7, 0xA3, 0xFE, 0xE2, 0xC9}};
constexpr IID IID_IPlayManagerMain = {0x69D3EB4E, 0xD853, 0x4FEF, {0x94, 0xBC, 0x8F, 0x2C, 0xFB, 0x56, 0x34, 0xCA}};

// Calls are dispatched by position in the virtual table. Inserting, removing or reordering a
// method shifts the ones after it and breaks callers that were not rebuilt.
class IPlayManagerTime : public IUnknown {
public:
    // The Reserved methods occupy positions in the table. They are pure virtual too, so an
    // implementation has to define them before it can be instantiated.
    virtual HRESULT ReservedA(DWORD a, DWORD b) = 0;
    virtual HRESULT IsPlaying(BOOL countPreview) = 0;
    virtual HRESULT PlayFromCursor() = 0;
    virtual HRESULT Play() = 0;
    virtual HRESULT PlayFrom(LONGLONG t) = 0;
    virtual HRESULT ReservedB(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e) = 0;
    virtual HRESULT StartPerformance() = 0;
    virtual HRESULT PausePerformance() = 0;
    virtual HRESULT TogglePlay() = 0;
    virtual HRESULT NextTrack() = 0;
    virtual HRESULT PreviousTrack() = 0;
    virtual HRESULT CanPlay() = 0;
    virtual HRESULT CanStartPerformance() = 0;
    virtual HRESULT CanStop() = 0;
    virtual HRESULT GetPerformanceState() = 0;
    virtual HRESULT ReservedC() = 0;
    virtual HRESULT ReservedD() = 0;
    virtual HRESULT GetCursor(LONGLONG* out) = 0;
    virtual HRESULT SetCursor(LONGLONG t, BOOL notify) = 0;
    virtual HRESULT GetPlayPosition(LONGLONG* out) = 0;
    virtual HRESULT GetPerformancePosition(LONGLONG* out) = 0;
    virtual HRESULT SetPerformancePosition(LONGLONG t) = 0;
    virtual HRESULT ReservedE(DWORD a) = 0;
    virtual HRESULT IsPlayingNormal() = 0;
    virtual HRESULT IsPerforming() = 0;
    virtual HRESULT ReservedF(DWORD a, DWORD b, DWORD c, DWORD d) = 0;
    virtual HRESULT ReservedG(DWORD a) = 0;
    virtual HRESULT ReservedH(DWORD a) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT ReservedI(DWORD a) = 0;
    virtual HRESULT GetOutputLevels(float* levels) = 0;
    virtual HRESULT SeekBy(int eighths) = 0;
    virtual HRESULT SeekRelative(LONGLONG d) = 0;
    virtual HRESULT SetTalkOver(BOOL on) = 0;
    virtual HRESULT IsTalkOver() = 0;
    virtual HRESULT ReservedJ(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e) = 0;
    virtual HRESULT ReservedK(DWORD a, DWORD b) = 0;
    virtual HRESULT ToggleSharedRender() = 0;
    virtual HRESULT SetScan(BOOL on, LONGLONG step) = 0;

protected:
    // Protected and not virtual: an object cannot be deleted through this interface, and its
    // lifetime goes through the IUnknown reference count.
    ~IPlayManagerTime() = default;
};

class IPlayManager : public IPlayManagerTime {
protected:
    ~IPlayManager() = default;
};
