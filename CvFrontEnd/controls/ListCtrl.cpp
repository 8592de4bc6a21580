/*
 * Shows a scrolling list of rows whose cell contents come from the owner's callback during
 * painting. The rows from m_first to m_last form the visible window: scrolling and item changes
 * adjust these two indexes, and LayoutRows corrects them and gives the visible rows their
 * rectangles. Painting, hit testing and progress updates read those rectangles and so depend on a
 * layout having run; Sync makes up for one when the size has changed. Selection is a flag in the
 * row, while caret and anchor are row indexes. Clicks and keys select through SelectRange, which
 * informs the owner.
 */
#include "ListCtrl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "DrawUtil.h"

namespace {

// Right and bottom edges are exclusive, so neighbouring rows do not both claim a point. An empty
// rectangle contains nothing, which keeps hidden rows and undrawn boxes from being hit.
bool Contains(const RECT& r, const QPoint& p)
{
    return !r.IsEmpty() && p.x() >= r.left && p.x() < r.right && p.y() >= r.top && p.y() < r.bottom;
}

constexpr int kBoxWidth = 140;
constexpr int kBoxGap = 20;
constexpr int kBoxHeight = 17;
constexpr int kIconIndent = 18;

}  // namespace

CCvListCtrl::CCvListCtrl(QWidget* parent)
    : QWidget(parent)
    , m_scrollBar(new CCvScrollBar(Qt::Vertical, this))
    , m_header(new CCvListHeader(this))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    m_header->SetCallback(this);
    m_header->SetFont(m_face, m_size);
    connect(m_scrollBar, &CCvScrollBar::scrolled, this, &CCvListCtrl::OnScroll);
}

CCvListCtrl::~CCvListCtrl()
{
    // The header is a child widget and is deleted by the QWidget destructor, after this class is
    // gone, so it must not call back any more.
    m_header->SetCallback(nullptr);
}

// Code that needs row rectangles or the header's widths calls this first, since a hidden widget
// gets its resize event when it is shown. It is const so that const queries can use it.
void CCvListCtrl::Sync() const
{
    if (m_laidOut != size())
        const_cast<CCvListCtrl*>(this)->PlaceChildren();
}

void CCvListCtrl::PlaceChildren()
{
    m_laidOut = size();
    m_header->setGeometry(0, 0, width(), kHeaderHeight);
    m_header->Layout(width());
    // The bar starts one pixel above the lower edge of the header, hence the extra pixel in its
    // height.
    m_scrollBar->setGeometry(width() - kScrollBarWidth, kHeaderHeight - 1, kScrollBarWidth, std::max(0, height() - kHeaderHeight + 1));
    LayoutRows();
}

void CCvListCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceChildren();
}

RECT CCvListCtrl::ListArea() const
{
    return RECT{0, kHeaderHeight, std::max(0, width() - kScrollBarWidth), std::max(kHeaderHeight, height())};
}

const CCvListCtrlItem* CCvListCtrl::Item(int row) const
{
    return ValidRow(row) ? m_rows[size_t(row)].get() : nullptr;
}

void CCvListCtrl::SetIconStrips(const CBitmapDraw* normal, const CBitmapDraw* selected)
{
    m_icons = CBitmapDraw();
    m_selectedIcons = CBitmapDraw();
    if (normal)
        CopyBitmap(*normal, m_icons);
    if (selected)
        CopyBitmap(*selected, m_selectedIcons);
}

void CCvListCtrl::SetLines(int linesPerRow, int boxLines)
{
    m_linesPerRow = std::max(1, linesPerRow);
    // PaintRow divides the row height by this number, so it must not be 0.
    m_boxLines = std::max(1, boxLines);
    update();
}

