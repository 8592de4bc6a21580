// The bitmap slider of the timeline pane (the zoom slider): a track of a left end, tiled
// middle and right end, and a thumb; the position 0..1 goes to the owner as a 16.16
// fixed-point number.
#pragma once

#include <QWidget>

#include "BitmapDraw.h"
#include "GdiTypes.h"
#include "ToolTipCtrl.h"

class CCvSliderCtrl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPositionScale = 65536;
    // The ends' pictures may reach this far into the thumb's travel.
    static constexpr int kEndOverlap = 78;

    explicit CCvSliderCtrl(QWidget* parent = nullptr);

    // Any picture may be null (kept empty).
    void SetBitmaps(const CBitmapDraw* left, const CBitmapDraw* middle, const CBitmapDraw* right, const CBitmapDraw* thumb);
    // Places the thumb and tells the owner; ignored while the owner is being told.
    void SetPos(float position);
    int GetThumbHeight() const;
    void SetToolTip(const QString& text);

    // Leftmost and rightmost thumb centre.
    int TravelMin() const
    {
        EnsureLayout();
        return m_travelMin;
    }
    int TravelMax() const
    {
        EnsureLayout();
        return m_travelMax;
    }
    const RECT& ThumbRect() const { return m_thumb; }
    bool IsDragging() const { return m_dragging; }
    CCvToolTipCtrl& ToolTip() { return m_tip; }

    void Render(QPainter& painter);

signals:
    // value = trunc(position x kPositionScale).
    void sliderChanged(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void Layout();
    // A hidden widget gets its resize event only when shown: lay out for the current width.
    void EnsureLayout() const;
    void PlaceThumb(int centre);
    void Notify(double position);

    CBitmapDraw m_left;
    CBitmapDraw m_middle;
    CBitmapDraw m_right;
    CBitmapDraw m_thumbPicture;
    int m_laidOutWidth = -1;
    int m_travelMin = 0;
    int m_travelMax = 0;
    RECT m_thumb;
    bool m_dragging = false;
    bool m_notifying = false;
    CCvToolTipCtrl m_tip;
};
