// The catalog with the real analysis services: library items analysed end to end through the
// work queue, their results read back through the catalog, the plot store answering for an
// analysed item, a file gone before its new analysis, and a shut-down in the middle of an
// analysis.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "AnalysisServiceKit.h"
#include "CCatalogAnalysisServices.h"
#include "CPlotFileManager.h"
#include "CProfileBuilder.h"
#include "CatalogTestSupport.h"
#include "KeyProfiles.h"
#include "TestSignals.h"

namespace {

using cattest::CatalogFolders;
using cattest::TestEngine;
using libtest::U;

// Every message the engine's queue received, gathered across reads.
struct MessageLog {
    std::vector<UIUPDATE_MSG> all;
    void Take(TestEngine& engine)
    {
        for (const UIUPDATE_MSG& m : engine.TakeMessages())
            all.push_back(m);
    }
    size_t Count(LONG code, ULONG value) const
    {
        size_t n = 0;
        for (const UIUPDATE_MSG& m : all)
            n += (m.code == code && m.value == value) ? 1 : 0;
        return n;
    }
    bool Progressed(ULONG value) const
    {
        for (const UIUPDATE_MSG& m : all)
            if (m.value == value && m.code > UIUPDATE_PROFILE_PROGRESS && m.code < UIUPDATE_PROFILE_PROGRESS + 100)
                return true;
        return false;
    }
};

// Reads the engine's queue until done() holds or seconds have passed.
template <class F>
bool PumpUntil(TestEngine& engine, MessageLog& log, F done, double seconds)
{
    return cvtest::WaitFor([&] {
        log.Take(engine);
        return done();
    }, seconds);
}

ULONG AddToLibrary(CCatalog* catalog, const std::string& path)
{
    CCatItem* item = nullptr;
    if (!catalog->AddFile(U(path), &item, FALSE, FALSE, FALSE) || item == nullptr)
        return ULONG(-1);
    const ULONG id = ULONG(item->GetCatalogId());
    item->Release();
    return id;
}

bool HasCacheFile(CCatalog* catalog, ULONG catalogId)
{
    CCatItemPtr item = catalog->GetItem(catalogId);
    if (!item)
        return false;
    CCVString path;
    item->GetFileName(&path);
    CMusicFileId id;
    item->GetMusicFileIdValue(&id);
    return catalog->GetPlotFileManager()->PlotFileExists(path, id) != FALSE;
}

TEST(CatalogAnalysis, LibraryItemsAnalysedThroughTheQueueAndPlotStore)
{
    CatalogFolders folders("catalog-analysis", false);
    struct Track {
        double bpm;
        bool mp3;
        std::string path;
        ULONG id = ULONG(-1);
    };
    std::vector<Track> tracks = {{100, false, ""}, {124, false, ""}, {140, false, ""}, {128, true, ""}};
    for (size_t i = 0; i < tracks.size(); ++i) {
        cvtest::KickBassSpec pattern;
        pattern.bpm = tracks[i].bpm;
        pattern.seconds = 24.0;
        const std::string wave = folders.Music("track" + std::to_string(i) + ".wav");
        ASSERT_TRUE(cvtest::WriteWave16(wave, cvtest::MakeKickAndBass(pattern).samples, cvtest::kRate));
        tracks[i].path = wave;
        if (tracks[i].mp3) {
            tracks[i].path = folders.Music("track" + std::to_string(i) + ".mp3");
            ASSERT_TRUE(cattest::RunProgram({"lame", "--quiet", "-b", "192", wave, tracks[i].path}));
            std::filesystem::remove(wave);
        }
    }

    TestEngine engine;
    CCatalog* catalog = engine.Catalog();
    folders.Prepare(catalog);
    catalog->SetServiceFactory(MakeCatalogAnalysisServices(catalog));
    ASSERT_EQ(catalog->Initialize(), S_OK);
    ASSERT_TRUE(catalog->WaitForStartupChecks(30000));
    MessageLog log;

    // Adding the files queues their analysis; the worker runs it and hands the results back.
    for (Track& t : tracks) {
        t.id = AddToLibrary(catalog, t.path);
        ASSERT_NE(t.id, ULONG(-1)) << t.path;
    }
    ASSERT_TRUE(PumpUntil(engine, log, [&] {
        for (const Track& t : tracks)
            if (log.Count(UIUPDATE_PROFILE_READY, t.id) == 0)
                return false;
        return true;
    }, 600));
    for (const Track& t : tracks) {
        SCOPED_TRACE(t.path);
        EXPECT_EQ(log.Count(UIUPDATE_PROFILE_READY, t.id), 1u);
        CCatItemPtr item = catalog->GetItem(t.id);
        ASSERT_TRUE(item);
        CProfResults results;
        ASSERT_TRUE(catalog->GetProfileResults(item.Get(), &results));
        EXPECT_NEAR(results.GetTempo(), t.bpm, 0.3);
        EXPECT_NE(results.GetMode(), kKeyModeNone);
        // The item's own fields, as the views show them.
        float bpm = 0;
        item->GetBpm(&bpm);
        EXPECT_NEAR(bpm, t.bpm, 0.3);
        short key = 0, keyFlags = 0;
        item->GetKey(&key, &keyFlags);
        EXPECT_EQ(WORD(key), results.GetKeyValue());
        EXPECT_EQ(WORD(keyFlags), results.GetMode());
        EXPECT_TRUE(HasCacheFile(catalog, t.id));
    }

    // The plot store loads the analysed item's overview on its loader and answers levels.
    ITrackPlot* plot = nullptr;
    ASSERT_EQ(catalog->GetTrackPlot(tracks[1].id, &plot), S_OK);
    ASSERT_NE(plot, nullptr);
    ULONG plotId = 0;
    EXPECT_EQ(plot->GetCatalogId(&plotId), S_OK);
    EXPECT_EQ(plotId, tracks[1].id);
    BYTE level = 0;
    BOOL crosses = FALSE;
    ASSERT_TRUE(cvtest::WaitFor([&] { return plot->GetLevel(2000000, 4000000, FALSE, &level, &crosses) == S_OK; }, 30));
    EXPECT_GT(level, 0);
    EXPECT_FALSE(crosses);
    EXPECT_EQ(catalog->ReleaseTrackPlot(plot), S_OK);
    plot->Release();
    EXPECT_EQ(catalog->GetTrackPlot(ULONG(99999), &plot), E_FAIL);

    // A file gone before its new analysis: the job ends with the item marked not present.
    std::filesystem::remove(tracks[0].path);
    catalog->QueueProfileRebuild(tracks[0].id);
    ASSERT_TRUE(PumpUntil(engine, log, [&] { return log.Count(UIUPDATE_CATITEM_PRESENT, tracks[0].id) > 0; }, 60));
    EXPECT_FALSE(catalog->GetItem(tracks[0].id)->IsPresent());
    EXPECT_EQ(log.Count(UIUPDATE_PROFILE_READY, tracks[0].id), 1u);

    // A shut-down in the middle of a longer analysis stops the worker at once: no cache file.
    cvtest::KickBassSpec longSpec;
    longSpec.bpm = 118;
    longSpec.seconds = 90.0;
    const std::string longPath = folders.Music("long.wav");
    ASSERT_TRUE(cvtest::WriteWave16(longPath, cvtest::MakeKickAndBass(longSpec).samples, cvtest::kRate));
    const ULONG longId = AddToLibrary(catalog, longPath);
    ASSERT_NE(longId, ULONG(-1));
    ASSERT_TRUE(PumpUntil(engine, log, [&] { return log.Progressed(longId); }, 120));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(catalog->ShutDown(), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(catalog->GetShutDownReport().empty());
    log.Take(engine);
    EXPECT_EQ(log.Count(UIUPDATE_PROFILE_READY, longId), 0u);
    EXPECT_FALSE(HasCacheFile(catalog, longId));
    // The stopped job stays in the table: due again once its check-out has expired.
    catalog->GetDatabase()->SetTimeForTests(INT64(std::time(nullptr)) + CCatalogDb::kCheckoutSeconds + 1);
    ULONG pending = 0;
    ULONG workId = 0;
    ASSERT_EQ(catalog->CheckOutProfileWorkItem(nullptr, &pending, nullptr, &workId), S_OK);
    EXPECT_EQ(pending, longId);
}

// A job left by a shut-down is run at the next start, once the items are loaded: the worker
// must not take it before the item exists (it would be dropped as an item gone). A job that a
// worker of the last session had checked out (it crashed or was stopped in the middle) is due
// at once too, not only when its check-out would have expired five minutes later.
TEST(CatalogAnalysis, JobLeftAtShutDownRunsAtTheNextStart)
{
    CatalogFolders folders("catalog-restart", false);
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(folders.Music("left" + std::to_string(i) + ".wav"));
        ASSERT_TRUE(cvtest::WriteWave16(paths.back(), std::vector<float>(44100, 0.0f), cvtest::kRate));
    }
    std::vector<ULONG> ids;
    {
        // Without the services: the jobs wait in the table.
        TestEngine engine;
        CCatalog* catalog = engine.Catalog();
        folders.Prepare(catalog);
        ASSERT_EQ(catalog->Initialize(), S_OK);
        for (const std::string& p : paths)
            ids.push_back(AddToLibrary(catalog, p));
        ULONG taken = 0;
        ASSERT_EQ(catalog->CheckOutProfileWorkItem(nullptr, &taken, nullptr, nullptr), S_OK);
        EXPECT_EQ(catalog->ShutDown(), S_OK);
    }
    TestEngine engine;
    CCatalog* catalog = engine.Catalog();
    folders.Prepare(catalog);
    catalog->SetServiceFactory(MakeCatalogAnalysisServices(catalog));
    ASSERT_EQ(catalog->Initialize(), S_OK);
    MessageLog log;
    EXPECT_TRUE(PumpUntil(engine, log, [&] {
        for (ULONG id : ids)
            if (log.Count(UIUPDATE_PROFILE_READY, id) == 0)
                return false;
        return true;
    }, 120));
    for (ULONG id : ids)
        EXPECT_TRUE(HasCacheFile(catalog, id)) << id;
    EXPECT_EQ(catalog->ShutDown(), S_OK);
}

// The catalog's side of a failed analysis, for each kind of failure: a file that is gone makes
// the item not present; a file that is there stays present; each posts its item code.
TEST(CatalogAnalysis, FailedItemsMarkedByTheCatalog)
{
    CatalogFolders folders("catalog-failed", false);
    const std::string gonePath = folders.Music("gone.wav");
    const std::string therePath = folders.Music("there.wav");
    for (const std::string& p : {gonePath, therePath})
        ASSERT_TRUE(cvtest::WriteWave16(p, std::vector<float>(44100, 0.1f), cvtest::kRate));
    TestEngine engine;
    CCatalog* catalog = engine.Catalog();
    folders.Prepare(catalog); // no services: nothing else touches the items
    ASSERT_EQ(catalog->Initialize(), S_OK);
    const ULONG goneId = AddToLibrary(catalog, gonePath);
    const ULONG thereId = AddToLibrary(catalog, therePath);
    engine.TakeMessages();
    std::filesystem::remove(gonePath);
    catalog->SetProfileFailed(goneId, CProfileBuilder::kHrNoReader);
    catalog->SetProfileFailed(thereId, CProfileBuilder::kHrReadFailed);
    catalog->SetProfileFailed(ULONG(12345), CProfileBuilder::kHrNoReader); // no such item: nothing
    EXPECT_FALSE(catalog->GetItem(goneId)->IsPresent());
    EXPECT_TRUE(catalog->GetItem(thereId)->IsPresent());
    std::vector<std::pair<LONG, ULONG>> posted;
    for (const UIUPDATE_MSG& m : engine.TakeMessages())
        posted.emplace_back(m.code, m.value);
    const std::vector<std::pair<LONG, ULONG>> expected = {{UIUPDATE_CATITEM_PRESENT, goneId},
                                                          {UIUPDATE_CATITEM_CHANGED, thereId}};
    EXPECT_EQ(posted, expected);
    EXPECT_EQ(catalog->ShutDown(), S_OK);
}

} // namespace

