// The edit side of a track: setters, marker, range and layer access and the marker edits. It
// extends ITrackDisplayItem; one object (CTrackInfo) serves both. Markers and ranges handed out
// carry an added reference (the caller releases them). Used on the UI thread.
#pragma once

#include "IMusicTime.h"
#include "ITrackDisplayItem.h"
#include "ITrackLayer.h"
#include "ITrackMarker.h"
#include "ITrackRange.h"

class ITrackEditItem : public ITrackDisplayItem {
public:
    // NULL out pointers give E_INVALIDARG unless said otherwise.

    virtual HRESULT SetPlayRange(LONGLONG a, LONGLONG b, LONGLONG c) = 0;
    // 1 when style bit 18 is clear, else 0.
    virtual HRESULT IsNotFlag18() = 0;
    // The two volume transitions (id -1: none). Any out may be NULL.
    virtual HRESULT GetVolumeTransitions(int* id1, float* value1, int* id2, float* value2) = 0;
    virtual HRESULT GetBlendMode(DWORD* out) = 0;
    // Through the track's own beat map; E_FAIL when the map cannot convert.
    virtual HRESULT MusicTimeToSourceTime(const IMusicTime* music, LONGLONG* out) = 0;
    virtual HRESULT SourceTimeToMusicTime(LONGLONG source, IMusicTime* out) = 0;
    virtual HRESULT GetStripIndex(LONG* out) = 0;
    // Any out may be NULL.
    virtual HRESULT GetAutomationLane(LONG* key1, LONG* key2) = 0;
    virtual HRESULT GetPlayOrderNumbers(LONG* primary, LONG* overlay) = 0;
    // The index-th marker (range) of the kinds in the first layer, AddRef'd; it answers
    // ITrackLayer with that layer. E_FAIL when there is none.
    virtual HRESULT GetMarker(int index, DWORD kindMask, ITrackMarker** out) = 0;
    virtual HRESULT GetRange(int index, DWORD kindMask, ITrackRange** out) = 0;
    // The index-th layer, AddRef'd; E_FAIL past the end.
    virtual HRESULT GetLayer(int index, ITrackLayer** out) = 0;
    virtual HRESULT GetEditId(LONG* out) = 0;
    // The first object with the id in any layer, AddRef'd as IUnknown; it asks the track's
    // query delegate for interfaces it does not answer. E_FAIL when absent.
    virtual HRESULT FindObjectById(LONG id, IUnknown** out) = 0;
    virtual HRESULT SetAuxValue(LONG value) = 0;
    // A marker of the kind at the mix time, in the layer that sounds there (converted to that
    // layer's source time). A label marker is labelled with the count of label markers. out
    // (may be NULL) receives it AddRef'd. E_FAIL when no layer sounds at the time or the time
    // cannot be converted.
    virtual HRESULT AddMarker(LONGLONG mix, DWORD kind, ITrackMarker** out) = 0;
    // As AddMarker; a level or equaliser marker takes the value interpolated between its
    // neighbours of the same kind (the nearer one's value outside them).
    virtual HRESULT AddMarkerAtCurrentLevel(LONGLONG mix, DWORD kind, ITrackMarker** out) = 0;
    // Moves every tempo marker by the difference between newTempo and the effective tempo
    // (marking it inactive), or with clear makes every tempo marker active again.
    virtual HRESULT ShiftTempoMarkers(float newTempo, BOOL clear) = 0;
    virtual HRESULT SetKeyAdjustment(float semitones) = 0;
    // A value is stored as 0 when its id is -1.
    virtual HRESULT SetVolumeTransitions(int id1, float value1, int id2, float value2) = 0;
    virtual HRESULT SetBlendMode(DWORD mode) = 0;
    // The tempo clamped to 40..250 BPM, given to the parameter markers and the beat grid.
    virtual HRESULT SetTempo(float bpm) = 0;
    // Removes the object from the current layer; S_OK also when absent.
    virtual HRESULT RemoveObjectById(LONG id) = 0;
    // Gives every range with the id a z-order in front of all other ranges of the track.
    virtual HRESULT BringRangeToFront(LONG id) = 0;

protected:
    ~ITrackEditItem() = default;
};
