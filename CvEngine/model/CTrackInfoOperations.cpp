// CTrackInfo's operations: the two track interfaces, layers and objects, anchors, analysis,
// tempo, audible range and the style and sync edits. The record itself (fields, copies,
// comparison, archive form) is in CTrackInfo.cpp.
#include <algorithm>
#include <cmath>
#include <memory>

#include "CEfxManager.h"
#include "CMarker.h"
#include "CSegment.h"
#include "CTrackInfo.h"
#include "CTrackLayerMap.h"
#include "ITrackAnalysisResult.h"
#include "TimeBounds.h"

namespace {

// Returns null both for a null object and for one whose GetSegment answers false, so callers can
// pass GetAt results straight in and test only the returned pointer.
CSegment* AsSegment(CTrackObj* obj)
{
    CSegment* s = nullptr;
    return obj != nullptr && obj->GetSegment(&s) ? s : nullptr;
}

CMarker* AsMarker(CTrackObj* obj)
{
    CMarker* m = nullptr;
    return obj != nullptr && obj->GetMarker(&m) ? m : nullptr;
}

// Both tests are needed: the type mask separates ranges from other objects, and the kind mask
// leaves out a range object whose kind has none of the segment bits. Null answers false.
bool IsRange(CTrackObj* obj)
{
    return obj != nullptr && (obj->GetType() & TRACKOBJ_TYPEMASK_RANGES) != 0 &&
           (obj->GetKind() & SEGMENT_KINDMASK_ALL) != 0;
}

// Samples per measure at the tempo, computed in single precision and truncated; 0 when the
// tempo gives none.
DWORD SamplesPerMeasure(UINT rate, float tempo)
{
    // A beat counts as a quarter of a measure, so this is measures per second. At 120 the value is
    // 120 * 0.25 / 60 = 0.5, and a rate of 44100 then gives 44100 / 0.5 = 88200 samples per
    // measure.
    const float perSecond = tempo * 0.25f / 60.0f;
    // Written as a negated comparison so that NaN fails it too, along with zero and negative
    // tempos.
    if (!(perSecond > 0.0f))
        return 0;
    const float samples = float(rate) / perSecond;
    // A measure shorter than one sample would truncate to 0 anyway; answering 0 here keeps one
    // meaning for it, and callers test for 0 before they divide.
    if (!(samples >= 1.0f))
        return 0;
    // 4294967040 is 2^32 - 256, the largest single-precision value below 2^32. Converting a float
    // outside the DWORD range is undefined, so larger results are pinned to that same number.
    return samples >= 4294967040.0f ? 0xFFFFFF00u : DWORD(samples);
}

float ClampTempo(float bpm)
{
    if (!(bpm >= TRACK_TEMPO_MIN)) // also NaN
        return TRACK_TEMPO_MIN;
    return bpm > TRACK_TEMPO_MAX ? TRACK_TEMPO_MAX : bpm;
}

// Runs edit(layer, objects) for every layer on a copy of the layer's objects; the layers take
// the edited copies only when every edit succeeded, so a failed edit changes no layer.
template <class Edit>
HRESULT EditEveryLayer(CTrackLayerContainer& layers, Edit edit)
{
    // The work runs in two passes. The first edits private copies and may return at any point,
    // because the layers have not been touched; the second only swaps containers. An edit callback
    // must therefore change the container it is handed and not the layer.
    try {
        std::vector<std::unique_ptr<CTrackObjContainer>> edited;
        edited.reserve(layers.GetCount());
        for (unsigned i = 0; i < layers.GetCount(); ++i) {
            CTrackLayer* layer = nullptr;
            if (!layers.GetLayer(i, &layer))
                return E_FAIL;
            auto copy = std::make_unique<CTrackObjContainer>();
            HRESULT hr = copy->CopyFrom(layer->GetObjects());
            if (SUCCEEDED(hr))
                hr = edit(*layer, *copy);
            if (FAILED(hr))
                return hr;
            edited.push_back(std::move(copy));
        }
        // The first pass either returned or pushed exactly one copy per layer in index order, so
        // edited[i] belongs to layer i. That pairing holds as long as an edit does not add, remove
        // or reorder layers.
        for (unsigned i = 0; i < layers.GetCount(); ++i) {
            CTrackLayer* layer = nullptr;
            layers.GetLayer(i, &layer);
            layer->GetObjects().SwapObjects(*edited[i]);
        }
    } catch (const std::bad_alloc&) {
        // Turns an allocation failure in the copies, the vector or the edit itself into an
        // HRESULT; other exception types pass through.
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Linear interpolation in single precision between the neighbouring (time, value) points
// around t: the latest point at or before t and the earliest after it; the one value alone at
// the edges. False when there is no point.
bool Interpolate(const std::vector<std::pair<LONGLONG, float>>& points, LONGLONG t, float* out)
{
    const std::pair<LONGLONG, float>* prev = nullptr;
    const std::pair<LONGLONG, float>* next = nullptr;
    // One pass over points in no particular order. Among equal times at or before t the last in
    // the list wins, because of >=; among equal times after t the first wins, because of <.
    for (const auto& p : points) {
        if (p.first <= t) {
            if (prev == nullptr || p.first >= prev->first)
                prev = &p;
        } else if (next == nullptr || p.first < next->first) {
            next = &p;
        }
    }
    if (prev != nullptr && next != nullptr) {
        // Here prev->first <= t < next->first, so the divisor cannot be zero and u stays between 0
        // and 1. With points (100, -6) and (300, 0) and t = 150, u is 50 / 200 = 0.25 and the
        // value is 0.75 * -6 + 0.25 * 0 = -4.5.
        const float u = float(CvTimeDiff(t, prev->first)) / float(CvTimeDiff(next->first, prev->first));
        *out = (1.0f - u) * prev->second + u * next->second;
    } else if (prev != nullptr) {
        *out = prev->second;
    } else if (next != nullptr) {
        *out = next->second;
    } else {
        return false;
    }
    return true;
}

} // namespace

// ---- Helpers ----

void CTrackInfo::CollectMarkers(const CTrackObjContainer& objects, DWORD kindMask, std::vector<CMarker*>& out)
{
    // Matches are appended in container order, and out is not cleared first, so a caller can
    // gather several masks into one list. A marker qualifies when it shares at least one bit with
    // kindMask. No reference is taken, so the pointers must not be used after the objects have
    // been removed from the container.
    for (LONG i = 0; i < objects.GetCount(); ++i) {
        CTrackObj* obj = objects.GetAt(i);
        if ((obj->GetType() & TRACKOBJ_TYPEMASK_MARKERS) == 0 || (obj->GetKind() & kindMask) == 0)
            continue;
        if (CMarker* m = AsMarker(obj))
            out.push_back(m);
    }
}

HRESULT CTrackInfo::AddMarkerTo(CTrackLayer* layer, LONGLONG source, DWORD kind, bool hasValue, float value,
                                ITrackMarker** out)
{
    // Shared last step of the calls that add a marker at a known source time. The marker is built
    // and given its value before it enters the layer, then labelled and handed out afterwards,
    // since both of those steps need it to be in a layer.
    if (layer == nullptr)
        return E_FAIL;
    CMarker* marker = CMarker::CMarkerAt(source, kind);
    if (marker == nullptr)
        return E_FAIL;
    if (hasValue)
        marker->SetValue(TRACKMARKER_VALUE_GAIN, value);
    CTrackObjContainer& objects = layer->GetObjects();
    // On success the container holds the marker and the raw pointer stays usable below; on failure
    // the pointer is already gone and must not be touched.
    if (FAILED(objects.Append(marker))) // Append released it
        return E_FAIL;
    // An exact comparison, so a kind that combines the label bit with others gets no text. The
    // count is taken after Append: when the marker went into the current layer it is included, and
    // the first label there reads 1.
    if (kind == MARKER_KIND_LABEL) {
        // The label is the number of label markers the current layer now holds.
        CTrackObjContainer* current = GetCurrentObjects();
        const int count = current != nullptr ? current->CountMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_KIND_LABEL) : 0;
        CCVString format;
        // The plain number format keeps labels working when the string resource cannot be loaded.
        if (!format.LoadString(IDS_TRACK_LABEL_FORMAT))
            format = CCVString(u"%d");
        CCVString label;
        label.Format(format.GetText(), count);
        marker->SetLabel(TRACKMARKER_LABEL_TEXT, label);
    }
    if (out != nullptr) {
        // The owner is set before the marker leaves this method, and the added reference is the
        // caller's to release. A caller that passes null gets no reference, and the marker stays
        // with its layer alone.
        marker->SetQueryOwner(static_cast<ITrackLayer*>(layer));
        marker->AddRef();
        *out = marker;
    }
    return S_OK;
}

HRESULT CTrackInfo::AddMarkerAtMix(LONGLONG mix, DWORD kind, bool interpolate, ITrackMarker** out)
{
    // The layer map decides which layer plays at this mix time, so the marker can land in a layer
    // other than the first. AddMarkerAtSourceTime, by contrast, goes straight to the first layer.
    CTrackLayerMap map;
    int layerIndex = -1;
    if (FAILED(map.Build(this)) || FAILED(map.GetLayerAt(mix, &layerIndex)))
        return E_FAIL;
    CTrackLayer* layer = nullptr;
    if (!GetLayerAt(layerIndex, &layer))
        return E_FAIL;
    LONGLONG source = 0;
    if (FAILED(layer->MixToSourceTime(mix, &source)))
        return E_FAIL;
    bool hasValue = false;
    float value = 0.0f;
    // Interpolation applies to level and EQ kinds only. Neighbours are existing markers that share
    // a kind bit with the new one, so the new marker sits on the curve already there. They are
    // compared by source time, the axis that source was just converted to.
    if (interpolate && (kind & MARKER_MASK_LEVEL_EQ) != 0) {
        std::vector<CMarker*> markers;
        CollectMarkers(layer->GetObjects(), kind, markers);
        std::vector<std::pair<LONGLONG, float>> points;
        for (CMarker* m : markers)
            points.emplace_back(m->GetTimeValue(), m->GetValueFloat());
        // With no such marker yet, hasValue stays false and AddMarkerTo leaves the new marker's
        // value as it was created.
        hasValue = Interpolate(points, source, &value);
    }
    return AddMarkerTo(layer, source, kind, hasValue, value, out);
}

void CTrackInfo::CollectPlayTimes(const CTrackObjContainer& objects, LONGLONG fileTime,
                                  std::vector<LONGLONG>& out) const
{
    // One file position can be heard several times when more than one range plays it, so the
    // search is repeated with a rising minimum until no further answer comes. Results are appended
    // to out in ascending order.
    LONGLONG minimum = CV_TIME_LOWER_BOUND;
    LONGLONG s = 0;
    // Each answer is at or after the minimum, which then moves past it, so the walk ends after
    // at most one answer per range plus one extrapolated one.
    while (objects.FilePositionToSourceTimeFrom(fileTime, &s, minimum)) {
        out.push_back(s);
        // At the upper bound s + 1 would leave the valid time range, so the walk has to stop here.
        if (s == CV_TIME_UPPER_BOUND)
            break;
        minimum = s + 1;
    }
}

LONGLONG CTrackInfo::AnchorTimeFromSamples(INT64 samples, bool intro) const
{
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return 0;
    // t starts as the layer's own edge, the earliest start for an intro and the latest end for an
    // outro. The conversion's result is not checked, so that edge is the answer when the
    // conversion leaves t alone.
    LONGLONG t = intro ? current->GetEarliestStart() : current->GetLatestEnd();
    current->FilePositionToSourceTime(SamplesToTime(samples), &t);
    return t;
}

// ---- ITrackDisplayItem ----

// The audible edge of the track on the mix axis, from its level markers: at the start, the
// latest silent marker before the first loud one (the mix start when none); at the end, the
// earliest silent marker after the last loud one (the mix end when none). Without level markers
// the mix start or end itself; E_FAIL when no marker is loud.
HRESULT CTrackInfo::AudibleMixEdge(bool atStart, LONGLONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    // Two passes over the level markers: the first finds the loud marker nearest the requested
    // edge, the second the silent marker closest to it on the outer side. One comparison, reversed
    // for the end, serves both directions.
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return E_FAIL;
    std::vector<CMarker*> levels;
    CollectMarkers(*current, MARKER_MASK_LEVEL, levels);
    if (levels.empty())
        return atStart ? GetMixStart(out) : GetMixEnd(out);
    LONGLONG edge = 0;
    if (FAILED(atStart ? GetMixStart(&edge) : GetMixEnd(&edge)))
        return E_FAIL;
    // "Before" means earlier at the start and later at the end.
    const auto before = [atStart](LONGLONG a, LONGLONG b) { return atStart ? a < b : a > b; };
    // The search starts from the opposite end of the mix, so that a loud marker inside the mix
    // replaces it. The extreme constant is the starting value in case the mix end or start cannot
    // be read.
    LONGLONG outermostLoud = atStart ? CV_TIME_UPPER_BOUND : CV_TIME_LOWER_BOUND;
    if (atStart)
        GetMixEnd(&outermostLoud);
    else
        GetMixStart(&outermostLoud);
    bool anyLoud = false;
    std::vector<LONGLONG> times(levels.size(), 0);
    std::vector<bool> known(levels.size(), false);
    for (size_t i = 0; i < levels.size(); ++i) {
        // Markers whose source time has no mix time are left out of both passes through the known
        // flags.
        known[i] = SUCCEEDED(SourceToMixTime(levels[i]->GetTimeValue(), &times[i]));
        // The comparison is strict, so a marker exactly at MARKER_SILENT_DB counts as silent.
        if (known[i] && levels[i]->GetValueFloat() > MARKER_SILENT_DB) {
            anyLoud = true;
            if (before(times[i], outermostLoud))
                outermostLoud = times[i];
        }
    }
    if (!anyLoud)
        return E_FAIL;
    // A loud marker before outermostLoud would have replaced it, so those passing the first test
    // are silent. The answer creeps inward from the edge: with the mix starting at 0, silent
    // markers at 100 and 200 and a loud one at 500, it goes 0, 100, 200. Markers outside the mix
    // edge fail the second test.
    LONGLONG answer = edge;
    for (size_t i = 0; i < levels.size(); ++i) {
        if (known[i] && before(times[i], outermostLoud) && before(answer, times[i]))
            answer = times[i];
    }
    *out = answer;
    return S_OK;
}

HRESULT CTrackInfo::GetAudibleMixStart(LONGLONG* out)
{
    return AudibleMixEdge(true, out);
}

HRESULT CTrackInfo::GetAudibleMixEnd(LONGLONG* out)
{
    return AudibleMixEdge(false, out);
}

HRESULT CTrackInfo::GetMixStart(LONGLONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    // A track without layers has no place on the mix axis, so this fails instead of reporting a
    // time.
    if (m_layers.GetCount() == 0)
        return E_FAIL;
    return m_layers.GetMixStart(out);
}

HRESULT CTrackInfo::GetMixEnd(LONGLONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (m_layers.GetCount() == 0)
        return E_FAIL;
    return m_layers.GetMixEnd(out);
}

HRESULT CTrackInfo::GetCatalogId(LONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_catalogId;
    return S_OK;
}

HRESULT CTrackInfo::GetTrackId(LONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_trackId;
    return S_OK;
}

HRESULT CTrackInfo::GetSettings(TRACKINFO_SETTINGS* out)
{
    // The caller must fill in size before the call; a structure smaller than this one is refused
    // before anything is written to it. The size field itself is left as it was.
    if (out == nullptr || out->size < sizeof(TRACKINFO_SETTINGS))
        return E_INVALIDARG;
    out->styleFlags = m_styleFlags;
    out->modeFlags = m_modeFlags;
    out->anchorTrackId = m_anchorTrackId;
    out->tempo = m_tempo;
    // tempo is the stored value, while this one is measured from the first layer's beat map, so
    // the two can differ.
    out->effectiveTempo = GetEffectiveTempo();
    out->tempoMarkersActive = CheckTempoMarkers() ? 1 : 0;
    out->analysisApplied = IsAnalysisApplied();
    out->performed = m_performed;
    out->keyAdjustment = m_keyAdjustment;
    out->volumeTransitionId1 = m_volumeId1;
    out->volumeTransitionValue1 = m_volumeValue1;
    out->volumeTransitionId2 = m_volumeId2;
    out->volumeTransitionValue2 = m_volumeValue2;
    out->blendMode = m_blendMode;
    return S_OK;
}

HRESULT CTrackInfo::GetIntroAnchorRange(LONGLONG* first, LONGLONG* last)
{
    // Checked up front because the anchor getters answer 0 without a current layer, and a caller
    // could not tell that from a real time. Either output may be null when only one end is wanted.
    if (GetCurrentObjects() == nullptr)
        return E_FAIL;
    if (first != nullptr)
        *first = GetFirstIntroAnchor();
    if (last != nullptr)
        *last = GetLastIntroAnchor();
    return S_OK;
}

HRESULT CTrackInfo::GetOutroAnchorRange(LONGLONG* first, LONGLONG* last)
{
    if (GetCurrentObjects() == nullptr)
        return E_FAIL;
    if (first != nullptr)
        *first = GetFirstOutroAnchor();
    if (last != nullptr)
        *last = GetLastOutroAnchor();
    return S_OK;
}

HRESULT CTrackInfo::GetAuxValue(LONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_auxValue;
    return S_OK;
}

HRESULT CTrackInfo::GetStyleFlags(DWORD* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_styleFlags;
    return S_OK;
}

HRESULT CTrackInfo::SourceToMixTime(LONGLONG source, LONGLONG* mix)
{
    if (mix == nullptr)
        return E_INVALIDARG;
    // The conversion uses the first layer alone. On a track with several layers, times that belong
    // to another layer have to be converted through that layer.
    CTrackLayer* layer = nullptr;
    if (!GetFirstLayer(&layer))
        return E_FAIL;
    return layer->SourceToMixTime(source, mix);
}

HRESULT CTrackInfo::MixToSourceTime(LONGLONG mix, LONGLONG* source)
{
    if (source == nullptr)
        return E_INVALIDARG;
    CTrackLayer* layer = nullptr;
    if (!GetFirstLayer(&layer))
        return E_FAIL;
    return layer->MixToSourceTime(mix, source);
}

HRESULT CTrackInfo::GetMeasureCount(LONGLONG from, LONGLONG to, WORD* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    // Measures are counted at the stored tempo and not along the beat map. With 88200 samples per
    // measure, a span of 220500 samples is 2.5 measures and is rounded to 3; GetMeasures uses the
    // same divisor but returns 2.5.
    const DWORD perMeasure = SamplesPerMeasure(m_sampleRate, m_tempo);
    // Without a usable tempo the answer is a successful zero, which also avoids dividing by zero
    // below.
    if (perMeasure == 0) {
        *out = 0;
        return S_OK;
    }
    // The difference is taken as an unsigned 32-bit count, as the timeline's measure ruler
    // does; the conversion of the wrapped value is well defined.
    const DWORD d = DWORD(ULONGLONG(TimeToSamples(to)) - ULONGLONG(TimeToSamples(from)));
    *out = WORD(DWORD(double(d) / double(perMeasure) + 0.5));
    return S_OK;
}

HRESULT CTrackInfo::GetMeasures(LONGLONG from, LONGLONG to, float* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    const DWORD perMeasure = SamplesPerMeasure(m_sampleRate, m_tempo);
    if (perMeasure == 0) {
        *out = 0.0f;
        return S_OK;
    }
    const DWORD d = DWORD(ULONGLONG(TimeToSamples(to)) - ULONGLONG(TimeToSamples(from)));
    *out = float(double(d) / double(perMeasure));
    return S_OK;
}

HRESULT CTrackInfo::MixTimeToFilePosition(LONGLONG mix, LONGLONG* filePosition)
{
    if (filePosition == nullptr)
        return E_INVALIDARG;
    CTrackLayer* layer = nullptr;
    if (!GetFirstLayer(&layer))
        return E_FAIL;
    return layer->MixTimeToFilePosition(mix, filePosition);
}

HRESULT CTrackInfo::GetMeasureLength(LONGLONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = MeasureLengthFromBpm(m_tempo);
    return S_OK;
}

HRESULT CTrackInfo::GetLoadSerial(LONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_loadSerial;
    return S_OK;
}

HRESULT CTrackInfo::IsOverlay()
{
    // 0 and 1 are S_OK and S_FALSE, so SUCCEEDED is true for both. Callers must compare the value
    // itself; 1 means the track is an overlay.
    return (m_styleFlags & TRACKSTYLE_PRIMARY) ? 0 : 1;
}

HRESULT CTrackInfo::GetPlayRange(LONGLONG* a, LONGLONG* b, LONGLONG* c)
{
    // The first two outputs are required and the third is optional.
    if (a == nullptr || b == nullptr)
        return E_INVALIDARG;
    *a = m_playRange[0];
    *b = m_playRange[1];
    if (c != nullptr)
        *c = m_playRange[2];
    // S_FALSE tells the caller that both of the first two values are zero; the outputs have been
    // written all the same. The third value plays no part in this test.
    return (m_playRange[0] == 0 && m_playRange[1] == 0) ? S_FALSE : S_OK;
}

// ---- ITrackEditItem ----

HRESULT CTrackInfo::SetPlayRange(LONGLONG a, LONGLONG b, LONGLONG c)
{
    // The values are stored as given, without ordering or range checks. Storing zero for the first
    // two makes GetPlayRange answer S_FALSE.
    m_playRange[0] = a;
    m_playRange[1] = b;
    m_playRange[2] = c;
    return S_OK;
}

HRESULT CTrackInfo::IsNotFlag18()
{
    // As with IsOverlay, both answers are success codes, so the value has to be compared and not
    // tested with SUCCEEDED.
    return HasStyleBit18() ? 0 : 1;
}

HRESULT CTrackInfo::GetVolumeTransitions(int* id1, float* value1, int* id2, float* value2)
{
    if (id1 != nullptr)
        *id1 = m_volumeId1;
    if (value1 != nullptr)
        *value1 = m_volumeValue1;
    if (id2 != nullptr)
        *id2 = m_volumeId2;
    if (value2 != nullptr)
        *value2 = m_volumeValue2;
    return S_OK;
}

HRESULT CTrackInfo::GetBlendMode(DWORD* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_blendMode;
    return S_OK;
}

HRESULT CTrackInfo::MusicTimeToSourceTime(const IMusicTime* music, LONGLONG* out)
{
    if (music == nullptr || out == nullptr)
        return E_INVALIDARG;
    // IMusicTime's reads are not const in the interface; reading does not change the value.
    const CMusicTime m(const_cast<IMusicTime*>(music));
    // The track's own beat map is brought up to date lazily, so this must come before the lookup;
    // otherwise the answer could reflect a layer or template as it was before an edit.
    FollowTemplate();
    return m_beatMap.MusicTimeToSourceTime(m, out);
}

HRESULT CTrackInfo::SourceTimeToMusicTime(LONGLONG source, IMusicTime* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    // Converted into a local first, so the caller's object is left alone when the lookup fails.
    // The final result is that of the copy into it.
    CMusicTime m;
    FollowTemplate();
    HRESULT hr = m_beatMap.SourceTimeToMusicTime(source, &m);
    if (FAILED(hr))
        return hr;
    return out->CopyFrom(&m);
}

HRESULT CTrackInfo::GetStripIndex(LONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_stripIndex;
    return S_OK;
}

HRESULT CTrackInfo::GetAutomationLane(LONG* key1, LONG* key2)
{
    if (key1 != nullptr)
        *key1 = m_laneKey1;
    if (key2 != nullptr)
        *key2 = m_laneKey2;
    return S_OK;
}

HRESULT CTrackInfo::GetPlayOrderNumbers(LONG* primary, LONG* overlay)
{
    if (primary != nullptr)
        *primary = m_primaryNumber;
    if (overlay != nullptr)
        *overlay = m_overlayNumber;
    return S_OK;
}

HRESULT CTrackInfo::GetMarker(int index, DWORD kindMask, ITrackMarker** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    // The index counts within the first layer, among the markers that match kindMask. The output
    // was cleared above, so a failed call leaves null there.
    CTrackLayer* layer = nullptr;
    if (!GetFirstLayer(&layer))
        return E_FAIL;
    ITrackMarker* marker = nullptr;
    if (!layer->GetObjects().GetMarker(index, kindMask, &marker, layer) || marker == nullptr)
        return E_FAIL;
    // The reference is for the caller, who must release it.
    marker->AddRef();
    *out = marker;
    return S_OK;
}

HRESULT CTrackInfo::GetRange(int index, DWORD kindMask, ITrackRange** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    CTrackLayer* layer = nullptr;
    if (!GetFirstLayer(&layer))
        return E_FAIL;
    ITrackRange* range = nullptr;
    if (!layer->GetObjects().GetRange(index, kindMask, &range, layer) || range == nullptr)
        return E_FAIL;
    range->AddRef();
    *out = range;
    return S_OK;
}

HRESULT CTrackInfo::GetLayer(int index, ITrackLayer** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    CTrackLayer* layer = nullptr;
    if (!GetLayerAt(index, &layer))
        return E_FAIL;
    layer->AddRef();
    *out = layer;
    return S_OK;
}

HRESULT CTrackInfo::GetEditId(LONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_editId;
    return S_OK;
}

HRESULT CTrackInfo::FindObjectById(LONG id, IUnknown** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    // Layers are searched in index order and the first object with the id is returned. The
    // template's own objects are not searched.
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        CTrackObj* obj = nullptr;
        if (!m_layers.GetLayer(i, &layer) || !layer->GetObjects().FindById(id, &obj))
            continue;
        // Set before the query, so that the delegate is in place when the object answers it.
        // QueryInterface then supplies the caller's reference.
        obj->SetQueryDelegate(m_pQueryDelegate);
        return obj->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
    }
    return E_FAIL;
}

