// For the mix manager's tests: a primary track made from a stand-in library item of a given
// tempo and length, with one intro and one outro anchor, and an engine fixture.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CCatalog.h"
#include "CCvEngineMain.h"
#include "CMarker.h"
#include "CMixManager.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CTrackObjContainer.h"
#include "CUnknownStandAlone.h"
#include "EngineTestSupport.h"
#include "ICatItemInfo.h"
#include "TestTools.h"
#include "UiQueueTestSupport.h"
#include "UiUpdateMsg.h"

namespace enginetest {

constexpr UINT kRate = 44100;
constexpr LONGLONG kSecond = 1000000;
// One sample at the test rate, rounded up: the anchors must meet within it.
constexpr LONGLONG kOneSample = kSecond / kRate + 1;

// A silent mono WAV of that many seconds at the test rate, made by ffmpeg once per process: a
// track inserted into the mix must have a music file the file mapper finds.
inline std::string SilentWave(LONGLONG seconds)
{
    static std::mutex lock;
    static std::map<LONGLONG, std::string> made;
    struct Folder {
        fs::path path;
        Folder()
        {
            const char* base = std::getenv("CV_TEST_TMP");
            const fs::path root = base != nullptr && base[0] != 0 ? fs::path(base) : fs::temp_directory_path();
            path = root / ("ApiTests-waves-" + std::to_string(getpid()));
            fs::create_directories(path);
        }
        ~Folder()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    static Folder folder;
    std::lock_guard<std::mutex> hold(lock);
    auto found = made.find(seconds);
    if (found != made.end())
        return found->second;
    const std::string path = (folder.path / ("silence" + std::to_string(seconds) + ".wav")).string();
    const bool ok = testtools::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "anullsrc=r=" + std::to_string(kRate) + ":cl=mono", "-t",
                                           std::to_string(seconds), "-c:a", "pcm_s16le", path});
    EXPECT_TRUE(ok) << path;
    made.emplace(seconds, path);
    return path;
}

