// Fingerprints: the stored and compact forms, the matcher, the short-fingerprint capture and the
// search that lines a stored fingerprint up with another copy of the audio (shifted by silence,
// or encoded to MP3 and decoded by the Mp3Source module), the long fingerprint, and the
// compatibility score the library ranks similar tracks by.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CFingerprint.h"
#include "CLocalCoCreate.h"
#include "CPfFingerprintBuilder.h"
#include "CPfPcmThumbnail.h"
#include "CRiffFile.h"
#include "CSimilarityScore.h"
#include "CSmartPtr.h"
#include "IPcmReader.h"
#include "TestTools.h"
#include "Utf.h"

// Runs the fingerprint and similarity classes on synthetic signals whose right answer can be
// worked out by hand. The generated audio is the same on every run, so a fingerprint captured from
// it can be checked against known sample positions. Capture and search use the same builder:
// blocks go in until it returns something other than S_OK, and the result then lies in the
// fingerprint or offset given to its constructor. Storage tests go through complete RIFF images in
// memory, so they cover framing and padding as well as the record. The MP3 test needs an external
// encoder and a loadable module, and is skipped without them. The similarity tests stand apart and
// work from tables of cases.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The builder is given no sample rate, so the tests turn its one-second and thirty-second limits
// into sample counts with this value.
constexpr UINT kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// xorshift64*: the same noise on every run.
class Noise {
public:
    // Keeps the top 53 bits of the product, a value from 0 up to 2^53, and divides by 2^52 to get
    // 0 up to 2. Subtracting 1 gives the range -1 (included) to 1 (excluded).
    double Next()
    {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return static_cast<double>((m_state * 0x2545F4914F6CDD1Dull) >> 11) / 4503599627370496.0 - 1.0;
    }

private:
    // Must not be zero: shifts and XORs of zero give zero, and the generator would then return -1
    // for good.
    UINT64 m_state = 0x9E3779B97F4A7C15ull;
};

// A few seconds of "music": a gliding tone, two steady partials under an amplitude wobble and
// a little noise, all below 5 kHz so an MP3 encode keeps the waveform. Level about 0.4.
std::vector<float> MakeTrack(double seconds, double level = 1.0)
{
    // The fraction is cut off, so 4.0 seconds give 176400 samples.
    const size_t n = static_cast<size_t>(seconds * kRate);
    std::vector<float> s(n);
    // A fresh generator per call makes two tracks with the same arguments identical, sample for
    // sample.
    Noise noise;
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The tone glides between 40 and 400 Hz. Its phase is summed step by step because the
        // frequency changes; multiplying the current frequency by t would bend the pitch more and
        // more as t grows.
        phase += 2.0 * kPi * (220.0 + 180.0 * std::sin(2.0 * kPi * 0.37 * t)) / kRate;
        const double wobble = 0.6 + 0.4 * std::sin(2.0 * kPi * 3.1 * t);
        // The amplitudes add up to at most 0.2 + 0.1 + 0.08 + 0.01 = 0.39, so a track at level 1
        // stays clear of clipping when it is written as 16-bit audio.
        const double v = 0.2 * std::sin(phase) + 0.1 * wobble * std::sin(2.0 * kPi * 659.0 * t) +
                         0.08 * std::sin(2.0 * kPi * 1327.0 * t + 0.3) + 0.01 * noise.Next();
        s[i] = static_cast<float>(v * level);
    }
    return s;
}

std::vector<float> WithLeadingSilence(const std::vector<float>& track, size_t silentSamples)
{
    std::vector<float> out(silentSamples, 0.0f);
    out.insert(out.end(), track.begin(), track.end());
    return out;
}

// Feeds a signal to a builder in blocks, as the analysis does; the last AddSamples result.
HRESULT Feed(CPfFingerprintBuilder& builder, const std::vector<float>& signal, size_t block = 256)
{
    HRESULT hr = S_OK;
    for (size_t at = 0; at < signal.size(); at += block) {
        const UINT n = static_cast<UINT>(std::min(block, signal.size() - at));
        hr = builder.AddSamples(signal.data() + at, n);
        if (hr != S_OK)
            break;
    }
    return hr;
}

// The result is an empty fingerprint when nothing was captured, so callers check for 128 values
// before they rely on it.
CSmartPtr<CFingerprint> CaptureShort(const std::vector<float>& signal)
{
    CSmartPtr<CFingerprint> print(new CFingerprint());
    CPfFingerprintBuilder builder(print.Get(), nullptr, nullptr);
    Feed(builder, signal);
    return print;
}

// The offset (microseconds) at which print is found in signal; false when it is not found.
bool Search(const CFingerprint& print, const std::vector<float>& signal, INT64* offsetUs, size_t block = 256)
{
    // Zero cannot stand for "not found", because it is the right answer for an unshifted copy. The
    // marker is set before the search, so it is still there if the builder reports no offset; in
    // that case *offsetUs receives it too.
    constexpr INT64 kNotFound = 0x7FFFFFFF;
    INT64 found = kNotFound;
    // The builder only reads the searched fingerprint.
    CPfFingerprintBuilder builder(nullptr, &found, const_cast<CFingerprint*>(&print));
    Feed(builder, signal, block);
    *offsetUs = found;
    return found != kNotFound;
}

