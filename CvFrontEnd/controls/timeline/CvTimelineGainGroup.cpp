/*
 * Builds, lays out, paints and hit-tests gain envelopes made of points and the lines between them.
 * Build sorts the points, joins them with lines and sets how far each may move in time. Layout
 * then turns time and value into pixels, points first, because the lines copy their ends from the
 * points' current positions. In a drag the same conversion runs backwards, from mouse to time and
 * value, and the moved point refreshes the lines it borrows. Painting and hit testing use the
 * cached positions, so they need a Layout before them.
 */
#include "CvTimelineGainGroup.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kPointHalf = 8;
constexpr int kPointRadius = 4;
constexpr int kDeadBand = 4;

// The owner's gain format filled with value. The format comes from a string table, so it is
// only used as a printf format when it holds exactly one floating-point conversion (and "%%");
// anything else shows the text followed by the number instead of reading missing arguments.
QString FormatGain(const QString& format, double value)
{
    const QByteArray bytes = format.toUtf8();
    int conversions = 0;
    bool safe = true;
    for (int i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%')
            continue;
        ++i;
        if (i < bytes.size() && bytes[i] == '%')
            continue;
        // strchr also finds the terminating zero of its set, so a zero byte in the text has to be
        // excluded separately here and in the conversion test below.
        while (i < bytes.size() && strchr("+- #0", bytes[i]) && bytes[i] != 0)
            ++i;
        while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9')
            ++i;
        if (i < bytes.size() && bytes[i] == '.') {
            ++i;
            while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9')
                ++i;
        }
        // A lone "%" at the end of the text also lands in the else branch. "%.1f dB" counts as one
        // conversion, while "%d", "%s" and "%*f" are rejected because their letter or star is not
        // in the set.
        if (i < bytes.size() && strchr("fFeEgG", bytes[i]) && bytes[i] != 0)
            ++conversions;
        else
            safe = false;
    }
    if (!safe || conversions != 1)
        return format + QLatin1Char(' ') + QString::number(value, 'f', 2);
    return QString::asprintf(bytes.constData(), value);
}

}  // namespace

void CParallelogram::Set(int ax0, int ay0, int ax1, int ay1)
{
    x0 = ax0;
    y0 = ay0;
    x1 = ax1;
    y1 = ay1;
    halfHeight = 6;
}

// Requiring x1 > x0 keeps the division below from zero and means a vertical or right-to-left line
// is never hit. For a line from (0,0) to (100,50), x = 40 gives a middle of 20, so y from 14 to 26
// counts as a hit. The products are 64-bit because far-off ends could overflow an int.
BOOL CParallelogram::Contains(int x, int y) const
{
    if (!(x0 <= x && x <= x1 && x1 > x0))
        return FALSE;
    const int64_t ym = int64_t(y0) + int64_t(x - x0) * (int64_t(y1) - y0) / (int64_t(x1) - x0);
    return ym - halfHeight <= y && y <= ym + halfHeight;
}

CCvTimelineGainMarker::CCvTimelineGainMarker(int objectId, int kind, float value, const CMusicTime& time)
    : m_kind(kind), m_value(value), m_time(time)
{
    m_itemValue = objectId;
}

// Works on the lane less 4 pixels at the top and bottom. With a lane from 0 to 108, h is 100 and r
// is 80: 0 dB sits at y 24, +5 dB at 104 - 84 - 8 = 12, and -25 dB at 104 - 76 + 38 = 66. Values
// outside the scale stick to its ends.
int CCvTimelineGainMarker::ValueToY(float v) const
{
    const int top = m_lane.top + kDeadBand;
    const int bottom = m_lane.bottom - kDeadBand;
    const int h = bottom - top;
    // This test comes first because every comparison with NaN is false, so it would otherwise
    // reach the conversion to int, which is undefined for NaN.
    if (std::isnan(v))
        return bottom;
    if (m_kind == kTlGainEffect) {
        if (v < 0.0f)
            return bottom;
        if (v > 1.0f)
            return top;
        return bottom - int(float(h) * v);
    }
    const int r = int(double(h) * 0.8);
    if (v == 0.0f)
        return bottom - r;
    if (v > 10.0f)
        return top;
    if (v > 0.0f)
        return bottom - (r + kDeadBand) - int(double(v) * (h - r - kDeadBand) / 10.0);
    if (v < -50.0f)
        return bottom;
    return bottom - (r - kDeadBand) - int(double(v) * (r - kDeadBand) / 50.0);
}

