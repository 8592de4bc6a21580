/*
 * Builds a track from segments, markers and envelopes, then lays it out, paints it and finds what
 * lies under the mouse. AddSegment widens the track's span, and SetMarkers hands that span to
 * marker limits and envelopes, so the segments have to be added first. Layout unites the segment
 * rectangles into m_rect, which Paint and IsVisible then rely on. The hit tests walk the envelopes
 * in the reverse of the paint order, so the envelope drawn on top is found first.
 */
#include "CvTimelineTrack.h"

#include <algorithm>

namespace {

constexpr int kHandleRow = 12;
// Hit-test order of the envelopes; the paint order is treble, mid, bass, effect, volume.
constexpr int kHitOrder[kTlEnvCount] = {kTlEnvVolume, kTlEnvEffect, kTlEnvBass, kTlEnvMid, kTlEnvTreble};
constexpr int kPaintOrder[kTlEnvCount] = {kTlEnvTreble, kTlEnvMid, kTlEnvBass, kTlEnvEffect, kTlEnvVolume};
// Indexed by envelope number, so the entries follow the TimelineEnvelope enum and not the paint
// order.
constexpr int kEnvelopeColour[kTlEnvCount] = {kTlEnvelopeVolume, kTlEnvelopeTreble, kTlEnvelopeMid, kTlEnvelopeBass,
                                              kTlEnvelopeEffect};

}  // namespace

CCvTimelineTrack::CCvTimelineTrack(int trackValue, const QString& name) : m_name(name)
{
    // The base item's value doubles as the track value, which is passed on to each segment and to
    // the plot painting.
    m_itemValue = trackValue;
    for (auto& e : m_envelopes)
        e = CSmartPtr<CCvTimelineGainGroup>(new CCvTimelineGainGroup());
}

CCvTimelineTrack::~CCvTimelineTrack()
{
    for (auto& s : m_segments)
        s->ReleaseParts();
}

void CCvTimelineTrack::AddSegment(int layerIndex, int itemValue, const CMusicTime& start, const CMusicTime& end,
                                  int flags)
{
    CSmartPtr<CCvTimelineSegment> s(new CCvTimelineSegment());
    s->SetData(itemValue, m_itemValue, layerIndex, start, end, flags);
    // The first segment sets both ends, because comparing with the default-constructed times could
    // stretch the span to a time no segment covers. Segments 5..9 and then 3..7 give 3..9.
    if (!m_hasSpan) {
        m_spanStart = start;
        m_spanEnd = end;
        m_hasSpan = true;
    } else {
        m_spanStart = std::min(m_spanStart, start);
        m_spanEnd = std::max(m_spanEnd, end);
    }
    m_segments.push_back(std::move(s));
}

// Marker kinds are tested first and return early, so a call fills either the markers or one
// envelope. A kind that matches neither is ignored.
void CCvTimelineTrack::SetMarkers(int kind, const std::vector<TIMELINE_MARKER_RECORD>& records)
{
    if (kind & kTlMarkerKinds) {
        for (const TIMELINE_MARKER_RECORD& r : records) {
            // A known object id keeps its existing marker, so a repeated record changes neither
            // its time nor its label.
            if (m_markers.count(r.objectId))
                continue;
            m_markers[r.objectId] =
                CSmartPtr<CCvTimelineMarker>(new CCvTimelineMarker(int(r.objectId), r.time, kind, r.label));
        }
        // Limits depend on the other markers too, so they are recalculated for the whole map after
        // an addition.
        SetMarkerLimits();
        return;
    }
    int which = -1;
    if (kind & kTlGainVolume)
        which = kTlEnvVolume;
    else if (kind & kTlGainTreble)
        which = kTlEnvTreble;
    else if (kind & kTlGainMid)
        which = kTlEnvMid;
    else if (kind & kTlGainBass)
        which = kTlEnvBass;
    else if (kind & kTlGainEffect)
        which = kTlEnvEffect;
    if (which >= 0)
        m_envelopes[which]->Build(kind, records, m_spanStart, m_spanEnd);
}

// Keeps intro and outro anchors from crossing. With a span of 0..100, an intro anchor at 20 and an
// outro anchor at 80, the intro may move in 0..80 and the outro in 20..100. Markers of other kinds
// get two equal default times.
void CCvTimelineTrack::SetMarkerLimits()
{
    // With several anchors, lo ends as the latest intro and hi as the earliest outro; without any,
    // they stay at the ends of the span.
    CMusicTime lo = m_spanStart, hi = m_spanEnd;
    for (auto& [id, m] : m_markers) {
        if (m->MarkerKind() & kTlIntroAnchor)
            lo = std::max(lo, m->Time());
        if (m->MarkerKind() & kTlOutroAnchor)
            hi = std::min(hi, m->Time());
    }
    for (auto& [id, m] : m_markers) {
        if (m->MarkerKind() & kTlIntroAnchor)
            m->SetLimits(m_spanStart, hi);
        else if (m->MarkerKind() & kTlOutroAnchor)
            m->SetLimits(lo, m_spanEnd);
        else
            m->SetLimits(CMusicTime(), CMusicTime());
    }
}