// The same Serialize call serves storing and loading, which is why print is not const here. The
// chunk is closed and the form left before the length is read, so the copied image has its final
// sizes and padding.
std::vector<BYTE> StoreInChunk(CFingerprint& print)
{
    CRiffFile riff;
    DWORD form = CvFourCC("CVX6");
    EXPECT_TRUE(riff.CreateInMemory(&form));
    IArchive* archive = nullptr;
    EXPECT_TRUE(riff.CreateChunk(CvFourCC("fprs"), &archive));
    EXPECT_EQ(print.Serialize(archive), S_OK);
    riff.CloseChunk();
    EXPECT_TRUE(riff.Ascend());
    std::vector<BYTE> file(static_cast<size_t>(riff.GetLength()));
    EXPECT_TRUE(riff.CopyTo(file.data(), static_cast<UINT>(file.size())));
    return file;
}

// Reads the first chunk of a one-chunk RIFF image into print.
HRESULT LoadFromChunk(std::vector<BYTE>& file, CFingerprint& print, bool passSize = true)
{
    CRiffFile riff;
    if (!riff.OpenMemory(file.data(), static_cast<UINT>(file.size())))
        return E_FAIL;
    IArchive* archive = nullptr;
    DWORD size = 0;
    if (!riff.OpenChunk(0, &archive, &size))
        return E_FAIL;
    return print.Serialize(archive, passSize ? size : CFingerprint::kUnknownSize);
}

// A one-chunk RIFF image holding the given chunk bytes.
std::vector<BYTE> WrapChunk(const std::vector<BYTE>& data)
{
    std::vector<BYTE> out;
    // Writes the low n bytes of v, lowest first, as RIFF requires.
    auto put = [&out](UINT64 v, int n) {
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    put(CvFourCC("RIFF"), 4);
    // The form size counts the form type, the chunk header, the data and the pad byte, while the
    // chunk's own size below leaves the pad out. For 25 data bytes: 4 + 8 + 25 + 1 = 38 here, 25
    // there, and 46 bytes in the whole image.
    put(4 + 8 + data.size() + (data.size() & 1), 4);
    put(CvFourCC("CVX6"), 4);
    put(CvFourCC("fprs"), 4);
    put(data.size(), 4);
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1)
        out.push_back(0);
    return out;
}

}  // namespace

// --- The fingerprint record ---------------------------------------------------------------

TEST(FingerprintTest, CompactFormNeedsFourteenBytesAndAVersionOfFour)
{
    struct Case {
        std::vector<BYTE> bytes;
        bool ok;
    };
    // Thirteen bytes: version, a four-byte time (0x000F4240 = 1000000 microseconds), then minimum
    // 0.0 and maximum 1.0 as floats. With no value behind it this is one byte too short.
    std::vector<BYTE> header = {4, 0x40, 0x42, 0x0F, 0x00, 0, 0, 0, 0, 0, 0, 0x80, 0x3F};  // t=1e6, 0..1
    std::vector<BYTE> oneValue = header;
    oneValue.push_back(255);
    std::vector<BYTE> oldVersion = oneValue;
    oldVersion[0] = 3;
    std::vector<BYTE> newerVersion = oneValue;
    newerVersion[0] = 9;
    // Version 4 is a lower limit and not an exact match: 3 is refused, 9 is read with the same
    // layout.
    const Case cases[] = {{header, false}, {oneValue, true}, {oldVersion, false}, {newerVersion, true}};
    for (const Case& c : cases) {
        CFingerprint print;
        EXPECT_EQ(print.FromBytes(c.bytes.data(), static_cast<UINT>(c.bytes.size())) != FALSE, c.ok)
            << "size " << c.bytes.size() << " version " << int(c.bytes[0]);
        if (c.ok) {
            ASSERT_EQ(print.GetCount(), 1u);
            // Byte 255 stands for the stored maximum: 0 + 255 / 255 * (1 - 0) = 1.
            EXPECT_FLOAT_EQ(print.GetValues()[0], 1.0f);
            EXPECT_EQ(print.GetCaptureTime(), 1000000);
        } else {
            EXPECT_EQ(print.GetCount(), 0u);
        }
    }
}

TEST(FingerprintTest, CompactFormScalesBytesBetweenTheStoredRange)
{
    // minimum -0.5, maximum 0.5 (not recomputed from the values), capture time 0x80000000 as
    // an unsigned 32-bit value.
    std::vector<BYTE> bytes = {4, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0xBF, 0x00, 0x00, 0x00, 0x3F};
    bytes.insert(bytes.end(), {0, 51, 255});
    CFingerprint print;
    ASSERT_TRUE(print.FromBytes(bytes.data(), static_cast<UINT>(bytes.size())));
    ASSERT_EQ(print.GetCount(), 3u);
    EXPECT_FLOAT_EQ(print.GetValues()[0], -0.5f);
    // Byte 51 is a fifth of the way up: -0.5 + 51 / 255 * 1.0 = -0.3.
    EXPECT_FLOAT_EQ(print.GetValues()[1], -0.3f);
    EXPECT_FLOAT_EQ(print.GetValues()[2], 0.5f);
    EXPECT_EQ(print.GetMinimum(), -0.5f);
    EXPECT_EQ(print.GetMaximum(), 0.5f);
    // The top bit of the time is set, so reading it as a signed 32-bit number would give a
    // negative time here.
    EXPECT_EQ(print.GetCaptureTime(), 0x80000000ll);
}