// Rebuilds the visible window from one fixed end. Downwards it keeps m_first and adds rows until
// the next would not fit whole: rows of 18 in an area of 100 give five, since the sixth reaches
// 108. Upwards it keeps m_last and looks for m_first in the same way. The upward pass also runs
// when m_last points past the end, as it can after rows were removed.
void CCvListCtrl::LayoutRows(bool upward)
{
    const int n = int(m_rows.size());
    const int areaHeight = ListArea().Height();
    if (!upward && m_first < n - 1) {
        m_last = n - 1;
        m_first = std::max(m_first, 0);
        int sum = 0;
        for (int i = m_first; i < n; ++i) {
            sum += m_rows[size_t(i)]->height;
            if (sum > areaHeight) {
                m_last = i - 1;
                break;
            }
        }
    }
    if (upward || m_last > n - 1) {
        m_last = std::min(m_last, n - 1);
        m_first = 0;
        int sum = 0;
        for (int i = m_last; i >= 0; --i) {
            sum += m_rows[size_t(i)]->height;
            if (sum > areaHeight) {
                m_first = i + 1;
                break;
            }
        }
    }
    m_first = std::min(std::max(m_first, -1), n - 1);
    // If the first row alone is higher than the area, the downward pass leaves m_last one below
    // m_first; this keeps that row in the window. An empty list ends with -1 in both.
    m_last = std::max(std::min(m_last, n - 1), m_first);

    const RECT area = ListArea();
    int y = area.top;
    for (int i = 0; i < n; ++i) {
        CCvListCtrlItem& item = *m_rows[size_t(i)];
        if (i >= m_first && i <= m_last && m_first >= 0) {
            item.row = RECT{area.left, y, area.right, y + item.height};
            y += item.height;
        } else {
            // Empty rectangles mark a row as out of view for hit tests and progress updates. The
            // boxes of visible rows are set again by PaintRow.
            item.row = RECT{};
            item.part1 = RECT{};
            item.part2 = RECT{};
        }
    }
    // The scroll position counts rows, not pixels: the page is the number of visible rows and the
    // position is m_first.
    m_scrollBar->SetScrollInfo(CScrollInfo{SIF_ALL, 0, std::max(n - 1, 0), m_last - m_first + 1, m_first});
}

// Replaces the rows with n new ones, so selection and progress are lost. m_first and m_last are
// kept where possible, and LayoutRows pulls them back if the list got shorter.
void CCvListCtrl::SetItemCount(int n)
{
    Sync();
    m_rows.clear();
    // The pending entries refer to the old rows and would repaint their former places.
    m_progressChanged.clear();
    for (int i = 0; i < n; ++i) {
        auto item = std::make_shared<CCvListCtrlItem>();
        item->data = DWORD(m_nextItemNumber++);
        item->height = m_rowHeight;
        m_rows.push_back(item);
    }
    if (n <= 0)
        m_first = m_last = -1;
    m_caret = std::min(m_caret, int(m_rows.size()) - 1);
    m_anchor = std::min(m_anchor, int(m_rows.size()) - 1);
    m_insertRow = -1;
    LayoutRows();
    update();
}

// Neither lays out nor repaints, so that many rows can be added cheaply; they appear after the
// next LayoutRows, for instance the one in SortItemsByText.
void CCvListCtrl::AddItem(DWORD data, const QString& text)
{
    auto item = std::make_shared<CCvListCtrlItem>();
    item->data = data;
    item->text = text;
    item->height = m_rowHeight;
    m_rows.push_back(item);
}

void CCvListCtrl::SortItemsByText()
{
    // Rows whose texts differ just in case keep their order. Selection and progress travel with
    // the row, whereas the insertion mark is an index and is dropped.
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [](const auto& a, const auto& b) { return a->text.compare(b->text, Qt::CaseInsensitive) < 0; });
    m_insertRow = -1;
    LayoutRows();
    update();
}

void CCvListCtrl::SetDoubleHeightRows()
{
    // Rows added later take their height from this field too.
    m_rowHeight = kDoubleRowHeight;
    for (auto& row : m_rows)
        row->height = kDoubleRowHeight;
    m_insertRow = -1;
    LayoutRows();
    update();
}

void CCvListCtrl::AddColumn(const QString& text, int width, DWORD flags, int columnId)
{
    m_header->AddColumn(text, width, flags, columnId);
}

void CCvListCtrl::UpdateColumnWidths()
{
    m_header->UpdateColumnWidths();
    m_header->Layout(width());
}

void CCvListCtrl::SetSortColumn(int columnId, BOOL ascending)
{
    m_header->SetSortColumn(columnId, ascending);
}

std::vector<LISTCOLUMN_LAYOUT> CCvListCtrl::GetColumnLayout() const
{
    return m_header->GetColumnLayout();
}

QByteArray CCvListCtrl::SaveColumnLayout() const
{
    return m_header->SaveColumnLayout();
}

bool CCvListCtrl::LoadColumnLayout(const QByteArray& data)
{
    Sync();
    const bool taken = m_header->LoadColumnLayout(data);
    update();
    return taken;
}

