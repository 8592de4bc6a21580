/*
 * Paints the tab in layers, the gradient first, then the foot picture stretched to the full width,
 * and the arrow last.
 */
#include "CvTimelineToolBar.h"

#include "DrawUtil.h"

void CCvTimelineToolBar::DrawItems(QPainter* dc)
{
    CDrawUtil util(dc);
    const RECT client = RECT::FromQRect(rect());
    const int b = m_bottom.HasBitmap() ? m_bottom.Image().height() : 0;
    util.GradientFill(m_gradientTop, RECT{client.left, client.top, client.right, client.bottom - b}, m_gradientBottom);
    if (b > 0)
        m_bottom.DrawStretched(dc, client.left, client.bottom - b, client.Width(), b);
    const int m = (client.top + client.bottom) / 2;
    for (int i = 0; i < 4; ++i) {
        const int x = 1 + i;
        // From left to right the columns are 1, 3, 5 and 7 pixels high when open and 7, 5, 3 and 1
        // when closed, centred on row m - 1.
        const RECT column = m_open ? RECT{x, m - 1 - i, x + 1, m + i} : RECT{x, m - 4 + i, x + 1, m + 3 - i};
        util.FillSolidRect(column, m_arrow);
    }
}
