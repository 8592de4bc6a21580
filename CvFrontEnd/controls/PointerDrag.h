// A drag that reads the pointer's motion while the pointer is hidden and parked at the screen
// centre (knobs, numeric fields): every move away from the park position is a delta, and the
// pointer is parked again, so a drag never stops at the screen edge. Where the pointer cannot
// be moved, the delta is taken from the previous position instead.
#pragma once

#include <QPoint>

#include <memory>

#include "seams/PointerService.h"

class QWidget;

class CPointerDrag {
public:
    CPointerDrag();
    // Tests and owners hand in their own service; null restores the real one.
    void SetPointerService(IPointerService* service);
    IPointerService* PointerService() const { return m_service; }

    bool IsDragging() const { return m_dragging; }
    // Hides and parks the pointer; globalPos is where the pointer is now.
    void Begin(QWidget* widget, const QPoint& globalPos);
    // The motion since the last move (x and y, screen pixels); (0, 0) for a move that only
    // reports the pointer at its park position.
    QPoint Move(QWidget* widget, const QPoint& globalPos);
    // Puts the pointer back where the drag started. Nothing when not dragging.
    void End();

private:
    std::unique_ptr<IPointerService> m_own;
    IPointerService* m_service;
    bool m_dragging = false;
    bool m_parked = false;
    QPoint m_reference;
};
