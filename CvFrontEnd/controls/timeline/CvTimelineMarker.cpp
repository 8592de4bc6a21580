/*
 * Places, drags and draws time markers in a lane: intro and outro anchors, loop ends and text
 * labels. Layout settles the time, including limits and snapping, and derives the rectangle that
 * Paint draws in. The first marker moved in a drag also publishes its time shift in the shared
 * drag record, where other dragged items can pick it up, so it has to be laid out before them.
 * Paint in turn measures the label text and keeps the size for its next visibility test.
 */
#include "CvTimelineMarker.h"

CCvTimelineMarker::CCvTimelineMarker(int objectId, const CMusicTime& time, int kind, const QString& label)
    : m_time(time), m_kind(kind), m_label(label)
{
    m_itemValue = objectId;
}

void CCvTimelineMarker::Layout(TIMELINE_VIEW* view, const RECT* lane, TIMELINE_DRAG* drag)
{
    if (lane)
        m_lane = *lane;
    if (drag) {
        if (!m_dragging) {
            m_preDragTime = m_time;
            m_dragging = 1;
        }
        m_time = TimelineXToTime(view, drag->snappedX);
        // Equal limits switch the clamping off.
        if (m_lower != m_upper) {
            if (m_time < m_lower)
                m_time = m_lower;
            if (m_time > m_upper)
                m_time = m_upper;
        }
        // The delta is taken after clamping, so items that use it stop when this marker stops. A
        // marker laid out later in the same drag leaves the published value alone.
        if (!drag->deltaSet) {
            drag->delta = m_time - m_preDragTime;
            drag->deltaSet = TRUE;
        }
    }
    int x = 0;
    if (!TimelineTimeToX(view, m_time, &x)) {
        m_rect = RECT{};
        m_labelExtent = RECT{};
        return;
    }
    m_rect = RECT{x - 6, m_lane.top, x + 6, m_lane.bottom};
    if (m_kind & kTlIntroAnchor)
        m_rect.bottom -= 1;
    if (m_kind & kTlOutroAnchor)
        m_rect.top += 1;
    if (m_kind == kTlLabel)
        m_rect.bottom = m_rect.top + 14;
}

void CCvTimelineMarker::Paint(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view)
{
    if (m_rect.IsEmpty())
        return;
    const int x = (m_rect.left + m_rect.right) / 2;
    const int top = m_rect.top;
    const int bottom = m_rect.bottom;
    bool meets = TimelineRectsMeet(m_rect, view->update);
    // Label text reaches right beyond the 12-pixel rectangle, so an update touching only the text
    // must count too. The size comes from the last paint that drew the label.
    if (m_kind == kTlLabel && !meets) {
        const RECT box{x, top, x + m_labelExtent.Width(), top + m_labelExtent.Height()};
        meets = TimelineRectsMeet(box, view->update);
    }
    if (!meets)
        return;
    d->SetPen(view->palette[kTlMarkerLine]);
    auto line = [d](int xa, int ya, int xb, int yb) {
        d->MoveTo(xa, ya);
        d->LineTo(xb, yb);
    };
    if (m_kind & (kTlIntroAnchor | kTlOutroAnchor)) {
        line(x, top, x, bottom);
        // Stacks seven rows into a triangle whose spans shrink from 13 wide at i = 0 to 1 at i =
        // 6. An intro anchor's triangle stands on the bottom edge and points up; an outro anchor's
        // hangs from the top and points down.
        for (int i = 0; i <= 6; ++i) {
            const int y = (m_kind & kTlIntroAnchor) ? bottom - i : top + i;
            line(x - 6 + i, y, x + 7 - i, y);
        }
    } else if (m_kind & (kTlLoopStart | kTlLoopEnd)) {
        for (int dx = -1; dx <= 1; ++dx)
            line(x + dx, top + 3, x + dx, bottom - 2);
        // The sign mirrors the bracket: its arms reach right for a loop start and left for a loop
        // end.
        const int s = (m_kind & kTlLoopStart) ? 1 : -1;
        line(x + s, top + 1, x + 5 * s, top + 1);
        line(x, top + 2, x + 4 * s, top + 2);
        line(x, top + 3, x + 3 * s, top + 3);
        line(x + s, bottom - 1, x + 5 * s, bottom - 1);
        line(x, bottom - 2, x + 4 * s, bottom - 2);
        line(x, bottom - 3, x + 3 * s, bottom - 3);
    } else if (m_kind == kTlLabel) {
        d->SetPen(view->palette[kTlLabelLine]);
        line(x, top, x, bottom);
        line(x - 2, top, x + 3, top);
        line(x - 1, top + 1, x + 2, top + 1);
        d->SetBkMode(TRANSPARENT);
        d->SetFont(view->labelFontFace, view->labelFontSize, view->palette[kTlLabelText]);
        d->DrawText(x + 3, top, m_label);
        int cx = 0, cy = 0;
        if (d->GetTextExtent(m_label, &cx, &cy))
            m_labelExtent = RECT{0, 0, cx, cy};
    }
}

BOOL CCvTimelineMarker::GetEditResult(TIMELINE_EDIT_RESULT* result)
{
    // A marker is a single moment, so both times are the same.
    result->t[0] = m_time;
    result->t[1] = m_time;
    result->value = 0.0f;
    result->kind = 1;
    return TRUE;
}

BOOL CCvTimelineMarker::GetToolTipText(const TIMELINECTRL_TEXTS* texts, QString& text)
{
    // The match is exact: a marker of mixed kind has no tip.
    switch (m_kind) {
    case kTlIntroAnchor: text = texts->text[9]; return TRUE;
    case kTlOutroAnchor: text = texts->text[10]; return TRUE;
    case kTlLoopStart: text = texts->text[11]; return TRUE;
    case kTlLoopEnd: text = texts->text[12]; return TRUE;
    default: return FALSE;
    }
}

BOOL CCvTimelineMarker::GetText(QString& text)
{
    if (m_kind != kTlLabel)
        return FALSE;
    text = m_label;
    return TRUE;
}