void CCvListCtrl::Notify()
{
    update();
    if (m_callback)
        m_callback->OnSelectionChanged();
}

// With a valid anchor the rows between it and row, both included, are selected: anchor 6 and row 3
// select 3 to 6. Without one, row alone is selected, or toggled if add is set. The owner is told
// even when the selection stays the same.
void CCvListCtrl::SelectRange(int row, int anchor, BOOL add)
{
    if (!add) {
        for (auto& r : m_rows)
            r->selected = FALSE;
        // The parameter is a copy, so a caller may pass m_anchor itself and have it restored
        // below.
        m_anchor = -1;
    }
    if (anchor >= 0 && ValidRow(anchor)) {
        m_anchor = anchor;
        if (ValidRow(row))
            m_caret = row;
        // An invalid row shrinks the range to the anchor.
        const int from = std::min(anchor, ValidRow(row) ? row : anchor);
        const int to = std::max(anchor, ValidRow(row) ? row : anchor);
        for (int i = from; i <= to; ++i)
            m_rows[size_t(i)]->selected = TRUE;
    } else if (ValidRow(row)) {
        m_caret = m_anchor = row;
        auto& item = *m_rows[size_t(row)];
        item.selected = add ? !item.selected : TRUE;
    }
    Notify();
}

void CCvListCtrl::SelectAll()
{
    for (auto& r : m_rows)
        r->selected = TRUE;
    // The next Shift click extends from the top. In an empty list the index is invalid, which
    // SelectRange checks.
    m_anchor = 0;
    Notify();
}

void CCvListCtrl::ClearSelection()
{
    for (auto& r : m_rows)
        r->selected = FALSE;
    m_anchor = -1;
    Notify();
}

void CCvListCtrl::MoveSelection(int delta)
{
    const int first = GetFirstSelectedIndex();
    const int from = first < int(m_rows.size()) ? first : -1;
    for (auto& r : m_rows)
        r->selected = FALSE;
    const int to = from + delta;
    if (from < 0 || !ValidRow(to))
        return;
    m_rows[size_t(to)]->selected = TRUE;
    // The window moves along with the selection, so the selected row keeps its place on screen as
    // far as the ends of the list allow.
    m_first += delta;
    m_last += delta;
    LayoutRows();
    update();
}

std::vector<int> CCvListCtrl::GetSelectedIndexes() const
{
    std::vector<int> out;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i]->selected)
            out.push_back(int(i));
    return out;
}

std::vector<DWORD> CCvListCtrl::GetSelectedItemData() const
{
    std::vector<DWORD> out;
    for (const auto& r : m_rows)
        if (r->selected)
            out.push_back(r->data);
    return out;
}

// Returns the row count, not -1, when nothing is selected; callers check the result with ValidRow
// or against the size.
int CCvListCtrl::GetFirstSelectedIndex() const
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i]->selected)
            return int(i);
    return int(m_rows.size());
}

BOOL CCvListCtrl::GetFirstSelectedRect(int* row, RECT* rect) const
{
    const int first = GetFirstSelectedIndex();
    if (!ValidRow(first))
        return FALSE;
    if (row)
        *row = first;
    // The rectangle is empty if the row is scrolled out of view.
    if (rect)
        *rect = m_rows[size_t(first)]->row;
    return TRUE;
}

BOOL CCvListCtrl::GetFirstSelectedPartRect(int* row, RECT* rect, int* partNumber) const
{
    const int first = GetFirstSelectedIndex();
    if (!ValidRow(first))
        return FALSE;
    const auto& item = *m_rows[size_t(first)];
    // Box 1 is preferred over box 2. The boxes get their rectangles in PaintRow, so a row that has
    // not been painted since it came into view has none.
    const RECT* part = !item.part1.IsEmpty() ? &item.part1 : !item.part2.IsEmpty() ? &item.part2 : nullptr;
    if (!part)
        return FALSE;
    if (row)
        *row = first;
    if (rect)
        *rect = *part;
    if (partNumber)
        *partNumber = part == &item.part1 ? 1 : 2;
    return TRUE;
}

void CCvListCtrl::ScrollLineUp()
{
    Sync();
    if (m_first > 0) {
        // Moving m_first is what counts, as LayoutRows works out m_last anew from the row heights.
        --m_first;
        --m_last;
    }
    LayoutRows();
    update();
}

