/*
 * Hit-tests elements by rectangle; HitTestAll goes through the virtual HitTest, so overriding that
 * one also changes what a drag picks up.
 */
#include "CvTimelineCtrlItem.h"

BOOL CCvTimelineCtrlItem::HitTest(int x, int y, CCvTimelineCtrlItem** hit)
{
    if (!TimelinePtInRect(m_rect, x, y))
        return FALSE;
    *hit = this;
    return TRUE;
}

BOOL CCvTimelineCtrlItem::HitTestAll(int x, int y, TimelineItemList& list)
{
    CCvTimelineCtrlItem* hit = nullptr;
    if (!HitTest(x, y, &hit))
        return FALSE;
    list.push_back(TimelineHold(this));
    return TRUE;
}
