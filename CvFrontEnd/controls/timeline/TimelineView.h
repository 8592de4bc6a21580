// The view state every timeline element lays out and paints against, and the mapping between
// musical time and pixels. A time t lies at x = (t - origin) / scale + track-area left - scroll;
// spans (one per track, sorted by start) give snapping and grid lines their phase.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "CMusicTime.h"
#include "DrawUtil.h"
#include "GdiTypes.h"

class ICvTimelineCtrlCallback;

// Palette entries by role (the owner fills them from the skin before the first paint).
enum TimelinePalette : int {
    kTlGrid = 0,
    kTlStripOdd = 2,
    kTlStripEven = 3,
    kTlWaveFill = 4,
    kTlWaveFillHighlight = 5,
    kTlWaveFillSelected = 6,
    kTlWaveLine = 7,
    kTlWaveLineHighlight = 8,
    kTlWaveLineSelected = 9,
    kTlTrackName = 10,
    kTlEditCursorOn = 11,
    kTlEditCursorOff = 12,
    kTlPlayCursor = 13,
    kTlPerformanceCursor = 14,
    kTlMarkerLine = 15,
    kTlEnvelopeVolume = 16,
    kTlEnvelopeTreble = 17,
    kTlEnvelopeMid = 18,
    kTlEnvelopeBass = 19,
    kTlEnvelopeEffect = 20,
    kTlBodyTop = 21,
    kTlBodyBottom = 22,
    kTlBeatLine = 23,
    kTlBarsDownFrom = 24,
    kTlBodyHighlightTop = 28,
    kTlBeatLineHighlight = 30,
    kTlBarsHighlightFrom = 31,
    kTlBodySelectedTop = 35,
    kTlBarsSelectedFrom = 37,
    kTlTabArrow = 43,
    kTlSegmentTopLine = 44,
    kTlHandleFill = 45,
    kTlHandleFillHighlight = 46,
    kTlHandleFillSelected = 47,
    kTlHandleLineNormal = 48,
    kTlHandleLineOther = 49,
    kTlRangeEdge = 50,
    kTlHeaderTopLine = 65,
    kTlHeaderGradientTop = 66,
    kTlHeaderGradientBottom = 67,
    kTlHeaderLeftLine = 68,
    kTlTrackAreaRightLine = 69,
    kTlHeaderDarkLine = 70,
    kTlHeaderLightLine = 71,
    kTlDropHighlight = 72,
    kTlLabelLine = 77,
    kTlLabelText = 78,
    kTlPaletteSize = 79,
};

struct TIMELINE_SPAN {
    CMusicTime start;
    CMusicTime end;
    int32_t trackValue = 0;
};

struct TIMELINE_MARKER_RECORD {
    long objectId = 0;
    CMusicTime time;
    float value = 0.0f;
    long effectKey1 = 0;
    long effectKey2 = 0;
    QString label;
};

// The owner's texts: knob names, gain formats, marker names, segment tips (in that order).
struct TIMELINECTRL_TEXTS {
    QString text[16];
};

// The drag context handed to the layout of every dragged element.
struct TIMELINE_DRAG {
    int32_t downX = 0;
    int32_t downY = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t snappedX = 0;
    int32_t snappedY = 0;
    BOOL deltaSet = FALSE;
    CMusicTime delta;
};

// What a dragged element commits: kind 0 nothing, 1 a value or time, 2 a segment.
struct TIMELINE_EDIT_RESULT {
    CMusicTime t[6];
    float value = 0.0f;
    int32_t kind = 0;
};

