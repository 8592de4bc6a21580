// The front end's view of the mix's master beat map: conversions between mix time and music
// time, and the timeline's snap settings.
#pragma once

#include "IMusicTime.h"
#include "Unknown.h"

// {50564EF9-87B5-47BF-95B6-DA17CCC20D2E}
constexpr IID IID_IMasterBeatMap = {0x50564EF9, 0x87B5, 0x47BF, {0x95, 0xB6, 0xDA, 0x17, 0xCC, 0xC2, 0x0D, 0x2E}};

class IMasterBeatMap : public IUnknown {
public:
    // The snap unit code: 1, 2, 4, 8 measures; 9..13 = 1/2..1/32 of a measure. S_OK.
    virtual HRESULT GetSnapPositionType(int* code) = 0;
    // Stores and saves the code; a code outside the list keeps the previous snap unit. S_OK.
    virtual HRESULT SetSnapPositionType(int code) = 0;
    // Any non-zero argument turns snapping on; the state is saved. S_OK.
    virtual HRESULT SetSnapEnabled(BOOL on) = 0;
    // S_OK when snapping is on, S_FALSE when off.
    virtual HRESULT IsSnapEnabled() = 0;
    // Mix time (microseconds) to music time; on E_FAIL (empty map, time in a hole) *out gets 0.
    virtual HRESULT TimeToMusicTime(LONGLONG mixTime, IMusicTime* out) = 0;
    // Music time to mix time; *mixTime is left untouched on E_FAIL.
    virtual HRESULT MusicTimeToTime(IMusicTime* in, LONGLONG* mixTime) = 0;

protected:
    ~IMasterBeatMap() = default;
};
