// One track of a play stream as the playback side sees it: a flat, self-contained copy of
// what the scheduler needs (mix range, files, gain, level/equaliser and effect automation,
// its own effect chain and the sample map that says which part of the file sounds where).
//
// Lifecycle: the mix manager makes an item and fills it with SetTrack whenever the play list
// is rebuilt; BuildTrackPlayback (and then BuildTrackSampleMap, TrackSampleMap.h) fill the
// playback description only when the item enters the play manager's prepare window. Items
// are shared by counted pointers (CSmartPtr<CPlayItem>) between the play list, the mix
// manager and the scheduler, so a copy of a list can outlive the list it came from.
//
// Threads: filled and read on the UI thread only (the counts themselves are interlocked).
#pragma once

#include "CCVString.h"
#include "CSampleFadeMap.h"
#include "CSmartPtr.h"
#include "CSmartPtrTarget.h"
#include "CVectorArray.h"
#include "WinTypes.h"

class CEfxChain;
class CTrackInfo;
class IEfxCallback;

// Level and equaliser automation point (marker kinds MARKER_MASK_LEVEL_EQ).
struct PLAYITEM_ENVELOPE_POINT {
    LONGLONG time; // mix time, us
    float value;   // dB (the marker's value 1)
    DWORD kind;    // marker kind: a level bit (0xFFF0), 0x10000 treble, 0x20000 mid, 0x40000 bass
};

// Effect parameter automation point (marker kind MARKER_KIND_EFFECT).
struct PLAYITEM_EFFECT_POINT {
    LONGLONG time;   // mix time, us
    float value;     // parameter value (the marker's value 7)
    LONG instance;   // effect instance: high 20 bits of the marker's property word
    LONG paramIndex; // parameter index: low 12 bits
};

class CPlayItem : public CSmartPtrTarget {
public:
    // Every member at its initial value (ids -1, enabled 1, the rest 0 or empty) and a new
    // effect chain of its own.
    CPlayItem();
    // Unloads and releases the effect chain.
    ~CPlayItem() override;
    CPlayItem(const CPlayItem&) = delete;
    CPlayItem& operator=(const CPlayItem&) = delete;

    // Takes track id, catalog id, analysis file path, mix start and end, play range (its first
    // two values), strip span (the inner range) and strip index from the track; path becomes
    // the music file path. Then the chain is attached to the callback under the track id.
    // E_INVALIDARG for a NULL track; S_OK otherwise (a field the track cannot give keeps its
    // value).
    HRESULT SetTrack(CTrackInfo* track, IEfxCallback* callback, const CCVString& path);

    // *start / *end: the mix start and end. Always S_FALSE (the callers read the value only).
    HRESULT GetStartRange(LONGLONG* start) const;
    HRESULT GetEndRange(LONGLONG* end) const;
    // S_FALSE when both values are 0 (no play range / no loop), else S_OK.
    HRESULT GetPlayRange(LONGLONG* start, LONGLONG* end) const;
    HRESULT GetLoopRange(LONGLONG* start, LONGLONG* end) const;
    // The strip span; S_OK.
    HRESULT GetInnerRange(LONGLONG* start, LONGLONG* end) const;
    // The track gain in dB; S_OK.
    HRESULT GetGain(float* dB) const;
    // TRUE when muted or not enabled: the scheduler skips the item.
    BOOL IsSilent() const { return (m_muted || !m_enabled) ? TRUE : FALSE; }
    // S_FALSE when the flag did not change, else S_OK.
    HRESULT SetMuted(BOOL muted);
    // When *inout is not the item's chain: *inout releases what it held and receives the chain
    // with an added reference (the caller's). S_OK; E_POINTER for a NULL inout.
    HRESULT GetEfxChain(CEfxChain** inout);

    // Copies the effect points (ordered by instance, parameter index, time) into out.
    void GetEffectPoints(CVectorArray<PLAYITEM_EFFECT_POINT>& out) const;
    // Appends to out, in time order, every envelope point whose kind has a bit of mask and,
    // unless from and to are both 0, whose time lies in [from, to]. TRUE when out holds no
    // point afterwards.
    BOOL GetEnvelopePoints(LONGLONG from, LONGLONG to, DWORD mask, CVectorArray<PLAYITEM_ENVELOPE_POINT>& out) const;
    // The first point of the mask at or after t; else the last one before t (S_OK). Without a
    // point of the mask: *out = {0, 0.0, mask} and S_FALSE. E_POINTER for a NULL out.
    HRESULT GetEnvelopePointAt(LONGLONG t, DWORD mask, PLAYITEM_ENVELOPE_POINT* out) const;

