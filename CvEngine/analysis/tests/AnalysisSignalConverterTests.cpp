// The analysis signal converter: any rate from 8000 to 384000 Hz comes out at 44100 Hz with its
// length, pitch and level kept, so that a click track of known tempo analyses to that tempo at
// every rate; 64-bit float converts as 32-bit float does; rates outside that range and other
// encodings are refused with a clear error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CAnalysisSignalConverter.h"
#include "TestSignals.h"

using namespace cvtest;

namespace {

constexpr DWORD kReadBytes = 0x6000; // the track analysis's read size

WAVEFORMATEX Pcm16(DWORD rate, WORD channels)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nBlockAlign = static_cast<WORD>(2 * channels);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.wBitsPerSample = 16;
    return f;
}

// Mono 16-bit PCM at rate: a click on every beat at bpm from 0.25 s on (a 700 Hz ping with an
// 80 Hz thump, 8 and 40 ms decays, the first beat of each bar twice as loud).
std::vector<SHORT> MakeClickTrack(DWORD rate, double bpm, double seconds)
{
    std::vector<SHORT> pcm(static_cast<size_t>(seconds * rate), 0);
    const double beat = 60.0 / bpm;
    const size_t length = static_cast<size_t>(0.2 * rate);
    for (int k = 0;; ++k) {
        const size_t first = static_cast<size_t>(std::llround((0.25 + k * beat) * rate));
        if (first + length > pcm.size())
            break;
        const double gain = (k % 4 == 0 ? 0.6 : 0.3) * 32767.0;
        for (size_t n = 0; n < length; ++n) {
            const double t = static_cast<double>(n) / rate;
            pcm[first + n] = static_cast<SHORT>(std::lround(
                gain * (std::sin(kTwoPi * 700.0 * t) * std::exp(-t / 0.008) +
                        std::sin(kTwoPi * 80.0 * t) * std::exp(-t / 0.04)) / 2.0));
        }
    }
    return pcm;
}

// Converts the whole of pcm in the analysis's reads; FALSE on a conversion error.
bool ConvertAll(CAnalysisSignalConverter& converter, const BYTE* data, size_t bytes, DWORD blockAlign,
                std::vector<float>* out)
{
    const DWORD read = kReadBytes - kReadBytes % blockAlign;
    std::vector<float> buffer(converter.GetMaxOutputFrames(read));
    for (size_t position = 0; position < bytes; position += read) {
        const DWORD count = static_cast<DWORD>(std::min<size_t>(read, bytes - position));
        const int produced = converter.Convert(data + position, count, buffer.data(),
                                               static_cast<DWORD>(buffer.size()));
        if (produced == 0 && FAILED(converter.GetLastResult()))
            return false;
        out->insert(out->end(), buffer.begin(), buffer.begin() + produced);
    }
    return true;
}

} // namespace

// A 120 BPM click track made at each rate: the converted signal lasts as long as the track,
// and the analysis finds 120 BPM with the first beat on the first click. The converter used to
// clamp the rate ratio to 1/4 .. 4: at 8000 Hz the track came out 27 % short and analysed at
// 82.7 BPM, at 192000 Hz 9 % short at 110.25 BPM. A 1 kHz stereo tone keeps its pitch and level.
// One case per rate, so that CTest runs them side by side.
class AnalysisSignalRate : public testing::TestWithParam<DWORD> {};