// The inverse of ValueToY, with its values clamped to the scale. In the same 0 to 108 lane, y 12
// gives (92 - 84) * 10 / 16 = +5 dB and y 66 gives -25 dB. Everything from y 20 to 28 gives
// exactly 0 dB, which makes that value easy to hit with the mouse.
float CCvTimelineGainMarker::YToValue(int y) const
{
    const int top = m_lane.top + kDeadBand;
    const int bottom = m_lane.bottom - kDeadBand;
    const int h = bottom - top;
    if (m_kind == kTlGainEffect) {
        if (y < top || h == 0)
            return 1.0f;
        if (y > bottom)
            return 0.0f;
        return float(double(bottom - y) / h);
    }
    if (y >= bottom)
        return -50.0f;
    if (y <= top)
        return 10.0f;
    const int r = int(double(h) * 0.8);
    const int d = bottom - y;
    if (d > r + kDeadBand)
        return h == r + kDeadBand ? 0.0f : float(double(d - r - kDeadBand) * 10.0 / (h - r - kDeadBand));
    if (d < r - kDeadBand && r != 0 && r - kDeadBand != 0)
        return float(double(r - kDeadBand - d) * -50.0 / (r - kDeadBand));
    return 0.0f;
}

void CCvTimelineGainMarker::Layout(TIMELINE_VIEW* view, const RECT* area, TIMELINE_DRAG* drag)
{
    // Without an area the lane of the previous call stays in use.
    if (area)
        m_lane = *area;
    if (drag) {
        // The first call of a drag records where the point stood. Later calls add the whole mouse
        // travel to that start rather than to the current position, so clamping and rounding don't
        // build up. A call without a drag ends the gesture.
        if (!m_dragging) {
            m_dragStartX = m_x;
            m_dragStartY = m_y;
            m_preDragTime = m_time;
            m_dragging = 1;
        }
        const int px = m_dragStartX + drag->x - drag->downX;
        const int py = m_dragStartY + drag->y - drag->downY;
        // Once an item has published a time delta for this drag, the point shifts by it instead of
        // following the mouse, which keeps items dragged together at the same distance.
        m_time = drag->deltaSet ? m_preDragTime + drag->delta : TimelineXToTime(view, px);
        // Equal limits mean the point is not limited.
        if (m_lower != m_upper) {
            if (m_time < m_lower)
                m_time = m_lower;
            if (m_time > m_upper)
                m_time = m_upper;
        }
        if (!m_valueLocked)
            m_value = YToValue(py);
    } else {
        m_dragging = 0;
    }
    int x = 0;
    const BOOL onScreen = TimelineTimeToX(view, m_time, &x);
    const int y = ValueToY(m_value);
    m_rect = onScreen ? RECT{x - kPointHalf, y - kPointHalf, x + kPointHalf, y + kPointHalf} : RECT{};
    m_x = x;
    m_y = y;
    // The lines read this point's x and y, so they are refreshed only after both are stored. The
    // null area skips their visibility test.
    if (drag)
        for (CCvTimelineGainLink* line : m_lines)
            line->Layout(view, nullptr, nullptr);
}

void CCvTimelineGainMarker::PaintPoint(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view, const CColor& colour)
{
    if (!TimelineRectsMeet(m_rect, view->update))
        return;
    d->DrawEllipse(RECT{m_x - kPointRadius, m_y - kPointRadius, m_x + kPointRadius, m_y + kPointRadius}, colour,
                   colour);
}

BOOL CCvTimelineGainMarker::GetEditResult(TIMELINE_EDIT_RESULT* result)
{
    result->t[0] = m_time;
    result->t[1] = m_time;
    result->value = m_value;
    result->kind = 1;
    return TRUE;
}

BOOL CCvTimelineGainMarker::GetToolTipText(const TIMELINECTRL_TEXTS* texts, QString& text)
{
    static const int kBits[5] = {kTlGainVolume, kTlGainTreble, kTlGainMid, kTlGainBass, kTlGainEffect};
    for (int i = 0; i < 5; ++i) {
        // The lowest entry in the table wins when a kind has several of these bits. The formats
        // are texts 4 to 8, in table order.
        if (m_kind & kBits[i]) {
            text = FormatGain(texts->text[4 + i], m_value);
            return TRUE;
        }
    }
    return FALSE;
}