HRESULT CTrackInfo::SetAuxValue(LONG value)
{
    m_auxValue = value;
    return S_OK;
}

HRESULT CTrackInfo::AddMarker(LONGLONG mix, DWORD kind, ITrackMarker** out)
{
    if (out != nullptr)
        *out = nullptr;
    // The false leaves the marker's value as created, even for level and EQ kinds;
    // AddMarkerAtCurrentLevel passes true to take the value from the neighbouring markers.
    return AddMarkerAtMix(mix, kind, false, out);
}

HRESULT CTrackInfo::AddMarkerAtCurrentLevel(LONGLONG mix, DWORD kind, ITrackMarker** out)
{
    if (out != nullptr)
        *out = nullptr;
    return AddMarkerAtMix(mix, kind, true, out);
}

HRESULT CTrackInfo::ShiftTempoMarkers(float newTempo, BOOL clear)
{
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return E_FAIL;
    // Taken once, before any marker changes, so that all tempo markers move by the same amount and
    // keep their differences. With an effective tempo of 120 and a new one of 126, markers at 118
    // and 122 become 124 and 128.
    const float delta = newTempo - GetEffectiveTempo();
    std::vector<CMarker*> markers;
    CollectMarkers(*current, MARKER_MASK_TEMPO, markers);
    for (CMarker* m : markers) {
        if (clear) {
            // Clearing resets just the mark and leaves the marker's value where it is.
            // CheckTempoMarkers reads this word and answers TRUE once no tempo marker has it set.
            m->SetPropertyWord(0);
        } else {
            m->SetValueFloat(m->GetValueFloat() + delta);
            m->SetPropertyWord(1);
        }
    }
    return S_OK;
}