TEST(FingerprintTest, RangeAlwaysIncludesZero)
{
    const float positive[] = {0.25f, 0.5f, 0.75f};
    const float negative[] = {-0.25f, -0.5f};
    CFingerprint print;
    // All three values are positive, yet the minimum is 0: SetValues widens the range to zero
    // instead of taking the smallest value, 0.25.
    print.SetValues(positive, 3);
    EXPECT_EQ(print.GetMinimum(), 0.0f);
    EXPECT_EQ(print.GetMaximum(), 0.75f);
    EXPECT_EQ(print.GetCaptureTime(), 0);
    // The second call replaces the range as well as the values; the earlier maximum of 0.75 must
    // not survive.
    print.SetValues(negative, 2);
    EXPECT_EQ(print.GetMinimum(), -0.5f);
    EXPECT_EQ(print.GetMaximum(), 0.0f);
    // The stored range is 0.5 wide. Arguments 0.51 apart give true, and arguments exactly 0.5
    // apart give false, so equal width does not count as exceeding.
    EXPECT_TRUE(print.RangeExceeds(-0.25f, 0.26f));
    EXPECT_FALSE(print.RangeExceeds(-0.25f, 0.25f));
}

TEST(FingerprintTest, SetDataKeepsEveryFourthSampleAndTheGivenRange)
{
    std::vector<float> samples(10);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i);
    CFingerprint print;
    // Ten samples leave indexes 0, 4 and 8, since a last incomplete group of four still gives a
    // value. The range passed in is unlike the data on purpose, to show that it is stored as
    // given.
    print.SetData(10, samples.data(), 1234567, -3.0f, 42.0f);
    EXPECT_EQ(print.GetValues(), (std::vector<float>{0.0f, 4.0f, 8.0f}));
    EXPECT_EQ(print.GetMinimum(), -3.0f);
    EXPECT_EQ(print.GetMaximum(), 42.0f);
    EXPECT_EQ(print.GetCaptureTime(), 1234567);
}

