/*
 * Tests a row list and its column header by sending keys, mouse events, wheel steps and scroll
 * signals, then reading selection, view position, column layout and pixels. The list stores no
 * cell text: it asks an owner through a callback while painting, and the recording owner here both
 * answers and logs those calls and the notifications. A standard fixture makes exactly 20 rows
 * visible, so expected row numbers follow from simple arithmetic. Column layouts travel as packed
 * binary records, which are also damaged on purpose to check that loading rejects or ignores bad
 * data.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include "ControlFixtures.h"
#include "ListCtrl.h"

namespace {

// An owner that answers every cell and logs what the list told it.
class RecordingOwner : public ICvListCtrlCallback {
public:
    BOOL GetCellText(int columnId, int row, int subLine, QString* text, QString* secondText, int* iconIndex, DWORD* flags) override
    {
        ++cellCalls;
        rowsAsked.insert(row);
        // Column ids start at 1, so 0 asks about the row as a whole: its icon, and by the return
        // value whether it is painted at all.
        if (columnId == 0) {
            *iconIndex = icon;
            return paintRows;
        }
        (void)subLine;
        *text = QStringLiteral("r%1").arg(row);
        // Column 2 can become a box cell with up to two boxes; an empty second text means a single
        // box.
        if (boxes && columnId == 2) {
            *flags = LCF_BOXES;
            *text = QStringLiteral("Box");
            *secondText = secondBox;
        }
        return TRUE;
    }
    void OnSelectionChanged() override { ++selectionChanges; }
    void OnBeginDrag() override { ++drags; }
    BOOL OnSortColumn(int columnId, BOOL ascending) override
    {
        sorts.emplace_back(columnId, ascending);
        return TRUE;
    }
    void OnItemActivate(int row) override { activated.push_back(row); }
    void OnItemPositionClick(int row, float fraction) override { positionClicks.emplace_back(row, fraction); }
    void OnItemPartClick(int row, const RECT& part, int partNumber) override
    {
        partClicks.emplace_back(row, partNumber);
        (void)part;
    }
    CBitmapDraw* GetCellBitmap(const QString&) override { return nullptr; }

    // Tests reset these before the action they measure, because setup may already have asked or
    // notified.
    int cellCalls = 0;
    std::set<int> rowsAsked;
    BOOL paintRows = TRUE;
    int icon = -1;
    bool boxes = false;
    QString secondBox;
    int selectionChanges = 0;
    int drags = 0;
    std::vector<std::pair<int, BOOL>> sorts;
    std::vector<int> activated;
    std::vector<std::pair<int, float>> positionClicks;
    std::vector<std::pair<int, int>> partClicks;
};

// A list showing exactly 20 rows of 17 pixels: an area 300 wide and 340 high.
struct ListFixture {
    // The row area is 16 pixels narrower than the list, hence 316 for 300 and, in the progress
    // tests, 208 + 16 for 208. The height is the header plus 20 rows of 17.
    explicit ListFixture(int rows = 100, int width = 316, int height = CCvListCtrl::kHeaderHeight + 340)
    {
        list.resize(width, height);
        list.SetCallback(&owner);
        list.AddColumn(QStringLiteral("Title"), 100, LCF_TEXT, 1);
        list.AddColumn(QStringLiteral("Artist"), 100, LCF_TEXT, 2);
        list.AddColumn(QStringLiteral("Length"), 200, LCF_TEXT, 3);
        // Turns the widths given above into shares of their sum: 100, 100 and 200 of 400 become
        // 0.25, 0.25 and 0.5.
        list.UpdateColumnWidths();
        list.SetItemCount(rows);
    }
    // EnsureVisible may leave the row anywhere in the view, so single lines bring it exactly to
    // the top. The row must be able to get there, at most 80 with 100 rows and 20 visible, because
    // scrolling stops at the last row and the second loop would then not end.
    void ShowRows(int first)
    {
        list.EnsureVisible(first);
        while (list.FirstVisible() > first)
            list.ScrollLineUp();
        while (list.FirstVisible() < first)
            list.ScrollLineDown();
    }
    // The middle of a row's rectangle, shifted.
    QPoint At(int row, int dy = 0) const
    {
        // The middle of a 17-pixel row is 8 below its top, so shifts from -8 to 8 stay within the
        // row.
        const RECT r = list.Item(row)->row;
        return {r.left + 50, (r.top + r.bottom) / 2 + dy};
    }
    // Comes before the list so that it outlives it; the list holds its address.
    RecordingOwner owner;
    CCvListCtrl list;
};

void Key(CCvListCtrl& list, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Sent straight to the list, so no shown window or focus is needed.
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(&list, &event);
}

// Builds a saved layout by hand. One record is 12 bytes, little-endian: column id, display
// position, then the bits of the width fraction as a float.
QByteArray Records(std::initializer_list<std::tuple<int, int, float>> records)
{
    QByteArray out;
    for (const auto& [id, position, fraction] : records) {
        char r[12];
        qToLittleEndian<qint32>(id, r);
        qToLittleEndian<qint32>(position, r + 4);
        quint32 bits;
        // memcpy takes the bits of the float unchanged, NaN included, without breaking the
        // aliasing rules.
        std::memcpy(&bits, &fraction, 4);
        qToLittleEndian<quint32>(bits, r + 8);
        out.append(r, 12);
    }
    return out;
}

}  // namespace

TEST(ListCtrl, EdgeCases)
{
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    // Each case is a lambda with its own fixture. A failing ASSERT returns from that lambda alone,
    // so the later cases still run.
    const Case cases[] = {
        {"Page Up from 40-59 without a caret pages twice and selects the top row",
         [] {
             ListFixture f;
             f.ShowRows(40);
             ASSERT_EQ(f.list.LastVisible(), 59);
             Key(f.list, Qt::Key_PageUp);
             // A page moves 19 rows, keeping one row in common: 40 becomes the last row with 21 at
             // the top, then 21 becomes the last row with 2 at the top.
             EXPECT_EQ(f.list.FirstVisible(), 2);
             EXPECT_EQ(f.list.LastVisible(), 21);
             EXPECT_EQ(f.list.GetSelectedIndexes(), std::vector<int>{2});
         }},
        {"Page Down from 40-59 without a caret pages once and selects the bottom row",
         [] {
             ListFixture f;
             f.ShowRows(40);
             Key(f.list, Qt::Key_PageDown);
             // Row 59, the last one before, becomes the first.
             EXPECT_EQ(f.list.FirstVisible(), 59);
             EXPECT_EQ(f.list.LastVisible(), 78);
             EXPECT_EQ(f.list.GetSelectedIndexes(), std::vector<int>{78});
         }},
        {"item numbers keep counting across SetItemCount",
         [] {
             // The fixture began with zero rows, so no numbers are used up yet and the first three
             // items get 1 to 3.
             ListFixture f(0);
             f.list.SetItemCount(3);
             f.list.SelectAll();
             EXPECT_EQ(f.list.GetSelectedItemData(), (std::vector<DWORD>{1, 2, 3}));
             f.list.SetItemCount(3);
             f.list.SelectAll();
             EXPECT_EQ(f.list.GetSelectedItemData(), (std::vector<DWORD>{4, 5, 6}));
         }},
        {"an empty list shows its empty-list text",
         [] {
             ListFixture f(0);
             f.list.SetColour(CCvListCtrl::kEmptyText, RGB(255, 0, 0));
             f.list.SetEmptyText(QStringLiteral("Drop files here"), 240);
             const QImage image = RenderControl(f.list);
             int red = 0;
             // Starts below the header and stops at x 300, before the scroll bar. The loose colour
             // test also counts blended text pixels.
             for (int y = 18; y < image.height(); ++y)
                 for (int x = 0; x < 300; ++x)
                     red += qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) < 50;
             EXPECT_GT(red, 50);
             // -1 stands for no visible row.
             EXPECT_EQ(f.list.FirstVisible(), -1);
         }},
        {"a 7-pixel drag from a selected row starts a drag and does not click",
         [] {
             ListFixture f;
             f.list.SelectRange(3, -1, FALSE);
             f.list.SelectRange(5, -1, TRUE);
             f.owner.positionClicks.clear();
             // A press on a selected row leaves the selection alone, since it may begin a drag of
             // several rows. What it meant is settled by the movement that follows.
             SendMouse(&f.list, QEvent::MouseButtonPress, f.At(3));
             SendMouse(&f.list, QEvent::MouseMove, f.At(3, 7));
             SendMouse(&f.list, QEvent::MouseButtonRelease, f.At(3, 7));
             EXPECT_EQ(f.owner.drags, 1);
             EXPECT_TRUE(f.owner.positionClicks.empty());
             EXPECT_EQ(f.list.GetSelectedIndexes(), (std::vector<int>{3, 5}));
         }},
        {"a 5-pixel move from a selected row is a click",
         [] {
             ListFixture f;
             f.list.SelectRange(3, -1, FALSE);
             f.list.SelectRange(5, -1, TRUE);
             SendMouse(&f.list, QEvent::MouseButtonPress, f.At(3));
             // 5 pixels stay below the drag distance and 7 exceed it. The release then completes
             // the click and reduces the selection to this row.
             SendMouse(&f.list, QEvent::MouseMove, f.At(3, 5));
             SendMouse(&f.list, QEvent::MouseButtonRelease, f.At(3, 5));
             EXPECT_EQ(f.owner.drags, 0);
             EXPECT_EQ(f.list.GetSelectedIndexes(), std::vector<int>{3});
             ASSERT_EQ(f.owner.positionClicks.size(), 1u);
             // The reported fraction is the click's distance from the row's left edge over the row
             // width, 50 of 300.
             EXPECT_FLOAT_EQ(f.owner.positionClicks[0].second, 50.0f / 300.0f);
         }},
        {"a drop over the last visible row's lower half goes after it, its upper half before it",
         [] {
             ListFixture f;
             const int last = f.list.LastVisible();
             // The mark is the index a dropped item would be inserted before, so after the last
             // visible row it is one more than that row.
             const QPoint lower = f.At(last, 4);
             f.list.TrackDropPosition(lower.x(), lower.y());
             EXPECT_EQ(f.list.InsertMark(), last + 1);
             const QPoint upper = f.At(last, -4);
             f.list.TrackDropPosition(upper.x(), upper.y());
             EXPECT_EQ(f.list.InsertMark(), last);
             f.list.TrackDropPosition(5, 5);
             EXPECT_EQ(f.list.InsertMark(), f.list.FirstVisible()) << "above the rows";
         }},
        {"the only visible column cannot be hidden",
         [] {
             ListFixture f;
             // These header calls take a zero-based position, not the column ids 1 to 3.
             EXPECT_TRUE(f.list.Header().HideColumn(0));
             EXPECT_TRUE(f.list.Header().HideColumn(1));
             EXPECT_FALSE(f.list.Header().HideColumn(2));
             BOOL visible = FALSE;
             f.list.Header().GetColumn(2, nullptr, &visible);
             EXPECT_TRUE(visible);
             // The menu command switches a column's visibility, so on the one shown column it
             // would hide it.
             f.list.Header().OnMenuCommand(CCvListHeader::kMenuFirstId + 2);
             f.list.Header().GetColumn(2, nullptr, &visible);
             EXPECT_TRUE(visible) << "nor through the menu";
             f.list.Header().OnMenuCommand(CCvListHeader::kMenuFirstId + 0);
             f.list.Header().GetColumn(0, nullptr, &visible);
             EXPECT_TRUE(visible) << "a hidden column comes back from the menu";
             // A fifth of the header, then all widths rescaled to fill it: 63 of 63 + 316.
             EXPECT_EQ(f.list.Header().Columns()[0]->width, int(316.0 * 63 / 379 + 0.5));
         }},
        {"widths 100, 100, 200 become quarters and a half and survive save and load",
         [] {
             ListFixture f;
             const auto layout = f.list.GetColumnLayout();
             ASSERT_EQ(layout.size(), 3u);
             EXPECT_FLOAT_EQ(layout[0].widthFraction, 0.25f);
             EXPECT_FLOAT_EQ(layout[1].widthFraction, 0.25f);
             EXPECT_FLOAT_EQ(layout[2].widthFraction, 0.5f);
             const QByteArray saved = f.list.SaveColumnLayout();
             // Three records of 12 bytes.
             EXPECT_EQ(saved.size(), 36);
             ListFixture g;
             // Hiding a column first makes the second list differ, so equal bytes afterwards prove
             // that loading restored it.
             g.list.Header().HideColumn(1);
             EXPECT_TRUE(g.list.LoadColumnLayout(saved));
             EXPECT_EQ(g.list.SaveColumnLayout(), saved);
         }},
        {"a wheel delta of 60 scrolls nothing, a second 60 one line up",
         [] {
             ListFixture f;
             f.ShowRows(40);
             // A line takes 120 units, and the unused 60 are kept for the next event. The later
             // -240 moves two lines down, from 39 to 41.
             f.list.OnWheel(60);
             EXPECT_EQ(f.list.FirstVisible(), 40);
             f.list.OnWheel(60);
             EXPECT_EQ(f.list.FirstVisible(), 39);
             f.list.OnWheel(-240);
             EXPECT_EQ(f.list.FirstVisible(), 41);
         }},
        {"progress insets (4, 14, 4, 16): a 2-pixel bar, half of 200 pixels fills 101",
         [] {
             ListFixture f(5, 208 + 16);
             // Left and right are insets, but top and bottom are both counted from the row's top:
             // y 14 and 15 are filled. Across, 208 - 4 - 4 leaves 200 pixels, x 4 to 203.
             f.list.SetProgressInsets(RECT{4, 14, 4, 16});
             f.list.SetColour(CCvListCtrl::kProgressFilled, RGB(0, 255, 0));
             f.list.SetColour(CCvListCtrl::kProgressTrack, RGB(0, 0, 255));
             f.list.SetColour(CCvListCtrl::kText, RGB(1, 1, 1));
             f.list.SetItemProgress(1, 0.5f);
             const QImage image = RenderControl(f.list);
             const int top = f.list.Item(1)->row.top;
             const QRgb green = qRgb(0, 255, 0);
             const QRgb blue = qRgb(0, 0, 255);
             EXPECT_NE(image.pixel(4, top + 13), green);
             EXPECT_EQ(image.pixel(4, top + 14), green);
             EXPECT_EQ(image.pixel(4, top + 15), green);
             EXPECT_NE(image.pixel(4, top + 16), green);
             EXPECT_NE(image.pixel(3, top + 14), green);
             // Half of 200 plus one pixel is 101, so x 4 to 104 is filled and 105 is the first
             // pixel of the track.
             EXPECT_EQ(image.pixel(4 + 100, top + 14), green);
             EXPECT_EQ(image.pixel(4 + 101, top + 14), blue);
             EXPECT_EQ(image.pixel(203, top + 14), blue);
             EXPECT_NE(image.pixel(204, top + 14), blue);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST(ListCtrl, ProgressNeverFillsPastTheBar)
{
    struct Case {
        float progress;
        int filled;  // of a 200-pixel bar
    };
    // The filled width is the whole-number part plus one, limited to the bar: 0.001 gives 0 + 1,
    // 0.999 gives 199 + 1, and 1.0 would give 201 without the limit.
    for (const Case c : {Case{1.0f, 200}, Case{3.0f, 200}, Case{0.999f, 200}, Case{0.001f, 1}}) {
        ListFixture f(3, 208 + 16);
        f.list.SetProgressInsets(RECT{4, 14, 4, 16});
        f.list.SetColour(CCvListCtrl::kProgressFilled, RGB(0, 255, 0));
        f.list.SetColour(CCvListCtrl::kProgressTrack, RGB(0, 0, 255));
        f.list.SetItemProgress(0, c.progress);
        const QImage image = RenderControl(f.list);
        const int y = f.list.Item(0)->row.top + 14;
        int green = 0;
        for (int x = 0; x < image.width(); ++x)
            green += image.pixel(x, y) == qRgb(0, 255, 0);
        EXPECT_EQ(green, c.filled) << c.progress;
    }
}

TEST(ListCtrl, KeysMoveTheCaretShiftExtendsFromTheAnchor)
{
    struct Case {
        const char* name;
        int startRow;  // selected alone first; -1 for none
        std::vector<std::pair<int, bool>> keys;  // key, shift
        std::vector<int> selected;
        int caret;
    };
    // With Shift the anchor stays at the start row while the caret moves. From 5 the caret goes to
    // 6, 5 and 4, and the selection becomes the span between anchor and caret, 4 to 5.
    const Case cases[] = {
        {"down", 5, {{Qt::Key_Down, false}}, {6}, 6},
        {"up", 5, {{Qt::Key_Up, false}}, {4}, 4},
        {"shift down twice", 5, {{Qt::Key_Down, true}, {Qt::Key_Down, true}}, {5, 6, 7}, 7},
        {"shift up past the anchor", 5, {{Qt::Key_Down, true}, {Qt::Key_Up, true}, {Qt::Key_Up, true}}, {4, 5}, 4},
        {"down without a caret takes the first visible row", -1, {{Qt::Key_Down, false}}, {0}, 0},
        {"up without a caret takes the last visible row", -1, {{Qt::Key_Up, false}}, {19}, 19},
        {"up from the first row stays", 0, {{Qt::Key_Up, false}}, {0}, 0},
        {"down past the view scrolls it", 19, {{Qt::Key_Down, false}}, {20}, 20},
    };
    for (const Case& c : cases) {
        ListFixture f;
        // A second argument of -1 selects the one row; FALSE replaces the selection where TRUE
        // adds to it. The row also becomes the caret and the anchor.
        if (c.startRow >= 0)
            f.list.SelectRange(c.startRow, -1, FALSE);
        for (const auto& [key, shift] : c.keys)
            Key(f.list, key, shift ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_EQ(f.list.GetSelectedIndexes(), c.selected) << c.name;
        EXPECT_EQ(f.list.Caret(), c.caret) << c.name;
        // Whatever key moved it, the caret has to end up in view; in the last case this forces a
        // scroll by one row.
        EXPECT_GE(c.caret, f.list.FirstVisible()) << c.name;
        EXPECT_LE(c.caret, f.list.LastVisible()) << c.name;
    }
}

TEST(ListCtrl, ClicksWithModifiersAndDoubleClick)
{
    ListFixture f;
    SendMouse(&f.list, QEvent::MouseButtonPress, f.At(2));
    SendMouse(&f.list, QEvent::MouseButtonRelease, f.At(2));
    // The plain click on row 2 set the anchor, so Shift selects everything from there to row 6.
    SendMouse(&f.list, QEvent::MouseButtonPress, f.At(6), Qt::LeftButton, Qt::ShiftModifier);
    SendMouse(&f.list, QEvent::MouseButtonRelease, f.At(6), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(f.list.GetSelectedIndexes(), (std::vector<int>{2, 3, 4, 5, 6}));
    SendMouse(&f.list, QEvent::MouseButtonPress, f.At(10), Qt::LeftButton, Qt::ControlModifier);
    SendMouse(&f.list, QEvent::MouseButtonRelease, f.At(10), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(f.list.GetSelectedIndexes(), (std::vector<int>{2, 3, 4, 5, 6, 10}));
    // Ctrl on a selected row toggles it off when released.
    SendMouse(&f.list, QEvent::MouseButtonPress, f.At(4), Qt::LeftButton, Qt::ControlModifier);
    // The toggle waits for the release, because the press on a selected row could still turn into
    // a drag.
    SendMouse(&f.list, QEvent::MouseButtonRelease, f.At(4), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(f.list.GetSelectedIndexes(), (std::vector<int>{2, 3, 5, 6, 10}));
    // A right press on an unselected row selects it alone.
    SendMouse(&f.list, QEvent::MouseButtonPress, f.At(12), Qt::RightButton);
    EXPECT_EQ(f.list.GetSelectedIndexes(), std::vector<int>{12});
    SendMouse(&f.list, QEvent::MouseButtonDblClick, f.At(12));
    EXPECT_EQ(f.owner.activated, std::vector<int>{12});
    // Outside the rows nothing is selected or reported.
    f.list.SetItemCount(2);
    // Read after the row count changed, so a notification from that change is not mistaken for one
    // from the click. Two rows end 34 pixels below the header, far above y 300.
    const int calls = f.owner.selectionChanges;
    SendMouse(&f.list, QEvent::MouseButtonPress, {50, 300});
    SendMouse(&f.list, QEvent::MouseButtonRelease, {50, 300});
    EXPECT_EQ(f.owner.selectionChanges, calls);
}

TEST(ListCtrl, BoxCellsReportPartClicks)
{
    ListFixture f;
    f.owner.boxes = true;
    // Painting asks the owner for the flags and texts the boxes depend on, so the part rectangles
    // are read after a render.
    RenderControl(f.list);
    const RECT part = f.list.Item(0)->part1;
    ASSERT_FALSE(part.IsEmpty());
    // The box begins 2 pixels inside column 2, which is at index 1 in display order.
    EXPECT_EQ(part.left, f.list.Header().Columns()[1]->x + 2);
    EXPECT_EQ(part.Height(), 17);
    // The press alone reports the part and selects the row; no release is needed.
    SendMouse(&f.list, QEvent::MouseButtonPress, {part.left + 3, part.top + 3});
    ASSERT_EQ(f.owner.partClicks.size(), 1u);
    EXPECT_EQ(f.owner.partClicks[0], std::make_pair(0, 1));
    EXPECT_EQ(f.list.GetSelectedIndexes(), std::vector<int>{0});
    EXPECT_TRUE(f.owner.positionClicks.empty());
    EXPECT_TRUE(f.list.Item(0)->part2.IsEmpty()) << "no second text, no second box";

    // A wide box column: box 1 is 140 wide, box 2 starts 20 after it and is 140 wide.
    ListFixture wide(10, 616);
    wide.owner.boxes = true;
    wide.owner.secondBox = QStringLiteral("Two");
    // The box column gets 0.8 of a header over 600 pixels wide, enough for two boxes of 140 and
    // the gap of 20.
    ASSERT_TRUE(wide.list.LoadColumnLayout(Records({{1, 0, 0.1f}, {2, 1, 0.8f}, {3, 2, 0.1f}})));
    RenderControl(wide.list);
    const CCvListCtrlItem* item = wide.list.Item(2);
    EXPECT_EQ(item->part1.Width(), 140);
    EXPECT_EQ(item->part2.left, item->part1.right + 20);
    EXPECT_EQ(item->part2.Width(), 140);
    int row = -1;
    int number = 0;
    RECT rect;
    // The lookup goes by the selection, so a row must be selected first; it returns the first box,
    // number 1.
    wide.list.SelectRange(2, -1, FALSE);
    ASSERT_TRUE(wide.list.GetFirstSelectedPartRect(&row, &rect, &number));
    EXPECT_EQ(row, 2);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(rect, item->part1);
}

TEST(ListCtrl, IconsAndDoubleHeightRows)
{
    ListFixture f;
    QImage strip(48, 16, QImage::Format_ARGB32_Premultiplied);
    // Three icons of 16 by 16 whose red value, 0, 100 or 200, tells the index.
    for (int x = 0; x < 48; ++x)
        for (int y = 0; y < 16; ++y)
            strip.setPixel(x, y, qRgba(x / 16 * 100, 0, 255, 255));
    const CBitmapDraw icons(strip);
    f.list.SetIconStrips(&icons, nullptr);
    f.list.SetColour(CCvListCtrl::kText, RGB(0, 255, 0));
    f.owner.icon = 2;
    const QImage image = RenderControl(f.list);
    const RECT r = f.list.Item(0)->row;
    EXPECT_EQ(image.pixel(r.left + 15, r.top + 15), qRgb(200, 0, 255)) << "icon 2, 16 by 16";
    // The first column's text moves 18 pixels right of the icon.
    bool textBefore = false;
    // Text would start at x 2 without an icon and starts at 20 with one. x 16 to 19 is the gap
    // right of the icon, so any green there means that the text was not moved far enough.
    for (int x = 16; x < 2 + 18; ++x)
        for (int y = r.top; y < r.bottom; ++y)
            textBefore |= qGreen(image.pixel(x, y)) > 100;
    EXPECT_FALSE(textBefore);

    f.list.SetDoubleHeightRows();
    EXPECT_EQ(f.list.Item(0)->height, 34);
    // 340 pixels hold 10 rows of 34.
    EXPECT_EQ(f.list.LastVisible() - f.list.FirstVisible() + 1, 10);
}

TEST(ListCtrl, OwnerIsAskedOnlyForVisibleRows)
{
    ListFixture f(10000);
    f.ShowRows(5000);
    // Scrolling to row 5000 may have caused calls of its own, so counting starts just before the
    // render.
    f.owner.cellCalls = 0;
    f.owner.rowsAsked.clear();
    RenderControl(f.list);
    EXPECT_EQ(f.owner.rowsAsked.size(), 20u);
    EXPECT_EQ(*f.owner.rowsAsked.begin(), 5000);
    // One call for the row and one per column and line.
    EXPECT_EQ(f.owner.cellCalls, 20 * (1 + 3));
    // A row the owner declines gets no cells asked.
    f.owner.paintRows = FALSE;
    f.owner.cellCalls = 0;
    RenderControl(f.list);
    // A declined row costs just its row call, so 20 calls instead of 80.
    EXPECT_EQ(f.owner.cellCalls, 20);
}

TEST(ListCtrl, RowsAlternateAndSelectionShowsOnlyWithFocus)
{
    ListFixture f(4);
    f.list.SetColour(CCvListCtrl::kBackground, RGB(10, 10, 10));
    f.list.SetColour(CCvListCtrl::kOddBackground, RGB(20, 20, 20));
    f.list.SetColour(CCvListCtrl::kSelectedBackground, RGB(90, 0, 0));
    f.list.SelectRange(1, -1, FALSE);
    const QImage image = RenderControl(f.list);
    // Near the right edge of the 300-pixel row area, away from the short cell texts, so the row
    // background is what gets read.
    const int x = 295;
    EXPECT_EQ(image.pixel(x, f.At(0).y()), qRgb(10, 10, 10));
    EXPECT_EQ(image.pixel(x, f.At(1).y()), qRgb(20, 20, 20)) << "selected, but the list has no focus";
    EXPECT_EQ(image.pixel(x, f.At(2).y()), qRgb(10, 10, 10));
}

TEST(ListHeader, ResizeMoveAndSort)
{
    ListFixture f(10, 416);
    CCvListHeader& h = f.list.Header();
    h.resize(400, 18);
    // Lays the columns out over exactly 400 pixels, so the fractions give 100, 100 and 200 again.
    h.Layout(400);
    ASSERT_EQ(h.Columns()[0]->width, 100);
    // Drag the first divider (at 100, grip 96..104) to 150: the others share the rest by
    // their fractions.
    SendMouse(&h, QEvent::MouseButtonPress, {97, 5});
    // The column's new width is the pointer's own position, 150; the 3 pixels between the grab at
    // 97 and the divider at 100 are not carried along.
    SendMouse(&h, QEvent::MouseMove, {150, 5});
    EXPECT_EQ(h.Columns()[0]->width, 150);
    // The remaining 250 pixels are shared 1 to 2 by the old fractions 0.25 and 0.5: 83.3 and
    // 166.7, rounded to 83 and 167.
    EXPECT_EQ(h.Columns()[1]->width, 83);
    EXPECT_EQ(h.Columns()[2]->width, 167);
    SendMouse(&h, QEvent::MouseButtonRelease, {150, 5});
    // The drag also updates the stored share, 150 of 400.
    EXPECT_NEAR(h.Columns()[0]->fraction, 0.375, 1e-6);
    EXPECT_TRUE(f.owner.sorts.empty()) << "a drag is no sort click";

    // Drag the first column past the middle of the last: it goes behind it.
    SendMouse(&h, QEvent::MouseButtonPress, {50, 5});
    // The last column now spans 233 to 400 with its middle near 316, so 390 is past it.
    SendMouse(&h, QEvent::MouseMove, {390, 5});
    SendMouse(&h, QEvent::MouseButtonRelease, {390, 5});
    std::vector<int> ids;
    for (const auto& c : h.Columns())
        ids.push_back(c->columnId);
    EXPECT_EQ(ids, (std::vector<int>{2, 3, 1}));
    const auto layout = h.GetColumnLayout();
    EXPECT_EQ(layout[2].columnId, 1);
    // The saved layout follows the new order: the column moved last carries display position 2.
    EXPECT_EQ(layout[2].displayPosition, 2);

    // Clicks sort; a second click on the sort column flips the direction.
    SendMouse(&h, QEvent::MouseButtonPress, {20, 5});
    // Two pixels of movement between press and release still count as a click. Column 2 is now the
    // leftmost one, so its id is what gets sorted.
    SendMouse(&h, QEvent::MouseButtonRelease, {22, 5});
    SendMouse(&h, QEvent::MouseButtonPress, {20, 5});
    SendMouse(&h, QEvent::MouseButtonRelease, {22, 5});
    ASSERT_EQ(f.owner.sorts.size(), 2u);
    EXPECT_EQ(f.owner.sorts[0], std::make_pair(2, TRUE));
    EXPECT_EQ(f.owner.sorts[1], std::make_pair(2, FALSE));
    EXPECT_EQ(h.SortColumnId(), 2);
}

TEST(ListHeader, DamagedLayoutsAreReadSafely)
{
    // Bytes beyond the last whole record are ignored, and no whole record at all is accepted as
    // nothing to change. One bad fraction rejects the entire layout, including good records before
    // it, so a refused load leaves the columns as they were.
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        QByteArray data;
        bool taken;
        std::vector<int> ids;  // display order after loading
        std::vector<float> fractions;
    };
    // The good part of several cases: id 3 first and id 1 second. Id 2 is not mentioned, so it
    // follows them and keeps its fraction of 0.25, although the shares then add up to 1.25.
    const QByteArray two = Records({{3, 0, 0.5f}, {1, 1, 0.5f}});
    // A fraction of 0 means hidden, so a layout of zeros is refused because it would leave no
    // visible column.
    const Case cases[] = {
        {"11 bytes: no whole record", two.left(11), true, {1, 2, 3}, {0.25f, 0.25f, 0.5f}},
        {"25 bytes: two records and a stray byte", two + QByteArray(1, '\x7f'), true, {3, 1, 2}, {0.5f, 0.5f, 0.25f}},
        {"a fraction that is not a number", Records({{3, 0, 0.5f}, {1, 1, nan}}), false, {1, 2, 3}, {0.25f, 0.25f, 0.5f}},
        {"a negative fraction", Records({{1, 0, -1.0f}}), false, {1, 2, 3}, {0.25f, 0.25f, 0.5f}},
        {"an infinite fraction", Records({{1, 0, INFINITY}}), false, {1, 2, 3}, {0.25f, 0.25f, 0.5f}},
        {"a fraction above the whole header", Records({{3, 1, 1.5e16f}}), false, {1, 2, 3}, {0.25f, 0.25f, 0.5f}},
        {"an unknown id is skipped", Records({{99, 0, 0.9f}, {2, -1, 0.5f}}), true, {2, 1, 3}, {0.5f, 0.25f, 0.5f}},
        {"every column hidden", Records({{1, 0, 0}, {2, 1, 0}, {3, 2, 0}}), false, {1, 2, 3}, {0.25f, 0.25f, 0.5f}},
        {"empty", QByteArray(), true, {1, 2, 3}, {0.25f, 0.25f, 0.5f}},
    };
    // A new list for each case, so a layout taken by one case cannot hide a failure in the next.
    for (const Case& c : cases) {
        ListFixture f;
        EXPECT_EQ(f.list.LoadColumnLayout(c.data), c.taken) << c.name;
        std::vector<int> ids;
        std::vector<float> fractions;
        for (const auto& col : f.list.Header().Columns()) {
            ids.push_back(col->columnId);
            fractions.push_back(col->fraction);
        }
        EXPECT_EQ(ids, c.ids) << c.name;
        EXPECT_EQ(fractions, c.fractions) << c.name;
    }
}

TEST(ListCtrl, ScrollBarFollowsTheViewAndMovesIt)
{
    ListFixture f;
    f.ShowRows(30);
    const CScrollInfo info = f.list.ScrollBar().ScrollInfo();
    // The maximum is the last row's index, not the row count.
    EXPECT_EQ(info.maximum, 99);
    EXPECT_EQ(info.page, 20);
    EXPECT_EQ(info.position, 30);
    // Emitting the bar's signal stands in for a user at the scroll bar; for a thumb move the
    // second argument is the row that goes to the top.
    emit f.list.ScrollBar().scrolled(CCvScrollBar::kThumbTrack, 70);
    EXPECT_EQ(f.list.FirstVisible(), 70);
    EXPECT_EQ(f.list.LastVisible(), 89);
    // A full page from 70 would put 89 at the top and end at 108, so the view stops with row 99 at
    // the bottom and 80 at the top.
    emit f.list.ScrollBar().scrolled(CCvScrollBar::kPageDown, 70);
    EXPECT_EQ(f.list.LastVisible(), 99) << "the last page stops at the last row";
    EXPECT_EQ(f.list.FirstVisible(), 80);
    emit f.list.ScrollBar().scrolled(CCvScrollBar::kLineDown, 80);
    EXPECT_EQ(f.list.FirstVisible(), 80);
    emit f.list.ScrollBar().scrolled(CCvScrollBar::kPageUp, 80);
    // Row 80, at the top before, becomes the last visible row: 80 - 19 = 61.
    EXPECT_EQ(f.list.FirstVisible(), 61);
    // An empty list has no thumb.
    f.list.SetItemCount(0);
    EXPECT_TRUE(f.list.ScrollBar().Thumb().IsEmpty());
}

TEST(ListCtrl, MoveSelectionMovesTheViewWithIt)
{
    ListFixture f;
    f.ShowRows(10);
    f.list.SelectRange(12, -1, FALSE);
    const int changes = f.owner.selectionChanges;
    f.list.MoveSelection(3);
    EXPECT_EQ(f.list.GetSelectedIndexes(), std::vector<int>{15});
    // The view shifts by the same 3 rows as the selection, from 10 to 13, so the selected row
    // keeps its place on screen.
    EXPECT_EQ(f.list.FirstVisible(), 13);
    EXPECT_EQ(f.owner.selectionChanges, changes) << "the owner moved it; it is not told";
    // Row 215 does not exist, so nothing stays selected; a row moved past the end is dropped, not
    // held at the last one.
    f.list.MoveSelection(200);
    EXPECT_TRUE(f.list.GetSelectedIndexes().empty());
    // Callers must compare with the row count to detect an empty selection, as there is no
    // negative result.
    EXPECT_EQ(f.list.GetFirstSelectedIndex(), 100) << "none selected: the row count";
    RECT r;
    int row = -1;
    EXPECT_FALSE(f.list.GetFirstSelectedRect(&row, &r));
}

TEST(ListCtrl, ProgressRepaintsOnlyMarkedRows)
{
    ListFixture f;
    f.list.SetItemProgress(3, 0.5f);
    f.list.SetItemProgress(4, std::nanf(""));
    // Row 500 is beyond the 100 rows and is ignored. Row 4 stays marked although its NaN is stored
    // as 0, hence two pending rows.
    f.list.SetItemProgress(500, 0.5f);
    EXPECT_EQ(f.list.PendingProgressRows(), 2);
    EXPECT_EQ(f.list.Item(4)->progress, 0.0f);
    f.list.RepaintProgress();
    EXPECT_EQ(f.list.PendingProgressRows(), 0);
    // Row 4 already has no progress, so clearing marks row 3 alone.
    f.list.ClearItemProgress();
    EXPECT_EQ(f.list.PendingProgressRows(), 1) << "only the row that had progress";
    EXPECT_EQ(f.list.Item(3)->progress, 0.0f);
}

TEST(ListCtrl, FocusTellsTheParentAndShowsTheSelection)
{
    // Unlike the other list tests this one needs a shown, active window, because a Qt widget
    // reports focus only inside the active window.
    QWidget window;
    window.resize(400, 400);
    RecordingOwner owner;
    // The window is the parent and deletes the list.
    auto* list = new CCvListCtrl(&window);
    list->setGeometry(0, 0, 316, 358);
    list->SetCallback(&owner);
    list->AddColumn(QStringLiteral("Title"), 100, LCF_TEXT, 1);
    list->UpdateColumnWidths();
    list->SetItemCount(5);
    list->SetColour(CCvListCtrl::kSelectedBackground, RGB(90, 0, 0));
    list->SelectRange(1, -1, FALSE);
    // Connected before the window is shown, so a focus gained during activation would be counted
    // too; the total has to be one.
    QSignalSpy spy(list, &CCvListCtrl::focusGained);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    list->setFocus();
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(spy.count(), 1);
    const QImage image = RenderControl(*list);
    const RECT r = list->Item(1)->row;
    // The same kind of row showed its normal background without focus; with focus the selection
    // colour appears.
    EXPECT_EQ(image.pixel(295, (r.top + r.bottom) / 2), qRgb(90, 0, 0));
}

TEST(ListHeader, PaintsGradientDividersAndTheSortArrow)
{
    ListFixture f;
    CCvListHeader& h = f.list.Header();
    h.resize(400, 18);
    h.Layout(400);
    // By position in the table, 1 is the second divider line, 2 the first, 3 the top line, 4 the
    // bottom line and 7 the arrow. The values checked below are distinct, so a swapped entry would
    // show.
    const COLORREF colours[8] = {RGB(255, 255, 255), RGB(1, 1, 1), RGB(2, 2, 2), RGB(3, 3, 3),
                                 RGB(4, 4, 4),       RGB(50, 50, 50), RGB(50, 50, 50), RGB(250, 0, 0)};
    h.SetHeaderColors(colours);
    const QRgb arrow = qRgb(250, 0, 0);
    struct Case {
        BOOL ascending;
        int longLineY;  // the 7-pixel line
    };
    for (const Case c : {Case{TRUE, 8}, Case{FALSE, 5}}) {
        // The arrow belongs to column id 2, which spans x 100 to 199 in this layout.
        h.SetSortColumn(2, c.ascending);
        const QImage image = RenderControl(h);
        // Column 2 spans 100..199: its arrow starts at 199 + 1 - 11 = 189.
        for (int x = 189; x < 196; ++x)
            EXPECT_EQ(image.pixel(x, c.longLineY), arrow) << x;
        EXPECT_NE(image.pixel(196, c.longLineY), arrow);
        // The arrow is 4 lines high, y 5 to 8, with its tip at x 192, the middle of the 7 pixels
        // from 189 to 195. Ascending puts the tip on top, descending at the bottom.
        EXPECT_EQ(image.pixel(192, c.ascending ? 5 : 8), arrow) << "the 1-pixel tip";
        EXPECT_EQ(image.pixel(100, 9), qRgb(2, 2, 2)) << "first divider line";
        EXPECT_EQ(image.pixel(101, 9), qRgb(1, 1, 1)) << "second divider line";
        EXPECT_EQ(image.pixel(50, 0), qRgb(3, 3, 3)) << "top line";
        EXPECT_EQ(image.pixel(50, 17), qRgb(4, 4, 4)) << "bottom line";
        // Black is not in the colour table, so the outer side line has a fixed colour of its own.
        EXPECT_EQ(image.pixel(0, 9), qRgb(0, 0, 0)) << "outer side line";
    }
}
