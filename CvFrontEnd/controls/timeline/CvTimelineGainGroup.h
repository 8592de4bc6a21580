// A track's gain envelopes. An envelope (CCvTimelineGainGroup) holds points sorted by time and
// the lines joining them, from the track span's start to its end. A point's value maps to a y
// in the envelope area: the lower 80 % holds -50..0 dB, the upper part 0..+10 dB, 0 dB between
// two 4-pixel dead bands; the effect kind maps 0..1 linearly. The group owns points and lines;
// lines hold their points, a point only borrows its lines (the group clears them first).
#pragma once

#include <vector>

#include "CvTimelineCtrlItem.h"
#include "CvTimelineMarker.h"

class CCvTimelineGainLink;

// A line's hit area: a band of half height 6 around it, between its two x positions.
class CParallelogram {
public:
    virtual ~CParallelogram() = default;
    void Set(int x0, int y0, int x1, int y1);
    BOOL Contains(int x, int y) const;

    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int halfHeight = 6;
};

class CCvTimelineGainMarker : public CCvTimelineCtrlItem {
public:
    CCvTimelineGainMarker(int objectId, int kind, float value, const CMusicTime& time);

    int GetKind() override { return kTlKindGainMarker; }
    void Layout(TIMELINE_VIEW* view, const RECT* area, TIMELINE_DRAG* drag) override;
    BOOL CanGrab() override { return TRUE; }
    BOOL IsEditable() override { return TRUE; }
    BOOL GetEditResult(TIMELINE_EDIT_RESULT* result) override;
    BOOL GetToolTipText(const TIMELINECTRL_TEXTS* texts, QString& text) override;
    float GetValue() override { return m_value; }
    BOOL GetDragToolTipText(const TIMELINECTRL_TEXTS* texts, QString& text) override
    {
        return GetToolTipText(texts, text);
    }
    virtual void PaintPoint(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view, const CColor& colour);

    // A value that is not a number draws at the bottom of the area.
    int ValueToY(float value) const;
    float YToValue(int y) const;
    void SetLimits(const CMusicTime& lower, const CMusicTime& upper)
    {
        m_lower = lower;
        m_upper = upper;
    }

    int MarkerKind() const { return m_kind; }
    const CMusicTime& Time() const { return m_time; }
    int CurrentX() const { return m_x; }
    int CurrentY() const { return m_y; }
    void SetArea(const RECT& area) { m_lane = area; }
    void SetValueLocked(BOOL locked) { m_valueLocked = locked; }
    std::vector<CCvTimelineGainLink*>& Lines() { return m_lines; }

private:
    int m_kind;
    float m_value;
    CMusicTime m_time, m_preDragTime;
    int m_x = 0, m_y = 0, m_dragStartX = 0, m_dragStartY = 0;
    CMusicTime m_lower, m_upper;
    int m_dragging = 0;
    int m_valueLocked = 0;
    std::vector<CCvTimelineGainLink*> m_lines;
};

class CCvTimelineGainLink : public CCvTimelineCtrlItem {
public:
    int GetKind() override { return kTlKindGainLink; }
    void Layout(TIMELINE_VIEW* view, const RECT* area, TIMELINE_DRAG* drag) override;
    void Paint(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view) override;
    BOOL CanGrab() override { return TRUE; }
    BOOL HitTest(int x, int y, CCvTimelineCtrlItem** hit) override;
    // Appends the line's points, not the line: dragging a line moves both ends.
    BOOL HitTestAll(int x, int y, TimelineItemList& list) override;

    void SetEnds(CCvTimelineGainMarker* from, CCvTimelineGainMarker* to);
    void SetFromStart(const CMusicTime& start, CCvTimelineGainMarker* to);
    void SetToEnd(CCvTimelineGainMarker* from, const CMusicTime& end);
    void Clear();

    int X0() const { return m_x0; }
    int Y0() const { return m_y0; }
    int X1() const { return m_x1; }
    int Y1() const { return m_y1; }

private:
    CSmartPtr<CCvTimelineGainMarker> m_from, m_to;
    int m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0;
    CParallelogram m_hit;
    CMusicTime m_startTime, m_endTime;
};

class CCvTimelineGainGroup : public CCvTimelineCtrlItem {
public:
    ~CCvTimelineGainGroup() override;

    void Layout(TIMELINE_VIEW* view, const RECT* area, TIMELINE_DRAG* drag) override;
    virtual void PaintEnvelope(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view, const CColor& colour,
                               BOOL points);
    virtual BOOL HitTestEnvelope(int x, int y, CCvTimelineCtrlItem** hit, BOOL points);
    virtual BOOL HitTestAllEnvelope(int x, int y, TimelineItemList& list, BOOL points);

    // Adds one point per record (the points accumulate over calls) and rebuilds the lines and
    // the limits over the span.
    void Build(int kind, const std::vector<TIMELINE_MARKER_RECORD>& records, const CMusicTime& spanStart,
               const CMusicTime& spanEnd);
    // The volume points following a marker of that kind: value-locked, limited to the span,
    // appended to list.
    void SelectFollowers(int markerKind, const CMusicTime& spanStart, const CMusicTime& spanEnd,
                         TimelineItemList& list);

    const std::vector<CSmartPtr<CCvTimelineGainMarker>>& Points() const { return m_points; }
    const std::vector<CSmartPtr<CCvTimelineGainLink>>& Links() const { return m_links; }

private:
    void DropLines();

    std::vector<CSmartPtr<CCvTimelineGainMarker>> m_points;
    std::vector<CSmartPtr<CCvTimelineGainLink>> m_links;
};
