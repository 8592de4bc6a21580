// The analysis work queue (CProfileBuildManager) over the real job table: a library of generated
// tracks in four formats analysed by priority with progress per item, a stop in the middle and a
// restart that finishes the rest, files that can never be analysed, the bounded stop, the idle
// message and the preset jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "AnalysisServiceKit.h"
#include "CAnalysisSignalConverter.h"
#include "CCatalogAnalysisAdapter.h"
#include "CCvEngineApp.h"
#include "CPlotFileManager.h"
#include "CProfileBuildManager.h"
#include "CTrackPreset.h"
#include "KeyProfiles.h"
#include "TestSignals.h"

using namespace cvtest;

namespace {

// The worker analyses at a low priority, so on a busy machine it goes slowly: the waits are
// bounded by the silence between its messages, never by the length of the whole run.
constexpr double kStallSeconds = 120.0;

enum class Format { Wave44, Wave48Stereo, Mp3, Flac };

const char* FormatName(Format f)
{
    switch (f) {
    case Format::Wave44: return "wav";
    case Format::Wave48Stereo: return "wav48";
    case Format::Mp3: return "mp3";
    default: return "flac";
    }
}

// Writes a kick-and-bass track at bpm in the format: the wave file byte by byte, the others by
// ffmpeg, lame and flac from it. The path, or "" when a tool failed.
std::string MakeTrack(const ScratchFolder& folder, int index, double bpm, Format format, double seconds = 32.0)
{
    KickBassSpec pattern;
    pattern.bpm = bpm;
    pattern.seconds = seconds;
    const KickBassSignal signal = MakeKickAndBass(pattern);
    const std::string base = folder.Path("track" + std::to_string(index));
    const std::string wave = base + ".wav";
    if (!WriteWave16(format == Format::Wave44 ? wave : base + "-src.wav", signal.samples, kRate))
        return "";
    const std::string src = base + "-src.wav";
    switch (format) {
    case Format::Wave44:
        return wave;
    case Format::Wave48Stereo:
        return RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-i", src, "-ar", "48000", "-ac", "2", wave}) ? wave : "";
    case Format::Mp3:
        return RunProgram({"lame", "--quiet", "-b", "192", src, base + ".mp3"}) ? base + ".mp3" : "";
    case Format::Flac:
        return RunProgram({"flac", "-s", "-f", src, "-o", base + ".flac"}) ? base + ".flac" : "";
    }
    return "";
}

bool CacheFileExists(const std::string& musicPath)
{
    return std::filesystem::exists(musicPath + ".cvx");
}

// Progress codes (percent) posted for id, in order.
std::vector<LONG> ProgressOf(CTestEngine& engine, ULONG id)
{
    std::vector<LONG> out;
    for (const UIUPDATE_MSG& m : engine.Messages())
        if (m.code >= UIUPDATE_PROFILE_PROGRESS && m.code <= UIUPDATE_PROFILE_PROGRESS + 100 && m.value == id)
            out.push_back(m.code - UIUPDATE_PROFILE_PROGRESS);
    return out;
}

// 20 tracks of several tempi in four formats, queued at priorities 1 .. 3 before the service
// starts: each gets its tempo and cache file, in priority order (then queue order), with
// progress 0 .. 100 of its own; READY and the final idle message are posted outside catalog calls.
TEST(ProfileBuildManager, AnalysesALibraryByPriority)
{
    ScratchFolder folder("queue-library");
    CTestAnalysisCatalog catalog(folder.Path(""));
    ASSERT_TRUE(catalog.IsOpen());
    CTestEngine engine(&catalog);
    CPlotFileManager cacheFiles;

    const double tempi[20] = {84, 90, 96, 100, 104, 110, 115, 120, 122, 124,
                              126, 128, 130, 132, 135, 138, 140, 145, 150, 160};
    struct Job {
        ULONG id;
        LONG priority;
        double bpm;
        std::string path;
    };
    std::vector<Job> jobs;
    for (int i = 0; i < 20; ++i) {
        const Format format = static_cast<Format>(i % 4);
        Job job{static_cast<ULONG>(100 + i), static_cast<LONG>(3 - i % 3), tempi[i], MakeTrack(folder, i, tempi[i], format)};
        ASSERT_FALSE(job.path.empty()) << FormatName(format);
        catalog.AddItem(job.id, job.path);
        ASSERT_EQ(catalog.AddProfileWorkItem(CProfileBuildManager::kActionAnalyse, job.id, 0, job.priority), S_OK);
        jobs.push_back(job);
    }

    const LONG before = CCvEngineApp::GetLockCount();
    {
        CProfileBuildManager manager(&engine, &cacheFiles, &catalog);
        ASSERT_TRUE(WaitWhilePosting(engine, [&] { return catalog.ResultOrder().size() == jobs.size(); }, kStallSeconds));
        ASSERT_TRUE(WaitWhilePosting(engine, [&] { return engine.CountCode(UIUPDATE_PROFILE_QUEUE_IDLE) >= 1; }, kStallSeconds));
        EXPECT_TRUE(manager.Stop());
    }
    EXPECT_EQ(CCvEngineApp::GetLockCount(), before);

    std::vector<Job> byPriority = jobs;
    std::stable_sort(byPriority.begin(), byPriority.end(), [](const Job& a, const Job& b) { return a.priority < b.priority; });
    std::vector<ULONG> expectedOrder;
    for (const Job& j : byPriority)
        expectedOrder.push_back(j.id);
    EXPECT_EQ(catalog.ResultOrder(), expectedOrder);

    const auto results = catalog.Results();
    for (const Job& j : jobs) {
        SCOPED_TRACE(j.path);
        const CProfResults& r = results.at(j.id);
        EXPECT_NEAR(r.GetTempo(), j.bpm, 0.3);
        EXPECT_NE(r.GetMode(), kKeyModeNone); // a key was found
        EXPECT_TRUE(CacheFileExists(j.path));
        EXPECT_EQ(engine.Count(UIUPDATE_PROFILE_READY, j.id), 1u);
        const std::vector<LONG> progress = ProgressOf(engine, j.id);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), 0);
        EXPECT_EQ(progress.back(), 100);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    }
    // The last message of the run: idle, after the last READY.
    const std::vector<UIUPDATE_MSG> all = engine.Messages();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().code, UIUPDATE_PROFILE_QUEUE_IDLE);
    EXPECT_EQ(engine.CountCode(UIUPDATE_PROFILE_QUEUE_IDLE), 1u);
    EXPECT_EQ(engine.PostedInsideCatalog(), 0);
    EXPECT_EQ(catalog.CountJobs(), 0);
}

