// The frame window's central widget: it lays the three panes out with the two splitters, paints
// the skinned margins and bars around them and lets the user drag the bars.
//
// The work area is the client rectangle less an 8-pixel margin. The timeline splitter (a
// horizontal bar) divides it into the library-and-playlist area above and the timeline pane
// below; the library splitter (a vertical bar) divides the upper area into the library pane on
// the left and the playlist pane on the right.
#pragma once

#include <QImage>
#include <QWidget>

#include "CFrameSplitter.h"

class CFrameClient final : public QWidget {
public:
    static constexpr int kMargin = 8;
    // Hover codes: over no bar, the timeline bar, the library bar.
    enum Hover { kHoverNone = 0, kHoverTimeline = 1, kHoverLibrary = 2 };

    explicit CFrameClient(QWidget* parent = nullptr);

    // The panes, once created; nothing is laid out before the timeline pane exists.
    void SetPanes(QWidget* library, QWidget* playlist, QWidget* timeline);
    CFrameSplitter& TimelineSplitter() { return m_timeline; }
    CFrameSplitter& LibrarySplitter() { return m_library; }
    // Skin pictures 34 and 35: the grips drawn on the bars (an empty one is left out).
    void SetGrips(QImage libraryGrip, QImage timelineGrip);

    void RecalcLayout();
    // Paints the margins and bars into the painter over a client rectangle of the given size.
    void PaintBackground(QPainter& painter, const QRect& client) const;

    int HoverCode() const { return m_hover; }
    bool IsDragging() const { return m_dragging != nullptr; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int HoverAt(const QPoint& point) const;
    void SetHover(int code);

    CFrameSplitter m_timeline;
    CFrameSplitter m_library;
    CFrameSplitter* m_dragging = nullptr;
    int m_hover = kHoverNone;
    QWidget* m_libraryPane = nullptr;
    QWidget* m_playlistPane = nullptr;
    QWidget* m_timelinePane = nullptr;
    QImage m_libraryGrip;
    QImage m_timelineGrip;
};
