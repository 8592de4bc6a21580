/*
 * Draws a list's column header and turns mouse input into resizing, reordering, sorting and
 * showing or hiding columns. A column's fraction is its lasting share of the header, and Layout
 * derives pixel widths, offsets and grips from it, so shares survive a resize of the widget. User
 * edits run the other way: they set widths or reorder the vector, then Changed turns widths back
 * into fractions, lays out again and tells the callback. Width 0 marks a column as hidden.
 * AddColumn sets a width but no fraction, so UpdateColumnWidths has to run before the next Layout.
 */
#include "ListHeader.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "DrawUtil.h"

CCvListHeader::CCvListHeader(QWidget* parent)
    : QWidget(parent)
{
    // Qt does not erase the background first, so Render has to paint the whole area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves arrive only while a button is down, and the cursor could not change
    // over a divider.
    setMouseTracking(true);
}

void CCvListHeader::SetFont(const QString& face, int tenthsOfPoint)
{
    m_face = face;
    m_size = tenthsOfPoint;
    update();
}

// The array parameter is really a pointer, so the caller must supply at least eight entries;
// Render picks them by index.
void CCvListHeader::SetHeaderColors(const COLORREF colours[8])
{
    std::copy(colours, colours + 8, m_colours);
    update();
}

void CCvListHeader::AddColumn(const QString& text, int width, DWORD flags, int columnId)
{
    auto item = std::make_shared<CCvListHeaderItem>();
    item->text = text;
    item->width = std::max(0, width);
    item->flags = flags;
    item->columnId = columnId;
    item->position = int(m_columns.size());
    m_columns.push_back(item);
}

// Widths need not add up to the header width, only their ratio counts: 100, 200 and 100 become
// 0.25, 0.5 and 0.25. If all widths are 0, the fractions become 0 too, which avoids a division by
// zero.
void CCvListHeader::UpdateColumnWidths()
{
    int64_t sum = 0;
    for (const auto& c : m_columns)
        sum += c->width;
    for (auto& c : m_columns)
        c->fraction = sum > 0 ? float(double(c->width) / double(sum)) : 0.0f;
}

void CCvListHeader::Layout(int headerWidth)
{
    m_headerWidth = headerWidth;
    int x = 0;
    int last = -1;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        auto& c = *m_columns[i];
        c.width = int(double(c.fraction) * headerWidth + 0.5);
        c.x = x;
        c.position = int(i);
        if (c.width > 0) {
            c.grip1 = x + c.width - kGripHalf;
            c.grip2 = x + c.width + kGripHalf;
        } else {
            c.grip1 = c.grip2 = -1;
        }
        // A column too narrow to round up to one pixel still counts here, so it can be the one
        // that takes the remainder.
        if (c.width > 0 || c.fraction > 0.0f)
            last = int(i);
        x += c.width;
    }
    // Rounding leaves a gap or an overlap, which the last column absorbs. Three columns of one
    // third in 100 pixels round to 33 each, and the last grows to 34. It loses its grip because no
    // column to its right could give or take space.
    if (last >= 0) {
        auto& c = *m_columns[size_t(last)];
        c.width = std::max(0, c.width + headerWidth - x);
        c.grip1 = c.grip2 = -1;
        // Columns after it (hidden) move with its new right edge.
        int right = c.x + c.width;
        for (size_t i = size_t(last) + 1; i < m_columns.size(); ++i)
            m_columns[i]->x = right;
    }
    update();
}

void CCvListHeader::SetSortColumn(int columnId, BOOL ascending)
{
    // The sort column is kept as an index into m_columns, not as an id. An unknown id leaves it at
    // -1, which removes the arrow and skips the callback.
    m_sortColumn = -1;
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i]->columnId == columnId)
            m_sortColumn = int(i);
    m_ascending = ascending;
    update();
    if (m_sortColumn >= 0 && m_callback)
        m_callback->OnSortColumn(columnId, ascending);
}

int CCvListHeader::SortColumnId() const
{
    return m_sortColumn >= 0 && size_t(m_sortColumn) < m_columns.size() ? m_columns[size_t(m_sortColumn)]->columnId : -1;
}

BOOL CCvListHeader::GetColumn(int index, QString* text, BOOL* visible) const
{
    if (index < 0 || size_t(index) >= m_columns.size())
        return FALSE;
    if (text)
        *text = m_columns[size_t(index)]->text;
    if (visible)
        *visible = m_columns[size_t(index)]->width > 0;
    return TRUE;
}

