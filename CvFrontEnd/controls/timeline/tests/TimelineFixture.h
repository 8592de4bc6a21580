// A timeline control driven through its own interfaces: a logging fake owner and window, a
// parent widget for the strips' child controls, and a standard view of 600 by 240 pixels of
// track area at 64 pixels per measure (time t at x = 230 + 64 t while not scrolled).
#pragma once

#include <gtest/gtest.h>

#include <QWidget>

#include <string>
#include <vector>

#include "CvTimelineCtrl.h"
#include "RecordingDrawUtil.h"

// One shape serves all callbacks, so the meaning of the fields depends on the name: value may be
// an item, track, strip or mark, and times may also carry a flag or a code as a double.
struct OwnerCall {
    std::string name;
    int value = 0;
    std::vector<double> times;  // measures
    float number = 0.0f;
};

class FakeTimelineOwner final : public ICvTimelineCtrlCallback {
public:
    // Fills one constant value per step with the end excluded: 0 to 1 at a step of 1/64 gives 64
    // values. The step must be positive or the loop would not reach the end. The recorded range is
    // that of the latest request.
    BOOL GetSegmentPlot(int trackValue, int layerIndex, const CMusicTime* start, const CMusicTime* end,
                        const CMusicTime* step, std::vector<float>& values) override
    {
        ++plotCalls;
        plotStart = start->GetMeasures();
        plotEnd = end->GetMeasures();
        plotStep = step->GetMeasures();
        values.clear();
        for (CMusicTime t = *start; t < *end; t += *step)
            values.push_back(plotValue);
        // The values are filled in even when the result is set to FALSE, so a test can check that
        // failure is judged by the result and not by an empty vector.
        return plotResult;
    }
    // Converts at a fixed tempo when microsecondsPerMeasure is set, else fails.
    BOOL MusicTimeToTime(const CMusicTime* t, int64_t* us) override
    {
        if (microsecondsPerMeasure <= 0)
            return FALSE;
        *us = int64_t(t->GetMeasures() * microsecondsPerMeasure);
        return TRUE;
    }
    BOOL TimeToMusicTime(int64_t us, CMusicTime* t) override
    {
        if (microsecondsPerMeasure <= 0)
            return FALSE;
        *t = CMusicTime(double(us) / microsecondsPerMeasure);
        return TRUE;
    }
    void OnEditCursorMoved(const CMusicTime& t) override { Log("OnEditCursorMoved", 0, {t.GetMeasures()}); }
    void OnSetPerformancePosition(const CMusicTime& t) override { Log("OnSetPerformancePosition", 0, {t.GetMeasures()}); }
    void OnItemValueChanged(int item, const CMusicTime* t, float value, QString* text) override
    {
        // A null time is logged as 0.0, the same as measure 0. lastTimeGiven tells the two apart
        // for the latest call.
        Log("OnItemValueChanged", item, {t ? t->GetMeasures() : 0.0}, value);
        lastTimeGiven = t != nullptr;
        lastText = text ? *text : QString();
    }
    void OnSegmentChanged(int item, const CMusicTime* s, const CMusicTime* e, const void*, const CMusicTime* t2,
                          const CMusicTime* t3, const CMusicTime* t4, const CMusicTime* t5) override
    {
        // The times keep the callback's order: start, end, then the four shifts that the edit
        // tests compare by index. The untyped pointer is not logged.
        Log("OnSegmentChanged", item,
            {s->GetMeasures(), e->GetMeasures(), t2->GetMeasures(), t3->GetMeasures(), t4->GetMeasures(),
             t5->GetMeasures()});
    }
    void OnEditsDone() override { Log("OnEditsDone"); }
    void ReservedNotify() override { Log("ReservedNotify"); }
    void ReservedNotifyValue(int32_t) override { Log("ReservedNotifyValue"); }
    void OnDoubleClick(const CMusicTime& t) override { Log("OnDoubleClick", 0, {t.GetMeasures()}); }
    void OnCtrlDoubleClick(const CMusicTime& t) override { Log("OnCtrlDoubleClick", 0, {t.GetMeasures()}); }
    void OnMixPerformanceNow() override { Log("OnMixPerformanceNow"); }
    void OnTrackContextMenu(int, int, int track, BOOL inRange) override
    {
        Log("OnTrackContextMenu", track, {double(inRange)});
    }
    void OnItemContextMenu(int, int, int item) override { Log("OnItemContextMenu", item); }
    void OnRulerContextMenu(int, int, const CMusicTime* t, long markId) override
    {
        // A missing time becomes -1.0 here, as does a missing length in SetTrackLoop, so null
        // differs from a logged 0.
        Log("OnRulerContextMenu", int(markId), {t ? t->GetMeasures() : -1.0});
    }
    void OnKnobChanged(int strip, int code, float value) override
    {
        // The knob code travels in times[0], because value already holds the strip.
        Log("OnKnobChanged", strip, {double(code)}, value);
    }
    void SetTrackLoop(int strip, const CMusicTime* length) override
    {
        Log("SetTrackLoop", strip, {length ? length->GetMeasures() : -1.0});
    }
    void OnSelectionChanged() override { Log("OnSelectionChanged"); }
    void OnSoloTrack(int strip) override { Log("OnSoloTrack", strip); }
    void OnShowVolumeTab(BOOL show) override { Log("OnShowVolumeTab", show); }
    void OnShowLoopTab(BOOL show) override { Log("OnShowLoopTab", show); }
    void MarkLoopPoint(int strip, BOOL start) override { Log("MarkLoopPoint", strip, {double(start)}); }
    void OnZoomChanged() override { Log("OnZoomChanged"); }
    BOOL IsTrackSoloed(int strip) override { return strip == soloedStrip; }

