// The plot store: level queries against the overview bytes of a real cache file, loading on the
// loader thread with repeated requests answered from the cache, the rebuild request for an item
// without a cache file, eviction of the least recently used store, and the results cache.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "AnalysisServiceKit.h"
#include "CFingerprint.h"
#include "CPlotFile.h"
#include "CPlotFileManager.h"
#include "CPlotStore.h"
#include "CPlotStoreManager.h"
#include "CProfResultsCache.h"
#include "CProfileBuilder.h"
#include "TestSignals.h"
#include "TimeConversion.h"

using namespace cvtest;

namespace {

// A wave file and its cache file beside it, with the overview read back for reference.
struct CachedTrack {
    std::string path;
    std::vector<BYTE> bytes;
    // Number of audio frames that one overview byte stands for, so byte i covers the frames from i
    // * framesPerByte up to, but not including, (i + 1) * framesPerByte.
    WORD framesPerByte = 0;
    DWORD rate = 0;
    INT64 frames = 0;
};

// Writes a 12-second test track, analyses it so that the builder leaves a cache file, then reopens
// that file through cacheFiles and copies its overview into out. Returns false at the first step
// that fails. By then out may be partly filled, so callers assert on the result before using it.
bool MakeCachedTrack(const ScratchFolder& folder, const std::string& name, CPlotFileManager* cacheFiles, CachedTrack* out)
{
    KickBassSpec pattern;
    pattern.seconds = 12.0;
    out->path = folder.Path(name);
    if (!WriteWave16(out->path, MakeKickAndBass(pattern).samples, kRate))
        return false;
    CCatItem* item = new CCatItem(nullptr, Wide(out->path));
    item->ComputeMusicFileId();
    CProfileBuilder builder;
    CProfResults results;
    const BOOL written = builder.AnalyzeTrack(nullptr, item, cacheFiles, &results, nullptr, nullptr);
    // Released before the result is checked, so the early return below does not leak the item.
    item->Release();
    if (!written)
        return false;
    CPlotFile* file = nullptr;
    CCVString cachePath;
    CPlotFileManager::GetSideFileName(&cachePath, Wide(out->path));
    if (!cacheFiles->OpenPlotFileAt(cachePath, &file))
        return false;
    // The outcome is kept in ok instead of returning at once, so the file is closed below whether
    // or not the read succeeds. The buffer must have its full size before ReadPlotData writes into
    // it.
    bool ok = file->ReadPlot() != FALSE;
    if (ok) {
        out->bytes.resize(file->GetPlotByteCount());
        ok = file->ReadPlotData(out->bytes.data(), &out->framesPerByte) != FALSE;
        out->rate = file->GetSampleRate();
        out->frames = file->GetFrameCount();
    }
    cacheFiles->ClosePlotFile(file);
    return ok;
}

// The first microsecond whose frame (rate * us / 1e6, truncated) is frame.
INT64 UsOfFrame(INT64 frame, DWORD rate)
{
    // Rounds up, because a truncated time would fall in the previous frame. At rate 44100, frame 1
    // gives 1044099 / 44100 = 23 us, and 23 us maps back to frame 1 (1.01). Plain division would
    // give 22 us, which maps to frame 0 (0.97).
    return (frame * 1000000 + rate - 1) / rate;
}

// Checks GetLevel before loading, with data and after unloading. Expected levels are computed from
// the bytes read separately by MakeCachedTrack, so the store is not compared with itself.
TEST(PlotStore, LevelsFollowTheOverviewBytes)
{
    ScratchFolder folder("plot-levels");
    CPlotFileManager cacheFiles;
    CachedTrack track;
    ASSERT_TRUE(MakeCachedTrack(folder, "a.wav", &cacheFiles, &track));
    // The cases below index blocks up to 20, so a shorter overview would make them meaningless.
    ASSERT_GT(track.bytes.size(), 40u);
    ASSERT_GT(track.framesPerByte, 1);

    CPlotStore* store = new CPlotStore(3);
    BYTE level = 77;
    BOOL crosses = FALSE;
    EXPECT_EQ(store->GetLevel(0, 1000, FALSE, &level, &crosses), S_FALSE);
    // A query on an empty store must leave the output alone, so the preset 77 has to survive.
    EXPECT_EQ(level, 77);

    CPlotFile* file = nullptr;
    CCVString cachePath;
    CPlotFileManager::GetSideFileName(&cachePath, Wide(track.path));
    ASSERT_TRUE(cacheFiles.OpenPlotFileAt(cachePath, &file));
    EXPECT_TRUE(store->Load(file));
    // The file is closed before the first query with data, so the store has to answer without it.
    cacheFiles.ClosePlotFile(file);
    ASSERT_TRUE(store->IsLoaded());

    // Held as INT64 so that products such as 10 * B are computed in 64 bits, like the frame
    // numbers they become.
    const INT64 B = track.framesPerByte;
    const DWORD rate = track.rate;
    const INT64 L = store->GetLengthUs();
    EXPECT_EQ(L, SamplesToMicroseconds(track.frames, rate));
    // Truncated average over the half-open range first to end: bytes 1, 2 and 2 give 5 / 3 = 1.
    // The range must not be empty, or the division is by zero.
    auto mean = [&](size_t first, size_t end) {
        unsigned sum = 0;
        for (size_t i = first; i < end; ++i)
            sum += track.bytes[i];
        return static_cast<BYTE>(sum / (end - first));
    };
    const size_t n = track.bytes.size();
    // The block holding the end time is left out of the average, so blocks 10 to 20 average bytes
    // 10 to 19, but a query within one block returns that block's byte. Looped times are reduced
    // by whole track lengths, also from below zero. With L at 12000000, the case across the end
    // runs from 10800000 to 13200000, which wraps to 1200000; such a range reports level 0 and
    // sets crosses.
    const struct {
        const char* name;
        INT64 start;
        INT64 end;
        BOOL looped;
        BYTE level;
        BOOL crosses;
    } cases[] = {
        {"inside one block", UsOfFrame(10 * B, rate), UsOfFrame(10 * B, rate), FALSE, track.bytes[10], FALSE},
        {"bytes 10 .. 19", UsOfFrame(10 * B, rate), UsOfFrame(20 * B, rate), FALSE, mean(10, 20), FALSE},
        {"end block past the last byte", UsOfFrame(5 * B, rate), UsOfFrame(static_cast<INT64>(n) * B, rate), FALSE, 0, FALSE},
        {"start after end", UsOfFrame(20 * B, rate), UsOfFrame(10 * B, rate), FALSE, 0, FALSE},
        {"end before the track", -2000000, -1000000, FALSE, 0, FALSE},
        {"start beyond the track", L + 1, L + 100000, FALSE, 0, FALSE},
        {"start before the track reads from 0", -1000000, UsOfFrame(5 * B, rate), FALSE, mean(0, 5), FALSE},
        {"looped across the end", L * 9 / 10, L * 11 / 10, TRUE, 0, TRUE},
        {"looped across zero", -1000, 1000, TRUE, 0, TRUE},
        {"looped second pass", L + UsOfFrame(10 * B, rate), L + UsOfFrame(20 * B, rate), TRUE, mean(10, 20), FALSE},
        {"looped negative pass", -L + UsOfFrame(10 * B, rate), -L + UsOfFrame(20 * B, rate), TRUE, mean(10, 20), FALSE},
    };
    for (const auto& c : cases) {
        // Both outputs are reset for each case so that a value left by the previous one cannot
        // pass. The 2 for crosses is neither TRUE nor FALSE, so a query that fails to write it is
        // caught.
        level = 77;
        crosses = 2;
        EXPECT_EQ(store->GetLevel(c.start, c.end, c.looped, &level, &crosses), S_OK) << c.name;
        EXPECT_EQ(level, c.level) << c.name;
        EXPECT_EQ(crosses, c.crosses) << c.name;
    }
    ULONG id = 0;
    EXPECT_EQ(store->GetCatalogId(&id), S_OK);
    EXPECT_EQ(id, 3u);
    // Unloading drops the data but not the object: the store can still be queried and answers
    // S_FALSE, as it did before loading. Only Release gives up the reference.
    store->Unload();
    EXPECT_EQ(store->GetLevel(0, 1000, FALSE, &level, &crosses), S_FALSE);
    store->Release();
}

// Uses the number of GetItem calls on the catalog as the measure of loads: one after the first
// request, and still one after the repeats.
TEST(PlotStoreManager, LoadsOnTheLoaderAndAnswersRepeatsFromTheCache)
{
    ScratchFolder folder("plot-manager");
    CTestAnalysisCatalog catalog(folder.Path(""));
    CTestEngine engine;
    CPlotFileManager cacheFiles;
    CachedTrack track;
    ASSERT_TRUE(MakeCachedTrack(folder, "a.wav", &cacheFiles, &track));
    catalog.AddItem(8, track.path);
    CPlotStoreManager manager(&engine, &cacheFiles, &catalog);

    CPlotStore* first = nullptr;
    ASSERT_TRUE(manager.GetPlotStore(8, &first));
    // GetPlotStore may return before the data is there, so the test polls the store until the
    // loader has filled it.
    ASSERT_TRUE(WaitFor([&] { return first->IsLoaded() != FALSE; }, 30));
    // Waited for separately, since a loaded store does not prove that its message has been posted
    // yet.
    ASSERT_TRUE(WaitFor([&] { return engine.Count(UIUPDATE_TRACKPLOT_LOADED, 8) == 1; }, 5));
    EXPECT_EQ(catalog.GetItemCalls(), 1u);

    // Repeats: the same store, no further read.
    CPlotStore* second = nullptr;
    ASSERT_TRUE(manager.GetPlotStore(8, &second));
    EXPECT_EQ(second, first);
    EXPECT_TRUE(manager.RequestPlot(8));
    // Gives the loader time to act on a repeat, so that the unchanged counts below mean something.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(catalog.GetItemCalls(), 1u);
    EXPECT_EQ(engine.Count(UIUPDATE_TRACKPLOT_LOADED, 8), 1u);
    BYTE level = 0;
    BOOL crosses = FALSE;
    EXPECT_EQ(first->GetLevel(0, 500000, FALSE, &level, &crosses), S_OK);

    // Released as often as obtained: gone on the second release; a third finds nothing.
    EXPECT_TRUE(manager.ReleasePlotStore(8));
    EXPECT_EQ(manager.GetCachedCount(), 1u);
    // The two GetPlotStore calls are balanced by two releases. RequestPlot above adds no use of
    // its own, or the store would still be cached after this one.
    EXPECT_TRUE(manager.ReleasePlotStore(8));
    EXPECT_EQ(manager.GetCachedCount(), 0u);
    EXPECT_FALSE(manager.ReleasePlotStore(8));
    // The pointers handed out carry their own references, apart from the manager's count, so each
    // is released once even though the cache has already let the store go.
    first->Release();
    second->Release();
    EXPECT_TRUE(manager.WaitLoader());
}

// No cache file: one rebuild job is asked for, the store answers S_FALSE, a second request asks
// for nothing more; LoadNow after the analysis loads it.
TEST(PlotStoreManager, MissingCacheFileAsksForOneAnalysis)
{
    ScratchFolder folder("plot-rebuild");
    CTestAnalysisCatalog catalog(folder.Path(""));
    CTestEngine engine;
    CPlotFileManager cacheFiles;
    KickBassSpec pattern;
    pattern.seconds = 12.0;
    const std::string path = folder.Path("b.wav");
    ASSERT_TRUE(WriteWave16(path, MakeKickAndBass(pattern).samples, kRate));
    catalog.AddItem(9, path);
    CPlotStoreManager manager(&engine, &cacheFiles, &catalog);

    CPlotStore* store = nullptr;
    ASSERT_TRUE(manager.GetPlotStore(9, &store));
    // The missing file is discovered on the loader thread, so the rebuild request has to be waited
    // for.
    ASSERT_TRUE(WaitFor([&] { return catalog.Rebuilds().size() == 1; }, 30));
    EXPECT_EQ(catalog.CountJobs(), 1);
    BYTE level = 0;
    BOOL crosses = FALSE;
    EXPECT_EQ(store->GetLevel(0, 1000, FALSE, &level, &crosses), S_FALSE);
    manager.RequestPlot(9);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(catalog.Rebuilds().size(), 1u);

    // Does the work of the queued job by hand, as no worker runs in this test; it creates the
    // cache file that LoadNow then finds.
    CCatItem* item = new CCatItem(nullptr, Wide(path));
    item->ComputeMusicFileId();
    CProfileBuilder builder;
    CProfResults results;
    ASSERT_TRUE(builder.AnalyzeTrack(nullptr, item, &cacheFiles, &results, nullptr, nullptr));
    item->Release();
    manager.LoadNow(9);
    // Checked without waiting: LoadNow must have finished the load by the time it returns.
    EXPECT_TRUE(store->IsLoaded());
    EXPECT_EQ(store->GetLevel(0, 1000, FALSE, &level, &crosses), S_OK);
    manager.ReleasePlotStore(9);
    store->Release();
}

// With 257 stores holding data, a request for one without data first unloads the store with the
// oldest stamp (the loaded ones touched since keep theirs); with 256, nothing is unloaded.
TEST(PlotStoreManager, EvictsTheLeastRecentlyUsedBeyond256)
{
    ScratchFolder folder("plot-evict");
    CTestAnalysisCatalog catalog(folder.Path(""));
    CPlotFileManager cacheFiles;
    CachedTrack track;
    ASSERT_TRUE(MakeCachedTrack(folder, "c.wav", &cacheFiles, &track));
    // Two more than 256, so that emptying one store still leaves 257 with data, the count at which
    // a request evicts.
    constexpr ULONG kStores = 258;
    for (ULONG id = 1; id <= kStores; ++id)
        catalog.AddItem(id, track.path); // one shared cache file beside the music file
    CPlotStoreManager manager(nullptr, &cacheFiles, &catalog);
    // One extra slot, so that ids starting at 1 index the vector directly; slot 0 stays null.
    std::vector<CPlotStore*> stores(kStores + 1, nullptr);
    for (ULONG id = 1; id <= kStores; ++id) {
        ASSERT_TRUE(manager.GetPlotStore(id, &stores[id]));
        // In order, so that the stamps follow the ids.
        ASSERT_TRUE(WaitFor([&] { return stores[id]->IsLoaded() != FALSE; }, 30));
    }
    // Store 1 is used again: store 2 is now the oldest.
    manager.RequestPlot(1);
    stores[kStores]->Unload(); // 257 hold data
    // With the last store empty, a count of 257 can only mean that stores 1 to 257 all hold data.
    ASSERT_EQ(manager.GetLoadedCount(), kStores - 1);
    manager.RequestPlot(kStores);
    // The eviction happens inside the request, so it is checked at once, while the load of store
    // 258 is waited for. The count goes from 257 to 256 with store 2 gone, then back to 257.
    EXPECT_FALSE(stores[2]->IsLoaded());
    EXPECT_TRUE(stores[1]->IsLoaded());
    EXPECT_TRUE(stores[3]->IsLoaded());
    ASSERT_TRUE(WaitFor([&] { return stores[kStores]->IsLoaded() != FALSE; }, 30));
    EXPECT_EQ(manager.GetLoadedCount(), kStores - 1);
    // 256 hold data: a request loads its store without unloading the oldest (store 4).
    stores[3]->Unload();
    ASSERT_EQ(manager.GetLoadedCount(), 256u);
    manager.RequestPlot(3);
    // Store 4 is the oldest now that store 2 is gone. It is checked both here and after the load,
    // so an eviction at either moment would show.
    EXPECT_TRUE(stores[4]->IsLoaded());
    ASSERT_TRUE(WaitFor([&] { return stores[3]->IsLoaded() != FALSE; }, 30));
    EXPECT_EQ(manager.GetLoadedCount(), 257u);
    EXPECT_TRUE(stores[4]->IsLoaded());
    for (ULONG id = 1; id <= kStores; ++id) {
        manager.ReleasePlotStore(id);
        stores[id]->Release();
    }
    EXPECT_EQ(manager.GetCachedCount(), 0u);
}

// Level queries from one thread while another requests, unloads and reloads the stores.
TEST(PlotStoreConcurrency, LevelsWhileTheLoaderAndEvictionsChangeTheData)
{
    ScratchFolder folder("plot-threads");
    CTestAnalysisCatalog catalog(folder.Path(""));
    CPlotFileManager cacheFiles;
    CachedTrack track;
    ASSERT_TRUE(MakeCachedTrack(folder, "d.wav", &cacheFiles, &track));
    for (ULONG id = 1; id <= 4; ++id)
        catalog.AddItem(id, track.path);
    CPlotStoreManager manager(nullptr, &cacheFiles, &catalog);
    std::vector<CPlotStore*> stores(5, nullptr);
    // The loads are not waited for, so the level thread may also meet stores that are still empty.
    for (ULONG id = 1; id <= 4; ++id)
        ASSERT_TRUE(manager.GetPlotStore(id, &stores[id]));
    std::atomic<bool> done{false};
    // Results are ignored because S_OK and S_FALSE are both valid while the data comes and goes.
    // Odd ids query looped and even ids not, so both paths run against the changes.
    std::thread ui([&] {
        BYTE level = 0;
        BOOL crosses = FALSE;
        while (!done.load())
            for (ULONG id = 1; id <= 4; ++id)
                (void)stores[id]->GetLevel(0, 2000000, (id & 1) != 0, &level, &crosses);
    });
    for (int round = 0; round < 30; ++round) {
        for (ULONG id = 1; id <= 4; ++id) {
            // Emptied first, since a request for a loaded store is answered from the cache and
            // would give the loader nothing to do.
            stores[id]->Unload();
            manager.RequestPlot(id);
        }
        // Takes ids 1 to 4 in turn (round 0 gives 1, round 3 gives 4, round 4 gives 1 again),
        // loading a store that the loader may be working on at the same moment.
        manager.LoadNow(1 + round % 4);
    }
    // EXPECT and not ASSERT: returning here would destroy a thread that is still joinable, which
    // terminates the process.
    EXPECT_TRUE(WaitFor([&] { return manager.GetLoadedCount() == 4; }, 30));
    done.store(true);
    // The thread must end before the releases below, as it uses the store pointers until it sees
    // done.
    ui.join();
    for (ULONG id = 1; id <= 4; ++id) {
        manager.ReleasePlotStore(id);
        stores[id]->Release();
    }
}

// Follows one id through a miss, a copy in, an overwrite and a removal.
TEST(ProfResultsCache, PutGetOverwriteRemove)
{
    CProfResultsCache cache;
    CProfResults a;
    a.SetTempo(120.0f);
    CProfResults out;
    EXPECT_FALSE(cache.Get(1, &out));
    cache.Put(1, a);
    a.SetTempo(128.0f); // the cache holds a copy
    ASSERT_TRUE(cache.Get(1, &out));
    EXPECT_EQ(out.GetTempo(), 120.0f);
    cache.Put(1, a);
    ASSERT_TRUE(cache.Get(1, &out));
    EXPECT_EQ(out.GetTempo(), 128.0f);
    // The second Put replaced the entry for id 1 and did not add another.
    EXPECT_EQ(cache.GetCount(), 1u);
    // The entry exists at this point, so FALSE here comes from the null output pointer and not
    // from a miss.
    EXPECT_FALSE(cache.Get(1, nullptr));
    cache.Remove(1);
    // Id 2 was never stored; removing an unknown id must do no harm.
    cache.Remove(2);
    EXPECT_FALSE(cache.Get(1, &out));
    EXPECT_EQ(cache.GetCount(), 0u);
}

} // namespace
