/*
 * Swaps between two faces of a line edit: a prepared cue picture while the text is empty and
 * unfocused, and the ordinary Qt field otherwise. Setters store values alone; Apply turns them
 * into palette, picture, tip and font on first show, so later changes need Apply or the matching
 * step again. Focus and text events keep two flags that paintEvent reads through ShowsCue. A third
 * flag spans press, move and release, so that a first click selects everything.
 */
#include "CvEditCtrl.h"

#include <QMouseEvent>
#include <QPainter>

#include "DrawUtil.h"

CCvEditCtrl::CCvEditCtrl(QWidget* parent)
    : QLineEdit(parent)
{
    // The colour members have no initialisers in the class, so the palette supplies usable values
    // before any setter runs.
    const QPalette system = palette();
    m_textColour = FromQRgb(system.color(QPalette::Text).rgb());
    m_backgroundColour = FromQRgb(system.color(QPalette::Base).rgb());
    m_cueTextColour = m_textColour;
    m_cueBackgroundColour = FromQRgb(system.color(QPalette::Button).rgb());
    setFrame(false);
    connect(this, &QLineEdit::textChanged, this, &CCvEditCtrl::OnTextChanged);
}

void CCvEditCtrl::Apply()
{
    m_initialised = true;
    UpdateBrush();
    RenderBackground();
    UpdateToolTip();
    UpdateFont();
}

void CCvEditCtrl::UpdateBrush()
{
    QPalette p = palette();
    p.setColor(QPalette::Base, ToQColor(m_backgroundColour));
    p.setColor(QPalette::Window, ToQColor(m_backgroundColour));
    p.setColor(QPalette::Text, ToQColor(m_textColour));
    setPalette(p);
    update();
}

void CCvEditCtrl::RenderBackground()
{
    // At least 1 by 1, because a zero-sized QImage is null and cannot be painted on.
    m_cue = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    m_cue.fill(ToQColor(m_cueBackgroundColour));
    QPainter painter(&m_cue);
    // Declared after the painter, so it is destroyed first and restores the font while the painter
    // is still active.
    CDrawUtil util(&painter);
    util.SetFont(m_cueFace, m_cueSize, m_cueTextColour);
    util.SetTransparent();
    util.DrawText(0, 0, m_cueText);
}

void CCvEditCtrl::UpdateFont()
{
    QFont font(SubstituteFontFace(m_face));
    font.setPixelSize(std::max(1, PointSizeToPixels(m_size)));
    setFont(font);
}

void CCvEditCtrl::UpdateToolTip()
{
    setToolTip(m_tipText);
}

void CCvEditCtrl::OnTextChanged()
{
    const bool empty = text().isEmpty();
    // Typing within non-empty text changes nothing here; a repaint is requested when the emptiness
    // flips.
    if (empty != m_empty) {
        m_empty = empty;
        update();
    }
}

void CCvEditCtrl::paintEvent(QPaintEvent* event)
{
    if (ShowsCue()) {
        // The empty, unfocused field shows its cue picture as its whole face.
        QPainter painter(this);
        painter.drawImage(0, 0, m_cue);
        return;
    }
    QLineEdit::paintEvent(event);
}

void CCvEditCtrl::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    // Before Apply there is no picture to keep in step with the size; showEvent builds the first
    // one.
    if (m_initialised)
        RenderBackground();
}

void CCvEditCtrl::showEvent(QShowEvent* event)
{
    if (!m_initialised)
        Apply();
    QLineEdit::showEvent(event);
}

void CCvEditCtrl::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // Qt gives the focus before the press arrives: the press that follows is the first click.
    m_firstClick = event->reason() == Qt::MouseFocusReason;
    m_focused = true;
    selectAll();
    update();
}

void CCvEditCtrl::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    m_focused = false;
    update();
}

void CCvEditCtrl::mousePressEvent(QMouseEvent* event)
{
    // The first click into the field selects the whole text instead of placing the caret.
    if (event->button() == Qt::LeftButton && (m_firstClick || !hasFocus())) {
        if (!hasFocus())
            setFocus(Qt::MouseFocusReason);
        selectAll();
        // Stays set until the left button is released, so moves in between cannot drag the new
        // selection smaller.
        m_firstClick = true;
        event->accept();
        return;
    }
    QLineEdit::mousePressEvent(event);
}

void CCvEditCtrl::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_firstClick)
        QLineEdit::mouseMoveEvent(event);
}

void CCvEditCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_firstClick && event->button() == Qt::LeftButton) {
        m_firstClick = false;
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}
