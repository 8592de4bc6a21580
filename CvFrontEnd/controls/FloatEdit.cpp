/*
 * Turns a line edit into a numeric field in which m_value holds the number and the text displays
 * it. Typed text flows through OnTextChanged into m_value, while values set by code or by a drag
 * flow through SetValue and WriteText back into the text; m_writing tells the two directions
 * apart. A left press is held back until a move makes it a drag or a release makes it a click that
 * selects the text. Losing the focus runs WriteText and then emits editingLeft.
 */
#include "FloatEdit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>

#include <cmath>

#include "DecimalText.h"
#include "DrawUtil.h"

namespace {

// NaN counts as 0 before the limits apply, so with a range of 20 to 300 it becomes 20. Should
// minimum exceed maximum, the result is minimum, where std::clamp would be undefined.
float Clamp(float value, float minimum, float maximum)
{
    if (std::isnan(value))
        value = 0.0f;
    return std::max(minimum, std::min(value, maximum));
}

}  // namespace

CFloatEdit::CFloatEdit(QWidget* parent)
    : QLineEdit(parent)
{
    const QPalette system = palette();
    m_textColour = FromQRgb(system.color(QPalette::Text).rgb());
    m_backgroundColour = FromQRgb(system.color(QPalette::Base).rgb());
    setFrame(false);
    setMouseTracking(true);
    m_tip.Create(this);
    connect(this, &QLineEdit::textChanged, this, &CFloatEdit::OnTextChanged);
    WriteText();
    UpdateFont();
    UpdateBrush();
}

CFloatEdit::~CFloatEdit()
{
    m_drag.End();
}

void CFloatEdit::WriteText()
{
    // setText emits textChanged before it returns, and the flag keeps OnTextChanged from parsing
    // the rounded text back into m_value. An unchanged text sends no signal, hence the reset
    // below.
    m_writing = true;
    if (!m_customText)
        setText(FormatDecimal(m_value, m_precision));
    m_writing = false;
}

void CFloatEdit::OnTextChanged()
{
    if (!m_writing) {
        // The text stays as typed while the value is clamped: 250 in a range of -100 to 100 stores
        // 100 and still shows 250 until WriteText runs.
        m_value = Clamp(ParseDecimal(text()), m_minimum, m_maximum);
        emit valueEdited();
    }
    m_writing = false;
}

// Emits no valueEdited, so the drag emits it itself. Custom text has to be dropped first, or
// WriteText would skip the number.
void CFloatEdit::SetValue(float value)
{
    m_value = Clamp(value, m_minimum, m_maximum);
    m_customText = false;
    WriteText();
}

void CFloatEdit::SetRange(float minimum, float maximum)
{
    // The current value is not clamped again here; the new limits apply from the next SetValue or
    // typed text.
    m_minimum = minimum;
    m_maximum = maximum;
}

void CFloatEdit::SetPrecision(int decimals)
{
    m_precision = std::clamp(decimals, 0, 20);
    WriteText();
}

void CFloatEdit::SetText(const QString& text)
{
    m_customText = true;
    // Keeps the owner's text from being parsed as a number, so m_value survives it.
    m_writing = true;
    setText(text);
    m_writing = false;
}

void CFloatEdit::SetToolTip(const QString& text)
{
    m_tip.SetToolText(text, this, CCvToolTipCtrl::kDefaultToolId);
}

void CFloatEdit::SetBackgroundBitmap(const QImage& picture)
{
    m_backgroundPicture = picture;
    m_brush = picture.isNull() ? QBrush(ToQColor(m_backgroundColour)) : QBrush(picture);
    QPalette p = palette();
    p.setBrush(QPalette::Base, m_brush);
    setPalette(p);
    update();
}

void CFloatEdit::SetColours(COLORREF text, COLORREF background)
{
    m_textColour = text;
    m_backgroundColour = background;
    UpdateBrush();
}

void CFloatEdit::SetFontFace(const QString& face)
{
    if (face == m_face)
        return;
    m_face = face;
    UpdateFont();
}

void CFloatEdit::SetFontSize(int tenthsOfPoint)
{
    m_size = tenthsOfPoint;
    UpdateFont();
}

void CFloatEdit::UpdateFont()
{
    QFont font(SubstituteFontFace(m_face));
    font.setPixelSize(std::max(1, PointSizeToPixels(m_size)));
    setFont(font);
}

void CFloatEdit::UpdateBrush()
{
    if (m_backgroundPicture.isNull())
        m_brush = QBrush(ToQColor(m_backgroundColour));
    QPalette p = palette();
    p.setBrush(QPalette::Base, m_brush);
    p.setColor(QPalette::Text, ToQColor(m_textColour));
    setPalette(p);
    update();
}

void CFloatEdit::FocusParent()
{
    if (QWidget* parent = parentWidget())
        parent->setFocus(Qt::OtherFocusReason);
    else
        clearFocus();
}

bool CFloatEdit::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        // Tab would otherwise move the focus along the chain before keyPressEvent sees it.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            FocusParent();
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::Leave:
        m_tip.RelayEvent(event);
        break;
    default:
        break;
    }
    return QLineEdit::event(event);
}

void CFloatEdit::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        FocusParent();
        event->accept();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void CFloatEdit::mousePressEvent(QMouseEvent* event)
{
    // Left presses are not passed on to QLineEdit, which would place the caret and start selecting
    // text.
    if (event->button() != Qt::LeftButton) {
        QLineEdit::mousePressEvent(event);
        return;
    }
    // Qt grabs the pointer for the widget while the button is held.
    m_pressed = true;
    m_pressPoint = event->position().toPoint();
}

void CFloatEdit::mouseMoveEvent(QMouseEvent* event)
{
    if (m_drag.IsDragging()) {
        const QPoint motion = m_drag.Move(this, event->globalPosition().toPoint());
        if (motion.isNull())
            return;
        // Screen y grows downwards, so moving up raises the value. Ten pixels up with the defaults
        // of -100 to 100 and 400 pixels add 200 * 10 / 400 = 5.
        const int delta = m_verticalDrag ? -motion.y() : motion.x();
        SetValue(m_value + (m_maximum - m_minimum) * float(delta) / float(m_dragRange));
        emit valueEdited();
        return;
    }
    if (!m_pressed)
        return;
    const QPoint moved = event->position().toPoint() - m_pressPoint;
    if (std::abs(moved.x()) > kDragThreshold || std::abs(moved.y()) > kDragThreshold) {
        // The move that starts the drag only parks the pointer.
        m_drag.Begin(this, event->globalPosition().toPoint());
        // Keys pressed during the drag must not edit the text; EndDrag lifts this.
        setReadOnly(true);
    }
}

void CFloatEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QLineEdit::mouseReleaseEvent(event);
        return;
    }
    const bool dragged = m_drag.IsDragging();
    m_pressed = false;
    if (dragged) {
        EndDrag();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    selectAll();
}

void CFloatEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click is a press like the first.
    mousePressEvent(event);
}

void CFloatEdit::EndDrag()
{
    if (!m_drag.IsDragging())
        return;
    m_drag.End();
    setReadOnly(false);
    FocusParent();
}

void CFloatEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Unless custom text is shown, the typed text gives way to the clamped, formatted value before
    // listeners of editingLeft look at the field.
    WriteText();
    emit editingLeft();
}

void CFloatEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    m_tip.SetToolRect(this, rect());
}

void CFloatEdit::hideEvent(QHideEvent* event)
{
    // A hidden widget may not get the release, so the press and the drag end here.
    m_pressed = false;
    EndDrag();
    QLineEdit::hideEvent(event);
}
