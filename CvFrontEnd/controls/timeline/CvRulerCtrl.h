// The owner-drawn ruler of the timeline window, used twice. The top ruler shows time labels
// (clock time or measures and beats) and turns a left-button drag into zooming and scrolling;
// the bottom ruler shows marks carrying a number (the mix's tempo marks), whose value is
// dragged up or down or typed into an in-place number editor. The ruler computes no labels
// itself: its owner adds the ticks and places the marks, and hears back through
// ICvRulerCtrlCallback. Everything runs on the UI thread.
//
// Drag states: 0 idle -> 1 pressed on a mark -> 2 dragging the mark's value once the mouse
// moved more than kDragThreshold pixels; 3 zoom drag (zoom-drag mode). Button up returns to 0.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "CMusicTime.h"
#include "FloatEdit.h"
#include "GdiTypes.h"


class QPainter;

class ICvRulerCtrlCallback {
public:
    // x is the mark's x after a drag (null after an in-place edit).
    virtual void OnMarkValueEdited(long objectId, float value, int* x) = 0;
    virtual void OnZoomDrag(int x, int y, int dx, int dy) = 0;
    virtual void OnDoubleClick(int flags, int x, int y) = 0;

protected:
    ~ICvRulerCtrlCallback() = default;
};

struct RULER_TICK {
    int x = 0;
    QString label;
};

struct RULER_MARK {
    CMusicTime time;
    int x = -1;  // -1 while off screen
    int labelWidth = 0;
    float value = 0.0f;
    int kind = 0;
    long objectId = 0;
    int trackValue = 0;
};

// Mark kinds: a tempo mark keeps its place while its value is dragged; the other kind follows
// the mouse horizontally.
constexpr int kRulerMarkFixed = 0x80000;
constexpr int kRulerMarkMovable = 0x40000;

class CCvRulerCtrl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEditorId = 1000;
    static constexpr int kDragThreshold = 6;
    static constexpr float kValuePerPixel = 0.1f;
    static constexpr float kMinValue = 40.0f;
    static constexpr float kMaxValue = 250.0f;
    static constexpr int kEditorDragRange = 2100;
    // Display type bits.
    static constexpr int kClockTime = 0x1;
    static constexpr int kMeasures = 0x2;
    // Clock label steps in seconds; a label spanning an hour or more gets none.
    static constexpr int kClockStepsSeconds[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};

    explicit CCvRulerCtrl(QWidget* parent = nullptr, ICvRulerCtrlCallback* callback = nullptr);
    ~CCvRulerCtrl() override;

    void SetCallback(ICvRulerCtrlCallback* callback) { m_callback = callback; }

    // "mm:ss", or "hh:mm:ss" from an hour on (whole seconds).
    static QString FormatClockLabel(int64_t microseconds);
    // "measure" or "measure:beat" of t rounded to the nearest beat.
    static QString FormatMeasureLabel(const CMusicTime& t, BOOL measureOnly);

    void AddClockTick(int x, int64_t microseconds);
    void AddMeasureTick(int x, const CMusicTime& t, BOOL measureOnly);
    void ClearTicks() { m_ticks.clear(); }

    // FALSE until the label widths are known (first paint) or when no step fits.
    BOOL ChooseClockStep(double microsecondsPerPixel, int64_t* step) const;
    BOOL ChooseMeasureStep(const CMusicTime& scale, BOOL* measureOnly, CMusicTime* step) const;

    void AddMark(const CMusicTime& time, float value, long objectId, int kind, int trackValue);
    void RemoveTrackMarks(int trackValue);
    // x = DivRound(time - start, scale) + left for start <= time < end, else -1.
    void PlaceMarks(const CMusicTime& start, const CMusicTime& end, const CMusicTime& scale, int left);
    // The first mark whose label box holds x; FALSE and id 0 when none.
    BOOL MarkAt(int x, long* objectId) const;
    // Opens the number editor over the mark's label (nothing for an unknown id).
    void EditMark(long objectId);
    // Closes an open editor; its value is committed as on a focus loss.
    void CloseEditor();

    // Colour roles 1-5: top line, second line, bottom line, gradient top, gradient bottom.
    void SetColor(int role, COLORREF colour);
    COLORREF GetColor(int role) const;
    void SetTextColor(COLORREF colour) { m_textColour = colour; }
    void SetTickColor(COLORREF colour) { m_tickColour = colour; }
    void SetBorderColors(COLORREF left, COLORREF right)
    {
        m_leftBorder = left;
        m_rightBorder = right;
    }
    COLORREF TextColor() const { return m_textColour; }
    COLORREF TickColor() const { return m_tickColour; }
    COLORREF LeftBorderColor() const { return m_leftBorder; }
    COLORREF RightBorderColor() const { return m_rightBorder; }

    int GetDisplayType() const { return m_displayType; }
    void SetDisplayType(int type) { m_displayType = type; }
    int GetZoomDragMode() const { return m_zoomDragMode; }
    void SetZoomDragMode(int on) { m_zoomDragMode = on; }
    const QString& FontFace() const { return m_face; }
    int FontSize() const { return m_fontSize; }

    // Both label widths are measured on the first paint; an owner that knows them may set them.
    void SetLabelWidths(int measure, int clock)
    {
        m_measureLabelWidth = measure;
        m_clockLabelWidth = clock;
    }
    int MeasureLabelWidth() const { return m_measureLabelWidth; }
    int ClockLabelWidth() const { return m_clockLabelWidth; }

    const std::vector<RULER_TICK>& Ticks() const { return m_ticks; }
    const std::vector<RULER_MARK>& Marks() const { return m_marks; }
    int DragState() const { return m_dragState; }
    // The current mark's object id, 0 when none.
    long CurrentMarkId() const;
    CFloatEdit* Editor() const { return m_editor.data(); }

    // Paints the client area through an off-screen buffer.
    void Render(QPainter& painter);

    // Mouse input in client coordinates (the widget's events call these).
    void OnLButtonDown(int x, int y);
    void OnMouseMove(int x, int y);
    void OnLButtonUp(int x, int y);
    void OnLButtonDblClk(int flags, int x, int y);

signals:
    // The first paint measured the label widths: labels can be chosen from now on.
    void labelWidthsMeasured();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    BOOL IsDragStarted(int x, int y) const;
    int MarkIndexAt(int x) const;
    void OnEditorLeft();

    QString m_face = QStringLiteral("Verdana");
    int m_fontSize = 80;
    COLORREF m_textColour = 0xBBBBBB;
    COLORREF m_tickColour = 0xBBBBBB;
    COLORREF m_colours[5] = {};
    COLORREF m_leftBorder = 0;
    COLORREF m_rightBorder = 0;
    int m_displayType = kMeasures;
    int m_zoomDragMode = 1;
    int m_measureLabelWidth = 0;
    int m_clockLabelWidth = 0;
    int m_lastX = 0, m_lastY = 0;
    int m_downX = 0, m_downY = 0;
    int m_dragOffset = 0;
    float m_dragStartValue = 0.0f;
    int m_dragState = 0;
    QPointer<CFloatEdit> m_editor;
    ICvRulerCtrlCallback* m_callback = nullptr;
    std::vector<RULER_TICK> m_ticks;
    std::vector<RULER_MARK> m_marks;
    int m_current = -1;  // index into m_marks, -1 = none
};