void CCvListCtrl::ScrollLineDown()
{
    Sync();
    if (m_last < int(m_rows.size()) - 1) {
        ++m_first;
        ++m_last;
    }
    LayoutRows();
    update();
}

void CCvListCtrl::ScrollPageUp()
{
    Sync();
    if (m_first >= 0) {
        // One row stays in view as a guide: from rows 10 to 14 the window goes to 6 to 10. From 2
        // to 6 the wanted start is -2, so it is moved by the missing 2 rows and becomes 0 to 4.
        const int wanted = m_first - (m_last - m_first);
        const int clipped = wanted < 0 ? -wanted : 0;
        const int oldFirst = m_first;
        m_first = std::max(0, wanted);
        m_last = oldFirst + clipped;
    }
    LayoutRows();
    update();
}

void CCvListCtrl::ScrollPageDown()
{
    Sync();
    if (ValidRow(m_last)) {
        // Mirrors ScrollPageUp: rows 10 to 14 become 14 to 18. In a list of 16 rows the wanted end
        // 18 is 3 too far, and the window becomes 11 to 15.
        const int wanted = m_last + (m_last - m_first);
        const int over = std::max(0, wanted - (int(m_rows.size()) - 1));
        const int oldLast = m_last;
        m_last = wanted - over;
        m_first = oldLast - over;
    }
    LayoutRows();
    update();
}

void CCvListCtrl::OnScroll(int code, int position)
{
    switch (code) {
    case CCvScrollBar::kLineUp:
        ScrollLineUp();
        break;
    case CCvScrollBar::kLineDown:
        ScrollLineDown();
        break;
    case CCvScrollBar::kPageUp:
        ScrollPageUp();
        break;
    case CCvScrollBar::kPageDown:
        ScrollPageDown();
        break;
    case CCvScrollBar::kThumbTrack:
        // Must run before m_first changes, since the distance is measured from the old position.
        m_last += position - m_first;
        m_first = position;
        LayoutRows();
        update();
        break;
    default:
        break;
    }
}

void CCvListCtrl::OnWheel(int delta)
{
    // Fine wheels send less than a full step at a time, so the rest is carried over: one and a
    // half steps scroll one line and keep half a step. Division truncates towards zero, which
    // leaves the rest with the sign of the direction.
    const int total = m_wheelRemainder + delta;
    const int steps = total / kWheelStep;
    m_wheelRemainder = total - kWheelStep * steps;
    for (int i = 0; i < steps; ++i)
        ScrollLineUp();
    for (int i = 0; i < -steps; ++i)
        ScrollLineDown();
}

void CCvListCtrl::wheelEvent(QWheelEvent* event)
{
    OnWheel(event->angleDelta().y());
    event->accept();
}

void CCvListCtrl::EnsureVisible(int row)
{
    Sync();
    if (!ValidRow(row))
        return;
    // A row above the window becomes its top row and the space is filled downwards; a row below
    // becomes the bottom row and the space is filled upwards. A row already in view causes no
    // scrolling.
    if (row < m_first) {
        m_first = m_last = row;
        LayoutRows();
    } else if (row > m_last) {
        m_first = m_last = row;
        LayoutRows(true);
    }
    update();
}

BOOL CCvListCtrl::GetTopRowRect(RECT* rect) const
{
    Sync();
    // Reports a rectangle just when rows are hidden above the window; otherwise the result is
    // FALSE and the rectangle is empty.
    const bool hiddenAbove = m_first > 0;
    if (rect)
        *rect = hiddenAbove ? m_rows[size_t(m_first)]->row : RECT{};
    return hiddenAbove ? TRUE : FALSE;
}

BOOL CCvListCtrl::GetBottomRowRect(RECT* rect) const
{
    Sync();
    const bool hiddenBelow = ValidRow(m_last) && m_last < int(m_rows.size()) - 1;
    if (rect)
        *rect = hiddenBelow ? m_rows[size_t(m_last)]->row : RECT{};
    return hiddenBelow ? TRUE : FALSE;
}

void CCvListCtrl::TrackDropPosition(int x, int y)
{
    Sync();
    (void)x;
    // Stands for a point below the visible rows. In an empty list it gives 0.
    int insert = m_last + 1;
    if (m_first >= 0) {
        if (y < m_rows[size_t(m_first)]->row.top) {
            insert = m_first;
        } else {
            for (int i = m_first; i <= m_last; ++i) {
                const RECT& r = m_rows[size_t(i)]->row;
                if (y >= r.top && y < r.bottom) {
                    // The halves of a row decide between before and after: for row 3 from 40 to 58
                    // the middle is 49, so y 48 inserts at 3 and y 49 at 4.
                    insert = y < r.top + r.Height() / 2 ? i : i + 1;
                    break;
                }
            }
        }
    }
    if (insert != m_insertRow) {
        m_insertRow = insert;
        update();
    }
}

