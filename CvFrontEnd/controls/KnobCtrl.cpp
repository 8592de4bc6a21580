/*
 * Draws a knob as one square frame cut from a bitmap strip and lets the mouse turn it. Drags and
 * right clicks end in Adjust, which moves the position along the travel, repaints and calls Notify
 * to emit the fixed-point value; SetValue and SetFraction change the knob without a signal.
 * m_windowed decides whether PaintRect is the widget's own area or a rectangle in the owner's
 * window. SetBitmaps, SetStripRow and size changes run OnSize, which places picture and text for
 * Paint.
 */
#include "KnobCtrl.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "DrawUtil.h"

namespace {

struct TaperPoint {
    float decibels;
    float fraction;
};
// Both columns must rise from entry to entry, because both conversions search for the segment that
// encloses their input. The middle segment puts 0 dB at exactly half the travel.
constexpr TaperPoint kTaper[] = {{-50.0f, 0.0f}, {-10.0f, 0.2f}, {-4.0f, 0.4f}, {4.0f, 0.6f}, {10.0f, 1.0f}};
constexpr int kTaperPoints = int(std::size(kTaper));

}  // namespace

CCvKnobCtrl::CCvKnobCtrl(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::ArrowCursor);
    setMouseTracking(true);
    m_tip.Create(this);
}

CCvKnobCtrl::~CCvKnobCtrl()
{
    m_drag.End();
}

// Interpolates within the enclosing segment: 7 dB lies between 4 and 10, giving 0.6 + 3 * 0.4 / 6
// = 0.8. Levels outside the table end at 0 or 1, and NaN gives 0.
float CCvKnobCtrl::ToFraction(float decibels)
{
    if (std::isnan(decibels))
        return 0.0f;
    if (decibels < kTaper[0].decibels)
        return 0.0f;
    for (int i = 0; i + 1 < kTaperPoints; ++i) {
        const TaperPoint a = kTaper[i];
        const TaperPoint b = kTaper[i + 1];
        // A segment without width would divide by zero below.
        if (a.decibels == b.decibels)
            continue;
        if (decibels >= a.decibels && decibels <= b.decibels)
            return a.fraction + (decibels - a.decibels) * (b.fraction - a.fraction) / (b.decibels - a.decibels);
    }
    return 1.0f;
}

// Inverse of ToFraction: 0.5 gives -4 + 0.1 * 8 / 0.2 = 0 dB. Fractions outside 0..1 yield -50 or
// 10 dB, and Adjust relies on that to stop at the ends of the travel.
float CCvKnobCtrl::ToDecibels(float fraction)
{
    if (std::isnan(fraction))
        return kTaper[0].decibels;
    if (fraction < kTaper[0].fraction)
        return kTaper[0].decibels;
    for (int i = 0; i + 1 < kTaperPoints; ++i) {
        const TaperPoint a = kTaper[i];
        const TaperPoint b = kTaper[i + 1];
        if (a.fraction == b.fraction)
            continue;
        if (fraction >= a.fraction && fraction <= b.fraction)
            return a.decibels + (fraction - a.fraction) * (b.decibels - a.decibels) / (b.fraction - a.fraction);
    }
    return kTaper[kTaperPoints - 1].decibels;
}

int CCvKnobCtrl::ToFixed(double value)
{
    // Truncation is towards zero, so -0.5 becomes -524288. The magnitude of the value has to stay
    // below 2048 for the product to fit an int.
    return int(std::trunc(value * kValueScale));
}

void CCvKnobCtrl::SetBitmaps(const CBitmapDraw* strip, const CBitmapDraw* background)
{
    // A null strip clears the picture, after which Paint draws nothing, whereas a null background
    // keeps the one already set.
    m_strip = CBitmapDraw();
    if (strip)
        CopyBitmap(*strip, m_strip);
    if (background) {
        m_background = CBitmapDraw();
        CopyBitmap(*background, m_background);
    }
    // The smallest row count that makes a frame no taller than kMaxFrameSide.
    const int height = m_strip.Image().height();
    // A strip 81 pixels high is tried as 81, 40 and then 27, which gives 3 rows. An empty strip
    // has height 0 and stays at one row.
    int rows = 1;
    while (height / rows > kMaxFrameSide)
        ++rows;
    m_rows = rows;
    OnSize(PaintRect().Width(), PaintRect().Height());
    update();
}

void CCvKnobCtrl::SetStripRow(int row)
{
    m_row = row;
    // Replaces the row count worked out by SetBitmaps, so this has to be called after it.
    m_rows = 6;
    OnSize(PaintRect().Width(), PaintRect().Height());
    update();
}

void CCvKnobCtrl::SetTextStyle(COLORREF colour, const QString& face)
{
    m_textColour = colour;
    m_face = face;
    m_textSize = 80;
    update();
}

void CCvKnobCtrl::SetToolTip(const QString& text)
{
    m_tip.SetToolText(text, this, CCvToolTipCtrl::kDefaultToolId);
}

