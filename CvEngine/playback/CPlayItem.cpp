/*
 * Copies a track's data into a play item in two steps and answers queries on the copy. SetTrack
 * takes the identity, file paths and ranges and configures the effect chain; BuildTrackPlayback
 * later adds gain, loop, stop time and the automation points, which it gathers from the track's
 * layers and sorts. The point queries scan those lists linearly and rely on that sorting, so code
 * that fills the lists must keep their order. Before BuildTrackPlayback runs, the lists are empty
 * and the queries find no points.
 */
#include "CPlayItem.h"

#include <algorithm>
#include <new>
#include <vector>

#include "CEfxChain.h"
#include "CMarker.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"

// A failed allocation leaves the pointer null instead of throwing, so each use of the chain has to
// test it.
CPlayItem::CPlayItem() : m_pEfxChain(new (std::nothrow) CEfxChain) {}

CPlayItem::~CPlayItem()
{
    // GetEfxChain hands out counted references, so Release may not be the last one; Unload is
    // called first, whoever else still holds the chain.
    if (m_pEfxChain) {
        m_pEfxChain->Unload();
        m_pEfxChain->Release();
        m_pEfxChain = nullptr;
    }
}

HRESULT CPlayItem::SetTrack(CTrackInfo* track, IEfxCallback* callback, const CCVString& path)
{
    if (track == nullptr)
        return E_INVALIDARG;
    m_trackId = track->GetTrackIdValue();
    m_catalogId = track->GetCatalogIdValue();
    m_musicFilePath = path;
    m_analysisFilePath = track->GetAnalysisFilePath();
    (void)track->GetMixStart(&m_start);
    (void)track->GetMixEnd(&m_end);
    // GetPlayRange of the track delivers three values; the item has no use for the third.
    LONGLONG third = 0;
    (void)track->GetPlayRange(&m_playStart, &m_playEnd, &third);
    track->GetStripSpan(&m_innerStart, &m_innerEnd);
    (void)track->GetStripIndex(&m_strip);
    // Must follow the assignment of m_trackId, which is passed on as the chain's id.
    if (m_pEfxChain)
        (void)m_pEfxChain->Configure(callback, int(m_trackId));
    return S_OK;
}

HRESULT CPlayItem::GetStartRange(LONGLONG* start) const
{
    if (start == nullptr)
        return E_POINTER;
    *start = m_start;
    return S_FALSE;
}

HRESULT CPlayItem::GetEndRange(LONGLONG* end) const
{
    if (end == nullptr)
        return E_POINTER;
    *end = m_end;
    return S_FALSE;
}

HRESULT CPlayItem::GetPlayRange(LONGLONG* start, LONGLONG* end) const
{
    if (start == nullptr || end == nullptr)
        return E_POINTER;
    *start = m_playStart;
    *end = m_playEnd;
    return (m_playStart == 0 && m_playEnd == 0) ? S_FALSE : S_OK;
}

HRESULT CPlayItem::GetLoopRange(LONGLONG* start, LONGLONG* end) const
{
    if (start == nullptr || end == nullptr)
        return E_POINTER;
    *start = m_loopStart;
    *end = m_loopEnd;
    return (m_loopStart == 0 && m_loopEnd == 0) ? S_FALSE : S_OK;
}

HRESULT CPlayItem::GetInnerRange(LONGLONG* start, LONGLONG* end) const
{
    if (start == nullptr || end == nullptr)
        return E_POINTER;
    *start = m_innerStart;
    *end = m_innerEnd;
    return S_OK;
}

HRESULT CPlayItem::GetGain(float* dB) const
{
    if (dB == nullptr)
        return E_POINTER;
    *dB = m_gain;
    return S_OK;
}

HRESULT CPlayItem::SetMuted(BOOL muted)
{
    // Reduced to 0 or 1 before comparing, so that any nonzero BOOL counts as the same state:
    // SetMuted(2) after SetMuted(TRUE) returns S_FALSE.
    const LONG value = muted ? 1 : 0;
    if (value == m_muted)
        return S_FALSE;
    m_muted = value;
    return S_OK;
}

HRESULT CPlayItem::GetEfxChain(CEfxChain** inout)
{
    if (inout == nullptr)
        return E_POINTER;
    // The caller must pass null or a chain it holds a reference on, because a differing one is
    // released here. When both pointers match, no reference is added and the caller keeps the one
    // it has. An item without a chain sets *inout to null and still returns S_OK.
    if (*inout != m_pEfxChain) {
        CEfxChain* previous = *inout;
        if (m_pEfxChain)
            m_pEfxChain->AddRef();
        *inout = m_pEfxChain;
        if (previous)
            previous->Release();
    }
    return S_OK;
}

void CPlayItem::GetEffectPoints(CVectorArray<PLAYITEM_EFFECT_POINT>& out) const
{
    out = m_effectPoints;
}

BOOL CPlayItem::GetEnvelopePoints(LONGLONG from, LONGLONG to, DWORD mask,
                                  CVectorArray<PLAYITEM_ENVELOPE_POINT>& out) const
{
    const bool everywhere = from == 0 && to == 0;
    for (const PLAYITEM_ENVELOPE_POINT& p : m_envelopePoints) {
        if ((p.kind & mask) == 0)
            continue;
        if (!everywhere && (p.time < from || p.time > to))
            continue;
        out.Add(p);
    }
    // Points are appended without clearing out, so entries the caller left there also make this
    // FALSE.
    return out.GetCount() == 0 ? TRUE : FALSE;
}