// A stop in the middle of an analysis: no cache file (nor temporary) for that item, its job and
// the later ones stay; a restart once the check-out has expired finishes the rest.
TEST(ProfileBuildManager, StopInTheMiddleAndRestartFinishTheRest)
{
    ScratchFolder folder("queue-restart");
    CTestAnalysisCatalog catalog(folder.Path(""));
    ASSERT_TRUE(catalog.IsOpen());
    CTestEngine engine(&catalog);
    CPlotFileManager cacheFiles;
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back(MakeTrack(folder, i, 120 + 4 * i, Format::Wave44, 60.0));
        catalog.AddItem(static_cast<ULONG>(i + 1), paths.back());
        catalog.AddProfileWorkItem(CProfileBuildManager::kActionAnalyse, static_cast<ULONG>(i + 1), 0, 3);
    }
    {
        // In the middle of the second item's feed: the stop is asked for from the worker's own
        // progress message, so it lands there on every machine. The hook is in place before
        // the worker starts.
        std::atomic<CProfileBuildManager*> running{nullptr};
        std::atomic<bool> asked{false};
        engine.onPost = [&](LONG code, ULONG value) {
            CProfileBuildManager* m = running.load();
            if (m != nullptr && value == 2 && code > UIUPDATE_PROFILE_PROGRESS &&
                code < UIUPDATE_PROFILE_PROGRESS + 90 && !asked.exchange(true))
                m->RequestStop();
        };
        CProfileBuildManager manager(&engine, &cacheFiles, &catalog);
        running.store(&manager);
        ASSERT_TRUE(WaitWhilePosting(engine, [&] { return asked.load(); }, kStallSeconds));
        // The cancel ends the analysis of item 2 within the stop's own bound: no READY for it
        // (below), and the worker has ended.
        EXPECT_TRUE(manager.Stop());
        engine.onPost = nullptr; // the worker has ended
    }
    EXPECT_EQ(catalog.ResultOrder(), std::vector<ULONG>{1});
    EXPECT_TRUE(CacheFileExists(paths[0]));
    EXPECT_FALSE(CacheFileExists(paths[1]));
    EXPECT_EQ(engine.Count(UIUPDATE_PROFILE_READY, 2), 0u);
    // Music files (4 and their sources' none) plus the one cache file: no temporary left.
    size_t cacheLike = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Get()))
        cacheLike += entry.path().string().find(".cvx") != std::string::npos ? 1 : 0;
    EXPECT_EQ(cacheLike, 1u);
    EXPECT_EQ(catalog.CountJobs(), 3);

    // Later: the stopped job's check-out has expired.
    catalog.Db().SetTimeForTests(static_cast<INT64>(std::time(nullptr)) + CCatalogDb::kCheckoutSeconds + 1);
    {
        CProfileBuildManager manager(&engine, &cacheFiles, &catalog);
        ASSERT_TRUE(WaitWhilePosting(engine, [&] { return catalog.ResultOrder().size() == 4; }, kStallSeconds));
        manager.Stop();
    }
    catalog.Db().SetTimeForTests(0);
    EXPECT_EQ(catalog.ResultOrder(), (std::vector<ULONG>{1, 2, 3, 4}));
    for (const std::string& p : paths)
        EXPECT_TRUE(CacheFileExists(p)) << p;
    EXPECT_EQ(catalog.CountJobs(), 0);
}

