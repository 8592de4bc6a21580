// The timeline editor's model, painter and mouse logic (not a window: the timeline window owns
// one, forwards its messages, lends it a drawing interface and a window callback). Four strips
// hold tracks; a track holds segments, markers and envelopes; cursors, range edges, the snap
// grid and drop feedback are drawn over them. Positions are musical times mapped linearly to
// pixels: scale = beat / 1024 x (int)2^level, level 0..14.
//
// Drag modes (OnLButtonDown, OnMouseMove, OnLButtonUp, CancelDrag, ToggleRangeSelection):
//   0 idle -> 1/2 button down on a grabbable element (2: it was selected) -> 3 dragging the
//   drag list once the mouse moved more than 6 pixels; 0 -> 4 button down on nothing grabbable
//   -> 5 dragging out a range; 6 keyboard range selection until the next toggle. Every button
//   up returns to 0 and, inside the visible range, places the edit cursor.
//
// Everything runs on the UI thread; owner and window calls are synchronous.
#pragma once

#include <QPainter>

#include <vector>

#include "CvTimelineCursor.h"
#include "CvTimelineStrip.h"
#include "TimelineCallbacks.h"

// Modifier flags of the mouse handlers.
constexpr int kTlShift = 0x4;
constexpr int kTlControl = 0x8;

class CCvTimelineCtrl {
public:
    static constexpr int kStripCount = 4;
    static constexpr int kAutoScrollHold = 30;
    static constexpr int kDragThreshold = 6;
    static constexpr float kMaxZoomLevel = 14.0f;

    CCvTimelineCtrl();
    virtual ~CCvTimelineCtrl();
    CCvTimelineCtrl(const CCvTimelineCtrl&) = delete;
    CCvTimelineCtrl& operator=(const CCvTimelineCtrl&) = delete;

    void SetCallbacks(ICvTimelineCtrlCallback* owner, ICvTimelineCtrlWndCallback* window);
    // Four strips (item values 0-3) with their child controls in parent (none for null).
    void CreateStrips(QWidget* parent);

    // FALSE for a strip index outside 0..3; the track's span is kept for snapping anyway.
    BOOL AddTrack(int trackValue, int stripIndex, const QString& name, const CMusicTime& start, const CMusicTime& end);
    void RemoveTrack(int trackValue);
    void AddSegment(int trackValue, int layerIndex, int itemValue, const CMusicTime& start, const CMusicTime& end,
                    int flags);
    void SetTrackBitmap(int trackValue, const QImage& bitmap);
    void SetMarkers(int trackValue, int kind, const std::vector<TIMELINE_MARKER_RECORD>& records);
    BOOL RefreshTrack(int trackValue);

    void SetSnapEnabled(BOOL enabled);
    // A code outside the snap units keeps the grid.
    void SetSnapGrid(int code);
    BOOL SnapToGrid(CMusicTime* t) { return SnapTime(t); }
    BOOL SnapTime(CMusicTime* t) { return TimelineSnapTime(&m_view, t); }
    BOOL StepByGrid(CMusicTime* t, int n) { return TimelineStepByGrid(&m_view, t, n); }

    void SetOrigin(const CMusicTime* t);
    void SetLength(const CMusicTime* t);
    void Layout(int height, int width);
    void SetScrollPos(int pixels);
    void UpdateVisibleRange();
    int GetScrollLimit() const { return m_scrollLimit; }

    void ZoomIn();
    void ZoomOut();
    void ZoomInAtMouse();
    void ZoomOutAtMouse();
    void SetZoom(float p);
    void ZoomByWheel(int x, int y, int dx, int dy);
    float GetZoomLevel() const { return m_zoom; }
    void SetZoomLevel(float level);

    void SetEditCursor(const CMusicTime& t);
    CMusicTime GetEditCursor() const { return m_editCursor->m_time; }
    void SetPlayCursor(const CMusicTime& t, int state);
    void SetPerformanceCursor(const CMusicTime& t, int state);
    void MoveEditCursorByGrid(int steps);

    BOOL GetRange(CMusicTime* start, CMusicTime* end);
    void SetRangeActive(BOOL active);
    BOOL IsRangeActive() const { return m_rangeStart->m_shown; }
    BOOL HasSelection() const { return !m_view.selectedTracks.empty(); }
    BOOL GetSelection(CMusicTime* start, CMusicTime* end, std::vector<int>* values, int* kind);
    void ClearSelection();
    void ToggleRangeSelection();

    void SetStripKnobValues(int stripIndex, float volume, float treble, float mid, float bass);
    void SetKnobToolTips(const QString texts[16]);
    void ShowVolumeTab(BOOL show);
    void ShowLoopTab(BOOL show);
    void EnableLoopButtons(BOOL enable);

    void SetDropPosition(BOOL atTime, BOOL hide, int x, int y);
    void ClearDropPosition();
    BOOL GetDropPosition(int* track, CMusicTime* time, CMusicTime* rangeStart, CMusicTime* rangeEnd);

    // Paints through d within clip; child-control rectangles leave the paint DC's clip region
    // (dc may be null when d does not paint into a painter).
    void Paint(CDrawUtilPlatformIndependent* d, const RECT& clip, BOOL focused, QPainter* dc);
    void OnTimer();
    // Keeps the view from following the cursors for ticks timer ticks (0: follow at once).
    void HoldAutoScroll(int ticks);

