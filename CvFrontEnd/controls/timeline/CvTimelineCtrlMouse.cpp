// The timeline control's mouse, selection, context-menu and drop-feedback handling.
#include <algorithm>
#include <cstdlib>

#include "CvTimelineCtrl.h"
#include "CvTimelineGainGroup.h"

// The range edges are asked before the strips, so an edge lying over a segment wins. The pointer
// is borrowed; callers that keep it wrap it in TimelineHold.
CCvTimelineCtrlItem* CCvTimelineCtrl::HitTest(int x, int y)
{
    CCvTimelineCtrlItem* hit = nullptr;
    if (m_rangeStart->HitTest(x, y, &hit) || m_rangeEnd->HitTest(x, y, &hit))
        return hit;
    for (auto& s : m_strips)
        if (s->HitTest(x, y, &hit))
            return hit;
    return nullptr;
}

BOOL CCvTimelineCtrl::HitTestAll(TimelineItemList& list, int x, int y)
{
    if (m_rangeStart->HitTestAll(x, y, list) || m_rangeEnd->HitTestAll(x, y, list))
        return TRUE;
    for (auto& s : m_strips)
        if (s->HitTestAll(x, y, list))
            return TRUE;
    return FALSE;
}

int CCvTimelineCtrl::TrackAt(int x, int y)
{
    int value = -1;
    for (auto& s : m_strips)
        if (s->TrackAt(&value, x, y))
            return value;
    return -1;
}

BOOL CCvTimelineCtrl::GetEditableValueAt(int x, int y, int* value)
{
    CCvTimelineCtrlItem* hit = HitTest(x, y);
    if (!hit || !hit->IsEditable())
        return FALSE;
    *value = hit->GetItemValue();
    return TRUE;
}

BOOL CCvTimelineCtrl::IsInSelection(CCvTimelineCtrlItem* item) const
{
    return std::any_of(m_selection.begin(), m_selection.end(), [item](const TimelineItemPtr& p) { return p.Get() == item; });
}

// Strictly more than the threshold on either axis: after a press at x 100, 106 is still a click
// and 107 starts a drag.
BOOL CCvTimelineCtrl::IsDragStarted(int x, int y) const
{
    return std::abs(x - m_downX) > kDragThreshold || std::abs(y - m_downY) > kDragThreshold;
}

BOOL CCvTimelineCtrl::IsInSelectedRange(int x, int y)
{
    CMusicTime start, end;
    if (!IsTrackHighlighted(TrackAt(x, y)) || !GetRange(&start, &end))
        return FALSE;
    const CMusicTime t = XToTime(x);
    return start <= t && t <= end;
}

// The flags are reset first because the strips share these elements, which would otherwise stay
// marked as selected. The range and the context-menu element go too, but m_view.selectedTracks is
// left alone.
void CCvTimelineCtrl::ClearSelection()
{
    for (auto& item : m_selection)
        item->SetSelected(FALSE);
    m_selection.clear();
    m_rangeStart->m_shown = 0;
    m_rangeEnd->m_shown = 0;
    LayoutRangeEdges();
    m_contextItem.Release();
}

// Selects what CollectSpan finds between the earlier start and the later end: 4..8 and 12..16 give
// 4..16, whichever was clicked first. If either has no time range, nothing changes.
void CCvTimelineCtrl::SelectSpan(CCvTimelineCtrlItem* first, CCvTimelineCtrlItem* other)
{
    CMusicTime s1, e1, s2, e2;
    if (!first->GetTimeRange(&s1, &e1) || !other->GetTimeRange(&s2, &e2))
        return;
    // ClickSelect passes the front of m_selection, which ClearSelection empties below; this
    // reference keeps the element alive.
    const TimelineItemPtr keep = TimelineHold(first);
    TimelineItemList list;
    for (auto& s : m_strips)
        s->CollectSpan(&m_view, std::min(s1, s2), std::max(e1, e2), list);
    // first goes to the front without appearing twice, so it stays the anchor from which the next
    // shift-click spans.
    std::erase_if(list, [first](const TimelineItemPtr& p) { return p.Get() == first; });
    list.insert(list.begin(), keep);
    ClearSelection();
    m_selection = list;
    for (auto& item : m_selection)
        item->SetSelected(TRUE);
}

