/*
 * Converts between musical time and pixels for one view and derives what is drawn from that
 * mapping: beat bars, grid lines and ruler ticks. The functions keep no state of their own; they
 * read a TIMELINE_VIEW, so its scale, origin, scroll, visible range and spans must be current
 * before a call. Snapping quantises from the start of the span holding the time. The three
 * builders walk boundary by boundary, restart at each span start they reach, and turn boundaries
 * into x through TimelineTimeToX. The span searches depend on spans being sorted by start.
 */
#include "TimelineView.h"

#include <algorithm>
#include <climits>
#include <cmath>

TIMELINE_VIEW::TIMELINE_VIEW()
{
    // Just some of the entries get a colour here; the others stay as CColor's default constructor
    // leaves them until the owner fills them.
    palette[0] = 0xEEEEEE;
    palette[1] = 0xEEEEEE;
    palette[4] = 0x62D3B0;
    palette[7] = 0x419C80;
    palette[5] = 0x2FB783;
    palette[10] = 0xFFFFFF;
    palette[11] = 0xFFFFFF;
    palette[12] = 0x000000;
    palette[13] = 0x1982EE;
    palette[15] = 0x4F99E4;
    palette[16] = 0xBDAA66;
    palette[17] = 0x33CCCC;
    palette[18] = 0x4F99E4;
    palette[19] = 0x18FF52;
    palette[20] = 0x0000DD;
    palette[21] = 0xE9F9F2;
    palette[22] = 0x77E3C1;
    palette[28] = 0xBCEFDE;
    palette[29] = 0x41C092;
    palette[44] = 0x000000;
    palette[45] = 0xAAAAAA;
    palette[46] = 0xCCCCCC;
    palette[50] = 0x00FF00;
}