int CCvListHeader::VisibleCount() const
{
    return int(std::count_if(m_columns.begin(), m_columns.end(), [](const auto& c) { return c->width > 0; }));
}

// Fractions must be refreshed before Layout, which would otherwise overwrite the edited widths
// from the old shares. The callback comes last so that the owner sees the final geometry.
void CCvListHeader::Changed()
{
    UpdateColumnWidths();
    Layout(m_headerWidth);
    if (m_callback)
        m_callback->OnColumnsChanged();
}

void CCvListHeader::ShowColumn(int index)
{
    if (index < 0 || size_t(index) >= m_columns.size() || m_columns[size_t(index)]->width > 0)
        return;
    // The new column's share is taken from the others when Changed rescales. In a 600 pixel header
    // it asks for 120, the sum becomes 720, and it ends up with a sixth, 100 pixels.
    m_columns[size_t(index)]->width = m_headerWidth / 5;
    Changed();
}

bool CCvListHeader::HideColumn(int index)
{
    if (index < 0 || size_t(index) >= m_columns.size() || m_columns[size_t(index)]->width == 0)
        return false;
    // The last visible column cannot be hidden.
    if (VisibleCount() < 2)
        return false;
    m_columns[size_t(index)]->width = 0;
    Changed();
    return true;
}

void CCvListHeader::OnMenuCommand(int id)
{
    const int index = id - kMenuFirstId;
    if (index < 0 || size_t(index) >= m_columns.size())
        return;
    if (m_columns[size_t(index)]->width > 0)
        HideColumn(index);
    else
        ShowColumn(index);
}

void CCvListHeader::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    for (size_t i = 0; i < m_columns.size(); ++i) {
        QAction* action = menu.addAction(m_columns[i]->text);
        action->setCheckable(true);
        action->setChecked(m_columns[i]->width > 0);
        action->setData(kMenuFirstId + int(i));
    }
    // exec returns null when the menu is dismissed without a choice.
    if (QAction* chosen = menu.exec(event->globalPos()))
        OnMenuCommand(chosen->data().toInt());
}

// Writes one fixed-size record per column: id at offset 0, position at 4 and the raw bits of the
// fraction at 8, all little-endian so that the bytes do not depend on the machine.
// LoadColumnLayout reads the same offsets.
QByteArray CCvListHeader::SaveColumnLayout() const
{
    QByteArray out;
    out.reserve(int(m_columns.size()) * kRecordSize);
    for (const auto& c : m_columns) {
        char record[kRecordSize];
        qToLittleEndian<qint32>(c->columnId, record);
        qToLittleEndian<qint32>(c->position, record + 4);
        quint32 bits = 0;
        std::memcpy(&bits, &c->fraction, 4);
        qToLittleEndian<quint32>(bits, record + 8);
        out.append(record, kRecordSize);
    }
    return out;
}

// Restores fractions and order by column id; pixel widths then come from Layout. Records with
// unknown ids are ignored, a repeated id takes its last record, and columns without a record keep
// their values. On false the columns are untouched. The callback is not told.
bool CCvListHeader::LoadColumnLayout(const QByteArray& data)
{
    struct Record {
        int id;
        int position;
        float fraction;
    };
    std::vector<Record> records;
    // A trailing piece shorter than a full record is skipped.
    for (qsizetype at = 0; at + kRecordSize <= data.size(); at += kRecordSize) {
        const char* p = data.constData() + at;
        Record r;
        r.id = qFromLittleEndian<qint32>(p);
        r.position = qFromLittleEndian<qint32>(p + 4);
        const quint32 bits = qFromLittleEndian<quint32>(p + 8);
        std::memcpy(&r.fraction, &bits, 4);
        // A fraction is a share of the header: anything else marks the layout as damaged.
        if (!std::isfinite(r.fraction) || r.fraction < 0.0f || r.fraction > 1.0f)
            return false;
        records.push_back(r);
    }
    // Try the layout on copies first: it is taken only when it leaves a column visible.
    std::vector<CCvListHeaderItem> trial;
    for (const auto& c : m_columns)
        trial.push_back(*c);
    for (const Record& r : records)
        for (auto& c : trial)
            if (c.columnId == r.id) {
                c.position = r.position;
                c.fraction = r.fraction;
            }
    // Uses the same rounding as Layout, so a fraction of 0.0005 in 600 pixels counts as invisible.
    // With a header width of 0 nothing would round to a pixel, so a positive fraction is enough.
    const bool anyVisible = std::any_of(trial.begin(), trial.end(), [this](const CCvListHeaderItem& c) {
        return int(double(c.fraction) * m_headerWidth + 0.5) > 0 || (m_headerWidth == 0 && c.fraction > 0.0f);
    });
    if (!anyVisible)
        return false;
    for (size_t i = 0; i < m_columns.size(); ++i)
        *m_columns[i] = trial[i];
    // Must come before Layout, which renumbers the positions from the vector order. Columns with
    // equal positions keep their present order.
    std::stable_sort(m_columns.begin(), m_columns.end(), [](const auto& a, const auto& b) { return a->position < b->position; });
    // The index may now point at a different column, so the sort mark is dropped.
    m_sortColumn = -1;
    Layout(m_headerWidth);
    return true;
}

