/*
 * Places and draws two kinds of vertical timeline mark: a cursor, optionally with shading to its
 * left, and a draggable edge of the range. Layout turns a musical time into pixel rectangles, and
 * Paint works only from those rectangles, so a changed time or scroll position shows up only after
 * another Layout.
 */
#include "CvTimelineCursor.h"

void CCvTimelineCursor::Layout(TIMELINE_VIEW* view, const RECT*, TIMELINE_DRAG*)
{
    const RECT& area = view->trackArea;
    m_line = RECT{};
    int x = 0;
    if (view->visibleStart <= m_time && m_time <= view->visibleEnd) {
        TimelineTimeToX(view, m_time, &x);
        m_line = RECT{x, area.top, x + 1, area.bottom};
    }
    if (!m_shade) {
        m_rect = m_line;
        return;
    }
    m_shadeRect = RECT{};
    // A time before the view shades nothing, one past its end shades the whole track area, and one
    // in view shades up to the line.
    if (m_time >= view->visibleStart) {
        m_shadeRect = area;
        if (!m_line.IsEmpty())
            m_shadeRect.right = m_line.left;
    }
    m_rect = TimelineUnionRect(m_line, m_shadeRect);
}

void CCvTimelineCursor::Paint(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view)
{
    if (m_rect.IsEmpty())
        return;
    if (m_state != 0 && !m_line.IsEmpty()) {
        int colour = kTlPlayCursor;
        if (m_kind == kEdit)
            colour = view->blinkPhase ? kTlEditCursorOn : kTlEditCursorOff;
        else if (m_shade)
            colour = kTlPerformanceCursor;
        d->SetPen(view->palette[colour]);
        d->MoveTo(m_line.left, m_line.top);
        d->LineTo(m_line.left, m_line.bottom);
    }
    if (m_shade && !m_shadeRect.IsEmpty())
        d->ShadeRect(m_shadeRect, CColor(0), 0.333f);
}

void CCvTimelineRangeEdge::Layout(TIMELINE_VIEW* view, const RECT*, TIMELINE_DRAG* drag)
{
    // During a drag the mouse position replaces the stored time before the rectangle is computed,
    // so the edge jumps to the snapped place.
    if (drag)
        m_time = TimelineSnappedTimeAtX(view, drag->x);
    int x = 0;
    if (m_shown && TimelineTimeToX(view, m_time, &x))
        m_rect = RECT{x - 6, view->trackArea.top, x + 6, view->trackArea.bottom};
    else
        m_rect = RECT{};
}

void CCvTimelineRangeEdge::Paint(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view)
{
    if (m_rect.IsEmpty())
        return;
    // The rectangle reaches 6 pixels to either side for grabbing, so its midpoint is the x that
    // Layout computed.
    const int x = (m_rect.left + m_rect.right) / 2;
    d->SetPen(view->palette[kTlRangeEdge]);
    d->MoveTo(x, m_rect.top);
    d->LineTo(x, m_rect.bottom);
}
