// The track analysis as the library runs it (CCatItem + CProfileBuilder::AnalyzeTrack: decoding,
// conversion to the analysis signal, every analyser, the beat stages and the cache file) on a
// 5-minute kick-and-bass track at 126 BPM, as a 16-bit stereo WAV and as a 192 kbit/s MP3 made by
// lame. One thread. The "x_realtime" counter is seconds of audio analysed per second of wall
// time; the goal for the WAV is 600.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "CCatItem.h"
#include "CPlotFileManager.h"
#include "CProfResults.h"
#include "CProfileBuilder.h"
#include "Utf.h"
#include "../tests/AnalysisTestKit.h"
#include "../tests/TestSignals.h"

namespace {

constexpr double kSeconds = 300.0;

struct Fixture {
    std::filesystem::path folder;
    std::string wave;
    std::string mp3;
    bool mp3Ok = false;

    Fixture()
    {
        folder = std::filesystem::temp_directory_path() / ("trackbench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        cvtest::KickBassSpec pattern;
        pattern.bpm = 126.0;
        pattern.seconds = kSeconds;
        const cvtest::KickBassSignal signal = cvtest::MakeKickAndBass(pattern);
        wave = (folder / "track.wav").string();
        cvtest::WriteWave16(wave, signal.samples, cvtest::kRate, 2);
        mp3 = (folder / "track.mp3").string();
        mp3Ok = cvtest::RunProgram({"lame", "--quiet", "-b", "192", wave, mp3});
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
};

Fixture& GetFixture()
{
    static Fixture fixture;
    return fixture;
}

void AnalyzeFile(benchmark::State& state, const std::string& path)
{
    CPlotFileManager cacheFiles; // the cache file beside the music file
    for (auto _ : state) {
        CCatItem* item = new CCatItem(nullptr, cvtest::Wide(path));
        CProfileBuilder builder;
        CProfResults results;
        const BOOL ok = builder.AnalyzeTrack(nullptr, item, &cacheFiles, &results, nullptr, nullptr);
        item->Release();
        if (!ok) {
            state.SkipWithError("the analysis failed");
            return;
        }
        benchmark::DoNotOptimize(results.GetTempo());
    }
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

void BM_AnalyzeTrackWave(benchmark::State& state)
{
    AnalyzeFile(state, GetFixture().wave);
}

void BM_AnalyzeTrackMp3(benchmark::State& state)
{
    if (!GetFixture().mp3Ok) {
        state.SkipWithError("lame could not make the MP3");
        return;
    }
    AnalyzeFile(state, GetFixture().mp3);
}

} // namespace

BENCHMARK(BM_AnalyzeTrackWave)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_AnalyzeTrackMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
