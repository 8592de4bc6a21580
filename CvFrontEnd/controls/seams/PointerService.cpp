/*
 * Hides the pointer for a drag and puts it back, with m_hidden pairing each override cursor set
 * with one restore.
 */
#include "PointerService.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

bool QtPointerService::CanWarp() const
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void QtPointerService::Hide()
{
    // A second Hide would overwrite the saved position, perhaps with the parked one, and stack an
    // override cursor that one Restore would leave behind.
    if (m_hidden)
        return;
    m_saved = QCursor::pos();
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    m_hidden = true;
}

bool QtPointerService::ParkAtScreenCentre(QWidget* widget)
{
    if (!CanWarp())
        return false;
    QScreen* screen = widget ? widget->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    m_parked = screen->geometry().center();
    QCursor::setPos(screen, m_parked);
    return true;
}

void QtPointerService::Restore()
{
    if (!m_hidden)
        return;
    if (CanWarp())
        QCursor::setPos(m_saved);
    QGuiApplication::restoreOverrideCursor();
    m_hidden = false;
}
