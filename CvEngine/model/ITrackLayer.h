// One lane of a track as the front end and the mix manager see it: its markers and segments
// and the conversions between mix time, the lane's source time and the music file position
// (all signed 64-bit microseconds).
#pragma once

#include "ITrackMarker.h"
#include "ITrackRange.h"
#include "Unknown.h"

// {8E44EE82-F640-4A15-B58C-5BA283750B4B}
constexpr IID IID_ITrackLayer = {0x8E44EE82, 0xF640, 0x4A15, {0xB5, 0x8C, 0x5B, 0xA2, 0x83, 0x75, 0x0B, 0x4B}};

class ITrackLayer : public IUnknown {
public:
    // The index-th marker whose kind has a bit of kindMask, with an added reference. E_FAIL
    // when there is none, E_INVALIDARG for a NULL out.
    virtual HRESULT GetMarker(int index, DWORD kindMask, ITrackMarker** out) = 0;
    // The index-th segment of the kinds, with an added reference. E_FAIL when there is none.
    virtual HRESULT GetRange(int index, DWORD kindMask, ITrackRange** out) = 0;
    // Through the layer's beat map: S_OK, or E_FAIL when the map is empty or the time falls
    // into a hole of it (the out value is then untouched).
    virtual HRESULT SourceToMixTime(LONGLONG source, LONGLONG* mix) = 0;
    virtual HRESULT MixToSourceTime(LONGLONG mix, LONGLONG* source) = 0;
    // Mix time to source time, then through the segment that holds it into the music file
    // (reversed segments count backwards). E_FAIL when either step fails.
    virtual HRESULT MixTimeToFilePosition(LONGLONG mix, LONGLONG* filePosition) = 0;
    // A new layer (count 1) with copies of the objects and the map. E_FAIL when it cannot be
    // made.
    virtual HRESULT Clone(ITrackLayer** out) = 0;

protected:
    ~ITrackLayer() = default;
};
