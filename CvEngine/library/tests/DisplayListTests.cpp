// The display lists: word filters (words, quotes, doubled blanks), sorting on every column in
// both directions with a stable order for equal keys, the position a kept item moved, the kind
// mask and missing files, and which queue each change notifies.
#include <algorithm>
#include <functional>
#include <map>

#include "CItemIdList.h"
#include "CatFields.h"
#include "LibraryServicesTestSupport.h"

using namespace svctest;

namespace {

class DisplayListTest : public ::testing::Test {
protected:
    DisplayListTest() : m_folders("views"), m_engine(m_folders.Root("program"), m_folders.Root("data")) {}

    CCatItem* Add(ULONG id, const char* title, const char* artist, const char* bpm, DWORD type = CATFILE_AUDIO,
                  BOOL present = TRUE, const char* comments = "")
    {
        CCatItem* item = m_engine.AddMemoryItem(id, type, present);
        item->SetFieldText(CATFIELD_SONG_TITLE, U(title));
        item->SetFieldText(CATFIELD_ARTIST_NAME, U(artist));
        item->SetFieldText(CATFIELD_BPM, U(bpm));
        item->SetFieldText(CATFIELD_COMMENTS, U(comments));
        return item;
    }

    std::vector<ULONG> Visible(CCatDisplayItemMgr* view = nullptr)
    {
        view = view != nullptr ? view : m_engine.View();
        std::vector<ULONG> ids;
        LONG count = 0;
        EXPECT_EQ(view->GetCount(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            ICatDisplayItem* item = nullptr;
            EXPECT_EQ(view->GetItemAt(i, &item), S_OK);
            unsigned long id = 0;
            item->GetId(&id);
            item->Release();
            ids.push_back(ULONG(id));
        }
        ICatDisplayItem* past = nullptr;
        EXPECT_EQ(view->GetItemAt(count, &past), E_FAIL);
        return ids;
    }

    EngineFolders m_folders;
    ServicesEngine m_engine;
};

} // namespace

TEST_F(DisplayListTest, FilterWordsQuotesAndDoubledBlanks)
{
    Add(1, "Rock Anthem", "The Band", "128");
    Add(2, "Pop Song", "Singer", "120");
    Add(3, "rock steady", "Other", "128");
    Add(4, "Rocket", "Band of Gold", "140");
    Add(5, "Live \"Rock\" Set", "Quoted", "100");
    Add(6, "Rock Video", "The Band", "0", CATFILE_VIDEO);
    Add(7, "Rock Horn", "Effects", "0", CATFILE_SOUND_EFFECT);
    Add(8, "Rock Missing", "The Band", "128", CATFILE_AUDIO, FALSE);
    Add(9, "Ballad", "Nobody", "128", CATFILE_AUDIO, TRUE, "a rock band in the comments");
    CCatDisplayItemMgr* view = m_engine.View();
    ASSERT_EQ(view->Refresh(), S_OK);

    // Applied one after the other on one view: narrowing, widening and starting over.
    const struct {
        const char* filter;
        std::vector<ULONG> shown;
    } cases[] = {
        {"rock", {1, 3, 4, 5, 6, 7, 9}},
        {"rock band", {1, 4, 6, 9}},
        {"rock  band", {1, 4, 6, 9}},      // a doubled blank does not drop the words after it
        {"  rock   band  ", {1, 4, 6, 9}}, // nor do blanks at either end
        {"\"rock\"", {5}},                 // quotes are characters of the word
        {"live \"rock\"  set", {5}},
        {"ROCK BAND", {1, 4, 6, 9}},
        {"pop", {2}},
        {"zzz", {}},
        {"", {1, 2, 3, 4, 5, 6, 7, 9}}, // the missing item never appears
    };
    for (const auto& c : cases) {
        EXPECT_EQ(view->SetFilterText(U(c.filter)), S_OK);
        EXPECT_EQ(Visible(), c.shown) << "filter [" << c.filter << "]";
    }

    // The kind mask: audio only; the filter stays stored and is applied again by the window.
    ASSERT_EQ(view->SetKindMask(CATFILE_AUDIO), S_OK);
    EXPECT_EQ(Visible(), (std::vector<ULONG>{1, 2, 3, 4, 5, 9}));
    EXPECT_EQ(view->SetFilterText(U("rock  band")), S_OK);
    EXPECT_EQ(Visible(), (std::vector<ULONG>{1, 4, 9}));
}

namespace {

// The key a column sorts by, as the list window shows it.
struct SortKey {
    bool numeric = false;
    uint32_t value = 0;
    std::u16string text;
    bool operator<(const SortKey& other) const { return numeric ? value < other.value : text < other.text; }
};

SortKey KeyOf(CCatItem* item, short field)
{
    SortKey key;
    if ((field & 0xFF) != 0) {
        CCVString text;
        item->GetFieldText(ULONG(field), &text);
        text.MakeLower();
        key.text = std::u16string(text.View());
    } else {
        int value = 0;
        item->GetNumericSortValue(field, &value);
        key.numeric = true;
        key.value = uint32_t(value);
    }
    return key;
}

} // namespace

TEST_F(DisplayListTest, SortEveryColumnBothWaysKeepsEqualKeysInOrder)
{
    // Few distinct values per column, so every column has runs of equal keys (some in
    // different letter case, which sort as equal).
    // Two texts share their first sixteen characters and differ only after them; three more
    // share their first fifteen and are fifteen, sixteen and seventeen characters long.
    const char* texts[] = {"alpha", "Beta", "beta", "Gamma", "Same first sixteen: b", "same first sixteen: a",
                           "Sixteen chars ab!", "sixteen chars ab", "Sixteen chars a"};
    const char* numbers[] = {"7", "12", "7", "3"};
    const char* bpms[] = {"120", "128", "120", "95"};
    std::map<ULONG, CCatItem*> items;
    for (ULONG id = 1; id <= 16; ++id) {
        CCatItem* item = m_engine.AddMemoryItem(id);
        for (DWORD field : {CATFIELD_SONG_TITLE, CATFIELD_ALBUM_NAME, CATFIELD_ARTIST_NAME, CATFIELD_GENRE,
                            CATFIELD_COMMENTS, CATFIELD_LABEL, CATFIELD_USER1, CATFIELD_USER2, CATFIELD_COMPOSER})
            item->SetFieldText(field, U(texts[(id * field + id / 3) % std::size(texts)]));
        item->SetFieldText(CATFIELD_YEAR, U(id % 3 == 0 ? "1999" : "2001"));
        item->SetFieldText(CATFIELD_BPM, U(bpms[id % 4]));
        item->SetFieldText(CATFIELD_TRACK_NUMBER, U(numbers[(id / 2) % 4]));
        item->SetFieldText(CATFIELD_RATING, U(numbers[(id / 3) % 4]));
        item->SetKey(WORD(id % 5), short(1 + id % 2));
        items[id] = item;
    }
    CCatDisplayItemMgr* view = m_engine.View();
    ASSERT_EQ(view->Refresh(), S_OK);

    const short fields[] = {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 15, 256, 512, 768, 1024, 1280, 1792, 2048, 2304, 2560, 2816};
    for (short field : fields) {
        for (BOOL ascending : {TRUE, FALSE}) {
            const std::vector<ULONG> before = Visible();
            std::vector<ULONG> expected = before;
            std::stable_sort(expected.begin(), expected.end(),
                             [&](ULONG a, ULONG b) { return KeyOf(items[a], field) < KeyOf(items[b], field); });
            if (!ascending)
                std::reverse(expected.begin(), expected.end()); // equal keys in reverse order too
            EXPECT_EQ(view->Sort(field, ascending, ULONG(-1), nullptr), S_OK);
            EXPECT_EQ(Visible(), expected) << "field " << field << (ascending ? " ascending" : " descending");
        }
    }

    // BPM descending puts the fastest first.
    view->Sort(short(CATFIELD_BPM), FALSE, ULONG(-1), nullptr);
    EXPECT_EQ(Field(items[Visible().front()], CATFIELD_BPM), U("128.0"));
}

TEST_F(DisplayListTest, KeptItemPositionAndSortUnderAFilter)
{
    // Ten items in id order; sorting by title moves the item at position 7 (id 8) to 2.
    const char* titles[] = {"a", "b", "d", "e", "f", "g", "h", "c rock", "i", "j rock"};
    for (ULONG id = 1; id <= 10; ++id)
        Add(id, titles[id - 1], "x", std::to_string(100 + (id % 3) * 10).c_str());
    CCatDisplayItemMgr* view = m_engine.View();
    ASSERT_EQ(view->Refresh(), S_OK);
    LONG moved = 99;
    EXPECT_EQ(view->Sort(short(CATFIELD_SONG_TITLE), TRUE, 8, &moved), S_OK);
    EXPECT_EQ(moved, -5);
    EXPECT_EQ(view->Sort(short(CATFIELD_SONG_TITLE), TRUE, 777, &moved), S_OK); // not shown: no move
    EXPECT_EQ(moved, 0);

    // Sorting while a filter is active, then clearing the filter, shows the whole list in the
    // new order.
    ASSERT_EQ(view->SetFilterText(U("rock")), S_OK);
    EXPECT_EQ(Visible(), (std::vector<ULONG>{8, 10}));
    view->Sort(short(CATFIELD_BPM), FALSE, ULONG(-1), nullptr);
    EXPECT_EQ(Visible(), (std::vector<ULONG>{8, 10})); // 8: 120, 10: 110
    ASSERT_EQ(view->SetFilterText(U("")), S_OK);
    // BPM 120: ids 2, 8, 5 in the title order before; 110: 1, 4, 7, 10; 100: 3, 6, 9; then
    // reversed as a whole.
    EXPECT_EQ(Visible(), (std::vector<ULONG>{5, 8, 2, 10, 7, 4, 1, 9, 6, 3}));
    // A refresh drops the saved list and keeps the sort (of the ids in catalog order).
    ASSERT_EQ(view->SetFilterText(U("rock")), S_OK);
    ASSERT_EQ(view->Refresh(), S_OK);
    EXPECT_EQ(Visible(), (std::vector<ULONG>{8, 5, 2, 10, 7, 4, 1, 9, 6, 3}));
}

TEST_F(DisplayListTest, EachChangeNotifiesItsOwnViewOnly)
{
    for (ULONG id = 1; id <= 4; ++id)
        Add(id, id % 2 ? "rock" : "pop", "x", "120");
    CCatDisplayItemMgr* a = m_engine.View();
    CCatDisplayItemMgr* b = m_engine.NewView();
    m_engine.DrainAll();
    ULONG categoryId = 0;
    ASSERT_EQ(m_engine.Categories()->CreateCategory(U("Set"), &categoryId), S_OK);
    CItemIdList members;
    members.Add(1);
    m_engine.Categories()->AddItemsToCategory(&members, categoryId);
    m_engine.DrainAll();

    const struct {
        const char* what;
        std::function<void()> change;
        std::vector<LONG> a, b, engine;
    } steps[] = {
        {"first refresh", [&] { a->Refresh(); }, {UIUPDATE_CATDISPLAY_RESET}, {UIUPDATE_CATDISPLAY_RESET}, {}},
        {"same count", [&] { a->Refresh(); }, {UIUPDATE_CATDISPLAY_CHANGED}, {UIUPDATE_CATDISPLAY_CHANGED}, {}},
        {"filter a", [&] { a->SetFilterText(U("rock")); }, {UIUPDATE_CATDISPLAY_FILTERED}, {}, {}},
        {"sort b", [&] { b->Sort(short(CATFIELD_BPM), FALSE, ULONG(-1), nullptr); }, {},
         {UIUPDATE_CATDISPLAY_CHANGED}, {}},
        {"unsorted", [&] { a->Sort(0, TRUE, ULONG(-1), nullptr); }, {}, {}, {}},
        {"clear filter", [&] { a->SetFilterText(U("")); }, {UIUPDATE_CATDISPLAY_FILTERED}, {}, {}},
        {"clear again", [&] { a->SetFilterText(U("")); }, {}, {}, {}},
        {"new item, refresh b",
         [&] {
             Add(5, "new", "x", "1");
             b->Refresh();
         },
         {}, {UIUPDATE_CATDISPLAY_RESET}, {}},
        {"kind mask of a", [&] { a->SetKindMask(CATFILE_VIDEO); }, {UIUPDATE_CATDISPLAY_RESET},
         {UIUPDATE_CATDISPLAY_CHANGED}, {}},
        // The engine's own posts reach every window through the group.
        {"active category",
         [&] { m_engine.Categories()->SetActiveCategory(categoryId); },
         {UIUPDATE_CATDISPLAY_CHANGED, UIUPDATE_ACTIVE_CATEGORY_CHANGED},
         {UIUPDATE_CATDISPLAY_RESET, UIUPDATE_ACTIVE_CATEGORY_CHANGED},
         {UIUPDATE_ACTIVE_CATEGORY_CHANGED}},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(Codes(ServicesEngine::ViewMessages(a)), step.a) << step.what;
        EXPECT_EQ(Codes(ServicesEngine::ViewMessages(b)), step.b) << step.what;
        EXPECT_EQ(Codes(m_engine.EngineMessages()), step.engine) << step.what;
    }
    EXPECT_EQ(Visible(b), (std::vector<ULONG>{1}));
    EXPECT_TRUE(Visible(a).empty()); // video only

    // Each window reads its own view's queue through the view.
    void* queue = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IUiUpdateQueue, &queue), S_OK);
    EXPECT_EQ(queue, static_cast<IUiUpdateQueue*>(ServicesEngine::ViewQueue(b)));
    static_cast<IUiUpdateQueue*>(queue)->Release();
}

