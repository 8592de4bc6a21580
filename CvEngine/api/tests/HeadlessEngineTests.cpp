// The engine doing a DJ's whole job without a front end: click tracks from files analysed by the
// library, a beat-mix transition, an edited track with undo and redo, the mix saved and opened
// again, exported to a wave file whose crossfades keep both tracks' beats together, and a clean
// shut-down. The engine is driven as the front end drives it: through its interfaces, ticked
// every 25 ms with the default view's queue drained.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CItemIdList.h"
#include "CCatalog.h"
#include "CCvEngineApp.h"
#include "CMarker.h"
#include "CMixManager.h"
#include "CTrackInfo.h"
#include "CTrackInfoContainer.h"
#include "IProgressStatus.h"
#include "ITrackMarker.h"
#include "MixTestTracks.h"
#include "PlayerTypes.h"
#include "TestTools.h"
#include "TrackSampleMapSteps.h"
#include "UiUpdateMsg.h"
#include "VectorItemIdList.h"

namespace {

using namespace enginetest;

constexpr double kClickSeconds = 30.0;
struct ClickTrack {
    double bpm;
    double hz;
};
constexpr ClickTrack kClicks[] = {{120.0, 1000.0}, {124.0, 2000.0}, {128.0, 3000.0}};

// How far apart two tracks' beats may sound in a beat-mix crossfade. The renderer's automatic
// slicing lets a slice run on into the next one while its source misses the next beat by up to
// kSliceSmallMismatch samples (that drift is carried, not corrected); the analysis lays a
// track's beat map out linearly between its measure starts, which on these click tracks lie up
// to 4 ms off the clicks by a track's end; the onsets are found within a millisecond.
constexpr double kJointDriftSeconds = double(kSliceSmallMismatch) / 44100.0;
constexpr double kGridPrecisionSeconds = 0.004;
constexpr double kOnsetPrecisionSeconds = 0.001;
constexpr double kBeatsTogetherSeconds = kJointDriftSeconds + kGridPrecisionSeconds + kOnsetPrecisionSeconds;
// A click of one track leaks into the other track's band at up to about -23 dB of itself (its
// sudden start is broadband): where one track's click is heard this much quieter than the
// other's at the same moment, it cannot be told from that leak.
constexpr float kComparableLevel = 0.1f;

// A mono 16-bit click track: a decaying tick at the pitch on every beat from 0.25 s on.
bool WriteClickTrack(const std::string& path, const ClickTrack& c)
{
    char expr[320];
    std::snprintf(expr, sizeof expr,
                  "aevalsrc=exprs='if(gte(t\\,0.25)\\,0.8*sin(2*PI*%g*t)*exp(-150*mod(t-0.25\\,60/%g))\\,0)'"
                  ":s=44100:d=%g",
                  c.hz, c.bpm, kClickSeconds);
    return testtools::RunProgram(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", expr, "-ac", "1", "-c:a", "pcm_s16le", path});
}

// The frames of a 16-bit stereo wave file as mono floats (the channels' mean); empty when the
// file is not such a file.
std::vector<float> ReadStereoWave(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    if (bytes.size() < 12 || std::string(bytes.data(), 4) != "RIFF" || std::string(bytes.data() + 8, 4) != "WAVE")
        return {};
    size_t at = 12;
    unsigned channels = 0, bits = 0;
    while (at + 8 <= bytes.size()) {
        const std::string id(bytes.data() + at, 4);
        const size_t size = u32(at + 4);
        const size_t body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            channels = uint8_t(bytes[body + 2]);
            bits = uint8_t(bytes[body + 14]);
        } else if (id == "data") {
            if (channels != 2 || bits != 16)
                return {};
            const size_t frames = std::min(size, bytes.size() - body) / 4;
            std::vector<float> out(frames);
            for (size_t i = 0; i < frames; ++i) {
                const auto* s = reinterpret_cast<const int16_t*>(bytes.data() + body + i * 4);
                out[i] = (float(s[0]) + float(s[1])) / 65536.0f;
            }
            return out;
        }
        at = body + size + (size & 1);
    }
    return {};
}

// A band-pass of constant bandwidth (100 Hz) around the pitch, run forward and backward so that
// it delays nothing: every track's clicks come out with the same rise whatever their pitch.
std::vector<float> ZeroPhaseBandPass(const std::vector<float>& x, double hz)
{
    const double w = 2.0 * M_PI * hz / kRate;
    const double q = hz / 100.0;
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0;
    const double a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
    auto pass = [&](std::vector<float>& v) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (float& s : v) {
            const double y = b0 * s + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = s;
            y2 = y1;
            y1 = y;
            s = float(y);
        }
    };
    std::vector<float> y = x;
    pass(y);
    std::reverse(y.begin(), y.end());
    pass(y);
    std::reverse(y.begin(), y.end());
    return y;
}

