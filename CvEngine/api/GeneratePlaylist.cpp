/*
 * Turns the options into a list of catalog ids and installs it as the playlist. Candidates are
 * shuffled, then filtered or checked for existence, and cut last; the mix is touched only when ids
 * remain and the mix manager answers. The process-wide generator is shared state: seeding and
 * building both hold g_randomLock, while the step functions draw from the generator they are
 * given.
 */
#include "GeneratePlaylist.h"

#include <mutex>
#include <utility>

#include "CCatItem.h"
#include "CCatalog.h"
#include "CCategory.h"
#include "CCategoryManager.h"
#include "CatFields.h"
#include "ICvEngine.h"
#include "IMixManager.h"
#include "VectorItemIdList.h"

namespace {

std::mutex g_randomLock;

// Callers hold g_randomLock, since every draw changes the generator's state.
std::mt19937& Generator()
{
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

} // namespace

void SeedGeneratePlaylist(uint32_t seed)
{
    std::lock_guard<std::mutex> hold(g_randomLock);
    Generator().seed(seed);
}

void CollectLibraryItemIds(CCatalog& catalog, std::vector<LONG>& ids)
{
    CCatItem* raw = nullptr;
    for (unsigned i = 0; catalog.GetLibraryItemAt(i, &raw); ++i) {
        CCatItemPtr item(raw);
        const LONG id = item->GetCatalogId();
        // Hidden items (the metronome's clicks, files that are gone) are not the user's music.
        if (item->IsPresent() && catalog.IsSoundEffect(ULONG(id)) != S_OK)
            ids.push_back(id);
    }
}

void CollectCategoryItemIds(ICvEngine& engine, LONG categoryId, std::vector<LONG>& ids)
{
    CSmartPtr<CCategoryManager> categories;
    QueryCategoryManager(&engine, &categories);
    CCategoryPtr category;
    if (!categories || categories->GetCategory(ULONG(categoryId), &category) != S_OK || !category)
        return;
    std::vector<ULONG> members;
    (void)category->GetMemberIds(&members);
    for (ULONG id : members)
        ids.push_back(LONG(id));
}

bool IsInTempoRange(int32_t low, int32_t high, float bpm)
{
    // 0 stands for an unknown tempo and fails even when low is 0 or less. With 120 to 128, 128.0
    // passes and 128.4 does not.
    return bpm != 0.0f && bpm >= float(low) && bpm <= float(high);
}

DWORD MapGenerateTextField(int32_t textField)
{
    switch (textField) {
    case 0: return CATFIELD_ARTIST_NAME;
    case 1: return CATFIELD_ALBUM_NAME;
    case 2: return CATFIELD_YEAR;
    case 3: return CATFIELD_GENRE;
    default: return 0;
    }
}

bool MatchesGenerateText(const GeneratePlaylistOptions& options, CCatItem& item)
{
    CCVString text;
    // An answer of 0 is no match, even when the wanted text is empty.
    if (item.GetFieldText(MapGenerateTextField(options.textField), &text) == 0)
        return false;
    return text == options.text;
}

bool PassesGenerateFilter(const GeneratePlaylistOptions& options, CCatalog& catalog, LONG catalogId)
{
    CCatItemPtr item = catalog.GetItem(ULONG(catalogId));
    if (!item)
        return false;
    if (options.useTempoRange) {
        float bpm = 0.0f;
        if (item->GetBpm(&bpm) == 0)
            return false;
        // The tempo range decides alone; a text filter set as well is not looked at.
        return IsInTempoRange(options.tempoLow, options.tempoHigh, bpm);
    }
    if (options.useText)
        return MatchesGenerateText(options, *item);
    return true;
}

void ShuffleItemIds(std::vector<LONG>::iterator first, std::vector<LONG>::iterator last, std::mt19937& random)
{
    const auto count = last - first;
    // Position k swaps with one drawn from 0 to k, itself included, which keeps all orders equally
    // likely. For 4 items the draws are from 0..3, 0..2 and 0..1. With 0 or 1 items the loop does
    // not run.
    for (auto k = count - 1; k > 0; --k) {
        std::uniform_int_distribution<std::ptrdiff_t> pick(0, k);
        const auto j = pick(random);
        if (j != k)
            std::swap(first[k], first[j]);
    }
}

std::vector<LONG> BuildGeneratedPlaylist(ICvEngine& engine, const GeneratePlaylistOptions& options,
                                         std::mt19937& random)
{
    std::vector<LONG> ids;
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(&engine, &catalog);
    if (!catalog)
        return ids;
    if (options.useCategory && options.categoryId != 0)
        CollectCategoryItemIds(engine, options.categoryId, ids);
    else
        CollectLibraryItemIds(*catalog, ids);
    // Shuffling before the cut makes the kept items a random choice, not the first ones of the
    // library.
    ShuffleItemIds(ids.begin(), ids.end(), random);

    if (options.useTempoRange || options.useText) {
        // Items after the count is reached are not examined (they are cut anyway).
        std::vector<LONG> kept;
        for (LONG id : ids) {
            if (options.limitCount && kept.size() >= options.count)
                break;
            if (PassesGenerateFilter(options, *catalog, id))
                kept.push_back(id);
        }
        ids = std::move(kept);
    } else {
        // An id whose item left the library would make no track.
        std::erase_if(ids, [&](LONG id) { return !catalog->GetItem(ULONG(id)); });
    }
    // This trims the unfiltered list, since the filtered one already stopped at count. A count of
    // 0 gives an empty list, and GeneratePlaylist then leaves the playlist alone.
    if (options.limitCount && ids.size() > options.count)
        ids.resize(options.count);
    return ids;
}

void GeneratePlaylist(ICvEngine& engine, const GeneratePlaylistOptions& options)
{
    std::vector<LONG> ids;
    {
        // The lock covers all draws of one list and ends before the mix is edited.
        std::lock_guard<std::mutex> hold(g_randomLock);
        ids = BuildGeneratedPlaylist(engine, options, Generator());
    }
    // Nothing matched: the playlist the user has stays.
    if (ids.empty())
        return;
    void* p = nullptr;
    if (FAILED(engine.QueryInterface(IID_IMixManager, &p)) || p == nullptr)
        return;
    // The mix manager is in hand before the old playlist is cleared, so a missing one leaves it as
    // it was.
    auto* mix = static_cast<IMixManager*>(p);
    (void)engine.ClearPlayList();
    VectorItemIdList list(std::move(ids));
    (void)mix->InsertCatalogItems(&list, 0);
    mix->Release();
}