void CCvKnobCtrl::SetValue(float decibels)
{
    // During a drag the user's value wins over values coming from outside.
    if (m_drag.IsDragging() || decibels == m_value)
        return;
    m_value = decibels;
    update();
}

void CCvKnobCtrl::SetFraction(float fraction, const QString* text1, const QString* text2)
{
    // std::clamp would let NaN through, and Paint turns the fraction into a frame index.
    const float clamped = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
    if (text1)
        m_text1 = *text1;
    if (text2)
        m_text2 = *text2;
    if (clamped != m_fraction) {
        m_fraction = clamped;
        update();
    }
}

void CCvKnobCtrl::SetDim(float amount)
{
    m_dim = amount;
    update();
}

void CCvKnobCtrl::SetFrameColours(COLORREF outer, COLORREF inner, COLORREF gradientTop, COLORREF gradientBottom)
{
    m_outerFrame = outer;
    m_innerFrame = inner;
    m_gradientTop = gradientTop;
    m_gradientBottom = gradientBottom;
}

void CCvKnobCtrl::SetTextColours(COLORREF first, COLORREF second)
{
    m_text1Colour = first;
    m_text2Colour = second;
}

void CCvKnobCtrl::SetTextPositions(QPoint first, QPoint second)
{
    m_firstText = first;
    m_secondText = second;
}

void CCvKnobCtrl::SetPictureOffset(int x, int y)
{
    m_pictureX = x;
    m_pictureY = y;
}

void CCvKnobCtrl::SetWindowlessRect(const RECT& rect)
{
    // From here on resizes of the widget no longer lay the knob out. SetBitmaps and SetStripRow
    // use the height of this rectangle, so it should be set before them.
    m_windowed = false;
    m_windowlessRect = rect;
}

RECT CCvKnobCtrl::PaintRect() const
{
    return m_windowed ? RECT{0, 0, width(), height()} : m_windowlessRect;
}

int CCvKnobCtrl::FrameSide() const
{
    return m_rows > 0 ? m_strip.Image().height() / m_rows : 0;
}

void CCvKnobCtrl::EnsureLayout() const
{
    if (m_windowed && size() != m_laidOut)
        const_cast<CCvKnobCtrl*>(this)->OnSize(width(), height());
}

void CCvKnobCtrl::OnSize(int width, int height)
{
    if (m_windowed)
        m_laidOut = QSize(width, height);
    m_tip.SetToolRect(this, QRect(0, 0, width, height));
    if (!m_strip.HasBitmap())
        return;
    const int side = FrameSide();
    // With a 27 pixel frame, picture and text need 41 pixels. At height 40 the text gets y -1,
    // which hides the decibel text, and the picture moves to 40 - 27 = 13 to touch the bottom
    // edge. Both branches overwrite the y values given to SetTextPositions and SetPictureOffset.
    if (height < side + kValueTextHeight) {
        m_secondText.setY(-1);
        m_pictureY = height - side;
    } else {
        m_secondText.setY(0);
        m_pictureY = kDefaultPictureY;
    }
}

