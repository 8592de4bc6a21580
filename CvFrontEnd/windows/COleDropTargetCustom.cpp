/*
 * Filters the events of one registered widget and translates them both ways: Qt's buttons,
 * modifiers and actions into key states and effects for the owner, and the owner's answer back
 * into a drop action on the event. Enter and move events store the point, the key state and the
 * chosen action. The scroll timer replays the first two while the pointer stays near an edge, and
 * the drop uses the third. Leave, drop and Revoke all stop the timer.
 */
#include "COleDropTargetCustom.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>

COleDropTargetCustom::COleDropTargetCustom(QObject* parent)
    : QObject(parent)
{
    m_scrollTimer.setInterval(kScrollIntervalMs);
    connect(&m_scrollTimer, &QTimer::timeout, this, &COleDropTargetCustom::ScrollTick);
}

COleDropTargetCustom::~COleDropTargetCustom()
{
    Revoke();
}

BOOL COleDropTargetCustom::Register(QWidget* window)
{
    // One window at a time: Revoke must come before another Register. A destroyed window clears
    // the QPointer by itself and so does not block a new registration.
    if (window == nullptr || m_window)
        return FALSE;
    m_window = window;
    window->setAcceptDrops(true);
    window->installEventFilter(this);
    return TRUE;
}

void COleDropTargetCustom::Revoke()
{
    m_scrollTimer.stop();
    // The window may already be gone, in which case there is no filter left to remove.
    if (m_window) {
        m_window->removeEventFilter(this);
        m_window->setAcceptDrops(false);
    }
    m_window = nullptr;
}

DWORD COleDropTargetCustom::KeyStateFrom(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons)
{
    DWORD state = 0;
    if (buttons & Qt::LeftButton)
        state |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        state |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        state |= MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier)
        state |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        state |= MK_CONTROL;
    if (modifiers & Qt::AltModifier)
        state |= MK_ALT;
    return state;
}

DROPEFFECT COleDropTargetCustom::EffectsFromActions(Qt::DropActions actions)
{
    DROPEFFECT effects = DROPEFFECT_NONE;
    if (actions & Qt::CopyAction)
        effects |= DROPEFFECT_COPY;
    if (actions & Qt::MoveAction)
        effects |= DROPEFFECT_MOVE;
    if (actions & Qt::LinkAction)
        effects |= DROPEFFECT_LINK;
    return effects;
}

DROPEFFECT COleDropTargetCustom::EffectFromAction(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction:
        return DROPEFFECT_COPY;
    case Qt::MoveAction:
    // Qt uses this value when the target itself completes the move; for callers here it is still a
    // move.
    case Qt::TargetMoveAction:
        return DROPEFFECT_MOVE;
    case Qt::LinkAction:
        return DROPEFFECT_LINK;
    default:
        return DROPEFFECT_NONE;
    }
}

Qt::DropAction COleDropTargetCustom::ActionFromEffect(DROPEFFECT effect, Qt::DropActions allowed)
{
    // A target may only pick what the source offers, as the desktop's drag loop enforces.
    const DROPEFFECT usable = effect & EffectsFromActions(allowed);
    // The order of the tests is the preference. An answer of copy and move becomes a copy if the
    // source allows both, but a move if the source allows only moving.
    if (usable & DROPEFFECT_COPY)
        return Qt::CopyAction;
    if (usable & DROPEFFECT_MOVE)
        return Qt::MoveAction;
    if (usable & DROPEFFECT_LINK)
        return Qt::LinkAction;
    return Qt::IgnoreAction;
}

bool COleDropTargetCustom::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window.data())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
        // Qt's drag enter and drag move events both derive from QDropEvent, so one handler can
        // serve the two.
        HandleEnterOrMove(static_cast<QDropEvent*>(event), true);
        return true;
    case QEvent::DragMove:
        HandleEnterOrMove(static_cast<QDropEvent*>(event), false);
        return true;
    case QEvent::DragLeave:
        HandleLeave();
        event->accept();
        return true;
    case QEvent::Drop:
        HandleDrop(static_cast<QDropEvent*>(event));
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}

void COleDropTargetCustom::HandleEnterOrMove(QDropEvent* event, bool enter)
{
    if (m_owner == nullptr) {
        event->ignore();
        return;
    }
    const QPoint point = event->position().toPoint();
    const DWORD keyState = KeyStateFrom(event->modifiers(), event->buttons());
    // Kept for ScrollTick, which runs from the timer and has no event to read them from.
    m_lastPoint = point;
    m_lastKeyState = keyState;
    const DROPEFFECT effect = enter ? m_owner->OnDragEnter(m_window, event->mimeData(), keyState, point)
                                    : m_owner->OnDragOver(m_window, event->mimeData(), keyState, point);
    UpdateScrollTimer(point);
    const Qt::DropAction action = ActionFromEffect(effect, event->possibleActions());
    // Stored even when it is Qt::IgnoreAction, so a refusal at the latest point cancels an earlier
    // acceptance and a drop there is refused.
    m_lastAction = action;
    if (action != Qt::IgnoreAction) {
        event->setDropAction(action);
        event->accept();
    } else if (enter) {
        // The window stays the drag's target so that later moves reach the owner, which may
        // accept at another point; the drop is refused until it does.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void COleDropTargetCustom::HandleDrop(QDropEvent* event)
{
    m_scrollTimer.stop();
    // The drop ends with the effect the owner chose at the last move, not with Qt's default
    // for the keys held at release.
    const Qt::DropAction action = m_lastAction;
    // Cleared before the owner is called, so the choice cannot carry over into the next drag.
    m_lastAction = Qt::IgnoreAction;
    const DROPEFFECT effect = EffectFromAction(action);
    // The source's offer is checked again because the stored action was matched against an earlier
    // event, not this one.
    if (m_owner == nullptr || effect == DROPEFFECT_NONE || !(event->possibleActions() & action)) {
        event->ignore();
        return;
    }
    // The event is accepted only if the owner reports that it took the data; otherwise the source
    // sees an ignored drop.
    if (m_owner->OnDrop(m_window, event->mimeData(), effect, event->position().toPoint())) {
        event->setDropAction(action);
        event->accept();
    } else {
        event->ignore();
    }
}

void COleDropTargetCustom::HandleLeave()
{
    m_scrollTimer.stop();
    m_lastAction = Qt::IgnoreAction;
    if (m_owner)
        m_owner->OnDragLeave(m_window);
}

void COleDropTargetCustom::UpdateScrollTimer(QPoint point)
{
    // For a widget of 200 x 100 the inner rectangle covers x 11 to 188 and y 11 to 88. A drag at
    // (5, 50) therefore scrolls, while one at (50, 50) does not.
    const QRect inner = m_window ? m_window->rect().adjusted(kScrollInsetPixels, kScrollInsetPixels,
                                                             -kScrollInsetPixels, -kScrollInsetPixels)
                                 : QRect();
    const bool nearEdge = m_window && m_window->rect().contains(point) && !inner.contains(point);
    // A running timer is left alone: starting it again would restart the interval, and a steady
    // stream of moves could hold off the tick.
    if (nearEdge && !m_scrollTimer.isActive())
        m_scrollTimer.start();
    else if (!nearEdge)
        m_scrollTimer.stop();
}

void COleDropTargetCustom::ScrollTick()
{
    // The owner can be set to NULL or the window destroyed between ticks, so the timer stops
    // itself here.
    if (m_owner == nullptr || !m_window) {
        m_scrollTimer.stop();
        return;
    }
    m_owner->OnDragScroll(m_window, m_lastKeyState, m_lastPoint);
}
