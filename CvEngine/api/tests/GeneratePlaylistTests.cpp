// Random playlists from a library of generated items: the filters, the count, the category, an
// empty result that leaves the playlist alone, and the uniformity of the shuffle.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CCatItem.h"
#include "CCatalog.h"
#include "CCategoryManager.h"
#include "CMixManager.h"
#include "CTrackInfo.h"
#include "CatFields.h"
#include "EngineTestSupport.h"
#include "GeneratePlaylist.h"
#include "MixTestTracks.h"
#include "VectorItemIdList.h"

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

// Chi-square bound for 5 degrees of freedom at p = 0.001: a uniform shuffle of three items
// stays below it (with fixed seeds, so the outcome never changes between runs).
constexpr double kChiSquareBound = 20.52;

// One row of the table below. SetUp turns row i into the library file "item<i>.wav" and keeps its
// catalog id in m_ids[i], so a row and its id share one index. The tests work out the expected
// tracks from these rows.
struct LibraryItem {
    float bpm;
    // Both "Alpha" and "alpha" occur, so a text filter that ignored case would find 11 items
    // instead of 8.
    const char16_t* artist;
    // Held as text because it is stored with SetFieldText and matched as text.
    const char16_t* year;
    bool inCategory;
};

// 24 items: 8 within 120..130 BPM (both ends among them), 2 just outside, the rest far off.
const LibraryItem kLibrary[] = {
    {120.0f, u"Alpha", u"2001", true},  {130.0f, u"alpha", u"1999", false}, {125.0f, u"Beta", u"2001", true},
    {121.5f, u"Alpha", u"1999", false}, {128.0f, u"Beta", u"1999", false},  {122.0f, u"Alpha", u"2001", false},
    {126.0f, u"Gamma", u"2010", true},  {129.9f, u"Beta", u"2010", false},  {119.9f, u"Alpha", u"2001", true},
    {130.1f, u"Beta", u"1999", false},  {90.0f, u"alpha", u"2010", false},  {95.0f, u"Alpha", u"2001", false},
    {100.0f, u"Gamma", u"1999", true},  {105.0f, u"Beta", u"2010", false},  {110.0f, u"Alpha", u"1999", false},
    {140.0f, u"Beta", u"2001", false},  {145.0f, u"Gamma", u"2010", true},  {150.0f, u"alpha", u"1999", false},
    {155.0f, u"Beta", u"2001", false},  {160.0f, u"Alpha", u"2010", false}, {165.0f, u"Gamma", u"1999", false},
    {170.0f, u"Beta", u"2001", true},   {80.0f, u"Alpha", u"2010", false},  {85.0f, u"Beta", u"1999", false},
};
constexpr size_t kLibrarySize = sizeof kLibrary / sizeof kLibrary[0];

