// The skinned drop-down of the library pane (the category selector): the closed box is
// painted from three skin pictures with the current text, and the drop-down list's items are
// painted over a stretched background picture.
#pragma once

#include <QComboBox>
#include <QStyledItemDelegate>

#include "BitmapDraw.h"
#include "GdiTypes.h"

class CCustomComboBoxControl : public QComboBox {
    Q_OBJECT
public:
    static constexpr int kListBackgroundPicture = 170;
    static constexpr int kTextLeft = 10;
    static constexpr int kTextTop = 6;
    static constexpr int kItemTextLeft = 8;

    explicit CCustomComboBoxControl(QWidget* parent = nullptr);

    // Any picture may be null (kept empty).
    void SetBitmaps(const CBitmapDraw* left, const CBitmapDraw* middle, const CBitmapDraw* button);
    void SetDisabledBitmaps(const CBitmapDraw* left, const CBitmapDraw* middle, const CBitmapDraw* button);
    void SetTextColor(COLORREF colour);
    void SetSelectedColor(COLORREF colour) { m_selectedColour = colour; }
    // The list's background source; by default the program folder's picture 170, read on
    // first use.
    void SetListBackground(const QImage& picture);
    void ResetContent();

    const QString& CurrentText() const { return m_text; }
    // Paints the closed box.
    void Render(QPainter& painter);
    // Paints one item of the drop-down list; top is the first item the list shows, listSize
    // the list's size.
    void PaintItem(QPainter* dc, const QRect& rect, int index, int topIndex, bool selected, const QSize& listSize);

signals:
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void RefreshText();
    const QImage& StretchedBackground(const QSize& listSize);

    CBitmapDraw m_left;
    CBitmapDraw m_button;
    CBitmapDraw m_middle;
    CBitmapDraw m_disabledLeft;
    CBitmapDraw m_disabledButton;
    CBitmapDraw m_disabledMiddle;
    QImage m_listSource;
    bool m_listSourceLoaded = false;
    QImage m_listBackground;
    QString m_text;
    COLORREF m_textColour = 0xC8D5D5;
    COLORREF m_selectedColour = 0x808384;
    QFont m_itemFont;
    QFont m_boxFont;
};
