/*
 * Paints the rows of the popup list and the closed box with one routine, PaintItem. The list gets
 * there through the delegate installed by the constructor, the closed box through paintEvent after
 * the style has drawn an empty frame. Icon and weight are looked up by row number at each paint,
 * so entries belong to positions, not to texts.
 */
#include "ComboBoxWithIcon.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QStylePainter>

namespace {

class IconDelegate final : public QStyledItemDelegate {
public:
    // The combo is also the QObject parent and deletes the delegate, which setItemDelegate would
    // not do.
    explicit IconDelegate(CComboBoxWithIcon* combo) : QStyledItemDelegate(combo), m_combo(combo) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        m_combo->PaintItem(painter, option.rect, index.row(), option.state & QStyle::State_Selected);
    }

private:
    CComboBoxWithIcon* m_combo;
};

}  // namespace

CComboBoxWithIcon::CComboBoxWithIcon(QWidget* parent)
    : QComboBox(parent)
{
    setItemDelegate(new IconDelegate(this));
}

void CComboBoxWithIcon::PaintItem(QPainter* dc, const QRect& rect, int index, bool selected) const
{
    // With nothing selected currentIndex is -1, and the closed box keeps the empty field the style
    // drew.
    if (count() == 0 || index < 0 || index >= count())
        return;
    const QPalette& p = palette();
    dc->save();
    dc->fillRect(rect, selected ? p.color(QPalette::Highlight) : p.color(QPalette::Base));
    const QRect inner = rect.adjusted(1, 0, -1, 0);
    QFont font = this->font();
    const auto it = m_itemData.find(index);
    if (it != m_itemData.end()) {
        if (it->second.icon && it->second.icon->HasBitmap())
            it->second.icon->DrawAlphaBlended(dc, inner.left(), inner.top());
        if (it->second.bold)
            font.setWeight(QFont::Bold);
    }
    dc->setFont(font);
    dc->setPen(selected ? p.color(QPalette::HighlightedText) : p.color(QPalette::Text));
    // The indent applies with or without an icon: for a rect starting at 0, inner starts at 1 and
    // the text at 18.
    dc->drawText(inner.adjusted(kTextIndent, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, itemText(index));
    dc->restore();
}

void CComboBoxWithIcon::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Text and icon are blanked so that the style cannot draw them in addition to PaintItem.
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    PaintItem(&painter, field, currentIndex(), false);
}