// gtest builds a new fixture for each TEST_F, so every test starts with its own library and
// category, and a playlist generated in one test can't leak into another.
class GeneratePlaylistTest : public MixLibraryTest {
protected:
    GeneratePlaylistTest() : MixLibraryTest("generate") {}
    void SetUp() override
    {
        // Must come first: m_engine, m_folders and the library helpers used below belong to the
        // base fixture.
        MixLibraryTest::SetUp();
        CSmartPtr<CCategoryManager> categories;
        QueryCategoryManager(m_engine, &categories);
        ASSERT_TRUE(categories);
        ASSERT_EQ(categories->CreateCategory(CCVString(u"Picked"), &m_category), S_OK);
        const fs::path music = m_folders->Root() / "music";
        VectorItemIdList members;
        for (size_t i = 0; i < kLibrarySize; ++i) {
            // The number differs for each file: 1 to 24 here and 999 for the effect below.
            CCatItemPtr item = AddToLibrary(music / ("item" + std::to_string(i) + ".wav"), int(i) + 1);
            ASSERT_TRUE(item);
            item->SetBpm(kLibrary[i].bpm);
            ASSERT_EQ(item->SetFieldText(CATFIELD_ARTIST_NAME, CCVString(kLibrary[i].artist)), S_OK);
            ASSERT_EQ(item->SetFieldText(CATFIELD_YEAR, CCVString(kLibrary[i].year)), S_OK);
            // Appended in table order, which Where() and the tempo check at the end of EdgeCases
            // rely on. The effect's id is never added, so no expected set can contain it.
            m_ids.push_back(item->GetCatalogId());
            if (kLibrary[i].inCategory)
                (void)members.Add(item->GetCatalogId());
        }
        // The members are gathered in the loop and added in one call, once every item exists.
        // Seven rows are marked.
        ASSERT_EQ(categories->AddItemsToCategory(&members, m_category), S_OK);
        // A sound effect never enters a generated playlist.
        ASSERT_TRUE(AddToLibrary(music / "effect.wav", 999, TRUE));
    }
    // Builds an expected set straight from the table, without asking the engine, so a wrong filter
    // in the engine can't also spoil the expectation. It takes a plain function pointer, so the
    // predicate may be InRange or a lambda without captures.
    std::set<LONG> Where(bool (*keep)(const LibraryItem&)) const
    {
        std::set<LONG> out;
        for (size_t i = 0; i < kLibrarySize; ++i)
            if (keep(kLibrary[i]))
                out.insert(m_ids[i]);
        return out;
    }
    // Gives the ids in playlist order and keeps duplicates, so callers can compare orders as well
    // as notice a track that was taken twice.
    std::vector<LONG> MixCatalogIds()
    {
        std::vector<LONG> out;
        for (unsigned i = 0; i < m_mix->GetTracks().GetCount(); ++i)
            out.push_back(m_mix->GetTracks().At(i)->GetCatalogIdValue());
        return out;
    }
    ULONG m_category = 0;
    std::vector<LONG> m_ids;
};

// Both ends count. 120.0 and 130.0 are exact in a float, so the comparison needs no tolerance:
// 120.0 is in, while 119.9 and 130.1 are out.
bool InRange(const LibraryItem& item)
{
    return item.bpm >= 120.0f && item.bpm <= 130.0f;
}