void CCvTimelineCtrl::ClickSelect(int flags, int x, int y)
{
    const int track = TrackAt(x, y);
    m_view.selectedTracks.clear();
    if (track != -1)
        m_view.selectedTracks.push_back(track);
    if (m_view.owner)
        m_view.owner->OnSelectionChanged();
    const TimelineItemPtr hit = TimelineHold(HitTest(x, y));
    if (flags & kTlShift) {
        if (m_selection.empty()) {
            m_dragMode = 5;
            // A range already shown keeps its start, since the button up after the previous
            // shift-click moved the edit cursor. With the cursor at beat 8, shift-clicks at 16 and
            // 24 give 8..16, then 8..24 and not 16..24.
            if (!m_rangeStart->m_shown)
                m_rangeStart->m_time = m_editCursor->m_time;
            m_rangeEnd->m_time = TimelineSnappedTimeAtX(&m_view, x);
            m_rangeStart->m_shown = 1;
            m_rangeEnd->m_shown = 1;
            LayoutRangeEdges();
        } else if (hit && hit->GetSelectClass() != 0) {
            SelectSpan(m_selection.front().Get(), hit.Get());
        } else if (hit) {
            ClearSelection();
        }
        Invalidate();
        return;
    }
    // Without Control the old selection and the range go. The IsInSelection test keeps an element
    // from entering the list twice, so Control-clicking a selected one leaves it selected.
    if (!(flags & kTlControl))
        ClearSelection();
    if (hit && hit->GetSelectClass() != 0 && !IsInSelection(hit.Get())) {
        hit->SetSelected(TRUE);
        m_selection.push_back(hit);
    }
    Invalidate();
}

void CCvTimelineCtrl::OnLButtonDown(int flags, int x, int y)
{
    HoldAutoScroll(kAutoScrollHold);
    m_downX = x;
    m_downY = y;
    m_dragMode = 0;
    m_dragList.clear();
    m_tipX = m_tipY = -1;
    bool keepSelection = false;
    CCvTimelineCtrlItem* hit = HitTest(x, y);
    if (hit && hit->CanGrab()) {
        m_dragMode = 1;
        // Grabbing a range edge or a selected element must not run ClickSelect yet: its
        // ClearSelection would hide the edge, or break up a multiple selection before it can be
        // dragged. For mode 2, OnLButtonUp makes up for the click when no drag followed.
        if (hit->GetSelectClass() == 2) {
            keepSelection = true;
        } else if (IsInSelection(hit)) {
            m_dragMode = 2;
            keepSelection = true;
        }
    }
    // The mode has to be set before ClickSelect, which changes it to 5 when a shift-click starts a
    // range.
    if (m_dragMode == 0)
        m_dragMode = 4;
    if (!keepSelection)
        ClickSelect(flags, x, y);
}

