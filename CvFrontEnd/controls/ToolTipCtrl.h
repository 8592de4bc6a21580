// A tool tip for one tool of a window: a movable rectangle and a changeable text. Pointer
// moves over the owner are relayed to it; after the initial delay over the rectangle the tip
// shows its text below the pointer, until the pointer leaves the rectangle, the text changes
// to empty, or Reset.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QTimer>

class QEvent;
class QWidget;

class CCvToolTipCtrl : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultToolId = 1105;
    static constexpr int kInitialDelayMs = 400;
    static constexpr int kReshowDelayMs = 400;
    static constexpr int kAutoPopMs = 0x7FFF;

    CCvToolTipCtrl() = default;
    ~CCvToolTipCtrl() override;

    // Makes the tip window with one tool (rectangle 0, 0, 100, 100, no text), active.
    bool Create(QWidget* owner);
    bool IsCreated() const { return m_window != nullptr; }
    void SetToolRect(QWidget* owner, const QRect& rect);
    void SetToolText(const QString& text, QWidget* owner, int toolId = 0);
    // Hides a shown tip (deactivates and reactivates the tip).
    void Reset();
    // Called with every pointer event of the owner.
    void RelayEvent(QEvent* event);

    bool IsShown() const { return m_window && m_window->isVisible(); }
    QString ShownText() const { return IsShown() ? m_window->text() : QString(); }
    const QRect& ToolRect() const { return m_rect; }
    const QString& Text() const { return m_text; }
    int PendingDelayMs() const { return m_timer.isActive() ? m_timer.interval() : -1; }

private:
    void Show();
    void Hide();

    QPointer<QWidget> m_owner;
    QLabel* m_window = nullptr;
    QTimer m_timer;
    QTimer m_autoPop;
    QRect m_rect{0, 0, 100, 100};
    QString m_text;
    QPoint m_lastPos;
    int m_toolId = kDefaultToolId;
    bool m_active = false;
    // Set by a relayed pointer move, cleared when the pointer leaves the owner.
    bool m_pointerInOwner = false;
};
