/*
 * Turns mouse input into scroll codes and draws the bar from rectangles computed from the widget
 * size and the scroll state. Layout places buttons and track, then ComputeThumb places the thumb
 * inside the track, so the thumb depends on both the last layout and m_info. Button and track
 * presses only emit a code with the current position; the owner is expected to answer through
 * SetScrollInfo, which moves the thumb. A thumb drag differs: it updates the position here before
 * emitting it.
 */
#include "ScrollBar.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "DrawUtil.h"
#include "Skin.h"

namespace {

constexpr int kFirstSkinColour = 131;

bool Contains(const RECT& r, const QPoint& p)
{
    // Right and bottom are exclusive, so a point on the edge shared by a button and the track
    // belongs to just one of them.
    return p.x() >= r.left && p.x() < r.right && p.y() >= r.top && p.y() < r.bottom;
}

}  // namespace

CCvScrollBar::CCvScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent)
    , m_vertical(orientation == Qt::Vertical)
{
    // Qt no longer erases the background before a paint event, so Render has to paint the bar's
    // area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Skin colours are read in the order of the Colour enum, from 131 for kFrame to 140 for kGrip;
    // reordering the enum changes which colour each part gets.
    for (int i = 0; i < kColourCount; ++i)
        m_colours[i] = GetSkinColor(kFirstSkinColour + i);
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &CCvScrollBar::OnTimerTick);
}

void CCvScrollBar::SetScrollInfo(const CScrollInfo& info)
{
    // Fields whose mask bit is clear keep their old values, so an owner can send a new position
    // alone.
    if (info.mask & SIF_RANGE) {
        m_info.minimum = info.minimum;
        m_info.maximum = info.maximum;
    }
    if (info.mask & SIF_PAGE)
        m_info.page = info.page;
    if (info.mask & SIF_POS)
        m_info.position = info.position;
    EnsureLayout();
    // EnsureLayout does nothing when the size is unchanged, so the thumb is recomputed here for
    // the new values.
    ComputeThumb();
    update();
}

void CCvScrollBar::SetArrowLength(int pixels)
{
    m_arrowLength = pixels;
    Layout();
    update();
}

void CCvScrollBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Layout();
}

void CCvScrollBar::EnsureLayout() const
{
    if (m_laidOut != size())
        const_cast<CCvScrollBar*>(this)->Layout();
}

void CCvScrollBar::Layout()
{
    m_laidOut = size();
    const int cx = width();
    const int cy = height();
    if (m_vertical) {
        m_button1 = RECT{0, 0, cx - 1, cx - 1};
        m_button2 = RECT{0, cy - cx - 1, cx - 1, cy - 1};
        m_track = RECT{0, m_button1.bottom, cx - 1, m_button2.top};
    } else {
        // Example for a bar 100 wide and 17 high with arrow length 0: b is 16, the buttons span
        // 0..16 and 83..99, and the track gets 16..83.
        const int b = m_arrowLength != 0 ? m_arrowLength : cy - 1;
        m_button1 = RECT{0, 0, b, cy - 1};
        m_button2 = RECT{cx - b - 1, 0, cx - 1, cy - 1};
        m_track = RECT{m_button1.right, 0, m_button2.left, cy - 1};
    }
    ComputeThumb();
}

void CCvScrollBar::ComputeThumb()
{
    // The thumb stays empty on every early return below, which hides it and makes Act ignore track
    // clicks. This happens when maximum is below minimum, when the page is zero or covers the
    // whole range, and when the buttons leave no track.
    m_thumb = RECT{};
    const int64_t range = int64_t(m_info.maximum) - m_info.minimum;
    if (range < 0)
        return;
    const double ratio = double(m_info.page) / double(range + 1);
    if (ratio <= 0.0 || ratio >= 1.0)
        return;
    const int trackLength = m_vertical ? m_track.Height() : m_track.Width();
    if (trackLength <= 0)
        return;
    // The minimum keeps the thumb large enough to grab on long ranges, and the track length caps
    // it when the track is shorter than that minimum.
    const int thumbLength = std::min(std::max(int(ratio * trackLength), kMinThumb), trackLength);
    const int64_t divisor = range - m_info.page + 1;
    // The last reachable position is maximum - page + 1, and the clamp keeps a position outside
    // the range on the track. Range 0..99 with page 10 on a 200 pixel track gives a thumb of 20
    // and a divisor of 90; position 45 is then half way, so start is 180 * 0.5 = 90.
    const double h = divisor > 0 ? std::clamp(double(int64_t(m_info.position) - m_info.minimum) / double(divisor), 0.0, 1.0) : 0.0;
    const int start = int((trackLength - thumbLength) * h);
    if (m_vertical)
        m_thumb = RECT{m_track.left, m_track.top + start, m_track.right, m_track.top + start + thumbLength};
    else
        m_thumb = RECT{m_track.left + start, m_track.top, m_track.left + start + thumbLength, m_track.bottom};
}

