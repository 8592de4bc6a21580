// Spectral envelope of five minutes of generated audio (kick, bass, chords and noise at 44100 Hz
// mono), as the analysis feed builds it block by block; the "x_realtime" counter is seconds of
// audio per second of work. Also the envelope operations the beat stages run on a whole track.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "CPfPcmThumbnail.h"
#include "CPfSpecEngBuilder.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 300;
constexpr int kBlock = CPfSpecEngBuilder::kBlockSize;

const std::vector<float>& FiveMinutes()
{
    static const std::vector<float> signal = [] {
        constexpr double kPi = 3.14159265358979323846;
        std::vector<float> s(static_cast<size_t>(kRate) * kSeconds);
        std::mt19937 random(1);
        std::normal_distribution<float> noise(0.0f, 0.02f);
        const double beat = 60.0 / 126.0;
        for (size_t n = 0; n < s.size(); ++n) {
            const double t = static_cast<double>(n) / kRate;
            const double sinceBeat = std::fmod(t, beat);
            const double kick = std::exp(-sinceBeat * 30.0) * std::sin(2 * kPi * 55.0 * sinceBeat);
            const double bass = 0.3 * std::sin(2 * kPi * 110.0 * t);
            const double chord = 0.1 * (std::sin(2 * kPi * 261.6 * t) + std::sin(2 * kPi * 329.6 * t) +
                                        std::sin(2 * kPi * 392.0 * t));
            s[n] = static_cast<float>(0.6 * kick + bass + chord) + noise(random);
        }
        return s;
    }();
    return signal;
}

void BM_SpectralEnvelope(benchmark::State& state)
{
    const std::vector<float>& signal = FiveMinutes();
    CPfSpecEngBuilder builder;
    for (auto _ : state) {
        CPfPcmThumbnail envelope;
        envelope.Allocate(kRate, static_cast<INT64>(signal.size()), kBlock);
        const LONG blocks = envelope.GetCount();
        for (LONG b = 0; b < blocks; ++b)
            envelope.SetValue(b, builder.ComputeBlock(signal.data() + static_cast<size_t>(b) * kBlock));
        benchmark::DoNotOptimize(envelope.GetValueOrZero(blocks - 1));
    }
    state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SpectralEnvelope)->Unit(benchmark::kMillisecond);

void BM_EnvelopeCopyAndMeasureWindows(benchmark::State& state)
{
    // What one beat stage does with an envelope: copy it, set the tempo (a sliding measure
    // window over the whole track), then read maxima and range means.
    const std::vector<float>& signal = FiveMinutes();
    CPfSpecEngBuilder builder;
    CPfPcmThumbnail envelope;
    envelope.Allocate(kRate, static_cast<INT64>(signal.size()), kBlock);
    for (LONG b = 0; b < envelope.GetCount(); ++b)
        envelope.SetValue(b, builder.ComputeBlock(signal.data() + static_cast<size_t>(b) * kBlock));
    for (auto _ : state) {
        CPfPcmThumbnail copy(envelope);
        copy.SetTempo(126.0f);
        benchmark::DoNotOptimize(copy.GetMax() + copy.GetMin() + copy.GetMaxInRange(0, copy.GetCount()));
    }
    state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EnvelopeCopyAndMeasureWindows)->Unit(benchmark::kMillisecond);

}  // namespace
