// The library pane against the fake engine: cell texts asked of the display view, print
// texts, sorting with the kept item, the update codes (search box on reset and refresh,
// browsing, analysis percent), the playlist size question, deleting with the stored choice,
// imports by drop, categories, sound effects and the layout of the search and category boxes.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CCatalogWindow.h"
#include "CCvEngineMgr.h"
#include "CProgressStatus.h"
#include "ClipboardFormatNames.h"
#include "CustomComboBoxControl.h"
#include "CvEditCtrl.h"
#include "ConfirmPlaylistSize.h"
#include "DialogFactory.h"
#include "EngineFakes.h"
#include "FrontEndFolders.h"
#include "ICvEngineMgrCallback.h"
#include "ListCtrl.h"
#include "SettingsStore.h"
#include "StringTable.h"
#include "UiUpdateMsg.h"
#include "seams/UiPrompts.h"
#include "seams/UrlOpener.h"

namespace {

using Calls = std::vector<std::string>;

// fromUtf16 copies the characters, so the recorders that call this can keep the result after the
// engine's CCVString is gone.
QString ToQ(const CCVString& text)
{
    return QString::fromUtf16(text.GetText(), text.GetLength());
}

// One library item of the view: its id, field texts and flags.
struct Item {
    // On the heap because the view hands out its raw address: growing the items vector moves the
    // Item but leaves the fake where it is.
    std::unique_ptr<FakeCatDisplayItem> fake;
    unsigned long id = 0;
    std::map<unsigned long, QString> fields;
    // Read back through onGetFlags. Bit 1 without a tempo text makes the tempo cell say
    // "Scanning...", as the cell cases show.
    unsigned long flags = 0;
};

// Wires a real engine manager and a real pane to fake engine parts. What the pane reads while
// starting (settings, categories, items, the stored sort) must be set before Make(); callbacks and
// codes for later behaviour are set after it. Make() leaves the call log empty, so Count() sees
// just the calls that the test itself causes.
class CatalogWindowTest : public ::testing::Test {
protected:
    CatalogWindowTest()
    {
        engine.Register(IID_ICatDisplayItemMgr, static_cast<ICatDisplayItemMgr*>(&view));
        engine.Register(IID_ICatPreviewer, static_cast<ICatPreviewer*>(&previewer));
        engine.Register(IID_IMixManager, static_cast<IMixManager*>(&mix));
        engine.Register(IID_ICatalog, static_cast<ICatalog*>(&catalog));
        engine.Register(IID_ICategoryManager, static_cast<ICategoryManager*>(&categories));
        // The row count comes from its own number instead of items.size(), so a test can shrink
        // the view while the item fakes stay alive for the reference checks.
        view.onGetCount = [this](LONG* count) {
            *count = visible;
            return S_OK;
        };
        view.onGetItemAt = [this](LONG row, ICatDisplayItem** out) {
            // A refused row leaves the out pointer alone and adds no reference, so the caller has
            // nothing to release.
            if (row < 0 || row >= visible || size_t(row) >= items.size())
                return E_FAIL;
            out[0] = items[size_t(row)].fake.get();
            // The caller receives its own reference and has to release it; the destructor checks
            // that each item's count is back at 0.
            out[0]->AddRef();
            return S_OK;
        };
        // Nothing is loaded in the previewer at the start: an id with all bits set, together with
        // S_FALSE.
        previewer.onGetItem = [](ULONG* id) {
            *id = ULONG(-1);
            return S_FALSE;
        };
        categories.onGetActiveCategory = [this](ULONG* id) {
            *id = activeCategory;
            return S_OK;
        };
        // The mix is seven tracks long, so an insert at its end is asked for at position 7.
        mix.onGetTrackCount = [](LONG* count) {
            *count = 7;
            return S_OK;
        };
        // Opened here so that a test body can write settings before Make() reads them.
        EXPECT_EQ(OpenSettingsKey(u"Corvantide Catalog Tests"), 0);
        AddItems(3);
        // The manager gets its engine from this function, so it works on the member engine and
        // finds the fakes registered above.
        mgr = std::make_unique<CCvEngineMgr>(prompts, urls, dialogs, [this] { return static_cast<ICvEngine*>(&engine); });
        int error = -1;
        EXPECT_TRUE(mgr->CreateEngine(nullptr, &error, FALSE));
    }
    ~CatalogWindowTest() override
    {
        // The pane holds a plain pointer to the manager, so it goes first. Both must be gone
        // before the counts are read, because either may still hold references to the fakes.
        pane.reset();
        mgr.reset();
        EXPECT_EQ(view.References(), 0);
        EXPECT_EQ(previewer.References(), 0);
        EXPECT_EQ(mix.References(), 0);
        EXPECT_EQ(catalog.References(), 0);
        EXPECT_EQ(categories.References(), 0);
        for (const Item& item : items)
            EXPECT_EQ(item.fake->References(), 0);
    }

    // Adds n items behind the existing ones and shows them all. The constructor has already made
    // three, so AddItems(5) gives 8 rows.
    void AddItems(int n)
    {
        for (int i = 0; i < n; ++i) {
            Item& item = items.emplace_back();
            item.fake = std::make_unique<FakeCatDisplayItem>(engine.Log());
            // Ids start at 10: row 0 has id 10, row 2 has id 12. Keeping id and row different
            // makes a test fail when the pane mixes them up.
            item.id = 10 + unsigned(items.size() - 1);
            item.fields[1] = QStringLiteral("Title %1").arg(items.size() - 1);
            const size_t index = items.size() - 1;
            // The callbacks capture the index and look the item up on each call. A captured
            // reference to the Item would dangle once emplace_back reallocates the vector.
            item.fake->onGetId = [this, index](unsigned long* id) {
                *id = items[index].id;
                return S_OK;
            };
            item.fake->onGetFieldText = [this, index](unsigned long field, CCVString* text) {
                // A field missing from the map answers 0 and leaves the text untouched, which is
                // how an item says that it has no text for a column.
                auto it = items[index].fields.find(field);
                if (it == items[index].fields.end())
                    return 0;
                *text = CCVString(reinterpret_cast<const WCHAR*>(it->second.utf16()));
                return 1;
            };
            item.fake->onGetFlags = [this, index](unsigned long* flags) {
                *flags = items[index].flags;
                return S_OK;
            };
        }
        visible = LONG(items.size());
    }