void CCvScrollBar::Act(const QPoint& point)
{
    if (Contains(m_button1, point)) {
        emit scrolled(kLineUp, m_info.position);
    } else if (Contains(m_button2, point)) {
        // The position sent is the one before the step; the receiver works out the new one.
        emit scrolled(kLineDown, m_info.position);
    } else if (Contains(m_track, point) && !m_thumb.IsEmpty() && !Contains(m_thumb, point)) {
        // Paging goes towards the pointer. While the button is held this test runs again on each
        // repeat, so paging stops once the owner's updates have brought the thumb under the
        // pressed point.
        const bool before = m_vertical ? point.y() < m_thumb.top : point.x() < m_thumb.left;
        emit scrolled(before ? kPageUp : kPageDown, m_info.position);
    }
}

void CCvScrollBar::OnTimerTick()
{
    // A negative count means that no press is being repeated.
    if (m_ticks < 0)
        return;
    if (m_ticks > kTicksBeforeRepeat)
        Act(m_pressPoint);
    ++m_ticks;
}

void CCvScrollBar::StopRepeat()
{
    m_dragging = false;
    m_ticks = -1;
    m_timer.stop();
}

void CCvScrollBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    EnsureLayout();
    const QPoint p = event->position().toPoint();
    if (!m_thumb.IsEmpty() && Contains(m_thumb, p)) {
        m_dragThumb = m_thumb;
        // Remembering where the thumb was grabbed keeps it from jumping so that its edge meets the
        // pointer on the first move.
        m_grabOffset = QPoint(p.x() - m_thumb.left, p.y() - m_thumb.top);
        m_dragging = true;
        return;
    }
    m_pressPoint = p;
    // The first step happens at once; the timer only adds the repeats. A thumb drag has returned
    // above and never starts it.
    Act(p);
    m_ticks = 0;
    m_timer.start();
}

void CCvScrollBar::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    EnsureLayout();
    const QPoint p = event->position().toPoint();
    const int trackStart = m_vertical ? m_track.top : m_track.left;
    const int trackEnd = m_vertical ? m_track.bottom : m_track.right;
    const int thumbLength = m_vertical ? m_dragThumb.Height() : m_dragThumb.Width();
    // The thumb's leading edge is held between the track start and the last place where the whole
    // thumb still fits, so dragging past either end stays at that end.
    const int along = std::max((m_vertical ? p.y() - m_grabOffset.y() : p.x() - m_grabOffset.x()), trackStart);
    const int limit = trackEnd - thumbLength;
    const int64_t d = std::min(limit, along) - trackStart;
    const int64_t c = limit - trackStart;
    // A thumb as long as the track has no room to move, and the division below would be by zero.
    if (c > 0) {
        // 64 bits: a timeline's pixel range at fine zoom times a track length overflows 32.
        const int64_t span = int64_t(m_info.maximum) - m_info.page - m_info.minimum + 1;
        m_info.position = int(span * d / c);
        emit scrolled(kThumbTrack, m_info.position);
        ComputeThumb();
    }
    repaint();
}

void CCvScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing another button leaves a drag or repeat running.
    if (event->button() == Qt::LeftButton)
        StopRepeat();
}

void CCvScrollBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt delivers the second press of a quick pair as a double click, so without this every other
    // fast click on an arrow would be lost. It makes one step and starts no repeat.
    if (event->button() == Qt::LeftButton) {
        EnsureLayout();
        Act(event->position().toPoint());
    }
}

void CCvScrollBar::hideEvent(QHideEvent* event)
{
    // The release may never reach a hidden widget, which would leave the timer running or the drag
    // active.
    StopRepeat();
    QWidget::hideEvent(event);
}