// Each case starts from the same two-track playlist, generates once, and checks either the new
// tracks or that nothing changed. Order is not checked here; the shuffle has its own tests.
TEST_F(GeneratePlaylistTest, EdgeCases)
{
    const std::set<LONG> all = Where([](const LibraryItem&) { return true; });
    const std::set<LONG> inRange = Where(InRange);
    // Guards the table itself: the case "count 5 of 8" would lose its meaning if a changed row
    // moved an item into or out of the range.
    ASSERT_EQ(inRange.size(), 8u);
    const std::set<LONG> alpha = Where([](const LibraryItem& i) { return std::u16string_view(i.artist) == u"Alpha"; });
    const std::set<LONG> year2001 = Where([](const LibraryItem& i) { return std::u16string_view(i.year) == u"2001"; });
    const std::set<LONG> picked = Where([](const LibraryItem& i) { return i.inCategory; });
    const std::set<LONG> pickedInRange = Where([](const LibraryItem& i) { return i.inCategory && InRange(i); });
    // The marked rows at 120.0, 125.0 and 126.0 BPM.
    ASSERT_EQ(pickedInRange.size(), 3u);

    struct Case {
        const char* name;
        GeneratePlaylistOptions options;
        std::set<LONG> from;  // every track comes from here
        size_t count;         // this many tracks; 0: the playlist stays as it was
        bool wholeSet;        // the tracks are all of `from`
    };
    // Each case sets only the options it is about; the others keep the defaults of
    // GeneratePlaylistOptions. The filler runs at once, so the lambdas that capture this to read
    // m_category don't outlive the test.
    auto options = [](auto fill) {
        GeneratePlaylistOptions o;
        fill(o);
        return o;
    };
    const std::vector<Case> cases = {
        {"no filter, no count: the whole library in some order, sound effects aside",
         options([](GeneratePlaylistOptions&) {}), all, all.size(), true},
        {"count 5 of 8 in 120..130", options([](GeneratePlaylistOptions& o) {
             // Any five of the eight are right, so this case checks the number, the origin and the
             // absence of repeats, but not which five came.
             o.limitCount = true;
             o.count = 5;
             o.useTempoRange = true;
             o.tempoLow = 120;
             o.tempoHigh = 130;
         }),
         inRange, 5, false},
        {"120..130 takes 120.0 and 130.0, not 119.9 or 130.1", options([](GeneratePlaylistOptions& o) {
             o.useTempoRange = true;
             o.tempoLow = 120;
             o.tempoHigh = 130;
         }),
         inRange, inRange.size(), true},
        {"tempo range and text: the text is ignored", options([](GeneratePlaylistOptions& o) {
             o.useTempoRange = true;
             o.tempoLow = 120;
             o.tempoHigh = 130;
             // No item has this artist. If the text were applied along with the tempo range, the
             // result would be empty instead of the eight items in range.
             o.useText = true;
             o.textField = 0;
             o.text = u"Nobody";
         }),
         inRange, inRange.size(), true},
        {"artist Alpha, case-sensitive", options([](GeneratePlaylistOptions& o) {
             o.useText = true;
             o.textField = 0;
             o.text = u"Alpha";
         }),
         alpha, alpha.size(), true},
        {"year 2001", options([](GeneratePlaylistOptions& o) {
             o.useText = true;
             o.textField = 2;
             o.text = u"2001";
         }),
         year2001, year2001.size(), true},
        {"category 0 with useCategory: the whole library", options([](GeneratePlaylistOptions& o) {
             o.useCategory = true;
             o.categoryId = 0;
         }),
         all, all.size(), true},
        {"a category", options([this](GeneratePlaylistOptions& o) {
             o.useCategory = true;
             o.categoryId = int32_t(m_category);
         }),
         picked, picked.size(), true},
        {"a category and a tempo range", options([this](GeneratePlaylistOptions& o) {
             o.useCategory = true;
             o.categoryId = int32_t(m_category);
             o.useTempoRange = true;
             o.tempoLow = 120;
             o.tempoHigh = 130;
         }),
         pickedInRange, pickedInRange.size(), true},
        {"a count above the matches", options([](GeneratePlaylistOptions& o) {
             // The count is an upper limit only: with eight matches, 100 gives eight tracks, with
             // no repeats to fill up.
             o.limitCount = true;
             o.count = 100;
             o.useTempoRange = true;
             o.tempoLow = 120;
             o.tempoHigh = 130;
         }),
         inRange, inRange.size(), true},
        {"count 3 without filter", options([](GeneratePlaylistOptions& o) {
             o.limitCount = true;
             o.count = 3;
         }),
         all, 3, false},
        {"nothing in the range: unchanged", options([](GeneratePlaylistOptions& o) {
             // The fastest item has 170 BPM, so nothing matches.
             o.useTempoRange = true;
             o.tempoLow = 200;
             o.tempoHigh = 210;
         }),
         {}, 0, false},
        {"count 0: unchanged", options([](GeneratePlaylistOptions& o) {
             // With limitCount set, 0 means no tracks at all, not "no limit".
             o.limitCount = true;
             o.count = 0;
         }),
         {}, 0, false},
        {"text that no item has: unchanged", options([](GeneratePlaylistOptions& o) {
             o.useText = true;
             o.textField = 0;
             // The artists are spelled "Alpha" and "alpha" only, so an exact match finds nothing.
             o.text = u"ALPHA";
         }),
         {}, 0, false},
        {"a text field that names no field: unchanged", options([](GeneratePlaylistOptions& o) {
             o.useText = true;
             o.textField = 9;
             o.text = u"";
         }),
         {}, 0, false},
        {"a category that does not exist: unchanged", options([](GeneratePlaylistOptions& o) {
             o.useCategory = true;
             o.categoryId = 987654;
         }),
         {}, 0, false},
    };

    // Seeded once for all cases, so adding or moving a case changes the draws of those after it.
    // The expectations hold for any draw.
    SeedGeneratePlaylist(12345);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A playlist of its own before each case.
        VectorItemIdList before;
        (void)before.Add(m_ids[10]);
        (void)before.Add(m_ids[11]);
        ASSERT_EQ(m_engine->ClearPlayList(), S_OK);
        ASSERT_EQ(m_mix->InsertCatalogItems(&before, 0), S_OK);
        // Copies, so the later comparison is with the tracks as they were, even if the playlist's
        // own objects are replaced.
        CTrackInfoContainer previous;
        ASSERT_EQ(previous.AppendCopiesOf(m_mix->GetTracks()), S_OK);
        // Read after the clear and the insert, so that only an undo step added by the generator
        // would change it.
        const LONG snapshots = m_mix->GetUndoManager().GetUndoCount();
        // Drops the messages of the preparation; otherwise the insert's own notice could be taken
        // for one from the generator.
        m_front->Clear();

        GeneratePlaylist(*m_engine, c.options);

        // Unchanged means three things: equal tracks in the same order, no new undo step and no
        // change notice to the front view.
        if (c.count == 0) {
            ASSERT_EQ(m_mix->GetTracks().GetCount(), previous.GetCount());
            for (unsigned i = 0; i < previous.GetCount(); ++i)
                EXPECT_TRUE(CTrackInfo::IsEqual(m_mix->GetTracks().At(i), previous.At(i))) << i;
            EXPECT_EQ(m_mix->GetUndoManager().GetUndoCount(), snapshots);
            EXPECT_TRUE(m_front->TakeCodes({UIUPDATE_MIX_CHANGED}).empty());
            continue;
        }
        const std::vector<LONG> got = MixCatalogIds();
        ASSERT_EQ(got.size(), c.count);
        // A set drops repeats, so a track that was taken twice makes it smaller than the list.
        const std::set<LONG> distinct(got.begin(), got.end());
        EXPECT_EQ(distinct.size(), got.size());
        for (LONG id : got)
            EXPECT_TRUE(c.from.count(id)) << id;
        if (c.wholeSet)
            EXPECT_EQ(distinct, c.from);
    }
    // The items kept their tempi throughout (the analysis of the files sets none over them).
    for (size_t i = 0; i < kLibrarySize; ++i) {
        CCatItemPtr item = m_catalog->GetItem(ULONG(m_ids[i]));
        // No row has a tempo of 0, so a GetBpm that wrote nothing would fail the comparison.
        float bpm = 0.0f;
        ASSERT_TRUE(item);
        item->GetBpm(&bpm);
        EXPECT_EQ(bpm, kLibrary[i].bpm) << i;
    }
}

