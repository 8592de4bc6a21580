// One audible part of a track's layer: a body with beat bars and the waveform plot, a handle
// bar along its top that moves it, and edges at its ends that crop it (moving the content's
// in or out point with the edge) or, for segments with flag 0x2 and not 0x4, change its length.
// The segment owns its handle and edges; they point back to it until ReleaseParts, which the
// track calls when it lets the segment go (breaking the reference cycle).
#pragma once

#include <vector>

#include "CvTimelineCtrlItem.h"

class CCvTimelineSegHandle;
class CCvTimelineSegEdge;

constexpr int kTlSegmentLocked = 0x8;
constexpr int kTlSegmentHasLength = 0x2;
constexpr int kTlSegmentNoLength = 0x4;

class CCvTimelineSegment : public CCvTimelineCtrlItem {
public:
    CCvTimelineSegment();

    int GetKind() override { return kTlKindSegmentBody; }
    void Layout(TIMELINE_VIEW* view, const RECT* lane, TIMELINE_DRAG* drag) override;
    BOOL HitTest(int x, int y, CCvTimelineCtrlItem** hit) override;
    BOOL HitTestAll(int x, int y, TimelineItemList& list) override;
    BOOL GetEditResult(TIMELINE_EDIT_RESULT* result) override;
    BOOL GetTimeRange(CMusicTime* start, CMusicTime* end) override;

    virtual void PaintPlot(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view, int trackValue);
    // The track's picture slot: draws nothing.
    virtual void PaintBitmap(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view, const QImage* bitmap) {}
    virtual void PaintBody(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view);
    // Resamples the cache (maxima per output step) for t0..t1; FALSE when t0 lies past it.
    virtual BOOL GetCachedPlot(int trackValue, int layerIndex, CMusicTime t0, const CMusicTime& t1,
                               const CMusicTime& step, std::vector<float>& values);

    void SetData(int itemValue, int trackValue, int layerIndex, const CMusicTime& start, const CMusicTime& end,
                 int flags);
    void DragStart(const CMusicTime& time, BOOL lengthEdge);
    void DragEnd(const CMusicTime& time, BOOL lengthEdge);
    void ResetPlotCache();
    CSmartPtr<CCvTimelineSegHandle> GetHandle() { return m_handle; }
    // Drops the handle and edges (they keep the segment alive otherwise).
    void ReleaseParts();

    BOOL IsLocked() const { return (m_flags & kTlSegmentLocked) != 0; }
    int TrackValue() const { return m_trackValue; }
    const CMusicTime& Start() const { return m_start; }
    const CMusicTime& End() const { return m_end; }
    CSmartPtr<CCvTimelineSegEdge> Edge(int kind) const;
    size_t CachedValues() const { return m_cache.size(); }

private:
    // The first pixel column the body and plot paint.
    int FirstColumn(const TIMELINE_VIEW* view) const;
    void PaintPlotPart(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view, int trackValue, int xa, int xb,
                       int fill, int line);

    CMusicTime m_start, m_preStart, m_startOffsetShift;
    CMusicTime m_end, m_preEnd, m_endOffsetShift;
    int m_flags = 0;
    int m_trackValue = 0;
    int m_layerIndex = 0;
    int m_dragStarted = 0;
    CMusicTime m_anchor;
    CMusicTime m_shift;
    std::vector<float> m_cache;
    CMusicTime m_cachedStep, m_cachedStart, m_cachedEnd;
    CSmartPtr<CCvTimelineSegHandle> m_handle;
    CSmartPtr<CCvTimelineSegEdge> m_startEdge, m_endEdge, m_startLengthEdge, m_endLengthEdge;
};

class CCvTimelineSegHandle : public CCvTimelineCtrlItem {
public:
    explicit CCvTimelineSegHandle(CCvTimelineSegment* segment) { m_segment.AssignRaw(segment); }

    int GetKind() override { return m_segment->IsLocked() ? kTlKindOther : kTlKindSegmentHandle; }
    BOOL CanGrab() override { return TRUE; }
    BOOL HitTestAll(int x, int y, TimelineItemList& list) override;
    BOOL AddDragTarget(TimelineItemList& list) override;
    void SetSelected(BOOL selected) override;
    int GetSelectClass() override { return 1; }
    BOOL GetToolTipText(const TIMELINECTRL_TEXTS* texts, QString& text) override;
    BOOL GetTimeRange(CMusicTime* start, CMusicTime* end) override { return m_segment->GetTimeRange(start, end); }
    virtual void PaintHandle(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view, BOOL highlighted, int trackValue);

    CCvTimelineSegment* Segment() const { return m_segment.Get(); }

private:
    CSmartPtr<CCvTimelineSegment> m_segment;
};

class CCvTimelineSegEdge : public CCvTimelineCtrlItem {
public:
    CCvTimelineSegEdge(CCvTimelineSegment* segment, int isStart, int lengthEdge)
        : m_isStart(isStart), m_lengthEdge(lengthEdge)
    {
        m_segment.AssignRaw(segment);
    }

    int GetKind() override;
    // With a drag: moves its end of the segment to the snapped time under the mouse, stopping
    // one pixel's time short of the other end so the segment never turns inside out.
    void Layout(TIMELINE_VIEW* view, const RECT* lane, TIMELINE_DRAG* drag) override;
    BOOL CanGrab() override { return TRUE; }
    BOOL GetEditResult(TIMELINE_EDIT_RESULT* result) override { return m_segment->GetEditResult(result); }
    BOOL GetToolTipText(const TIMELINECTRL_TEXTS* texts, QString& text) override;

private:
    CSmartPtr<CCvTimelineSegment> m_segment;
    int m_isStart;
    int m_lengthEdge;
};