void CCvKnobCtrl::Paint(QPainter* dc, const CBitmapDraw* overlay, BOOL framed, COLORREF frameColour)
{
    if (!dc || !m_strip.HasBitmap())
        return;
    EnsureLayout();
    const RECT r = PaintRect();
    CDrawUtil util(dc);

    if (m_background.HasBitmap()) {
        // A background lower than the knob is stretched to fill it; a higher one keeps its height
        // and is aligned to the bottom edge.
        const int bh = m_background.Image().height();
        if (bh <= r.Height())
            m_background.DrawStretched(dc, r.left, r.top, r.Width(), r.Height());
        else
            m_background.DrawStretched(dc, r.left, r.bottom - bh, r.Width(), bh);
    } else {
        // Unset colours (owners that paint their own background) draw nothing.
        if (m_gradientTop != kUnsetColour && m_gradientBottom != kUnsetColour)
            util.GradientFill(m_gradientTop, RECT{r.left + 1, r.top + 2, r.right - 1, r.bottom - 1}, m_gradientBottom);
        if (m_outerFrame != kUnsetColour) {
            util.SetPen(m_outerFrame);
            util.MoveTo(r.left, r.top);
            util.LineTo(r.right - 1, r.top);
            util.LineTo(r.right - 1, r.bottom - 1);
            util.LineTo(r.left, r.bottom - 1);
            util.LineTo(r.left, r.top);
        }
        if (m_innerFrame != kUnsetColour) {
            util.SetPen(m_innerFrame);
            util.MoveTo(r.left + 1, r.top + 1);
            util.LineTo(r.right - 1, r.top + 1);
        }
    }

    const int side = FrameSide();
    if (side > 0) {
        const int frames = m_strip.Image().width() / side;
        const float fraction = m_decibelMode ? ToFraction(m_value) : m_fraction;
        // With 64 frames a fraction of 0.5 picks frame 32. A fraction of 1 would pick 64, one past
        // the end, so the index is limited to 63.
        const int frame = std::clamp(int(float(frames) * fraction), 0, std::max(0, frames - 1));
        // An x offset of -1 stands for a centred picture.
        const int x = m_pictureX == -1 ? r.left + (r.Width() - side) / 2 : r.left + m_pictureX;
        m_strip.DrawBlended(dc, x, r.top + m_pictureY, side, side, frame * side, m_row * side, side, side, 1.0f);
    }

    util.SetTransparent();
    if (!m_decibelMode) {
        util.SetFont(m_face, m_textSize, m_text1Colour);
        util.DrawTextClipped(r.left + m_firstText.x(), r.top + m_firstText.y(), m_text1, r);
        util.SetFont(m_face, m_textSize, m_text2Colour);
        util.DrawTextClipped(r.left + m_secondText.x(), r.top + m_secondText.y(), m_text2, r);
    } else if (m_secondText.y() != -1) {
        util.SetFont(m_face, m_textSize, m_textColour);
        QString text;
        FormatString(text, "%.1f", double(m_value));
        int cx = 0;
        util.GetTextExtent(text, &cx, nullptr);
        util.DrawTextClipped(r.left + (r.Width() - cx) / 2, r.top + m_secondText.y(), text, r);
    }

    if (m_showOverlay && overlay && overlay->HasBitmap())
        overlay->Draw(dc, r.right - overlay->Image().width() - 1, r.top + 1);
    if (framed) {
        util.SetPen(frameColour);
        util.MoveTo(r.left + 1, r.top + 1);
        util.LineTo(r.right - 2, r.top + 1);
        util.LineTo(r.right - 2, r.bottom - 2);
        util.LineTo(r.left + 1, r.bottom - 2);
        util.LineTo(r.left + 1, r.top + 1);
    }
    // Comes last so that the shade also covers the texts, the overlay and the frame.
    if (m_dim > 0.0f)
        util.ShadeRect(r, m_dim);
}

void CCvKnobCtrl::Render(QPainter& painter)
{
    const RECT area{0, 0, width(), height()};
    CMemDC mem(&painter, &area);
    Paint(mem.GetDC(), nullptr, FALSE, 0);
}

void CCvKnobCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Render(painter);
}

void CCvKnobCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_windowed)
        OnSize(width(), height());
}

void CCvKnobCtrl::Adjust(int delta)
{
    // Steps are fractions of the travel, so a pixel turns the knob equally far at any level. With
    // the default range of 200, ten pixels are 0.05: from 0 dB the position goes from 0.5 to 0.55,
    // which is 2 dB.
    const float step = float(delta) / float(m_dragRange);
    if (m_decibelMode)
        m_value = ToDecibels(ToFraction(m_value) + step);
    else
        m_fraction = std::clamp(m_fraction + step, 0.0f, 1.0f);
    update();
    Notify();
}

void CCvKnobCtrl::Notify()
{
    const double value = m_decibelMode ? m_value : m_fraction;
    emit knobChanged(m_id, ToFixed(value));
}

void CCvKnobCtrl::OnLButtonDown(const QPoint& globalPos)
{
    if (m_drag.IsDragging())
        return;
    m_drag.Begin(this, globalPos);
}

void CCvKnobCtrl::OnMouseMove(const QPoint& globalPos)
{
    if (!m_drag.IsDragging())
        return;
    const QPoint motion = m_drag.Move(this, globalPos);
    if (motion.isNull())
        return;
    Adjust(m_verticalDrag ? -motion.y() : motion.x());
}

void CCvKnobCtrl::OnLButtonUp()
{
    m_drag.End();
}

void CCvKnobCtrl::OnCaptureLost()
{
    m_drag.End();
}

void CCvKnobCtrl::OnRButtonUp(const QPoint& pos)
{
    const RECT r = PaintRect();
    // Counts as a drag of one pixel, upwards in the upper half and downwards in the lower half.
    // The point must be in the same coordinates as PaintRect.
    Adjust(pos.y() < r.top + r.Height() / 2 ? 1 : -1);
}

void CCvKnobCtrl::OnLButtonDblClk()
{
    if (!m_decibelMode)
        return;
    m_value = 0.0f;
    update();
    Notify();
}

void CCvKnobCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(event->globalPosition().toPoint());
}

void CCvKnobCtrl::mouseMoveEvent(QMouseEvent* event)
{
    OnMouseMove(event->globalPosition().toPoint());
}

void CCvKnobCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonUp();
    else if (event->button() == Qt::RightButton)
        OnRButtonUp(event->position().toPoint());
}

// Qt sends this event in place of the second press, so a double click starts no second drag.
void CCvKnobCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDblClk();
}

void CCvKnobCtrl::hideEvent(QHideEvent* event)
{
    // The button release may not reach a hidden widget, which would leave the drag running.
    OnCaptureLost();
    QWidget::hideEvent(event);
}

bool CCvKnobCtrl::event(QEvent* event)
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
