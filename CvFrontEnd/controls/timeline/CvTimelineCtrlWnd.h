// The child window that shows the timeline: it owns the timeline control and its companions
// (horizontal scroll bar, tool tip, time ruler on top, mark ruler at the bottom, an in-place
// number editor), forwards mouse, timer and scroll input to the control, paints it off
// screen, turns the strips' tool-bar commands and knob changes into owner calls, edits
// element values and ruler marks in place and labels the rulers. The timeline pane creates it
// and is its owner.
//
// Geometry for a client size (cx, cy): top ruler (0, 0, cx, 18); bottom ruler (0, cy - 32, cx,
// 16); scroll bar (0, cy - 16, cx, 16); the control's track area between them.
//
// The scroll bar and the knobs call in directly (signals); the strips' tool-bar commands
// arrive queued (IToolBarCommandSink), after the mouse event that fired them.
#pragma once

#include <QCursor>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CvRulerCtrl.h"
#include "CvTimelineCtrl.h"
#include "PackedBitmap.h"
#include "ScrollBar.h"
#include "Skin.h"
#include "ToolBar.h"
#include "ToolTipCtrl.h"
#include "Unknown.h"



class CCvTimelineCtrlWnd : public QWidget,
                           public ICvRulerCtrlCallback,
                           public ICvTimelineCtrlWndCallback,
                           public IToolBarCommandSink {
    Q_OBJECT
public:
    static constexpr int kControlId = 822;
    static constexpr int kScrollBarId = 834;
    static constexpr int kRulerId = 841;
    static constexpr int kEditorId = 1000;
    static constexpr int kTimerMs = 500;
    static constexpr int kTopRulerHeight = 18;
    static constexpr int kBottomRulerHeight = 16;
    static constexpr int kScrollBarHeight = 16;
    static constexpr int kEditorWidth = 50;
    static constexpr int kEditorTextWidth = 140;
    static constexpr int kEditorHeight = 14;
    static constexpr int kEditorDragRange = 600;
    // The in-place editor's range: gain values in decibels, effect values as fractions.
    static constexpr float kGainMin = -50.0f;
    static constexpr float kGainMax = 10.0f;
    static constexpr float kEffectMin = 0.0f;
    static constexpr float kEffectMax = 1.0f;
    // Hover kinds 6-10 take the cursors of SetCursors.
    static constexpr int kCursorCount = 5;

    explicit CCvTimelineCtrlWnd(QWidget* parent = nullptr);
    ~CCvTimelineCtrlWnd() override;

    // ---- set-up
    // The engine object (borrowed, may be null); its mix manager is told the strip count.
    void SetEngine(IUnknown* engine);
    IUnknown* GetEngine() const { return m_engine; }
    // The owner (borrowed); also handed to the control with this window as its window. An owner
    // that goes before this window detaches first with SetCallback(nullptr): an open editor
    // commits when the focus leaves it, which happens while a parent is torn down.
    void SetCallback(ICvTimelineCtrlCallback* owner);
    // Cursors for hover kinds 6-10: segment handle, start crop edge, end crop edge, start length
    // edge, end length edge.
    void SetCursors(const QCursor cursors[kCursorCount]);
    // Palette entries 51-64 and 68-69 colour the rulers; written by the owner before the first
    // paint, then ApplyRulerColors.
    CColor* Palette() { return m_ctrl.View().palette; }
    void ApplyRulerColors();

    // ---- content (forwarded to the control)
    BOOL AddTrack(int trackValue, int stripIndex, const QString& name, const CMusicTime& start, const CMusicTime& end);
    // The bottom ruler drops the track's marks too.
    void RemoveTrack(int trackValue);
    void AddSegment(int trackValue, int layerIndex, int itemValue, const CMusicTime& start, const CMusicTime& end,
                    int flags);
    // Kinds with a bit of 0xC0000 become marks of the bottom ruler; the rest go to the control.
    void SetMarkers(int trackValue, int kind, const std::vector<TIMELINE_MARKER_RECORD>& records);
    // A packed bitmap (see DecodePackedBitmap); ignored when it does not decode.
    void SetTrackBitmap(int trackValue, const BYTE* packed, size_t length);
    void RefreshTrack(int trackValue);
    void SetOrigin(const CMusicTime& t);
    void SetLength(const CMusicTime& t);
    void SetSnapEnabled(BOOL enabled);
    void SetSnapGrid(int code);
    void SetPlayCursor(const CMusicTime& t, int state);
    void SetPerformanceCursor(const CMusicTime& t, int state);
    BOOL HasSelection() const { return m_ctrl.HasSelection(); }
    BOOL GetSelection(CMusicTime* start, CMusicTime* end, std::vector<int>* values, int* kind)
    {
        return m_ctrl.GetSelection(start, end, values, kind);
    }
    void ClearSelection();
    void SetDropPosition(BOOL atTime, BOOL hide, int x, int y);
    void ClearDropPosition();
    BOOL GetDropPosition(int* track, CMusicTime* time, CMusicTime* rangeStart, CMusicTime* rangeEnd)
    {
        return m_ctrl.GetDropPosition(track, time, rangeStart, rangeEnd);
    }
    void ShowVolumeTab(BOOL show);
    void ShowLoopTab(BOOL show);
    void EnableLoopButtons(BOOL enable);
    void SetStripKnobValues(int stripIndex, float volume, float treble, float mid, float bass);
    void SetKnobToolTips(const QString texts[16]);
    // Knob strip, knob background, text colour, strip header picture; face "Verdana".
    void SetKnobBitmaps(const CBitmapDraw* knobStrip, const CBitmapDraw* knobBackground, COLORREF textColour,
                        const QImage& stripHeader);
    void SetStripToolBarBitmaps(const CStateBitmaps& loopMarkers, const CStateBitmaps& loopLengths,
                                const CStateBitmaps& solo);
    void SetStripBitmaps(const QImage& openTab, const QImage& closedTab, const QImage& volumeHidden,
                         const QImage& loopHidden);
    // Ignored for a strip index outside 0..3.
    void SetSoloState(int stripIndex, BOOL audible, BOOL solo);

    // ---- view
    void ZoomIn();
    void ZoomOut();
    void ZoomInAtMouse();
    void ZoomOutAtMouse();
    // 1 - level / 14.
    float GetZoom() const;
    // 0..1.
    void SetZoom(float zoom);
    // Scroll codes of CCvScrollBar::Code; line = track-area width / 10, page = the width.
    void Scroll(int code, int position);
    void CancelDrag();
    // The control follows the cursors again at once.
    void ResumeAutoScroll();
    // The top ruler's display type: 1 clock time, 2 measures and beats; relabels the rulers.
    int GetDisplayType() const { return m_topRuler->GetDisplayType(); }
    void SetDisplayType(int type);

    // ---- editing
    // Opens the number editor over the context-menu element when its item value is v.
    void EditItemValue(int itemValue);
    // Opens the bottom ruler's editor over the mark.
    void EditTempoMark(long objectId);

    // ---- parts, for the owner and tests
    CCvTimelineCtrl& Control() { return m_ctrl; }
    CCvRulerCtrl& TopRuler() { return *m_topRuler; }
    CCvRulerCtrl& BottomRuler() { return *m_bottomRuler; }
    CCvScrollBar& ScrollBar() { return *m_scrollBar; }
    CCvToolTipCtrl& ToolTip() { return m_tip; }
    CFloatEdit* Editor() const { return m_editor.data(); }
    const QTimer& Timer() const { return m_timer; }
    // Paints the control's area (between the rulers) as the paint event does.
    void Render(QPainter& painter, const QRect& clip);

    // ---- mouse, in client coordinates (the widget's events call these)
    void OnLButtonDown(int flags, int x, int y);
    void OnLButtonUp(int flags, int x, int y);
    void OnLButtonDblClk(int flags, int x, int y);
    void OnMouseMove(int x, int y);
    void OnRButtonDown(int flags, int x, int y);
    // p is a screen point.
    void OnContextMenu(const QPoint& p);
    // The strip knob of id strip x 65536 + code changed to value / 1048576.
    void OnKnobChanged(int id, int value);

    // ICvRulerCtrlCallback
    void OnMarkValueEdited(long objectId, float value, int* x) override;
    void OnZoomDrag(int x, int y, int dx, int dy) override;
    void OnDoubleClick(int flags, int x, int y) override;

    // ICvTimelineCtrlWndCallback
    void ShowToolTip(const QString& text, const RECT& tool, BOOL refresh) override;
    void ResetToolTip() override;
    void UpdateNow() override;
    void OnViewChanged() override;
    void UpdateScrollBar() override;
    void Invalidate() override;
    void InvalidateRect(const RECT& rect) override;

    // IToolBarCommandSink: the strips' buttons; tag = strip index.
    void OnToolbarCommand(int id, int tag) override;

signals:
    // This window took the keyboard focus.
    void focusReceived();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void LayoutChildren(int cx, int cy);
    void UpdateCursor();
    void CloseEditor();
    void OnEditorLeft();
    void ConnectKnobs();
    int TrackAreaWidth() const;

    IUnknown* m_engine = nullptr;
    CCvTimelineCtrl m_ctrl;
    QPointer<CCvScrollBar> m_scrollBar;
    CCvToolTipCtrl m_tip;
    QPointer<CCvRulerCtrl> m_topRuler;
    QPointer<CCvRulerCtrl> m_bottomRuler;
    QCursor m_cursors[kCursorCount];
    bool m_cursorsSet = false;
    QPointer<CFloatEdit> m_editor;
    ICvTimelineCtrlCallback* m_owner = nullptr;
    QTimer m_timer;
};