HRESULT CTrackInfo::SetKeyAdjustment(float semitones)
{
    m_keyAdjustment = semitones;
    return S_OK;
}

HRESULT CTrackInfo::SetVolumeTransitions(int id1, float value1, int id2, float value2)
{
    // An id of -1 means no transition, so its value is stored as 0 whatever was passed, and an
    // unused slot does not carry a leftover number.
    m_volumeId1 = id1;
    m_volumeValue1 = id1 == -1 ? 0.0f : value1;
    m_volumeId2 = id2;
    m_volumeValue2 = id2 == -1 ? 0.0f : value2;
    return S_OK;
}

HRESULT CTrackInfo::SetBlendMode(DWORD mode)
{
    m_blendMode = mode;
    return S_OK;
}

HRESULT CTrackInfo::SetTempo(float bpm)
{
    return ApplyTempo(bpm);
}

HRESULT CTrackInfo::RemoveObjectById(LONG id)
{
    // Works on the current layer alone and reports success even when nothing was removed.
    // FindObjectById looks through all layers, so an id it finds may still be untouched here.
    if (CTrackObjContainer* current = GetCurrentObjects())
        current->RemoveById(id);
    return S_OK;
}

HRESULT CTrackInfo::BringRangeToFront(LONG id)
{
    // A lower z-order is further to the front. The first pass finds the lowest value among the
    // other ranges of all layers, and the second puts the named range one below it. With others at
    // 3 and 5, the range gets 2.
    bool found = false;
    LONG front = 0;
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        m_layers.GetLayer(i, &layer);
        const CTrackObjContainer& objects = layer->GetObjects();
        for (LONG k = 0; k < objects.GetCount(); ++k) {
            CTrackObj* obj = objects.GetAt(k);
            // The range itself is left out, so calling this again yields the same value instead of
            // sinking by one each time.
            if (IsRange(obj) && obj->GetId() != id && (!found || obj->GetZOrder() < front)) {
                front = obj->GetZOrder();
                found = true;
            }
        }
    }
    // With no other range there is nothing to go in front of, and the z-order stays as it is.
    if (!found)
        return S_OK;
    // Subtracting from the smallest LONG would overflow, so at that limit the range shares the
    // front value.
    const LONG z = front == std::numeric_limits<LONG>::min() ? front : front - 1;
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        m_layers.GetLayer(i, &layer);
        const CTrackObjContainer& objects = layer->GetObjects();
        for (LONG k = 0; k < objects.GetCount(); ++k) {
            CTrackObj* obj = objects.GetAt(k);
            if (IsRange(obj) && obj->GetId() == id)
                obj->SetZOrder(z);
        }
    }
    return S_OK;
}

