/*
 * Shows one tip from relayed pointer events: a move inside the rectangle starts the delay timer,
 * its timeout calls Show, and Show checks the conditions again before the label appears. Leaving,
 * clicking or the auto-pop timeout ends in Hide, which stops both timers. Until Create has run,
 * relayed events are ignored.
 */
#include "ToolTipCtrl.h"

#include <QMouseEvent>
#include <QWidget>

CCvToolTipCtrl::~CCvToolTipCtrl()
{
    delete m_window;
}

bool CCvToolTipCtrl::Create(QWidget* owner)
{
    // A second call keeps the first owner, rectangle and text.
    if (m_window)
        return true;
    m_owner = owner;
    // The label has no parent widget, so the destructor has to delete it.
    m_window = new QLabel(nullptr, Qt::ToolTip);
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    m_window->setWordWrap(false);
    m_window->setMaximumWidth(0x7FFF);
    m_window->setMargin(2);
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kInitialDelayMs);
    connect(&m_timer, &QTimer::timeout, this, &CCvToolTipCtrl::Show);
    m_autoPop.setSingleShot(true);
    m_autoPop.setInterval(kAutoPopMs);
    connect(&m_autoPop, &QTimer::timeout, this, &CCvToolTipCtrl::Hide);
    m_rect = QRect(0, 0, 100, 100);
    m_text.clear();
    m_active = true;
    return true;
}

void CCvToolTipCtrl::SetToolRect(QWidget* owner, const QRect& rect)
{
    m_owner = owner;
    m_rect = rect;
    if (IsShown() && !m_rect.contains(m_lastPos))
        Hide();
    // The pointer already lies on the moved tool: its tip follows after the reshow delay. The
    // last position counts only while the pointer is over the owner; before any pointer move
    // it is (0, 0), which a tool at the owner's corner would otherwise contain.
    if (m_window && m_active && m_pointerInOwner && !IsShown() && !m_timer.isActive() &&
        m_rect.contains(m_lastPos))
        m_timer.start(kReshowDelayMs);
}

void CCvToolTipCtrl::SetToolText(const QString& text, QWidget* owner, int toolId)
{
    m_owner = owner;
    m_toolId = toolId ? toolId : kDefaultToolId;
    m_text = text;
    if (IsShown()) {
        if (m_text.isEmpty())
            Hide();
        else
            m_window->setText(m_text);
    }
}

void CCvToolTipCtrl::Reset()
{
    // Hide also cancels a pending delay, so the next move inside the rectangle starts a full one.
    m_active = false;
    Hide();
    m_active = true;
}

void CCvToolTipCtrl::RelayEvent(QEvent* event)
{
    if (!m_window || !m_active)
        return;
    switch (event->type()) {
    case QEvent::MouseMove: {
        m_lastPos = static_cast<QMouseEvent*>(event)->position().toPoint();
        m_pointerInOwner = true;
        if (!m_rect.contains(m_lastPos)) {
            Hide();
        } else if (!IsShown() && !m_timer.isActive()) {
            // Further moves don't restart a running delay: it counts from the first move inside,
            // not from when the pointer rests.
            m_timer.start(kInitialDelayMs);
        }
        break;
    }
    case QEvent::Leave:
        m_pointerInOwner = false;
        Hide();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        Hide();
        break;
    default:
        break;
    }
}

void CCvToolTipCtrl::Show()
{
    // The text or rectangle may have changed while the delay ran, and neither setter stops the
    // timer for a hidden tip.
    if (!m_window || !m_active || !m_owner || !m_pointerInOwner || m_text.isEmpty() || !m_rect.contains(m_lastPos))
        return;
    m_window->setText(m_text);
    m_window->adjustSize();
    m_window->move(m_owner->mapToGlobal(m_lastPos + QPoint(0, 20)));
    m_window->show();
    m_autoPop.start();
}

void CCvToolTipCtrl::Hide()
{
    m_timer.stop();
    m_autoPop.stop();
    if (m_window)
        m_window->hide();
}