// Each file is analysed once: a file too short to have a tempo gives a finished analysis
// without one, which is kept like any other (not judged invalid, deleted and queued again at
// every start), and the tag write after an MP3's analysis is the library's own write, which
// neither asks for another analysis nor counts as a change of the file afterwards.
TEST(CatalogAnalysis, EachFileAnalysedOnceAlsoShortFilesAndRetaggedMp3s)
{
    CatalogFolders folders("catalog-once", false);
    const std::string shortWave = folders.Music("short.wav");
    ASSERT_TRUE(cvtest::WriteWave16(shortWave, std::vector<float>(26460, 0.2f), cvtest::kRate)); // 0.6 s
    const std::string shortMp3 = folders.Music("short.mp3");
    ASSERT_TRUE(cattest::RunProgram({"lame", "--quiet", "-b", "128", shortWave, shortMp3}));
    cvtest::KickBassSpec pattern;
    pattern.bpm = 126;
    pattern.seconds = 20.0;
    const std::string longWave = folders.Music("long-source.wav");
    ASSERT_TRUE(cvtest::WriteWave16(longWave, cvtest::MakeKickAndBass(pattern).samples, cvtest::kRate));
    const std::string longMp3 = folders.Music("long.mp3");
    ASSERT_TRUE(cattest::RunProgram({"lame", "--quiet", "-b", "192", longWave, longMp3}));
    std::filesystem::remove(longWave);
    const std::vector<std::string> paths = {shortWave, shortMp3, longMp3};

    std::vector<ULONG> ids;
    {
        TestEngine engine;
        CCatalog* catalog = engine.Catalog();
        folders.Prepare(catalog);
        catalog->SetServiceFactory(MakeCatalogAnalysisServices(catalog));
        ASSERT_EQ(catalog->Initialize(), S_OK);
        ASSERT_TRUE(catalog->WaitForStartupChecks(30000));
        MessageLog log;
        for (const std::string& p : paths) {
            ids.push_back(AddToLibrary(catalog, p));
            ASSERT_NE(ids.back(), ULONG(-1)) << p;
        }
        // Every file analysed, then the queue idle after the last result.
        ASSERT_TRUE(PumpUntil(engine, log, [&] {
            for (ULONG id : ids)
                if (log.Count(UIUPDATE_PROFILE_READY, id) == 0)
                    return false;
            return !log.all.empty() && log.all.back().code == UIUPDATE_PROFILE_QUEUE_IDLE;
        }, 600));
        for (size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            EXPECT_EQ(log.Count(UIUPDATE_PROFILE_READY, ids[i]), 1u);
            EXPECT_TRUE(HasCacheFile(catalog, ids[i]));
        }
        EXPECT_EQ(catalog->ShutDown(), S_OK);
    }
    // The next start (without the service, so that a job would stay in the table) finds every
    // analysis and every file as it was: nothing is queued, nothing deleted.
    TestEngine engine;
    CCatalog* catalog = engine.Catalog();
    folders.Prepare(catalog);
    ASSERT_EQ(catalog->Initialize(), S_OK);
    ASSERT_TRUE(catalog->WaitForStartupChecks(60000));
    ULONG queued = 0;
    EXPECT_EQ(catalog->CheckOutProfileWorkItem(nullptr, &queued, nullptr, nullptr), E_FAIL) << "queued " << queued;
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        CCatItemPtr item = catalog->GetItem(ids[i]);
        ASSERT_TRUE(item);
        EXPECT_TRUE(HasCacheFile(catalog, ids[i]));
        CProfResults results;
        EXPECT_TRUE(catalog->GetProfileResults(item.Get(), &results));
        EXPECT_FALSE(catalog->NeedsProfile(item.Get()));
        EXPECT_EQ(item->IsFileUnchanged(nullptr), 1);
        if (i < 2)
            EXPECT_EQ(results.GetTempo(), 0.0f);
        else
            EXPECT_NEAR(results.GetTempo(), 126.0f, 1.0f);
    }
    EXPECT_EQ(catalog->ShutDown(), S_OK);
}