RECT TimelineUnionRect(const RECT& a, const RECT& b)
{
    // An empty rectangle must not take part in the min and max: joining {0,0,0,0} with
    // {100,10,200,20} would otherwise stretch the result to the corner 0,0.
    if (a.IsEmpty())
        return b;
    if (b.IsEmpty())
        return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

CMusicTime TimelineXToTime(const TIMELINE_VIEW* view, int x)
{
    // The scale is time per pixel. With origin 10, scale 0.01, track-area left 230 and scroll 0, x
    // = 280 gives 10 + 50 x 0.01 = 10.5. The result is not clamped, so an x left of the track area
    // can give a time before the origin.
    CMusicTime step = view->scale;
    step.MultiplyInt(view->scroll + x - view->trackArea.left);
    return view->origin + step;
}

// Rounding is lopsided before the origin: 1.4 pixels become 1, but -1.4 + 0.5 = -0.9 truncates to
// 0.
BOOL TimelineTimeToX(const TIMELINE_VIEW* view, const CMusicTime& time, int* x)
{
    // (int)(d + 0.5) truncates toward zero; far-off times saturate instead of overflowing.
    const double pixels = std::trunc((time - view->origin).GetMeasures() / view->scale.GetMeasures() + 0.5);
    const double xd = pixels + double(view->trackArea.left) - double(view->scroll);
    int result;
    // NaN needs its own test because it fails both comparisons and would reach the int conversion,
    // which is undefined for it. A zero scale yields NaN when time equals origin. Saturating at
    // half the int range leaves callers room to add offsets without overflow.
    if (std::isnan(xd) || xd <= double(INT_MIN / 2))
        result = INT_MIN / 2;
    else if (xd >= double(INT_MAX / 2))
        result = INT_MAX / 2;
    else
        result = int(xd);
    *x = result;
    // The right edge counts as inside, unlike in TimelinePtInRect, where it is excluded.
    return view->trackArea.left <= result && result <= view->trackArea.right;
}

BOOL TimelineClipSpanToView(const TIMELINE_VIEW* view, CMusicTime start, CMusicTime end, int* x0, int* x1)
{
    // On a FALSE return x0 and x1 are left unwritten.
    if (end < view->visibleStart || start > view->visibleEnd)
        return FALSE;
    if (start < view->visibleStart)
        start = view->visibleStart;
    if (end > view->visibleEnd)
        end = view->visibleEnd;
    // A span that merely touches the range passes the first test and collapses here: 15..20
    // against a visible 10..15 clamps to 15..15.
    if (!(end > start))
        return FALSE;
    // The returned BOOLs can be ignored, since x is written either way.
    TimelineTimeToX(view, start, x0);
    TimelineTimeToX(view, end, x1);
    return TRUE;
}

int TimelineSpanAt(const TIMELINE_VIEW* view, const CMusicTime& t)
{
    // Both ends are inclusive, so a time shared by two adjoining spans belongs to the earlier one.
    for (size_t i = 0; i < view->spans.size(); ++i)
        if (view->spans[i].start <= t && t <= view->spans[i].end)
            return int(i);
    return -1;
}

BOOL TimelineSnapTime(const TIMELINE_VIEW* view, CMusicTime* t)
{
    // A grid of zero (or less) snaps nothing: quantising by it would divide by zero.
    if (!view->snapEnabled || !(view->snapGrid.GetMeasures() > 0.0))
        return FALSE;
    CMusicTime result;
    const int span = TimelineSpanAt(view, *t);
    if (span >= 0) {
        const TIMELINE_SPAN& s = view->spans[size_t(span)];
        // Quantising the offset rather than the time keeps the grid tied to the span: start 6.1,
        // grid 0.25 and t 6.5 give an offset of 0.4, rounded to 0.5, hence 6.6.
        result = s.start + CMusicTime::Quantize(*t - s.start, view->snapGrid, kQuantizeNearest);
        // The span's end need not lie on the grid. In a span 0..1.9 with grid 1, 1.8 rounds to 2
        // and is pulled back to 1.9, which then counts as snapped.
        if (result > s.end)
            result = s.end;
    } else {
        result = CMusicTime::Quantize(*t, view->snapGrid, kQuantizeNearest);
    }
    if (result == *t)
        return FALSE;
    *t = result;
    return TRUE;
}

BOOL TimelineStepByGrid(const TIMELINE_VIEW* view, CMusicTime* t, int n)
{
    CMusicTime a = *t;
    // With snapping off both snaps do nothing, and t still moves by n times the grid. A negative n
    // steps backwards.
    TimelineSnapTime(view, &a);
    CMusicTime step = view->snapGrid;
    step.MultiplyInt(n);
    CMusicTime b = a + step;
    // The step may have landed in another span, whose grid has a different phase, so the sum is
    // snapped again.
    TimelineSnapTime(view, &b);
    *t = b;
    // The comparison is with the snapped start, not the incoming t: with grid 1 and no span, t =
    // 0.9 and n = 0 moves t to 1 yet returns FALSE.
    return b != a;
}

CMusicTime TimelineSnappedTimeAtX(const TIMELINE_VIEW* view, int x)
{
    CMusicTime t = TimelineXToTime(view, x);
    TimelineSnapTime(view, &t);
    return t;
}

static bool Contains(const std::vector<int>& list, int value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

BOOL TimelineIsTrackHighlighted(const TIMELINE_VIEW* view, int trackValue)
{
    // During a strip drop the highlight follows the drop target and ignores focus. A drop into the
    // range highlights no track here; TimelineIsTrackInRange answers for it.
    if (view->stripDropActive)
        return !view->dropInRange && view->dropTrack == trackValue;
    if (!view->focused)
        return FALSE;
    return Contains(view->selectedTracks, trackValue);
}

BOOL TimelineIsTrackInRange(const TIMELINE_VIEW* view, int trackValue)
{
    if (!view->rangeShown)
        return FALSE;
    // Without a drop the range follows the highlight, so it also needs focus.
    if (!view->stripDropActive)
        return TimelineIsTrackHighlighted(view, trackValue);
    return view->dropInRange && Contains(view->selectedTracks, trackValue);
}

// Whether d is a whole multiple of unit, after rounding noise of the doubles.
static bool IsMultiple(const CMusicTime& d, const CMusicTime& unit)
{
    const CMusicTime q = CMusicTime::Quantize(d, unit, kQuantizeNearest);
    // The tolerance scales with the unit: for a unit of 1, 7.9999999 still counts as 8. Repeated
    // addition in the walks builds up such noise. The unit must be positive.
    return std::fabs(q.GetMeasures() - d.GetMeasures()) <= unit.GetMeasures() * 1e-6;
}

// The first span starting after t, from index `from` on; -1 when none.
static int NextSpanAfter(const TIMELINE_VIEW* view, size_t from, const CMusicTime& t)
{
    // Strictly after, so further spans sharing the start just reached are skipped.
    for (size_t i = from; i < view->spans.size(); ++i)
        if (view->spans[i].start > t)
            return int(i);
    return -1;
}

// The first boundary at or before t on the grid of unit counted from phase.
static CMusicTime FirstBoundary(const CMusicTime& t, const CMusicTime& phase, const CMusicTime& unit)
{
    // floor also goes down for times before the phase: with phase 0 and unit 0.25, -0.3 gives k =
    // -2 and the boundary -0.5. The unit must not be zero.
    const double k = std::floor((t - phase).GetMeasures() / unit.GetMeasures());
    return phase + CMusicTime(k * unit.GetMeasures());
}

// How many boundaries a walk from t0 to t1 may visit: the pixels covered plus the span starts,
// so a walk always ends even on doubles that stop growing.
static long long WalkBound(const TIMELINE_VIEW* view, const CMusicTime& t0, const CMusicTime& t1, const CMusicTime& unit)
{
    const double n = (t1 - t0).GetMeasures() / unit.GetMeasures();
    const double capped = std::isfinite(n) ? std::min(std::max(n, 0.0), 1e6) : 0.0;
    // Each span start can add one boundary to the regular ones, and the 4 covers the boundary
    // before t0 and those past t1. For 32 measures in beats with 4 spans: 128 + 4 + 4 = 136.
    return (long long)capped + (long long)view->spans.size() + 4;
}

void TimelineBuildBeatBars(const TIMELINE_VIEW* view, const CMusicTime& t0, const CMusicTime& t1,
                           std::vector<TimelineBar>& downbeats, std::vector<TimelineBar>& others,
                           std::vector<int>& longLines)
{
    downbeats.clear();
    others.clear();
    longLines.clear();
    if (!(view->scale.GetMeasures() > 0.0))
        return;
    CMusicTime unit(0.25);
    bool bars = true;
    // At scale 0.02 a beat is 12.5 pixels and is kept; at 0.05 it is 5, so the unit becomes a
    // measure of 20; at 0.25 a measure is 4 pixels and the unit becomes 8 measures.
    if (unit.DivRound(view->scale) < 10) {
        unit = CMusicTime(1.0);
        if (unit.DivRound(view->scale) < 10) {
            unit = CMusicTime(8.0);
            bars = false;
        }
    }
    const CMusicTime measure(1.0), eight(8.0);
    const int span = TimelineSpanAt(view, t0);
    CMusicTime phase = span >= 0 ? view->spans[size_t(span)].start : CMusicTime();
    int next = NextSpanAfter(view, span >= 0 ? size_t(span) + 1 : 0, t0);
    CMusicTime b = FirstBoundary(t0, phase, unit);
    int prevX = 0;
    bool havePrev = false;
    bool prevDownbeat = false;
    const long long bound = WalkBound(view, t0, t1, unit);
    // A bar is emitted when its closing boundary is reached, so the walk runs one unit past t1.
    // Bars can therefore start before t0 and end after t1.
    for (long long n = 0; n < bound && b <= t1 + unit; ++n) {
        // The walk steps back to the span start it passed, which shortens the bar in between: with
        // unit 1 and a span at 6.5, b = 7 becomes 6.5 and the bar covers 6..6.5.
        if (next >= 0 && b >= view->spans[size_t(next)].start) {
            b = view->spans[size_t(next)].start;
            phase = b;
            next = NextSpanAfter(view, size_t(next) + 1, b);
        }
        int x = 0;
        TimelineTimeToX(view, b, &x);
        // A bar is classed by the boundary it starts at, hence the previous flag.
        if (bars && havePrev)
            (prevDownbeat ? downbeats : others).push_back(TimelineBar{prevX, x});
        if (b < t1 && IsMultiple(b - phase, eight))
            longLines.push_back(x);
        prevX = x;
        havePrev = true;
        prevDownbeat = IsMultiple(b - phase, measure);
        b += unit;
    }
}

void TimelineBuildGridLines(const TIMELINE_VIEW* view, std::vector<int>& xs)
{
    xs.clear();
    if (!view->snapEnabled || !(view->snapGrid.GetMeasures() > 0.0) || !(view->scale.GetMeasures() > 0.0))
        return;
    CMusicTime u = view->snapGrid;
    // Doubles the grid until its cells are wide enough: grid 0.25 at scale 0.25 is 1 pixel, then
    // 2, then 4, so u ends as 1 measure. The limit of 64 ends the loop if doubling never gets
    // there.
    for (int i = 0; i < 64 && u.DivRound(view->scale) < 3; ++i)
        u = u + u;
    const CMusicTime four = CMusicTime(u.GetMeasures() * 4.0);
    const int span = TimelineSpanAt(view, view->visibleStart);
    CMusicTime phase = span >= 0 ? view->spans[size_t(span)].start : CMusicTime();
    int next = NextSpanAfter(view, span >= 0 ? size_t(span) + 1 : 0, view->visibleStart);
    CMusicTime t = FirstBoundary(view->visibleStart, phase, u);
    const long long bound = WalkBound(view, view->visibleStart, view->visibleEnd, u);
    for (long long n = 0; n < bound && t < view->visibleEnd; ++n) {
        if (next >= 0 && t >= view->spans[size_t(next)].start) {
            t = view->spans[size_t(next)].start;
            phase = t;
            next = NextSpanAfter(view, size_t(next) + 1, t);
        }
        int x = 0;
        // Lines fall on every fourth cell from the phase, so a span start gets one too. A boundary
        // exactly at the visible start is left out, whereas the measure ticks keep it.
        if (t > view->visibleStart && TimelineTimeToX(view, t, &x) && IsMultiple(t - phase, four))
            xs.push_back(x);
        t += u;
    }
}

void TimelineBuildMeasureTicks(const TIMELINE_VIEW* view, const CMusicTime& step, std::vector<TimelineRulerTick>& ticks)
{
    ticks.clear();
    // A step that is not positive would make FirstBoundary and WalkBound divide by zero or walk
    // backwards.
    if (!(step.GetMeasures() > 0.0) || !(view->scale.GetMeasures() > 0.0))
        return;
    const int span = TimelineSpanAt(view, view->visibleStart);
    CMusicTime phase = span >= 0 ? view->spans[size_t(span)].start : CMusicTime();
    int next = NextSpanAfter(view, span >= 0 ? size_t(span) + 1 : 0, view->visibleStart);
    CMusicTime t = FirstBoundary(view->visibleStart, phase, step);
    const long long bound = WalkBound(view, view->visibleStart, view->visibleEnd, step);
    for (long long n = 0; n < bound && t < view->visibleEnd; ++n) {
        if (next >= 0 && t >= view->spans[size_t(next)].start) {
            t = view->spans[size_t(next)].start;
            phase = t;
            next = NextSpanAfter(view, size_t(next) + 1, t);
        }
        // With step 4 and the next span at 10, the tick at 8 is dropped because 2 < 4, while the
        // one at 4 stays.
        const bool crowded = next >= 0 && view->spans[size_t(next)].start - t < step;
        int x = 0;
        // The first boundary may lie before the visible start, so it is tested again here.
        if (!crowded && t >= view->visibleStart && t < view->visibleEnd && TimelineTimeToX(view, t, &x))
            ticks.push_back(TimelineRulerTick{x, t - phase});
        t += step;
    }
}
