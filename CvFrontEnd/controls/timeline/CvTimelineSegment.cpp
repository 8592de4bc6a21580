/*
 * Draws a segment of a track, answers hits on its parts, and turns mouse drags into new start and
 * end times. Dragging the body moves both ends in its Layout, while an edge's Layout calls
 * DragStart or DragEnd and then has the segment lay itself out again without a drag. The first
 * drag step stores the old times, from which GetEditResult reports the differences and the plot
 * maps back to its content. Layout must run before hit tests and painting, since it sets the
 * rectangles they use. The plot comes from the view's owner through a cache of peaks.
 */
#include "CvTimelineSegment.h"

#include <algorithm>
#include <cmath>

#include "TimelineCallbacks.h"

namespace {

// The handle takes the top 12 pixels of the lane and the body starts right below. An edge reaches
// 6 pixels to both sides of its time, so half of its grab area lies outside the segment.
constexpr int kHandleHeight = 12;
constexpr int kEdgeHalfWidth = 6;

RECT Intersect(const RECT& a, const RECT& b)
{
    // Rectangles that don't meet would come out inverted: spans 0..10 and 20..30 give left 20 and
    // right 10. They are returned as a default RECT instead, so callers need just one IsEmpty
    // test.
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return r.IsEmpty() ? RECT{} : r;
}

// The part of r between the x of the view's range start and range end (empty when none).
RECT RangePart(TIMELINE_VIEW* view, const RECT& r)
{
    int rx0 = 0, rx1 = 0;
    TimelineTimeToX(view, view->rangeStart, &rx0);
    TimelineTimeToX(view, view->rangeEnd, &rx1);
    return Intersect(r, RECT{rx0, r.top, rx1, r.bottom});
}

}  // namespace

CCvTimelineSegment::CCvTimelineSegment()
{
    // Both edges made here are crop edges (last argument 0). The length edges wait for SetData,
    // which knows the flags.
    m_handle = CSmartPtr<CCvTimelineSegHandle>(new CCvTimelineSegHandle(this));
    m_startEdge = CSmartPtr<CCvTimelineSegEdge>(new CCvTimelineSegEdge(this, 1, 0));
    m_endEdge = CSmartPtr<CCvTimelineSegEdge>(new CCvTimelineSegEdge(this, 0, 0));
}

// After this the null handle marks the segment as let go: Layout, the hit tests, GetEditResult and
// PaintPlot test it and do nothing more.
void CCvTimelineSegment::ReleaseParts()
{
    m_handle.Release();
    m_startEdge.Release();
    m_endEdge.Release();
    m_startLengthEdge.Release();
    m_endLengthEdge.Release();
}

// The length kinds give an empty pointer for a segment whose flags never asked for length edges,
// as does a kind that is no edge, so callers must test the result.
CSmartPtr<CCvTimelineSegEdge> CCvTimelineSegment::Edge(int kind) const
{
    switch (kind) {
    case kTlKindStartCropEdge: return m_startEdge;
    case kTlKindEndCropEdge: return m_endEdge;
    case kTlKindStartLengthEdge: return m_startLengthEdge;
    case kTlKindEndLengthEdge: return m_endLengthEdge;
    default: return {};
    }
}

void CCvTimelineSegment::SetData(int itemValue, int trackValue, int layerIndex, const CMusicTime& start,
                                 const CMusicTime& end, int flags)
{
    m_itemValue = itemValue;
    m_trackValue = trackValue;
    m_layerIndex = layerIndex;
    m_start = start;
    m_end = end;
    m_flags = flags;
    // Once ReleaseParts has run the edges are gone along with the handle, so the times and flags
    // are stored but there are no parts to pass the item value to.
    if (!m_handle)
        return;
    m_handle->SetItemValue(itemValue);
    m_startEdge->SetItemValue(itemValue);
    m_endEdge->SetItemValue(itemValue);
    // Flag 0x4 overrides 0x2: flags 0x2 create the pair, 0x6 does not. Both are created together,
    // which lets Layout test just one of them.
    if ((flags & kTlSegmentHasLength) && !(flags & kTlSegmentNoLength)) {
        m_startLengthEdge = CSmartPtr<CCvTimelineSegEdge>(new CCvTimelineSegEdge(this, 1, 1));
        m_endLengthEdge = CSmartPtr<CCvTimelineSegEdge>(new CCvTimelineSegEdge(this, 0, 1));
        m_startLengthEdge->SetItemValue(itemValue);
        m_endLengthEdge->SetItemValue(itemValue);
    }
}

