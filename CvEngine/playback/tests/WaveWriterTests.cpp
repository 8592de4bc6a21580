// The recording writer: headers read back by ffprobe/ffmpeg, the seconds count, a full disk
// (a file size limit in a child process), and the finishing pass: the maximise gain brings a
// known peak to the target without clipping, the noise gate fades quiet passages, the finished
// take replaces the recorded one by rename (never rewritten in place), and a pass that fails
// keeps the take as recorded.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "CNoiseGate.h"
#include "CWaveProcessWriter.h"
#include "MixTestFiles.h"
#include "Utf.h"
#include "WaveTestSupport.h"

namespace {

using wavetest::PeakOf;
using wavetest::ReadWave;

CCVString U(const std::string& utf8)
{
    return CCVString(std::u16string_view(Utf8ToUtf16(utf8)));
}

WAVEFORMATEX Stereo16()
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = 44100;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 176400;
    f.wBitsPerSample = 16;
    return f;
}

std::string Scratch(const std::string& name)
{
    return mixtest::ScratchFolder() + "/" + name;
}

// 16-bit stereo of frames frames: value(frame) in both channels.
template <class F> std::vector<short> Frames(int frames, F value)
{
    std::vector<short> v(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i)
        v[size_t(i) * 2] = v[size_t(i) * 2 + 1] = short(value(i));
    return v;
}

short Sine(int frame, double amplitude, double hz = 441.0)
{
    return short(std::lround(amplitude * std::sin(2.0 * M_PI * hz * frame / 44100.0)));
}

HRESULT WriteTake(CWaveWriter& writer, const std::string& path, const std::vector<short>& samples)
{
    const WAVEFORMATEX format = Stereo16();
    HRESULT hr = writer.Open(U(path), &format);
    if (FAILED(hr))
        return hr;
    // In capture-sized pieces of 100 ms.
    const size_t piece = 4410 * 2;
    for (size_t at = 0; at < samples.size(); at += piece) {
        const size_t n = std::min(piece, samples.size() - at);
        if (FAILED(hr = writer.Write(DWORD(n * 2), samples.data() + at)))
            return hr;
    }
    return S_OK;
}

TEST(WaveWriter, SecondsAreWholeSecondsOfTheFormatsByteRate)
{
    struct Case {
        DWORD bytes;
        int seconds;
    };
    static constexpr Case kCases[] = {{0, 0}, {176399, 0}, {176400, 1}, {352799, 1}, {352800, 2}};
    const std::string path = Scratch("seconds.wav");
    std::vector<BYTE> zeros(352800);
    for (const Case& c : kCases) {
        CWaveWriter writer;
        const WAVEFORMATEX format = Stereo16();
        ASSERT_EQ(writer.Open(U(path), &format), S_OK);
        ASSERT_EQ(writer.Write(c.bytes, zeros.data()), S_OK);
        int seconds = -1;
        EXPECT_EQ(writer.GetSeconds(&seconds), S_OK);
        EXPECT_EQ(seconds, c.seconds) << c.bytes << " bytes";
        EXPECT_EQ(writer.Close(), S_OK);
    }
    // A format without a byte rate.
    CWaveWriter writer;
    WAVEFORMATEX format = Stereo16();
    format.nAvgBytesPerSec = 0;
    ASSERT_EQ(writer.Open(U(path), &format), S_OK);
    int seconds = -1;
    EXPECT_EQ(writer.GetSeconds(&seconds), E_FAIL);
    EXPECT_EQ(seconds, 0);
}

TEST(WaveWriter, IndependentReaderSeesTheFormatAndEverySample)
{
    const std::string path = Scratch("take.wav");
    const auto samples = Frames(44100 + 17, [](int i) { return Sine(i, 12000.0); });
    CWaveWriter writer;
    ASSERT_EQ(WriteTake(writer, path, samples), S_OK);
    EXPECT_EQ(writer.GetBytesWritten(), samples.size() * 2);
    EXPECT_EQ(writer.Close(), S_OK);
    const auto info = ReadWave(path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.codec, "pcm_s16le");
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.rate, 44100);
    EXPECT_EQ(info.samples, samples);
    // A take without any sample is the 44-byte header alone.
    CWaveWriter empty;
    const WAVEFORMATEX format = Stereo16();
    ASSERT_EQ(empty.Open(U(path), &format), S_OK);
    EXPECT_EQ(empty.Close(), S_OK);
    EXPECT_EQ(std::filesystem::file_size(path), 44u);
    const auto emptyInfo = ReadWave(path);
    EXPECT_TRUE(emptyInfo.ok);
    EXPECT_TRUE(emptyInfo.samples.empty());
}