void CCvTimelineTrack::ResetPlotCaches()
{
    for (auto& s : m_segments)
        s->ResetPlotCache();
}

void CCvTimelineTrack::CollectSegmentsInSpan(TIMELINE_VIEW* view, const CMusicTime& start, const CMusicTime& end,
                                             TimelineItemList& list)
{
    if (!TimelineIsTrackHighlighted(view, m_itemValue))
        return;
    // Both comparisons are strict, so a segment that only touches the range is left out: for 4..8,
    // a segment 8..12 is not taken.
    for (auto& s : m_segments)
        if (end > s->Start() && s->End() > start && s->GetHandle())
            list.push_back(TimelineHold(s->GetHandle().Get()));
}

void CCvTimelineTrack::BringToFront(const TimelineItemList& dragList)
{
    auto dragged = [&dragList](const CSmartPtr<CCvTimelineSegment>& s) {
        return std::any_of(dragList.begin(), dragList.end(), [&s](const TimelineItemPtr& p) { return p.Get() == s.Get(); });
    };
    // The predicate is negated because a partition puts the matching elements first; the dragged
    // segments land last and Paint draws them over the others.
    std::stable_partition(m_segments.begin(), m_segments.end(), [&](const auto& s) { return !dragged(s); });
}

// A null lane is passed on to the children as null, and m_lane keeps its last value.
void CCvTimelineTrack::Layout(TIMELINE_VIEW* view, const RECT* lane, TIMELINE_DRAG* drag)
{
    if (lane)
        m_lane = *lane;
    RECT r;
    for (auto& s : m_segments) {
        s->Layout(view, lane, drag);
        r = TimelineUnionRect(r, s->GetRect());
    }
    // Adds the 12-pixel row above the segments, so a union starting at 30 gives a track starting
    // at 18. An empty union stays untouched and still counts as empty.
    if (!r.IsEmpty())
        r.top -= kHandleRow;
    m_rect = r;
    for (auto& [id, m] : m_markers)
        m->Layout(view, lane, drag);
    RECT area;
    if (lane) {
        area = *lane;
        // Envelopes start 12 pixels below the lane's top, which keeps them clear of that row.
        area.top += kHandleRow;
    }
    for (int e = 0; e < kTlEnvCount; ++e)
        m_envelopes[e]->Layout(view, lane ? &area : nullptr, drag);
}

void CCvTimelineTrack::Paint(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view)
{
    if (m_rect.IsEmpty() || !TimelineRectsMeet(m_rect, view->update))
        return;
    for (auto& s : m_segments) {
        s->PaintBody(d, view);
        s->PaintBitmap(d, view, &m_bitmap);
        s->PaintPlot(d, view, m_itemValue);
    }
    for (auto& [id, m] : m_markers)
        m->Paint(d, view);
    // The lines of all envelopes are drawn before the points of any, so no line covers a point.
    for (BOOL points : {FALSE, TRUE})
        for (int e : kPaintOrder)
            m_envelopes[e]->PaintEnvelope(d, view, view->palette[kEnvelopeColour[e]], points);
    d->SetBkMode(TRANSPARENT);
    d->SetFont(view->labelFontFace, view->labelFontSize, view->palette[kTlTrackName]);
    d->DrawTextClipped(m_rect.left + 4, m_rect.top, m_name, m_rect);
}

BOOL CCvTimelineTrack::HitTest(int x, int y, CCvTimelineCtrlItem** hit)
{
    // Points of every envelope are tried before any line, so a point stays reachable where another
    // envelope's line crosses it.
    for (BOOL points : {TRUE, FALSE})
        for (int e : kHitOrder)
            if (m_envelopes[e]->HitTestEnvelope(x, y, hit, points))
                return TRUE;
    for (auto& [id, m] : m_markers)
        if (m->HitTest(x, y, hit))
            return TRUE;
    for (auto& s : m_segments)
        if (s->HitTest(x, y, hit))
            return TRUE;
    return CCvTimelineCtrlItem::HitTest(x, y, hit);
}

BOOL CCvTimelineTrack::HitTestAll(int x, int y, TimelineItemList& list)
{
    for (BOOL points : {TRUE, FALSE})
        for (int e : kHitOrder)
            if (m_envelopes[e]->HitTestAllEnvelope(x, y, list, points))
                return TRUE;
    for (auto& [id, m] : m_markers) {
        if (m->HitTestAll(x, y, list)) {
            // Unlike HitTest, a marker hit also passes the list to the volume envelope, with the
            // marker's kind and the track's span.
            m_envelopes[kTlEnvVolume]->SelectFollowers(m->MarkerKind(), m_spanStart, m_spanEnd, list);
            return TRUE;
        }
    }
    for (auto& s : m_segments)
        if (s->HitTestAll(x, y, list))
            return TRUE;
    return CCvTimelineCtrlItem::HitTestAll(x, y, list);
}

BOOL CCvTimelineTrack::IsVisible()
{
    for (auto& s : m_segments)
        if (s->IsVisible())
            return TRUE;
    return !m_rect.IsEmpty();
}
