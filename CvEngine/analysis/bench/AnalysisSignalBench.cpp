// The analysis signal converter on a minute of 16-bit stereo noise at each input rate, in the
// analysis feed's 0x6000-byte reads; the "x_realtime" counter is seconds of audio per second of
// work. Rates outside 11025 .. 176400 Hz take two resampling steps.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "CAnalysisSignalConverter.h"

namespace {

constexpr int kSeconds = 60;
constexpr DWORD kReadBytes = 0x6000;

void BM_AnalysisSignal(benchmark::State& state)
{
    const DWORD rate = static_cast<DWORD>(state.range(0));
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = rate;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = rate * 4;
    format.wBitsPerSample = 16;
    std::vector<SHORT> pcm(static_cast<size_t>(rate) * kSeconds * 2);
    std::mt19937 random(1);
    std::uniform_int_distribution<int> value(-8000, 8000);
    for (SHORT& s : pcm)
        s = static_cast<SHORT>(value(random));
    const BYTE* bytes = reinterpret_cast<const BYTE*>(pcm.data());
    const size_t total = pcm.size() * 2;

    for (auto _ : state) {
        CAnalysisSignalConverter converter;
        if (FAILED(converter.SetInputFormat(&format))) {
            state.SkipWithError("format refused");
            return;
        }
        std::vector<float> out(converter.GetMaxOutputFrames(kReadBytes));
        INT64 frames = 0;
        for (size_t at = 0; at < total; at += kReadBytes) {
            const DWORD count = static_cast<DWORD>(std::min<size_t>(kReadBytes, total - at));
            frames += converter.Convert(bytes + at, count, out.data(), static_cast<DWORD>(out.size()));
        }
        benchmark::DoNotOptimize(frames);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnalysisSignal)->Arg(8000)->Arg(11025)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000)->Arg(384000)
    ->Unit(benchmark::kMillisecond);

} // namespace