// A null lane keeps the lane of the last layout, and a null drag only places the rectangles. The
// edges rely on both when they lay the segment out after moving one end.
void CCvTimelineSegment::Layout(TIMELINE_VIEW* view, const RECT* lane, TIMELINE_DRAG* drag)
{
    if (!m_handle)
        return;
    if (lane)
        m_lane = RECT{lane->left, lane->top + 1, lane->right, lane->bottom - 1};
    if (drag) {
        // The first step of a drag only records the time under the press and the old ends. The
        // segment starts to move with the second step.
        if (!m_dragStarted) {
            m_anchor = TimelineXToTime(view, drag->downX);
            m_preStart = m_start;
            m_preEnd = m_end;
            m_dragStarted = 1;
        } else {
            // The shift is measured from the press and not from the previous step, so rounding and
            // snapping don't add up. Pressed at measure 4 with the mouse now at 6, a segment at
            // 3..5 goes to 5..7.
            m_shift = TimelineXToTime(view, drag->x) - m_anchor;
            m_start = m_preStart + m_shift;
            m_end = m_preEnd + m_shift;
            CMusicTime snapped = m_start;
            // Only the start snaps, and the end follows by the same amount to keep the length. If
            // 5.1..7.1 snaps to a start of 5, both ends move back by 0.1.
            if (TimelineSnapTime(view, &snapped)) {
                const CMusicTime d = snapped - m_start;
                m_shift += d;
                m_start += d;
                m_end += d;
            }
            // The first item laid out in a step publishes its shift, and later ones drop their own
            // in favour of it. Items dragged together so keep their distances, even where each
            // would have snapped differently.
            if (drag->deltaSet) {
                m_shift = drag->delta;
                m_start = m_preStart + m_shift;
                m_end = m_preEnd + m_shift;
            } else {
                drag->delta = m_shift;
                drag->deltaSet = TRUE;
            }
        }
    }
    const int top = m_lane.top;
    const int bottom = m_lane.bottom;
    RECT empty;
    CCvTimelineSegEdge* starts[2] = {m_startEdge.Get(), m_startLengthEdge.Get()};
    CCvTimelineSegEdge* ends[2] = {m_endEdge.Get(), m_endLengthEdge.Get()};
    // The edges are emptied before anything else, because the code below may return early or skip
    // an edge that is out of view. An old rectangle left behind could still be hit.
    for (CCvTimelineSegEdge* e : starts)
        if (e)
            e->SetRect(empty);
    for (CCvTimelineSegEdge* e : ends)
        if (e)
            e->SetRect(empty);
    int x0 = 0, x1 = 0;
    // A segment outside the view gets empty rectangles, which also makes PaintBody, PaintPlot and
    // PaintHandle return at once.
    if (!TimelineClipSpanToView(view, m_start, m_end, &x0, &x1)) {
        m_rect = empty;
        m_handle->SetRect(empty);
        return;
    }
    m_rect = RECT{x0, top + kHandleHeight, x1 - 1, bottom};
    m_handle->SetRect(RECT{x0, top, x1 - 1, top + kHandleHeight});
    // With length edges the space below the handle is split in two, crop above and length below. A
    // lane of 100..160 is inset to 101..159, the handle takes 101..113, and m = (101 + 159 + 12) /
    // 2 = 136, so the crop edge covers 113..136 and the length edge 137..159.
    const int m = (top + bottom + kHandleHeight) / 2;
    const bool lengthEdges = !m_startLengthEdge.IsEmpty();
    auto placeEdges = [&](const CMusicTime& t, CCvTimelineSegEdge* crop, CCvTimelineSegEdge* length) {
        int x = 0;
        if (!TimelineTimeToX(view, t, &x))
            return;
        if (lengthEdges) {
            crop->SetRect(RECT{x - kEdgeHalfWidth, top + kHandleHeight, x + kEdgeHalfWidth, m});
            length->SetRect(RECT{x - kEdgeHalfWidth, m + 1, x + kEdgeHalfWidth, bottom});
        } else {
            crop->SetRect(RECT{x - kEdgeHalfWidth, top + kHandleHeight, x + kEdgeHalfWidth, bottom});
        }
    };
    placeEdges(m_start, m_startEdge.Get(), m_startLengthEdge.Get());
    placeEdges(m_end, m_endEdge.Get(), m_endLengthEdge.Get());
}

