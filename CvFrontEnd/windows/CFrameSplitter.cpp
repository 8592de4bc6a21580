/*
 * Converts between a ratio and a bar rectangle: Layout derives the bar from the ratio, and EndDrag
 * derives the ratio from the dragged bar. Call Layout first, since panes and drags work from the
 * bounds it stores. A Layout call during a drag replaces m_bar but not the drag rectangle, which
 * GetBarRect prefers.
 */
#include "CFrameSplitter.h"

#include <algorithm>

namespace {
// An odd thickness cannot be halved evenly: 7 gives 3 before the centre and 4 from it on.
constexpr int kHalf = CFrameSplitter::kBarThickness / 2;
constexpr int kOtherHalf = (CFrameSplitter::kBarThickness + 1) / 2;
}  // namespace

void CFrameSplitter::SetRatio(float ratio)
{
    m_ratio = std::clamp(ratio, kMinRatio, kMaxRatio);
}

void CFrameSplitter::Layout(const RECT& bounds)
{
    m_bounds = bounds;
    // The ratio is kept, so showing the pane again restores the bar's place at the next Layout.
    if (m_hiddenPane == 0 || m_hiddenPane == 1) {
        m_bar = RECT{};
        return;
    }
    const RECT& b = bounds;
    if (m_horizontal) {
        const int d = int(m_ratio * float(b.bottom - b.top));
        m_bar = RECT{b.left, b.top + d - kHalf, b.right, b.top + d + kOtherHalf};
    } else {
        const int d = int(m_ratio * float(b.right - b.left));
        m_bar = RECT{b.left + d - kHalf, b.top, b.left + d + kOtherHalf, b.bottom};
    }
}

RECT CFrameSplitter::GetPaneRect(int pane) const
{
    const RECT& b = m_bounds;
    if (m_hiddenPane == 0 || m_hiddenPane == 1)
        return pane == m_hiddenPane ? RECT{} : b;
    const RECT bar = GetBarRect();
    if (m_horizontal)
        return pane == 0 ? RECT{b.left, b.top, b.right, bar.top} : RECT{b.left, bar.bottom, b.right, b.bottom};
    return pane == 0 ? RECT{b.left, b.top, bar.left, b.bottom} : RECT{bar.right, b.top, b.right, b.bottom};
}

void CFrameSplitter::TrackDrag(int x, int y)
{
    const RECT& b = m_bounds;
    // Clamp without std::clamp: bounds narrower than the bar would make its range inverted.
    x = std::min(std::max(x, int(b.left) + kHalf), int(b.right) - kHalf);
    y = std::min(std::max(y, int(b.top) + kHalf), int(b.bottom) - kHalf);
    if (m_horizontal)
        m_drag = RECT{b.left, y - kHalf, b.right, y + kOtherHalf};
    else
        m_drag = RECT{x - kHalf, b.top, x + kOtherHalf, b.bottom};
}

void CFrameSplitter::EndDrag()
{
    // Nothing was being dragged, so the bar and ratio stay.
    if (m_drag.IsEmpty())
        return;
    m_bar = m_drag;
    m_drag = RECT{};
    const RECT& b = m_bounds;
    if (m_horizontal) {
        const float extent = float(b.bottom - b.top);
        // The centre's half pixel survives truncation in Layout. With bounds 8 to 592 and a bar at
        // 297 to 304, the centre is 300.5, the ratio 292.5 / 584, and Layout gets 292 and puts the
        // bar back at 297.
        const float centre = float(m_bar.top + m_bar.bottom) * 0.5f;
        m_ratio = extent == 0.0f ? 0.5f : (centre - float(b.top)) / extent;
    } else {
        const float extent = float(b.right - b.left);
        const float centre = float(m_bar.left + m_bar.right) * 0.5f;
        m_ratio = extent == 0.0f ? 0.5f : (centre - float(b.left)) / extent;
    }
}