    // Starts a pane in the order it needs: the manager first, then showing, Initialize and a
    // reset. A second call replaces the pane and starts again from the stored settings.
    void Make(int width = 500)
    {
        pane = std::make_unique<CCatalogWindow>();
        pane->SetEngineMgr(mgr.get());
        pane->resize(width, 400);
        pane->show();  // lays out the boxes and columns and reads the settings
        pane->Initialize();
        // The reset code makes the list take its row count from the view.
        pane->OnUiUpdate(UIUPDATE_CATDISPLAY_RESET, 0);
        // Drops the calls made while starting, such as the first Sort, so that a later
        // Count("Sort") of 0 means that the test caused none.
        engine.Log().Clear();
    }
    // The column is a field id such as 1 or 256, not an index into the column table. Starting from
    // "unset" tells a cell that was emptied from one that was left alone.
    QString Cell(int column, int row)
    {
        QString text = QStringLiteral("unset");
        EXPECT_TRUE(pane->GetCellText(column, row, 0, &text, nullptr, nullptr, nullptr));
        return text;
    }
    // Both ends are included: Select(1, 2) selects two rows.
    void Select(int first, int last)
    {
        pane->LibraryList().SelectRange(last, first, FALSE);  // the list tells the pane
    }
    // Compares whole log entries, so "AddImportFile" does not count "AddSoundEffectImportFile".
    int Count(const std::string& call)
    {
        int n = 0;
        for (const std::string& c : engine.Log().Calls())
            n += c == call ? 1 : 0;
        return n;
    }

