// Helpers shared by the pane controls' tests: a scripted pointer service, mouse events with
// chosen screen positions, and painting a widget into an image.
#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "seams/PointerService.h"

// A pointer service that moves no real pointer: it records what the control asked for.
class FakePointerService final : public IPointerService {
public:
    bool CanWarp() const override { return canWarp; }
    void Hide() override
    {
        hidden = true;
        ++hides;
    }
    bool ParkAtScreenCentre(QWidget*) override
    {
        if (!canWarp)
            return false;
        ++parks;
        return true;
    }
    QPoint ParkedPosition() const override { return park; }
    void Restore() override
    {
        if (hidden)
            ++restores;
        hidden = false;
    }

    bool canWarp = true;
    QPoint park{500, 300};
    bool hidden = false;
    int hides = 0;
    int parks = 0;
    int restores = 0;
};

inline void SendMouse(QWidget* w, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButton button = Qt::LeftButton,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const Qt::MouseButton b = type == QEvent::MouseMove ? Qt::NoButton : button;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(local), QPointF(global), b, held, modifiers);
    QCoreApplication::sendEvent(w, &event);
}

inline void SendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button = Qt::LeftButton,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    SendMouse(w, type, local, w->mapToGlobal(local), button, modifiers);
}

// Paints a control through its Render(QPainter&) into an image of its size.
template <typename Control>
QImage RenderControl(Control& control, QRgb fill = 0xFFFF00FFu)
{
    QImage image(control.width(), control.height(), QImage::Format_RGB32);
    image.fill(fill);
    QPainter painter(&image);
    control.Render(painter);
    painter.end();
    return image;
}

// Widgets that paint themselves through their paint event (the fields).
inline QImage GrabWidget(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(0xFFFF00FFu);
    widget.render(&image);
    return image;
}
