// Turns a widget's drag enter, move, leave and drop events into calls on its owner
// (IOleDropTargetCustom), and keeps calling the owner's drag scroll while the pointer rests
// near an edge. Effects map to Qt's actions (copy, move, link); the key state carries the
// mouse buttons and Ctrl (MK_CONTROL), Shift and Alt. Without an owner every drag is refused.
// UI thread only.
#pragma once

#include <QMimeData>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "IOleDropTargetCustom.h"

class QDropEvent;

class COleDropTargetCustom final : public QObject {
    Q_OBJECT

public:
    // Width of the band inside each edge where a resting drag scrolls, in pixels.
    static constexpr int kScrollInsetPixels = 11;
    // Interval between drag scroll calls while the pointer is in the band.
    static constexpr int kScrollIntervalMs = 50;

    explicit COleDropTargetCustom(QObject* parent = nullptr);
    ~COleDropTargetCustom() override;

    // The owner is set before Register; NULL refuses every drag.
    void SetOwner(IOleDropTargetCustom* owner) { m_owner = owner; }
    IOleDropTargetCustom* GetOwner() const { return m_owner; }

    // Makes the window accept drops and routes its drag events here. FALSE for NULL or when
    // already registered with a window.
    BOOL Register(QWidget* window);
    // Stops routing; the window no longer accepts drops.
    void Revoke();

    // TRUE while the drag scroll timer runs (the pointer rests in the edge band).
    bool IsScrolling() const { return m_scrollTimer.isActive(); }

    static DWORD KeyStateFrom(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
    static DROPEFFECT EffectsFromActions(Qt::DropActions actions);
    static DROPEFFECT EffectFromAction(Qt::DropAction action);
    // The action for the owner's answer among those the drag source allows; copy before move
    // before link when the answer offers several. Qt::IgnoreAction when none is left.
    static Qt::DropAction ActionFromEffect(DROPEFFECT effect, Qt::DropActions allowed);

public slots:
    // One drag scroll call to the owner at the last drag point (the scroll timer's tick).
    void ScrollTick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void HandleEnterOrMove(QDropEvent* event, bool enter);
    void HandleDrop(QDropEvent* event);
    void HandleLeave();
    void UpdateScrollTimer(QPoint point);

    IOleDropTargetCustom* m_owner = nullptr;
    QPointer<QWidget> m_window;
    QTimer m_scrollTimer;
    QPoint m_lastPoint;
    DWORD m_lastKeyState = 0;
    // The action of the owner's last enter or move answer; the drop uses it.
    Qt::DropAction m_lastAction = Qt::IgnoreAction;
};
