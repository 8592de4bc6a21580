// The cost of one recalculation of a mix of n primary tracks (each 4 minutes, one intro and one
// outro anchor, a constant tempo between 120 and 130 BPM), with every fourth track followed by
// an overlay: the chain on the master beat map, the overlay placement, the strips and the play
// list. "Refresh" records nothing; "WithUndo" also writes the undo snapshot, as every edit does.
// "StripKnob" is one strip-knob movement at the cursor (mix start: the first track, strip 0).
// The engine runs in a scratch folder of its own (settings and data), removed at the end.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "CCatalog.h"
#include "CCvEngineMain.h"
#include "CMarker.h"
#include "CMixManager.h"
#include "CTrackInfo.h"
#include "CTrackObjContainer.h"
#include "CUnknownStandAlone.h"
#include "EngineStrings.h"
#include "ICatItemInfo.h"
#include "SettingsStore.h"
#include "TestTools.h"
#include "Utf.h"

namespace {

namespace fs = std::filesystem;

constexpr UINT kRate = 44100;
constexpr LONGLONG kSecond = 1000000;
constexpr LONGLONG kTrackSeconds = 240;

class BenchItem final : public ICatItemInfo, public CUnknownStandAlone {
public:
    BenchItem(float bpm, const CCVString& path) : m_bpm(bpm), m_path(path) {}
    LONG GetCatalogId() const override { return -1; }
    void GetFileName(CCVString* out) const override { *out = m_path; }
    int GetBpm(float* bpm) const override
    {
        *bpm = m_bpm;
        return 1;
    }
    int GetMusicFileIdValue(CMusicFileId*) const override { return 0; }
    ULONGLONG GetSampleCount() const override { return ULONGLONG(kTrackSeconds) * kRate; }
    UINT GetSampleRate() const override { return kRate; }

private:
    float m_bpm;
    CCVString m_path;
};

// The tracks' music file, silent, made by ffmpeg: inserted tracks must have a file to play.
bool MakeBenchWave(const fs::path& path)
{
    return testtools::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "anullsrc=r=" + std::to_string(kRate) + ":cl=mono", "-t",
                                  std::to_string(kTrackSeconds), "-c:a", "pcm_s16le", path.string()});
}

CTrackInfo* MakeBenchTrack(float bpm, const CCVString& path)
{
    auto* item = new BenchItem(bpm, path);
    auto* track = new CTrackInfo();
    (void)track->InitFromCatalogItem(item);
    item->Release();
    CTrackObjContainer* objects = track->GetCurrentObjects();
    objects->RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_KIND_INTRO | MARKER_KIND_OUTRO);
    (void)objects->AddIntroAnchor(16 * kSecond);
    (void)objects->AddOutroAnchor((kTrackSeconds - 16) * kSecond);
    track->SetIntroSimple();
    track->SetOutroSimple();
    track->SetAnalysisApplied(1);
    return track;
}

// An initialised engine in a scratch folder, with a mix of n tracks.
class BenchEngine {
public:
    explicit BenchEngine(int n)
    {
        char pattern[] = "/tmp/MixRecalcBench-XXXXXX";
        m_root = mkdtemp(pattern);
        fs::create_directories(m_root / "config");
        fs::create_directories(m_root / "share");
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root / "share").c_str(), 1);
        CCVString product;
        product.LoadFromModule(GetEngineStringTable(), IDS_ENGINE_PRODUCT_NAME);
        // No demo library import.
        if (OpenSettingsKey(product.GetText()) == 0) {
            (void)WriteSettingDword(CCatalog::kSettingPreloadDemo, 0);
            CloseSettingsKey();
        }
        m_engine = new CCvEngineMain();
        m_ok = m_engine->Initialize(nullptr, nullptr, 0) == S_OK;
        void* mix = nullptr;
        if (m_ok && SUCCEEDED(m_engine->QueryInterface(IID_CMixManager, &mix)) && mix != nullptr)
            m_mix = static_cast<CMixManager*>(static_cast<IMixManager*>(mix));
        if (m_mix == nullptr)
            return;
        const fs::path wave = m_root / "bench.wav";
        if (!MakeBenchWave(wave))
            return;
        const CCVString path(Utf8ToUtf16(wave.string()).c_str());
        CTrackInfoContainer tracks;
        for (int i = 0; i < n; ++i) {
            CTrackInfo* track = MakeBenchTrack(120.0f + float(i % 11), path);
            (void)tracks.Append(track);
            track->Release();
            if (i % 4 == 3) {
                CTrackInfo* overlay = MakeBenchTrack(125.0f, path);
                overlay->SetPrimary(FALSE);
                (void)tracks.Append(overlay);
                overlay->Release();
            }
        }
        (void)m_mix->InsertTracksAt(tracks, 0);
    }
    ~BenchEngine()
    {
        if (m_mix)
            static_cast<IMixManager*>(m_mix)->Release();
        if (m_engine) {
            (void)m_engine->ShutDown();
            m_engine->Release();
        }
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    CMixManager* Mix() const { return m_mix; }

    BenchEngine(const BenchEngine&) = delete;
    BenchEngine& operator=(const BenchEngine&) = delete;

private:
    fs::path m_root;
    CCvEngineMain* m_engine = nullptr;
    CMixManager* m_mix = nullptr;
    bool m_ok = false;
};

void BM_RecalculateMix(benchmark::State& state, BOOL recordUndo)
{
    BenchEngine engine(int(state.range(0)));
    if (engine.Mix() == nullptr) {
        state.SkipWithError("the engine did not start");
        return;
    }
    if (engine.Mix()->GetTracks().GetCount() == 0) {
        state.SkipWithError("no track entered the mix");
        return;
    }
    for (auto _ : state) {
        // Every edit invalidates first: the overlays are captured and restored too.
        engine.Mix()->InvalidateMasterBeatMap();
        engine.Mix()->RecalculateMix(recordUndo, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    }
    state.counters["tracks"] = double(engine.Mix()->GetTracks().GetCount());
}

void BM_Refresh(benchmark::State& state)
{
    BM_RecalculateMix(state, FALSE);
}

void BM_WithUndo(benchmark::State& state)
{
    BM_RecalculateMix(state, TRUE);
}

// One knob movement on a strip: the level marker written at the play position, the mix
// recalculated without an undo step and the deferred recalculation re-armed. Knobs and faders
// send many of these a second.
void BM_StripKnob(benchmark::State& state)
{
    BenchEngine engine(int(state.range(0)));
    if (engine.Mix() == nullptr || engine.Mix()->GetTracks().GetCount() == 0) {
        state.SkipWithError("the engine did not start or no track entered the mix");
        return;
    }
    float level = -6.0f;
    for (auto _ : state) {
        level = level < -5.0f ? -4.0f : -6.0f;
        if (engine.Mix()->SetStripLevelAtPlayPosition(0, 0, 1, level, 0) != S_OK) {
            state.SkipWithError("no track on the strip at the cursor");
            return;
        }
    }
    state.counters["tracks"] = double(engine.Mix()->GetTracks().GetCount());
}

} // namespace

BENCHMARK(BM_StripKnob)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refresh)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WithUndo)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