// ---- Layers and objects ----

BOOL CTrackInfo::GetLayerAt(int index, CTrackLayer** out) const
{
    // The sign is tested before the cast, because -1 would otherwise turn into a very large
    // unsigned index.
    if (index < 0 || out == nullptr)
        return FALSE;
    return m_layers.GetLayer(unsigned(index), out);
}

BOOL CTrackInfo::GetFirstLayerBeatMap(CBeatTimeMap** out) const
{
    // The result points into the layer, so it is usable only while that layer exists.
    CTrackLayer* layer = nullptr;
    if (out == nullptr || !GetFirstLayer(&layer))
        return FALSE;
    *out = &layer->GetBeatMap();
    return TRUE;
}

BOOL CTrackInfo::AddFullLengthLayer(CTrackLayer** out)
{
    // Adds one range over the whole duration and then turns the new layer's segments into overlay
    // segments. The layer comes back as a plain pointer, with no reference added for the caller.
    CTrackLayer* layer = nullptr;
    if (FAILED(m_layers.AddLayer(&layer)) || FAILED(layer->GetObjects().AddFullRange(GetDuration())))
        return FALSE;
    const CTrackObjContainer& objects = layer->GetObjects();
    for (LONG k = 0; k < objects.GetCount(); ++k) {
        if (CSegment* s = AsSegment(objects.GetAt(k)))
            s->SetKind(SEGMENT_KIND_OVERLAY);
    }
    if (out != nullptr)
        *out = layer;
    return TRUE;
}

HRESULT CTrackInfo::AddRange(LONGLONG start)
{
    // The start goes to the current layer unconverted, and the new range has the fixed length
    // TRACK_ADDED_RANGE_LENGTH.
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return E_FAIL;
    return current->AddRange(start, TRACK_ADDED_RANGE_LENGTH);
}

HRESULT CTrackInfo::CreateMarker(DWORD kind, ITrackMarker** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    CTrackLayer* layer = nullptr;
    if (!GetFirstLayer(&layer))
        return E_FAIL;
    // No time is passed along, so where the marker stands is left to the container. Use
    // AddMarkerAtSourceTime or AddMarker when the position matters.
    CMarker* marker = nullptr;
    if (FAILED(layer->GetObjects().AddMarker(kind, &marker)) || marker == nullptr)
        return E_FAIL;
    marker->SetQueryOwner(static_cast<ITrackLayer*>(layer));
    marker->AddRef();
    *out = marker;
    return S_OK;
}

HRESULT CTrackInfo::AddMarkerAtSourceTime(LONGLONG source, DWORD kind, ITrackMarker** out)
{
    if (out != nullptr)
        *out = nullptr;
    // The time is taken as a source time of the first layer, without going through the layer map
    // and without interpolating a value.
    CTrackLayer* layer = nullptr;
    if (!GetFirstLayer(&layer))
        return E_FAIL;
    return AddMarkerTo(layer, source, kind, false, 0.0f, out);
}

void CTrackInfo::RemoveMarkersOfKind(DWORD kindMask)
{
    if (CTrackObjContainer* current = GetCurrentObjects())
        current->RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, kindMask);
}

void CTrackInfo::RemoveAllMarkers()
{
    // Covers every layer, unlike RemoveMarkersOfKind, which works on the current one. Range
    // objects of type TRACKOBJ_TYPE_RANGE4 go along with the markers, and the layers are refreshed
    // afterwards.
    m_layers.RemoveObjects(TRACKOBJ_TYPEMASK_MARKERS | TRACKOBJ_TYPE_RANGE4, TRACKOBJ_KINDMASK_ALL);
    RefreshLayers();
}

void CTrackInfo::RemoveEffectMarkers(LONG effectKey, LONG paramIndex)
{
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        if (m_layers.GetLayer(i, &layer))
            layer->RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_KIND_EFFECT, effectKey, paramIndex);
    }
}

HRESULT CTrackInfo::RemoveMixSpanMatching(LONGLONG from, LONGLONG to, DWORD kindMask, LONG effectKey, LONG paramIndex)
{
    // The mix span is converted separately for each layer, because layers place the same mix time
    // at different source times. A single failed conversion cancels the edit for all of them.
    // Ranges are left alone, as the type mask admits markers only.
    return EditEveryLayer(m_layers, [&](const CTrackLayer& layer, CTrackObjContainer& objects) {
        LONGLONG a = 0;
        LONGLONG b = 0;
        if (FAILED(layer.MixSpanToSource(from, to, TRUE, &a, &b)))
            return E_FAIL;
        return objects.RemoveSpan(a, b, nullptr, nullptr, TRACKOBJ_TYPEMASK_MARKERS, kindMask, effectKey, paramIndex);
    });
}

HRESULT CTrackInfo::RemoveMixSpan(LONGLONG from, LONGLONG to, IMusicTime* ignored, IMusicTime* afterStart)
{
    // Differs from RemoveMixSpanMatching in its masks: all object types and kinds are affected,
    // not just markers of one kind. The two music times are passed through to RemoveSpan unchanged
    // for every layer.
    return EditEveryLayer(m_layers, [&](const CTrackLayer& layer, CTrackObjContainer& objects) {
        LONGLONG a = 0;
        LONGLONG b = 0;
        if (FAILED(layer.MixSpanToSource(from, to, TRUE, &a, &b)))
            return E_FAIL;
        return objects.RemoveSpan(a, b, ignored, afterStart, TRACKOBJ_TYPEMASK_ALL, TRACKOBJ_KINDMASK_ALL,
                                  TRACKOBJ_ANY_EFFECT, 0);
    });
}

HRESULT CTrackInfo::CutAndCloseMix(LONGLONG from, LONGLONG to)
{
    // Uses CutAndClose where RemoveMixSpan uses RemoveSpan, and passes FALSE instead of TRUE when
    // converting the span. As with the other mix-span edits, a failure in one layer leaves them
    // all as they were.
    return EditEveryLayer(m_layers, [&](const CTrackLayer& layer, CTrackObjContainer& objects) {
        LONGLONG a = 0;
        LONGLONG b = 0;
        if (FAILED(layer.MixSpanToSource(from, to, FALSE, &a, &b)))
            return E_FAIL;
        return objects.CutAndClose(a, b);
    });
}

HRESULT CTrackInfo::CutTime(LONGLONG from, LONGLONG to)
{
    // Takes times on the current layer's own axis and edits that layer in place, without the
    // copy-and-swap protection of CutAndCloseMix.
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return E_FAIL;
    return current->CutAndClose(from, to);
}

void CTrackInfo::ShiftSources(LONGLONG delta)
{
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        if (m_layers.GetLayer(i, &layer))
            layer->GetObjects().ShiftSources(delta);
    }
}

void CTrackInfo::NumberObjects(int* nextId)
{
    if (nextId == nullptr)
        return;
    // One counter runs through the layers in index order and then through the template, so
    // numbering continues from one container to the next instead of starting over.
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        if (m_layers.GetLayer(i, &layer))
            layer->GetObjects().NumberObjects(nextId);
    }
    m_template.GetObjects().NumberObjects(nextId);
}

BOOL CTrackInfo::GetObjectRange(LONG id, LONGLONG* start, LONGLONG* end) const
{
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        if (m_layers.GetLayer(i, &layer) && layer->GetObjects().GetObjectTimes(id, start, end))
            return TRUE;
    }
    return FALSE;
}

// There are three outcomes: TRUE, FALSE and E_FAIL for an unknown id. TRUE and FALSE are both
// success codes, so callers must look at the value and not use SUCCEEDED as the answer.
HRESULT CTrackInfo::IsEditableObject(LONG id) const
{
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        CTrackObj* obj = nullptr;
        if (!m_layers.GetLayer(i, &layer) || !layer->GetObjects().FindById(id, &obj))
            continue;
        // Only a segment whose kind is exactly SEGMENT_KIND_PLAIN is refused; markers, overlay
        // segments and other objects answer TRUE.
        const bool plainRange = AsSegment(obj) != nullptr && obj->GetKind() == SEGMENT_KIND_PLAIN;
        return plainRange ? FALSE : TRUE;
    }
    return E_FAIL;
}

int CTrackInfo::CountSegments() const
{
    int count = 0;
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        if (m_layers.GetLayer(i, &layer))
            count += layer->GetObjects().CountSegments();
    }
    return count;
}

BOOL CTrackInfo::HasLayerObjects(const CVectorArray<LONG>& ids) const
{
    // Stops at the first id that no layer holds. An empty list answers TRUE.
    for (LONG id : ids) {
        if (!m_layers.HasObject(id))
            return FALSE;
    }
    return TRUE;
}

