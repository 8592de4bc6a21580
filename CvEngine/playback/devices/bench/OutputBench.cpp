// Speed of the outputs' own work: the wave export against real time, and what the JACK
// callback does per period (the ring copy and the placement of a pair).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "CPlayerOutputWaveFile.h"
#include "CProgressStatus.h"
#include "CSampleRing.h"
#include "CopyStrided.h"
#include "TestPlayerInput.h"
#include "Utf.h"

namespace {

// Exports state.range(0) seconds of float stereo; reports how many times faster than real
// time the export runs.
void BM_WaveExport(benchmark::State& state)
{
    const auto folder = std::filesystem::temp_directory_path() / "cv-output-bench";
    std::filesystem::create_directories(folder);
    const CCVString path(Utf8ToUtf16((folder / "mix.wav").string()).c_str());
    const ULONGLONG bytes = ULONGLONG(state.range(0)) * 352800;
    double streamSeconds = 0;
    for (auto _ : state) {
        CTestPlayerInput input(1, bytes);
        CProgressStatus* status = new CProgressStatus;
        CPlayerOutputWaveFile* out = new CPlayerOutputWaveFile;
        out->SetInput(&input, 0);
        out->SetCallback(status);
        out->OpenFile(&path, FALSE);
        while (status->GetCompletion() == S_FALSE)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        while (input.m_outputRuns.load() != 0)
            std::this_thread::yield();
        out->Release();
        status->Release();
        streamSeconds += double(state.range(0));
    }
    std::filesystem::remove_all(folder);
    state.counters["x_realtime"] = benchmark::Counter(streamSeconds, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_WaveExport)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

// One JACK period of 256 frames: the stereo block out of the ring, then left and right into
// their port buffers.
void BM_CallbackPeriod(benchmark::State& state)
{
    constexpr size_t kFrames = 256;
    CSampleRing ring;
    ring.Allocate(16384);
    std::vector<float> block(kFrames * 2, 0.25f), left(kFrames), right(kFrames);
    for (auto _ : state) {
        ring.Write(block.data(), block.size());
        ring.Read(block.data(), block.size());
        CopyStrided(reinterpret_cast<BYTE*>(left.data()), reinterpret_cast<const BYTE*>(block.data()), kFrames * 4, 4, 4, 8);
        CopyStrided(reinterpret_cast<BYTE*>(right.data()), reinterpret_cast<const BYTE*>(block.data()) + 4, kFrames * 4, 4, 4, 8);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}
BENCHMARK(BM_CallbackPeriod);

} // namespace