    FrontEndFolders folders{"catalog"};
    // Declared before the fakes because each takes its log in its constructor, and members are
    // built in the order of declaration.
    FakeEngine engine;
    FakeCatDisplayItemMgr view{engine.Log()};
    FakeCatPreviewer previewer{engine.Log()};
    FakeMixManager mix{engine.Log()};
    FakeCatalog catalog{engine.Log()};
    FakeCategoryManager categories{engine.Log()};
    std::vector<Item> items;
    // Rows the view admits to. Changing it does not tell the pane; that takes an update code.
    LONG visible = 0;
    // Read at each GetActiveCategory call. After a change, the pane has to be sent
    // UIUPDATE_ACTIVE_CATEGORY_CHANGED to show it.
    ULONG activeCategory = 0;
    ScriptedUiPrompts prompts;
    // Reports success and opens nothing.
    UrlOpener urls{QString(), [](const QUrl&) { return true; }};
    DialogFactory dialogs;
    std::unique_ptr<CCvEngineMgr> mgr;
    std::unique_ptr<CCatalogWindow> pane;
};

TEST_F(CatalogWindowTest, ColumnTableStartsWithFiveVisibleColumns)
{
    Make();
    ASSERT_EQ(CCatalogWindow::LibraryColumns().size(), 16u);
    QString text;
    BOOL shown = FALSE;
    std::vector<int> visibleIndexes;
    // GetColumnInfo returns false past the last column, which ends the loop.
    for (int i = 0; pane->GetColumnInfo(i, &text, &shown); ++i)
        if (shown)
            visibleIndexes.push_back(i);
    EXPECT_EQ(visibleIndexes, std::vector<int>({0, 1, 2, 3, 4}));
    // This index counts places in the column table. Place 7 is FILENAME, whose field id is 4, as
    // the print test shows.
    ASSERT_TRUE(pane->GetColumnInfo(7, &text, &shown));
    EXPECT_EQ(text, QStringLiteral("FILENAME"));
    pane->ShowColumn(7, TRUE);
    // The text pointer may be null when just the shown flag is wanted.
    ASSERT_TRUE(pane->GetColumnInfo(7, nullptr, &shown));
    EXPECT_TRUE(shown);
}

struct CellCase {
    const char* name;
    // A field id, used both as the key of the item's text and as the column that is asked for.
    int column;
    QString field;         // empty: the item has no text for the column
    unsigned long flags;
    // Sent as a whole update code, percent included: 1042 gives "(42%)".
    LONG analysedCode;     // 0: no analysis code
    HRESULT inPlaylist;
    QString expected;
};

class CatalogCellTexts : public CatalogWindowTest, public ::testing::WithParamInterface<CellCase> {};

TEST_P(CatalogCellTexts, CellShowsWhatTheViewAndMixSay)
{
    const CellCase& c = GetParam();
    // Skipping an empty field leaves the entry out of the map, so the item answers "no text"
    // instead of an empty text. The title cases rely on this too, keeping the "Title 1" from
    // AddItems.
    if (!c.field.isEmpty())
        items[1].fields[unsigned(c.column)] = c.field;
    items[1].flags = c.flags;
    // The mix answers by result code: S_OK means that the item is in the playlist, S_FALSE that it
    // is not.
    mix.answers["ContainsCatalogItem"] = c.inPlaylist;
    Make();
    // The value is the item's id (11 here), not its row.
    if (c.analysedCode)
        pane->OnUiUpdate(c.analysedCode, ULONG(items[1].id));
    EXPECT_EQ(Cell(c.column, 1), c.expected);
}

// The percent wins over a known tempo: 1042 hides "128.0" behind "(42%)". Flags of 6 set bits 2
// and 4 but not bit 1, so that cell says "none" and not "Scanning...".
INSTANTIATE_TEST_SUITE_P(
    Cells, CatalogCellTexts,
    ::testing::Values(CellCase{"Title", 1, QString(), 0, 0, S_FALSE, QStringLiteral("Title 1")},
                      CellCase{"TempoKnown", 256, QStringLiteral("128.0"), 1, 0, S_FALSE, QStringLiteral("128.0")},
                      CellCase{"TempoNone", 256, QString(), 0, 0, S_FALSE, QStringLiteral("none")},
                      CellCase{"TempoScanning", 256, QString(), 1, 0, S_FALSE, QStringLiteral("Scanning...")},
                      CellCase{"TempoOtherBitsNone", 256, QString(), 6, 0, S_FALSE, QStringLiteral("none")},
                      CellCase{"AnalysisPercent", 256, QStringLiteral("128.0"), 0, 1042, S_FALSE, QStringLiteral("(42%)")},
                      CellCase{"AnalysisDone", 256, QStringLiteral("128.0"), 0, 1100, S_FALSE, QStringLiteral("(100%)")},
                      CellCase{"PercentOnlyInTempo", 1, QString(), 0, 1042, S_FALSE, QStringLiteral("Title 1")},
                      CellCase{"InPlaylist", 48, QString(), 0, 0, S_OK, QStringLiteral(">>>>>>>>")},
                      CellCase{"NotInPlaylist", 48, QString(), 0, 0, S_FALSE, QString()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CatalogWindowTest, AnalysisPercentIsForTheAnalysedItemOnlyAndEndsWhenTheQueueIsIdle)
{
    items[0].fields[256] = QStringLiteral("120.0");
    items[1].fields[256] = QStringLiteral("121.0");
    Make();
    // Row 1 has a tempo of its own, so "(7%)" shows that the percent replaces it while the
    // analysis runs.
    pane->OnUiUpdate(UIUPDATE_PROFILE_PROGRESS + 7, ULONG(items[1].id));
    EXPECT_EQ(Cell(256, 0), QStringLiteral("120.0"));
    EXPECT_EQ(Cell(256, 1), QStringLiteral("(7%)"));
    // Percents end at 100, so 101 must not be taken for progress of item 0.
    pane->OnUiUpdate(UIUPDATE_PROFILE_PROGRESS + 101, ULONG(items[0].id));  // not a progress code
    EXPECT_EQ(Cell(256, 0), QStringLiteral("120.0"));
    // Idle forgets the percent, and the stored tempo text shows again.
    pane->OnUiUpdate(UIUPDATE_PROFILE_QUEUE_IDLE, 0);
    EXPECT_EQ(Cell(256, 1), QStringLiteral("121.0"));
}

TEST_F(CatalogWindowTest, VanishedItemLeavesTheCellEmptyAndReleasesNothingTwice)
{
    Make();
    // The pane gets no update code here, so its list still believes in 3 rows and asks for one
    // that the view refuses.
    visible = 1;  // rows 1 and 2 are gone before the list heard of it
    EXPECT_EQ(Cell(1, 2), QString());
    EXPECT_EQ(Cell(1, 0), QStringLiteral("Title 0"));
}

// The count works like a buffer size that includes the terminator: 8 holds the seven characters of
// "Title 0", 7 cuts it to six, and 1, 0 or a negative count gives an empty text.
TEST_F(CatalogWindowTest, PrintTextIsCutToOneLessThanTheCount)
{
    Make();
    struct Case {
        int count;
        QString expected;
    };
    // GetPrintText takes the row before the column, the reverse of GetCellText: row 0, field 1.
    for (const Case& c : {Case{8, QStringLiteral("Title 0")}, Case{7, QStringLiteral("Title ")},
                          Case{4, QStringLiteral("Tit")}, Case{2, QStringLiteral("T")}, Case{1, QString()},
                          Case{0, QString()}, Case{-3, QString()}})
        EXPECT_EQ(pane->GetPrintText(0, 1, c.count), c.expected) << c.count;
}

TEST_F(CatalogWindowTest, PrintedColumnsAreTheVisibleOnesInDisplayOrderWithTheirTitles)
{
    Make();
    pane->ShowColumn(7, TRUE);  // FILENAME
    const std::vector<PRINT_COLUMN> columns = pane->PrintColumns();
    std::vector<long> ids;
    QStringList titles;
    double sum = 0;
    // Titles arrive as string ids and are looked up, so the check compares the words that would be
    // printed.
    for (const PRINT_COLUMN& c : columns) {
        ids.push_back(c.columnId);
        titles.append(FrontEndString(c.titleStringId));
        sum += c.widthFraction;
    }
    // These are field ids in display order: the five columns shown at the start, then FILENAME
    // (4), which was switched on last.
    EXPECT_EQ(ids, std::vector<long>({1, 3, 256, 2, 768, 4}));
    EXPECT_EQ(titles, QStringList({"TITLE", "ARTIST", "BPM", "ALBUM", "TIME", "FILENAME"}));
    // The widths are shares of the whole page width; the tolerance allows for rounding in the
    // fractions.
    EXPECT_NEAR(sum, 1.0, 1e-4);
}

TEST_F(CatalogWindowTest, SortingKeepsTheFirstSelectedItemSelectedAndStoresTheChoice)
{
    // Eight rows are needed because the kept item is going to land on row 5.
    AddItems(5);  // 8 rows
    Make();
    Select(1, 2);
    ULONG kept = 0;
    // The view is told which id to keep and answers how many rows that item moved.
    view.onSort = [&kept](short, BOOL, ULONG keep, LONG* moved) {
        kept = keep;
        *moved = 4;
        return S_OK;
    };
    EXPECT_TRUE(pane->OnSortColumn(3, FALSE));
    EXPECT_EQ(kept, items[1].id);
    // Row 1 moved by 4 gives row 5. Row 2 was selected as well but is dropped, since the sort
    // follows a single item.
    EXPECT_EQ(pane->LibraryList().GetSelectedIndexes(), std::vector<int>({5}));
    // The fallback values (0 and true) differ from the expected ones, so a setting that was not
    // written fails the check.
    EXPECT_EQ(ReadSettingDword(u"Catalog Sort Column", 0), 3u);
    EXPECT_FALSE(ReadSettingBool(u"Catalog Sort Ascending", true));
}

TEST_F(CatalogWindowTest, SortingByThePlaylistMarkIsRefused)
{
    Make();
    EXPECT_FALSE(pane->OnSortColumn(CCatalogWindow::kInPlaylistColumn, TRUE));
    EXPECT_EQ(Count("Sort"), 0);
    EXPECT_EQ(ReadSettingDword(u"Catalog Sort Column", 99), 1u);  // what the pane applied at start
}

TEST_F(CatalogWindowTest, StoredSortIsAskedForAtStart)
{
    ASSERT_EQ(WriteSettingDword(u"Catalog Sort Column", 768), 0);
    ASSERT_EQ(WriteSettingBool(u"Catalog Sort Ascending", false), 0);
    short field = 0;
    BOOL ascending = TRUE;
    // Set before Make() because the stored sort is applied while the pane starts. Field and
    // ascending begin with values other than the expected ones, so a missing call shows.
    view.onSort = [&](short f, BOOL a, ULONG, LONG*) {
        field = f, ascending = a;
        return S_OK;
    };
    Make();
    EXPECT_EQ(field, 768);
    EXPECT_FALSE(ascending);
}

TEST_F(CatalogWindowTest, ResetEmptiesTheSearchBoxAndRefreshAppliesATypedSearchAgain)
{
    Make();
    std::vector<QString> filters;
    view.onSetFilterText = [&filters](const CCVString& text) {
        filters.push_back(ToQ(text));
        return S_OK;
    };
    pane->SearchBox().setText(QStringLiteral("deep house"));
    // Typing applies the filter at once, without an update code.
    ASSERT_EQ(filters, std::vector<QString>({QStringLiteral("deep house")}));

    // A changed view needs the typed search again, hence a second call with the same text.
    pane->OnUiUpdate(UIUPDATE_CATDISPLAY_CHANGED, 0);
    EXPECT_EQ(filters.back(), QStringLiteral("deep house"));
    EXPECT_EQ(filters.size(), 2u);

    visible = 2;
    // A filtered view updates the row count and must leave the typed text alone, or the user's
    // search would vanish while typing.
    pane->OnUiUpdate(UIUPDATE_CATDISPLAY_FILTERED, 0);
    EXPECT_EQ(pane->LibraryList().GetItemCount(), 2);
    EXPECT_EQ(pane->SearchBox().text(), QStringLiteral("deep house"));

    visible = 3;
    pane->OnUiUpdate(UIUPDATE_CATDISPLAY_RESET, 0);
    EXPECT_EQ(pane->LibraryList().GetItemCount(), 3);
    EXPECT_TRUE(pane->SearchBox().text().isEmpty());
    // Counted after the reset, because emptying the box may itself set the filter.
    const size_t afterReset = filters.size();
    pane->OnUiUpdate(UIUPDATE_CATDISPLAY_CHANGED, 0);
    EXPECT_EQ(filters.size(), afterReset);  // nothing typed: nothing applied again
}

TEST_F(CatalogWindowTest, ClearSearchCommandIsEnabledOnlyWithText)
{
    Make();
    // The same state object is passed twice, so the pane has to set it in both directions and not
    // merely switch it off.
    CCmdUIState state(catalog_cmd::kClearSearch);
    ASSERT_TRUE(pane->OnUpdateCommandUI(state));
    EXPECT_FALSE(state.IsEnabled());
    pane->SearchBox().setText(QStringLiteral("a"));
    ASSERT_TRUE(pane->OnUpdateCommandUI(state));
    EXPECT_TRUE(state.IsEnabled());
    pane->OnCommand(catalog_cmd::kClearSearch);
    EXPECT_TRUE(pane->SearchBox().text().isEmpty());
}

TEST_F(CatalogWindowTest, BrowsingCodesMoveTheSingleSelection)
{
    AddItems(2);  // 5 rows
    Make();
    struct Case {
        int first;  // -1: nothing selected
        LONG code;
        ULONG value;
        std::vector<int> expected;
    };
    // Up 1 from row 0 leaves the list and selects nothing, while down 9 from row 3 is held at the
    // last row, 4. With nothing selected, counting starts at -1, so down 1 gives row 0.
    for (const Case& c : {Case{0, UIUPDATE_BROWSE_LIBRARY_UP, 1, {}}, Case{3, UIUPDATE_BROWSE_LIBRARY_UP, 2, {1}},
                          Case{1, UIUPDATE_BROWSE_LIBRARY_DOWN, 2, {3}}, Case{3, UIUPDATE_BROWSE_LIBRARY_DOWN, 9, {4}},
                          Case{-1, UIUPDATE_BROWSE_LIBRARY_DOWN, 1, {0}}}) {
        // The cases share one pane; without this, the -1 case would start from the row selected by
        // the case before it.
        pane->LibraryList().ClearSelection();
        if (c.first >= 0)
            Select(c.first, c.first);
        pane->OnUiUpdate(c.code, c.value);
        EXPECT_EQ(pane->LibraryList().GetSelectedIndexes(), c.expected) << c.first << " " << c.code;
    }
}

TEST_F(CatalogWindowTest, SelectingLoadsThePreviewerAndAnEmptySelectionStopsIt)
{
    Make();
    std::vector<ULONG> loaded;
    previewer.onSetItem = [&loaded](ULONG id) {
        loaded.push_back(id);
        return S_OK;
    };
    Select(2, 2);
    EXPECT_EQ(loaded, std::vector<ULONG>({ULONG(items[2].id)}));
    EXPECT_EQ(pane->PreviewedRow(), 2);
    EXPECT_EQ(pane->Selection().GetIds(), std::vector<LONG>({LONG(items[2].id)}));
    // Cleared so that a Stop logged while selecting is not counted for the emptied selection.
    engine.Log().Clear();
    pane->LibraryList().ClearSelection();
    EXPECT_EQ(Count("Stop"), 1);
    // Still one load: emptying the selection stops the previewer without setting another item.
    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_EQ(pane->PreviewedRow(), -1);
}

TEST_F(CatalogWindowTest, PositionClickSeeksOnlyInThePreviewedRow)
{
    Make();
    Select(1, 1);
    // Positions are fractions of the track, so -1 can only mean that no seek was asked for.
    float seek = -1;
    previewer.onSeekTo = [&seek](float f) {
        seek = f;
        return S_OK;
    };
    pane->OnItemPositionClick(0, 0.5f);
    EXPECT_EQ(seek, -1);
    pane->OnItemPositionClick(1, 0.25f);
    EXPECT_FLOAT_EQ(seek, 0.25f);
}

struct PlaylistSizeCase {
    const char* name;
    int count;
    bool skipSetting;  // "Skip Playlist Size Warning" set before
    // 1 goes on and 2 cancels. The cases that expect no question carry 2, so a dialog run by
    // mistake would also stop the insert.
    int button;        // the size warning's answer
    bool asked;
    bool inserted;
};

class CatalogPlaylistSize : public CatalogWindowTest, public ::testing::WithParamInterface<PlaylistSizeCase> {};

TEST_P(CatalogPlaylistSize, MoreThanAHundredItemsAskFirst)
{
    const PlaylistSizeCase& c = GetParam();
    ASSERT_EQ(WriteSettingDword(u"Skip Playlist Size Warning", c.skipSetting ? 1 : 0), 0);
    // Three items exist already: for 101, 98 are added.
    AddItems(c.count - 3);
    Make();
    int asked = 0;
    // Captures by reference: the handler runs later, inside OnCommand.
    dialogs.Register(QString::fromLatin1(kDialogPlaylistSizeWarn), [&](QWidget*, const QVariantMap&) {
        ++asked;
        return DialogResult{c.button, {{"skip", false}}};
    });
    Select(0, c.count - 1);
    // Stays -1 when nothing is inserted.
    LONG position = -1;
    mix.onInsertCatalogItems = [&position](IItemIdList*, LONG at) {
        position = at;
        return S_OK;
    };
    pane->OnCommand(catalog_cmd::kAddToPlaylist);
    EXPECT_EQ(asked, c.asked ? 1 : 0);
    // The size question goes through the dialog factory, so the message prompts must stay unused.
    EXPECT_TRUE(prompts.Log().isEmpty());
    EXPECT_EQ(position, c.inserted ? 7 : -1);  // at the end of the 7-track mix
}

// The limit lies between the first two sizes: 100 items go in unasked, 101 bring up the question.
INSTANTIATE_TEST_SUITE_P(Sizes, CatalogPlaylistSize,
                         ::testing::Values(PlaylistSizeCase{"HundredNotAsked", 100, false, 2, false, true},
                                           PlaylistSizeCase{"HundredAndOneCancelled", 101, false, 2, true, false},
                                           PlaylistSizeCase{"HundredAndOneConfirmed", 101, false, 1, true, true},
                                           PlaylistSizeCase{"SkippedForGood", 101, true, 2, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CatalogWindowTest, DeleteWithTheRepeatChoiceSkipsTheDialog)
{
    // Both settings are needed: the first skips the dialog, the second supplies the answer that
    // the dialog would have given.
    ASSERT_EQ(WriteSettingBool(u"Catalog Delete Repeat", true), 0);
    ASSERT_EQ(WriteSettingBool(u"Catalog Delete Music File", true), 0);
    Make();
    int dialogs_run = 0;
    // Registered just to count its runs; with the repeat choice stored it must stay at 0.
    dialogs.Register(QStringLiteral("DeleteOptions"), [&dialogs_run](QWidget*, const QVariantMap&) {
        ++dialogs_run;
        return DialogResult{};
    });
    BOOL deleteFile = FALSE;
    mix.onRemoveCatalogItems = [&deleteFile](IItemIdList*, BOOL file) {
        deleteFile = file;
        return S_OK;
    };
    Select(0, 1);
    pane->OnCommand(cmd::kEditClear);
    EXPECT_EQ(dialogs_run, 0);
    EXPECT_EQ(Count("RemoveCatalogItems"), 1);
    // The value comes from the stored setting, as no dialog was there to supply it.
    EXPECT_TRUE(deleteFile);
    EXPECT_TRUE(pane->LibraryList().GetSelectedIndexes().empty());
}

TEST_F(CatalogWindowTest, DeleteDialogStoresItsChoiceWhenToldNotToAskAgainAndCancelKeepsEverything)
{
    Make();
    // Captured by reference below, so changing it later changes what the next run of the dialog
    // answers.
    int button = 2;
    QVariantMap offered;
    dialogs.Register(QStringLiteral("DeleteOptions"), [&](QWidget*, const QVariantMap& values) {
        offered = values;
        return DialogResult{button, {{QStringLiteral("deleteFile"), true}, {QStringLiteral("dontAsk"), true}}};
    });
    Select(0, 0);
    pane->OnCommand(cmd::kEditClear);
    // No choice has been stored yet, so the dialog is offered with the file deletion off.
    EXPECT_EQ(offered.value(QStringLiteral("deleteFile")).toBool(), false);
    EXPECT_EQ(Count("RemoveCatalogItems"), 0);
    // The dialog returned dontAsk as true, but with button 2 its values must not be stored.
    EXPECT_FALSE(ReadSettingBool(u"Catalog Delete Repeat", false));

    button = 1;
    // Relies on row 0 still being selected, which also shows that the cancel kept the selection.
    pane->OnCommand(cmd::kEditClear);
    EXPECT_EQ(Count("RemoveCatalogItems"), 1);
    EXPECT_TRUE(ReadSettingBool(u"Catalog Delete Repeat", false));
    EXPECT_TRUE(ReadSettingBool(u"Catalog Delete Music File", false));
}

TEST_F(CatalogWindowTest, DropOfNonFileDataIsRefused)
{
    Make();
    QMimeData text;
    // Looks like a path but carries no URLs, so both entering and dropping have to refuse it.
    text.setText(QStringLiteral("/music/a.mp3"));
    EXPECT_EQ(pane->OnDragEnter(pane.get(), &text, 0, QPoint()), DROPEFFECT_NONE);
    EXPECT_FALSE(pane->OnDrop(pane.get(), &text, DROPEFFECT_COPY, QPoint()));
    EXPECT_EQ(Count("StartImport"), 0);
}

TEST_F(CatalogWindowTest, FileDropImportsIntoTheActiveCategoryAndReportsFailures)
{
    activeCategory = 5;
    Make();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/music/a.mp3")), QUrl::fromLocalFile(QStringLiteral("/music/b"))});
    EXPECT_EQ(pane->OnDragOver(pane.get(), &files, 0, QPoint()), DROPEFFECT_COPY);
    std::vector<QString> added;
    catalog.onAddImportFile = [&added](const CCVString& path) {
        added.push_back(ToQ(path));
        return S_OK;
    };
    ULONG category = 0;
    catalog.onStartImport = [&category](ULONG id, BOOL, IProgressStatus** out) {
        category = id;
        auto* progress = new CProgressStatus;
        // The failure report at the end is expected with a user value of 1 and a dialog that
        // answers 1; the sound effects test sets neither and expects no report.
        progress->SetUserValue(1);
        *out = progress;
        return S_OK;
    };
    QString title;
    dialogs.Register(QStringLiteral("Progress"), [&title](QWidget*, const QVariantMap& values) {
        title = values.value(QStringLiteral("title")).toString();
        return DialogResult{1, {}};
    });
    // Queued before the drop because the message comes up inside OnDrop.
    prompts.Script(PromptAnswer::Ok);
    EXPECT_TRUE(pane->OnDrop(pane.get(), &files, DROPEFFECT_COPY, QPoint()));
    EXPECT_EQ(added, std::vector<QString>({QStringLiteral("/music/a.mp3"), QStringLiteral("/music/b")}));
    EXPECT_EQ(category, 5u);
    EXPECT_EQ(title, QStringLiteral("Adding Files To The Library"));
    ASSERT_EQ(prompts.Log().size(), 1);
    EXPECT_TRUE(prompts.Log().front().contains(QStringLiteral("unable to import one or more files")));
}

TEST_F(CatalogWindowTest, FileDropInSoundEffectsModeImportsSoundEffects)
{
    Make();
    // FALSE switches the pane from the library to the sound effects.
    pane->SetMode(FALSE);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/fx/horn.wav"))});
    // No "Progress" dialog is registered in this test, which is what the last check depends on.
    catalog.onStartSoundEffectImport = [](IProgressStatus** out) {
        *out = new CProgressStatus;
        return S_OK;
    };
    EXPECT_TRUE(pane->OnDrop(pane.get(), &files, DROPEFFECT_COPY, QPoint()));
    EXPECT_EQ(Count("AddSoundEffectImportFile"), 1);
    EXPECT_EQ(Count("StartSoundEffectImport"), 1);
    EXPECT_EQ(Count("AddImportFile"), 0);
    EXPECT_TRUE(prompts.Log().isEmpty());  // the progress dialog was cancelled: no report
}

TEST_F(CatalogWindowTest, DeleteCategoryAsksFirstAndNeverForTheEntireLibrary)
{
    // Given out of alphabetical order: the box must sort "Afters" before "Warm Up" and put its own
    // entry for the entire library first, which makes three.
    categories.onGetCategoryList = [](IIdBstrList* list, IItemIdList*) {
        list->Add(9, CCVString(u"Warm Up"));
        list->Add(4, CCVString(u"Afters"));
        return S_OK;
    };
    Make();
    ASSERT_EQ(pane->CategoryBox().count(), 3);
    EXPECT_EQ(pane->CategoryBox().itemText(0), QStringLiteral("(Entire Library)"));
    EXPECT_EQ(pane->CategoryBox().itemText(1), QStringLiteral("Afters"));

    // Category 0 is the entire library, so the command must end before it asks anything.
    pane->OnCommand(catalog_cmd::kDeleteCategory);  // active category 0
    EXPECT_TRUE(prompts.Log().isEmpty());
    EXPECT_EQ(Count("DeleteCategory"), 0);

    // The engine's answer changes first and the code follows, since the pane asks for the active
    // category when the code arrives.
    activeCategory = 9;
    pane->OnUiUpdate(UIUPDATE_ACTIVE_CATEGORY_CHANGED, 0);
    EXPECT_EQ(pane->CategoryBox().currentText(), QStringLiteral("Warm Up"));
    // The first round answers No and must delete nothing; the same command with Yes then deletes
    // once.
    prompts.Script(PromptAnswer::No);
    pane->OnCommand(catalog_cmd::kDeleteCategory);
    ASSERT_EQ(prompts.Log().size(), 1);
    EXPECT_TRUE(prompts.Log().front().contains(QStringLiteral("\"Warm Up\"")));
    EXPECT_EQ(Count("DeleteCategory"), 0);
    prompts.Script(PromptAnswer::Yes);
    pane->OnCommand(catalog_cmd::kDeleteCategory);
    EXPECT_EQ(Count("DeleteCategory"), 1);
}

TEST_F(CatalogWindowTest, CategoryChoiceSurvivesARefillAndSetsTheActiveCategory)
{
    categories.onGetCategoryList = [](IIdBstrList* list, IItemIdList*) {
        list->Add(9, CCVString(u"Warm Up"));
        return S_OK;
    };
    Make();
    ULONG chosen = 0;
    categories.onSetActiveCategory = [&chosen](ULONG id) {
        chosen = id;
        return S_OK;
    };
    pane->CategoryBox().setCurrentIndex(1);
    // Qt emits activated just for a choice made by the user, not for setCurrentIndex, so the test
    // has to emit it.
    emit pane->CategoryBox().activated(1);
    EXPECT_EQ(chosen, 9u);
    pane->OnUiUpdate(UIUPDATE_CATEGORIES_CHANGED, 0);
    // The fake still reports category 0 as active, so "Warm Up" can only come from the pane
    // keeping its own choice across the refill.
    EXPECT_EQ(pane->CategoryBox().currentText(), QStringLiteral("Warm Up"));
}

TEST_F(CatalogWindowTest, SoundEffectsAreListedByNameWithTheirIds)
{
    const std::vector<std::pair<const char16_t*, LONG>> effects = {{u"Siren", 31}, {u"Air Horn", 32}};
    mix.onGetSoundEffect = [&effects](LONG index, CCVString* name, LONG* id) {
        // S_FALSE ends the listing, since the pane has no count to go by.
        if (index < 0 || size_t(index) >= effects.size())
            return S_FALSE;  // as the mix manager answers past the last one
        *name = CCVString(effects[size_t(index)].first);
        *id = effects[size_t(index)].second;
        return S_OK;
    };
    Make();
    ASSERT_EQ(pane->EffectsList().GetItemCount(), 2);
    // Sorted by name: "Air Horn" was given second but stands in row 0. Its id, 32, travels along
    // as the row's data.
    EXPECT_EQ(pane->EffectsList().Item(0)->text, QStringLiteral("Air Horn"));
    EXPECT_EQ(pane->EffectsList().Item(0)->data, 32u);
    pane->SetMode(FALSE);
    pane->EffectsList().SelectRange(1, 1, FALSE);
    // Row 1 is "Siren", so its id 31 is selected and not its row or its place in the engine's
    // list.
    EXPECT_EQ(pane->EffectSelection().GetIds(), std::vector<LONG>({31}));
}

TEST_F(CatalogWindowTest, ColumnLayoutIsWrittenWhenThePaneGoesAndReadAtStart)
{
    Make();
    // Index 5 lies just past the five columns shown at the start, so a lost setting would leave it
    // hidden.
    pane->ShowColumn(5, TRUE);  // YEAR
    // Destroying the pane writes the layout; the next Make() has to come after that to read it.
    pane.reset();
    Make();
    BOOL shown = FALSE;
    ASSERT_TRUE(pane->GetColumnInfo(5, nullptr, &shown));
    EXPECT_TRUE(shown);
}

// Hands the engine manager's codes to the pane as the frame does.
class PaneForwarder final : public ICvEngineMgrCallback {
public:
    // Keeps a reference to the caller's pointer, not a copy, so setting that pointer to null stops
    // the forwarding. The pointer has to outlive this object.
    explicit PaneForwarder(CCatalogWindow*& pane) : m_pane(pane) {}
    void OnUiUpdate(LONG code, ULONG value) override
    {
        if (m_pane)
            m_pane->OnUiUpdate(code, value);
    }
    void SetPlayListName(const QString&) override {}
    void SetModified(BOOL) override {}

private:
    CCatalogWindow*& m_pane;
};

TEST_F(CatalogWindowTest, TheDisplayViewsOwnQueueDrivesTheSearchBox)
{
    FakeUiUpdateQueue queue{engine.Log()};
    std::deque<std::pair<LONG, ULONG>> messages;
    // Attached to the view and not registered with the engine: the manager has to find the queue
    // through the view itself.
    view.Attach(IID_IUiUpdateQueue, &queue);
    // Each message is removed as it is read, and S_FALSE ends the reading, so one ProcessUiUpdates
    // delivers a pushed code once.
    queue.onGetMessageW = [&messages](LONG* code, ULONG* value) {
        if (messages.empty())
            return S_FALSE;
        *code = messages.front().first;
        *value = messages.front().second;
        messages.pop_front();
        return S_OK;
    };
    Make();
    // The forwarder binds to a pointer variable, which pane.get() alone does not provide.
    CCatalogWindow* target = pane.get();
    PaneForwarder forwarder(target);
    mgr->SetCallback(&forwarder);
    std::vector<QString> filters;
    view.onSetFilterText = [&filters](const CCVString& text) {
        filters.push_back(ToQ(text));
        return S_OK;
    };
    pane->SearchBox().setText(QStringLiteral("acid"));
    // Typing has already set the filter once; cleared so that the next check sees just what the
    // queue's code caused.
    filters.clear();

    messages.push_back({UIUPDATE_CATDISPLAY_CHANGED, 0});
    mgr->ProcessUiUpdates();
    EXPECT_EQ(filters, std::vector<QString>({QStringLiteral("acid")}));
    EXPECT_EQ(pane->SearchBox().text(), QStringLiteral("acid"));

    messages.push_back({UIUPDATE_CATDISPLAY_RESET, 0});
    mgr->ProcessUiUpdates();
    EXPECT_TRUE(pane->SearchBox().text().isEmpty());
    // The forwarder is local and dies before the manager does, so the manager must let go of it
    // here.
    mgr->SetCallback(nullptr);
    // Checked here because the queue is local too and the fixture's destructor does not know it.
    EXPECT_EQ(queue.References(), 0);
}

TEST_F(CatalogWindowTest, PasteImportsTheClipboardsFilesOnlyInLibraryMode)
{
    Make();
    // The clipboard takes ownership of the object, so the test must not delete it.
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(QStringLiteral("/music/c.flac"))});
    QGuiApplication::clipboard()->setMimeData(files);
    catalog.onStartImport = [](ULONG, BOOL, IProgressStatus** out) {
        *out = new CProgressStatus;
        return S_OK;
    };
    CCmdUIState paste(cmd::kEditPaste);
    ASSERT_TRUE(pane->OnUpdateCommandUI(paste));
    EXPECT_TRUE(paste.IsEnabled());
    pane->SetMode(FALSE);
    ASSERT_TRUE(pane->OnUpdateCommandUI(paste));
    EXPECT_FALSE(paste.IsEnabled());
    // Sent although the command is disabled: the pane must refuse it by its mode, not rely on a
    // greyed menu entry.
    pane->OnCommand(cmd::kEditPaste);
    EXPECT_EQ(Count("AddImportFile"), 0);
    pane->SetMode(TRUE);
    pane->OnCommand(cmd::kEditPaste);
    EXPECT_EQ(Count("AddImportFile"), 1);
    EXPECT_EQ(Count("StartImport"), 1);

    // Replaces the files with plain text that looks like a path, which must not count as a file.
    QGuiApplication::clipboard()->setText(QStringLiteral("/music/c.flac"));
    ASSERT_TRUE(pane->OnUpdateCommandUI(paste));
    EXPECT_FALSE(paste.IsEnabled());
    pane->OnCommand(cmd::kEditPaste);
    // Still 1 from the paste in library mode.
    EXPECT_EQ(Count("AddImportFile"), 1);
}

TEST_F(CatalogWindowTest, CutPutsTheSelectedIdsOnTheClipboardThenDeletes)
{
    // With the repeat choice stored, the deletion inside the cut runs without a dialog.
    ASSERT_EQ(WriteSettingBool(u"Catalog Delete Repeat", true), 0);
    Make();
    Select(1, 2);
    pane->OnCommand(cmd::kEditCut);
    // Reads the clipboard under the catalog's id format, so the cut must have written that same
    // format.
    CItemIdList2 pasted(kCatalogItemIdsFormat);
    ASSERT_TRUE(pasted.PasteFromClipboard());
    // Rows 1 and 2 give ids 11 and 12, in row order.
    EXPECT_EQ(pasted.GetIds(), std::vector<LONG>({LONG(items[1].id), LONG(items[2].id)}));
    EXPECT_EQ(Count("RemoveCatalogItems"), 1);
}

struct StateCase {
    int id;
    bool library;
    bool selection;
    ULONG activeCategory;
    bool enabled;
};

class CatalogCommandState : public CatalogWindowTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(CatalogCommandState, EnabledByModeSelectionAndCategory)
{
    const StateCase& c = GetParam();
    // Set before Make() so that the pane starts with this category.
    activeCategory = c.activeCategory;
    Make();
    // Library rows are selected even for the sound effects cases, to show that a hidden library
    // selection does not enable library commands.
    if (c.selection)
        Select(0, 1);
    pane->SetMode(c.library ? TRUE : FALSE);
    // Sound effects mode looks at its own list, which is empty in this fixture, so one effect is
    // added and selected.
    if (c.selection && !c.library) {
        pane->EffectsList().AddItem(31, QStringLiteral("Horn"));
        pane->EffectsList().SelectRange(0, 0, FALSE);
    }
    CCmdUIState state(c.id);
    ASSERT_TRUE(pane->OnUpdateCommandUI(state));
    EXPECT_EQ(state.IsEnabled(), c.enabled);
}

// Removing from a category needs three things together: library mode, a selection and a category
// other than 0. Each of its disabled cases takes away one of them.
INSTANTIATE_TEST_SUITE_P(
    Commands, CatalogCommandState,
    ::testing::Values(StateCase{catalog_cmd::kAddToPlaylist, true, true, 0, true},
                      StateCase{catalog_cmd::kAddToPlaylist, true, false, 0, false},
                      StateCase{catalog_cmd::kAddToPlaylist, false, true, 0, false},
                      StateCase{cmd::kEditClear, true, true, 0, true}, StateCase{cmd::kEditCopy, false, true, 0, false},
                      StateCase{catalog_cmd::kEditTag, true, true, 0, true},
                      StateCase{catalog_cmd::kPreview, false, true, 0, true},
                      StateCase{catalog_cmd::kStopPreview, true, false, 0, false},
                      StateCase{catalog_cmd::kRemoveFromCategory, true, true, 0, false},
                      StateCase{catalog_cmd::kRemoveFromCategory, true, true, 4, true},
                      StateCase{catalog_cmd::kRemoveFromCategory, false, true, 4, false},
                      StateCase{cmd::kEditSelectAll, true, false, 0, true},
                      StateCase{cmd::kEditSelectAll, false, false, 0, false}));

TEST_F(CatalogWindowTest, ContextMenusEnableByTheSelectionAndTheShownCategory)
{
    categories.onGetCategoryList = [](IIdBstrList* list, IItemIdList*) {
        list->Add(4, CCVString(u"Afters"));
        return S_OK;
    };
    Make();
    // Each action carries its command id as data; the helper gathers those of the enabled ones in
    // menu order.
    auto enabledIds = [](QMenu& menu) {
        std::vector<int> ids;
        for (QAction* action : menu.actions())
            if (action->isEnabled())
                ids.push_back(action->data().toInt());
        return ids;
    };
    auto categoryMenu = pane->MakeContextMenu(true);
    EXPECT_EQ(categoryMenu->actions().size(), 2);
    // With the entire library shown there is no category to delete, so just the new one is
    // offered.
    EXPECT_EQ(enabledIds(*categoryMenu), std::vector<int>({catalog_cmd::kNewCategory}));
    auto itemMenu = pane->MakeContextMenu(false);
    EXPECT_EQ(itemMenu->actions().size(), 8);
    EXPECT_TRUE(enabledIds(*itemMenu).empty());

    Select(0, 0);
    // Changes the box alone; the engine's active category stays 0. The menus therefore go by the
    // category shown.
    pane->CategoryBox().setCurrentIndex(1);
    EXPECT_EQ(enabledIds(*pane->MakeContextMenu(true)),
              std::vector<int>({catalog_cmd::kNewCategory, catalog_cmd::kDeleteCategory}));
    EXPECT_EQ(enabledIds(*pane->MakeContextMenu(false)).size(), 8u);
    pane->CategoryBox().setCurrentIndex(0);
    const std::vector<int> withoutRemove = enabledIds(*pane->MakeContextMenu(false));
    // Eight entries less the one for removing from a category, which the entire library does not
    // have.
    EXPECT_EQ(withoutRemove.size(), 7u);
    EXPECT_EQ(std::count(withoutRemove.begin(), withoutRemove.end(), catalog_cmd::kRemoveFromCategory), 0);
}

TEST_F(CatalogWindowTest, FramePiecesAreStretchedAlongTheEdgesWithTheCornersOnTop)
{
    Make(200);
    pane->resize(200, 100);
    auto solid = [](int w, int h, QRgb colour) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    };
    // The order matters: four corners (top left, top right, bottom left, bottom right), then the
    // top, left, right and bottom edges. The 1x1 edges must be stretched across the frame's
    // thickness too, as the left one also has to cover x = 6.
    pane->SetFramePieces({solid(4, 4, 0xff0000), solid(4, 4, 0x00ff00), solid(4, 4, 0x0000ff), solid(4, 4, 0xffff00),
                          solid(1, 5, 0x00ffff), solid(1, 1, 0xff00ff), solid(1, 1, 0x808080), solid(1, 1, 0xf0f0f0)});
    const QImage shot = pane->grab().toImage();
    struct Probe {
        int x, y;
        QRgb colour;
    };
    // The pane is 200 by 100, so its last pixel is 199, 99. The 4x4 top right corner covers x from
    // 196 to 199, which puts 198, 1 inside it, where the corner must win over the edges beneath.
    for (const Probe& probe : {Probe{1, 1, 0xff0000}, Probe{198, 1, 0x00ff00}, Probe{1, 98, 0x0000ff},
                               Probe{198, 98, 0xffff00}, Probe{100, 2, 0x00ffff}, Probe{3, 50, 0xff00ff},
                               Probe{6, 92, 0xff00ff}, Probe{196, 50, 0x808080}, Probe{100, 96, 0xf0f0f0},
                               Probe{100, 93, 0xf0f0f0}}) {
        // pixel() also returns the alpha byte, which the mask takes away before comparing.
        EXPECT_EQ(shot.pixel(probe.x, probe.y) & 0xffffff, probe.colour) << probe.x << "," << probe.y;
    }
}

struct BoxCase {
    int width;
    // QRect() is a box at 0, 0 with no width or height, so a hidden box is checked by its
    // geometry.
    QRect search;
    QRect category;  // empty: hidden
};

class CatalogBoxLayout : public CatalogWindowTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(CatalogBoxLayout, SearchAndCategoryBoxesFollowThePaneWidth)
{
    Make(GetParam().width);
    // A QRect made from two points includes both: at width 500 the bar runs from 7 to 493, which
    // is 487 pixels, or the width less 13.
    EXPECT_EQ(pane->LibraryBar().geometry(), QRect(QPoint(7, 7), QPoint(GetParam().width - 7, 41)));
    // The box keeps its size and follows the right edge at 186 pixels: 500 - 186 = 314, and 800 -
    // 186 = 614.
    EXPECT_EQ(pane->SearchBox().geometry(), GetParam().search);
    // From 414 to 500 the box gains the full 86 pixels (76 to 162) with its left edge still. From
    // 578 to 800 it keeps 200 and moves by half of 222: 152 + 111 = 263.
    EXPECT_EQ(pane->CategoryBox().geometry(), GetParam().category);
}

// Widths: the search box hidden while the tool bar is compact (its buttons need 296 of the
// bar's cx - 13 pixels); the category box hidden below 414; the left edge held at 112; the normal span; the 200-pixel box
// moving right by half of the extra width.
INSTANTIATE_TEST_SUITE_P(Widths, CatalogBoxLayout,
                         ::testing::Values(BoxCase{308, QRect(), QRect()},
                                           BoxCase{309, QRect(123, 11, 146, 15), QRect()},
                                           BoxCase{413, QRect(227, 11, 146, 15), QRect()},
                                           BoxCase{414, QRect(228, 11, 146, 15), QRect(112, 5, 76, 23)},
                                           BoxCase{500, QRect(314, 11, 146, 15), QRect(112, 5, 162, 23)},
                                           BoxCase{578, QRect(392, 11, 146, 15), QRect(152, 5, 200, 23)},
                                           BoxCase{800, QRect(614, 11, 146, 15), QRect(263, 5, 200, 23)}));

}  // namespace