void CCvListCtrl::SetInsertMark(int row)
{
    m_insertRow = row;
    update();
}

void CCvListCtrl::SetItemProgress(int row, float fraction)
{
    if (!ValidRow(row))
        return;
    auto& item = m_rows[size_t(row)];
    item->progress = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
    // Nothing is repainted yet; changes gather here until RepaintProgress, so that many updates
    // cost one pass.
    m_progressChanged.push_back(item);
}

void CCvListCtrl::ClearItemProgress()
{
    for (auto& item : m_rows) {
        if (item->progress != 0.0f) {
            item->progress = 0.0f;
            m_progressChanged.push_back(item);
        }
    }
}

RECT CCvListCtrl::ProgressRect(const CCvListCtrlItem& item) const
{
    const RECT& r = item.row;
    // The bottom inset is measured from the top of the row, like the top one, and the right inset
    // from the right edge.
    return RECT{r.left + m_progressInsets.left, r.top + m_progressInsets.top, r.right - m_progressInsets.right,
                r.top + m_progressInsets.bottom};
}

void CCvListCtrl::RepaintProgress()
{
    // Only the bars of the changed rows are repainted (the whole row when its bar went).
    for (const auto& item : m_progressChanged) {
        // A row out of view needs no update, as PaintRow draws its current progress when it
        // scrolls in.
        if (item->row.IsEmpty())
            continue;
        update(item->progress > 0.0f ? ProgressRect(*item).ToQRect() : item->row.ToQRect());
    }
    m_progressChanged.clear();
}

void CCvListCtrl::PaintProgress(QPainter* dc, const CCvListCtrlItem& item, COLORREF background) const
{
    const RECT bar = ProgressRect(item);
    if (bar.IsEmpty())
        return;
    CDrawUtil util(dc);
    if (item.progress <= 0.0f) {
        util.FillSolidRect(bar, background);
        return;
    }
    // trunc(p x w) + 1 pixels, never past the bar.
    const int filled = std::min(int(std::min(item.progress, 1.0f) * float(bar.Width())) + 1, int(bar.Width()));
    util.FillSolidRect(RECT{bar.left, bar.top, bar.left + filled, bar.bottom}, m_colours[kProgressFilled]);
    util.FillSolidRect(RECT{bar.left + filled, bar.top, bar.right, bar.bottom}, m_colours[kProgressTrack]);
}

