// Resampler throughput in output frames per second (one channel) at the ratios the engine uses:
// a key change down (0.9) and up (1.06), the bypass (1.0) and an octave (2.0), pulled in the
// engine's 256-frame blocks; and the float -> 16-bit conversion in front of the sound devices.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "CResampler.h"
#include "SampleKernelVariants.h"
#include "SampleKernels.h"

namespace {

constexpr int kBlockFrames = 256;

std::vector<float> Sine(size_t n, double cyclesPerSample)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = float(0.5 * std::sin(2.0 * std::numbers::pi * cyclesPerSample * double(i)));
    return v;
}

void BM_Resample(benchmark::State& state)
{
    const double ratio = double(state.range(0)) / 1000.0;
    CResampler r;
    if (!r.Init(0.25, 4.0)) {
        state.SkipWithError("no buffers");
        return;
    }
    const std::vector<float> input = Sine(1 << 20, 0.0123);
    std::vector<float> output(kBlockFrames);
    size_t pos = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        const int need = r.GetInputFramesNeeded(ratio, kBlockFrames);
        if (pos + size_t(need) > input.size())
            pos = 0; // the signal wraps; the resampler does not care
        frames += r.Process(ratio, input.data() + pos, need, 1, FALSE, output.data(), kBlockFrames, 1);
        pos += size_t(need);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_Resample)->ArgName("ratio_x1000")->Arg(900)->Arg(1000)->Arg(1060)->Arg(2000);

template <int (*Convert)(SHORT*, const float*, int)>
void BM_FloatToInt16(benchmark::State& state)
{
    const int samples = 2 * 4096; // a stereo device block
    std::vector<float> input = Sine(size_t(samples), 0.0123);
    for (float& x : input)
        x *= 40000.0f; // some samples clip
    std::vector<SHORT> output(static_cast<size_t>(samples));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Convert(output.data(), input.data(), samples));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * samples);
}
BENCHMARK_TEMPLATE(BM_FloatToInt16, CvKernFloatToInt16)->Name("BM_FloatToInt16");
BENCHMARK_TEMPLATE(BM_FloatToInt16, CvKernPortable::FloatToInt16)->Name("BM_FloatToInt16_Portable");

} // namespace