void CCvTimelineCtrl::OnMouseMove(int x, int y)
{
    m_lastX = x;
    m_lastY = y;
    m_hoverKind = 0;
    switch (m_dragMode) {
    case 1:
    case 2:
        if (CCvTimelineCtrlItem* hit = HitTest(m_downX, m_downY))
            m_hoverKind = hit->GetKind();
        break;
    case 4:
        if (IsDragStarted(x, y)) {
            m_dragMode = 5;
            m_rangeStart->m_shown = 1;
            m_rangeEnd->m_shown = 1;
            // The range starts at the press point, not where the threshold was crossed: pressed at
            // 100 and noticed at 107, it runs from the snapped time at 100.
            m_rangeStart->m_time = TimelineSnappedTimeAtX(&m_view, m_downX);
            m_rangeEnd->m_time = TimelineSnappedTimeAtX(&m_view, x);
            LayoutRangeEdges();
            Invalidate();
        }
        break;
    case 5:
        m_rangeEnd->m_time = TimelineSnappedTimeAtX(&m_view, x);
        LayoutRangeEdges();
        Invalidate();
        break;
    default:
        if (CCvTimelineCtrlItem* hit = HitTest(x, y))
            m_hoverKind = hit->GetKind();
        break;
    }

    // m_hover is the element whose tooltip was last shown, so moving within it does not show the
    // tip again.
    if (m_dragMode == 0) {
        CCvTimelineCtrlItem* hit = HitTest(x, y);
        if (!hit) {
            m_hover.Release();
            if (m_window)
                m_window->ResetToolTip();
        } else if (hit != m_hover.Get()) {
            QString text;
            if (hit->GetToolTipText(&m_texts, text)) {
                m_hover = TimelineHold(hit);
                if (m_window)
                    m_window->ShowToolTip(text, hit->GetRect(), FALSE);
            } else {
                m_hover.Release();
                if (m_window)
                    m_window->ResetToolTip();
            }
        }
    }

    // The press point is tested again, as the pointer may have left the element by now. A plain
    // click has already put a selectable element in the selection, so the whole selection moves;
    // range edges and unselectable elements go through HitTestAll.
    if ((m_dragMode == 1 || m_dragMode == 2) && IsDragStarted(x, y)) {
        m_dragMode = 3;
        m_dragList.clear();
        CCvTimelineCtrlItem* hit = HitTest(m_downX, m_downY);
        if (hit && IsInSelection(hit)) {
            for (auto& item : m_selection)
                item->AddDragTarget(m_dragList);
        } else {
            HitTestAll(m_dragList, m_downX, m_downY);
        }
        for (auto& s : m_strips)
            s->BringDragTargetsToFront(m_dragList);
    }

    if (!m_dragList.empty()) {
        TIMELINE_DRAG drag;
        drag.downX = m_downX;
        drag.downY = m_downY;
        drag.x = x;
        drag.y = y;
        drag.snappedX = x;
        drag.snappedY = y;
        if (m_view.snapEnabled)
            TimeToX(TimelineSnappedTimeAtX(&m_view, x), &drag.snappedX);
        // A copy: laying an element out never changes the list, but the list must outlive it.
        const TimelineItemList list = m_dragList;
        for (auto& item : list)
            item->Layout(&m_view, nullptr, &drag);
        QString text;
        if (list.front()->GetDragToolTipText(&m_texts, text) && (x != m_tipX || y != m_tipY)) {
            if (m_window)
                m_window->ShowToolTip(text, m_view.client, TRUE);
            m_tipX = x;
            m_tipY = y;
        }
        Invalidate();
    }
}

void CCvTimelineCtrl::OnLButtonUp(int flags, int x, int y)
{
    if (ICvTimelineCtrlCallback* owner = m_view.owner) {
        switch (m_dragMode) {
        case 3: {
            bool committed = false;
            // A copy, since the owner is called inside the loop and a CancelDrag from there would
            // clear m_dragList.
            const TimelineItemList list = m_dragList;
            for (auto& item : list) {
                TIMELINE_EDIT_RESULT r;
                if (!item->GetEditResult(&r))
                    continue;
                if (r.kind == 1) {
                    QString text;
                    item->GetText(text);
                    owner->OnItemValueChanged(item->GetItemValue(), &r.t[0], r.value, &text);
                    committed = true;
                } else if (r.kind == 2) {
                    owner->OnSegmentChanged(item->GetItemValue(), &r.t[0], &r.t[1], nullptr, &r.t[2], &r.t[3],
                                            &r.t[4], &r.t[5]);
                    committed = true;
                }
            }
            // Sent once after all elements have reported: three changed segments give three
            // OnSegmentChanged calls and one OnEditsDone.
            if (committed)
                owner->OnEditsDone();
            break;
        }
        case 5:
        case 6:
            m_rangeEnd->m_time = TimelineSnappedTimeAtX(&m_view, x);
            LayoutRangeEdges();
            break;
        // A press on a selected element that never became a drag: the click held back at button
        // down happens now, at the press point. Without modifiers it leaves only that element
        // selected.
        case 2:
            ClickSelect(flags, m_downX, m_downY);
            break;
        case 0:
        case 1:
        case 4:
            m_rangeStart->m_shown = 0;
            m_rangeEnd->m_shown = 0;
            LayoutRangeEdges();
            break;
        default:
            break;
        }
    }
    m_dragList.clear();
    m_tipX = m_tipY = -1;
    const CMusicTime at = XToTime(x);
    // The raw time is tested against the visible range and snapped afterwards. With Control the
    // owner gets a performance position and the edit cursor stays put.
    if (m_view.owner && m_view.visibleStart <= at && at <= m_view.visibleEnd) {
        CMusicTime t = at;
        SnapTime(&t);
        if (flags & kTlControl) {
            m_view.owner->OnSetPerformancePosition(t);
        } else {
            SetEditCursor(t);
            m_view.owner->OnEditCursorMoved(t);
        }
    }
    m_dragMode = 0;
    Invalidate();
}