// A mono 16-bit click track made by ffmpeg: a decaying tick at the pitch on every beat from
// 0.25 s on.
inline bool WriteClickTrack(const std::string& path, double bpm, double seconds, double hz = 1000.0)
{
    char expr[320];
    std::snprintf(expr, sizeof expr,
                  "aevalsrc=exprs='if(gte(t\\,0.25)\\,0.8*sin(2*PI*%g*t)*exp(-150*mod(t-0.25\\,60/%g))\\,0)'"
                  ":s=44100:d=%g",
                  hz, bpm, seconds);
    return testtools::RunProgram(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", expr, "-ac", "1", "-c:a", "pcm_s16le", path});
}

// A mono 16-bit wave of `frames` frames at the test rate, laid out by hand; seed makes its
// samples (and so its content id) its own.
inline void WriteSeededWave(const fs::path& path, int seed, uint32_t frames = 8820)
{
    std::string b;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(char(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        b.push_back(char(v));
        b.push_back(char(v >> 8));
    };
    const uint32_t dataBytes = frames * 2;
    b += "RIFF";
    put32(36 + dataBytes);
    b += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(1);
    put32(kRate);
    put32(kRate * 2);
    put16(2);
    put16(16);
    b += "data";
    put32(dataBytes);
    uint32_t state = uint32_t(seed) * 2654435761u + 1u;
    for (uint32_t i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        put16(uint16_t((state >> 16) & 0x0fff));
    }
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(b.data(), std::streamsize(b.size()));
}

class TestItem final : public ICatItemInfo, public CUnknownStandAlone {
public:
    TestItem(float bpm, LONGLONG seconds)
        : m_bpm(bpm), m_samples(ULONGLONG(seconds) * kRate), m_path(Wide(SilentWave(seconds)))
    {
    }
    LONG GetCatalogId() const override { return -1; }
    void GetFileName(CCVString* out) const override { *out = m_path; }
    int GetBpm(float* bpm) const override
    {
        *bpm = m_bpm;
        return 1;
    }
    int GetMusicFileIdValue(CMusicFileId*) const override { return 0; }
    ULONGLONG GetSampleCount() const override { return m_samples; }
    UINT GetSampleRate() const override { return kRate; }

private:
    float m_bpm;
    ULONGLONG m_samples;
    CCVString m_path;
};

// A primary track of the given tempo and length with one intro and one outro anchor (source
// times), both sides simple.
inline CTrackInfo* MakeTrack(float bpm, LONGLONG seconds, LONGLONG intro, LONGLONG outro)
{
    auto* item = new TestItem(bpm, seconds);
    auto* track = new CTrackInfo();
    EXPECT_EQ(track->InitFromCatalogItem(item), S_OK);
    item->Release();
    CTrackObjContainer* objects = track->GetCurrentObjects();
    objects->RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_KIND_INTRO | MARKER_KIND_OUTRO);
    EXPECT_EQ(objects->AddIntroAnchor(intro), S_OK);
    EXPECT_EQ(objects->AddOutroAnchor(outro), S_OK);
    track->SetIntroSimple();
    track->SetOutroSimple();
    track->SetAnalysisApplied(1);
    return track;
}


// Clears what the mix manager gives a track when it enters the mix (track id, object ids, load
// serial, the template's source track) and evens out the marks of applied transitions, which a
// mix file does not store (a read marks both sides applied): two tracks equal apart from those
// compare equal afterwards.
inline void ClearMixIds(CTrackInfo* track)
{
    track->SetTrackId(-1);
    track->SetLoadSerial(-1);
    track->GetTemplate().SetSourceTrackId(-1);
    track->SetIntroApplied(TRUE);
    track->SetOutroApplied(TRUE);
    auto clear = [](CTrackObjContainer& objects) {
        for (LONG k = 0; k < objects.GetCount(); ++k)
            objects.GetAt(k)->SetId(TRACKOBJ_NO_ID);
    };
    clear(track->GetTemplate().GetObjects());
    for (unsigned l = 0; l < track->GetLayers().GetCount(); ++l) {
        CTrackLayer* layer = nullptr;
        if (track->GetLayerAt(int(l), &layer))
            clear(layer->GetObjects());
    }
}

// An initialised engine in its own folders, its mix manager and the front end's queue.
class MixEngineTest : public ::testing::Test {
protected:
    explicit MixEngineTest(const char* name) : m_name(name) {}
    void SetUp() override
    {
        m_folders = std::make_unique<EngineFolders>(m_name);
        m_folders->NoDemoLibrary();
        m_engine = new CCvEngineMain();
        ASSERT_EQ(m_engine->Initialize(nullptr, nullptr, 0), S_OK);
        m_mix = static_cast<CMixManager*>(Query<IMixManager>(m_engine, IID_CMixManager));
        ASSERT_NE(m_mix, nullptr);
        m_front = std::make_unique<FrontQueue>(m_engine);
        m_front->Clear();
        // The library's start-up checks end first: on a loaded machine they could otherwise meet
        // the files a test adds and read them again, replacing analysis results the test set.
        CSmartPtr<CCatalog> catalog;
        QueryCatalogInterface(m_engine, &catalog);
        ASSERT_TRUE(catalog);
        ASSERT_TRUE(catalog->WaitForStartupChecks(60000));
    }
    void TearDown() override
    {
        m_front.reset();
        if (m_mix)
            static_cast<IMixManager*>(m_mix)->Release();
        if (m_engine) {
            EXPECT_TRUE(SUCCEEDED(m_engine->ShutDown()));
            m_engine->Release();
        }
        m_folders.reset();
    }
    // Primary stand-in tracks of the tempos (seconds long, one anchor at intro and one at outro)
    // inserted at the start of the mix; the ids of the mix's tracks afterwards, in mix order.
    std::vector<LONG> InsertStandInTracks(const std::vector<float>& tempos, LONGLONG seconds, LONGLONG intro,
                                          LONGLONG outro)
    {
        CTrackInfoContainer tracks;
        for (float bpm : tempos) {
            CTrackInfo* track = MakeTrack(bpm, seconds, intro, outro);
            EXPECT_TRUE(tracks.Append(track));
            track->Release();
        }
        EXPECT_EQ(m_mix->InsertTracksAt(tracks, 0), S_OK);
        std::vector<LONG> ids;
        for (unsigned i = 0; i < m_mix->GetTracks().GetCount(); ++i)
            ids.push_back(m_mix->GetTracks().At(i)->GetTrackId());
        return ids;
    }
    // Waits, bounded, until the library's analysis of every id is complete: it has results
    // (handed over by its analysis, or found in its analysis files at once) and no analysis job
    // of the item is left. The cache file is readable before the analysis hands its results to
    // the library, so results alone could end the wait while that hand-over is still to come
    // and would then replace results a test sets. Ticks the engine as the front end does.
    bool WaitForAnalysis(const std::vector<LONG>& ids)
    {
        CSmartPtr<CCatalog> catalog;
        QueryCatalogInterface(m_engine, &catalog);
        if (!catalog)
            return false;
        std::vector<LONG> pending = ids;
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (!pending.empty()) {
            (void)m_engine->UpdateEngine();
            (void)m_front->Take({UIUPDATE_PROFILE_READY});
            pending.erase(std::remove_if(pending.begin(), pending.end(),
                                         [&](LONG id) {
                                             CCatItemPtr item = catalog->GetItem(ULONG(id));
                                             return item && catalog->IsAnalysisQueued(ULONG(id)) == S_FALSE &&
                                                    catalog->HasProfileResults(item.Get());
                                         }),
                          pending.end());
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (!pending.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(25)); // the front end's tick
        }
        return true;
    }
    std::string m_name;
    std::unique_ptr<EngineFolders> m_folders;
    CCvEngineMain* m_engine = nullptr;
    CMixManager* m_mix = nullptr;
    std::unique_ptr<FrontQueue> m_front;
};

// The engine fixture with the library at hand, for tests that add music files to it.
class MixLibraryTest : public MixEngineTest {
protected:
    using MixEngineTest::MixEngineTest;
    void SetUp() override
    {
        MixEngineTest::SetUp();
        QueryCatalogInterface(m_engine, &m_catalog);
        ASSERT_TRUE(m_catalog);
    }
    void TearDown() override
    {
        m_catalog.Release();
        MixEngineTest::TearDown();
    }
    // A hand-made wave file (WriteSeededWave) in the library; its item (AddRef'd into the
    // holder), null when the library refused the file.
    CCatItemPtr AddToLibrary(const fs::path& path, int seed, BOOL soundEffect = FALSE)
    {
        WriteSeededWave(path, seed);
        CCatItem* item = nullptr;
        EXPECT_TRUE(m_catalog->AddFile(Wide(path.string()), &item, FALSE, FALSE, soundEffect)) << path;
        return CCatItemPtr(item);
    }
    CSmartPtr<CCatalog> m_catalog;
};

} // namespace enginetest