struct Onset {
    double seconds;
    float peak;
};

// Each click of the filtered signal: where its envelope (the largest magnitude within 1 ms)
// first reaches half the click's peak. Clicks are at least 100 ms apart.
std::vector<Onset> Onsets(const std::vector<float>& y)
{
    const size_t n = y.size();
    const size_t half = kRate / 2000;
    std::vector<float> env(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        float m = 0;
        for (size_t k = i > half ? i - half : 0; k < std::min(n, i + half + 1); ++k)
            m = std::max(m, std::fabs(y[k]));
        env[i] = m;
    }
    float loudest = 0;
    for (float e : env)
        loudest = std::max(loudest, e);
    std::vector<Onset> out;
    const size_t gap = kRate / 10;
    size_t i = 0;
    while (i < n) {
        if (env[i] < loudest * 0.02f) {
            ++i;
            continue;
        }
        // The peak of this click, then back to where it rose through half of it.
        size_t peak = i;
        for (size_t k = i; k < std::min(n, i + gap / 2); ++k)
            if (env[k] > env[peak])
                peak = k;
        size_t start = peak;
        while (start > 0 && env[start - 1] >= env[peak] * 0.5f)
            --start;
        out.push_back({double(start) / kRate, env[peak]});
        i = peak + gap;
    }
    return out;
}