void CCvTimelineGainLink::SetEnds(CCvTimelineGainMarker* from, CCvTimelineGainMarker* to)
{
    m_from.AssignRaw(from);
    m_to.AssignRaw(to);
}

void CCvTimelineGainLink::SetFromStart(const CMusicTime& start, CCvTimelineGainMarker* to)
{
    // With no point at this end, Layout takes x from the start time and y from the other point,
    // giving a flat lead-in. SetToEnd does the same for the tail.
    m_from.Release();
    m_to.AssignRaw(to);
    m_startTime = start;
}

void CCvTimelineGainLink::SetToEnd(CCvTimelineGainMarker* from, const CMusicTime& end)
{
    m_from.AssignRaw(from);
    m_to.Release();
    m_endTime = end;
}

void CCvTimelineGainLink::Clear()
{
    m_from.Release();
    m_to.Release();
}

void CCvTimelineGainLink::Layout(TIMELINE_VIEW* view, const RECT* area, TIMELINE_DRAG*)
{
    // All zeros stands for no line: Paint skips it because both ends coincide, and the hit area
    // refuses it because it has no width.
    m_x0 = m_y0 = m_x1 = m_y1 = 0;
    if (m_from && m_to) {
        m_x0 = m_from->CurrentX();
        m_y0 = m_from->CurrentY();
        m_x1 = m_to->CurrentX();
        m_y1 = m_to->CurrentY();
    } else if (m_from) {
        m_x0 = m_from->CurrentX();
        m_y0 = m_y1 = m_from->CurrentY();
        TimelineTimeToX(view, m_endTime, &m_x1);
    } else if (m_to) {
        TimelineTimeToX(view, m_startTime, &m_x0);
        m_y0 = m_y1 = m_to->CurrentY();
        m_x1 = m_to->CurrentX();
    }
    if (area && (std::max(m_x0, m_x1) < area->left || std::min(m_x0, m_x1) > area->right))
        m_x0 = m_y0 = m_x1 = m_y1 = 0;
    m_hit.Set(m_x0, m_y0, m_x1, m_y1);
}

void CCvTimelineGainLink::Paint(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view)
{
    if (m_x0 == m_x1 && m_y0 == m_y1)
        return;
    int x0 = m_x0, y0 = m_y0;
    const int left = view->trackArea.left;
    if (x0 < left) {
        if (x0 == m_x1)
            return;
        // Moves the start to the left border along the same slope. With left = 0, a line from
        // (-50,0) to (50,100) starts at y = 100 - 100 * 50 / 100 = 50. The check above keeps the
        // divisor from being zero.
        const int64_t dy = int64_t(m_y1) - y0;
        y0 = int(m_y1 - dy * (int64_t(m_x1) - left) / (int64_t(m_x1) - x0));
        x0 = left;
    }
    d->MoveTo(x0, y0);
    d->LineTo(m_x1, m_y1);
}

BOOL CCvTimelineGainLink::HitTest(int x, int y, CCvTimelineCtrlItem** hit)
{
    if (!m_hit.Contains(x, y))
        return FALSE;
    *hit = this;
    return TRUE;
}

BOOL CCvTimelineGainLink::HitTestAll(int x, int y, TimelineItemList& list)
{
    if (!m_hit.Contains(x, y))
        return FALSE;
    // A lead-in or tail line has just one point, so it adds one entry, while an inner line adds
    // two.
    if (m_from)
        list.push_back(TimelineHold(m_from.Get()));
    if (m_to)
        list.push_back(TimelineHold(m_to.Get()));
    return TRUE;
}

CCvTimelineGainGroup::~CCvTimelineGainGroup()
{
    DropLines();
}

void CCvTimelineGainGroup::DropLines()
{
    // The points' borrowed pointers go first, while the lines still exist. Clearing each line then
    // releases its points, even if something else still holds the line itself.
    for (auto& p : m_points)
        p->Lines().clear();
    for (auto& l : m_links)
        l->Clear();
    m_links.clear();
}