// Paints one visible row and records its box rectangles, which Click tests later. The caller must
// ensure that m_callback is set and the row is laid out, as Render does.
void CCvListCtrl::PaintRow(QPainter* dc, int row)
{
    CCvListCtrlItem& item = *m_rows[size_t(row)];
    QString text;
    QString second;
    int icon = -1;
    DWORD flags = 0;
    if (!m_callback->GetCellText(0, row, 0, &text, &second, &icon, &flags))
        return;
    // Without the focus a selected row is drawn like the others, although its flag stays set.
    const bool selected = item.selected && hasFocus();
    const COLORREF background = selected ? m_colours[kSelectedBackground] : row % 2 ? m_colours[kOddBackground] : m_colours[kBackground];
    const COLORREF textColour = selected ? m_colours[kSelectedText] : m_colours[kText];
    const COLORREF secondColour = selected ? m_colours[kSelectedSecondText] : m_colours[kSecondText];
    CDrawUtil util(dc);
    util.FillSolidRect(item.row, background);
    util.SetTransparent();
    const RECT area = ListArea();
    item.part1 = RECT{};
    item.part2 = RECT{};

    bool firstColumn = true;
    for (const auto& column : m_header->Columns()) {
        if (column->width <= 0)
            continue;
        // Text keeps 2 pixels from the left and 4 from the right: a column at 0 with width 100
        // gives a cell from 2 to 96, or from 20 beside an icon. The limit at area.right keeps
        // cells out from under the scroll bar.
        RECT cell{column->x + 2 + (firstColumn && icon != -1 ? kIconIndent : 0), item.row.top,
                  std::min(column->x + column->width, int(area.right)) - 4, item.row.bottom};
        // Cleared after a column with a width, so the icon indent goes to the first visible
        // column.
        firstColumn = false;
        for (int line = 0; line < m_linesPerRow; ++line) {
            QString t1;
            QString t2;
            int unusedIcon = -1;
            // Starts as the column's flags, and the owner may change the kind for this one cell.
            DWORD cellFlags = column->flags;
            BOOL shown;
            if (column->flags & LCF_ROWTEXT) {
                t1 = item.text;
                shown = !t1.isEmpty();
            } else {
                shown = m_callback->GetCellText(column->columnId, row, line, &t1, &t2, &unusedIcon, &cellFlags);
            }
            if (!shown)
                continue;
            if (cellFlags & (LCF_TEXT | LCF_ROWTEXT)) {
                RECT first = cell;
                if (!t2.isEmpty()) {
                    util.SetFont(m_face, m_size, secondColour);
                    int cx = 0;
                    util.GetTextExtent(t2, &cx, nullptr);
                    util.DrawTextClipped(cell.right - cx, cell.top + 1, t2, cell);
                    // The second text sits at the right edge, and the first is cut 4 pixels before
                    // it so that they do not overlap.
                    first.right = cell.right - cx - 4;
                }
                util.SetFont(m_face, m_size, textColour);
                util.DrawTextClipped(first.left, first.top + 1, t1, first);
            } else if (cellFlags & LCF_BITMAP) {
                const CBitmapDraw* bitmap = m_callback->GetCellBitmap(t1);
                if (bitmap && bitmap->HasBitmap()) {
                    // A bitmap larger than the cell is cropped, not scaled, as source and target
                    // have the same size.
                    const int w = std::min(bitmap->Image().width(), int(cell.Width()));
                    const int h = std::min(bitmap->Image().height(), int(cell.Height()));
                    if (w > 0 && h > 0)
                        bitmap->DrawBlended(dc, cell.left, cell.top, w, h, 0, 0, w, h, 1.0f);
                }
            } else if (cellFlags & LCF_BOXES) {
                // The lines of a row share its height: 36 pixels with two box lines give bands of
                // 18, each holding a box of 17.
                const int bandHeight = item.height / m_boxLines;
                const int bandTop = cell.top + line * bandHeight;
                const int bandBottom = bandTop + bandHeight;  // exclusive
                // Boxes are cut at the cell's right edge. From 10 in a wide cell they cover 10 to
                // 150 and 170 to 310; in a narrow one the second may vanish.
                RECT box1{cell.left, bandTop, std::min(cell.left + kBoxWidth, int(cell.right)), std::min(bandTop + kBoxHeight, bandBottom)};
                RECT box2{box1.right + kBoxGap, bandTop, std::min(box1.right + kBoxGap + kBoxWidth, int(cell.right)), box1.bottom};
                if (box2.right <= box2.left)
                    box2 = RECT{};
                item.part1 = RECT{};
                item.part2 = RECT{};
                const QString texts[2] = {t1, t2};
                RECT* boxes[2] = {&box1, &box2};
                RECT* parts[2] = {&item.part1, &item.part2};
                for (int b = 0; b < 2; ++b) {
                    const RECT& r = *boxes[b];
                    if (texts[b].isEmpty() || r.IsEmpty())
                        continue;
                    COLORREF fill = m_colours[kBox];
                    if (cellFlags & (b == 0 ? LCF_BOX1HIGHLIGHT : LCF_BOX2HIGHLIGHT))
                        fill = m_colours[kHighlightedBox];
                    // Overrides the highlight, and looks at the flag alone, so the colour shows
                    // the selection even without the focus.
                    if (b == 0 && (cellFlags & LCF_BOXFOLLOWSSEL))
                        fill = item.selected ? m_colours[kFollowBoxSelected] : m_colours[kFollowBoxUnselected];
                    util.FillSolidRect(r, fill);
                    util.SetFont(m_face, m_size, secondColour);
                    util.DrawTextClipped(r.left + 2, r.top + 1, texts[b], RECT{r.left, r.top, r.right - 15, r.bottom});
                    util.SetPen(m_colours[kBoxArrow]);
                    // Five lines of 9, 7, 5, 3 and 1 pixels, each one lower and one further in,
                    // form a triangle pointing down. The text clip leaves 15 pixels free for it.
                    for (int i = 0; i < 5; ++i) {
                        const int length = 9 - 2 * i;
                        util.MoveTo(r.right - 13 + i, r.top + 5 + i);
                        util.LineTo(r.right - 13 + i + length, r.top + 5 + i);
                    }
                    *parts[b] = r;
                }
            }
        }
    }
    if (item.progress > 0.0f)
        PaintProgress(dc, item, background);
    if (icon != -1) {
        // Selected rows use the normal strip if no second one was given.
        const CBitmapDraw& strip = selected && m_selectedIcons.HasBitmap() ? m_selectedIcons : m_icons;
        if (strip.HasBitmap())
            strip.DrawBlended(dc, item.row.left, item.row.top, kIconSize, kIconSize, icon * kIconSize, 0, kIconSize, kIconSize, 1.0f);
    }
}