std::vector<LISTCOLUMN_LAYOUT> CCvListHeader::GetColumnLayout() const
{
    std::vector<LISTCOLUMN_LAYOUT> out;
    for (const auto& c : m_columns)
        out.push_back(LISTCOLUMN_LAYOUT{c->columnId, c->fraction, c->position});
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.displayPosition < b.displayPosition; });
    return out;
}

int CCvListHeader::ColumnAt(int x) const
{
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const auto& c = *m_columns[i];
        if (c.width > 0 && x >= c.x && x < c.x + c.width)
            return int(i);
    }
    return -1;
}

// Returns the column whose right edge is being grabbed. Where grips of narrow columns overlap, the
// leftmost wins.
int CCvListHeader::GripAt(int x) const
{
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const auto& c = *m_columns[i];
        if (c.grip1 >= 0 && x >= c.grip1 && x <= c.grip2)
            return int(i);
    }
    return -1;
}

void CCvListHeader::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Both the divider and the column under the pointer are recorded, since it is not yet known
    // whether this is a drag or a click. A drag looks at the divider first; a click uses only the
    // column.
    m_pressPoint = event->position().toPoint();
    m_divider = GripAt(m_pressPoint.x());
    m_pressed = ColumnAt(m_pressPoint.x());
    m_mouseState = 1;
}

// Moves the right edge of the m_divider column to x during a drag; columns to its left keep their
// widths. Fractions stay as they were at the press, so every move is computed from the same shares
// and rounding errors do not build up. Changed stores the result on release.
void CCvListHeader::ResizeDivider(int x)
{
    auto& c = *m_columns[size_t(m_divider)];
    // Leaves the column at least 2 pixels wide. The inner max keeps the upper bound from falling
    // below the lower one, which std::clamp does not allow.
    x = std::clamp(x, c.x + 2, std::max(c.x + 2, m_headerWidth - 2));
    c.width = x - c.x;
    // The columns to its right share the rest in proportion to their fractions.
    int rest = m_headerWidth - x;
    double share = 0;
    for (size_t i = size_t(m_divider) + 1; i < m_columns.size(); ++i)
        share += m_columns[i]->fraction;
    int given = 0;
    int lastRight = -1;
    for (size_t i = size_t(m_divider) + 1; i < m_columns.size(); ++i)
        if (m_columns[i]->fraction > 0.0f)
            lastRight = int(i);
    int at = x;
    for (size_t i = size_t(m_divider) + 1; i < m_columns.size(); ++i) {
        auto& r = *m_columns[i];
        // Truncated widths would leave a few pixels over, so the last column with a share takes
        // what remains. With 401 pixels to share between fractions 0.3 and 0.1, the first gets 300
        // and the last 101.
        if (int(i) == lastRight)
            r.width = std::max(0, rest - given);
        else
            r.width = share > 0 ? int(rest * (r.fraction / share)) : 0;
        given += r.width;
        r.x = at;
        at += r.width;
    }
    int start = 0;
    for (auto& col : m_columns) {
        col->x = start;
        if (col->width > 0) {
            col->grip1 = start + col->width - kGripHalf;
            col->grip2 = start + col->width + kGripHalf;
        } else {
            col->grip1 = col->grip2 = -1;
        }
        start += col->width;
    }
    update();
    if (m_callback)
        m_callback->OnColumnsResizing();
}

void CCvListHeader::MoveColumn(int x)
{
    if (m_pressed < 0)
        return;
    // The widths are still those from before the move, so x is tested against what is on screen.
    const int target = ColumnAt(x);
    if (target == m_pressed)
        return;
    auto moved = m_columns[size_t(m_pressed)];
    // A drop that hits no column puts the moved one at the end.
    int insertBefore = int(m_columns.size());
    if (target >= 0) {
        const auto& t = *m_columns[size_t(target)];
        insertBefore = x > t.x + t.width / 2 ? target + 1 : target;
    }
    m_columns.erase(m_columns.begin() + m_pressed);
    // Erasing shifts later columns down by one. Moving A in A B C D onto the right half of C gives
    // 3, corrected to 2, and the order becomes B C A D.
    if (insertBefore > m_pressed)
        --insertBefore;
    m_columns.insert(m_columns.begin() + insertBefore, moved);
    for (size_t i = 0; i < m_columns.size(); ++i)
        m_columns[i]->position = int(i);
}

