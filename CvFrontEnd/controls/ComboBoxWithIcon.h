// A combo box whose items show a small picture and optionally bold text, from a map the
// owner fills by item index. Items without an entry show plain text in the same column.
#pragma once

#include <QComboBox>

#include <map>

#include "BitmapDraw.h"

struct ITEMDATA {
    bool bold = false;
    const CBitmapDraw* icon = nullptr;  // not owned; drawn with per-pixel alpha
};

class CComboBoxWithIcon : public QComboBox {
    Q_OBJECT
public:
    // The text column starts this far right of the item's inner left edge.
    static constexpr int kTextIndent = 17;

    explicit CComboBoxWithIcon(QWidget* parent = nullptr);

    std::map<int, ITEMDATA>& ItemData() { return m_itemData; }
    // Paints one item (also the closed box's current item).
    void PaintItem(QPainter* dc, const QRect& rect, int index, bool selected) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::map<int, ITEMDATA> m_itemData;
};