class HeadlessEngine : public ::testing::Test {
protected:
    // Every message of the default view's queue, in order.
    void Drain()
    {
        UIUPDATE_MSG m{};
        while (m_front->Get()->GetMessageW(&m.code, &m.value) == S_OK)
            m_messages.push_back(m);
    }
    // One front-end tick: the engine's update, then the queue; each library item whose analysis
    // is ready is refreshed in the mix.
    void Tick()
    {
        EXPECT_EQ(m_engine->UpdateEngine(), S_OK);
        const size_t before = m_messages.size();
        Drain();
        for (size_t i = before; i < m_messages.size(); ++i)
            if (m_messages[i].code == UIUPDATE_PROFILE_READY) {
                m_analysed.insert(m_messages[i].value);
                EXPECT_EQ(m_mix->RefreshCatalogItemAnalysis(LONG(m_messages[i].value)), S_OK);
            }
    }
    template <class F>
    bool TickUntil(F&& done, std::chrono::seconds bound)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(25)); // the front end's tick
            Tick();
        }
        return true;
    }
    CTrackInfo* Track(unsigned i) { return m_mix->GetTracks().At(i); }
    std::vector<LONG> TrackIds()
    {
        std::vector<LONG> ids;
        for (unsigned i = 0; i < m_mix->GetTracks().GetCount(); ++i)
            ids.push_back(Track(i)->GetTrackId());
        return ids;
    }
    LONGLONG MixTime(const CTrackInfo* track, LONGLONG source)
    {
        LONGLONG mix = 0;
        EXPECT_EQ(const_cast<CTrackInfo*>(track)->SourceToMixTime(source, &mix), S_OK);
        return mix;
    }
    LONGLONG MixLength()
    {
        LONGLONG length = 0;
        EXPECT_EQ(m_mix->GetMixLength(&length), S_OK);
        return length;
    }
    // Copies of the mix's tracks.
    std::vector<CSmartPtr<CTrackInfo>> Snapshot()
    {
        std::vector<CSmartPtr<CTrackInfo>> out;
        for (unsigned i = 0; i < m_mix->GetTracks().GetCount(); ++i) {
            auto* copy = new CTrackInfo();
            EXPECT_EQ(copy->CopyFrom(Track(i)), S_OK);
            out.emplace_back(copy);
        }
        return out;
    }
    // The mix holds tracks equal to the snapshot's (apart from the ids the mix manager gives, when
    // asked).
    void ExpectMixEquals(const std::vector<CSmartPtr<CTrackInfo>>& snapshot, bool idsAside)
    {
        ASSERT_EQ(m_mix->GetTracks().GetCount(), snapshot.size());
        for (unsigned i = 0; i < snapshot.size(); ++i) {
            SCOPED_TRACE(i);
            CSmartPtr<CTrackInfo> expected(new CTrackInfo());
            CSmartPtr<CTrackInfo> actual(new CTrackInfo());
            ASSERT_EQ(expected->CopyFrom(snapshot[i].Get()), S_OK);
            ASSERT_EQ(actual->CopyFrom(Track(i)), S_OK);
            if (idsAside) {
                ClearMixIds(expected.Get());
                ClearMixIds(actual.Get());
            }
            // A mix file keeps a track's tempo in thousandths of a BPM.
            if (std::fabs(expected->GetTempo() - actual->GetTempo()) <= 0.0005f)
                expected->RestoreTempo(actual->GetTempo());
            EXPECT_TRUE(CTrackInfo::IsEqual(expected.Get(), actual.Get()));
        }
    }
    // Each beat-mix hand-over: the incoming track's last intro anchor on the outgoing track's
    // last outro anchor.
    void ExpectAnchorsMeet()
    {
        for (unsigned i = 1; i < m_mix->GetTracks().GetCount(); ++i) {
            SCOPED_TRACE(i);
            const LONGLONG intro = MixTime(Track(i), Track(i)->GetLastIntroAnchor());
            const LONGLONG outro = MixTime(Track(i - 1), Track(i - 1)->GetLastOutroAnchor());
            EXPECT_LE(std::llabs(intro - outro), kOneSample);
        }
    }

    CCvEngineMain* m_engine = nullptr;
    CMixManager* m_mix = nullptr;
    std::unique_ptr<FrontQueue> m_front;
    std::vector<UIUPDATE_MSG> m_messages;
    // The library items whose analysis was reported ready (an item may be reported twice).
    std::set<ULONG> m_analysed;
};