void CCvTimelineCtrl::CancelDrag()
{
    m_dragList.clear();
    m_tipX = m_tipY = -1;
    m_dragMode = 0;
}

void CCvTimelineCtrl::OnRButtonDown(int flags, int x, int y)
{
    if (IsInSelectedRange(x, y))
        return;  // the range stays for the context menu
    OnLButtonDown(flags, x, y);
    OnLButtonUp(flags, x, y);
}

void CCvTimelineCtrl::OnLButtonDblClk(int flags, int x, int)
{
    if (!m_view.owner || x < m_view.trackArea.left)
        return;
    const CMusicTime t = XToTime(x);
    if (flags & kTlControl)
        m_view.owner->OnCtrlDoubleClick(t);
    else
        m_view.owner->OnDoubleClick(t);
}

void CCvTimelineCtrl::OnContextMenu(int screenX, int screenY, int x, int y)
{
    HoldAutoScroll(kAutoScrollHold);
    const int track = TrackAt(x, y);
    if (!m_view.owner)
        return;
    int value = 0;
    if (GetEditableValueAt(x, y, &value)) {
        // Stored before the owner is called, because its handler may already ask for the context
        // item's value or text. The reference keeps the element usable until ClearSelection or the
        // next context menu on an editable element.
        m_contextItem = TimelineHold(HitTest(x, y));
        m_view.owner->OnItemContextMenu(screenX, screenY, value);
    } else {
        m_view.owner->OnTrackContextMenu(screenX, screenY, track, IsInSelectedRange(x, y));
    }
}

BOOL CCvTimelineCtrl::GetContextItemValue(int* value, RECT* rect)
{
    if (!m_contextItem)
        return FALSE;
    *value = m_contextItem->GetItemValue();
    if (rect)
        *rect = m_contextItem->GetRect();
    return TRUE;
}

BOOL CCvTimelineCtrl::GetContextItemText(QString& text)
{
    return m_contextItem ? m_contextItem->GetText(text) : FALSE;
}

BOOL CCvTimelineCtrl::GetContextItemFloat(float* value)
{
    if (!m_contextItem)
        return FALSE;
    *value = m_contextItem->GetValue();
    return TRUE;
}

BOOL CCvTimelineCtrl::GetContextItemRange(float* minimum, float* maximum)
{
    if (!m_contextItem)
        return FALSE;
    *minimum = -50.0f;
    *maximum = 10.0f;
    if (auto* point = dynamic_cast<CCvTimelineGainMarker*>(m_contextItem.Get()); point &&
        (point->MarkerKind() & kTlGainEffect)) {
        *minimum = 0.0f;
        *maximum = 1.0f;
    }
    return TRUE;
}

// A range wins over selected elements and gives kind 1 with the selected tracks. Otherwise the
// item values are returned with kind 2, and the loop does not fill start and end. On FALSE kind is
// not written, so look at the result first.
BOOL CCvTimelineCtrl::GetSelection(CMusicTime* start, CMusicTime* end, std::vector<int>* values, int* kind)
{
    if (GetRange(start, end)) {
        *values = m_view.selectedTracks;
        *kind = 1;
        return TRUE;
    }
    values->clear();
    BOOL any = FALSE;
    for (auto& item : m_selection) {
        values->push_back(item->GetItemValue());
        if (item->GetSelectClass() == 1) {
            *kind = 2;
            any = TRUE;
        }
    }
    return any;
}

BOOL CCvTimelineCtrl::FindSoloedStrip(int* index)
{
    for (size_t i = 0; i < m_strips.size(); ++i) {
        if (m_view.owner->IsTrackSoloed(int(i))) {
            *index = int(i);
            return TRUE;
        }
    }
    return FALSE;
}

