// An owner of the timeline control that ignores every notification: benchmarks and tests that
// only need plots derive from it and answer GetSegmentPlot themselves.
#pragma once

#include "TimelineCallbacks.h"

// Implements every function of the callback interface except GetSegmentPlot, which stays pure, so
// only a derived class can be instantiated. A pure function added to the interface needs an empty
// body here too, or the derived classes become abstract.
class QuietTimelineOwner : public ICvTimelineCtrlCallback {
public:
    // Both conversions report failure and leave the output untouched, so a caller must test the
    // result before it reads the time.
    BOOL MusicTimeToTime(const CMusicTime*, int64_t*) override { return FALSE; }
    BOOL TimeToMusicTime(int64_t, CMusicTime*) override { return FALSE; }
    void OnEditCursorMoved(const CMusicTime&) override {}
    void OnSetPerformancePosition(const CMusicTime&) override {}
    // The text pointer is not written to, so the caller's string keeps what it held.
    void OnItemValueChanged(int, const CMusicTime*, float, QString*) override {}
    void OnSegmentChanged(int, const CMusicTime*, const CMusicTime*, const void*, const CMusicTime*, const CMusicTime*,
                          const CMusicTime*, const CMusicTime*) override
    {
    }
    void OnEditsDone() override {}
    void ReservedNotify() override {}
    void ReservedNotifyValue(int32_t) override {}
    void OnDoubleClick(const CMusicTime&) override {}
    void OnCtrlDoubleClick(const CMusicTime&) override {}
    void OnMixPerformanceNow() override {}
    void SetTrackLoop(int, const CMusicTime*) override {}
    void OnTrackContextMenu(int, int, int, BOOL) override {}
    void OnItemContextMenu(int, int, int) override {}
    void OnRulerContextMenu(int, int, const CMusicTime*, long) override {}
    void OnKnobChanged(int, int, float) override {}
    void OnSelectionChanged() override {}
    void OnSoloTrack(int) override {}
    void OnShowVolumeTab(BOOL) override {}
    void OnShowLoopTab(BOOL) override {}
    void MarkLoopPoint(int, BOOL) override {}
    void OnZoomChanged() override {}
    // No strip ever counts as soloed, whatever index is asked for.
    BOOL IsTrackSoloed(int) override { return FALSE; }
};