// The parts are asked before the body because the edges lie over it. Asking the body first would
// make the inner half of an edge impossible to grab.
BOOL CCvTimelineSegment::HitTest(int x, int y, CCvTimelineCtrlItem** hit)
{
    if (!m_handle)
        return FALSE;
    CCvTimelineCtrlItem* parts[5] = {m_handle.Get(), m_startEdge.Get(), m_endEdge.Get(), m_startLengthEdge.Get(),
                                     m_endLengthEdge.Get()};
    for (CCvTimelineCtrlItem* p : parts)
        if (p && p->HitTest(x, y, hit))
            return TRUE;
    return CCvTimelineCtrlItem::HitTest(x, y, hit);
}

// The body itself is not tested here, so a point on the plot away from the edges gives FALSE.
BOOL CCvTimelineSegment::HitTestAll(int x, int y, TimelineItemList& list)
{
    if (!m_handle)
        return FALSE;
    CCvTimelineCtrlItem* parts[5] = {m_handle.Get(), m_startEdge.Get(), m_endEdge.Get(), m_startLengthEdge.Get(),
                                     m_endLengthEdge.Get()};
    for (CCvTimelineCtrlItem* p : parts)
        if (p && p->HitTestAll(x, y, list))
            return TRUE;
    return FALSE;
}

// The differences count from the times stored by the first drag step, so the result means
// something only after a drag. Cropping the start from 4 to 5 gives t[0] = 5, t[2] = 1 and t[4] =
// 1. A length edge moves t[0] or t[1] but leaves the offset shifts t[4] and t[5] alone.
BOOL CCvTimelineSegment::GetEditResult(TIMELINE_EDIT_RESULT* result)
{
    if (!m_handle)
        return FALSE;
    result->t[0] = m_start;
    result->t[1] = m_end;
    result->t[2] = m_start - m_preStart;
    result->t[3] = m_end - m_preEnd;
    result->t[4] = m_startOffsetShift;
    result->t[5] = m_endOffsetShift;
    result->kind = 2;
    return TRUE;
}

BOOL CCvTimelineSegment::GetTimeRange(CMusicTime* start, CMusicTime* end)
{
    *start = m_start;
    *end = m_end;
    return TRUE;
}

void CCvTimelineSegment::DragStart(const CMusicTime& time, BOOL lengthEdge)
{
    // Both old ends are kept on the first call only, so later steps still measure from where the
    // drag began. GetEditResult and the plot read both, whichever edge moves.
    if (!m_dragStarted) {
        m_preStart = m_start;
        m_preEnd = m_end;
        m_dragStarted = 1;
    }
    // Cropping moves the content's in point along with the edge, so what remains keeps its place
    // in time. A length edge leaves the in point, and the same content is stretched over the new
    // length.
    if (!lengthEdge)
        m_startOffsetShift = time - m_preStart;
    m_start = time;
}

