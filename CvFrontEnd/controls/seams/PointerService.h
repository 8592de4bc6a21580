// Hiding and parking the pointer while a control is dragged (knobs, sliders): hidden, moved
// to the centre of the screen so that drags never hit its edge, and put back where it was at
// the end. Where the pointer cannot be moved (Wayland), it is only hidden and drags read the
// relative motion of the pointer where it is.
#pragma once

#include <QPoint>

class QWidget;

class IPointerService {
public:
    virtual ~IPointerService() = default;
    // True when the pointer can be moved by the program.
    virtual bool CanWarp() const = 0;
    // Hides the pointer and remembers where it is.
    virtual void Hide() = 0;
    // Moves the pointer to the centre of the screen of widget; false when it cannot be moved.
    virtual bool ParkAtScreenCentre(QWidget* widget) = 0;
    // The parked position (valid after a successful park).
    virtual QPoint ParkedPosition() const = 0;
    // Puts the pointer back where Hide found it and shows it.
    virtual void Restore() = 0;
};

class QtPointerService final : public IPointerService {
public:
    bool CanWarp() const override;
    void Hide() override;
    bool ParkAtScreenCentre(QWidget* widget) override;
    QPoint ParkedPosition() const override { return m_parked; }
    void Restore() override;

private:
    bool m_hidden = false;
    QPoint m_saved;
    QPoint m_parked;
};
