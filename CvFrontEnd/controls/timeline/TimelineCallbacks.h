// The two interfaces the timeline control calls: its owner (the pane, which turns edits into
// engine calls) and its window (repaints, tool tips, the scroll bar). Both are borrowed; a
// null pointer means no call. All calls are made synchronously on the UI thread.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "CMusicTime.h"
#include "GdiTypes.h"

class ICvTimelineCtrlCallback {
public:
    // One value 0..1 per pixel column from start to end in steps of step; non-zero = success.
    virtual BOOL GetSegmentPlot(int trackValue, int layerIndex, const CMusicTime* start, const CMusicTime* end,
                                const CMusicTime* step, std::vector<float>& values) = 0;
    virtual BOOL MusicTimeToTime(const CMusicTime* time, int64_t* microseconds) = 0;
    virtual BOOL TimeToMusicTime(int64_t microseconds, CMusicTime* time) = 0;
    virtual void OnEditCursorMoved(const CMusicTime& time) = 0;
    virtual void OnSetPerformancePosition(const CMusicTime& time) = 0;
    virtual void OnItemValueChanged(int itemValue, const CMusicTime* time, float value, QString* text) = 0;
    virtual void OnSegmentChanged(int itemValue, const CMusicTime* start, const CMusicTime* end, const void* reserved,
                                  const CMusicTime* startShift, const CMusicTime* endShift,
                                  const CMusicTime* startOffsetShift, const CMusicTime* endOffsetShift) = 0;
    virtual void OnEditsDone() = 0;
    virtual void ReservedNotify() = 0;
    virtual void ReservedNotifyValue(int32_t value) = 0;
    virtual void OnDoubleClick(const CMusicTime& time) = 0;
    virtual void OnCtrlDoubleClick(const CMusicTime& time) = 0;
    virtual void OnMixPerformanceNow() = 0;
    virtual void SetTrackLoop(int stripIndex, const CMusicTime* loopLength) = 0;
    virtual void OnTrackContextMenu(int screenX, int screenY, int trackValue, BOOL insideRange) = 0;
    virtual void OnItemContextMenu(int screenX, int screenY, int itemValue) = 0;
    virtual void OnRulerContextMenu(int screenX, int screenY, const CMusicTime* time, long markId) = 0;
    virtual void OnKnobChanged(int stripIndex, int controlCode, float value) = 0;
    virtual void OnSelectionChanged() = 0;
    virtual void OnSoloTrack(int stripIndex) = 0;
    virtual void OnShowVolumeTab(BOOL show) = 0;
    virtual void OnShowLoopTab(BOOL show) = 0;
    virtual void MarkLoopPoint(int stripIndex, BOOL start) = 0;
    virtual void OnZoomChanged() = 0;
    virtual BOOL IsTrackSoloed(int stripIndex) = 0;

protected:
    ~ICvTimelineCtrlCallback() = default;
};

class ICvTimelineCtrlWndCallback {
public:
    virtual void ShowToolTip(const QString& text, const RECT& tool, BOOL refresh) = 0;
    virtual void ResetToolTip() = 0;
    virtual void UpdateNow() = 0;
    virtual void OnViewChanged() = 0;
    virtual void UpdateScrollBar() = 0;
    virtual void Invalidate() = 0;
    virtual void InvalidateRect(const RECT& rect) = 0;

protected:
    ~ICvTimelineCtrlWndCallback() = default;
};
