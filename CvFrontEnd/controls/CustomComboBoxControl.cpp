/*
 * Paints a combo box from pictures instead of the style: left end, stretched middle and button for
 * the closed box, and slices of one scaled picture behind the list's rows. paintEvent calls
 * Render, which draws m_text, the copy of the current text that RefreshText takes when the index
 * changes. Rows come through ListDelegate to PaintItem. The box pictures are copied when set, so
 * the caller need not keep them.
 */
#include "CustomComboBoxControl.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QPainter>

#include "DrawUtil.h"
#include "ResourcePictures.h"
#include "Skin.h"

namespace {

const QString kFace = QStringLiteral("Verdana");
constexpr int kFontSize = 80;
constexpr int kMaxText = 1023;

void CopyOrClear(const CBitmapDraw* source, CBitmapDraw& target)
{
    // A fresh object is needed because a CBitmapDraw never drops its cached size. With a null
    // source the target stays empty.
    target = CBitmapDraw();
    if (source)
        CopyBitmap(*source, target);
}

// Paints the list's items over the combo's stretched background.
class ListDelegate final : public QStyledItemDelegate {
public:
    explicit ListDelegate(CCustomComboBoxControl* combo) : QStyledItemDelegate(combo), m_combo(combo) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        // The row at the viewport's top edge tells PaintItem how far the list is scrolled. An
        // empty spot gives -1, which is raised to 0 below.
        const int top = view ? view->indexAt(QPoint(0, 0)).row() : 0;
        const QSize listSize = view ? view->viewport()->size() : option.rect.size();
        m_combo->PaintItem(painter, option.rect, index.row(), std::max(top, 0), option.state & QStyle::State_Selected, listSize);
    }

private:
    CCustomComboBoxControl* m_combo;
};

}  // namespace

CCustomComboBoxControl::CCustomComboBoxControl(QWidget* parent)
    : QComboBox(parent)
{
    // SetTextColor also builds both fonts, so it has to run once even though the colour is already
    // in place.
    SetTextColor(m_textColour);
    setItemDelegate(new ListDelegate(this));
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        // The text is refreshed before the signal goes out, so its receivers find the box already
        // up to date.
        RefreshText();
        emit selectionChanged();
    });
}

void CCustomComboBoxControl::SetBitmaps(const CBitmapDraw* left, const CBitmapDraw* middle, const CBitmapDraw* button)
{
    CopyOrClear(left, m_left);
    CopyOrClear(middle, m_middle);
    CopyOrClear(button, m_button);
    update();
}

void CCustomComboBoxControl::SetDisabledBitmaps(const CBitmapDraw* left, const CBitmapDraw* middle, const CBitmapDraw* button)
{
    CopyOrClear(left, m_disabledLeft);
    CopyOrClear(middle, m_disabledMiddle);
    CopyOrClear(button, m_disabledButton);
    update();
}

void CCustomComboBoxControl::SetTextColor(COLORREF colour)
{
    m_textColour = colour;
    QFont font(SubstituteFontFace(kFace));
    font.setPixelSize(PointSizeToPixels(kFontSize));
    m_itemFont = font;
    m_boxFont = font;
    update();
}

void CCustomComboBoxControl::SetListBackground(const QImage& picture)
{
    m_listSource = picture;
    // Set even for a null picture, which therefore means no background instead of loading the
    // default one.
    m_listSourceLoaded = true;
    // The scaled copy must be dropped here: StretchedBackground compares sizes only and would keep
    // the old picture for an unchanged list.
    m_listBackground = QImage();
}

void CCustomComboBoxControl::ResetContent()
{
    clear();
    // Clearing a box without a current item changes no index and so sends no signal; the call here
    // covers that case.
    RefreshText();
}

void CCustomComboBoxControl::RefreshText()
{
    m_text = currentText().left(kMaxText);
    // At once, without an erase in between.
    repaint();
}

void CCustomComboBoxControl::changeEvent(QEvent* event)
{
    QComboBox::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        update();
}

void CCustomComboBoxControl::Render(QPainter& painter)
{
    // The disabled middle alone decides for all three pictures. Without it a disabled box keeps
    // the normal set; with it, a missing disabled end or button is simply not drawn.
    const bool disabledSet = !isEnabled() && m_disabledMiddle.HasBitmap();
    const CBitmapDraw& left = disabledSet ? m_disabledLeft : m_left;
    const CBitmapDraw& middle = disabledSet ? m_disabledMiddle : m_middle;
    const CBitmapDraw& button = disabledSet ? m_disabledButton : m_button;
    const int leftWidth = left.Image().width();
    const int buttonWidth = button.Image().width();
    left.Draw(&painter, 0, 0);
    button.Draw(&painter, width() - buttonWidth, 0);
    // The middle fills the gap between the ends: a box 200 wide with a left end of 10 and a button
    // of 20 stretches it to 170 from x = 10. Its height is not stretched.
    if (middle.HasBitmap())
        middle.DrawStretched(&painter, leftWidth, 0, width() - buttonWidth - leftWidth, middle.Image().height());
    CDrawUtil util(&painter);
    util.SetTransparent();
    painter.setFont(m_boxFont);
    painter.setPen(ToQColor(m_textColour));
    // The rectangle ends where the button starts, so long text is clipped there.
    painter.drawText(QRect(kTextLeft, kTextTop, width() - buttonWidth - kTextLeft, height() - kTextTop),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, m_text);
}

void CCustomComboBoxControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Render(painter);
}

const QImage& CCustomComboBoxControl::StretchedBackground(const QSize& listSize)
{
    if (!m_listSourceLoaded) {
        m_listSource = respic::LoadPicture(InitSkin().ProgramFolder(), kListBackgroundPicture);
        // Set whether or not the load succeeded, so a missing picture is not looked for again at
        // every paint.
        m_listSourceLoaded = true;
    }
    // Scaling happens only when the list's size changes; the rows of one list share the result.
    if (m_listBackground.size() != listSize && !m_listSource.isNull() && !listSize.isEmpty())
        m_listBackground = m_listSource.scaled(listSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return m_listBackground;
}

void CCustomComboBoxControl::PaintItem(QPainter* dc, const QRect& rect, int index, int topIndex, bool selected, const QSize& listSize)
{
    if (selected) {
        dc->fillRect(rect, ToQColor(m_selectedColour));
    } else {
        // The item's own slice of the list background.
        const QImage& background = StretchedBackground(listSize);
        // The slice follows the row's place in the view, not its index: with rows 16 high and row
        // 5 on top, row 7 takes the slice from y = 32. The background thus stands still while the
        // list scrolls, provided that the rows are equally high.
        if (!background.isNull())
            dc->drawImage(rect.topLeft(), background, QRect(0, rect.height() * (index - topIndex), rect.width(), rect.height()));
    }
    // Checked only after the background, so a row without an item still gets its fill or slice.
    if (index < 0 || index >= count())
        return;
    dc->save();
    dc->setFont(m_itemFont);
    dc->setPen(ToQColor(m_textColour));
    dc->drawText(rect.adjusted(kItemTextLeft, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, itemText(index));
    dc->restore();
}