// Jobs that can never succeed end: the item is marked with the reason and the job removed; a job
// for an item the library no longer has is removed; a good file beside them is analysed.
TEST(ProfileBuildManager, FilesThatCannotBeAnalysedEndTheirJobs)
{
    ScratchFolder folder("queue-unreadable");
    CTestAnalysisCatalog catalog(folder.Path(""));
    ASSERT_TRUE(catalog.IsOpen());
    CTestEngine engine(&catalog);
    CPlotFileManager cacheFiles;
    const std::string garbage = folder.Path("garbage.wav");
    FILE* f = std::fopen(garbage.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("RIFF....WAVEnot a format chunk, nothing to play", f);
    std::fclose(f);
    const std::string slow = folder.Path("slow.wav");
    ASSERT_TRUE(WriteWave16(slow, std::vector<float>(40000, 0.1f), 4000));
    const std::string good = MakeTrack(folder, 0, 128, Format::Wave44);

    catalog.AddItem(1, folder.Path("gone.wav"));
    catalog.AddItem(2, garbage);
    catalog.AddItem(3, slow);
    catalog.AddItem(4, good);
    for (ULONG id : {1u, 2u, 3u, 99u, 4u})
        catalog.AddProfileWorkItem(CProfileBuildManager::kActionAnalyse, id, 0, 3);
    {
        CProfileBuildManager manager(&engine, &cacheFiles, &catalog);
        ASSERT_TRUE(WaitWhilePosting(engine, [&] { return engine.CountCode(UIUPDATE_PROFILE_QUEUE_IDLE) >= 1; }, kStallSeconds));
        manager.Stop();
    }
    const auto failed = catalog.Failed();
    EXPECT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed.at(1), CProfileBuilder::kHrNoReader);
    EXPECT_EQ(failed.at(2), CProfileBuilder::kHrNoReader);
    EXPECT_EQ(failed.at(3), CAnalysisSignalConverter::kHrRateUnsupported);
    EXPECT_EQ(catalog.ResultOrder(), std::vector<ULONG>{4});
    EXPECT_EQ(catalog.CountJobs(), 0);
    EXPECT_EQ(engine.CountCode(UIUPDATE_PROFILE_READY), 1u);
}