void CCvListHeader::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (m_mouseState == 1) {
        const QPoint d = p - m_pressPoint;
        // Movement up to the threshold on both axes still counts as a click. Once past it, the
        // drag state holds until release, even if the pointer returns.
        if (std::abs(d.x()) > kDragThreshold || std::abs(d.y()) > kDragThreshold)
            m_mouseState = 3;
    }
    if (m_mouseState == 3) {
        if (m_divider >= 0) {
            ResizeDivider(p.x());
        } else {
            setCursor(Qt::PointingHandCursor);
        }
        return;
    }
    const bool onGrip = GripAt(p.x()) >= 0;
    m_notOnDivider = onGrip ? FALSE : TRUE;
    setCursor(onGrip ? Qt::SizeHorCursor : Qt::ArrowCursor);
}

void CCvListHeader::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_mouseState == 0)
        return;
    const QPoint p = event->position().toPoint();
    if (m_mouseState == 3) {
        if (m_divider < 0)
            MoveColumn(p.x());
        // Runs after both kinds of drag: it makes resized widths permanent and gives moved columns
        // their new offsets.
        Changed();
    } else if (m_pressed >= 0 && ColumnAt(p.x()) == m_pressed) {
        // Clicking the current sort column flips the direction; another column takes over the
        // present one. The new state is stored only if the callback accepts the sort, so the arrow
        // does not change on a refusal.
        const BOOL ascending = m_pressed == m_sortColumn ? !m_ascending : m_ascending;
        const int id = m_columns[size_t(m_pressed)]->columnId;
        if (m_callback && m_callback->OnSortColumn(id, ascending)) {
            m_sortColumn = m_pressed;
            m_ascending = ascending;
            update();
        }
    }
    m_mouseState = 0;
    m_divider = -1;
    m_pressed = -1;
    setCursor(Qt::ArrowCursor);
}

void CCvListHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Layout(width());
}

void CCvListHeader::Render(QPainter& painter)
{
    const RECT area{0, 0, width(), height()};
    CMemDC mem(&painter, &area);
    QPainter* dc = mem.GetDC();
    if (!dc)
        return;
    CDrawUtil util(dc);
    util.SetFont(m_face, m_size, m_colours[0]);
    util.SetTransparent();
    const int h = height();
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const auto& c = *m_columns[i];
        if (c.width <= 0)
            continue;
        const RECT r{c.x, 0, c.x + c.width, h};
        util.GradientFill(m_colours[5], r, m_colours[6]);
        util.DrawTextClipped(c.x + 4, 1, c.text, r);
        // A column at the left edge gets no separator, as the side border is drawn there.
        if (c.x > 0) {
            util.SetPen(m_colours[2]);
            util.MoveTo(c.x, 0);
            util.LineTo(c.x, h);
            util.SetPen(m_colours[1]);
            util.MoveTo(c.x + 1, 0);
            util.LineTo(c.x + 1, h);
        }
        if (int(i) == m_sortColumn) {
            util.SetPen(m_colours[7]);
            // Four lines of length 7, 5, 3 and 1, each moved in by a pixel, form the sort
            // triangle. Ascending stacks them upward from y 8 to 5, so it points up; descending
            // runs from 5 to 8 and points down.
            for (int line = 0; line < 4; ++line) {
                const int length = 7 - 2 * line;
                const int x = r.right - 11 + line;
                const int y = m_ascending ? 8 - line : 5 + line;
                util.MoveTo(x, y);
                util.LineTo(x + length, y);
            }
        }
    }
    util.SetPen(m_colours[3]);
    util.MoveTo(0, 0);
    util.LineTo(width(), 0);
    util.SetPen(m_colours[4]);
    util.MoveTo(0, h - 1);
    util.LineTo(width(), h - 1);
    // The side borders come last and therefore cover the ends of the top and bottom lines.
    util.SetPen(m_sideColour);
    util.MoveTo(0, 0);
    util.LineTo(0, h);
    util.MoveTo(width() - 1, 0);
    util.LineTo(width() - 1, h);
}

void CCvListHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Render(painter);
}