HRESULT CTrackInfo::CopyLayersFromTrack(const CTrackInfo* source, const CVectorArray<LONG>& ids)
{
    if (source == nullptr)
        return E_INVALIDARG;
    // Ids are copied in list order up to the first failure, and objects copied before it stay in
    // this track.
    for (LONG id : ids) {
        const HRESULT hr = m_layers.CopyObjectById(id, source->m_layers);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

void CTrackInfo::GetLayerObjectList(CVectorArray<LONG>& ids) const
{
    // Ids are appended without clearing the array, layer by layer and in container order within a
    // layer.
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        if (!m_layers.GetLayer(i, &layer))
            continue;
        const CTrackObjContainer& objects = layer->GetObjects();
        for (LONG k = 0; k < objects.GetCount(); ++k)
            ids.Add(objects.GetAt(k)->GetId());
    }
}

HRESULT CTrackInfo::CopyLayerObjectsShifted(const CTrackInfo* source, LONGLONG delta)
{
    if (source == nullptr)
        return E_INVALIDARG;
    return m_layers.AppendShiftedFrom(source->m_layers, delta);
}

HRESULT CTrackInfo::CopyLayerLayoutFrom(const CTrackInfo* source)
{
    if (source == nullptr)
        return E_INVALIDARG;
    return m_layers.AppendNonEmptyLayers(source->m_layers);
}

HRESULT CTrackInfo::CopyFirstLayerObjects(const CTrackInfo* source, LONGLONG offset)
{
    if (source == nullptr)
        return E_INVALIDARG;
    CTrackObjContainer* current = GetCurrentObjects();
    const CTrackObjContainer* from = source->GetCurrentObjects();
    if (current == nullptr || from == nullptr)
        return E_FAIL;
    // The containers are compared and not the tracks, since a shared container is what would make
    // the append read its own output.
    if (from == current) {
        // Copying a layer onto itself: work from a snapshot so the appended clones are not
        // copied again.
        CTrackObjContainer snapshot;
        HRESULT hr = snapshot.CopyFrom(*from);
        if (FAILED(hr))
            return hr;
        return current->AppendShiftedFrom(snapshot, offset, TRACKOBJ_TYPEMASK_ALL);
    }
    return current->AppendShiftedFrom(*from, offset, TRACKOBJ_TYPEMASK_ALL);
}

HRESULT CTrackInfo::CopyLayersRange(const CTrackInfo* source, LONGLONG from, LONGLONG to)
{
    // The track itself is refused as a source, because the same layer list would be read and
    // written at once. CopyFirstLayerObjects does accept that case, through its snapshot.
    if (source == nullptr || source == this)
        return E_INVALIDARG;
    return m_layers.CopyMixRange(source->m_layers, from, to);
}

HRESULT CTrackInfo::ReplaceObjectsInRange(const CTrackInfo* source, LONGLONG from, LONGLONG to)
{
    if (source == nullptr)
        return E_INVALIDARG;
    CTrackObjContainer* current = GetCurrentObjects();
    const CTrackObjContainer* sourceObjects = source->GetCurrentObjects();
    if (current == nullptr || sourceObjects == nullptr)
        return E_FAIL;
    // The source's objects clipped to the span are taken first, so a source equal to this
    // track still gives its objects as they were before the span was cleared.
    CTrackObjContainer incoming;
    HRESULT hr = incoming.AppendAndClip(*sourceObjects, from, to, TRACKOBJ_TYPEMASK_ALL);
    if (FAILED(hr))
        return hr;
    // Clearing comes second: if the clipping above fails, this track's objects are still
    // untouched. The append then uses a shift of 0, so the objects keep the times they had in the
    // source.
    hr = current->RemoveSpan(from, to, nullptr, nullptr);
    if (FAILED(hr))
        return hr;
    return current->AppendShiftedFrom(incoming, 0, TRACKOBJ_TYPEMASK_ALL);
}

HRESULT CTrackInfo::NormalizeObjects()
{
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return E_FAIL;
    return current->ResolveOverlaps();
}

// ---- Anchors and modes ----

HRESULT CTrackInfo::ResetAnchors()
{
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return E_FAIL;
    // Existing intro and outro markers go first, so that exactly one default of each is added
    // below.
    current->RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_KIND_INTRO | MARKER_KIND_OUTRO);
    // The default anchors stand one unit in, at 1 and at the duration plus 1: a duration of 1000
    // gives 1 and 1001. HasOnlyDefaultAnchors tests for the same pair, so the two methods must
    // change together.
    HRESULT hr = current->AddIntroAnchor(1);
    if (SUCCEEDED(hr))
        hr = current->AddOutroAnchor(CvTimeAdd(GetDuration(), 1));
    m_modeFlags = TRACKMODE_DEFAULT_SIMPLE;
    return hr;
}

BOOL CTrackInfo::HasOnlyDefaultAnchors() const
{
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return FALSE;
    // Tells whether the anchors are still the ones ResetAnchors places. ApplyAnalysis relies on
    // this to leave anchors that were moved or added to alone.
    std::vector<CMarker*> anchors;
    CollectMarkers(*current, MARKER_MASK_ANCHORS, anchors);
    if (anchors.size() != 2)
        return FALSE;
    const LONGLONG end = CvTimeAdd(GetDuration(), 1);
    const LONGLONG a = anchors[0]->GetTimeValue();
    const LONGLONG b = anchors[1]->GetTimeValue();
    // Both orders are accepted, because the container's order is not taken to be intro first.
    return ((a == 1 && b == end) || (a == end && b == 1)) ? TRUE : FALSE;
}

LONGLONG CTrackInfo::GetFirstIntroAnchor() const
{
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return 0;
    // The earliest start is the fallback: it remains the answer when the layer has no intro anchor
    // to overwrite it. GetLastIntroAnchor does the same, and the two outro getters fall back to
    // the latest end.
    LONGLONG t = current->GetEarliestStart();
    current->GetFirstIntroAnchor(&t);
    return t;
}

LONGLONG CTrackInfo::GetLastIntroAnchor() const
{
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return 0;
    LONGLONG t = current->GetEarliestStart();
    current->GetLastIntroAnchor(&t);
    return t;
}

LONGLONG CTrackInfo::GetFirstOutroAnchor() const
{
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return 0;
    LONGLONG t = current->GetLatestEnd();
    current->GetFirstOutroAnchor(&t);
    return t;
}

LONGLONG CTrackInfo::GetLastOutroAnchor() const
{
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return 0;
    LONGLONG t = current->GetLatestEnd();
    current->GetLastOutroAnchor(&t);
    return t;
}

BOOL CTrackInfo::IsPlayable() const
{
    if (m_styleFlags == 0)
        return FALSE;
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return FALSE;
    // Only a primary track needs at least two anchors. SetPrimary removes the anchors of an
    // overlay, so overlays are exempt and need just a style and one range.
    if (IsPrimary() && current->CountMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_MASK_ANCHORS) < 2)
        return FALSE;
    return current->CountMatching(TRACKOBJ_TYPEMASK_RANGES, SEGMENT_KINDMASK_ALL) > 0 ? TRUE : FALSE;
}

// ---- Analysis ----

HRESULT CTrackInfo::ApplyAnalysis(const ITrackAnalysisResult& result, BOOL simple, BOOL applyAnchors)
{
    // Analysis is applied once. S_FALSE covers both a track that already has it and a result that
    // is not valid, and nothing is changed in either case.
    if (m_analysisApplied || !result.IsValid())
        return S_FALSE;
    // A tempo already set is kept; exactly 0 stands for not set. This has to come before the
    // rebuilding below, which derives the measure length from m_tempo.
    if (m_tempo == 0.0f)
        m_tempo = result.GetTempo();
    HRESULT hr = S_OK;
    // Anchors are replaced only on a primary track that still has the default pair, so anchors
    // placed by hand survive the analysis.
    if (applyAnchors && IsPrimary() && HasOnlyDefaultAnchors()) {
        if (simple) {
            hr = SetIntroAnchorsFromAnalysis(result);
            if (SUCCEEDED(hr))
                hr = SetOutroAnchorsFromAnalysis(result);
        } else {
            hr = SetIntroAnchorsFromBeatList(result);
            if (SUCCEEDED(hr))
                hr = SetOutroAnchorsFromBeatList(result);
        }
        if (FAILED(hr))
            return hr;
    }
    // A template that already has a grid takes precedence, and the result's beat list is not used.
    // Otherwise the measure markers and the template are both filled from that list.
    if (m_template.HasGridPeriod()) {
        hr = RebuildBeatMapFromTemplate();
    } else {
        hr = RebuildMeasureMarkers(result);
        if (SUCCEEDED(hr))
            hr = ApplyBeatListToTemplate(result);
    }
    if (FAILED(hr))
        return hr;
    // Recorded only after all steps succeeded. A failed attempt leaves the applied flag clear, so
    // the analysis can be applied again.
    m_analysisPath = result.GetPath();
    m_analysisApplied = 1;
    return S_OK;
}

HRESULT CTrackInfo::SetIntroAnchorsFromAnalysis(const ITrackAnalysisResult& result)
{
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return E_FAIL;
    INT64 position = 0;
    // Bound 0 serves the intro and bound 1 the outro. The position starts at 0, which is used if
    // the call does not write one.
    result.GetBeatBound(&position, 0);
    const LONGLONG t = AnchorTimeFromSamples(position, true);
    // The new time has been worked out by now; the old intro markers then go, so that the new
    // anchor is the only one of its kind.
    current->RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_KIND_INTRO);
    HRESULT hr = current->AddIntroAnchor(t);
    SetIntroSimple();
    return hr;
}

HRESULT CTrackInfo::SetOutroAnchorsFromAnalysis(const ITrackAnalysisResult& result)
{
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return E_FAIL;
    INT64 position = 0;
    result.GetBeatBound(&position, 1);
    const LONGLONG t = AnchorTimeFromSamples(position, false);
    current->RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_KIND_OUTRO);
    HRESULT hr = current->AddOutroAnchor(t);
    SetOutroSimple();
    return hr;
}