// The same seed gives the same playlist; the playlist is the library in a shuffled order.
TEST_F(GeneratePlaylistTest, SeededGeneratorRepeats)
{
    GeneratePlaylistOptions options;
    SeedGeneratePlaylist(77);
    GeneratePlaylist(*m_engine, options);
    const std::vector<LONG> first = MixCatalogIds();
    // Seeding again restarts the sequence; without it the second call would go on from where the
    // first one stopped. The equal lists also show that a new playlist replaces the old one
    // instead of being appended.
    SeedGeneratePlaylist(77);
    GeneratePlaylist(*m_engine, options);
    EXPECT_EQ(MixCatalogIds(), first);
    ASSERT_EQ(first.size(), kLibrarySize);
    EXPECT_NE(first, m_ids); // 24! orders: the library's own order would be a fault
}

// An engine that was never started has no library and no mix manager: nothing happens.
TEST(GeneratePlaylistWithoutEngine, DoesNothing)
{
    EngineFolders folders("generate-none");
    auto* engine = new CCvEngineMain();
    GeneratePlaylistOptions options;
    GeneratePlaylist(*engine, options);
    std::mt19937 random(3);
    // The same holds one step lower, where the caller passes the random generator and gets the
    // list back.
    EXPECT_TRUE(BuildGeneratedPlaylist(*engine, options, random).empty());
    engine->Release();
}

