// The edit, play and performance cursors: a vertical line over the track area, drawn while the
// state is non-zero; the performance cursor also shades everything left of it, whatever its
// state, so played-through time stays marked after the performance stops.
#pragma once

#include "CvTimelineCtrlItem.h"

class CCvTimelineCursor : public CCvTimelineCtrlItem {
public:
    enum { kEdit = 0, kPlay = 1 };
    CCvTimelineCursor(int kind, int shade) : m_kind(kind), m_shade(shade) {}

    void Layout(TIMELINE_VIEW* view, const RECT* lane, TIMELINE_DRAG* drag) override;
    void Paint(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view) override;

    CMusicTime m_time;
    int m_state = 0;

    const RECT& LineRect() const { return m_line; }
    const RECT& ShadeRect() const { return m_shadeRect; }

private:
    int m_kind;
    int m_shade;
    RECT m_line;
    RECT m_shadeRect;
};

// One end of the selected range: a line in the range colour, grabbable (its drag moves the
// end to the snapped time under the mouse) and never part of the selection.
class CCvTimelineRangeEdge : public CCvTimelineCtrlItem {
public:
    int GetKind() override { return kTlKindRangeEdge; }
    void Layout(TIMELINE_VIEW* view, const RECT* lane, TIMELINE_DRAG* drag) override;
    void Paint(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view) override;
    BOOL CanGrab() override { return TRUE; }
    BOOL GetEditResult(TIMELINE_EDIT_RESULT* result) override { return TRUE; }
    int GetSelectClass() override { return 2; }

    CMusicTime m_time;
    int m_shown = 0;
};