void CCvTimelineCtrl::ToggleRangeSelection()
{
    if (!m_view.owner)
        return;
    int strip = 0;
    int x = 0;
    // The second toggle plays a button up at the edit cursor, which fixes the range end there and
    // returns to mode 0: begun at beat 4 and ended with the cursor at 12, the range is 4..12.
    if (m_dragMode == 6) {
        if (!FindSoloedStrip(&strip))
            return;
        TimeToX(m_editCursor->m_time, &x);
        OnLButtonUp(0, x, m_strips[size_t(strip)]->GetRect().top + 13);
        return;
    }
    HoldAutoScroll(kAutoScrollHold);
    m_dragMode = 0;
    if (!FindSoloedStrip(&strip))
        return;
    TimeToX(m_editCursor->m_time, &x);
    m_downX = x;
    m_downY = m_strips[size_t(strip)]->GetRect().top + 13;
    // This must come before the range is set up, as the ClearSelection inside hides both edges.
    // The range then starts empty, with both ends on the edit cursor.
    ClickSelect(0, m_downX, m_downY);
    m_dragList.clear();
    m_dragMode = 6;
    m_rangeStart->m_time = m_editCursor->m_time;
    m_rangeEnd->m_time = m_editCursor->m_time;
    m_rangeStart->m_shown = 1;
    m_rangeEnd->m_shown = 1;
    LayoutRangeEdges();
    Invalidate();
}

// Shows one of three kinds of feedback: atTime alone puts a line at the snapped time, atTime with
// hide swaps the line for the highlight, and without atTime the track under the pointer becomes
// the target, or the highlight comes on if there is none.
void CCvTimelineCtrl::SetDropPosition(BOOL atTime, BOOL hide, int x, int y)
{
    HoldAutoScroll(kAutoScrollHold);
    const RECT& area = m_view.trackArea;
    if (atTime && !hide) {
        if (m_dropHighlight) {
            m_dropHighlight = 0;
            Invalidate();
        }
        x = std::clamp(x, int(area.left), int(area.right));
        int nx = x;
        TimeToX(TimelineSnappedTimeAtX(&m_view, x), &nx);
        if (nx != m_dropX) {
            // One rectangle covers the old and the new line: moving from 100 to 140 repaints 99 up
            // to 142. An m_dropX of -1 means no line yet, so only the new position counts.
            const int a = m_dropX == -1 ? nx : std::min(m_dropX, nx);
            const int b = m_dropX == -1 ? nx : std::max(m_dropX, nx);
            InvalidateRect(RECT{a - 1, area.top, b + 2, area.bottom});
            m_dropX = nx;
        }
        return;
    }
    if (atTime) {
        m_dropX = -1;
        if (!m_dropHighlight) {
            m_dropHighlight = 1;
            Invalidate();
        }
        return;
    }
    m_view.stripDropActive = 1;
    m_view.dropInRange = 0;
    const int track = TrackAt(x, y);
    if (track != -1) {
        if (track != m_view.dropTrack || m_dropHighlight)
            Invalidate();
        m_dropHighlight = 0;
        m_view.dropTrack = track;
        CMusicTime start, end;
        const CMusicTime t = XToTime(x);
        // Both ends count as inside: with a range of 4..8, a drop at 8 still targets the range.
        if (IsTrackHighlighted(track) && GetRange(&start, &end) && start <= t && t <= end)
            m_view.dropInRange = 1;
        Invalidate();
    } else {
        if (m_view.dropTrack != -1 || !m_dropHighlight)
            Invalidate();
        m_view.dropTrack = -1;
        m_dropHighlight = 1;
    }
}

// Forgets the target as well, so GetDropPosition has to be read before this call.
void CCvTimelineCtrl::ClearDropPosition()
{
    m_dropX = -1;
    m_view.dropTrack = -1;
    m_dropHighlight = 0;
    m_view.stripDropActive = 0;
    m_view.dropInRange = 0;
    Invalidate();
}

// The result covers track and range only. Given a track pointer it is TRUE even when the value
// stored is -1, so test that value. The time is written only while a drop line is set.
BOOL CCvTimelineCtrl::GetDropPosition(int* track, CMusicTime* time, CMusicTime* rangeStart, CMusicTime* rangeEnd)
{
    BOOL result = FALSE;
    if (m_dropX != -1 && time)
        *time = TimelineSnappedTimeAtX(&m_view, m_dropX);
    if (track) {
        *track = m_view.dropTrack;
        result = TRUE;
    }
    if (rangeStart && rangeEnd && m_view.dropInRange) {
        *rangeStart = m_view.rangeStart;
        *rangeEnd = m_view.rangeEnd;
        result = TRUE;
    }
    return result;
}