    void OnLButtonDown(int flags, int x, int y);
    void OnMouseMove(int x, int y);
    void OnLButtonUp(int flags, int x, int y);
    void OnRButtonDown(int flags, int x, int y);
    void OnLButtonDblClk(int flags, int x, int y);
    void OnContextMenu(int screenX, int screenY, int x, int y);
    void CancelDrag();
    BOOL GetContextItemValue(int* value, RECT* rect);
    BOOL GetContextItemText(QString& text);
    BOOL GetContextItemFloat(float* value);
    // The range a typed value of the context-menu element may take: 0..1 for an effect point,
    // -50..10 dB for every other element. FALSE without a context-menu element.
    BOOL GetContextItemRange(float* minimum, float* maximum);

    // Ruler ticks every step from the start of each span (from 0 before the first span), only
    // on screen; a tick is dropped when the next span starts less than step after it. Times are
    // counted from the start of the span they lie in.
    std::vector<TimelineRulerTick> BuildMeasureTicks(const CMusicTime& step) const
    {
        std::vector<TimelineRulerTick> ticks;
        TimelineBuildMeasureTicks(&m_view, step, ticks);
        return ticks;
    }

    CMusicTime XToTime(int x) const { return TimelineXToTime(&m_view, x); }
    BOOL TimeToX(const CMusicTime& t, int* x) const { return TimelineTimeToX(&m_view, t, x); }
    BOOL ClipSpanToView(const CMusicTime& s, const CMusicTime& e, int* x0, int* x1) const
    {
        return TimelineClipSpanToView(&m_view, s, e, x0, x1);
    }
    BOOL IsTrackHighlighted(int track) const { return TimelineIsTrackHighlighted(&m_view, track); }
    BOOL IsTrackInRange(int track) const { return TimelineIsTrackInRange(&m_view, track); }
    CCvTimelineCtrlItem* HitTest(int x, int y);
    int TrackAt(int x, int y);

    // State the window and tests read.
    TIMELINE_VIEW& View() { return m_view; }
    TIMELINECTRL_TEXTS& Texts() { return m_texts; }
    CCvTimelineStrip* Strip(int index) const { return m_strips[size_t(index)].Get(); }
    CCvTimelineCursor* EditCursor() const { return m_editCursor.Get(); }
    CCvTimelineCursor* PlayCursor() const { return m_playCursor.Get(); }
    CCvTimelineCursor* PerformanceCursor() const { return m_performanceCursor.Get(); }
    int DragMode() const { return m_dragMode; }
    int HoverKind() const { return m_hoverKind; }
    int DropLineX() const { return m_dropX; }
    BOOL DropHighlight() const { return m_dropHighlight; }
    const TimelineItemList& Selection() const { return m_selection; }
    const TimelineItemList& DragList() const { return m_dragList; }
    std::vector<int> BuildGridLines() const;

private:
    void ApplyZoom(float level);
    CMusicTime GetZoomAnchor(int* x);
    void ZoomAround(float level, const CMusicTime& t, int x);
    void KeepTimeAtX(const CMusicTime& t, int x);
    void ComputeScrollLimit();
    void LayoutStrips();
    void AddSpan(const CMusicTime& start, const CMusicTime& end, int trackValue);
    void RemoveSpans(int trackValue);
    void AutoScroll();
    void EnsureVisible(const CMusicTime& t, BOOL follow);
    void SetCursor(CCvTimelineCursor* cursor, const CMusicTime& t, int state);

    BOOL HitTestAll(TimelineItemList& list, int x, int y);
    void ClickSelect(int flags, int x, int y);
    void SelectSpan(CCvTimelineCtrlItem* first, CCvTimelineCtrlItem* other);
    BOOL IsInSelection(CCvTimelineCtrlItem* item) const;
    BOOL IsDragStarted(int x, int y) const;
    BOOL IsInSelectedRange(int x, int y);
    BOOL GetEditableValueAt(int x, int y, int* value);
    BOOL FindSoloedStrip(int* index);
    void LayoutRangeEdges();

    void Invalidate();
    void InvalidateRect(const RECT& r);

    TIMELINE_VIEW m_view;
    TIMELINECTRL_TEXTS m_texts;
    float m_zoom = 10.0f;
    int m_scrollLimit = 0;
    CMusicTime m_length;
    CSmartPtr<CCvTimelineCursor> m_editCursor, m_playCursor, m_performanceCursor;
    std::vector<CSmartPtr<CCvTimelineStrip>> m_strips;
    int m_hoverKind = 0;
    int m_dragMode = 0;
    int m_downX = 0, m_downY = 0;
    int m_lastX = 0, m_lastY = 0;
    int m_tipX = -1, m_tipY = -1;
    TimelineItemList m_dragList;
    TimelineItemList m_selection;
    TimelineItemPtr m_hover;
    TimelineItemPtr m_contextItem;
    int m_autoScrollHold = kAutoScrollHold;
    CSmartPtr<CCvTimelineRangeEdge> m_rangeStart, m_rangeEnd;
    int m_dropX = -1;
    int m_dropHighlight = 0;
    int m_loopButtonsEnabled = 0;
    ICvTimelineCtrlWndCallback* m_window = nullptr;
};
