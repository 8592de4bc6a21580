// The skinned scroll bar of the list control and the timeline window: arrow buttons, track
// and thumb in skin colours, auto-repeat while a button or the track is held, and scroll
// codes to the owner. The owner keeps the scroll state; the bar never changes minimum,
// maximum or page itself.
#pragma once

#include <QTimer>
#include <QWidget>

#include "GdiTypes.h"

// Which parts of a CScrollInfo are set.
constexpr UINT SIF_RANGE = 0x1;
constexpr UINT SIF_PAGE = 0x2;
constexpr UINT SIF_POS = 0x4;
constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS;

struct CScrollInfo {
    UINT mask = 0;
    int minimum = 0;
    int maximum = 0;
    int page = 0;
    int position = 0;
};

class CCvScrollBar : public QWidget {
    Q_OBJECT
public:
    enum Code { kLineUp = 0, kLineDown = 1, kPageUp = 2, kPageDown = 3, kThumbTrack = 5 };
    static constexpr int kTickMs = 50;
    // Ticks held before the first repeat: the sixth tick (300 ms after the press) repeats.
    static constexpr int kTicksBeforeRepeat = 4;
    static constexpr int kMinThumb = 20;

    // The colours come from the loaded skin.
    CCvScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    void SetScrollInfo(const CScrollInfo& info);
    const CScrollInfo& ScrollInfo() const { return m_info; }
    // Length of a horizontal bar's arrow buttons; 0 makes them square.
    void SetArrowLength(int pixels);

    bool IsVertical() const { return m_vertical; }
    const RECT& Track() const
    {
        EnsureLayout();
        return m_track;
    }
    const RECT& Thumb() const
    {
        EnsureLayout();
        return m_thumb;
    }
    bool IsDragging() const { return m_dragging; }
    const QTimer& RepeatTimer() const { return m_timer; }

    void Render(QPainter& painter);
    // One tick of the repeat timer.
    void OnTimerTick();

signals:
    // code is one of Code; position is the position the code refers to.
    void scrolled(int code, int position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    enum Colour { kFrame, kTrack, kButtonLight, kButtonTop, kButtonBottom, kArrow, kThumbLight, kThumbTop, kThumbBottom, kGrip, kColourCount };

    void Layout();
    // A hidden widget gets its resize event only when shown: lay out for the current size.
    void EnsureLayout() const;
    void ComputeThumb();
    void Act(const QPoint& point);
    void StopRepeat();
    void DrawArrow(QPainter* dc, const RECT& button, bool first) const;

    bool m_vertical;
    QSize m_laidOut{-1, -1};
    bool m_dragging = false;
    COLORREF m_colours[kColourCount] = {};
    RECT m_button1;
    RECT m_button2;
    RECT m_track;
    RECT m_thumb;
    RECT m_dragThumb;
    CScrollInfo m_info;
    int m_arrowLength = 0;
    QPoint m_grabOffset;
    QPoint m_pressPoint;
    int m_ticks = -1;
    QTimer m_timer;
};
