// One layer of a track: the track objects laid out on the layer's source time axis and the
// layer's beat map, which relates that source time to music time and mix time. Object edits
// work on source time; the mix-time forms convert through the map first and fail, changing
// nothing, when a conversion fails.
//
// Reference counted (created with count 1). Not locked: used on the UI thread.
#pragma once

#include <vector>

#include "CBeatTimeMap.h"
#include "CTrackObjContainer.h"
#include "CUnknownStandAlone.h"
#include "ITrackLayer.h"

class CArchive;
class IMusicTime;

class CTrackLayer final : public ITrackLayer, public CUnknownStandAlone {
public:
    CTrackLayer();
    ~CTrackLayer() override;

    DECLARE_CV_STANDALONE_IUNKNOWN
    // Answers IID_ITrackLayer only.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;

    // ITrackLayer (see ITrackLayer.h).
    HRESULT GetMarker(int index, DWORD kindMask, ITrackMarker** out) override;
    HRESULT GetRange(int index, DWORD kindMask, ITrackRange** out) override;
    HRESULT SourceToMixTime(LONGLONG source, LONGLONG* mix) override;
    HRESULT MixToSourceTime(LONGLONG mix, LONGLONG* source) override;
    HRESULT MixTimeToFilePosition(LONGLONG mix, LONGLONG* filePosition) override;
    HRESULT Clone(ITrackLayer** out) override;

    CTrackObjContainer& GetObjects() { return m_objects; }
    const CTrackObjContainer& GetObjects() const { return m_objects; }
    CBeatTimeMap& GetBeatMap() { return m_map; }
    const CBeatTimeMap& GetBeatMap() const { return m_map; }

    // The objects (CTrackObjContainer::Serialize), then the map (CBeatTimeMap::Serialize).
    // Archive errors pass through as exceptions.
    void Serialize(CArchive& ar);
    // Copies of the objects and the map. E_OUTOFMEMORY when the objects cannot be copied.
    HRESULT CopyFrom(const CTrackLayer& other);
    BOOL IsEqual(const CTrackLayer& other) const;
    // The map's mix start / end; E_FAIL with *out = 0 when the map is empty.
    HRESULT GetMixStart(LONGLONG* out) const;
    HRESULT GetMixEnd(LONGLONG* out) const;
    // CBeatTimeMap::GetGridTimes of the layer's map.
    HRESULT GetGridTimes(int snapCode, std::vector<LONGLONG>& sourceTimes, std::vector<LONGLONG>& mixTimes) const;

    // Cuts the segments crossing the source time s of the mix time into a part ending at s
    // and a part starting at s + 1, which takes afterStart as its music time 3. E_FAIL when
    // the mix time cannot be converted.
    HRESULT SplitAtMixTime(LONGLONG mix, IMusicTime* afterStart);
    // Removes the source span [from, to] from the segments.
    HRESULT RemoveSourceSpan(LONGLONG from, LONGLONG to, IMusicTime* afterStart);
    HRESULT RemoveSourceSpanOfType(LONGLONG from, LONGLONG to, DWORD typeMask);
    // Converts both bounds to source time (the open bounds pass unchanged), then
    // CTrackObjContainer::RemoveSpan with the other arguments. E_FAIL, nothing removed, when a
    // conversion fails.
    // The mix span [from, to] on the source axis through the layer's map; with
    // keepOpenBounds an open bound (CV_TIME_LOWER_BOUND / CV_TIME_UPPER_BOUND) passes through
    // unconverted. E_FAIL when a time cannot be converted.
    HRESULT MixSpanToSource(LONGLONG from, LONGLONG to, BOOL keepOpenBounds, LONGLONG* sourceFrom,
                            LONGLONG* sourceTo) const;
    HRESULT RemoveMixSpan(LONGLONG from, LONGLONG to, IMusicTime* ignored, IMusicTime* afterStart, DWORD typeMask,
                          DWORD kindMask, LONG effectKey, LONG paramIndex);
    // Converts both bounds to source time, then CTrackObjContainer::CutAndClose. E_FAIL,
    // nothing changed, when a conversion fails (cutting from a made-up time would remove the
    // wrong span).
    HRESULT CutAndCloseMix(LONGLONG from, LONGLONG to);
    void RemoveMatching(DWORD typeMask, DWORD kindMask, LONG effectKey = TRACKOBJ_ANY_EFFECT, LONG paramIndex = 0);

    // Forwarders to the layers' containers.
    static HRESULT InsertGap(CTrackLayer* layer, LONGLONG time, LONGLONG length);
    static HRESULT AppendObjectsShifted(CTrackLayer* destination, const CTrackLayer* source, LONGLONG delta);

private:
    CBeatTimeMap m_map;
    CTrackObjContainer m_objects;
};