    // The calls named name, in order.
    std::vector<OwnerCall> Calls(const std::string& name) const
    {
        // The result is a copy taken now; calls made later do not show up in it.
        std::vector<OwnerCall> out;
        for (const OwnerCall& c : log)
            if (c.name == name)
                out.push_back(c);
        return out;
    }
    // The names of the edit commits, in order (value and segment changes, edits done).
    std::vector<std::string> Commits() const
    {
        std::vector<std::string> out;
        // Leaves out selection, cursor and other notices, so tests can compare the exact commit
        // sequence without depending on them.
        for (const OwnerCall& c : log)
            if (c.name == "OnItemValueChanged" || c.name == "OnSegmentChanged" || c.name == "OnEditsDone")
                out.push_back(c.name);
        return out;
    }

    // Grows over the whole test and is not cleared between drags, so a second drag's commits
    // follow those of the first.
    std::vector<OwnerCall> log;
    int plotCalls = 0;
    double plotStart = 0, plotEnd = 0, plotStep = 0;
    float plotValue = 0.5f;
    BOOL plotResult = TRUE;
    int soloedStrip = -1;
    // At 0 both time conversions fail and leave their output untouched. With 2000000, measure 1.5
    // converts to 3000000 microseconds.
    double microsecondsPerMeasure = 0;
    bool lastTimeGiven = false;
    QString lastText;

private:
    void Log(const char* name, int value = 0, std::vector<double> times = {}, float number = 0.0f)
    {
        log.push_back(OwnerCall{name, value, std::move(times), number});
    }
};

class FakeTimelineWindow final : public ICvTimelineCtrlWndCallback {
public:
    void ShowToolTip(const QString& text, const RECT&, BOOL refresh) override
    {
        // Entries stay after ResetToolTip, so the size counts how often a tip was shown, not
        // whether one is visible.
        tips.push_back(text);
        lastRefresh = refresh;
    }
    void ResetToolTip() override { ++resets; }
    // Does nothing, so drawing is recorded just when a test paints by itself.
    void UpdateNow() override {}
    void OnViewChanged() override {}
    void UpdateScrollBar() override {}
    void Invalidate() override { ++invalidates; }
    void InvalidateRect(const RECT& r) override { rects.push_back(r); }

    std::vector<QString> tips;
    BOOL lastRefresh = FALSE;
    int resets = 0;
    int invalidates = 0;
    std::vector<RECT> rects;
};