void CCvScrollBar::DrawArrow(QPainter* dc, const RECT& button, bool first) const
{
    CDrawUtil util(dc);
    util.SetPen(m_colours[kArrow]);
    const int cx = (button.left + button.right) / 2;
    const int cy = (button.top + button.bottom) / 2;
    // Four lines 2, 4, 6 and 8 pixels long, each one pixel further from the tip.
    for (int i = 0; i < 4; ++i) {
        if (m_vertical) {
            // Both arrows cover the rows cy - 2 to cy + 1; the first grows downwards from its tip,
            // the second upwards.
            const int y = first ? cy - 2 + i : cy + 1 - i;
            util.MoveTo(cx - 1 - i, y);
            util.LineTo(cx + 1 + i, y);
        } else {
            const int x = first ? cx - 2 + i : cx + 1 - i;
            util.MoveTo(x, cy - 1 - i);
            util.LineTo(x, cy + 1 + i);
        }
    }
}

void CCvScrollBar::Render(QPainter& painter)
{
    const RECT area{0, 0, width(), height()};
    CMemDC mem(&painter, &area);
    QPainter* dc = mem.GetDC();
    if (!dc)
        return;
    EnsureLayout();
    CDrawUtil util(dc);
    for (const RECT* b : {&m_button1, &m_button2}) {
        util.GradientFill(m_colours[kButtonTop], *b, m_colours[kButtonBottom]);
        util.SetPen(m_colours[kButtonLight]);
        util.MoveTo(b->left + 1, b->top + 1);
        util.LineTo(b->right, b->top + 1);
    }
    DrawArrow(dc, m_button1, true);
    DrawArrow(dc, m_button2, false);
    util.FillSolidRect(m_track, m_colours[kTrack]);

    if (!m_thumb.IsEmpty()) {
        const RECT& t = m_thumb;
        util.GradientFill(m_colours[kThumbTop], RECT{t.left + 1, t.top + 1, t.right, t.bottom}, m_colours[kThumbBottom]);
        util.SetPen(m_colours[kThumbLight]);
        util.MoveTo(t.left + 1, t.top + 1);
        util.LineTo(t.right, t.top + 1);
        // The outline, with cut corners.
        const int r = t.right - 1;
        const int b = t.bottom - 1;
        // Drawn in the track's colour, the outline lets the cut corners blend into the track.
        util.SetPen(m_colours[kTrack]);
        util.MoveTo(t.left, t.top + 2);
        util.LineTo(t.left + 2, t.top);
        util.LineTo(r - 2, t.top);
        util.LineTo(r, t.top + 2);
        util.LineTo(r, b - 2);
        util.LineTo(r - 2, b);
        util.LineTo(t.left + 2, b);
        util.LineTo(t.left, b - 2);
        util.LineTo(t.left, t.top + 2);
        // Four grip lines around the middle.
        util.SetPen(m_colours[kGrip]);
        for (int i = 0; i < 4; ++i) {
            if (m_vertical) {
                // The offsets are -3, -1, 1 and 3: a thumb from 100 to 120 gets lines at 107, 109,
                // 111 and 113.
                const int y = (t.top + t.bottom) / 2 - 3 + 2 * i;
                util.MoveTo(t.left + 4, y);
                util.LineTo(t.right - 3, y);
            } else {
                const int x = (t.left + t.right) / 2 - 3 + 2 * i;
                util.MoveTo(x, t.top + 4);
                util.LineTo(x, t.bottom - 3);
            }
        }
    }

    // Frame: the buttons' outlines and the two long edges joining them.
    util.SetPen(m_colours[kFrame]);
    // The frame comes last so that the fills above cannot cover it.
    for (const RECT* b : {&m_button1, &m_button2}) {
        util.MoveTo(b->left, b->top);
        util.LineTo(b->right, b->top);
        util.LineTo(b->right, b->bottom);
        util.LineTo(b->left, b->bottom);
        util.LineTo(b->left, b->top);
    }
    if (m_vertical) {
        util.MoveTo(m_button1.left, m_button1.bottom);
        util.LineTo(m_button2.left, m_button2.top);
        util.MoveTo(m_button1.right, m_button1.bottom);
        util.LineTo(m_button2.right, m_button2.top);
    } else {
        util.MoveTo(m_button1.right, m_button1.top);
        util.LineTo(m_button2.left, m_button2.top);
        util.MoveTo(m_button1.right, m_button1.bottom);
        util.LineTo(m_button2.left, m_button2.bottom);
    }
}

void CCvScrollBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Render(painter);
}