struct TIMELINE_VIEW {
    RECT trackArea;
    RECT client;
    int scroll = 0;
    int scrollRemainder = 0;
    RECT update;
    CMusicTime scale{1.0};
    CMusicTime origin;
    CMusicTime visibleStart;
    CMusicTime visibleEnd;
    ICvTimelineCtrlCallback* owner = nullptr;
    int blinkPhase = 1;
    int snapEnabled = 0;
    int rangeShown = 0;
    int volumeTabShown = 1;
    int loopTabShown = 1;
    int focused = 0;
    int stripDropActive = 0;
    int dropInRange = 0;
    int dropTrack = -1;
    CMusicTime rangeStart;
    CMusicTime rangeEnd;
    int stripHeight = 0;
    // Entries 0-74 and 77-78 are colours; the label font (entries 75 and 76) is kept by name.
    CColor palette[kTlPaletteSize];
    QString labelFontFace = QStringLiteral("Verdana");
    int labelFontSize = 80;
    std::vector<int> selectedTracks;
    CMusicTime snapGrid;
    std::vector<TIMELINE_SPAN> spans;

    TIMELINE_VIEW();
};

inline bool TimelinePtInRect(const RECT& r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}
inline bool TimelineRectsMeet(const RECT& a, const RECT& b)
{
    return !a.IsEmpty() && !b.IsEmpty() && a.left < b.right && b.left < a.right && a.top < b.bottom &&
           b.top < a.bottom;
}
RECT TimelineUnionRect(const RECT& a, const RECT& b);

// origin + scale x (scroll + x - track-area left).
CMusicTime TimelineXToTime(const TIMELINE_VIEW* view, int x);
// Writes x in every case (saturated for times far off screen, far left for NaN); TRUE
// when track-area left <= x <= track-area right.
BOOL TimelineTimeToX(const TIMELINE_VIEW* view, const CMusicTime& time, int* x);
// FALSE when the span misses the visible range or is empty after clamping to it.
BOOL TimelineClipSpanToView(const TIMELINE_VIEW* view, CMusicTime start, CMusicTime end, int* x0, int* x1);
// Moves t onto the grid, counted from the start of the span holding it (else from 0) and never
// past that span's end. FALSE when snapping is off, the grid is not positive, or t is already
// on the grid.
BOOL TimelineSnapTime(const TIMELINE_VIEW* view, CMusicTime* t);
// t becomes snap(snap(t) + n x grid); TRUE when that differs from snap(t).
BOOL TimelineStepByGrid(const TIMELINE_VIEW* view, CMusicTime* t, int n);
// The time at x, snapped when snapping is on.
CMusicTime TimelineSnappedTimeAtX(const TIMELINE_VIEW* view, int x);
BOOL TimelineIsTrackHighlighted(const TIMELINE_VIEW* view, int trackValue);
BOOL TimelineIsTrackInRange(const TIMELINE_VIEW* view, int trackValue);
// The index of the first span (start order) holding t, -1 when none.
int TimelineSpanAt(const TIMELINE_VIEW* view, const CMusicTime& t);

// Beat bars of a segment body between t0 and t1: each bar is (x of the previous boundary, x of
// this one); downbeat bars (starting a whole measure from the span start) go to downbeats, the
// rest to others; longLines gets the x of every boundary 8 measures apart. The unit is a beat
// when a beat is at least 10 pixels wide, else a measure when that is, else 8 measures with
// long lines only. The phase restarts at every span start.
struct TimelineBar {
    int x0;
    int x1;
};
void TimelineBuildBeatBars(const TIMELINE_VIEW* view, const CMusicTime& t0, const CMusicTime& t1,
                           std::vector<TimelineBar>& downbeats, std::vector<TimelineBar>& others,
                           std::vector<int>& longLines);
// Grid-line x positions for the visible range (palette entry 0); empty when snapping is off or
// the grid is not positive.
void TimelineBuildGridLines(const TIMELINE_VIEW* view, std::vector<int>& xs);
// Ruler ticks every step from the start of each span (from 0 before the first span) within
// the visible range and on screen: (x, time counted from the start of the tick's span). A tick
// is dropped when the next span starts less than step after it.
struct TimelineRulerTick {
    int x;
    CMusicTime time;
};
void TimelineBuildMeasureTicks(const TIMELINE_VIEW* view, const CMusicTime& step,
                               std::vector<TimelineRulerTick>& ticks);
