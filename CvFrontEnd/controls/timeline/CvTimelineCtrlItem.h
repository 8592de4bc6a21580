// The base of everything the timeline draws: a reference-counted element with a hit and
// repaint rectangle, a lane, the owner's item value and a selected flag. Elements are shared
// between the strip tree, the selection and drag lists and the hover pointer.
#pragma once

#include <QString>

#include <vector>

#include "CSmartPtr.h"
#include "CSmartPtrTarget.h"
#include "DrawUtil.h"
#include "TimelineView.h"

class CCvTimelineCtrlItem;
using TimelineItemPtr = CSmartPtr<CCvTimelineCtrlItem>;
using TimelineItemList = std::vector<TimelineItemPtr>;

// Element kinds; the hover kind chooses the mouse cursor.
enum TimelineItemKind : int {
    kTlKindOther = 0,
    kTlKindMarker = 1,
    kTlKindGainMarker = 2,
    kTlKindGainLink = 3,
    kTlKindRangeEdge = 4,
    kTlKindSegmentBody = 5,
    kTlKindSegmentHandle = 6,
    kTlKindStartCropEdge = 7,
    kTlKindEndCropEdge = 8,
    kTlKindStartLengthEdge = 9,
    kTlKindEndLengthEdge = 10,
};

class CCvTimelineCtrlItem : public CSmartPtrTarget {
public:
    ~CCvTimelineCtrlItem() override = default;

    virtual int GetKind() { return kTlKindOther; }
    virtual void Layout(TIMELINE_VIEW* view, const RECT* lane, TIMELINE_DRAG* drag) {}
    virtual void Paint(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view) {}
    virtual BOOL CanGrab() { return FALSE; }
    virtual BOOL IsEditable() { return FALSE; }
    virtual void SetItemValue(int value) { m_itemValue = value; }
    virtual int GetItemValue() { return m_itemValue; }
    // TRUE and the claiming element (borrowed) when the point is inside.
    virtual BOOL HitTest(int x, int y, CCvTimelineCtrlItem** hit);
    // Appends what a drag from the point moves; TRUE when anything claimed the point.
    virtual BOOL HitTestAll(int x, int y, TimelineItemList& list);
    virtual BOOL AddDragTarget(TimelineItemList& list) { return FALSE; }
    virtual BOOL IsVisible() { return !m_rect.IsEmpty(); }
    virtual RECT GetRect() { return m_rect; }
    virtual BOOL GetEditResult(TIMELINE_EDIT_RESULT* result) { return FALSE; }
    virtual void SetRect(const RECT& rect) { m_rect = rect; }
    virtual void SetSelected(BOOL selected) { m_selected = selected; }
    virtual BOOL GetSelected() { return m_selected; }
    // 0 cannot be selected, 1 selectable, 2 a range edge.
    virtual int GetSelectClass() { return 0; }
    virtual BOOL GetToolTipText(const TIMELINECTRL_TEXTS* texts, QString& text) { return FALSE; }
    virtual BOOL GetTimeRange(CMusicTime* start, CMusicTime* end) { return FALSE; }
    virtual float GetValue() { return 0.0f; }
    virtual BOOL GetText(QString& text) { return FALSE; }
    virtual BOOL GetDragToolTipText(const TIMELINECTRL_TEXTS* texts, QString& text) { return FALSE; }

    const RECT& LaneRect() const { return m_lane; }

protected:
    RECT m_rect;
    RECT m_lane;
    int m_itemValue = 0;
    int m_selected = 0;
};

// A new reference to p (empty for null).
inline TimelineItemPtr TimelineHold(CCvTimelineCtrlItem* p)
{
    TimelineItemPtr ptr;
    ptr.AssignRaw(p);
    return ptr;
}