void CCvTimelineSegment::DragEnd(const CMusicTime& time, BOOL lengthEdge)
{
    if (!m_dragStarted) {
        m_preStart = m_start;
        m_preEnd = m_end;
        m_dragStarted = 1;
    }
    // The shift is negative when the end is cropped inwards: from 8 to 7 gives -1.
    if (!lengthEdge)
        m_endOffsetShift = time - m_preEnd;
    m_end = time;
}

// With the cache empty, the next PaintPlotPart has to ask the owner for the plot again.
void CCvTimelineSegment::ResetPlotCache()
{
    m_cache.clear();
    m_cachedStep = CMusicTime();
    m_cachedStart = CMusicTime();
    m_cachedEnd = CMusicTime();
}

BOOL CCvTimelineSegment::GetCachedPlot(int, int, CMusicTime t0, const CMusicTime& t1, const CMusicTime& step,
                                       std::vector<float>& values)
{
    values.clear();
    // A step of zero would divide by zero or never let the loops end. The negated form also turns
    // away NaN.
    if (!(step.GetMeasures() > 0.0) || !(m_cachedStep.GetMeasures() > 0.0) || m_cache.empty())
        return FALSE;
    int i = (t0 - m_cachedStart).DivRound(m_cachedStep);
    if (i < 0) {
        // Times before the cache give silence. With the cache starting at 2, t0 at 1 and a step of
        // 0.25, four zeros are written and reading then begins at the first entry.
        while (t0 < m_cachedStart && t0 < t1) {
            values.push_back(0.0f);
            t0 += step;
        }
        i = 0;
    }
    const size_t n = m_cache.size();
    if (size_t(i) >= n)
        return FALSE;
    size_t at = size_t(i);
    for (CMusicTime t = t0; t < t1; t += step) {
        int j = (t + step - m_cachedStart).DivRound(m_cachedStep);
        // Each output value takes the peak of the entries up to the start of the next one, and at
        // least one entry. With a step three times the cached step it reads entries 0 to 2, then 3
        // to 5. PaintPlotPart never asks for a step finer than the cached one, where taking an
        // entry each time would run ahead of the time axis.
        size_t stop = j <= int(at) ? at + 1 : size_t(j);
        stop = std::min(stop, n);
        float best = 0.0f;
        if (at < n) {
            best = m_cache[at];
            for (size_t k = at; k < stop; ++k)
                best = std::max(best, m_cache[k]);
        } else {
            // Past the last entry the final value is repeated, so the output still reaches t1.
            best = m_cache.back();
        }
        values.push_back(best);
        at = stop;
    }
    return TRUE;
}

int CCvTimelineSegment::FirstColumn(const TIMELINE_VIEW* view) const
{
    // A segment running on past the view's left edge starts one column early, so its bars and
    // plot join the pixel left of the track area without a seam.
    if (m_start < view->visibleStart)
        return view->trackArea.left - 1;
    return std::max<int>(view->trackArea.left - 1, m_rect.left);
}