TEST_P(AnalysisSignalRate, KeepsLengthPitchAndTempo)
{
    constexpr double kSeconds = 31.0;
    const DWORD rate = GetParam();
    CAnalysisSignalConverter converter;
    const WAVEFORMATEX format = Pcm16(rate, 1);
    ASSERT_EQ(converter.SetInputFormat(&format), S_OK);
    const std::vector<SHORT> pcm = MakeClickTrack(rate, 120.0, kSeconds);
    std::vector<float> signal;
    ASSERT_TRUE(ConvertAll(converter, reinterpret_cast<const BYTE*>(pcm.data()), pcm.size() * 2,
                           format.nBlockAlign, &signal));
    // Each resampling step holds back its latency (152 of its input frames) at the end.
    EXPECT_NEAR(static_cast<double>(signal.size()), kSeconds * kRate, 0.03 * kRate);

    AnalysisRun run;
    Analyze(signal, &run);
    ASSERT_TRUE(run.beatsOk);
    EXPECT_NEAR(run.results.GetTempo(), 120.0, 0.05);
    EXPECT_NEAR(static_cast<double>(run.results.GetFirstBeat()) / kRate, 0.25, 0.02);

    // Pitch and level: one second of a 1 kHz tone at half scale on both channels.
    CAnalysisSignalConverter toneConverter;
    const WAVEFORMATEX stereo = Pcm16(rate, 2);
    ASSERT_EQ(toneConverter.SetInputFormat(&stereo), S_OK);
    std::vector<SHORT> tone(2 * static_cast<size_t>(rate));
    for (size_t n = 0; n < rate; ++n)
        tone[2 * n] = tone[2 * n + 1] =
            static_cast<SHORT>(std::lround(16384.0 * std::sin(kTwoPi * 1000.0 * n / rate)));
    std::vector<float> converted;
    ASSERT_TRUE(ConvertAll(toneConverter, reinterpret_cast<const BYTE*>(tone.data()), tone.size() * 2, 4,
                           &converted));
    ASSERT_GT(converted.size(), static_cast<size_t>(0.9 * kRate));
    // Over the middle half second: 500 periods, 1000 rising and falling zero crossings.
    const size_t from = static_cast<size_t>(0.25 * kRate);
    const size_t to = static_cast<size_t>(0.75 * kRate);
    int crossings = 0;
    double energy = 0.0;
    for (size_t n = from; n < to; ++n) {
        crossings += (converted[n - 1] < 0.0f) != (converted[n] < 0.0f) ? 1 : 0;
        energy += static_cast<double>(converted[n]) * converted[n];
    }
    EXPECT_NEAR(crossings, 1000, 2);
    EXPECT_NEAR(std::sqrt(energy / static_cast<double>(to - from)), 0.5 / std::sqrt(2.0), 0.01);
}

INSTANTIATE_TEST_SUITE_P(From8To384KHz, AnalysisSignalRate,
                         testing::Values(8000u, 11025u, 96000u, 192000u, 384000u),
                         [](const testing::TestParamInfo<DWORD>& info) { return std::to_string(info.param); });

// One step where the resampler's 1/4 .. 4 reaches (11025 .. 176400 Hz), two steps meeting at the
// geometric mean of the rates beyond.
TEST(AnalysisSignal, TwoStepsOnlyBeyondTheResamplersRange)
{
    const struct {
        DWORD rate;
        DWORD middle;
    } cases[] = {{8000, 18783}, {11024, 22049}, {11025, 44100}, {44100, 44100}, {176400, 44100},
                 {176401, 88200}, {192000, 92017}, {384000, 130132}};
    for (const auto& c : cases) {
        CAnalysisSignalConverter converter;
        const WAVEFORMATEX f = Pcm16(c.rate, 2);
        ASSERT_EQ(converter.SetInputFormat(&f), S_OK) << c.rate;
        EXPECT_EQ(converter.GetIntermediateRate(), c.middle) << c.rate;
    }
}