TEST_F(DisplayListTest, SimilarItemsReuseOneResultsCategory)
{
    for (ULONG id = 1; id <= 6; ++id)
        Add(id, "t", "a", std::to_string(120 + id).c_str());
    CCatDisplayItemMgr* view = m_engine.View();
    ASSERT_EQ(view->Refresh(), S_OK);
    CItemIdList none;
    EXPECT_EQ(view->ShowSimilarItems(&none), S_OK);
    EXPECT_EQ(view->GetVisibleIds().size(), 6u);
    for (LONG seed : {2, 5}) {
        CItemIdList items;
        items.Add(seed);
        ASSERT_EQ(view->ShowSimilarItems(&items), S_OK);
        // The category of the earlier search was deleted: one results category at a time.
        CIdBstrList list;
        m_engine.Categories()->GetCategoryList(&list, nullptr);
        ASSERT_EQ(list.m_entries.size(), 1u);
        EXPECT_EQ(list.m_entries[0].second, U("(Search Results)"));
        ULONG active = 0;
        m_engine.Categories()->GetActiveCategory(&active);
        EXPECT_EQ(active, ULONG(list.m_entries[0].first));
        std::vector<ULONG> shown = view->GetVisibleIds();
        EXPECT_EQ(shown.size(), 5u); // every other item, the seed itself not
        EXPECT_EQ(std::count(shown.begin(), shown.end(), ULONG(seed)), 0);
    }
}