void CCvListCtrl::Render(QPainter& painter)
{
    Sync();
    const RECT area = ListArea();
    if (area.IsEmpty())
        return;
    CMemDC mem(&painter, &area);
    QPainter* dc = mem.GetDC();
    if (!dc)
        return;
    // The buffer starts at the corner of the list area; the shift lets the code below draw in
    // widget coordinates.
    dc->translate(-area.left, -area.top);
    CDrawUtil util(dc);
    util.FillSolidRect(area, m_colours[kBackground]);
    if (m_rows.empty() && !m_emptyText.isEmpty()) {
        util.SetFont(m_face, m_emptySize, m_colours[kEmptyText]);
        util.SetTransparent();
        int cx = 0;
        int cy = 0;
        util.GetTextExtent(m_emptyText, &cx, &cy);
        util.DrawTextClipped(area.left + (area.Width() - cx) / 2, area.top + (area.Height() - cy) / 2, m_emptyText, area);
    }
    if (m_callback && m_first >= 0) {
        for (int row = m_first; row <= m_last; ++row) {
            // Confines the row to the list area and undoes the clip and other painter changes
            // before the next row.
            dc->save();
            dc->setClipRect(area.ToQRect());
            PaintRow(dc, row);
            dc->restore();
        }
    }
    if (m_insertRow != -1 && !m_rows.empty()) {
        CDrawUtil lines(dc);
        lines.SetPen(m_colours[kText]);
        int y = -1;
        // The mark lies on top of the row it names, or below the last visible row if the index is
        // past the end of the list. For a row scrolled out of view y stays -1 and no line is
        // drawn.
        if (ValidRow(m_insertRow) && !m_rows[size_t(m_insertRow)]->row.IsEmpty())
            y = m_rows[size_t(m_insertRow)]->row.top;
        else if (!ValidRow(m_insertRow) && ValidRow(m_last))
            y = m_rows[size_t(m_last)]->row.bottom - 1;
        if (y >= 0) {
            lines.MoveTo(area.left, y);
            lines.LineTo(area.right, y);
        }
    }
    CDrawUtil border(dc);
    border.SetPen(m_colours[kBorder]);
    border.MoveTo(area.left, area.top);
    border.LineTo(area.left, area.bottom - 1);
    border.LineTo(area.right, area.bottom - 1);
}

void CCvListCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Render(painter);
}

int CCvListCtrl::RowAt(const QPoint& p) const
{
    if (m_first < 0)
        return -1;
    for (int i = m_first; i <= m_last; ++i)
        if (Contains(m_rows[size_t(i)]->row, p))
            return i;
    return -1;
}

// Handles a completed click on a valid row. A hit on a box reports the box and goes no further,
// and it leaves an existing selection alone; elsewhere Shift extends from the anchor and Ctrl
// toggles the row.
void CCvListCtrl::Click(int row, const QPoint& p, Qt::KeyboardModifiers modifiers)
{
    CCvListCtrlItem& item = *m_rows[size_t(row)];
    const int part = Contains(item.part1, p) ? 1 : Contains(item.part2, p) ? 2 : 0;
    if (part != 0) {
        if (!item.selected)
            SelectRange(row, -1, FALSE);
        // Copied because a repaint or a new layout during the callback resets the row's boxes.
        const RECT rect = part == 1 ? item.part1 : item.part2;
        // Keeps a press on a box from turning into a drag.
        m_mouseState = 0;
        setFocus(Qt::MouseFocusReason);
        if (m_callback)
            m_callback->OnItemPartClick(row, rect, part);
        return;
    }
    if (modifiers & Qt::ShiftModifier)
        SelectRange(row, m_anchor, FALSE);
    else
        SelectRange(row, -1, (modifiers & Qt::ControlModifier) ? TRUE : FALSE);
    // Rows start at x 0, so x 50 in a row of 200 pixels reports 0.25.
    if (item.row.Width() > 0 && m_callback)
        m_callback->OnItemPositionClick(row, float(p.x()) / float(item.row.Width()));
    update();
}

