// The rotary control of the timeline pane and strips: one frame of a knob strip chosen by the
// value, a value text, an optional background and dimming. It is turned by dragging with the
// pointer hidden and parked. The value is a level in decibels on a fixed taper, or a plain
// fraction 0..1 with two owner texts. It works as its own widget or windowless: an owner that
// places it inside its own window paints it with Paint and feeds it its mouse events.
#pragma once

#include <QWidget>

#include "BitmapDraw.h"
#include "GdiTypes.h"
#include "PointerDrag.h"
#include "ToolTipCtrl.h"

class CCvKnobCtrl : public QWidget {
    Q_OBJECT
public:
    // The notification carries the value times this (a 12.20 fixed-point number).
    static constexpr int kValueScale = 1048576;
    static constexpr COLORREF kUnsetColour = 0xFFFFFFFF;
    static constexpr int kMaxFrameSide = 27;
    static constexpr int kValueTextHeight = 14;
    static constexpr int kDefaultPictureY = 17;
    static constexpr int kDefaultDragRange = 200;

    explicit CCvKnobCtrl(QWidget* parent = nullptr);
    ~CCvKnobCtrl() override;

    // Level in decibels <-> position 0..1 along the knob's travel (piecewise linear taper).
    static float ToFraction(float decibels);
    static float ToDecibels(float fraction);
    // The notified number of a value: trunc(value x kValueScale).
    static int ToFixed(double value);

    void SetBitmaps(const CBitmapDraw* strip, const CBitmapDraw* background);
    void SetStripRow(int row);
    void SetTextStyle(COLORREF colour, const QString& face);
    void SetToolTip(const QString& text);
    // Ignored while the user drags.
    void SetValue(float decibels);
    // Clamped to 0..1; a null text keeps the current one.
    void SetFraction(float fraction, const QString* text1, const QString* text2);
    void SetDim(float amount);
    float GetDim() const { return m_dim; }

    void SetId(int id) { m_id = id; }
    int Id() const { return m_id; }
    void SetDecibelMode(BOOL on) { m_decibelMode = on; }
    void SetVerticalDrag(BOOL on) { m_verticalDrag = on; }
    void SetDragRange(int pixels) { m_dragRange = pixels > 0 ? pixels : 1; }
    void SetFrameColours(COLORREF outer, COLORREF inner, COLORREF gradientTop, COLORREF gradientBottom);
    void SetTextColours(COLORREF first, COLORREF second);
    void SetTextPositions(QPoint first, QPoint second);
    void SetPictureOffset(int x, int y);
    void SetShowOverlay(BOOL on) { m_showOverlay = on; }
    // Windowless use: the rectangle in the owner's coordinates and the widget to notify
    // (through the knobChanged signal, which the owner connects).
    void SetWindowlessRect(const RECT& rect);

    float Value() const { return m_value; }
    float Fraction() const { return m_fraction; }
    int RowCount() const { return m_rows; }
    int PictureY() const
    {
        EnsureLayout();
        return m_pictureY;
    }
    bool IsDragging() const { return m_drag.IsDragging(); }
    CPointerDrag& Drag() { return m_drag; }
    CCvToolTipCtrl& ToolTip() { return m_tip; }

    // Paints the knob into dc over the client area (widget) or the windowless rectangle.
    void Paint(QPainter* dc, const CBitmapDraw* overlay, BOOL framed, COLORREF frameColour);
    // The widget's own paint: through an off-screen buffer, no overlay, not framed.
    void Render(QPainter& painter);

    // Mouse input, also called by windowless owners; points are in the knob's coordinates
    // (client or owner) and global (screen) coordinates.
    void OnLButtonDown(const QPoint& globalPos);
    void OnMouseMove(const QPoint& globalPos);
    void OnLButtonUp();
    void OnRButtonUp(const QPoint& pos);
    void OnLButtonDblClk();
    // The drag ends as on a release (the capture went elsewhere).
    void OnCaptureLost();

signals:
    // value = trunc(decibels or fraction x kValueScale).
    void knobChanged(int id, int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    RECT PaintRect() const;
    void OnSize(int width, int height);
    // A hidden widget gets its resize event only when shown: lay out for the current size.
    void EnsureLayout() const;
    void Adjust(int delta);
    void Notify();
    int FrameSide() const;

    bool m_windowed = true;
    QSize m_laidOut{-1, -1};
    BOOL m_verticalDrag = TRUE;
    BOOL m_decibelMode = TRUE;
    int m_dragRange = kDefaultDragRange;
    CPointerDrag m_drag;
    int m_id = 0;
    float m_value = 0.0f;
    float m_fraction = 0.0f;
    CCvToolTipCtrl m_tip;
    CBitmapDraw m_strip;
    CBitmapDraw m_background;
    COLORREF m_textColour = 0xFFFFFF;
    QString m_face = QStringLiteral("Verdana");
    int m_textSize = 80;
    QString m_text1;
    QString m_text2;
    COLORREF m_outerFrame = kUnsetColour;
    COLORREF m_innerFrame = kUnsetColour;
    COLORREF m_gradientTop = kUnsetColour;
    COLORREF m_gradientBottom = kUnsetColour;
    COLORREF m_text1Colour = kUnsetColour;
    COLORREF m_text2Colour = kUnsetColour;
    int m_pictureX = -1;
    int m_pictureY = kDefaultPictureY;
    QPoint m_firstText{-1, 0};
    QPoint m_secondText{-1, 0};
    int m_row = 0;
    int m_rows = 1;
    RECT m_windowlessRect;
    float m_dim = 0.0f;
    BOOL m_showOverlay = FALSE;
};