// Paints in layers: the gradient, the shading of a selection or range, the beat bars, the bars
// again in selected colours where shaded, and the dashed beat lines on top. The plot is left to
// PaintPlot, which has to come after this or be covered.
void CCvTimelineSegment::PaintBody(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view)
{
    RECT r = m_rect;
    // One row more than m_rect, since the plot's columns start at m_rect.bottom itself.
    r.bottom += 1;
    if (m_rect.IsEmpty() || !TimelineRectsMeet(r, view->update))
        return;
    const BOOL highlighted = TimelineIsTrackHighlighted(view, m_trackValue);
    // Stays empty unless the segment is selected in a focused view or its track is in the range.
    // The second pass of bars depends on that.
    RECT shaded;
    if (m_handle && m_handle->GetSelected() && view->focused) {
        const RECT visible = Intersect(r, RECT{view->trackArea.left - 1, r.top, view->trackArea.right, r.bottom});
        d->GradientFillPart(visible, r, view->palette[35], view->palette[36], TRUE);
        shaded = r;
    } else {
        const int top = highlighted ? 28 : 21;
        d->GradientFill(r, view->palette[top], view->palette[top + 1], TRUE);
        if (TimelineIsTrackInRange(view, m_trackValue)) {
            shaded = RangePart(view, r);
            if (!shaded.IsEmpty())
                d->GradientFillPart(shaded, r, view->palette[35], view->palette[36], TRUE);
        }
    }
    const CMusicTime t0 = TimelineXToTime(view, FirstColumn(view));
    const CMusicTime t1 = TimelineXToTime(view, std::min(m_rect.right, view->trackArea.right));
    std::vector<TimelineBar> a, b;
    std::vector<int> lines;
    TimelineBuildBeatBars(view, t0, t1, a, b, lines);
    int aFrom = highlighted ? 31 : 24, bFrom = highlighted ? 33 : 26;
    // When there is only one group of bars, it takes the second group's colours. The shaded pass
    // below makes the same choice with 39 in place of 37, and the two must agree.
    if (b.empty())
        aFrom = bFrom;
    auto paintBars = [&](const std::vector<TimelineBar>& bars, int from, const RECT& clip) {
        for (const TimelineBar& bar : bars) {
            const RECT whole{bar.x0, r.top, bar.x1, r.bottom};
            const RECT part = Intersect(whole, clip);
            if (!part.IsEmpty())
                d->GradientFillPart(part, whole, view->palette[from], view->palette[from + 1], FALSE);
        }
    };
    paintBars(a, aFrom, r);
    paintBars(b, bFrom, r);
    // The first pass has painted plain bars over the shading, so they are drawn again in the
    // selected colours, clipped to the shaded part.
    if (!shaded.IsEmpty()) {
        paintBars(a, b.empty() ? 39 : 37, shaded);
        paintBars(b, 39, shaded);
    }
    d->SetPen(view->palette[highlighted ? kTlBeatLineHighlight : kTlBeatLine]);
    for (int x : lines) {
        // A dash starts every 4 rows and runs 3 rows on, as from 113 to 116 and then from 117. The
        // minimum stops the last one at the bottom.
        for (int y = r.top; y < r.bottom - 1; y += 4) {
            d->MoveTo(x, y);
            d->LineTo(x, std::min(y + 3, int(r.bottom - 1)));
        }
    }
}