TEST(GeneratePlaylistFilter, TempoRangeAndTextFields)
{
    struct Range {
        int32_t low;
        int32_t high;
        float bpm;
        bool in;
    };
    // Both ends are included, a tempo of 0 is refused even where the range spans it, and a
    // reversed range such as 130..120 holds nothing.
    const Range ranges[] = {
        {120, 130, 120.0f, true},   {120, 130, 130.0f, true},  {120, 130, 119.99f, false},
        {120, 130, 130.01f, false}, {120, 130, 125.0f, true},  {-10, 10, 0.0f, false}, // unknown tempo
        {0, 0, 0.0f, false},        {130, 120, 125.0f, false},
    };
    for (const Range& r : ranges)
        EXPECT_EQ(IsInTempoRange(r.low, r.high, r.bpm), r.in) << r.low << ".." << r.high << " " << r.bpm;
    // 0 to 3 name a field; values on either side of them map to 0, meaning no field.
    const std::pair<int32_t, DWORD> fields[] = {{0, CATFIELD_ARTIST_NAME}, {1, CATFIELD_ALBUM_NAME}, {2, CATFIELD_YEAR},
                                                {3, CATFIELD_GENRE},       {4, 0},                    {-1, 0}};
    for (const auto& [value, field] : fields)
        EXPECT_EQ(MapGenerateTextField(value), field) << value;
}

// Chi-square statistic of the six orders of three items over `draws` shuffles.
template <class Shuffle>
double ChiSquareOfOrders(Shuffle shuffle, int draws, std::map<std::vector<LONG>, int>* counts)
{
    // Every draw starts again from 1, 2, 3. Shuffling the previous result further would even out a
    // biased shuffle and hide its fault. `counts` must be empty at the start, since it is added
    // to.
    for (int i = 0; i < draws; ++i) {
        std::vector<LONG> ids = {1, 2, 3};
        shuffle(ids);
        ++(*counts)[ids];
    }
    const double expected = double(draws) / 6.0;
    double chi = 0.0;
    for (const auto& [order, n] : *counts)
        chi += (n - expected) * (n - expected) / expected;
    // An order that never came has no entry in the map, yet its term is (0 - expected)² / expected
    // = expected. With 6000 draws that is 1000 for each one, far above the bound.
    chi += double(6 - counts->size()) * expected; // orders that never came
    return chi;
}

// With fixed seeds every order of three items comes about equally often; a shuffle that swaps
// each place with any place (a known biased one) does not pass the same bound.
TEST(GeneratePlaylistShuffle, OrdersOfThreeAreUniform)
{
    for (uint32_t seed : {1u, 2u, 3u, 42u, 2024u}) {
        std::mt19937 random(seed);
        std::map<std::vector<LONG>, int> counts;
        // One generator runs through all 6000 shuffles of a seed, so each order is expected about
        // 1000 times.
        const double chi = ChiSquareOfOrders([&](std::vector<LONG>& ids) { ShuffleItemIds(ids.begin(), ids.end(), random); },
                                             6000, &counts);
        EXPECT_EQ(counts.size(), 6u) << seed;
        EXPECT_LT(chi, kChiSquareBound) << seed;
    }
    std::mt19937 random(1);
    std::map<std::vector<LONG>, int> counts;
    const double biased = ChiSquareOfOrders(
        [&](std::vector<LONG>& ids) {
            // Three swaps with three choices each give 27 equally likely paths, which six orders
            // can't share evenly: each order gets 4 or 5 of them, so about 889 or 1111 of 6000
            // draws. That puts the statistic near 74, which shows that the bound can tell a biased
            // shuffle from a uniform one.
            for (size_t k = 0; k < ids.size(); ++k)
                std::swap(ids[k], ids[std::uniform_int_distribution<size_t>(0, ids.size() - 1)(random)]);
        },
        6000, &counts);
    EXPECT_GT(biased, kChiSquareBound);
}

// With fewer than two items there is nothing to swap; the shuffle must accept an empty range and
// leave a single id in place.
TEST(GeneratePlaylistShuffle, EmptyAndSingleLists)
{
    std::mt19937 random(5);
    std::vector<LONG> none;
    ShuffleItemIds(none.begin(), none.end(), random);
    EXPECT_TRUE(none.empty());
    std::vector<LONG> one = {9};
    ShuffleItemIds(one.begin(), one.end(), random);
    EXPECT_EQ(one, std::vector<LONG>{9});
}

} // namespace