HRESULT CPlayItem::GetEnvelopePointAt(LONGLONG t, DWORD mask, PLAYITEM_ENVELOPE_POINT* out) const
{
    if (out == nullptr)
        return E_POINTER;
    const PLAYITEM_ENVELOPE_POINT* before = nullptr;
    for (const PLAYITEM_ENVELOPE_POINT& p : m_envelopePoints) {
        if ((p.kind & mask) == 0)
            continue;
        // The list is in time order, so the first hit is the nearest point at or after t. With
        // points at 100 and 200, t = 150 gives 200, and t = 250 runs off the end and gives 200
        // through before. The value is the point's own, not interpolated.
        if (p.time >= t) {
            *out = p;
            return S_OK;
        }
        before = &p;
    }
    if (before) {
        *out = *before;
        return S_OK;
    }
    *out = {0, 0.0f, mask};
    return S_FALSE;
}

namespace {

// Appends one point per marker of the kinds in the layer, at the marker's mix time.
template <class Add>
void ForEachMarker(CTrackLayer* layer, DWORD kindMask, Add add)
{
    // The layer gives no count here: the walk ends at the first index that fails or yields no
    // marker. The marker is released after add returns, so add must copy what it needs and not
    // keep the pointer.
    for (int i = 0;; ++i) {
        ITrackMarker* marker = nullptr;
        if (FAILED(layer->GetMarker(i, kindMask, &marker)) || marker == nullptr)
            break;
        LONGLONG source = 0;
        LONGLONG mix = 0;
        // A marker the layer's map cannot place has no mix time to sound at.
        if (SUCCEEDED(marker->GetTime(&source)) && SUCCEEDED(layer->SourceToMixTime(source, &mix)))
            add(marker, mix);
        marker->Release();
    }
}

} // namespace

HRESULT BuildTrackPlayback(CTrackInfo* track, CPlayItem* item, BOOL forceEnabled)
{
    if (track == nullptr || item == nullptr)
        return E_INVALIDARG;

    item->m_enabled = (track->GetStripAudible() || forceEnabled) ? 1 : 0;

    LONG aux = 0;
    (void)track->GetAuxValue(&aux);
    // Hundredths of a dB: an aux value of -350 becomes -3.5 dB.
    item->m_gain = float(double(aux) / 100.0);

    (void)track->GetLoopRange(&item->m_loopStart, &item->m_loopEnd);

    item->m_endsStream = track->HasStyleBit20() ? 1 : 0;
    // Reset first, so a rebuild keeps no older stop time. A failed conversion below also leaves 0,
    // even with m_endsStream set.
    item->m_stopTime = 0;
    if (item->m_endsStream) {
        LONGLONG stop = 0;
        if (SUCCEEDED(track->SourceToMixTime(track->GetFirstOutroAnchor(), &stop)))
            item->m_stopTime = stop;
    }

    // Points are gathered and sorted in local vectors; the item's own lists stay unchanged until
    // all layers have been read.
    std::vector<PLAYITEM_ENVELOPE_POINT> envelope;
    std::vector<PLAYITEM_EFFECT_POINT> effects;
    CTrackLayer* layer = nullptr;
    for (int n = 0; track->GetLayerAt(n, &layer); ++n) {
        ForEachMarker(layer, MARKER_MASK_LEVEL_EQ, [&](ITrackMarker* marker, LONGLONG mix) {
            PLAYITEM_ENVELOPE_POINT p{mix, 0.0f, 0};
            (void)marker->GetValue(TRACKMARKER_VALUE_GAIN, &p.value);
            (void)marker->GetKind(&p.kind);
            envelope.push_back(p);
        });
        ForEachMarker(layer, MARKER_KIND_EFFECT, [&](ITrackMarker* marker, LONGLONG mix) {
            PLAYITEM_EFFECT_POINT p{mix, 0.0f, 0, 0};
            (void)marker->GetValue(TRACKMARKER_VALUE_EFFECT, &p.value);
            (void)marker->GetParam(TRACKMARKER_PARAM_HIGH20, &p.instance);
            (void)marker->GetParam(TRACKMARKER_PARAM_LOW12, &p.paramIndex);
            effects.push_back(p);
        });
    }
    // Stable, so points at the same time keep their layer order, and GetEnvelopePointAt returns
    // the one from the earlier layer.
    std::stable_sort(envelope.begin(), envelope.end(),
                     [](const PLAYITEM_ENVELOPE_POINT& a, const PLAYITEM_ENVELOPE_POINT& b) { return a.time < b.time; });
    // Time comes last, which puts the points of one parameter in one unbroken run: instance 1,
    // parameter 2 at time 900 sorts before instance 1, parameter 3 at time 100.
    std::stable_sort(effects.begin(), effects.end(), [](const PLAYITEM_EFFECT_POINT& a, const PLAYITEM_EFFECT_POINT& b) {
        if (a.instance != b.instance)
            return a.instance < b.instance;
        if (a.paramIndex != b.paramIndex)
            return a.paramIndex < b.paramIndex;
        return a.time < b.time;
    });
    // Emptied first, so that building the same item again replaces its points instead of doubling
    // them.
    item->m_envelopePoints.RemoveAll();
    item->m_effectPoints.RemoveAll();
    for (const PLAYITEM_ENVELOPE_POINT& p : envelope)
        item->m_envelopePoints.Add(p);
    for (const PLAYITEM_EFFECT_POINT& p : effects)
        item->m_effectPoints.Add(p);

    track->SyncEffectMarkers();
    return S_OK;
}
