// Encoding cost of the webcast: ten seconds of a 16-bit stereo signal encoded and packed by one
// writer, per profile, as the encoder thread does block by block. The counter "x_realtime" is
// how many times faster than real time that runs; its inverse is the share of one core the
// encoder thread needs while broadcasting (one writer).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "CPlayerOutputAsfCast.h"
#include "CWebcastEncoder.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 10;

std::vector<BYTE> Signal()
{
    std::vector<BYTE> bytes(size_t(kRate) * kSeconds * 4);
    uint32_t noise = 1;
    for (size_t i = 0; i < bytes.size() / 4; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = double(i) / kRate;
        const double v = 0.4 * std::sin(2 * 3.14159265 * 110 * t) + 0.1 * (double(noise >> 16) / 65536.0 - 0.5);
        const auto s = int16_t(v * 32767);
        for (int c = 0; c < 2; ++c) {
            bytes[i * 4 + size_t(c) * 2] = BYTE(s & 0xFF);
            bytes[i * 4 + size_t(c) * 2 + 1] = BYTE((s >> 8) & 0xFF);
        }
    }
    return bytes;
}

void EncodeProfile(benchmark::State& state)
{
    static const std::vector<BYTE> signal = Signal();
    const WMA_PROFILE* profile = WmaProfileTable::GetAt(size_t(state.range(0)));
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
    std::vector<std::string> packets;
    for (auto _ : state) {
        CWebcastEncoder encoder;
        if (FAILED(encoder.Open(*profile, format))) {
            state.SkipWithError("encoder did not open");
            return;
        }
        for (size_t at = 0; at < signal.size(); at += CPlayerOutputAsfCast::kBlockBytes) {
            packets.clear();
            const size_t n = std::min<size_t>(CPlayerOutputAsfCast::kBlockBytes, signal.size() - at);
            encoder.Write(signal.data() + at, DWORD(n), packets);
            benchmark::DoNotOptimize(packets.data());
        }
    }
    state.counters["x_realtime"] =
        benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

// 32 kbit/s stereo, 64 kbit/s stereo, 128 kbit/s stereo, 320 kbit/s stereo.
BENCHMARK(EncodeProfile)->Arg(2)->Arg(6)->Arg(11)->Arg(15)->Unit(benchmark::kMillisecond);
