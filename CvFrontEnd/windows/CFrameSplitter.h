// One draggable bar dividing a rectangle into two panes. The bar's centre sits at a ratio of
// the bounds' height (horizontal bar) or width (vertical bar); while the user drags, a drag
// rectangle stands in for the bar so that the panes and the painting follow the pointer, and
// the ratio changes only when the drag ends. One pane can be hidden: it gets an empty
// rectangle and the other pane the whole bounds.
#pragma once

#include "GdiTypes.h"

class CFrameSplitter {
public:
    static constexpr int kBarThickness = 7;
    // Ratios read from the settings are kept inside this range; a drag may go further.
    static constexpr float kMinRatio = 0.1f;
    static constexpr float kMaxRatio = 0.9f;

    void SetHorizontal(bool horizontal) { m_horizontal = horizontal; }
    bool IsHorizontal() const { return m_horizontal; }
    // Clamps to kMinRatio..kMaxRatio.
    void SetRatio(float ratio);
    float GetRatio() const { return m_ratio; }
    // -1 shows both panes; 0 or 1 hides that pane.
    void SetHiddenPane(int pane) { m_hiddenPane = pane; }
    int GetHiddenPane() const { return m_hiddenPane; }

    void Layout(const RECT& bounds);
    const RECT& GetBounds() const { return m_bounds; }
    RECT GetPaneRect(int pane) const;
    RECT GetBarRect() const { return m_drag.IsEmpty() ? m_bar : m_drag; }

    void BeginDrag() { m_drag = m_bar; }
    void TrackDrag(int x, int y);
    // The drag rectangle becomes the bar and the ratio follows it (not clamped).
    void EndDrag();
    void CancelDrag() { m_drag = RECT{}; }
    bool IsDragging() const { return !m_drag.IsEmpty(); }

private:
    bool m_horizontal = false;
    float m_ratio = 0.5f;
    int m_hiddenPane = -1;
    RECT m_bounds{};
    RECT m_bar{};
    RECT m_drag{};
};