HRESULT CTrackInfo::SetIntroAnchorsFromBeatList(const ITrackAnalysisResult& result)
{
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return E_FAIL;
    // The anchor goes to the first list entry flagged as intro, or to the layer's earliest start
    // when there is none. The outro version takes the first entry that is not flagged and falls
    // back to the latest end.
    LONGLONG t = current->GetEarliestStart();
    INT64 position = 0;
    int isIntro = 0;
    for (WORD i = 0; result.GetPositionAt(i, &position, &isIntro); ++i) {
        if (isIntro) {
            t = AnchorTimeFromSamples(position, true);
            break;
        }
        // The index is a WORD, so incrementing 0xFFFF would wrap to 0 and the scan could go on
        // without end.
        if (i == 0xFFFF)
            break;
    }
    current->RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_KIND_INTRO);
    HRESULT hr = current->AddIntroAnchor(t);
    SetIntroBeatmix();
    return hr;
}

HRESULT CTrackInfo::SetOutroAnchorsFromBeatList(const ITrackAnalysisResult& result)
{
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return E_FAIL;
    LONGLONG t = current->GetLatestEnd();
    INT64 position = 0;
    int isIntro = 0;
    // Scans from the beginning just like the intro version, so it picks the first unflagged entry
    // and not the last one.
    for (WORD i = 0; result.GetPositionAt(i, &position, &isIntro); ++i) {
        if (!isIntro) {
            t = AnchorTimeFromSamples(position, false);
            break;
        }
        if (i == 0xFFFF)
            break;
    }
    current->RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_KIND_OUTRO);
    HRESULT hr = current->AddOutroAnchor(t);
    SetOutroBeatmix();
    return hr;
}

HRESULT CTrackInfo::RebuildMeasureMarkers(const ITrackAnalysisResult& result)
{
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return E_FAIL;
    // The old measure markers go first, so running this again does not pile up duplicates.
    current->RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_KIND_MEASURE);
    std::vector<LONGLONG> collected;
    INT64 position = 0;
    for (int i = 0; result.GetGridListAt(&position, i); ++i) {
        std::vector<LONGLONG> places;
        // A grid position gets one marker for each place where the layer plays it: two when two
        // ranges contain it, none when it has been cut out. The map below is built from these
        // played times and not from the file times.
        CollectPlayTimes(*current, SamplesToTime(position), places);
        for (LONGLONG s : places) {
            CMarker* marker = CMarker::CMarkerAt(s, MARKER_KIND_MEASURE);
            if (marker == nullptr || FAILED(current->Append(marker)))
                return E_OUTOFMEMORY;
            collected.push_back(s);
        }
        // Incrementing the largest int is undefined, so the loop ends before that.
        if (i == std::numeric_limits<int>::max())
            break;
    }
    m_beatMap.BuildFromBeatList(collected, current->GetEarliestStart(), current->GetLatestEnd(),
                                MeasureLengthFromBpm(m_tempo), 0);
    // This map stands until the template or the layer changes.
    m_beatLayout = TemplateLayout();
    return S_OK;
}

HRESULT CTrackInfo::ApplyBeatListToTemplate(const ITrackAnalysisResult& result)
{
    // The template receives plain file times, not played times, so it does not depend on how the
    // layer's ranges are cut. TemplateLayout maps them to played times whenever they are needed.
    std::vector<LONGLONG> times;
    INT64 position = 0;
    for (int i = 0; result.GetGridListAt(&position, i); ++i) {
        times.push_back(SamplesToTime(position));
        if (i == std::numeric_limits<int>::max())
            break;
    }
    // The beats are stored with the measure length of the analysed tempo, and the grid is then
    // fitted to the track's own tempo. The two differ when the track already had a tempo before
    // the analysis.
    HRESULT hr = m_template.SetBeatTimes(times, MeasureLengthFromBpm(result.GetTempo()));
    if (FAILED(hr))
        return hr;
    return m_template.FitGridPeriod(MeasureLengthFromBpm(m_tempo));
}

HRESULT CTrackInfo::RebuildBeatMapFromTemplate()
{
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return E_FAIL;
    BeatLayout layout = TemplateLayout();
    // Measure marks standing exactly where the layer plays the template's measure starts (as
    // the first analysis wrote them) are the grid's own and stay: applying the same grid again,
    // as a mix file's tracks have it applied when they are opened, changes nothing. Marks of
    // another grid leave.
    std::vector<LONGLONG> marks;
    for (LONG k = 0; k < current->GetCount(); ++k) {
        const CTrackObj* obj = current->GetAt(k);
        if (obj->GetType() == TRACKOBJ_TYPE_MARKER && (obj->GetKind() & MARKER_KIND_MEASURE) != 0)
            marks.push_back(obj->GetStartTime());
    }
    // Sorted copies are compared, so container order does not matter but the number of equal times
    // does. The layout itself keeps its beats in their original order.
    std::vector<LONGLONG> beats = layout.beats;
    std::sort(marks.begin(), marks.end());
    std::sort(beats.begin(), beats.end());
    if (marks != beats) {
        // The marks are removed and no new ones are written here; from this point the beat map
        // alone carries the grid. The layout is read again because the layer it is derived from
        // has just changed.
        current->RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_KIND_MEASURE);
        layout = TemplateLayout();
    }
    LayOutBeatMap(layout);
    return S_OK;
}

CTrackInfo::BeatLayout CTrackInfo::TemplateLayout() const
{
    // Gathers everything the beat map is built from: the template's period, its beats at the times
    // the layer plays them, and the layer's start and end. FollowTemplate compares two such
    // snapshots to notice a change. Without a current layer just the period is filled in.
    BeatLayout layout;
    std::vector<LONGLONG> beats;
    m_template.GetBeatTimes(beats, &layout.period);
    if (const CTrackObjContainer* current = GetCurrentObjects()) {
        for (LONGLONG t : beats)
            CollectPlayTimes(*current, t, layout.beats);
        layout.start = current->GetEarliestStart();
        layout.end = current->GetLatestEnd();
    }
    return layout;
}

void CTrackInfo::LayOutBeatMap(const BeatLayout& layout) const
{
    // The layout has to be stored with its beats as TemplateLayout produced them, since
    // FollowTemplate compares against it later. That is why the builder gets a copy to sort.
    std::vector<LONGLONG> beats = layout.beats; // the builder sorts its list
    m_beatMap.BuildFromBeatList(beats, layout.start, layout.end, layout.period, 0);
    m_beatLayout = layout;
}

void CTrackInfo::FollowTemplate() const
{
    // Without a grid period the map is left as it was last built, for example from measure
    // markers.
    if (!m_template.HasGridPeriod())
        return;
    // The current layout is worked out and compared on every call, in place of a changed flag.
    // Edits to the layer or template therefore need not announce themselves; the cost is that each
    // music time lookup on the track's map pays for this snapshot.
    BeatLayout now = TemplateLayout();
    if (now == m_beatLayout)
        return;
    LayOutBeatMap(now);
}

HRESULT CTrackInfo::FinishChunkRead(BOOL templateHeaderRead)
{
    // When no template header was read, the grid is derived from the stored tempo, provided there
    // is one and the template has no period yet.
    if (!templateHeaderRead && m_tempo > 0.0f && !m_template.HasGridPeriod()) {
        const HRESULT hr = m_template.FitGridPeriod(MeasureLengthFromBpm(m_tempo));
        if (FAILED(hr))
            return hr;
    }
    // Builds the map at once from what was read, without touching the measure markers as
    // RebuildBeatMapFromTemplate might.
    if (m_template.HasGridPeriod())
        LayOutBeatMap(TemplateLayout());
    return S_OK;
}

HRESULT CTrackInfo::RefreshMeasureMarkers()
{
    if (!m_template.HasGridPeriod())
        return S_OK;
    return RebuildBeatMapFromTemplate();
}

BOOL CTrackInfo::GetTemplateBeatList(std::vector<LONGLONG>& times) const
{
    LONGLONG period = 0;
    // The beats are appended, so success is judged by growth: a list that already had entries does
    // not count as a find.
    const size_t before = times.size();
    m_template.GetBeatTimes(times, &period);
    return times.size() > before ? TRUE : FALSE;
}

// ---- Tempo and time ----

HRESULT CTrackInfo::ApplyTempo(float bpm)
{
    // The clamped value is stored first and used from here on, so the parameter markers and the
    // grid follow the tempo actually kept and not the one requested.
    m_tempo = ClampTempo(bpm);
    CTrackLayer* layer = nullptr;
    if (GetFirstLayer(&layer)) {
        std::vector<CMarker*> markers;
        CollectMarkers(layer->GetObjects(), MARKER_MASK_PARAMS, markers);
        for (CMarker* m : markers)
            m->SetValue(TRACKMARKER_VALUE_PARAM, m_tempo);
    }
    // The period is refitted before the rebuild, because the beat map takes its measure length
    // from the template's layout.
    HRESULT hr = m_template.FitGridPeriod(MeasureLengthFromBpm(m_tempo));
    if (FAILED(hr))
        return hr;
    return RebuildBeatMapFromTemplate();
}

float CTrackInfo::GetEffectiveTempo() const
{
    CTrackLayer* layer = nullptr;
    if (!GetFirstLayer(&layer))
        return m_tempo;
    // The tempo is measured at the middle of the mix span, by asking the layer's map where one
    // measure later and one measure earlier fall. Failures on the way fall back to the stored
    // tempo.
    LONGLONG mixStart = 0;
    LONGLONG mixEnd = 0;
    if (FAILED(m_layers.GetMixStart(&mixStart)) || FAILED(m_layers.GetMixEnd(&mixEnd)))
        return m_tempo;
    const CBeatTimeMap& map = layer->GetBeatMap();
    // The sum is formed in double, so that adding two large times cannot overflow a LONGLONG.
    const LONGLONG middle = CvTruncToTime((double(mixStart) + double(mixEnd)) / 2.0);
    CMusicTime m;
    if (FAILED(map.MixTimeToMusicTime(middle, &m)))
        return m_tempo;
    LONGLONG a = 0;
    LONGLONG b = 0;
    if (FAILED(map.MusicTimeToMixTime(m + CMusicTime(1.0), &a)) || FAILED(map.MusicTimeToMixTime(m - CMusicTime(1.0), &b)))
        return m_tempo;
    // The two points lie two measures apart, hence the halving. At 120 a measure lasts 2 seconds,
    // so a - b is 4 seconds and half of it converts back to 120.
    return BpmFromMeasureLength(CvDurationSub(a, b) / 2);
}

