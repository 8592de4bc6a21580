// A strip's fold-out tab: a one-button tool bar drawn as a gradient with the header picture at
// its foot and a small triangle pointing left (open) or right (closed).
#pragma once

#include "DrawUtil.h"
#include "ToolBar.h"

class CCvTimelineToolBar : public CCvToolBar {
public:
    explicit CCvTimelineToolBar(QWidget* parent) : CCvToolBar(parent, nullptr) {}

    CBitmapDraw m_bottom;
    CColor m_gradientTop;
    CColor m_gradientBottom;
    CColor m_arrow;
    int m_open = 1;

protected:
    void DrawItems(QPainter* dc) override;
};