TEST(FingerprintTest, StoredFormRoundTripsAndIsLittleEndian)
{
    const float values[] = {-0.5f, 0.25f, 1.0f};
    CFingerprint print;
    // A null sample pointer is accepted even with a count; SetValues then supplies the real
    // content.
    print.SetData(12, nullptr, 0, 0, 0);
    print.SetValues(values, 3);
    // Fourteen bytes with a non-zero time, the least that FromBytes takes, so that the reset of
    // the time below can be seen.
    std::vector<BYTE> compact = {4, 0x10, 0x32, 0x54, 0x76, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    CFingerprint timed;
    ASSERT_TRUE(timed.FromBytes(compact.data(), static_cast<UINT>(compact.size())));
    timed.SetValues(values, 3);  // capture time back to 0 by contract
    EXPECT_EQ(timed.GetCaptureTime(), 0);

    std::vector<BYTE> file = StoreInChunk(print);
    // RIFF header 12 + chunk header 8, then version, time, count, floats.
    ASSERT_EQ(file.size(), 20u + 13u + 12u + 1u);
    // The record starts at byte 20: version at 20, eight bytes of time from 21, the count from 29
    // and the floats from 33. Its 25 bytes are odd, which is why the file has one pad byte more.
    EXPECT_EQ(file[20], 4);
    EXPECT_EQ(file[29], 3);
    EXPECT_EQ(file[33 + 8], 0x00);  // 1.0f = 0x3F800000, little-endian
    EXPECT_EQ(file[33 + 11], 0x3F);

    for (bool passSize : {true, false}) {
        CFingerprint read;
        ASSERT_EQ(LoadFromChunk(file, read, passSize), S_OK);
        EXPECT_TRUE(read.IsSame(print));
    }
}

TEST(FingerprintTest, DamagedStoredFormsLeaveTheFingerprintUnchanged)
{
    // Builds the 13-byte start of a stored record: version, eight time bytes, and the count with
    // its lowest byte first.
    auto header = [](BYTE version, DWORD count) {
        std::vector<BYTE> d = {version, 1, 2, 3, 4, 5, 6, 7, 8};
        for (int i = 0; i < 4; ++i)
            d.push_back(static_cast<BYTE>(count >> (8 * i)));
        return d;
    };
    struct Case {
        const char* name;
        std::vector<BYTE> chunk;
        HRESULT expected;
    };
    std::vector<BYTE> twoOfThree = header(4, 3);
    // Eight bytes are two floats, although the header promises three.
    twoOfThree.resize(twoOfThree.size() + 8, 0);
    std::vector<BYTE> cutTime = header(4, 0);
    // Keeps the version and only five of the eight time bytes.
    cutTime.resize(6);
    // An old version gives S_FALSE, a success code, so callers that test only for failure treat it
    // as nothing loaded. The huge count must be refused by comparing it with the data present: in
    // 32 bits, 0xFFFFFFFF * 4 wraps round to 0xFFFFFFFC.
    const Case cases[] = {
        {"empty", {}, FPRINT_E_TRUNCATED},
        {"old version", header(3, 0), S_FALSE},
        {"time cut short", cutTime, FPRINT_E_TRUNCATED},
        {"values cut short", twoOfThree, FPRINT_E_TRUNCATED},
        {"count beyond the chunk", header(4, 0xFFFFFFFF), FPRINT_E_TRUNCATED},
    };
    const float values[] = {0.5f};
    for (const Case& c : cases) {
        for (bool passSize : {true, false}) {
            std::vector<BYTE> file = WrapChunk(c.chunk);
            CFingerprint print;
            print.SetValues(values, 1);
            CFingerprint before;
            before.SetValues(values, 1);
            EXPECT_EQ(LoadFromChunk(file, print, passSize), c.expected) << c.name;
            // A load that fails half-way may not leave new fields beside old ones, so the result
            // is compared with a second fingerprint set up in the same way.
            EXPECT_TRUE(print.IsSame(before)) << c.name;
        }
    }
}

// --- Matching --------------------------------------------------------------------------------

TEST(FingerprintTest, MatchFindsTheBestOffsetWithinTheRange)
{
    // Noise: no offset but the true one comes close.
    Noise noise;
    // Two unrelated values spread evenly over -0.4 to 0.4 differ by about 0.27 on average, so a
    // wrong offset stays far from a match.
    std::vector<float> samples(4410);
    for (float& v : samples)
        v = static_cast<float>(0.4 * noise.Next());
    CFingerprint print;
    // 512 samples become 128 values, taken at 1000, 1004 and so on up to 1508. Comparing at offset
    // 1000 meets these very samples again.
    print.SetData(512, samples.data() + 1000, 0, -0.4f, 0.4f);

    int offset = -1;
    EXPECT_TRUE(print.Match(0, samples.data(), static_cast<UINT>(samples.size()), 2000, &offset));
    EXPECT_EQ(offset, 1000);
    // The true offset outside [from, to]: nothing close enough.
    offset = -1;
    EXPECT_FALSE(print.Match(1100, samples.data(), static_cast<UINT>(samples.size()), 2000, &offset));
    // A failed match leaves the caller's offset untouched.
    EXPECT_EQ(offset, -1);
    // Too few samples for one comparison.
    EXPECT_FALSE(print.Match(0, samples.data(), 511, 0, &offset));
    // Offsets that would read past the buffer are not tried, whatever `to` says.
    EXPECT_TRUE(print.Match(900, samples.data(), 1000 + 509, 100000, &offset));
    EXPECT_EQ(offset, 1000);
    // The last value lies 127 * 4 = 508 samples behind the offset, so offset 1000 reads index 1508
    // and needs 1509 samples. With 1508 it can no longer be tried, and the offsets before it do
    // not match.
    EXPECT_FALSE(print.Match(900, samples.data(), 1000 + 508, 100000, &offset));
}

TEST(FingerprintTest, MatchPrefersTheEarliestOfEqualMeansAndRejectsDistantOnes)
{
    // A constant fingerprint of 0.1 with range 0..1: fine = 0.06, coarse = 0.5.
    CFingerprint flat;
    std::vector<float> four(512, 0.1f);
    flat.SetData(512, four.data(), 0, 0.0f, 1.0f);

    std::vector<float> samples(2048, 0.1f);  // every offset matches equally well
    int offset = -1;
    ASSERT_TRUE(flat.Match(5, samples.data(), 2048, 50, &offset));
    // With equal means the first offset tried wins, which is the lower limit 5 and not 0.
    EXPECT_EQ(offset, 5);

    // Mean difference 0.05 < 0.06 matches; 0.07 does not; one sample off by more than 0.5
    // abandons the offset even though the mean would pass.
    std::vector<float> near(2048, 0.15f);
    EXPECT_TRUE(flat.Match(0, near.data(), 2048, 0, &offset));
    std::vector<float> far(2048, 0.17f);
    EXPECT_FALSE(flat.Match(0, far.data(), 2048, 0, &offset));
    std::vector<float> spike(2048, 0.1f);
    // Index 40 is a multiple of four, so at offset 0 it is compared with value 10. The difference
    // is 0.6, but over 128 values it adds under 0.005 to the mean; only the coarse limit can
    // reject it.
    spike[40] = 0.7f;
    offset = -1;
    EXPECT_FALSE(flat.Match(0, spike.data(), 2048, 0, &offset));
    EXPECT_EQ(offset, -1);

    CFingerprint empty;
    // Without values there is no mean to judge, and the answer is no match.
    EXPECT_FALSE(empty.Match(0, samples.data(), 2048, 10, &offset));
}

// --- Capture and search ----------------------------------------------------------------------

TEST(FingerprintBuilderTest, SilentOpeningGivesNoShortFingerprint)
{
    // Longer than the thirty-second limit, so the builder reaches the point where it gives up
    // before the signal ends.
    std::vector<float> silence(static_cast<size_t>(31.5 * kRate), 0.0f);
    CFingerprint print;
    CPfFingerprintBuilder builder(&print, nullptr, nullptr);
    EXPECT_EQ(Feed(builder, silence), 1);  // stops once the window starts after 30 s
    EXPECT_EQ(print.GetCount(), 0u);
    EXPECT_EQ(print.GetCaptureTime(), 0);
    EXPECT_FALSE(builder.HasCaptured());
    EXPECT_GT(builder.GetWindowStart(), static_cast<INT64>(30 * kRate));
    // The window start is counted in samples. The builder has to stop soon after the limit, less
    // than one window of 512 samples past it.
    EXPECT_LT(builder.GetWindowStart(), static_cast<INT64>(30 * kRate) + 512);
}

TEST(FingerprintBuilderTest, CapturesTheFirstAudibleWindowAfterOneSecond)
{
    // The threshold is one 16-bit step in the scale of the samples, so quiet tracks (down to
    // -60 dB) are captured at once, and 16-bit silence is not.
    // Blocks longer than the window keep their last samples at their true positions.
    struct Case {
        double level;
        size_t silentSamples;
        size_t block;
    };
    // In turn: normal level, very quiet, two seconds of silence first, a block longer than the
    // window, and a block longer than the first second. At level 0.001 the peak is about 0.0004,
    // still well above a 16-bit step of about 0.00003.
    const Case cases[] = {{1.0, 0, 256}, {0.001, 0, 256}, {1.0, 2 * kRate, 256}, {1.0, 0, 20000}, {1.0, 0, 50000}};
    for (const Case& c : cases) {
        const std::vector<float> track = WithLeadingSilence(MakeTrack(2.0, c.level), c.silentSamples);
        CFingerprint print;
        CPfFingerprintBuilder builder(&print, nullptr, nullptr);
        Feed(builder, track, c.block);
        ASSERT_TRUE(builder.HasCaptured()) << c.level << " block " << c.block;
        ASSERT_EQ(print.GetCount(), 128u);
        // Turns microseconds back into a sample index; adding 500000 before the division rounds to
        // the nearest. One sample lasts about 22.7 microseconds, so a time in whole microseconds
        // still names one sample.
        const INT64 first = (print.GetCaptureTime() * kRate + 500000) / 1000000;
        // The window is 512 samples, about 11.6 ms, and may start in the silence while its end is
        // already audible. Hence the 12 ms of slack: after two seconds of silence the earliest
        // time allowed is 1988000.
        EXPECT_GE(print.GetCaptureTime(), std::max<INT64>(1000000, static_cast<INT64>(c.silentSamples) * 1000000 / kRate - 12000));
        EXPECT_LT(print.GetCaptureTime(), 1000000 + static_cast<INT64>(c.silentSamples + c.block) * 1000000 / kRate + 6000);
        // The values are copied and not filtered or scaled, so exact equality holds. A capture
        // time that is off by even one sample fails here.
        for (UINT k = 0; k < 128; ++k)
            ASSERT_EQ(print.GetValues()[k], track[static_cast<size_t>(first) + 4 * k]) << k;
        EXPECT_LE(print.GetMinimum(), 0.0f);
        EXPECT_GE(print.GetMaximum(), 0.0f);
        EXPECT_GT(print.GetMaximum() - print.GetMinimum(), CPfFingerprintBuilder::kCaptureSpan);
    }
}

TEST(FingerprintBuilderTest, BuilderWithoutAnythingToDoAcceptsSamples)
{
    CPfFingerprintBuilder builder(nullptr, nullptr, nullptr);
    const std::vector<float> track = MakeTrack(1.0);
    EXPECT_EQ(Feed(builder, track), S_OK);
    EXPECT_EQ(builder.AddSamples(nullptr, 0), S_OK);
    // A null pointer is an error only when the count says that there are samples to read.
    EXPECT_EQ(builder.AddSamples(nullptr, 4), E_POINTER);
}

// A length of silence put in front of the track, in milliseconds, and whether the search should
// still find the fingerprint behind it.
struct ShiftCase {
    double silenceMs;
    bool found;
};

class FingerprintShiftTest : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(FingerprintShiftTest, LeadingSilenceIsFoundWithinTheSearchReach)
{
    // Static, so the track and its fingerprint are made once and shared by the parameter cases. No
    // case may change them.
    static const std::vector<float> track = MakeTrack(4.0);
    static const CSmartPtr<CFingerprint> print = CaptureShort(track);
    ASSERT_EQ(print->GetCount(), 128u);

    // Rounds to whole samples: 25 ms is 1102.5 samples and becomes 1103.
    const size_t shift = static_cast<size_t>(GetParam().silenceMs * kRate / 1000.0 + 0.5);
    const std::vector<float> shifted = WithLeadingSilence(track, shift);
    // Blocks of the analysis size and longer ones (up to what keeps consecutive search ranges
    // overlapping) must agree.
    for (size_t block : {size_t(256), size_t(1000), size_t(10000)}) {
        INT64 offsetUs = 0;
        const bool found = Search(*print, shifted, &offsetUs, block);
        ASSERT_EQ(found, GetParam().found) << "block " << block;
        if (found) {
            const double offsetSamples = static_cast<double>(offsetUs) * kRate / 1e6;
            // The builder reports microseconds, so the offset is converted back to samples first.
            // Four samples, the spacing of the fingerprint's values, are allowed as error.
            EXPECT_NEAR(offsetSamples, static_cast<double>(shift), 4.0) << "block " << block;
        }
    }
}

// Together the cases place the limit of the search between 40 ms, which must be found, and 60 ms,
// which must not.
INSTANTIATE_TEST_SUITE_P(Silence, FingerprintShiftTest,
                         ::testing::Values(ShiftCase{0, true}, ShiftCase{10, true}, ShiftCase{25, true},
                                           ShiftCase{40, true}, ShiftCase{60, false}));

TEST(FingerprintBuilderTest, FingerprintFromAPresetIsFoundInTheSameFile)
{
    // A fingerprint that went through the compact form (one byte per value) still matches.
    const std::vector<float> track = MakeTrack(4.0);
    CSmartPtr<CFingerprint> print = CaptureShort(track);
    ASSERT_EQ(print->GetCount(), 128u);
    std::vector<BYTE> compact = {4};
    const INT64 t = print->GetCaptureTime();
    // The compact form has room for 32 bits of time. A capture soon after one second needs far
    // less.
    for (int i = 0; i < 4; ++i)
        compact.push_back(static_cast<BYTE>(t >> (8 * i)));
    // Minimum first, then maximum, in the order FromBytes reads them; memcpy gives the bits of
    // each float without changing its value.
    for (float f : {print->GetMinimum(), print->GetMaximum()}) {
        DWORD bits;
        std::memcpy(&bits, &f, 4);
        for (int i = 0; i < 4; ++i)
            compact.push_back(static_cast<BYTE>(bits >> (8 * i)));
    }
    const float lo = print->GetMinimum();
    const float span = print->GetMaximum() - lo;
    for (float v : print->GetValues())
        compact.push_back(static_cast<BYTE>(std::lround((v - lo) / span * 255.0f)));
    CFingerprint preset;
    ASSERT_TRUE(preset.FromBytes(compact.data(), static_cast<UINT>(compact.size())));
    INT64 offsetUs = -1;
    ASSERT_TRUE(Search(preset, WithLeadingSilence(track, 441), &offsetUs));
    EXPECT_NEAR(static_cast<double>(offsetUs) * kRate / 1e6, 441.0, 4.0);
}

namespace {

using testtools::RunTool;

// Writes the 44-byte header and mono 16-bit PCM. The size field 36 + dataBytes is the file size
// less the first eight bytes, and two-byte samples keep the data even, so no pad byte is needed.
void WriteMonoWave16(const std::string& path, const std::vector<float>& s)
{
    std::vector<BYTE> out;
    auto put = [&out](UINT64 v, int n) {
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    const UINT64 dataBytes = s.size() * 2;
    put(CvFourCC("RIFF"), 4);
    put(36 + dataBytes, 4);
    put(CvFourCC("WAVE"), 4);
    put(CvFourCC("fmt "), 4);
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(kRate, 4);
    put(kRate * 2, 4);
    put(2, 2);
    put(16, 2);
    put(CvFourCC("data"), 4);
    put(dataBytes, 4);
    for (float v : s)
        put(static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f))), 2);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                               static_cast<std::streamsize>(out.size()));
}