float CTrackInfo::GetAverageTempoMarkerValue() const
{
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return m_tempo;
    std::vector<CMarker*> markers;
    CollectMarkers(*current, MARKER_MASK_PARAMS, markers);
    if (markers.empty())
        return m_tempo;
    // A plain mean over the markers: how far apart they stand does not weigh in. Without markers
    // the stored tempo is the answer.
    double sum = 0.0;
    for (CMarker* m : markers)
        sum += m->GetValueFloat();
    return float(sum / double(markers.size()));
}

BOOL CTrackInfo::CheckTempoMarkers() const
{
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return TRUE;
    // Answers TRUE when no tempo marker has its property word set, which includes a track without
    // such markers. ShiftTempoMarkers sets the word when it moves a marker and zeroes it when
    // clearing.
    std::vector<CMarker*> markers;
    CollectMarkers(*current, MARKER_MASK_TEMPO, markers);
    for (CMarker* m : markers) {
        if (m->GetPropertyWord() != 0)
            return FALSE;
    }
    return TRUE;
}

HRESULT CTrackInfo::LayerSourceTimeToMusicTime(LONGLONG source, CMusicTime* out) const
{
    // This and the three methods after it read the first layer's own beat map.
    // MusicTimeToSourceTime and SourceTimeToMusicTime use the track's map instead, which follows
    // the template, so the two families can give different answers.
    CTrackLayer* layer = nullptr;
    if (!GetFirstLayer(&layer))
        return E_FAIL;
    return layer->GetBeatMap().SourceTimeToMusicTime(source, out);
}

HRESULT CTrackInfo::LayerMusicTimeToSourceTime(const CMusicTime& music, LONGLONG* out) const
{
    CTrackLayer* layer = nullptr;
    if (!GetFirstLayer(&layer))
        return E_FAIL;
    return layer->GetBeatMap().MusicTimeToSourceTime(music, out);
}

HRESULT CTrackInfo::LayerMusicTimeToMixTime(const CMusicTime& music, LONGLONG* out) const
{
    CTrackLayer* layer = nullptr;
    if (!GetFirstLayer(&layer))
        return E_FAIL;
    return layer->GetBeatMap().MusicTimeToMixTime(music, out);
}

HRESULT CTrackInfo::LayerMixTimeToMusicTime(LONGLONG mix, CMusicTime* out) const
{
    CTrackLayer* layer = nullptr;
    if (!GetFirstLayer(&layer))
        return E_FAIL;
    return layer->GetBeatMap().MixTimeToMusicTime(mix, out);
}

void CTrackInfo::OffsetRangeMusicTimes(const CMusicTime& m)
{
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        if (!m_layers.GetLayer(i, &layer))
            continue;
        const CTrackObjContainer& objects = layer->GetObjects();
        for (LONG k = 0; k < objects.GetCount(); ++k) {
            CSegment* s = AsSegment(objects.GetAt(k));
            // Only segments whose kind is exactly overlay and that have an extension are moved.
            // GetEarliestRangeMusicTime applies the same conditions and reads the same slot, so
            // the two work as a pair.
            if (s != nullptr && s->GetKind() == SEGMENT_KIND_OVERLAY && s->GetExtension() != nullptr)
                s->GetExtension()->musicTimes[2] += m;
        }
    }
}

BOOL CTrackInfo::GetEarliestRangeMusicTime(CMusicTime* out) const
{
    bool found = false;
    CMusicTime earliest;
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        if (!m_layers.GetLayer(i, &layer))
            continue;
        const CTrackObjContainer& objects = layer->GetObjects();
        for (LONG k = 0; k < objects.GetCount(); ++k) {
            CSegment* s = AsSegment(objects.GetAt(k));
            if (s == nullptr || s->GetKind() != SEGMENT_KIND_OVERLAY || s->GetExtension() == nullptr)
                continue;
            const CMusicTime& t = s->GetExtension()->musicTimes[2];
            // The found flag lets the first candidate in whatever the default value of earliest
            // is. The output is written only when at least one segment qualified.
            if (!found || t < earliest) {
                earliest = t;
                found = true;
            }
        }
    }
    if (found && out != nullptr)
        *out = earliest;
    return found ? TRUE : FALSE;
}

HRESULT CTrackInfo::GetLoopRange(LONGLONG* loopStart, LONGLONG* loopEnd)
{
    if (loopStart == nullptr || loopEnd == nullptr)
        return E_INVALIDARG;
    *loopStart = 0;
    *loopEnd = 0;
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return E_FAIL;
    std::vector<CMarker*> starts;
    std::vector<CMarker*> ends;
    CollectMarkers(*current, MARKER_KIND_LOOP_START, starts);
    CollectMarkers(*current, MARKER_KIND_LOOP_END, ends);
    if (starts.empty() || ends.empty())
        return E_FAIL;
    // Both ends are converted into locals before either output is set, so a failure leaves the
    // zeros stored above and not half a range. With several loop markers, the first of each kind
    // in container order is used.
    LONGLONG a = 0;
    LONGLONG b = 0;
    if (FAILED(SourceToMixTime(starts[0]->GetTimeValue(), &a)) || FAILED(SourceToMixTime(ends[0]->GetTimeValue(), &b)))
        return E_FAIL;
    *loopStart = a;
    *loopEnd = b;
    return S_OK;
}

HRESULT CTrackInfo::GetLevelAtTime(LONGLONG mix, float* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = 0.0f;
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr)
        return E_FAIL;
    std::vector<CMarker*> levels;
    CollectMarkers(*current, MARKER_MASK_LEVEL, levels);
    std::vector<std::pair<LONGLONG, float>> points;
    // Marker times are moved to the mix axis before interpolating, so the level is linear in mix
    // time. Markers that cannot be converted are skipped; with none left the result is S_FALSE and
    // the level 0.
    for (CMarker* m : levels) {
        LONGLONG t = 0;
        if (SUCCEEDED(SourceToMixTime(m->GetTimeValue(), &t)))
            points.emplace_back(t, m->GetValueFloat());
    }
    return Interpolate(points, mix, out) ? S_OK : S_FALSE;
}

BOOL CTrackInfo::GetLastAudibleTime(LONGLONG* out) const
{
    if (out == nullptr)
        return TRUE;
    CTrackObjContainer* current = GetCurrentObjects();
    if (current == nullptr) {
        *out = 0;
        return TRUE;
    }
    // The source-time counterpart of GetAudibleMixEnd. It differs when no marker is loud: that
    // method fails if level markers exist, while this one answers with the layer's latest end.
    const LONGLONG bound = current->GetLatestEnd();
    std::vector<CMarker*> levels;
    CollectMarkers(*current, MARKER_MASK_LEVEL, levels);
    bool anyLoud = false;
    LONGLONG lastLoud = CV_TIME_LOWER_BOUND;
    for (CMarker* m : levels) {
        if (m->GetValueFloat() > MARKER_SILENT_DB) {
            anyLoud = true;
            lastLoud = std::max(lastLoud, m->GetTimeValue());
        }
    }
    LONGLONG answer = bound;
    // Picks the earliest marker after the last loud one, limited by the layer's end. With the end
    // at 1000, a loud marker at 600 and silent ones at 800 and 900, the answer is 800.
    if (anyLoud) {
        for (CMarker* m : levels) {
            if (m->GetTimeValue() > lastLoud)
                answer = std::min(answer, m->GetTimeValue());
        }
    }
    *out = answer;
    return TRUE;
}

// ---- Style, sync and effects ----

void CTrackInfo::SetPrimary(BOOL primary)
{
    if (primary) {
        // The whole flag word is replaced, so sync bits set earlier do not carry over unless the
        // new word contains them. The overlay branch does the same.
        m_styleFlags = TRACKSTYLE_PRIMARY_WORD;
        m_anchorTrackId = m_trackId;
        // The layers are joined first, and the loop below then makes the segments plain in
        // whatever layers remain. The merge result is not checked, which is why the loop still
        // goes over all of them.
        MergeLayers();
        for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
            CTrackLayer* layer = nullptr;
            if (!m_layers.GetLayer(i, &layer))
                continue;
            const CTrackObjContainer& objects = layer->GetObjects();
            for (LONG k = 0; k < objects.GetCount(); ++k) {
                if (CSegment* s = AsSegment(objects.GetAt(k)))
                    s->SetKind(SEGMENT_KIND_PLAIN);
            }
        }
        return;
    }
    // -1 stands for no anchor track; a primary track, by contrast, is its own anchor.
    m_anchorTrackId = -1;
    m_styleFlags = TRACKSTYLE_OVERLAY_WORD;
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        if (!m_layers.GetLayer(i, &layer))
            continue;
        // An overlay carries no anchors, levels, measure marks or tempo parameters of its own, so
        // those markers leave. Marker kinds outside this mask stay.
        layer->RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS,
                              MARKER_MASK_ANCHORS | MARKER_MASK_LEVEL | MARKER_KIND_MEASURE | MARKER_MASK_PARAMS);
        const CTrackObjContainer& objects = layer->GetObjects();
        for (LONG k = 0; k < objects.GetCount(); ++k) {
            if (CSegment* s = AsSegment(objects.GetAt(k))) {
                // A fresh extension: the overlay placement starts over.
                s->SetKind(SEGMENT_KIND_PLAIN);
                s->SetKind(SEGMENT_KIND_OVERLAY);
            }
        }
    }
    m_pendingRetime = 1;
}

