/*
 * Two nested splitters decide where three child panes go, and the widget paints what the panes
 * leave uncovered. Mouse events pick a splitter through m_dragging and feed it positions;
 * RecalcLayout then moves the panes, and painting reads the same bar rectangles, so both follow
 * the drag. The timeline splitter has to be laid out before the library splitter, whose bounds are
 * the first one's upper pane.
 */
#include "CFrameClient.h"

#include <QMouseEvent>
#include <QPainter>

#include "DrawUtil.h"
#include "Skin.h"

namespace {

// The right and bottom edges are outside: a bar from 100 to 107 is hit at 100 to 106, exactly its
// 7 pixels.
bool Contains(const RECT& r, const QPoint& p)
{
    return p.x() >= r.left && p.x() < r.right && p.y() >= r.top && p.y() < r.bottom;
}

RECT Deflate(const RECT& r, int by)
{
    return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by};
}

}  // namespace

CFrameClient::CFrameClient(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FrameClient"));
    // Without tracking, moves arrive only while a button is down and the cursor would not change
    // over a bar.
    setMouseTracking(true);
    m_timeline.SetHorizontal(true);
    m_library.SetHorizontal(false);
}

void CFrameClient::SetPanes(QWidget* library, QWidget* playlist, QWidget* timeline)
{
    m_libraryPane = library;
    m_playlistPane = playlist;
    m_timelinePane = timeline;
    RecalcLayout();
}

void CFrameClient::SetGrips(QImage libraryGrip, QImage timelineGrip)
{
    m_libraryGrip = std::move(libraryGrip);
    m_timelineGrip = std::move(timelineGrip);
    update();
}

void CFrameClient::RecalcLayout()
{
    // Resize events may come before SetPanes; SetPanes runs the layout itself once the panes are
    // stored.
    if (!m_timelinePane)
        return;
    // In an 800 by 600 client area, the margin of 8 leaves a work area from (8, 8) to (792, 592).
    const RECT work = Deflate(RECT::FromQRect(rect()), kMargin);
    m_timeline.Layout(work);
    m_library.Layout(m_timeline.GetPaneRect(0));
    // A very small window can turn a rectangle inside out, so negative sizes become 0. A missing
    // library or playlist pane is skipped.
    const auto place = [](QWidget* pane, const RECT& r) {
        if (pane)
            pane->setGeometry(r.left, r.top, std::max<LONG>(0, r.Width()), std::max<LONG>(0, r.Height()));
    };
    place(m_libraryPane, m_library.GetPaneRect(0));
    place(m_playlistPane, m_library.GetPaneRect(1));
    place(m_timelinePane, m_timeline.GetPaneRect(1));
    update();
}

void CFrameClient::PaintBackground(QPainter& painter, const QRect& clientRect) const
{
    const RECT c = RECT::FromQRect(clientRect);
    const RECT w = Deflate(c, kMargin);
    const RECT tBar = m_timeline.GetBarRect();
    const RECT lBar = m_library.GetBarRect();
    CDrawUtil draw(&painter);
    // Empty rectangles are skipped, which leaves out the bar of a splitter with a hidden pane. The
    // numbers passed in are skin colour indexes for the top and bottom of the gradient.
    const auto band = [&](const RECT& r, int top, int bottom) {
        if (!r.IsEmpty())
            draw.GradientFill(GetSkinColor(top), r, GetSkinColor(bottom));
    };
    band(RECT{c.left, c.top, c.right, w.top}, 118, 119);
    band(RECT{c.left, w.top, w.left, tBar.top}, 120, 121);
    // The library bar ends where the timeline bar begins, so it is painted only down to tBar.top.
    band(RECT{lBar.left, w.top, lBar.right, tBar.top}, 120, 121);
    band(RECT{w.right, w.top, c.right, tBar.top}, 120, 121);
    band(RECT{c.left, tBar.top, c.right, tBar.bottom}, 122, 122);
    band(RECT{c.left, tBar.bottom, w.left, w.bottom}, 123, 124);
    band(RECT{w.right, tBar.bottom, c.right, w.bottom}, 123, 124);
    band(RECT{c.left, w.bottom, c.right, c.bottom}, 125, 126);
    // The grips: one centred on the library bar, one on the timeline bar below it.
    const int libraryCentreX = (lBar.left + lBar.right) / 2;
    if (!m_libraryGrip.isNull() && !lBar.IsEmpty())
        draw.DrawBitmap(&m_libraryGrip, libraryCentreX - m_libraryGrip.width() / 2,
                        (lBar.top + lBar.bottom) / 2 - m_libraryGrip.height() / 2);
    if (!m_timelineGrip.isNull() && !tBar.IsEmpty())
        draw.DrawBitmap(&m_timelineGrip, libraryCentreX - m_timelineGrip.width() / 2,
                        (tBar.top + tBar.bottom) / 2 - m_timelineGrip.height() / 2);
}

void CFrameClient::resizeEvent(QResizeEvent*)
{
    RecalcLayout();
}

void CFrameClient::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintBackground(painter, rect());
}

int CFrameClient::HoverAt(const QPoint& point) const
{
    if (Contains(m_timeline.GetBarRect(), point))
        return kHoverTimeline;
    if (Contains(m_library.GetBarRect(), point))
        return kHoverLibrary;
    return kHoverNone;
}

void CFrameClient::SetHover(int code)
{
    m_hover = code;
    switch (code) {
    case kHoverTimeline: setCursor(Qt::SizeVerCursor); break;
    case kHoverLibrary: setCursor(Qt::SizeHorCursor); break;
    default: setCursor(Qt::ArrowCursor); break;
    }
}

void CFrameClient::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A drag still open from an earlier press is dropped without touching its splitter's ratio.
    if (m_dragging) {
        m_dragging->CancelDrag();
        m_dragging = nullptr;
    }
    const QPoint p = event->position().toPoint();
    if (Contains(m_timeline.GetBarRect(), p))
        m_dragging = &m_timeline;
    else if (Contains(m_library.GetBarRect(), p))
        m_dragging = &m_library;
    // Presses off the bars go to the base class, and m_dragging stays null so that later moves
    // only update the cursor.
    if (!m_dragging) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The widget keeps the pointer (Qt's implicit grab) until the button is released.
    m_dragging->BeginDrag();
    update();
}

void CFrameClient::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (m_dragging) {
        // The drag rectangle must move first, because the layout takes the pane edges from it. The
        // position is in widget coordinates, the same as the splitter's bounds.
        m_dragging->TrackDrag(p.x(), p.y());
        SetHover(m_dragging == &m_timeline ? kHoverTimeline : kHoverLibrary);
        RecalcLayout();
        // Paints at once instead of waiting for the event loop, so the bars keep up with the
        // pointer.
        repaint();
        return;
    }
    SetHover(HoverAt(p));
}

void CFrameClient::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // EndDrag turns the dragged position into the new ratio, and only then can RecalcLayout place
    // the bar from it.
    m_dragging->EndDrag();
    m_dragging = nullptr;
    RecalcLayout();
}
