// The beat template of a track as the front end sees it: the measure markers of the music
// file (source time, microseconds) and the measure times as a list.
#pragma once

#include "ITimeList.h"
#include "ITrackMarker.h"
#include "Unknown.h"

class ITrackTemplate : public IUnknown {
public:
    // S_OK (E_INVALIDARG for a NULL out).
    virtual HRESULT GetTrackId(LONG* out) = 0;
    virtual HRESULT GetSourceTrackId(LONG* out) = 0;
    virtual HRESULT GetCatalogId(LONG* out) = 0;
    // The index-th marker of the kinds, with an added reference; S_FALSE when there is none.
    virtual HRESULT GetMarker(int index, DWORD kindMask, ITrackMarker** out) = 0;
    // Adds a marker of the kind at the time. E_FAIL when it cannot be made.
    virtual HRESULT AddMarker(LONGLONG time, DWORD kind) = 0;
    // S_OK when the object with the id was removed, S_FALSE when there is none.
    virtual HRESULT RemoveMarker(LONG id) = 0;
    // Latest end minus earliest start of the objects. S_OK.
    virtual HRESULT GetTimeSpan(LONGLONG* out) = 0;
    // A new list (count 1, the caller's) of the source time of every whole measure of the
    // template's grid. E_FAIL when the list cannot be made.
    virtual HRESULT BuildTimeList(ITimeList** out) = 0;

protected:
    ~ITrackTemplate() = default;
};