void CTrackInfo::SetSyncMode(DWORD flags)
{
    // Only the bits inside the sync mask are taken from the argument. The flags must be stored
    // before the layers are rearranged, because SplitLayers tests the stored flags and not the
    // argument.
    m_styleFlags = (flags & TRACKSTYLE_SYNC_MASK) | (m_styleFlags & ~TRACKSTYLE_SYNC_MASK);
    // On a track that is not an overlay the bits are kept but the layers are not rearranged.
    if (!IsOverlayStyle())
        return;
    // Splitting is tested first, so it wins when both bits are given. With neither bit the layers
    // stay as they are.
    if (flags & TRACKSTYLE_SPLIT_LAYERS)
        SplitLayers();
    else if (flags & TRACKSTYLE_BEAT_SYNC)
        MergeLayers();
}

HRESULT CTrackInfo::MergeLayers()
{
    const unsigned count = m_layers.GetCount();
    if (count <= 1)
        return S_OK;
    // Layers by mix start; a layer goes before the first one with a greater start, so equal
    // starts keep their order.
    std::vector<CTrackLayer*> order;
    std::vector<LONGLONG> starts;
    for (unsigned i = 0; i < count; ++i) {
        CTrackLayer* layer = nullptr;
        m_layers.GetLayer(i, &layer);
        LONGLONG start = 0;
        layer->GetMixStart(&start);
        size_t at = 0;
        while (at < order.size() && !(starts[at] > start))
            ++at;
        order.insert(order.begin() + LONGLONG(at), layer);
        starts.insert(starts.begin() + LONGLONG(at), start);
    }
    // The result is put together in a separate layer, so a failure while joining leaves the
    // track's own layers unchanged.
    CTrackLayer* merged = new CTrackLayer;
    HRESULT hr = merged->GetObjects().CopyFrom(order[0]->GetObjects());
    // The merged layer keeps the beat map of the layer that starts earliest; the maps of the later
    // ones are not carried over.
    merged->GetBeatMap().CopyFrom(order[0]->GetBeatMap());
    LONGLONG latestEnd = merged->GetObjects().GetLatestEnd();
    for (size_t i = 1; i < order.size() && SUCCEEDED(hr); ++i) {
        const CTrackObjContainer& objects = order[i]->GetObjects();
        // An empty layer has no objects to place, and its start must not enter the shift below.
        if (objects.GetCount() == 0)
            continue;
        // Each further layer is moved so that its earliest object starts one unit after the latest
        // end so far. With a latest end of 1000 and a start of 200, the shift is 1001 - 200 = 801.
        const LONGLONG delta = CvTimeSub(CvTimeAdd(latestEnd, 1), objects.GetEarliestStart());
        hr = merged->GetObjects().AppendShiftedFrom(objects, delta, TRACKOBJ_TYPEMASK_ALL);
        latestEnd = std::max(latestEnd, merged->GetObjects().GetLatestEnd());
    }
    if (FAILED(hr)) {
        merged->Release();
        return hr;
    }
    // Reached only once the merged copy is complete. The originals are emptied, and the result
    // then goes into the layer at index 0, whichever layer started earliest.
    for (CTrackLayer* layer : order)
        layer->GetObjects().RemoveMatching(TRACKOBJ_TYPEMASK_ALL, TRACKOBJ_KINDMASK_ALL);
    CTrackLayer* first = nullptr;
    m_layers.GetLayer(0, &first);
    hr = first->CopyFrom(*merged);
    merged->Release();
    if (FAILED(hr))
        return hr;
    return RefreshLayers();
}

HRESULT CTrackInfo::SplitLayers()
{
    if (!IsOverlayStyle() || (m_styleFlags & TRACKSTYLE_SPLIT_LAYERS) == 0)
        return S_OK;
    // Read once, before layers are added, so the loop does not run on over the count that the
    // splitting itself produces.
    const unsigned count = m_layers.GetCount();
    for (unsigned i = 0; i < count; ++i) {
        CTrackLayer* layer = nullptr;
        if (!m_layers.GetLayer(i, &layer))
            continue;
        CTrackObjContainer& objects = layer->GetObjects();
        // The first overlay segment stays in its layer and each further one moves to a layer of
        // its own. With segments at 0 to 100 and 200 to 300 and markers at 50 and 250, the layer
        // keeps the first segment and marker 50, and a new layer gets the other two.
        std::vector<CSegment*> moving;
        bool first = true;
        for (LONG k = 0; k < objects.GetCount(); ++k) {
            CSegment* s = AsSegment(objects.GetAt(k));
            if (s == nullptr || s->GetKind() != SEGMENT_KIND_OVERLAY)
                continue;
            if (first)
                first = false;
            else
                moving.push_back(s);
        }
        if (moving.empty())
            continue;
        for (CSegment* s : moving) {
            CTrackLayer* added = nullptr;
            HRESULT hr = m_layers.AddLayer(&added);
            if (FAILED(hr))
                return hr;
            m_layers.GetLayer(i, &layer); // the list may have moved
            // The layer still holds all its objects at this point, so the new layer can take its
            // markers from it. Removal waits until every moving segment has been handled.
            hr = added->GetObjects().AppendAndClip(layer->GetObjects(), s->GetStartTime(), s->GetEndTime(),
                                                   TRACKOBJ_TYPEMASK_MARKERS);
            if (FAILED(hr))
                return hr;
            // The segment itself is cloned directly: ids may be unset or shared, so a lookup
            // by id could pick another object.
            CTrackObj* clone = nullptr;
            if (!s->Clone(&clone))
                return E_OUTOFMEMORY;
            hr = added->GetObjects().Append(clone);
            if (FAILED(hr))
                return hr;
            // The new layer starts with the same beat map, so the moved segment keeps the relation
            // between music time and mix time it had before.
            added->GetBeatMap().CopyFrom(layer->GetBeatMap());
        }
        // The layer keeps everything but the moved segments and the markers in their spans.
        CTrackObjContainer keep;
        const CTrackObjContainer& source = layer->GetObjects();
        for (LONG k = 0; k < source.GetCount(); ++k) {
            CTrackObj* obj = source.GetAt(k);
            bool drop = false;
            // Segments are matched by pointer and markers by time, with both ends of the span
            // included. A marker inside a moved span leaves even if the kept segment covers the
            // same time.
            for (CSegment* s : moving) {
                if (obj == static_cast<CTrackObj*>(s) ||
                    ((obj->GetType() & TRACKOBJ_TYPEMASK_MARKERS) != 0 && obj->GetStartTime() >= s->GetStartTime() &&
                     obj->GetStartTime() <= s->GetEndTime())) {
                    drop = true;
                    break;
                }
            }
            if (drop)
                continue;
            CTrackObj* clone = nullptr;
            if (!obj->Clone(&clone))
                return E_OUTOFMEMORY;
            HRESULT hr = keep.Append(clone);
            if (FAILED(hr))
                return hr;
        }
        // The pointers in moving belong to the objects of this layer, so its contents may be
        // replaced only now, after their last use.
        HRESULT hr = layer->GetObjects().CopyFrom(keep);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

void CTrackInfo::MarkForRecalculation()
{
    // SyncEffectMarkers tests this flag and clears it once the markers have been brought in line
    // with the effects.
    m_needsRecalculation = 1;
    m_pEffects->MarkModified();
    // The layers keep no recalculation state of their own: their maps are rebuilt from the
    // template by the mix manager's recalculation, which this flag requests.
}

void CTrackInfo::SyncEffectMarkers()
{
    m_pEffects->ApplyToHost();
    // The effects go to the host on every call, but the renumbering below runs only after
    // MarkForRecalculation has asked for it.
    if (!m_needsRecalculation)
        return;
    CVectorArray<EFX_INSTANCE_PAIR> pairs;
    m_pEffects->GetEffectIds(&pairs);
    for (LONG p = 0; p < pairs.GetCount(); ++p) {
        // Each pair leads from the committed instance number to the present one. The loop ends at
        // the first match, so a key is translated once: with 3 to 5 and 5 to 7 in the list, a lane
        // key of 3 becomes 5 and not 7.
        if (pairs[p].committedInstance == m_laneKey1) {
            m_laneKey1 = pairs[p].instance;
            break;
        }
    }
    if (CTrackObjContainer* current = GetCurrentObjects()) {
        std::vector<CMarker*> markers;
        CollectMarkers(*current, MARKER_KIND_EFFECT, markers);
        // Guards against the same chain for the markers. Pairs are applied one after another, so a
        // marker just changed to 5 would match a later pair starting at 5 if it were not marked as
        // done.
        std::vector<bool> renamed(markers.size(), false);
        for (LONG p = 0; p < pairs.GetCount(); ++p) {
            const int key = pairs[p].instance;
            const int previous = pairs[p].committedInstance;
            for (size_t i = 0; i < markers.size(); ++i) {
                LONG effect = 0;
                // A marker whose effect number cannot be read is passed over and keeps its value.
                if (renamed[i] || FAILED(markers[i]->GetParam(TRACKMARKER_PARAM_HIGH20, &effect)) || effect != previous)
                    continue;
                markers[i]->SetParam(TRACKMARKER_PARAM_HIGH20, key);
                renamed[i] = true;
            }
        }
    }
    // Cleared last, so that a second call without a new request leaves the already translated
    // numbers alone.
    m_needsRecalculation = 0;
}

BOOL CTrackInfo::AreEffectsAvailable(const CVectorArray<GUID>& pluginIds) const
{
    CEfxInfoCntr effects;
    m_pEffects->GetEffectList(&effects);
    return effects.ContainsAll(pluginIds);
}
