// Rendering speed of the mix engine: a 10-track beat-matched mix (every track beat-sliced
// onto the 120 BPM mix grid from its own tempo, crossfaded slices, each track overlapping the
// next), rendered on one core from audio already decoded into the banks, and the same with
// the decoding (wave files, and MP3 files when lame is installed to make them); the decoded
// mix again with the channel stage busy: volume and treble, mid and bass ramps running on every
// track for its whole length (every filter redesigned every block), through the final mix; and
// the render tool's whole work on the same ten tracks placed on the mix timeline (play items
// and sample maps built, sources checked and opened, decoded, rendered, converted and written
// to a wave file), from wave and from MP3 files.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CFinalMix.h"
#include "CMixEngine.h"
#include "CMixEngineMgr.h"
#include "CSampleFadeMap.h"
#include "CTrackInfoContainer.h"
#include "MixFileRender.h"
#include "../tests/MixTestFiles.h"
#include "../tests/PlaybackTestTracks.h"
#include "TimeConversion.h"

namespace {

constexpr int kTracks = 10;
constexpr LONGLONG kRate = 44100;
constexpr LONGLONG kBeat = 22050;        // mix grid, 120 BPM
constexpr LONGLONG kTrackBeats = 64;     // 32 s of mix per track
constexpr LONGLONG kStep = 48 * kBeat;   // each track starts 48 beats after the previous one
constexpr int kSeconds = int((kStep * (kTracks - 1) + kTrackBeats * kBeat) / kRate);

struct Mix {
    std::vector<std::unique_ptr<CSampleFadeMap>> maps;
    std::vector<MIXSCHEDULE_ITEM> items;
};

std::string TrackFile(int k, bool mp3)
{
    const std::string dir = mixtest::ScratchFolder();
    const std::string wav = dir + "/bench" + std::to_string(k) + ".wav";
    const double bpm = 112.0 + 2.0 * k;
    const LONGLONG beat = LONGLONG(kRate * 60.0 / bpm);
    mixtest::WriteWave(wav, uint32_t(kRate), uint32_t((kTrackBeats + 4) * beat), [&](uint32_t i, int c) {
        const double click = (i % beat) < 200 ? 0.4 * std::exp(-double(i % beat) / 40.0) : 0.0;
        return click + 0.2 * std::sin(2 * M_PI * (110.0 * (k + 1)) * i / kRate + c);
    });
    if (!mp3)
        return wav;
    const std::string out = dir + "/bench" + std::to_string(k) + ".mp3";
    const std::string cmd = "lame --quiet -b 192 '" + wav + "' '" + out + "'";
    return std::system(cmd.c_str()) == 0 ? out : std::string();
}

Mix MakeMix(bool mp3, bool ramps = false)
{
    Mix mix;
    for (int k = 0; k < kTracks; ++k) {
        const std::string path = TrackFile(k, mp3);
        if (path.empty())
            return Mix{};
        const double bpm = 112.0 + 2.0 * k;
        const double beat = kRate * 60.0 / bpm;
        auto map = std::make_unique<CSampleFadeMap>();
        map->Reserve(LONG(kTrackBeats + 4));
        const LONGLONG at = k * kStep;
        for (LONGLONG b = 0; b < kTrackBeats; ++b) {
            SAMPLEFADE_SEGMENT r;
            InitSampleFadeSegment(&r);
            r.position = at + b * kBeat;
            r.startSample = b == 0 ? at : r.position - kBeat / 2 - 512;
            r.endSample = b == kTrackBeats - 1 ? r.position + kBeat / 2 : r.position + kBeat / 2 + 511;
            r.fadeIn = b == 0 ? 0 : 1024;
            r.fadeOut = b == kTrackBeats - 1 ? 0 : 1024;
            r.filePosition = SamplesToMicroseconds(LONGLONG(std::llround(double(b) * beat)), kRate);
            r.ratio = 1.0;
            map->AppendCopy(r);
        }
        MIXSCHEDULE_ITEM item;
        item.trackId = k + 1;
        item.path = CCVString(std::u16string(path.begin(), path.end()).c_str());
        item.start = SamplesToMicroseconds(at, kRate);
        item.end = SamplesToMicroseconds(at + kTrackBeats * kBeat, kRate);
        item.playStart = item.start;
        item.playEnd = item.end;
        item.descriptionBuilt = TRUE;
        item.sampleMap = map.get();
        if (ramps) {
            // A point every 4 beats, alternating, so that every kind ramps all the time.
            for (LONGLONG b = 0; b <= kTrackBeats; b += 4) {
                const LONGLONG t = SamplesToMicroseconds(at + b * kBeat, kRate);
                const bool up = (b / 4) % 2 == 0;
                item.envelope.push_back({t, up ? 0.0f : -6.0f, 0xFFF0});
                item.envelope.push_back({t, up ? 4.0f : -3.0f, 0x10000});
                item.envelope.push_back({t, up ? -4.0f : 3.0f, 0x20000});
                item.envelope.push_back({t, up ? 5.0f : -2.0f, 0x40000});
            }
        }
        mix.items.push_back(item);
        mix.maps.push_back(std::move(map));
    }
    return mix;
}

// Renders the whole mix, one second per pull, with a look-ahead pass before each second; with
// decodeInside the look-ahead work (decoding) is timed too, else only the engine's rendering.
void RenderMix(benchmark::State& state, bool mp3, bool decodeInside, bool ramps = false)
{
    Mix mix = MakeMix(mp3, ramps);
    if (mix.items.empty()) {
        state.SkipWithError("no MP3 encoder to make the tracks");
        return;
    }
    std::vector<BYTE> buffer(size_t(kRate) * 8);
    double energy = 0.0, samples = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        CMixEngine* engine = new CMixEngine();
        CMixEngineMgr* mgr = new CMixEngineMgr();
        engine->SetManager(mgr);
        // With ramps the stream is pulled through the final mix, as the outputs do.
        IPlayerInput* input = engine;
        CFinalMix* finalMix = ramps ? new CFinalMix(engine) : nullptr;
        if (finalMix != nullptr)
            input = finalMix;
        mgr->UpdateSchedule(mix.items, nullptr, 0, 0, FALSE, 0);
        mgr->PlayFrom(0, FALSE);
        state.ResumeTiming();
        for (int s = 0; s < kSeconds; ++s) {
            // The look-ahead work (decoding into the banks) is timed only when asked for.
            if (!decodeInside)
                state.PauseTiming();
            mgr->RunWorkerPass();
            if (!decodeInside)
                state.ResumeTiming();
            input->Read(buffer.data(), DWORD(buffer.size()));
            benchmark::DoNotOptimize(buffer.data());
            const float* x = reinterpret_cast<const float*>(buffer.data());
            for (size_t i = 0; i < buffer.size() / 4; i += 64)
                energy += double(x[i]) * x[i];
            samples += double(buffer.size() / 4) / 64.0;
        }
        state.PauseTiming();
        if (finalMix != nullptr)
            finalMix->Release();
        engine->Release();
        mgr->Release();
        state.ResumeTiming();
    }
    // A silent mix means the tracks were not decoded (a decoder module missing): no figure.
    if (energy == 0.0) {
        state.SkipWithError("the mix rendered silence");
        return;
    }
    state.counters["rms"] = samples > 0 ? std::sqrt(energy / samples) : 0.0;
    state.counters["x_realtime"] =
        benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TenTrackMixDecoded(benchmark::State& state)
{
    RenderMix(state, false, false);
}
void BM_TenTrackMixDecodedWithRamps(benchmark::State& state)
{
    RenderMix(state, false, false, true);
}
void BM_TenTrackMixWithWaveDecode(benchmark::State& state)
{
    RenderMix(state, false, true);
}
void BM_TenTrackMixWithMp3Decode(benchmark::State& state)
{
    RenderMix(state, true, true);
}

// The render tool's work from the tracks on: each track at its own tempo, placed every 48 beats
// of the 120 BPM mix (slowed or sped to it), sliced by its grid as the play items do.
void RenderTool(benchmark::State& state, bool mp3)
{
    CTrackInfoContainer tracks;
    for (int k = 0; k < kTracks; ++k) {
        const std::string path = TrackFile(k, mp3);
        if (path.empty()) {
            state.SkipWithError("no MP3 encoder to make the tracks");
            return;
        }
        const double bpm = 112.0 + 2.0 * k;
        const LONGLONG sourceEnd = LONGLONG(double(kTrackBeats) * 60.0 / bpm * 1e6);
        TrackPtr t = NewTrack(LONGLONG(double(kTrackBeats + 4) * 60.0 / bpm * 1e6));
        t->SetStyleFlagsWord(TRACKSTYLE_PRIMARY_WORD);
        t->SetTrackId(k + 1);
        t->SetFilePath(CCVString(std::u16string(path.begin(), path.end()).c_str()));
        CTrackLayer* layer = LayerOf(t.get(), 0);
        AddSegment(layer, 0, sourceEnd);
        PlaceGrid(layer, bpm, sourceEnd, SamplesToMicroseconds(k * kStep, kRate), 0, 120.0 / bpm);
        tracks.Add(t.release());
    }
    const std::string out = mixtest::ScratchFolder() + "/bench-render.wav";
    const CCVString outPath(std::u16string(out.begin(), out.end()).c_str());
    double seconds = 0.0;
    for (auto _ : state) {
        MIXRENDER_RESULT result;
        if (RenderTracks(tracks, outPath, &result) != S_OK) {
            state.SkipWithError("the render failed");
            return;
        }
        seconds += double(result.frames) / double(kRate);
    }
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void BM_TenTrackRenderToolFromWave(benchmark::State& state)
{
    RenderTool(state, false);
}
void BM_TenTrackRenderToolFromMp3(benchmark::State& state)
{
    RenderTool(state, true);
}

BENCHMARK(BM_TenTrackMixDecoded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenTrackMixDecodedWithRamps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenTrackMixWithWaveDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenTrackMixWithMp3Decode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenTrackRenderToolFromWave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenTrackRenderToolFromMp3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
