// The timeline pane (control id 828): a shell with the operations the frame calls on it,
// including the snap state its timeline control shows.
#pragma once

#include "FramePane.h"

class CTimelineFrame final : public CFramePane {
public:
    static constexpr int kControlId = 828;
    explicit CTimelineFrame(QWidget* parent = nullptr);

    // 1 time, 2 measures and beats.
    void SetDisplayType(int type);
    int GetDisplayType() const { return m_displayType; }
    void ZoomIn() { Record(QStringLiteral("ZoomIn")); }
    void ZoomOut() { Record(QStringLiteral("ZoomOut")); }
    void OnBpmUp() { Record(QStringLiteral("OnBpmUp")); }
    void OnBpmDown() { Record(QStringLiteral("OnBpmDown")); }

    // The timeline control's snap button and grid.
    void SetSnapEnabled(bool on);
    void SetSnapGrid(int code);
    bool SnapEnabled() const { return m_snapEnabled; }
    int SnapGrid() const { return m_snapGrid; }

private:
    int m_displayType = 2;
    bool m_snapEnabled = false;
    int m_snapGrid = 0;
};