void CCvListCtrl::mousePressEvent(QMouseEvent* event)
{
    Sync();
    const QPoint p = event->position().toPoint();
    const int row = RowAt(p);
    if (event->button() == Qt::RightButton) {
        // A right press on a selected row leaves a multiple selection as it is.
        if (ValidRow(row) && !m_rows[size_t(row)]->selected)
            Click(row, p, Qt::NoModifier);
        setFocus(Qt::MouseFocusReason);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    m_pressPoint = p;
    m_pressModifiers = event->modifiers();
    // States are 0 for idle, 1 for pressed, 2 for pressed on a selected row and 3 for dragging. It
    // must be set before Click, which puts it back to 0 for a box.
    m_mouseState = 1;
    if (!ValidRow(row))
        return;
    if (m_rows[size_t(row)]->selected)
        m_mouseState = 2;  // handled on release, so that a drag of the selection can start
    else
        Click(row, p, event->modifiers());
}

void CCvListCtrl::mouseMoveEvent(QMouseEvent* event)
{
    if (m_mouseState != 1 && m_mouseState != 2)
        return;
    const QPoint d = event->position().toPoint() - m_pressPoint;
    if (std::abs(d.x()) > kDragThreshold || std::abs(d.y()) > kDragThreshold) {
        // Set before the callback, so that further moves do not report the same drag again.
        m_mouseState = 3;
        if (m_callback)
            m_callback->OnBeginDrag();
    }
}

void CCvListCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The click put off by the press happens now, with the point and keys of the press. After a
    // drag the state is 3, so the selection stays whole.
    if (m_mouseState == 2) {
        const int row = RowAt(m_pressPoint);
        if (ValidRow(row))
            Click(row, m_pressPoint, m_pressModifiers);
    }
    m_mouseState = 0;
}

// Qt sends this in place of the second press; the first press has already dealt with the
// selection.
void CCvListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    Sync();
    const int row = RowAt(event->position().toPoint());
    if (ValidRow(row) && m_callback && event->button() == Qt::LeftButton)
        m_callback->OnItemActivate(row);
}

void CCvListCtrl::keyPressEvent(QKeyEvent* event)
{
    Sync();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    int target = -2;
    switch (event->key()) {
    case Qt::Key_Up:
        // Without a caret, Up starts at the last visible row and Down at the first.
        target = m_caret >= 0 ? m_caret - 1 : m_last;
        break;
    case Qt::Key_Down:
        target = m_caret >= 0 ? m_caret + 1 : m_first;
        break;
    case Qt::Key_PageUp:
        if (m_caret < 0)
            ScrollPageUp();
        if (m_caret <= m_first && m_caret <= m_last)
            ScrollPageUp();
        target = m_first;
        break;
    case Qt::Key_PageDown:
        if (m_caret < 0)
            ScrollPageDown();
        // With rows 10 to 14 in view and the caret at 12, Page Down goes to 14 without scrolling;
        // the next one, from the bottom row, scrolls a page first.
        if (m_caret >= m_first && m_caret >= m_last)
            ScrollPageDown();
        target = m_last;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // Up from row 0 gives -1 and Down from the last row gives the row count; the key is used up
    // and nothing changes.
    if (!ValidRow(target))
        return;
    if (shift)
        SelectRange(target, m_anchor, FALSE);
    else
        SelectRange(target, -1, FALSE);
    EnsureVisible(target);
}

void CCvListCtrl::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    emit focusGained();
    // The colours of selected rows depend on the focus.
    update();
}

void CCvListCtrl::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void CCvListCtrl::OnColumnsResizing()
{
    // PaintRow reads positions and widths from the header's columns, so a repaint is enough to
    // follow them.
    update();
}

void CCvListCtrl::OnColumnsChanged()
{
    update();
}

BOOL CCvListCtrl::OnSortColumn(int columnId, BOOL ascending)
{
    update();
    // The rows' order belongs to the owner, so without one the header is told that nothing was
    // sorted.
    return m_callback ? m_callback->OnSortColumn(columnId, ascending) : FALSE;
}