TEST_F(HeadlessEngine, ADjsWholeJobWithoutAFrontEnd)
{
    const size_t threadsBefore = ThreadCount();
    const LONG liveBefore = CCvEngineApp::GetLockCount();
    {
        EngineFolders folders("headless");
        folders.NoDemoLibrary();
        const fs::path music = folders.Root() / "music";
        fs::create_directories(music);
        CBstrList paths;
        std::vector<std::string> files;
        for (const ClickTrack& c : kClicks) {
            const std::string path = (music / ("click" + std::to_string(int(c.bpm)) + ".wav")).string();
            ASSERT_TRUE(WriteClickTrack(path, c)) << path;
            files.push_back(path);
            (void)paths.Add(Wide(path));
        }

        // Start-up and the tracks: in the mix at once, analysed by the library meanwhile.
        m_engine = new CCvEngineMain();
        ASSERT_EQ(m_engine->Initialize(nullptr, nullptr, 0), S_OK);
        m_mix = static_cast<CMixManager*>(Query<IMixManager>(m_engine, IID_CMixManager));
        ASSERT_NE(m_mix, nullptr);
        m_front = std::make_unique<FrontQueue>(m_engine);
        ASSERT_NE(m_front->Get(), nullptr);
        ASSERT_EQ(m_mix->InsertFiles(&paths, 0), S_OK);
        ASSERT_EQ(m_mix->GetTracks().GetCount(), 3u);
        // Every track analysed: an item reported ready whose results the library could not yet
        // give is reported again once they are stored.
        const auto allAnalysed = [&] {
            for (unsigned i = 0; i < m_mix->GetTracks().GetCount(); ++i)
                if (!Track(i)->IsAnalysisApplied())
                    return false;
            return m_analysed.size() >= 3;
        };
        ASSERT_TRUE(TickUntil(allAnalysed, std::chrono::minutes(10)));
        EXPECT_TRUE(m_mix->IsModified());
        for (unsigned i = 0; i < 3; ++i)
            EXPECT_NEAR(Track(i)->GetTempo(), kClicks[i].bpm, 0.3) << i;

        // A beat mix between tracks 1 and 2 and between 2 and 3.
        LONG count = 0;
        ASSERT_EQ(m_mix->GetTransitionCount(&count), S_OK);
        LONG beatMix = -1;
        for (LONG t = 0; t < count && beatMix < 0; ++t) {
            CCVString name;
            if (m_mix->GetTransitionName(t, &name) == S_OK && name.ToUtf8() == "Beat mix")
                beatMix = t;
        }
        ASSERT_GE(beatMix, 0);
        VectorItemIdList ids(TrackIds());
        EXPECT_TRUE(SUCCEEDED(m_mix->ApplyTransition(&ids, beatMix)));
        Tick();
        ExpectAnchorsMeet();

        // The second track's intro anchor one measure later, through an edit copy, with undo.
        const std::vector<CSmartPtr<CTrackInfo>> beforeEdit = Snapshot();
        CTrackInfo* copy = nullptr;
        ASSERT_EQ(m_mix->CreateEditTrack(Track(1)->GetTrackId(), &copy), S_OK);
        ASSERT_NE(copy, nullptr);
        LONGLONG introAt = -1;
        ITrackMarker* last = nullptr;
        for (int m = 0;; ++m) {
            ITrackMarker* marker = nullptr;
            if (FAILED(copy->GetMarker(m, MARKER_KIND_INTRO, &marker)) || marker == nullptr)
                break;
            LONGLONG t = 0;
            ASSERT_EQ(marker->GetTime(&t), S_OK);
            if (t >= introAt) {
                introAt = t;
                if (last)
                    last->Release();
                last = marker;
            } else {
                marker->Release();
            }
        }
        ASSERT_NE(last, nullptr);
        const LONGLONG measure = LONGLONG(4.0 * 60.0 / Track(1)->GetTempo() * double(kSecond));
        ASSERT_EQ(last->SetTime(introAt + measure), S_OK);
        last->Release();
        LONG editId = 0;
        ASSERT_EQ(copy->GetEditId(&editId), S_OK);
        VectorItemIdList edits(std::vector<LONG>{editId});
        EXPECT_TRUE(SUCCEEDED(m_mix->CommitEditTracks(&edits, TRUE)));
        EXPECT_EQ(m_mix->ReleaseEditTrack(copy), S_OK);
        copy->Release();
        Tick();
        EXPECT_NEAR(double(Track(1)->GetLastIntroAnchor()), double(introAt + measure), 1.0);
        ExpectAnchorsMeet();
        const std::vector<CSmartPtr<CTrackInfo>> afterEdit = Snapshot();
        ASSERT_EQ(m_mix->Undo(), S_OK);
        Tick();
        {
            SCOPED_TRACE("undo");
            ExpectMixEquals(beforeEdit, false);
        }
        ASSERT_EQ(m_mix->Redo(), S_OK);
        Tick();
        {
            SCOPED_TRACE("redo");
            ExpectMixEquals(afterEdit, false);
        }

        // Three master-volume moves within five ticks leave one snapshot.
        const auto undoCount = [&] {
            size_t n = 0;
            for (const auto& entry : fs::directory_iterator(folders.EngineData()))
                n += entry.path().filename().string().rfind("undo", 0) == 0 ? 1 : 0;
            return n;
        };
        const size_t undoBefore = undoCount();
        float volume = 0;
        ASSERT_EQ(m_mix->GetMasterVolume(&volume), S_OK);
        for (float dB : {-1.0f, -2.0f, -3.0f}) {
            EXPECT_EQ(m_mix->SetMasterVolume(dB), S_OK);
            Tick();
        }
        for (int i = 0; i < 10; ++i)
            Tick();
        EXPECT_EQ(undoCount(), undoBefore + 1);
        EXPECT_EQ(m_mix->SetMasterVolume(volume), S_OK);
        for (int i = 0; i < 10; ++i)
            Tick();

        // Saved as a mix file and as an M3U list; cleared; each opened again.
        const fs::path cvp = folders.Root() / "set.cvp";
        const fs::path m3u = folders.Root() / "set.m3u";
        const std::vector<CSmartPtr<CTrackInfo>> saved = Snapshot();
        const LONGLONG savedLength = MixLength();
        ASSERT_EQ(m_engine->SavePlayList(Wide(m3u.string()), 0), S_OK);
        EXPECT_TRUE(m_mix->IsModified());
        ASSERT_EQ(m_engine->SavePlayList(Wide(cvp.string()), 0), S_OK);
        Tick();
        EXPECT_FALSE(m_mix->IsModified());
        ASSERT_EQ(m_engine->ClearPlayList(), S_OK);
        Tick();
        EXPECT_EQ(m_mix->GetTracks().GetCount(), 0u);
        ULONG version = 0, warnings = 0;
        ASSERT_TRUE(SUCCEEDED(m_engine->OpenPlayList(Wide(cvp.string()), 0, &version, &warnings)));
        Tick();
        {
            SCOPED_TRACE("opened");
            ExpectMixEquals(saved, true);
        }
        EXPECT_NEAR(double(MixLength()), double(savedLength), 1.0);
        EXPECT_FALSE(m_mix->IsModified());
        ASSERT_EQ(m_engine->ClearPlayList(), S_OK);
        ASSERT_TRUE(SUCCEEDED(m_engine->OpenPlayList(Wide(m3u.string()), 0, &version, &warnings)));
        Tick();
        ASSERT_EQ(m_mix->GetTracks().GetCount(), 3u);
        for (unsigned i = 0; i < 3; ++i)
            EXPECT_EQ(fs::path(Track(i)->GetFilePath().ToUtf8()), fs::path(files[i])) << i;
        ASSERT_EQ(m_engine->ClearPlayList(), S_OK);
        ASSERT_TRUE(SUCCEEDED(m_engine->OpenPlayList(Wide(cvp.string()), 0, &version, &warnings)));
        Tick();
        ExpectAnchorsMeet();

        // A library preview and its end leave the modified flag alone.
        const BOOL modified = m_mix->IsModified();
        LONGLONG a = 0, b = 0;
        EXPECT_EQ(m_mix->PreviewCatalogItem(ULONG(Track(0)->GetCatalogIdValue()), 0.5f, &a, &b), S_OK);
        Tick();
        EXPECT_EQ(m_mix->ClearPreviewList(), S_OK);
        Tick();
        EXPECT_EQ(m_mix->IsModified(), modified);

        // The export: the whole mix, and in each crossfade both tracks' beats together.
        const fs::path wave = folders.Root() / "mix.wav";
        PLAYER_EXPORTSETTINGS settings;
        settings.typeId = 1;
        settings.formatId = 1;
        IProgressStatus* progress = nullptr;
        ASSERT_EQ(m_mix->ExportMix(Wide(wave.string()), &settings, &progress), S_OK);
        ASSERT_NE(progress, nullptr);
        EXPECT_TRUE(TickUntil([&] { return progress->GetCompletion() != S_FALSE; }, std::chrono::minutes(5)));
        EXPECT_EQ(progress->GetCompletion(), S_OK);
        progress->Release();
        EXPECT_EQ(m_mix->EndExport(), S_OK);
        const std::vector<float> mix = ReadStereoWave(wave);
        EXPECT_NEAR(double(mix.size()), double(MixLength()) * kRate / kSecond, 1.0);
        for (unsigned i = 1; i < 3; ++i) {
            SCOPED_TRACE(i);
            LONGLONG fadeStart = 0, fadeEnd = 0;
            ASSERT_EQ(Track(i)->GetMixStart(&fadeStart), S_OK);
            ASSERT_EQ(Track(i - 1)->GetMixEnd(&fadeEnd), S_OK);
            ASSERT_LT(fadeStart, fadeEnd);
            const std::vector<Onset> out = Onsets(ZeroPhaseBandPass(mix, kClicks[i - 1].hz));
            const std::vector<Onset> in = Onsets(ZeroPhaseBandPass(mix, kClicks[i].hz));
            const auto loudest = [](const std::vector<Onset>& v) {
                float m = 0;
                for (const Onset& o : v)
                    m = std::max(m, o.peak);
                return m;
            };
            const float outLoudest = loudest(out), inLoudest = loudest(in);
            const auto inFade = [&](const Onset& o) {
                return o.seconds * kSecond >= double(fadeStart) && o.seconds * kSecond <= double(fadeEnd);
            };
            std::vector<Onset> outBeats, inBeats;
            // Heard: within 30 dB of the track's loudest click.
            for (const Onset& o : out)
                if (inFade(o) && o.peak > outLoudest * 0.03f)
                    outBeats.push_back({o.seconds, o.peak / outLoudest});
            for (const Onset& o : in)
                if (inFade(o) && o.peak > inLoudest * 0.03f)
                    inBeats.push_back({o.seconds, o.peak / inLoudest});
            // Where both are heard at comparable levels (a click of the other track within a
            // tenth of a beat), the two sound together.
            ASSERT_FALSE(outBeats.empty());
            ASSERT_FALSE(inBeats.empty());
            int both = 0;
            for (const Onset& t : outBeats) {
                const Onset* nearest = nullptr;
                for (const Onset& u : inBeats)
                    if (nearest == nullptr ||
                        std::fabs(u.seconds - t.seconds) < std::fabs(nearest->seconds - t.seconds))
                        nearest = &u;
                if (std::fabs(nearest->seconds - t.seconds) > 0.05 ||
                    std::min(t.peak, nearest->peak) < kComparableLevel * std::max(t.peak, nearest->peak))
                    continue;
                EXPECT_LE(std::fabs(nearest->seconds - t.seconds), kBeatsTogetherSeconds) << t.seconds;
                ++both;
            }
            EXPECT_GE(both, 2);
            // And the incoming track keeps the master tempo: successive heard clicks lie a whole
            // number of beats apart (a quarter measure of music time each), and over the
            // crossfade its beats last a quarter measure within 0.5 %.
            const CBeatTimeMap& masterMap = *m_mix->GetMasterBeatMap();
            const auto musicAt = [&](double seconds) {
                CMusicTime m;
                EXPECT_EQ(masterMap.MixTimeToMusicTime(LONGLONG(seconds * kSecond), &m), S_OK);
                return m.GetMeasures();
            };
            const double beatSeconds = 60.0 / kClicks[i].bpm;
            double beatsInAll = 0;
            for (size_t k = 1; k < inBeats.size(); ++k) {
                const double span = musicAt(inBeats[k].seconds) - musicAt(inBeats[k - 1].seconds);
                const double beats = std::round(span / 0.25);
                beatsInAll += beats;
                EXPECT_GE(beats, 1.0) << inBeats[k].seconds;
                EXPECT_NEAR(span, 0.25 * beats, 0.25 * 2.0 * kBeatsTogetherSeconds / beatSeconds) << inBeats[k].seconds;
            }
            ASSERT_GE(beatsInAll, 8.0);
            const double all = musicAt(inBeats.back().seconds) - musicAt(inBeats.front().seconds);
            EXPECT_NEAR(all / beatsInAll, 0.25, 0.25 * 0.005);
        }

        // Every mix change was followed by its modified flag.
        std::vector<LONG> mixCodes;
        for (const UIUPDATE_MSG& m : m_messages)
            if (m.code == UIUPDATE_MIX_CHANGED || m.code == UIUPDATE_MODIFIED)
                mixCodes.push_back(m.code);
        ASSERT_FALSE(mixCodes.empty());
        for (size_t k = 0; k < mixCodes.size(); ++k)
            if (mixCodes[k] == UIUPDATE_MIX_CHANGED)
                EXPECT_TRUE(k + 1 < mixCodes.size() && mixCodes[k + 1] == UIUPDATE_MODIFIED) << k;

        // Every worker ends within the shut-down's bound (S_OK), leaving only the engine
        // object, then nothing.
        m_front.reset();
        static_cast<IMixManager*>(m_mix)->Release();
        m_mix = nullptr;
        EXPECT_EQ(m_engine->ShutDown(), S_OK);
        EXPECT_EQ(CCvEngineApp::GetLockCount(), liveBefore + 1);
        m_engine->Release();
        m_engine = nullptr;
    }
    EXPECT_EQ(CCvEngineApp::GetLockCount(), liveBefore);
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

} // namespace