// One idle message after each pass (the first, then one per wake-up); the stop is bounded and
// leaves the live count as it was; queuing an item twice leaves one row; a job of an unknown
// action stays; a preset that needs no alignment is acknowledged unchanged.
TEST(ProfileBuildManager, IdlePassesStopDuplicatesAndPresetJobs)
{
    ScratchFolder folder("queue-idle");
    CTestAnalysisCatalog catalog(folder.Path(""));
    ASSERT_TRUE(catalog.IsOpen());
    CTestEngine engine(&catalog);
    CPlotFileManager cacheFiles;

    std::vector<BYTE> blob = {1, 2, 3, 4};
    LONG presetId = 0;
    ASSERT_TRUE(catalog.Db().SaveNamedTrackPreset(u"Aligned", 5, blob, 1000, &presetId));
    catalog.AddItem(5, folder.Path("none.wav"));
    catalog.AddProfileWorkItem(CProfileBuildManager::kActionApplyPreset, 5, presetId, 1);
    catalog.AddProfileWorkItem(u"XYZ", 5, 0, 1);

    const LONG before = CCvEngineApp::GetLockCount();
    CProfileBuildManager* manager = new CProfileBuildManager(&engine, &cacheFiles, &catalog);
    EXPECT_EQ(CCvEngineApp::GetLockCount(), before + 1);
    ASSERT_TRUE(WaitWhilePosting(engine, [&] { return engine.CountCode(UIUPDATE_PROFILE_QUEUE_IDLE) == 1; }, kStallSeconds));
    manager->Wake();
    ASSERT_TRUE(WaitWhilePosting(engine, [&] { return engine.CountCode(UIUPDATE_PROFILE_QUEUE_IDLE) == 2; }, kStallSeconds));

    // The idle worker is woken by the stop and ends within its bound, without another pass.
    EXPECT_TRUE(manager->Stop());
    EXPECT_EQ(engine.CountCode(UIUPDATE_PROFILE_QUEUE_IDLE), 2u);
    EXPECT_EQ(CCvEngineApp::GetLockCount(), before);

    // The preset job went without a READY; the unknown action stays.
    EXPECT_EQ(engine.CountCode(UIUPDATE_PROFILE_READY), 0u);
    CTrackPreset* preset = new CTrackPreset();
    ASSERT_TRUE(catalog.LoadTrackPreset(preset, presetId));
    EXPECT_EQ(preset->GetData(), blob);
    preset->Release();
    EXPECT_EQ(catalog.CountJobs(), 1);

    // After the stop the queue still records jobs (for the next start), once per item.
    EXPECT_EQ(manager->QueueAnalysis(7), S_OK);
    EXPECT_EQ(manager->QueueAnalysisLow(7), S_OK);
    EXPECT_EQ(catalog.CountJobs(), 2);
    delete manager;
}

// Queue calls from several threads while the worker analyses: every item is analysed once its
// jobs are all done, and nothing is left.
TEST(ProfileBuildManagerConcurrency, QueueCallsFromThreadsWhileTheWorkerRuns)
{
    ScratchFolder folder("queue-threads");
    CTestAnalysisCatalog catalog(folder.Path(""));
    ASSERT_TRUE(catalog.IsOpen());
    CTestEngine engine(&catalog);
    CPlotFileManager cacheFiles;
    for (int i = 0; i < 6; ++i)
        catalog.AddItem(static_cast<ULONG>(i + 1), MakeTrack(folder, i, 100 + 10 * i, Format::Wave44, 6.0));
    CProfileBuildManager manager(&engine, &cacheFiles, &catalog);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&manager, t] {
            for (ULONG id = 1; id <= 6; ++id) {
                if (t == 0)
                    manager.QueueAnalysis(id);
                else if (t == 1)
                    manager.QueueAnalysisNormal(id);
                else
                    manager.QueueAnalysisLow(id);
            }
        });
    for (std::thread& t : threads)
        t.join();
    ASSERT_TRUE(WaitWhilePosting(engine, [&] { return catalog.Results().size() == 6 && catalog.CountJobs() == 0; }, kStallSeconds));
    EXPECT_TRUE(manager.Stop());
    EXPECT_EQ(engine.PostedInsideCatalog(), 0);
}

} // namespace

