/*
 * Turns pointer positions into deltas from a moving reference point, between a Begin that hides
 * the pointer and an End that restores it. Parking is tried again after each delta, and its result
 * picks the next reference: the park position or the pointer's latest place.
 */
#include "PointerDrag.h"

CPointerDrag::CPointerDrag()
    : m_own(std::make_unique<QtPointerService>())
    , m_service(m_own.get())
{
}

void CPointerDrag::SetPointerService(IPointerService* service)
{
    // A running drag ends first, so the service that hid the pointer also restores it.
    End();
    m_service = service ? service : m_own.get();
}

void CPointerDrag::Begin(QWidget* widget, const QPoint& globalPos)
{
    if (m_dragging)
        return;
    m_dragging = true;
    m_service->Hide();
    m_parked = m_service->ParkAtScreenCentre(widget);
    m_reference = m_parked ? m_service->ParkedPosition() : globalPos;
}

QPoint CPointerDrag::Move(QWidget* widget, const QPoint& globalPos)
{
    if (!m_dragging || globalPos == m_reference)
        return {};
    const QPoint delta = globalPos - m_reference;
    if (m_parked) {
        m_parked = m_service->ParkAtScreenCentre(widget);
        m_reference = m_parked ? m_service->ParkedPosition() : globalPos;
    } else {
        m_reference = globalPos;
    }
    return delta;
}

void CPointerDrag::End()
{
    if (!m_dragging)
        return;
    m_dragging = false;
    m_service->Restore();
}