void CCvTimelineSegment::PaintPlotPart(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view, int trackValue,
                                       int xa, int xb, int fill, int line)
{
    if (xb <= xa)
        return;
    CMusicTime t0 = TimelineXToTime(view, xa);
    CMusicTime t1 = TimelineXToTime(view, xb);
    CMusicTime step = view->scale;
    // The content's extent in the same times as t0 and t1.
    CMusicTime lo = m_start, hi = m_end;
    if (m_dragStarted) {
        // Map the view's times back onto the content while an edge or the body is dragged.
        const double n = (m_end - m_start).GetMeasures();
        // c is the length of content shown, in times before the drag, and n the length it now
        // covers. Stretching 4..8 to 4..10 gives c = 4 and n = 6, so view time 7 maps to (7 - 4) *
        // 4 / 6 + 4 = 6 and the step shrinks by the same 4 / 6. For a moved body c equals n, and
        // the map only takes the shift back.
        const double c = ((m_preEnd + m_endOffsetShift) - (m_preStart + m_startOffsetShift)).GetMeasures();
        if (n > 0.0 && c > 0.0) {
            const CMusicTime base = m_preStart + m_startOffsetShift;
            auto map = [&](const CMusicTime& t) { return CMusicTime((t - m_start).GetMeasures() * c / n) + base; };
            t0 = map(t0);
            t1 = map(t1);
            lo = map(m_start);
            hi = map(m_end);
            step.Multiply(c / n);
        }
    }
    std::vector<float> values;
    // The cache serves if it covers t0..t1 and is no coarser than the step wanted. Zooming out can
    // therefore reuse it through the peaks, while zooming in past its step needs a new request.
    const bool cached = !m_cache.empty() && t0 >= m_cachedStart && m_cachedEnd >= t1 && step >= m_cachedStep;
    if (!cached) {
        // Ask for a page more on each side (within the segment), so that scrolling stays inside
        // the cache and costs no further requests until the view leaves it.
        CMusicTime page = step;
        page.MultiplyInt(view->trackArea.Width());
        CMusicTime from = std::max(lo, t0 - page), to = std::min(hi, t1 + page);
        // The limits of the content must not cut into the part being drawn, which can start a
        // column early. For a step of 0.01 and a width of 800 the page is 8 measures, so drawing
        // 20..28 of content 0..30 asks for 12..30.
        from = std::min(from, t0);
        to = std::max(to, t1);
        // The owner gets pointers to the span and step and may change them, so the cache is
        // described by what comes back. On failure the old cache stays and no plot is drawn.
        if (!view->owner || !view->owner->GetSegmentPlot(trackValue, m_layerIndex, &from, &to, &step, values))
            return;
        m_cache = values;
        m_cachedStart = from;
        m_cachedEnd = to;
        m_cachedStep = step;
    }
    if (!GetCachedPlot(trackValue, m_layerIndex, t0, t1, step, values))
        return;
    const int top = m_rect.top;
    const int bottom = m_rect.bottom;
    const int h = bottom - top;
    // Rounding can give a value more or less than there are columns, and the smaller count keeps
    // both the drawing and tops in bounds.
    const size_t count = std::min(values.size(), size_t(xb - xa));
    std::vector<int> tops(count);
    d->SetPen(view->palette[fill]);
    for (size_t i = 0; i < count; ++i) {
        float v = values[i];
        if (!(v >= 0.0f))
            v = 0.0f;  // also NaN
        v = std::min(v, 1.0f);
        const int x = xa + int(i);
        // A value of 1 reaches the top of the body and 0 stays at the bottom: with a height of 46,
        // 0.5 rises 23 pixels.
        tops[i] = bottom - int(float(h) * v);
        d->MoveTo(x, bottom);
        d->LineTo(x, tops[i]);
    }
    if (count == 0)
        return;
    // The outline is drawn in a pass of its own, after all columns, so that no fill covers it.
    d->SetPen(view->palette[line]);
    d->MoveTo(xa, tops[0]);
    for (size_t i = 1; i < count; ++i)
        d->LineTo(xa + int(i), tops[i]);
}

void CCvTimelineSegment::PaintPlot(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view, int trackValue)
{
    RECT r = m_rect;
    r.bottom += 1;
    if (m_rect.IsEmpty() || !m_handle || !TimelineRectsMeet(r, view->update))
        return;
    const int x0 = FirstColumn(view);
    const int x1 = std::min(m_rect.right, view->trackArea.right);
    const BOOL highlighted = TimelineIsTrackHighlighted(view, trackValue);
    int fill = kTlWaveFill, line = kTlWaveLine;
    if (m_handle->GetSelected() && view->focused) {
        fill = kTlWaveFillSelected;
        line = kTlWaveLineSelected;
    } else if (highlighted) {
        fill = kTlWaveFillHighlight;
        line = kTlWaveLineHighlight;
    }
    PaintPlotPart(d, view, trackValue, x0, x1, fill, line);
    // Columns inside the range are drawn a second time in the selected colours. They lie within
    // the columns just drawn, so the cache filled by the first pass can serve them.
    if (TimelineIsTrackInRange(view, trackValue)) {
        const RECT part = RangePart(view, RECT{x0, r.top, x1, r.bottom});
        if (!part.IsEmpty())
            PaintPlotPart(d, view, trackValue, part.left, part.right, kTlWaveFillSelected, kTlWaveLineSelected);
    }
    d->SetPen(view->palette[kTlSegmentTopLine]);
    d->MoveTo(m_rect.left, m_rect.top);
    d->LineTo(m_rect.right, m_rect.top);
    m_handle->PaintHandle(d, view, highlighted, trackValue);
}

