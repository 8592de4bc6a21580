/*
 * Paints a track with a movable thumb and converts between a position and the thumb's centre.
 * Picture and control widths give a travel range; SetPos maps a position into it, and a drag maps
 * the pointer back to a position. Both end in Notify, which emits the scaled value and makes
 * SetPos return at once meanwhile, so an owner may call SetPos from its handler without recursion.
 */
#include "SliderCtrl.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "DrawUtil.h"

namespace {

void CopyOrClear(const CBitmapDraw* source, CBitmapDraw& target)
{
    target = CBitmapDraw();
    if (source)
        CopyBitmap(*source, target);
}

}  // namespace

CCvSliderCtrl::CCvSliderCtrl(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    m_tip.Create(this);
}

void CCvSliderCtrl::SetBitmaps(const CBitmapDraw* left, const CBitmapDraw* middle, const CBitmapDraw* right, const CBitmapDraw* thumb)
{
    CopyOrClear(left, m_left);
    CopyOrClear(middle, m_middle);
    CopyOrClear(right, m_right);
    CopyOrClear(thumb, m_thumbPicture);
    Layout();
    update();
}

int CCvSliderCtrl::GetThumbHeight() const
{
    return m_thumbPicture.Image().height();
}

void CCvSliderCtrl::SetToolTip(const QString& text)
{
    m_tip.SetToolText(text, this, CCvToolTipCtrl::kDefaultToolId);
}

// Const because the getters call it, hence the cast. m_laidOutWidth starts at -1, which no width
// equals, so the first call lays out.
void CCvSliderCtrl::EnsureLayout() const
{
    if (m_laidOutWidth != width())
        const_cast<CCvSliderCtrl*>(this)->Layout();
}

void CCvSliderCtrl::Layout()
{
    m_laidOutWidth = width();
    const int l = m_left.Image().width();
    const int r = m_right.Image().width();
    const int thumb = m_thumbPicture.Image().width();
    const int halfThumb = thumb / 2;
    // The ends may overlap the travel, but the thumb never leaves the control: an end wider
    // than the overlap would otherwise put that end of the travel off the control, where
    // the thumb could not be grabbed.
    m_travelMin = std::max(halfThumb + l - kEndOverlap, halfThumb);
    // Width 400, both ends 100 and a thumb of 20 give a travel of 32 to 368. In a narrow control
    // this can fall below m_travelMin, which is why the clamps elsewhere raise their upper bound
    // with max.
    m_travelMax = std::min(width() - halfThumb - r + kEndOverlap, width() - (thumb - halfThumb));
    m_tip.SetToolRect(this, rect());
}

void CCvSliderCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Layout();
}

void CCvSliderCtrl::PlaceThumb(int centre)
{
    const int t = m_thumbPicture.Image().width();
    m_thumb = RECT{centre - t / 2, 0, centre - t / 2 + t, GetThumbHeight()};
}

void CCvSliderCtrl::Notify(double position)
{
    // Saturated so that any position converts to a defined number.
    const double scaled = std::clamp(std::trunc(position * kPositionScale), double(INT32_MIN), double(INT32_MAX));
    m_notifying = true;
    emit sliderChanged(int(scaled));
    m_notifying = false;
}

void CCvSliderCtrl::SetPos(float position)
{
    if (m_notifying)
        return;
    // NaN would pass through clamp, and converting it to int is undefined.
    if (std::isnan(position))
        position = 0.0f;
    EnsureLayout();
    // The bound keeps the int conversion and the sum below from overflowing. With a travel of 32
    // to 368, position 0.25 gives offset 84 and centre 116.
    const double offset = std::clamp(std::trunc(double(m_travelMax - m_travelMin) * position), -1e9, 1e9);
    PlaceThumb(std::clamp(m_travelMin + int(offset), m_travelMin, std::max(m_travelMin, m_travelMax)));
    update();
    // Gets the position as passed: 1.5 leaves the thumb at the right end but emits 98304.
    Notify(position);
}

void CCvSliderCtrl::Render(QPainter& painter)
{
    if (!m_left.HasBitmap())
        return;
    EnsureLayout();
    const RECT area{0, 0, width(), height()};
    CMemDC mem(&painter, &area);
    QPainter* dc = mem.GetDC();
    if (!dc)
        return;
    const int l = m_left.Image().width();
    const int r = m_right.Image().width();
    const int m = m_middle.Image().width();
    m_left.Draw(dc, 0, 0);
    if (m > 0) {
        // The loop draws n + 1 tiles to cover the remainder, and the right end, drawn later, hides
        // the excess: 200 pixels between the ends and tiles of 30 give seven tiles, 10 pixels too
        // many.
        const int n = (width() - r - l) / m;
        for (int i = 0; i <= n; ++i)
            m_middle.Draw(dc, l + i * m, 0);
    }
    m_right.Draw(dc, width() - r, 0);
    if (!m_thumb.IsEmpty())
        m_thumbPicture.DrawTransparent(dc, m_thumb.left, m_thumb.top);
}

void CCvSliderCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Render(painter);
}

void CCvSliderCtrl::mousePressEvent(QMouseEvent* event)
{
    // Qt grabs the pointer for the widget while the button is held.
    if (event->button() == Qt::LeftButton && m_thumb.ToQRect().contains(event->position().toPoint()))
        m_dragging = true;
}

void CCvSliderCtrl::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    EnsureLayout();
    const int x = std::clamp(event->position().toPoint().x(), m_travelMin, std::max(m_travelMin, m_travelMax));
    PlaceThumb(x);
    // Painted at once, before the owner's handler runs; update() would wait for the event loop.
    repaint();
    // Without travel there is no position to report, and the division could be by zero.
    if (m_travelMax > m_travelMin)
        Notify(double(x - m_travelMin) / double(m_travelMax - m_travelMin));
}

void CCvSliderCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    m_tip.Reset();
}

bool CCvSliderCtrl::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::Leave:
        m_tip.RelayEvent(event);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}