// The decoded file as mono float (channel 0), or empty when it cannot be read.
std::vector<float> DecodeWithModule(const std::string& path)
{
    constexpr CLSID kMp3Source = {0x149F1A4E, 0x544C, 0x4A9F, {0x83, 0x60, 0xA4, 0x8D, 0x64, 0x8F, 0x91, 0x68}};
    void* object = nullptr;
    if (FAILED(g_localCoCreate.CreateInstance(kMp3Source, IID_IPcmReader, &object)) || object == nullptr)
        return {};
    // The object was requested as IID_IPcmReader, so the void pointer already is that interface
    // and a plain cast is right.
    IPcmReader* reader = static_cast<IPcmReader*>(object);
    std::vector<float> out;
    const std::u16string wide = Utf8ToUtf16(path);
    WAVEFORMATEX format{};
    INT64 bytes = 0;
    if (reader->Open(wide.c_str(), TRUE) == S_OK && reader->GetFormat(&format, nullptr) == S_OK &&
        reader->GetLengthBytes(&bytes) == S_OK && bytes > 0 && format.nBlockAlign > 0) {
        std::vector<BYTE> data(static_cast<size_t>(bytes));
        if (reader->Read(data.data(), 0, static_cast<DWORD>(bytes)) == S_OK) {
            // Whole division drops an incomplete frame at the end.
            const size_t frames = data.size() / format.nBlockAlign;
            out.resize(frames);
            for (size_t i = 0; i < frames; ++i) {
                const BYTE* p = data.data() + i * format.nBlockAlign;
                // A 32-bit sample is taken as a float as it stands; otherwise the first two bytes
                // are read as a 16-bit integer and divided by 32768. The copy avoids reading
                // through a pointer that may not be aligned.
                if (format.wBitsPerSample == 32) {
                    std::memcpy(&out[i], p, 4);
                } else {
                    int16_t v;
                    std::memcpy(&v, p, 2);
                    out[i] = static_cast<float>(v) / 32768.0f;
                }
            }
        }
    }
    reader->Close();
    reader->Release();
    return out;
}