void CCvTimelineGainGroup::Build(int kind, const std::vector<TIMELINE_MARKER_RECORD>& records,
                                 const CMusicTime& spanStart, const CMusicTime& spanEnd)
{
    for (const TIMELINE_MARKER_RECORD& r : records)
        m_points.emplace_back(new CCvTimelineGainMarker(int(r.objectId), kind, r.value, r.time));
    // Points at equal times keep the order in which they were added, including those from earlier
    // calls.
    std::stable_sort(m_points.begin(), m_points.end(),
                     [](const auto& a, const auto& b) { return a->Time() < b->Time(); });
    // Added points change who neighbours whom, so all lines are made anew. Three points give four
    // lines: the lead-in, two joints and the tail. No points give none.
    DropLines();
    const size_t n = m_points.size();
    if (n == 0)
        return;
    auto add = [this]() -> CCvTimelineGainLink* {
        m_links.emplace_back(new CCvTimelineGainLink());
        return m_links.back().Get();
    };
    CCvTimelineGainLink* first = add();
    first->SetFromStart(spanStart, m_points[0].Get());
    m_points[0]->Lines().push_back(first);
    for (size_t i = 0; i + 1 < n; ++i) {
        CCvTimelineGainLink* l = add();
        l->SetEnds(m_points[i].Get(), m_points[i + 1].Get());
        m_points[i]->Lines().push_back(l);
        m_points[i + 1]->Lines().push_back(l);
    }
    CCvTimelineGainLink* last = add();
    last->SetToEnd(m_points[n - 1].Get(), spanEnd);
    m_points[n - 1]->Lines().push_back(last);
    // Each point may move only between the times its neighbours have now, so a drag can't upset
    // the sorted order that the lines rely on. These limits are copies and don't follow later
    // moves.
    for (size_t i = 0; i < n; ++i)
        m_points[i]->SetLimits(i == 0 ? spanStart : m_points[i - 1]->Time(),
                               i + 1 == n ? spanEnd : m_points[i + 1]->Time());
}

void CCvTimelineGainGroup::SelectFollowers(int markerKind, const CMusicTime& spanStart, const CMusicTime& spanEnd,
                                           TimelineItemList& list)
{
    // Turns anchor bits into the follower bits to look for; a marker that is no anchor leaves the
    // mask empty and selects nothing.
    int mask = 0;
    if (markerKind & kTlIntroAnchor)
        mask |= kTlFollowsIntro;
    if (markerKind & kTlOutroAnchor)
        mask |= kTlFollowsOutro;
    for (auto& p : m_points) {
        if (p->MarkerKind() & mask) {
            // A follower is carried along in time by its anchor, so vertical mouse travel must not
            // alter its gain, and the wider limits let it go beyond its neighbours.
            p->SetValueLocked(TRUE);
            p->SetLimits(spanStart, spanEnd);
            list.push_back(TimelineHold(p.Get()));
        }
    }
}

// Points go first because the lines read their positions; the other way round, lines would lag one
// layout behind.
void CCvTimelineGainGroup::Layout(TIMELINE_VIEW* view, const RECT* area, TIMELINE_DRAG* drag)
{
    for (auto& p : m_points)
        p->Layout(view, area, drag);
    for (auto& l : m_links)
        l->Layout(view, area, drag);
}

void CCvTimelineGainGroup::PaintEnvelope(CDrawUtilPlatformIndependent* d, TIMELINE_VIEW* view, const CColor& colour,
                                         BOOL points)
{
    // The pen serves the lines; points receive the colour directly. A caller wanting both makes
    // two calls, and the later one ends up on top.
    d->SetPen(colour);
    if (points) {
        for (auto& p : m_points)
            p->PaintPoint(d, view, colour);
    } else {
        for (auto& l : m_links)
            l->Paint(d, view);
    }
}

BOOL CCvTimelineGainGroup::HitTestEnvelope(int x, int y, CCvTimelineCtrlItem** hit, BOOL points)
{
    if (points) {
        for (auto& p : m_points)
            if (p->HitTest(x, y, hit))
                return TRUE;
    } else {
        for (auto& l : m_links)
            if (l->HitTest(x, y, hit))
                return TRUE;
    }
    // When no point or line is hit, the group itself is tested as an ordinary item.
    return CCvTimelineCtrlItem::HitTest(x, y, hit);
}

BOOL CCvTimelineGainGroup::HitTestAllEnvelope(int x, int y, TimelineItemList& list, BOOL points)
{
    if (points) {
        for (auto& p : m_points)
            if (p->HitTestAll(x, y, list))
                return TRUE;
    } else {
        for (auto& l : m_links)
            if (l->HitTestAll(x, y, list))
                return TRUE;
    }
    return CCvTimelineCtrlItem::HitTestAll(x, y, list);
}
