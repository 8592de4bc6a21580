// The numeric field for tempo and other values: shows its value with a fixed number of
// decimals, reads what is typed, and is changed by dragging over it with the pointer hidden
// and parked, like a knob. Tab, Enter and Escape hand the focus to the parent, which commits
// the value through the focus-loss signal.
#pragma once

#include <QLineEdit>

#include "GdiTypes.h"
#include "PointerDrag.h"
#include "ToolTipCtrl.h"

class CFloatEdit : public QLineEdit {
    Q_OBJECT
public:
    // A press turns into a drag after a move of more than this many pixels.
    static constexpr int kDragThreshold = 2;

    explicit CFloatEdit(QWidget* parent = nullptr);
    ~CFloatEdit() override;

    // Clamped into the range; rewrites the text.
    void SetValue(float value);
    float Value() const { return m_value; }
    void SetRange(float minimum, float maximum);
    void SetDragRange(int pixels) { m_dragRange = pixels > 0 ? pixels : 1; }
    void SetPrecision(int decimals);
    void SetVerticalDrag(bool on) { m_verticalDrag = on; }
    void SetStep(float step) { m_step = step; }
    float Step() const { return m_step; }
    // Shows the owner's text instead of the number until the next value.
    void SetText(const QString& text);
    void SetToolTip(const QString& text);
    void SetBackgroundBitmap(const QImage& picture);
    void SetColours(COLORREF text, COLORREF background);
    void SetFontFace(const QString& face);
    void SetFontSize(int tenthsOfPoint);
    void UpdateFont();
    void UpdateBrush();

    bool IsDragging() const { return m_drag.IsDragging(); }
    CPointerDrag& Drag() { return m_drag; }

signals:
    // The text changed (the value was read from it).
    void valueEdited();
    // The field lost the focus; its value is final.
    void editingLeft();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void WriteText();
    void OnTextChanged();
    void EndDrag();
    void FocusParent();

    CPointerDrag m_drag;
    bool m_customText = false;
    bool m_pressed = false;
    QPoint m_pressPoint;
    QBrush m_brush;
    QImage m_backgroundPicture;
    CCvToolTipCtrl m_tip;
    COLORREF m_textColour;
    COLORREF m_backgroundColour;
    QString m_face = QStringLiteral("Verdana");
    int m_size = 90;
    bool m_writing = false;
    float m_value = 0.0f;
    float m_minimum = -100.0f;
    float m_maximum = 100.0f;
    int m_precision = 2;
    bool m_verticalDrag = true;
    int m_dragRange = 400;
    float m_step = 1.0f;
};