class TimelineTest : public ::testing::Test {
protected:
    // This and the scale below must agree with the Layout and zoom calls in SetUp, because X()
    // computes positions from them without asking the control.
    static constexpr int kLeft = 230;  // track-area left with both tabs shown
    static constexpr int kPixelsPerMeasure = 64;
    static constexpr float kLevel = 6.0f;  // 2^6 / 1024 beats = 1/64 measure per pixel

    void SetUp() override
    {
        ctrl.SetCallbacks(&owner, &window);
        ctrl.CreateStrips(&parent);
        ctrl.Layout(291, 830);  // track area (230, 18, 830, 258): strips 60 pixels high
        ctrl.SetZoomLevel(kLevel);
        CMusicTime length(100.0);
        // Far longer than the view, which shows 600 / 64 = 9.375 measures, so drags inside the
        // view do not meet the end of the timeline.
        ctrl.SetLength(&length);
        // Gives each palette entry its own colour, so a recorded colour identifies the entry it
        // came from.
        for (int i = 0; i < kTlPaletteSize; ++i)
            ctrl.View().palette[i] = CColor(0x100000 + COLORREF(i));
    }

    // Cuts off fractions of a pixel: X(1.5) is exactly 326, but X(3.8) is 230 + 243 = 473, which
    // stands for 3.796875. Exact comparisons need times that are multiples of 1/64. It also
    // assumes an unscrolled view.
    static int X(double measures) { return kLeft + int(measures * kPixelsPerMeasure); }
    static CMusicTime T(double measures) { return CMusicTime(measures); }
    // The default value of 0 puts volume points on the 0 dB row, where the envelope tests grab
    // them.
    static TIMELINE_MARKER_RECORD Record(long id, double measures, float value = 0.0f, const QString& label = {})
    {
        return TIMELINE_MARKER_RECORD{id, CMusicTime(measures), value, 0, 0, label};
    }

    // Adds a track to a strip with one segment over [start, end].
    void AddTrackWithSegment(int track, int strip, double start, double end, int segment, int flags = 0)
    {
        ctrl.AddTrack(track, strip, QStringLiteral("Track %1").arg(track), T(start), T(end));
        // The segment names its track by number, so the track has to be added first. Both get the
        // same span.
        ctrl.AddSegment(track, 0, segment, T(start), T(end), flags);
        ctrl.UpdateVisibleRange();
    }
    // Strips are stacked from row 18 at 60 pixels each, so strip 1 starts at 78 and its handle row
    // is 84.
    RECT StripRect(int strip) const { return ctrl.Strip(strip)->GetRect(); }
    // A point on the handle row of a segment in a strip.
    int HandleY(int strip) const { return StripRect(strip).top + 6; }
    // A point in a segment's body, below the handle row.
    int BodyY(int strip) const { return StripRect(strip).top + 30; }
    void PaintRecorded(CRecordingDrawUtil& d, BOOL focused = TRUE)
    {
        ctrl.Paint(&d, ctrl.View().client, focused, nullptr);
    }
    // No move comes between press and release, so this tests what a press does without a drag.
    void Click(int flags, int x, int y)
    {
        ctrl.OnLButtonDown(flags, x, y);
        ctrl.OnLButtonUp(flags, x, y);
    }
    void Drag(int x0, int y0, int x1, int y1, int flags = 0)
    {
        ctrl.OnLButtonDown(flags, x0, y0);
        // The step goes towards the target, or left when x does not change, and stays on the
        // starting row. Since shifts count from the press, these 7 pixels do not alter the final
        // position. Without this step the next move would be the one that is swallowed.
        ctrl.OnMouseMove(x0 + (x1 > x0 ? 7 : -7), y0);  // starts the drag (moves nothing yet)
        ctrl.OnMouseMove(x1, y1);
        ctrl.OnLButtonUp(flags, x1, y1);
    }

    // The control is given pointers to these three objects. Members are destroyed in reverse
    // order, so ctrl has to stay last to go before the parent, owner and window it was given.
    QWidget parent;
    FakeTimelineOwner owner;
    FakeTimelineWindow window;
    CCvTimelineCtrl ctrl;
};