TEST(WaveWriter, HeaderLengthsAtTheirLimits)
{
    CWaveWriter writer;
    BYTE header[44];
    EXPECT_FALSE(writer.BuildHeader(43, header));
    ASSERT_TRUE(writer.BuildHeader(44, header));
    EXPECT_EQ(std::memcmp(header, "RIFF", 4), 0);
    EXPECT_EQ(header[4] | header[5] << 8, 36);
    EXPECT_EQ(header[40] | header[41] << 8 | header[42] << 16 | header[43] << 24, 0);
    EXPECT_TRUE(writer.BuildHeader(CWaveWriter::kMaxFileBytes, header));
    EXPECT_EQ(header[4] & header[5] & header[6] & header[7], 0xFF);
    EXPECT_FALSE(writer.BuildHeader(CWaveWriter::kMaxFileBytes + 1, header));
}

TEST(WaveWriter, AWriterThatCouldNotOpenRefusesEverything)
{
    CWaveWriter writer;
    const WAVEFORMATEX format = Stereo16();
    EXPECT_EQ(writer.Open(U(Scratch("no such folder/take.wav")), &format), E_FAIL);
    EXPECT_FALSE(writer.IsOpen());
    const BYTE data[4] = {};
    EXPECT_EQ(writer.Write(4, data), E_FAIL);
    EXPECT_EQ(writer.GetBytesWritten(), 0u);
    EXPECT_EQ(writer.Close(), S_FALSE);
}

TEST(WaveWriter, AFullDiskIsReportedAndWhatWasWrittenStaysReadable)
{
    const std::string path = Scratch("full.wav");
    const auto samples = Frames(10000, [](int i) { return Sine(i, 9000.0); });
    // Room for the header and 10000 data bytes: the third 4000-byte write fills it.
    const int result = wavetest::RunWithFileSizeLimit(44 + 10000, [&] {
        CWaveWriter writer;
        const WAVEFORMATEX format = Stereo16();
        if (writer.Open(U(path), &format) != S_OK)
            return 1;
        for (int k = 0; k < 2; ++k)
            if (writer.Write(4000, samples.data() + k * 2000) != S_OK)
                return 2;
        if (writer.Write(4000, samples.data() + 4000) != CWaveWriter::kHrDiskFull)
            return 3;
        if (writer.GetBytesWritten() != 10000)
            return 4;
        // Refused from now on, with the same code.
        if (writer.Write(4, samples.data()) != CWaveWriter::kHrDiskFull)
            return 5;
        if (writer.Close() != S_OK)
            return 6;
        return 0;
    });
    ASSERT_EQ(result, 0);
    const auto info = ReadWave(path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.samples, std::vector<short>(samples.begin(), samples.begin() + 5000));
}

// ---- finishing pass ----

struct MaximizeCase {
    const char* name;
    double amplitude; // the take's peak in 16-bit units
    BOOL noiseFilter;
};

class WaveProcessMaximize : public testing::TestWithParam<MaximizeCase> {};

TEST_P(WaveProcessMaximize, GainBringsTheMeasuredPeakToTheTargetWithoutClipping)
{
    const MaximizeCase& c = GetParam();
    const std::string path = Scratch("max.wav");
    const auto samples = Frames(3 * 44100, [&](int i) { return Sine(i, c.amplitude); });
    const int peak = PeakOf(samples);
    CWaveProcessWriter writer;
    ASSERT_EQ(WriteTake(writer, path, samples), S_OK);
    writer.SetFinishOptions(TRUE, c.noiseFilter, CWaveProcessWriter::MaximizeLevelForPeak(float(peak) / 32768.0f),
                            CWaveProcessWriter::kNoiseGateThresholdDb);
    ASSERT_EQ(writer.Close(), S_OK);
    EXPECT_EQ(writer.GetClipCount(), 0);
    const auto info = ReadWave(path);
    ASSERT_TRUE(info.ok);
    ASSERT_EQ(info.samples.size(), samples.size());
    const double target = 29204.6; // -1 dB of full scale
    EXPECT_NEAR(PeakOf(info.samples), target, 1.5);
    EXPECT_LT(PeakOf(info.samples), 32767);
    // Every sample scaled by the same gain (within rounding).
    const double gain = target / peak;
    for (size_t i = 0; i < samples.size(); i += 997)
        ASSERT_NEAR(info.samples[i], samples[i] * gain, 1.0 + gain / 2) << i;
}