// The lag (decoded sample index - original index) that lines the two up best near 2 s.
int BestLag(const std::vector<float>& original, const std::vector<float>& decoded)
{
    const size_t at = 2 * kRate;
    const size_t len = 2048;
    int best = 0;
    double bestError = 1e300;
    for (int lag = -3000; lag <= 3000; ++lag) {
        double error = 0.0;
        for (size_t i = 0; i < len; ++i) {
            const INT64 j = static_cast<INT64>(at + i) + lag;
            // Positions outside the decoded audio count as silence, so a short decode raises the
            // error and does not read out of bounds.
            const double d = original[at + i] - (j >= 0 && j < static_cast<INT64>(decoded.size()) ? decoded[j] : 0.0f);
            error += d * d;
        }
        if (error < bestError) {
            bestError = error;
            best = lag;
        }
    }
    return best;
}

}  // namespace

TEST(FingerprintBuilderTest, MatchAfterMp3EncodeLandsAtTheDecodersLeftoverDelay)
{
    const std::string module = CLocalCoCreate::GetProgramFolder() + "/Mp3Source.so";
    if (!fs::exists(module))
        GTEST_SKIP() << "Mp3Source.so is not built in " << CLocalCoCreate::GetProgramFolder();
    const char* base = std::getenv("CV_TEST_TMP");
    // An empty variable counts as unset and falls back to the system's temporary folder.
    const fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(root);
    std::string folder = (root / "fingerprint-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer; from here on folder holds the real name.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string wave = folder + "/track.wav";
    const std::string mp3 = folder + "/track.mp3";

    const std::vector<float> track = MakeTrack(4.0);
    WriteMonoWave16(wave, track);
    const int rc = RunTool({"lame", "--quiet", "-b", "192", wave, mp3});
    if (rc != 0) {
        fs::remove_all(folder);
        GTEST_SKIP() << "lame is not available";
    }
    const std::vector<float> decoded = DecodeWithModule(mp3);
    // Removed before the checks that follow, because a failed ASSERT returns at once and would
    // leave the files behind.
    fs::remove_all(folder);
    ASSERT_GT(decoded.size(), static_cast<size_t>(3 * kRate)) << "the module did not decode the file";

    // Measured directly on the waveforms, independently of the builder, and so a fair yardstick
    // for the offset that the search reports.
    const int lag = BestLag(track, decoded);
    RecordProperty("leftoverDelaySamples", lag);
    // Captured from the original and searched for in the decoded copy, as with a fingerprint
    // stored before the track was encoded.
    CSmartPtr<CFingerprint> print = CaptureShort(track);
    ASSERT_EQ(print->GetCount(), 128u);
    INT64 offsetUs = 0;
    ASSERT_TRUE(Search(*print, decoded, &offsetUs));
    EXPECT_NEAR(static_cast<double>(offsetUs) * kRate / 1e6, static_cast<double>(lag), 4.0) << "lag " << lag;
}

TEST(FingerprintBuilderTest, LongFingerprintTakesTheFirst4096EnvelopeValues)
{
    struct Case {
        INT64 values;
        UINT expected;
    };
    const Case cases[] = {{100, 100}, {4096, 4096}, {5000, 4096}};
    for (const Case& c : cases) {
        CPfPcmThumbnail envelope;
        // One value per 256 samples, so values * 256 samples give exactly the wanted count.
        ASSERT_TRUE(envelope.Allocate(kRate, c.values * 256, 256));
        // Each value is its position plus one, so the last value copied tells where copying
        // stopped: 4096 for an envelope of 5000.
        for (LONG i = 0; i < envelope.GetCount(); ++i)
            envelope.SetValue(i, static_cast<float>(i + 1));
        CFingerprint print;
        ASSERT_TRUE(CPfFingerprintBuilder::SetLongFingerprint(&print, envelope));
        ASSERT_EQ(print.GetCount(), c.expected);
        EXPECT_EQ(print.GetValues().back(), static_cast<float>(c.expected));
        EXPECT_EQ(print.GetMinimum(), 0.0f);
        EXPECT_EQ(print.GetCaptureTime(), 0);
    }
    CPfPcmThumbnail none;
    CFingerprint print;
    // An envelope that was not allocated has nothing to copy, and the call reports failure; so
    // does a null fingerprint below.
    EXPECT_FALSE(CPfFingerprintBuilder::SetLongFingerprint(&print, none));
    CPfPcmThumbnail some;
    ASSERT_TRUE(some.Allocate(kRate, 256, 256));
    EXPECT_FALSE(CPfFingerprintBuilder::SetLongFingerprint(nullptr, some));
}

// --- Similarity ------------------------------------------------------------------------------

TEST(SimilarityScoreTest, KeyScores)
{
    constexpr WORD m = CSimilarityScore::kKeyMinor;
    constexpr WORD M = CSimilarityScore::kKeyMajor;
    struct Case {
        WORD keyA, flagsA, keyB, flagsB;
        float score;
    };
    // Keys count semitones from C = 0. A minor key and the major key three semitones above it
    // score 0.8: 9 + 3 = 12, which wraps to 0. Steps of 5 or 7 within one mode score 0.5. Without
    // a mode flag the key counts as missing, so even equal numbers give just 0.2.
    const Case cases[] = {
        {9, m, 0, M, 0.8f},   // A minor / C major: relative keys
        {0, M, 9, m, 0.8f},
        {4, m, 7, M, 0.8f},   // E minor / G major
        {0, M, 7, M, 0.5f},   // C / G: a fifth
        {7, M, 0, M, 0.5f},   // G / C: a fourth
        {0, M, 5, M, 0.5f},
        {9, m, 2, m, 0.5f},   // A minor / D minor
        {0, M, 0, m, 0.2f},   // C major / C minor
        {0, M, 0, M, 1.0f},
        {11, m, 11, m, 1.0f},
        {0, M, 2, M, 0.2f},
        {9, m, 0, m, 0.2f},   // relative distance but the same mode
        {0, M, 0, 0, 0.2f},   // a key missing
        {0, 0, 0, 0, 0.2f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(CSimilarityScore::GetKeyScore(c.keyA, c.keyB, c.flagsA, c.flagsB), c.score)
            << c.keyA << "/" << c.flagsA << " " << c.keyB << "/" << c.flagsB;
        // The score must not depend on which track comes first, though the distance between the
        // keys does: 0 to 7 is seven semitones up, 7 to 0 is five.
        EXPECT_FLOAT_EQ(CSimilarityScore::GetKeyScore(c.keyB, c.keyA, c.flagsB, c.flagsA), c.score)
            << "swapped " << c.keyA << " " << c.keyB;
    }
}

TEST(SimilarityScoreTest, CompatibilityScores)
{
    auto item = [](float bpm, WORD key, WORD flags, const char16_t* genre) {
        SIMILARITY_ITEM i;
        i.bpm = bpm;
        i.key = key;
        i.keyFlags = flags;
        i.genre = genre;
        return i;
    };
    constexpr WORD M = CSimilarityScore::kKeyMajor;
    struct Case {
        const char* name;
        SIMILARITY_ITEM a, b;
        BOOL sameCategory;
        float score;
    };
    // The score is a product of tempo, key, genre and category factors. Tempo loses 0.1 per BPM of
    // difference and stops at 0.1, which a missing or NaN tempo also gets. The combined case takes
    // 0.8 for 2 BPM, 0.5 for the fifth, 0.5 for the genre and 0.2 for the category: 0.04.
    const Case cases[] = {
        {"identical", item(128, 0, M, u"House"), item(128, 0, M, u"House"), TRUE, 1.0f},
        {"5 BPM apart", item(125, 0, M, u"House"), item(130, 0, M, u"House"), TRUE, 0.5f},
        {"20 BPM apart keeps 0.1", item(100, 0, M, u"House"), item(120, 0, M, u"House"), TRUE, 0.1f},
        {"9 BPM apart is 0.1", item(100, 0, M, u"House"), item(109, 0, M, u"House"), TRUE, 0.1f},
        {"no tempo on one side", item(0, 0, M, u"House"), item(128, 0, M, u"House"), TRUE, 0.1f},
        {"genre differs by case", item(128, 0, M, u"House"), item(128, 0, M, u"house"), TRUE, 0.5f},
        {"other category", item(128, 0, M, u"House"), item(128, 0, M, u"House"), FALSE, 0.2f},
        {"all factors", item(126, 0, M, u"House"), item(128, 7, M, u"Techno"), FALSE, 0.5f * 0.8f * 0.5f * 0.2f},
        {"NaN tempo", item(std::nanf(""), 0, M, u""), item(128, 0, M, u""), TRUE, 0.1f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(CSimilarityScore::GetCompatibilityScore(c.a, c.b, c.sameCategory), c.score, 1e-6f) << c.name;
        EXPECT_NEAR(CSimilarityScore::GetCompatibilityScore(c.b, c.a, c.sameCategory), c.score, 1e-6f) << c.name;
    }
}

TEST(SimilarityScoreTest, SortPutsTheGreatestScoreFirst)
{
    // A plain greater-than is no valid ordering for std::sort once a NaN is present, as NaN would
    // seem equal to every score. The comparison therefore has to give NaN a fixed place, here at
    // the end.
    std::vector<float> scores = {0.2f, std::nanf(""), 1.0f, 0.04f, 0.5f, 0.5f};
    std::sort(scores.begin(), scores.end(), CSimilarityScore::ScoreGreaterFirst);
    EXPECT_EQ(scores[0], 1.0f);
    EXPECT_EQ(scores[1], 0.5f);
    EXPECT_EQ(scores[2], 0.5f);
    EXPECT_EQ(scores[3], 0.2f);
    EXPECT_EQ(scores[4], 0.04f);
    EXPECT_TRUE(std::isnan(scores[5]));
}
