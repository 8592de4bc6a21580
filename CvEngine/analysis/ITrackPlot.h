// A track's waveform overview as the views draw it: the level of a time range. Handed out by
// the catalog (GetTrackPlot) from the plot store; any thread may ask, the UI thread does.
#pragma once

#include "Unknown.h"
#include "WinTypes.h"

// {5E0C3D52-8B6A-4E0F-9C51-2B7A4F1D6E93}
constexpr IID IID_ITrackPlot = {0x5E0C3D52, 0x8B6A, 0x4E0F, {0x9C, 0x51, 0x2B, 0x7A, 0x4F, 0x1D, 0x6E, 0x93}};

class ITrackPlot : public IUnknown {
public:
    // *level = the overview's mean level (0 .. 255) over start .. end (microseconds into the
    // track). looped: the positions lie in a track repeating every track length; a range that
    // spans the repeat gives level 0 and *crossesEnd TRUE. S_OK; S_FALSE (outputs untouched)
    // while the overview is not loaded.
    virtual HRESULT GetLevel(INT64 startUs, INT64 endUs, BOOL looped, BYTE* level, BOOL* crossesEnd) = 0;
    virtual HRESULT GetCatalogId(ULONG* catalogId) = 0;

protected:
    ~ITrackPlot() = default;
};