INSTANTIATE_TEST_SUITE_P(Peaks, WaveProcessMaximize,
                         testing::Values(MaximizeCase{"quiet", 800.0, FALSE}, MaximizeCase{"half", 16384.0, FALSE},
                                         MaximizeCase{"aboveTarget", 32000.0, FALSE},
                                         MaximizeCase{"gated", 8000.0, TRUE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaveProcessWriter, GainOfMinusSixDbLevelDoublesTheSamples)
{
    const std::string path = Scratch("six.wav");
    const auto samples = Frames(4410, [](int i) { return Sine(i, 10000.0); });
    CWaveProcessWriter writer;
    ASSERT_EQ(WriteTake(writer, path, samples), S_OK);
    writer.SetFinishOptions(TRUE, FALSE, -6.0f, 0.0f);
    ASSERT_EQ(writer.Close(), S_OK);
    const auto info = ReadWave(path);
    ASSERT_TRUE(info.ok);
    const double gain = std::pow(10.0, 6.0 / 20.0); // 1.995
    for (size_t i = 0; i < samples.size(); i += 101)
        ASSERT_NEAR(info.samples[i], samples[i] * gain, 1.0) << i;
}

TEST(WaveProcessWriter, MaximizeLevelForPeak)
{
    EXPECT_FLOAT_EQ(CWaveProcessWriter::MaximizeLevelForPeak(1.0f), 1.0f);
    EXPECT_NEAR(CWaveProcessWriter::MaximizeLevelForPeak(0.5f), -6.0206f + 1.0f, 1e-4);
    EXPECT_EQ(CWaveProcessWriter::MaximizeLevelForPeak(0.0f), 0.0f);
    EXPECT_EQ(CWaveProcessWriter::MaximizeLevelForPeak(NAN), 0.0f);
}

TEST(WaveProcessWriter, TheGateFadesQuietHissAndKeepsTheMusic)
{
    // 2 s of hiss at -66 dBFS peak (below the -54 dB threshold), 2 s of tone, 2 s of hiss.
    const std::string path = Scratch("gate.wav");
    const int second = 44100;
    const auto samples = Frames(6 * second, [&](int i) {
        if (i >= 2 * second && i < 4 * second)
            return Sine(i, 16000.0);
        return short((i * 7919 % 31) - 15); // |v| <= 15 = -66.8 dBFS
    });
    CWaveProcessWriter writer;
    ASSERT_EQ(WriteTake(writer, path, samples), S_OK);
    writer.SetFinishOptions(FALSE, TRUE, 0.0f, CWaveProcessWriter::kNoiseGateThresholdDb);
    ASSERT_EQ(writer.Close(), S_OK);
    const auto info = ReadWave(path);
    ASSERT_TRUE(info.ok);
    ASSERT_EQ(info.samples.size(), samples.size());
    const size_t s = 2 * size_t(second); // samples per second (stereo)
    // The leading hiss: the gate starts closed and only rises to about -120 dB.
    EXPECT_EQ(PeakOf(info.samples, 0, 2 * s - 2 * 8820), 0);
    // The tone passes unchanged, from its first sample (the gate opened ahead of it).
    for (size_t i = 2 * s; i < 4 * s; i += 37)
        ASSERT_EQ(info.samples[i], samples[i]) << i;
    // The trailing hiss: held open, then faded out within about a second.
    EXPECT_GT(PeakOf(info.samples, 4 * s, 4 * s + 1000), 10);
    EXPECT_EQ(PeakOf(info.samples, 5 * s + s / 2, 6 * s), 0);
}

// The gate's threshold is -54 dB of full scale (65.4 in 16-bit units): a steady tone just above
// it passes, one just below is gated away.
TEST(WaveProcessWriter, TheGateThresholdIsMinus54Db)
{
    const struct {
        double amplitude;
        bool passes;
    } cases[] = {{74.0, true}, {58.0, false}}; // -52.9 and -55.0 dB
    for (const auto& c : cases) {
        const std::string path = Scratch("threshold.wav");
        const auto samples = Frames(4 * 44100, [&](int i) { return Sine(i, c.amplitude); });
        CWaveProcessWriter writer;
        ASSERT_EQ(WriteTake(writer, path, samples), S_OK);
        writer.SetFinishOptions(FALSE, TRUE, 0.0f, CWaveProcessWriter::kNoiseGateThresholdDb);
        ASSERT_EQ(writer.Close(), S_OK);
        const auto info = ReadWave(path);
        ASSERT_TRUE(info.ok);
        ASSERT_EQ(info.samples.size(), samples.size());
        // The last second, long after the gate had time to open or close.
        const size_t from = 2 * 3 * 44100;
        EXPECT_EQ(PeakOf(info.samples, from, info.samples.size()), c.passes ? PeakOf(samples, from, samples.size()) : 0)
            << c.amplitude;
    }
}

TEST(WaveProcessWriter, AGatedTakeOfAtMostTheDelayStaysAsRecorded)
{
    for (int frames : {100, CNoiseGate::kDelaySamples / 2}) {
        const std::string path = Scratch("short.wav");
        const auto samples = Frames(frames, [](int i) { return short(i % 50); });
        CWaveProcessWriter writer;
        ASSERT_EQ(WriteTake(writer, path, samples), S_OK);
        writer.SetFinishOptions(TRUE, TRUE, -20.0f, CWaveProcessWriter::kNoiseGateThresholdDb);
        ASSERT_EQ(writer.Close(), S_OK);
        const auto info = ReadWave(path);
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.samples, samples) << frames << " frames";
    }
}

TEST(WaveProcessWriter, TheFinishedTakeIsANewFileRenamedIntoPlace)
{
    const std::string path = Scratch("rename.wav");
    const std::string link = Scratch("rename-recorded.wav");
    const auto samples = Frames(44100, [](int i) { return Sine(i, 5000.0); });
    CWaveProcessWriter writer;
    ASSERT_EQ(WriteTake(writer, path, samples), S_OK);
    std::filesystem::remove(link);
    // A second name for the recorded file: an in-place rewrite would change it too.
    std::filesystem::create_hard_link(path, link);
    writer.SetFinishOptions(TRUE, FALSE, -6.0f, 0.0f);
    ASSERT_EQ(writer.Close(), S_OK);
    struct stat a {}, b {};
    ASSERT_EQ(stat(path.c_str(), &a), 0);
    ASSERT_EQ(stat(link.c_str(), &b), 0);
    EXPECT_NE(a.st_ino, b.st_ino);
    const auto recorded = ReadWave(link);
    ASSERT_TRUE(recorded.ok);
    EXPECT_EQ(recorded.samples, samples);
    EXPECT_GT(PeakOf(ReadWave(path).samples), PeakOf(samples) * 19 / 10);
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        files += entry.path().filename().string().rfind("rename", 0) == 0;
    EXPECT_EQ(files, 2);
    std::filesystem::remove(link);
}

TEST(WaveProcessWriter, APassThatCannotWriteKeepsTheTakeAsRecorded)
{
    const std::string path = Scratch("keep.wav");
    const auto samples = Frames(20000, [](int i) { return Sine(i, 3000.0); });
    const int result = wavetest::RunWithFileSizeLimit(1 << 30, [&] {
        CWaveProcessWriter writer;
        if (WriteTake(writer, path, samples) != S_OK)
            return 1;
        // The disk fills after the take was recorded: the finished copy cannot be written.
        rlimit limit{40000, 40000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        writer.SetFinishOptions(TRUE, FALSE, -6.0f, 0.0f);
        return writer.Close() == CWaveWriter::kHrDiskFull ? 0 : 3;
    });
    ASSERT_EQ(result, 0);
    const auto info = ReadWave(path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.samples, samples);
}

} // namespace
