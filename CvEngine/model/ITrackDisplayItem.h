// The read side of a track as the front end, the play list builder and the mix manager see it:
// its ranges on the mix time line, ids, settings, anchors and the conversions between mix
// time, the track's source time and the music file position (all signed 64-bit microseconds).
// The track object itself implements it (CTrackInfo); it is reached through the object
// pointer, not through QueryInterface. Used on the UI thread.
#pragma once

#include "Unknown.h"
#include "WinTypes.h"

// The track's settings in one record (60 bytes, little-endian fields in this order). The
// caller sets `size` before GetSettings.
struct TRACKINFO_SETTINGS {
    DWORD size;
    DWORD styleFlags;
    DWORD modeFlags;
    LONG anchorTrackId;
    float tempo;            // the track's own tempo, BPM
    float effectiveTempo;   // the tempo as played in the mix around the track's middle, BPM
    LONG tempoMarkersActive; // 1 when every tempo marker is active
    LONG analysisApplied;
    LONG performed;
    float keyAdjustment;    // semitones
    LONG volumeTransitionId1;
    float volumeTransitionValue1;
    LONG volumeTransitionId2;
    float volumeTransitionValue2;
    DWORD blendMode;
};
static_assert(sizeof(TRACKINFO_SETTINGS) == 60);

class ITrackDisplayItem : public IUnknown {
public:
    // NULL out pointers give E_INVALIDARG throughout.

    // The mix time where the track first becomes audible (the level envelope rises above
    // -50 dB): the mix start when it has no level markers. E_FAIL without a layer, when the
    // mix start cannot be found, or when no level marker is above -50 dB.
    virtual HRESULT GetAudibleMixStart(LONGLONG* out) = 0;
    // The mix time where it falls silent for good; the mix end without level markers.
    virtual HRESULT GetAudibleMixEnd(LONGLONG* out) = 0;
    // Earliest mix start / latest mix end over the layers; E_FAIL when no layer gives one.
    virtual HRESULT GetMixStart(LONGLONG* out) = 0;
    virtual HRESULT GetMixEnd(LONGLONG* out) = 0;
    virtual HRESULT GetCatalogId(LONG* out) = 0;
    virtual HRESULT GetTrackId(LONG* out) = 0;
    // E_INVALIDARG when out is NULL or out->size is below sizeof(TRACKINFO_SETTINGS).
    virtual HRESULT GetSettings(TRACKINFO_SETTINGS* out) = 0;
    // Source times of the earliest and latest intro (outro) anchor of the current layer; each
    // defaults to the layer's earliest object start (latest object end). Either may be NULL.
    virtual HRESULT GetIntroAnchorRange(LONGLONG* first, LONGLONG* last) = 0;
    virtual HRESULT GetOutroAnchorRange(LONGLONG* first, LONGLONG* last) = 0;
    virtual HRESULT GetAuxValue(LONG* out) = 0;
    virtual HRESULT GetStyleFlags(DWORD* out) = 0;
    // Through the first layer's beat map; E_FAIL without a layer or when the map cannot
    // convert the time (out untouched).
    virtual HRESULT SourceToMixTime(LONGLONG source, LONGLONG* mix) = 0;
    virtual HRESULT MixToSourceTime(LONGLONG mix, LONGLONG* source) = 0;
    // Whole measures (rounded, 16 bits) and measures (unrounded) between two source times at
    // the track's tempo and sample rate; 0 when the tempo gives no measure length.
    virtual HRESULT GetMeasureCount(LONGLONG from, LONGLONG to, WORD* out) = 0;
    virtual HRESULT GetMeasures(LONGLONG from, LONGLONG to, float* out) = 0;
    virtual HRESULT MixTimeToFilePosition(LONGLONG mix, LONGLONG* filePosition) = 0;
    // One measure at the track's tempo in microseconds; 0 for tempo 0.
    virtual HRESULT GetMeasureLength(LONGLONG* out) = 0;
    virtual HRESULT GetLoadSerial(LONG* out) = 0;
    // 1 when the track is not primary (style bit 16 clear), else 0.
    virtual HRESULT IsOverlay() = 0;
    // The three play-range times kept for the play engine; c may be NULL. S_FALSE when a and b
    // are both 0, else S_OK.
    virtual HRESULT GetPlayRange(LONGLONG* a, LONGLONG* b, LONGLONG* c) = 0;

protected:
    ~ITrackDisplayItem() = default;
};
