// The start-up picture: a borderless window with rounded corners showing picture 149 and the
// version text, from the frame's creation until its first 750 ms tick. At most one exists;
// it deletes itself when hidden.
//
// Threads: the UI thread only.
#pragma once

#include <QBasicTimer>
#include <QImage>
#include <QRegion>
#include <QString>
#include <QWidget>

class CSplashWnd final : public QWidget {
public:
    static constexpr int kShowMs = 750;
    static constexpr int kCornerRadius = 25;

    // Allows (or forbids) showing the splash and sets the version text drawn on it.
    static void Enable(bool enable, const QString& versionText);
    static bool IsEnabled();
    // Shows the splash centred, owned by parent, when it is enabled and none exists; nothing
    // when the picture cannot be loaded from the skin's program folder.
    static void Show(QWidget* parent);
    // Destroys the splash (when one exists) and repaints its owner.
    static void Hide();
    // The splash on screen, or null.
    static CSplashWnd* Current();

    // The window's shape: a w x h rectangle with corners rounded by kCornerRadius.
    static QRegion RoundedRegion(int width, int height);
    // Draws the picture and the version text.
    void Paint(QPainter& painter) const;
    // The id of the running hide timer; -1 once stopped.
    int TimerId() const { return m_timer.timerId(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    CSplashWnd(QWidget* parent, QImage picture);
    ~CSplashWnd() override;

    QImage m_picture;
    QBasicTimer m_timer;
};