    // ---- Members (UI thread) ----
    LONGLONG GetStart() const { return m_start; }
    LONGLONG GetEnd() const { return m_end; }
    void SetStart(LONGLONG t) { m_start = t; }
    void SetEnd(LONGLONG t) { m_end = t; }
    void SetPlayRange(LONGLONG start, LONGLONG end) { m_playStart = start; m_playEnd = end; }
    void SetInnerRange(LONGLONG start, LONGLONG end) { m_innerStart = start; m_innerEnd = end; }
    void SetLoopRange(LONGLONG start, LONGLONG end) { m_loopStart = start; m_loopEnd = end; }
    LONG GetTrackId() const { return m_trackId; }
    // The id the engine knows the item's track by (tracks that came without distinct ids get
    // numbered by whoever schedules them).
    void SetTrackId(LONG id) { m_trackId = id; }
    LONG GetCatalogId() const { return m_catalogId; }
    LONG GetStrip() const { return m_strip; }
    void SetStrip(LONG strip) { m_strip = strip; }
    const CCVString& GetMusicFilePath() const { return m_musicFilePath; }
    const CCVString& GetAnalysisFilePath() const { return m_analysisFilePath; }
    float GetGainValue() const { return m_gain; }
    void SetGain(float dB) { m_gain = dB; }
    CSampleFadeMap& GetSampleMap() { return m_sampleMap; }
    const CSampleFadeMap& GetSampleMap() const { return m_sampleMap; }
    LONG IsPreviewItem() const { return m_previewItem; }
    void SetPreviewItem(LONG preview) { m_previewItem = preview; }
    LONG IsMuted() const { return m_muted; }
    LONG IsDescriptionBuilt() const { return m_descriptionBuilt; }
    void SetDescriptionBuilt(LONG built) { m_descriptionBuilt = built; }
    LONG IsFeedbackActive() const { return m_feedbackActive; }
    void SetFeedbackActive(LONG active) { m_feedbackActive = active; }
    LONG EndsStream() const { return m_endsStream; }
    LONG IsEnabled() const { return m_enabled; }
    void SetEnabled(LONG enabled) { m_enabled = enabled; }
    LONGLONG GetStopTime() const { return m_stopTime; }
    // The item's own chain (no reference added; NULL when it could not be made).
    CEfxChain* GetEfxChainPointer() const { return m_pEfxChain; }
    const CVectorArray<PLAYITEM_ENVELOPE_POINT>& EnvelopePoints() const { return m_envelopePoints; }
    const CVectorArray<PLAYITEM_EFFECT_POINT>& EffectPoints() const { return m_effectPoints; }

private:
    friend HRESULT BuildTrackPlayback(CTrackInfo* track, CPlayItem* item, BOOL forceEnabled);

    LONGLONG m_start = 0;
    LONGLONG m_end = 0;
    LONGLONG m_playStart = 0;
    LONGLONG m_playEnd = 0;
    LONGLONG m_innerStart = 0;
    LONGLONG m_innerEnd = 0;
    LONGLONG m_loopStart = 0;
    LONGLONG m_loopEnd = 0;
    LONG m_trackId = -1;
    LONG m_catalogId = -1;
    LONG m_strip = 0;
    CCVString m_musicFilePath;
    CCVString m_analysisFilePath;
    CVectorArray<PLAYITEM_ENVELOPE_POINT> m_envelopePoints;
    CVectorArray<PLAYITEM_EFFECT_POINT> m_effectPoints;
    float m_gain = 0.0f;
    CSampleFadeMap m_sampleMap;
    LONG m_previewItem = 0;
    LONG m_muted = 0;
    LONG m_descriptionBuilt = 0;
    LONG m_feedbackActive = 0;
    LONG m_endsStream = 0;
    LONG m_enabled = 1;
    LONGLONG m_stopTime = 0;
    CEfxChain* m_pEfxChain = nullptr; // one reference
};

// Fills the item's playback description from the track (UI thread):
// 1. enabled = the track's strip audible flag or forceEnabled;
// 2. gain = the track's aux value / 100 (dB);
// 3. loop range = the track's loop range (0, 0 without loop);
// 4. ends stream = style bit 20; stop time = then the mix time of the first outro anchor,
//    else 0;
// 5. the envelope points (markers of MARKER_MASK_LEVEL_EQ) and effect points (markers of
//    MARKER_KIND_EFFECT) of every layer, in layer order, at their mix times;
// 6. envelope points stably sorted by time, effect points by (instance, parameter, time);
// 7. the track's effect markers synchronised (CTrackInfo::SyncEffectMarkers).
// A marker whose time cannot be converted to mix time is left out. E_INVALIDARG for NULL
// arguments, else S_OK. The sample map is built separately (BuildTrackSampleMap).
HRESULT BuildTrackPlayback(CTrackInfo* track, CPlayItem* item, BOOL forceEnabled);