namespace {

// A catalog with the catalog object's operation names, recording what the adapter asks of it.
struct CNamedCatalog {
    std::vector<std::string> calls;
    CCatItem* item = nullptr;
    HRESULT AddProfileWorkItem(const CCVString&, ULONG, LONG, LONG priority)
    {
        calls.push_back("add" + std::to_string(priority));
        return S_OK;
    }
    HRESULT CheckOutProfileWorkItem(CCVString*, ULONG*, LONG*, ULONG*)
    {
        calls.push_back("checkout");
        return S_FALSE;
    }
    HRESULT DeleteProfileWorkItem(ULONG) { calls.push_back("delete"); return S_OK; }
    BOOL GetItem(ULONG, CCatItem** out)
    {
        calls.push_back("item");
        item->AddRef();
        *out = item;
        return TRUE;
    }
    HRESULT SetProfileResults(ULONG, const CProfResults&, BOOL*) { calls.push_back("results"); return S_OK; }
    void SetProfileFailed(ULONG id, HRESULT reason)
    {
        calls.push_back("failed" + std::to_string(id) + ":" + std::to_string(reason == CProfileBuilder::kHrNoReader));
    }
    BOOL LoadTrackPreset(CTrackPreset*, LONG) { calls.push_back("loadpreset"); return TRUE; }
    HRESULT StoreTrackPreset(CTrackPreset*) { calls.push_back("storepreset"); return S_OK; }
    void QueueProfileRebuild(ULONG) { calls.push_back("rebuild"); }
};

// The adapter forwards each operation by name, with its arguments (what the catalog does with a
// failed item is tested with the catalog itself).
TEST(ProfileBuildManager, CatalogAdapterForwardsByName)
{
    CNamedCatalog named;
    named.item = new CCatItem(nullptr, u"/nowhere/x.wav");
    CCatalogAnalysisAdapter<CNamedCatalog> adapter(&named);
    CCVString action;
    ULONG id = 0, job = 0;
    LONG preset = 0;
    BOOL again = FALSE;
    CProfResults results;
    EXPECT_EQ(adapter.AddProfileWorkItem(u"BPF", 4, 0, 2), S_OK);
    EXPECT_EQ(adapter.CheckOutProfileWorkItem(&action, &id, &preset, &job), S_FALSE);
    adapter.DeleteProfileWorkItem(1);
    adapter.SetProfileResults(4, results, &again);
    adapter.QueueProfileRebuild(4);
    CCatItem* got = nullptr;
    EXPECT_TRUE(adapter.GetItem(4, &got));
    EXPECT_EQ(got, named.item);
    got->Release();
    adapter.SetProfileFailed(4, CProfileBuilder::kHrNoReader);
    adapter.SetProfileFailed(5, CProfileBuilder::kHrReadFailed);
    EXPECT_TRUE(adapter.LoadTrackPreset(nullptr, 1));
    EXPECT_EQ(adapter.StoreTrackPreset(nullptr), S_OK);
    const std::vector<std::string> expected = {"add2", "checkout", "delete", "results", "rebuild", "item",
                                               "failed4:1", "failed5:0", "loadpreset", "storepreset"};
    EXPECT_EQ(named.calls, expected);
    named.item->Release();
}

} // namespace

// Which analysis outcomes end a job for good (the catalog marks the item, the row goes) and which
// leave it for another try when its check-out runs out: a file that cannot be read or holds no
// audio the analysis can take stays so; a cancel, a cache file not written or a shortage may
// pass.
TEST(ProfileBuildManager, OutcomesThatEndAJobForGood)
{
    const struct {
        HRESULT outcome;
        bool permanent;
    } cases[] = {
        {CProfileBuilder::kHrNoReader, true},
        {CProfileBuilder::kHrNoAudio, true},
        {CProfileBuilder::kHrReadFailed, true},
        {CAnalysisSignalConverter::kHrRateUnsupported, true},
        {E_NOTIMPL, true},
        {E_INVALIDARG, true},
        {CProfileBuilder::kHrCancelled, false},
        {CProfileBuilder::kHrCacheNotWritten, false},
        {E_OUTOFMEMORY, false},
        {E_FAIL, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CProfileBuildManager::IsPermanentFailure(c.outcome), c.permanent) << std::hex << c.outcome;
}
