// The recording's finishing pass over a 60-second take (16-bit stereo in a file below the
// system's temporary folder): maximise alone, the noise gate alone and both, in times real
// time; and the noise gate itself in samples per second.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "CNoiseGate.h"
#include "CWaveProcessWriter.h"
#include "Utf.h"

namespace {

constexpr int kSeconds = 60;

void BM_FinishPass(benchmark::State& state)
{
    // Bit 0 asks for maximising and bit 1 for the noise gate, so the arguments 1, 2 and 3 run the
    // first alone, the second alone and both.
    const BOOL maximize = state.range(0) & 1;
    const BOOL gate = (state.range(0) & 2) != 0;
    const std::string path = "/tmp/cv-finish-bench-" + std::to_string(getpid()) + ".wav";
    const CCVString wpath(std::u16string_view(Utf8ToUtf16(path)));
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    std::vector<short> second(44100 * 2);
    // i / 2 is the frame number, so both channels carry the same tone. Frames 0 to 29999 of each
    // second peak at 8000 and the other 14100 at 8, about -72 dB of full scale.
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = short(8000.0 * std::sin(double(i / 2) * 0.0628) * (i / 2 % 44100 < 30000 ? 1.0 : 0.001));
    for (auto _ : state) {
        // Each iteration needs a new take, because Close ends it by running the finishing pass;
        // writing the 60 seconds stays out of the timing.
        state.PauseTiming();
        CWaveProcessWriter writer;
        writer.Open(wpath, &format);
        for (int s = 0; s < kSeconds; ++s)
            writer.Write(DWORD(second.size() * 2), second.data());
        writer.SetFinishOptions(maximize, gate, CWaveProcessWriter::MaximizeLevelForPeak(8000.0f / 32768.0f),
                                CWaveProcessWriter::kNoiseGateThresholdDb);
        state.ResumeTiming();
        if (FAILED(writer.Close()))
            state.SkipWithError("finishing pass failed");
    }
    std::remove(path.c_str());
    state.counters["x_realtime"] =
        benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FinishPass)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NoiseGate(benchmark::State& state)
{
    CNoiseGate gate;
    gate.SetThreshold(CWaveProcessWriter::kNoiseGateThresholdDb);
    std::vector<float> block(65536);
    std::vector<float> work(block.size());
    // The level drops at sample 20000, rises at 40000 and drops again at 60000, so one block holds
    // changes in both directions.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = float(0.3 * std::sin(double(i) * 0.01) * (i % 40000 < 20000 ? 1.0 : 0.0001));
    for (auto _ : state) {
        // Process gets a writable buffer, so each iteration starts from a fresh copy; the copying
        // is timed too.
        work = block;
        int out = 0;
        gate.Process(work.data(), int(work.size()), &out);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(block.size()));
}
BENCHMARK(BM_NoiseGate);

} // namespace