// A click 0.1 s into the file peaks 0.1 s into the analysis signal at every rate: within 0.1 ms
// (each step's lead-in leaves it half an input frame late at most). On their own the resampling steps lead by 69.5 of their input frames: 6.3
// ms at 11025 Hz, 12.4 ms at 8000 Hz over two steps.
TEST(AnalysisSignal, ClicksKeepTheirTime)
{
    for (const DWORD rate : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 192000u, 384000u}) {
        SCOPED_TRACE(rate);
        CAnalysisSignalConverter converter;
        const WAVEFORMATEX format = Pcm16(rate, 1);
        ASSERT_EQ(converter.SetInputFormat(&format), S_OK);
        std::vector<SHORT> pcm(rate / 4, 0);
        pcm[rate / 10] = 30000;
        std::vector<float> signal;
        ASSERT_TRUE(ConvertAll(converter, reinterpret_cast<const BYTE*>(pcm.data()), pcm.size() * 2, 2, &signal));
        ASSERT_GT(signal.size(), static_cast<size_t>(0.2 * kRate));
        const auto peak = std::max_element(signal.begin(), signal.end(),
                                           [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        EXPECT_NEAR(static_cast<double>(peak - signal.begin()) / kRate, 0.1, 0.0001);
    }
}

// 64-bit float (as wave files made by audio editors and ffmpeg hold it) converts exactly as the
// same samples in 32-bit float: stereo at 48000 Hz, so that channels and rate are converted too.
TEST(AnalysisSignal, DoubleFloatConvertsAsFloat)
{
    const std::vector<SHORT> clicks = MakeClickTrack(48000, 120.0, 3.0);
    std::vector<float> singles;
    std::vector<double> doubles;
    for (size_t i = 0; i < clicks.size(); ++i) {
        const float left = clicks[i] / 32768.0f;
        const float right = -0.5f * left;
        singles.insert(singles.end(), {left, right});
        doubles.insert(doubles.end(), {double(left), double(right)});
    }
    // Stereo IEEE float at 48000 Hz in samples of bits.
    auto floatFormat = [](WORD bits) {
        WAVEFORMATEX f = Pcm16(48000, 2);
        f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        f.wBitsPerSample = bits;
        f.nBlockAlign = WORD(2 * bits / 8);
        f.nAvgBytesPerSec = 48000 * f.nBlockAlign;
        return f;
    };
    const WAVEFORMATEX single = floatFormat(32);
    CAnalysisSignalConverter fromSingles;
    ASSERT_EQ(fromSingles.SetInputFormat(&single), S_OK);
    std::vector<float> expected;
    ASSERT_TRUE(ConvertAll(fromSingles, reinterpret_cast<const BYTE*>(singles.data()), singles.size() * 4, 8, &expected));

    const WAVEFORMATEX wide = floatFormat(64);
    CAnalysisSignalConverter fromDoubles;
    ASSERT_EQ(fromDoubles.SetInputFormat(&wide), S_OK);
    std::vector<float> converted;
    ASSERT_TRUE(ConvertAll(fromDoubles, reinterpret_cast<const BYTE*>(doubles.data()), doubles.size() * 8, 16, &converted));
    EXPECT_GT(converted.size(), size_t(2.9 * 44100));
    EXPECT_TRUE(converted == expected);
}

TEST(AnalysisSignal, RatesOutsideTheRangeAndOtherEncodingsAreRefused)
{
    CAnalysisSignalConverter converter;
    float out[64] = {};
    const SHORT in[8] = {};
    // Nothing accepted yet.
    EXPECT_EQ(converter.Convert(in, sizeof(in), out, 64), 0);
    EXPECT_EQ(converter.GetLastResult(), E_UNEXPECTED);
    EXPECT_EQ(converter.SetInputFormat(nullptr), E_POINTER);

    for (const DWORD rate : {0u, 4000u, 7999u, 384001u, 768000u}) {
        SCOPED_TRACE(rate);
        const WAVEFORMATEX f = Pcm16(rate, 2);
        EXPECT_EQ(converter.SetInputFormat(&f), CAnalysisSignalConverter::kHrRateUnsupported);
        EXPECT_EQ(converter.Convert(in, sizeof(in), out, 64), 0);
        EXPECT_EQ(converter.GetLastResult(), E_UNEXPECTED);
    }
    for (const DWORD rate : {8000u, 384000u}) {
        const WAVEFORMATEX f = Pcm16(rate, 2);
        EXPECT_EQ(converter.SetInputFormat(&f), S_OK) << rate;
    }

    WAVEFORMATEX f = Pcm16(44100, 2);
    f.wBitsPerSample = 12;
    EXPECT_EQ(converter.SetInputFormat(&f), E_NOTIMPL);
    f = Pcm16(44100, 2);
    f.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    EXPECT_EQ(converter.SetInputFormat(&f), E_NOTIMPL);
    f = Pcm16(44100, 2);
    f.nBlockAlign = 3;
    EXPECT_EQ(converter.SetInputFormat(&f), E_INVALIDARG);

    // Too little room for the output is an error, not a silent loss of input.
    f = Pcm16(8000, 1);
    ASSERT_EQ(converter.SetInputFormat(&f), S_OK);
    std::vector<SHORT> block(1000, 1000);
    const DWORD needed = converter.GetMaxOutputFrames(2000);
    EXPECT_GE(needed, 1000u * 44100 / 8000);
    std::vector<float> small(needed - 1);
    EXPECT_EQ(converter.Convert(block.data(), 2000, small.data(), needed - 1), 0);
    EXPECT_EQ(converter.GetLastResult(), E_INVALIDARG);
    std::vector<float> enough(needed);
    EXPECT_GT(converter.Convert(block.data(), 2000, enough.data(), needed), 0);
    EXPECT_EQ(converter.GetLastResult(), S_OK);
}