// Adds the segment and not the handle, so what is collected here is the item that moves. A locked
// segment is never collected.
BOOL CCvTimelineSegHandle::HitTestAll(int x, int y, TimelineItemList& list)
{
    if (!TimelinePtInRect(m_rect, x, y) || m_segment->IsLocked())
        return FALSE;
    list.push_back(TimelineHold(m_segment.Get()));
    return TRUE;
}

// Dragging the handle drags the segment, whose Layout moves both ends. For a locked segment
// nothing is added and the drag has no target here.
BOOL CCvTimelineSegHandle::AddDragTarget(TimelineItemList& list)
{
    if (m_segment->IsLocked())
        return FALSE;
    list.push_back(TimelineHold(m_segment.Get()));
    return TRUE;
}

// Both copies must agree: PaintBody and PaintPlot ask the handle whether it is selected, while
// PaintHandle asks the segment.
void CCvTimelineSegHandle::SetSelected(BOOL selected)
{
    m_selected = selected;
    m_segment->SetSelected(selected);
}

BOOL CCvTimelineSegHandle::GetToolTipText(const TIMELINECTRL_TEXTS* texts, QString& text)
{
    if (m_segment->IsLocked())
        return FALSE;
    text = texts->text[13];
    return TRUE;
}

void CCvTimelineSegHandle::PaintHandle(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view, BOOL highlighted,
                                       int trackValue)
{
    if (m_rect.IsEmpty())
        return;
    int fill = kTlHandleFill;
    if (m_segment->GetSelected() && view->focused)
        fill = kTlHandleFillSelected;
    else if (highlighted)
        fill = kTlHandleFillHighlight;
    d->FillSolidRect(m_rect, view->palette[fill]);
    // The pen is chosen by the fill of the whole handle, and the bottom line is drawn last so the
    // range's fill can't cover it.
    d->SetPen(view->palette[fill == kTlHandleFill ? kTlHandleLineNormal : kTlHandleLineOther]);
    if (TimelineIsTrackInRange(view, trackValue)) {
        const RECT part = RangePart(view, m_rect);
        if (!part.IsEmpty())
            d->FillSolidRect(part, view->palette[kTlHandleFillSelected]);
    }
    d->MoveTo(m_rect.left, m_rect.bottom - 1);
    d->LineTo(m_rect.right, m_rect.bottom - 1);
}

// These are the same kinds that CCvTimelineSegment::Edge takes to find an edge again.
int CCvTimelineSegEdge::GetKind()
{
    if (m_lengthEdge)
        return m_isStart ? kTlKindStartLengthEdge : kTlKindEndLengthEdge;
    return m_isStart ? kTlKindStartCropEdge : kTlKindEndCropEdge;
}

void CCvTimelineSegEdge::Layout(TIMELINE_VIEW* view, const RECT*, TIMELINE_DRAG* drag)
{
    if (!drag)
        return;
    // Snapping comes before the limit, so a snap onto the other end is still held back. With the
    // end at 8 and 0.01 measures per pixel, the start stops at 7.99.
    CMusicTime t = TimelineSnappedTimeAtX(view, drag->x);
    // One pixel's time short of the other end: an edge dragged across it would invert the
    // segment, and the plot divides by its length.
    if (m_isStart) {
        const CMusicTime limit = m_segment->End() - view->scale;
        if (!(t <= limit))
            t = limit;
        m_segment->DragStart(t, m_lengthEdge);
    } else {
        const CMusicTime limit = m_segment->Start() + view->scale;
        if (!(t >= limit))
            t = limit;
        m_segment->DragEnd(t, m_lengthEdge);
    }
    // The drag must not be passed on, or the segment would take it as a move of its body and shift
    // both ends. The null lane keeps the stored one.
    m_segment->Layout(view, nullptr, nullptr);
}

BOOL CCvTimelineSegEdge::GetToolTipText(const TIMELINECTRL_TEXTS* texts, QString& text)
{
    text = texts->text[m_lengthEdge ? 15 : 14];
    return TRUE;
}
