// Wave reader: formats, the silence rules of reads before and past the data, damaged and
// unsupported files, and random reads against a model of the data.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CWaveReader.h"
#include "Utf.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<BYTE>;

// ---------------------------------------------------------------------------------------------
// Building wave files by hand, so that every field (right or wrong) is under the test's control.

void PutLE16(Bytes& b, WORD v)
{
    b.push_back(BYTE(v));
    b.push_back(BYTE(v >> 8));
}

void PutLE32(Bytes& b, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(BYTE(v >> (8 * i)));
}

void PutId(Bytes& b, const char (&id)[5])
{
    b.insert(b.end(), id, id + 4);
}

void Append(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}

// Files are built by joining pieces.
Bytes operator+(Bytes a, const Bytes& b)
{
    Append(a, b);
    return a;
}

// A chunk with its header and pad byte; declaredSize replaces the true size when given.
Bytes Chunk(const char (&id)[5], const Bytes& payload, std::optional<DWORD> declaredSize = {})
{
    Bytes b;
    PutId(b, id);
    PutLE32(b, declaredSize.value_or(DWORD(payload.size())));
    Append(b, payload);
    if (payload.size() % 2 != 0)
        b.push_back(0xEE); // pad bytes are never data
    return b;
}

// A list chunk ("LIST" or "RIFF") of the given type holding the given chunks.
Bytes List(const char (&listId)[5], const char (&type)[5], const Bytes& body,
           std::optional<DWORD> declaredSize = {})
{
    Bytes b;
    PutId(b, listId);
    PutLE32(b, declaredSize.value_or(DWORD(body.size() + 4)));
    PutId(b, type);
    Append(b, body);
    return b;
}

Bytes Form(const Bytes& body, std::optional<DWORD> declaredSize = {})
{
    return List("RIFF", "WAVE", body, declaredSize);
}

struct FmtFields {
    WORD tag = WAVE_FORMAT_PCM;
    WORD channels = 2;
    DWORD rate = 44100;
    WORD bits = 16;
    std::optional<WORD> blockAlign; // channels * bits / 8 when not given
    std::optional<DWORD> avgBytes;  // rate * blockAlign when not given
    // Extension (written when tag is WAVE_FORMAT_EXTENSIBLE or extensionBytes asks for it).
    WORD validBits = 0;
    DWORD channelMask = 0;
    GUID subFormat = GUID_NULL;
    // Bytes of the fmt payload: 16 plain, 18 with cbSize, 40 extensible; others cut or pad.
    UINT payloadBytes = 16;
    std::optional<WORD> cbSize;
};

WORD BlockAlignOf(const FmtFields& f)
{
    return f.blockAlign.value_or(WORD(f.channels * (f.bits / 8)));
}

Bytes FmtPayload(const FmtFields& f)
{
    Bytes b;
    PutLE16(b, f.tag);
    PutLE16(b, f.channels);
    PutLE32(b, f.rate);
    PutLE32(b, f.avgBytes.value_or(f.rate * BlockAlignOf(f)));
    PutLE16(b, BlockAlignOf(f));
    PutLE16(b, f.bits);
    PutLE16(b, f.cbSize.value_or(f.payloadBytes >= 40 ? 22 : 0));
    PutLE16(b, f.validBits);
    PutLE32(b, f.channelMask);
    BYTE guid[16];
    GuidToBytes(f.subFormat, guid);
    b.insert(b.end(), guid, guid + 16);
    b.resize(f.payloadBytes, 0);
    return b;
}

FmtFields Extensible(WORD channels, WORD bits, WORD validBits, const GUID& sub)
{
    FmtFields f;
    f.tag = WAVE_FORMAT_EXTENSIBLE;
    f.channels = channels;
    f.bits = bits;
    f.validBits = validBits;
    f.channelMask = channels == 1 ? 0x4 : 0x3;
    f.subFormat = sub;
    f.payloadBytes = 40;
    return f;
}

// Deterministic data bytes that differ at every position (never all silence).
Bytes Pattern(size_t size, uint32_t seed = 1)
{
    std::mt19937 rng(seed);
    Bytes b(size);
    for (auto& v : b)
        v = BYTE(rng());
    return b;
}

Bytes SimpleWave(const FmtFields& f, const Bytes& data)
{
    return Form(Chunk("fmt ", FmtPayload(f)) + Chunk("data", data));
}

// A fresh folder for one test, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("CV_TEST_TMP");
        fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string pattern = (root / "wave-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void WriteFileBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Owns one reference of a reader, as callers hold IPcmReader.
struct ReaderRef {
    CWaveReader* p = new CWaveReader;
    ReaderRef() = default;
    ReaderRef(const ReaderRef&) = delete;
    ReaderRef& operator=(const ReaderRef&) = delete;
    ~ReaderRef() { p->Release(); }
    CWaveReader* operator->() const { return p; }
};

HRESULT OpenPath(CWaveReader* reader, const std::string& path)
{
    const std::u16string wide = Utf8ToUtf16(path);
    return reader->Open(wide.c_str(), FALSE);
}

// What a read must give: the model of the contract over the data bytes.
std::optional<Bytes> ExpectedRead(const Bytes& data, BYTE silence, INT64 position, DWORD count)
{
    const INT64 length = INT64(data.size());
    INT64 lead = 0;
    INT64 toRead = count;
    if (position < 0) {
        toRead = INT64(count) + position;
        if (toRead < 0)
            return std::nullopt;
        lead = -position;
        position = 0;
    }
    if (position > length)
        return std::nullopt;
    toRead = std::min(toRead, length - position);
    Bytes out(count, silence);
    std::copy_n(data.begin() + position, toRead, out.begin() + lead);
    return out;
}

// Reads into a buffer with guard bytes on both sides, so that writes outside it are seen.
HRESULT GuardedRead(CWaveReader* reader, INT64 position, DWORD count, Bytes* out)
{
    constexpr size_t kGuard = 16;
    Bytes buffer(count + 2 * kGuard, 0x5A);
    const HRESULT hr = reader->Read(buffer.data() + kGuard, position, count);
    for (size_t i = 0; i < kGuard; ++i) {
        EXPECT_EQ(buffer[i], 0x5A) << "write before the buffer";
        EXPECT_EQ(buffer[kGuard + count + i], 0x5A) << "write after the buffer";
    }
    out->assign(buffer.begin() + kGuard, buffer.begin() + kGuard + count);
    return hr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Formats: each supported format, mono and stereo, plain and extensible.

struct FormatCase {
    const char* name;
    FmtFields fmt;
    WORD plainTag;   // tag GetFormat reports without the extension
    BYTE silence;    // the byte that stands for missing data
};

class WaveFormats : public ::testing::TestWithParam<FormatCase> {};

FmtFields Plain(WORD tag, WORD channels, WORD bits, DWORD rate = 44100)
{
    FmtFields f;
    f.tag = tag;
    f.channels = channels;
    f.bits = bits;
    f.rate = rate;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaveFormats,
    ::testing::Values(
        FormatCase{"Pcm8Mono", Plain(WAVE_FORMAT_PCM, 1, 8, 22050), WAVE_FORMAT_PCM, 0x80},
        FormatCase{"Pcm8Stereo", Plain(WAVE_FORMAT_PCM, 2, 8), WAVE_FORMAT_PCM, 0x80},
        FormatCase{"Pcm16Mono", Plain(WAVE_FORMAT_PCM, 1, 16), WAVE_FORMAT_PCM, 0},
        FormatCase{"Pcm16Stereo", Plain(WAVE_FORMAT_PCM, 2, 16, 48000), WAVE_FORMAT_PCM, 0},
        FormatCase{"Pcm24Stereo", Plain(WAVE_FORMAT_PCM, 2, 24, 96000), WAVE_FORMAT_PCM, 0},
        FormatCase{"Pcm32Mono", Plain(WAVE_FORMAT_PCM, 1, 32), WAVE_FORMAT_PCM, 0},
        FormatCase{"Float32Stereo", Plain(WAVE_FORMAT_IEEE_FLOAT, 2, 32), WAVE_FORMAT_IEEE_FLOAT, 0},
        FormatCase{"Float64Mono", Plain(WAVE_FORMAT_IEEE_FLOAT, 1, 64), WAVE_FORMAT_IEEE_FLOAT, 0},
        FormatCase{"ExtPcm8Mono", Extensible(1, 8, 8, kWaveSubFormatPcm), WAVE_FORMAT_PCM, 0x80},
        FormatCase{"ExtPcm16Stereo", Extensible(2, 16, 16, kWaveSubFormatPcm), WAVE_FORMAT_PCM, 0},
        FormatCase{"ExtPcm24In32Stereo", Extensible(2, 32, 24, kWaveSubFormatPcm), WAVE_FORMAT_PCM, 0},
        FormatCase{"ExtPcm24Stereo", Extensible(2, 24, 24, kWaveSubFormatPcm), WAVE_FORMAT_PCM, 0},
        FormatCase{"ExtFloat32Stereo", Extensible(2, 32, 32, kWaveSubFormatIeeeFloat),
                   WAVE_FORMAT_IEEE_FLOAT, 0},
        FormatCase{"ExtFloat64Mono", Extensible(1, 64, 64, kWaveSubFormatIeeeFloat),
                   WAVE_FORMAT_IEEE_FLOAT, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(WaveFormats, OpensReportsFormatAndReadsData)
{
    const FormatCase& c = GetParam();
    const WORD blockAlign = BlockAlignOf(c.fmt);
    const Bytes data = Pattern(size_t(blockAlign) * 333);
    TempDir dir;
    const std::string path = dir.File("tone.wav");
    WriteFileBytes(path, SimpleWave(c.fmt, data));

    ReaderRef reader;
    ASSERT_EQ(OpenPath(reader.p, path), S_OK);
    EXPECT_EQ(reader->HasLength(), S_OK);
    INT64 bytes = -1, frames = -1;
    EXPECT_EQ(reader->GetLengthBytes(&bytes), S_OK);
    EXPECT_EQ(reader->GetLengthFrames(&frames), S_OK);
    EXPECT_EQ(bytes, INT64(data.size()));
    EXPECT_EQ(frames, 333);
    DWORD rate = 0;
    EXPECT_EQ(reader->GetSampleRate(&rate), S_OK);
    EXPECT_EQ(rate, c.fmt.rate);

    // Without the extension: the plain header under the plain tag, cbSize 0.
    WAVEFORMATEX plain{};
    DWORD bitsPerSecond = 0;
    ASSERT_EQ(reader->GetFormat(&plain, &bitsPerSecond), S_OK);
    EXPECT_EQ(plain.wFormatTag, c.plainTag);
    EXPECT_EQ(plain.nChannels, c.fmt.channels);
    EXPECT_EQ(plain.nSamplesPerSec, c.fmt.rate);
    EXPECT_EQ(plain.nAvgBytesPerSec, c.fmt.rate * blockAlign);
    EXPECT_EQ(plain.nBlockAlign, blockAlign);
    EXPECT_EQ(plain.wBitsPerSample, c.fmt.bits);
    EXPECT_EQ(plain.cbSize, 0);
    EXPECT_EQ(bitsPerSecond, c.fmt.rate * blockAlign * 8);

    // With the extension asked for (cbSize 22 on entry): the whole stored record.
    WAVEFORMATEXTENSIBLE ext{};
    ext.Format.cbSize = kWaveFormatExtensionBytes;
    ASSERT_EQ(reader->GetFormat(&ext.Format, nullptr), S_OK);
    EXPECT_EQ(ext.Format.wFormatTag, c.fmt.tag);
    EXPECT_EQ(ext.Format.nChannels, c.fmt.channels);
    EXPECT_EQ(ext.Format.wBitsPerSample, c.fmt.bits);
    if (c.fmt.tag == WAVE_FORMAT_EXTENSIBLE) {
        EXPECT_EQ(ext.Format.cbSize, kWaveFormatExtensionBytes);
        EXPECT_EQ(ext.Samples.wValidBitsPerSample, c.fmt.validBits);
        EXPECT_EQ(ext.dwChannelMask, c.fmt.channelMask);
        EXPECT_EQ(ext.SubFormat, c.fmt.subFormat);
    } else {
        EXPECT_EQ(ext.Format.cbSize, 0);
        EXPECT_EQ(ext.SubFormat, GUID_NULL);
    }

    Bytes got;
    ASSERT_EQ(GuardedRead(reader.p, 0, DWORD(data.size()), &got), S_OK);
    EXPECT_EQ(got, data);
    // One frame before the data and one past its end: the format's silence.
    ASSERT_EQ(GuardedRead(reader.p, -INT64(blockAlign), 2 * blockAlign, &got), S_OK);
    EXPECT_EQ(got, *ExpectedRead(data, c.silence, -INT64(blockAlign), 2 * blockAlign));
    EXPECT_TRUE(std::all_of(got.begin(), got.begin() + blockAlign, [&](BYTE v) { return v == c.silence; }));
    ASSERT_EQ(GuardedRead(reader.p, bytes - blockAlign, 2 * blockAlign, &got), S_OK);
    EXPECT_EQ(got, *ExpectedRead(data, c.silence, bytes - blockAlign, 2 * blockAlign));
    EXPECT_TRUE(std::all_of(got.begin() + blockAlign, got.end(), [&](BYTE v) { return v == c.silence; }));
}

// ---------------------------------------------------------------------------------------------
// Reads before the start, across and past the end, on 1000 data bytes, for 8-bit data (silence
// 0x80) and 16-bit data (silence 0).

struct ReadCase {
    const char* name;
    INT64 position;
    DWORD count;
    HRESULT result;
};

class WaveReads : public ::testing::TestWithParam<std::tuple<ReadCase, WORD>> {};

INSTANTIATE_TEST_SUITE_P(
    Table, WaveReads,
    ::testing::Combine(
        ::testing::Values(
            ReadCase{"Whole", 0, 1000, S_OK},
            ReadCase{"Inside", 200, 300, S_OK},
            ReadCase{"Empty", 0, 0, S_OK},
            ReadCase{"LeadOfSilence", -100, 400, S_OK},    // 100 silent, then bytes 0-299
            ReadCase{"AllLead", -400, 400, S_OK},          // count left to read is exactly 0
            ReadCase{"BeforeTheBuffer", -500, 400, E_FAIL},
            ReadCase{"EmptyBefore", -1, 0, E_FAIL},
            ReadCase{"LeadAndTail", -10, 1200, S_OK},
            ReadCase{"OverTheEnd", 900, 400, S_OK},        // 100 data bytes, then 300 silent
            ReadCase{"AtTheEnd", 1000, 400, S_OK},         // all silence
            ReadCase{"EmptyAtTheEnd", 1000, 0, S_OK},
            ReadCase{"PastTheEnd", 1001, 400, E_FAIL},
            ReadCase{"EmptyPastTheEnd", 1001, 0, E_FAIL},
            ReadCase{"FarPast", std::numeric_limits<INT64>::max(), 16, E_FAIL},
            ReadCase{"FarBefore", std::numeric_limits<INT64>::min(), 16, E_FAIL},
            ReadCase{"Beyond32Bits", INT64(1) << 32, 16, E_FAIL}),
        ::testing::Values(WORD(8), WORD(16))),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param)) + "bit";
    });

TEST_P(WaveReads, FollowTheSilenceRules)
{
    const auto& [c, bits] = GetParam();
    const BYTE silence = bits == 8 ? 0x80 : 0;
    const Bytes data = Pattern(1000);
    const Bytes file = SimpleWave(Plain(WAVE_FORMAT_PCM, 1, bits), data);
    ReaderRef reader;
    ASSERT_EQ(reader->OpenMemory(file.data(), UINT(file.size())), S_OK);

    Bytes got;
    const HRESULT hr = GuardedRead(reader.p, c.position, c.count, &got);
    ASSERT_EQ(hr, c.result);
    const auto expected = ExpectedRead(data, silence, c.position, c.count);
    ASSERT_EQ(expected.has_value(), SUCCEEDED(c.result)) << "the model disagrees with the table";
    if (SUCCEEDED(hr))
        EXPECT_EQ(got, *expected);
}

TEST(WaveReader, ReadWithNoBufferIsAPointerError)
{
    const Bytes file = SimpleWave(Plain(WAVE_FORMAT_PCM, 1, 8), Pattern(10));
    ReaderRef reader;
    ASSERT_EQ(reader->OpenMemory(file.data(), UINT(file.size())), S_OK);
    EXPECT_EQ(reader->Read(nullptr, 0, 4), E_POINTER);
    EXPECT_EQ(reader->Read(nullptr, 0, 0), S_OK);
}

// ---------------------------------------------------------------------------------------------
// Files that open: chunk layouts and damage the reader repairs. The length and the data bytes
// are checked against what the file really holds.

struct LayoutCase {
    const char* name;
    Bytes file;
    Bytes data;     // the bytes the reader must give, in order
    WORD bits;      // for the silence byte
    DWORD offset;   // file offset of the first data byte
};

class WaveLayouts : public ::testing::TestWithParam<LayoutCase> {};

namespace {

const Bytes kOddData = Pattern(999, 7);
const Bytes kData1000 = Pattern(1000, 9);

Bytes Info()
{
    return List("LIST", "INFO", Chunk("INAM", {'t', 'i', 't', 'l', 'e', 0}));
}

Bytes Prefix(const Bytes& b, size_t n)
{
    return Bytes(b.begin(), b.begin() + std::ptrdiff_t(n));
}

std::vector<LayoutCase> LayoutCases()
{
    const FmtFields pcm8 = Plain(WAVE_FORMAT_PCM, 1, 8);
    const FmtFields pcm16 = Plain(WAVE_FORMAT_PCM, 2, 16);
    std::vector<LayoutCase> cases;
    cases.push_back({"OddSizeWithPadAndChunksAfter",
                     Form(Chunk("fmt ", FmtPayload(pcm8)) + Chunk("data", kOddData) + Info() +
                          Chunk("id3 ", Pattern(33))),
                     kOddData, 8, 12 + 24 + 8});
    cases.push_back({"ChunksBeforeAndBetween",
                     Form(Chunk("JUNK", Bytes(27, 0)) + Chunk("fmt ", FmtPayload(pcm16)) +
                          Chunk("fact", {1, 0, 0, 0}) + Info() + Chunk("data", kData1000)),
                     kData1000, 16, DWORD(12 + 36 + 24 + 12 + Info().size() + 8)});
    {
        // The data chunk says 4000 bytes, the file ends after 602: the length is the 150
        // whole stereo frames that are there.
        const Bytes whole = Form(Chunk("fmt ", FmtPayload(pcm16)) + Chunk("data", kData1000, 4000));
        cases.push_back({"TruncatedDataChunk", Prefix(whole, 12 + 24 + 8 + 602),
                         Prefix(kData1000, 600), 16, 44});
    }
    {
        // A writer that never patched its sizes: both say "as much as there is".
        const Bytes whole = Form(Chunk("fmt ", FmtPayload(pcm16)) + Chunk("data", kData1000, 0xFFFFFFFF),
                                 0xFFFFFFFF);
        cases.push_back({"UnpatchedSizes", whole, kData1000, 16, 44});
    }
    {
        // The form is shorter than the file: what lies past the form is not data.
        const Bytes body = Chunk("fmt ", FmtPayload(pcm8)) + Chunk("data", kData1000);
        cases.push_back({"FormEndsInsideData", Form(body, DWORD(4 + 24 + 8 + 500)) , Prefix(kData1000, 500),
                         8, 44});
    }
    {
        // The first data chunk after the format is the data.
        cases.push_back({"TwoDataChunks",
                         Form(Chunk("fmt ", FmtPayload(pcm8)) + Chunk("data", kOddData) + Chunk("data", kData1000)),
                         kOddData, 8, 44});
    }
    {
        // An 18-byte fmt whose cbSize holds garbage and a wrong average rate: both repaired.
        FmtFields f = pcm16;
        f.payloadBytes = 18;
        f.cbSize = 0x1234;
        f.avgBytes = 12345;
        cases.push_back({"Fmt18WithGarbage", Form(Chunk("fmt ", FmtPayload(f)) + Chunk("data", kData1000)),
                         kData1000, 16, 12 + 26 + 8});
    }
    {
        // A longer fmt than the reader knows: the rest is skipped.
        FmtFields f = Extensible(2, 16, 16, kWaveSubFormatPcm);
        f.payloadBytes = 52;
        f.cbSize = 34;
        cases.push_back({"LongFmt", Form(Chunk("fmt ", FmtPayload(f)) + Chunk("data", kData1000)),
                         kData1000, 16, 12 + 60 + 8});
    }
    {
        // A LIST whose type reads "fmt " is no format chunk.
        cases.push_back({"ListTypedFmtBeforeFmt",
                         Form(List("LIST", "fmt ", Chunk("abcd", {1, 2})) + Chunk("fmt ", FmtPayload(pcm8)) +
                              Chunk("data", kOddData)),
                         kOddData, 8, 12 + 22 + 24 + 8});
    }
    cases.push_back({"EmptyData", Form(Chunk("fmt ", FmtPayload(pcm16)) + Chunk("data", {})), {}, 16, 44});
    return cases;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Table, WaveLayouts, ::testing::ValuesIn(LayoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(WaveLayouts, OpenAndReadWhatTheFileHolds)
{
    const LayoutCase& c = GetParam();
    const BYTE silence = c.bits == 8 ? 0x80 : 0;
    ReaderRef reader;
    ASSERT_EQ(reader->OpenMemory(c.file.data(), UINT(c.file.size())), S_OK);
    INT64 length = -1;
    ASSERT_EQ(reader->GetLengthBytes(&length), S_OK);
    EXPECT_EQ(length, INT64(c.data.size()));
    EXPECT_EQ(reader->GetDataOffset(), c.offset);

    WAVEFORMATEXTENSIBLE ext{};
    ext.Format.cbSize = kWaveFormatExtensionBytes;
    ASSERT_EQ(reader->GetFormat(&ext.Format, nullptr), S_OK);
    EXPECT_EQ(ext.Format.nAvgBytesPerSec, ext.Format.nSamplesPerSec * ext.Format.nBlockAlign);
    if (ext.Format.wFormatTag != WAVE_FORMAT_EXTENSIBLE)
        EXPECT_EQ(ext.Format.cbSize, 0);

    // Everything, with a frame of slack on each side: data, never pad bytes or later chunks.
    const DWORD count = DWORD(c.data.size()) + 8;
    Bytes got;
    ASSERT_EQ(GuardedRead(reader.p, -4, count, &got), S_OK);
    EXPECT_EQ(got, *ExpectedRead(c.data, silence, -4, count));
    EXPECT_EQ(reader->Read(got.data(), length + 1, 1), E_FAIL);
}

// ---------------------------------------------------------------------------------------------
// Files that do not open. Every later call behaves as on a reader that never opened.

struct BadCase {
    const char* name;
    Bytes file;
};

class WaveRejects : public ::testing::TestWithParam<BadCase> {};

namespace {

Bytes WithFmt(const FmtFields& f)
{
    return SimpleWave(f, Pattern(64));
}

std::vector<BadCase> BadCases()
{
    const FmtFields pcm16 = Plain(WAVE_FORMAT_PCM, 2, 16);
    std::vector<BadCase> cases;
    cases.push_back({"Empty", {}});
    cases.push_back({"HeaderOnly", Prefix(SimpleWave(pcm16, Pattern(4)), 10)});
    cases.push_back({"NotRiff", [] {
                         Bytes b = SimpleWave(Plain(WAVE_FORMAT_PCM, 2, 16), Pattern(4));
                         b[0] = 'X';
                         return b;
                     }()});
    cases.push_back({"NotWave", List("RIFF", "AVI ", Chunk("fmt ", FmtPayload(pcm16)) + Chunk("data", Pattern(4)))});
    cases.push_back({"NoFmt", Form(Chunk("data", Pattern(64)))});
    cases.push_back({"NoData", Form(Chunk("fmt ", FmtPayload(pcm16)) + Info())});
    cases.push_back({"DataBeforeFmt", Form(Chunk("data", Pattern(64)) + Chunk("fmt ", FmtPayload(pcm16)))});
    cases.push_back({"FmtOnlyAsList", Form(List("LIST", "fmt ", FmtPayload(pcm16)) + Chunk("data", Pattern(64)))});
    cases.push_back({"DataOnlyAsList", Form(Chunk("fmt ", FmtPayload(pcm16)) + List("LIST", "data", Pattern(64)))});
    cases.push_back({"FmtInsideList", Form(List("LIST", "INFO", Chunk("fmt ", FmtPayload(pcm16))) +
                                           Chunk("data", Pattern(64)))});
    {
        FmtFields f = pcm16;
        f.payloadBytes = 14; // no bits per sample
        cases.push_back({"ShortFmt", WithFmt(f)});
    }
    {
        FmtFields f = pcm16;
        f.blockAlign = 0;
        cases.push_back({"ZeroBlockAlign", WithFmt(f)});
    }
    {
        FmtFields f = pcm16;
        f.blockAlign = 3;
        cases.push_back({"OddBlockAlign", WithFmt(f)});
    }
    {
        FmtFields f = Plain(WAVE_FORMAT_PCM, 1, 24);
        f.blockAlign = 4; // 24 bits in a 32-bit container is only legal as extensible
        cases.push_back({"Pcm24BlockAlign4", WithFmt(f)});
    }
    cases.push_back({"ZeroChannels", WithFmt(Plain(WAVE_FORMAT_PCM, 0, 16))});
    cases.push_back({"ZeroRate", WithFmt(Plain(WAVE_FORMAT_PCM, 2, 16, 0))});
    cases.push_back({"Pcm12Bits", [] {
                         FmtFields f = Plain(WAVE_FORMAT_PCM, 1, 12);
                         f.blockAlign = 2;
                         return WithFmt(f);
                     }()});
    cases.push_back({"Pcm64Bits", WithFmt(Plain(WAVE_FORMAT_PCM, 1, 64))});
    cases.push_back({"Float16Bits", WithFmt(Plain(WAVE_FORMAT_IEEE_FLOAT, 2, 16))});
    cases.push_back({"Adpcm", WithFmt(Plain(0x0002, 2, 16))});
    cases.push_back({"ExtUnknownSubformat",
                     WithFmt(Extensible(2, 16, 16, GUID{0x00000002, 0x0000, 0x0010,
                                                        {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}))});
    cases.push_back({"ExtFloat24", WithFmt(Extensible(2, 24, 24, kWaveSubFormatIeeeFloat))});
    cases.push_back({"ExtValidBitsAboveContainer", WithFmt(Extensible(2, 16, 20, kWaveSubFormatPcm))});
    {
        FmtFields f = Extensible(2, 16, 16, kWaveSubFormatPcm);
        f.payloadBytes = 18;
        f.cbSize = 0;
        cases.push_back({"ExtWithoutExtension", WithFmt(f)});
    }
    {
        FmtFields f = Extensible(2, 16, 16, kWaveSubFormatPcm);
        f.cbSize = 10;
        cases.push_back({"ExtShortCbSize", WithFmt(f)});
    }
    {
        // 8 channels of 64-bit float at 0xFFFFFFFF frames per second cannot state its byte rate.
        cases.push_back({"ByteRateBeyond32Bits", WithFmt(Plain(WAVE_FORMAT_IEEE_FLOAT, 8, 64, 0xFFFFFFFF))});
    }
    {
        // The fmt chunk says 16 bytes but the file ends after 10 of them.
        const Bytes whole = Form(Chunk("fmt ", FmtPayload(pcm16)));
        cases.push_back({"FmtCutByTheFile", Prefix(whole, 12 + 8 + 10)});
    }
    return cases;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Table, WaveRejects, ::testing::ValuesIn(BadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(WaveRejects, FailToOpenAndStayClosed)
{
    const BadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("bad.wav");
    WriteFileBytes(path, c.file);

    for (const bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "memory" : "file");
        ReaderRef reader;
        const HRESULT hr = fromMemory ? reader->OpenMemory(c.file.data(), UINT(c.file.size()))
                                      : OpenPath(reader.p, path);
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(reader->HasLength(), S_FALSE);
        BYTE buffer[4] = {};
        EXPECT_EQ(reader->Read(buffer, 0, sizeof buffer), E_FAIL);
        WAVEFORMATEX format{};
        EXPECT_EQ(reader->GetFormat(&format, nullptr), E_FAIL);
        INT64 length = -1;
        EXPECT_EQ(reader->GetLengthBytes(&length), S_OK);
        EXPECT_EQ(length, 0);
        DWORD rate = 0;
        EXPECT_EQ(reader->GetSampleRate(&rate), E_FAIL);
        EXPECT_EQ(rate, 1u);
    }
}

TEST(WaveReader, MissingOrUnreadableFileFailsAndLeavesTheReaderReusable)
{
    TempDir dir;
    ReaderRef reader;
    EXPECT_EQ(OpenPath(reader.p, dir.File("none.wav")), E_FAIL);
    // A folder opens for reading but every read of it fails.
    fs::create_directories(dir.File("folder.wav"));
    EXPECT_EQ(OpenPath(reader.p, dir.File("folder.wav")), E_FAIL);
    EXPECT_EQ(reader->Open(nullptr, FALSE), E_POINTER);
    EXPECT_EQ(reader->OpenMemory(nullptr, 12), E_POINTER);

    // A failed open holds nothing: the same reader then opens a good file.
    const Bytes data = Pattern(64);
    WriteFileBytes(dir.File("none.wav"), SimpleWave(Plain(WAVE_FORMAT_PCM, 2, 16), data));
    ASSERT_EQ(OpenPath(reader.p, dir.File("none.wav")), S_OK);
    Bytes got;
    ASSERT_EQ(GuardedRead(reader.p, 0, 64, &got), S_OK);
    EXPECT_EQ(got, data);
}

// ---------------------------------------------------------------------------------------------
// Random reads give exactly the bytes of a sequential read, across the read buffer's refills
// and around blocks larger than the buffer.

TEST(WaveReader, RandomReadsEqualASequentialRead)
{
    const FmtFields f = Plain(WAVE_FORMAT_PCM, 2, 24);
    // Over three read buffers of data, not a whole number of buffers.
    const Bytes data = Pattern(6 * 67001, 3);
    TempDir dir;
    const std::string path = dir.File("long.wav");
    WriteFileBytes(path, SimpleWave(f, data) + Chunk("LIST", Pattern(100)));

    ReaderRef sequential;
    ASSERT_EQ(OpenPath(sequential.p, path), S_OK);
    Bytes whole;
    constexpr DWORD kBlock = 4096 * 6;
    for (INT64 pos = 0; pos < INT64(data.size()); pos += kBlock) {
        Bytes block;
        ASSERT_EQ(GuardedRead(sequential.p, pos, kBlock, &block), S_OK);
        whole.insert(whole.end(), block.begin(), block.end());
    }
    whole.resize(data.size());
    ASSERT_EQ(whole, data);

    ReaderRef random;
    ASSERT_EQ(OpenPath(random.p, path), S_OK);
    std::mt19937 rng(42);
    const INT64 length = INT64(data.size());
    for (int i = 0; i < 400; ++i) {
        // Mostly small reads (served from the buffer), sometimes larger than the buffer.
        const DWORD count = i % 10 == 0 ? DWORD(rng() % (3 * CWaveReader::kIoBufferBytes))
                                        : DWORD(rng() % 9000);
        const INT64 position = INT64(rng() % uint32_t(length + 2 * 9000)) - 9000;
        Bytes got;
        const HRESULT hr = GuardedRead(random.p, position, count, &got);
        const auto expected = ExpectedRead(whole, 0, position, count);
        ASSERT_EQ(SUCCEEDED(hr), expected.has_value()) << "position " << position << " count " << count;
        if (expected)
            ASSERT_EQ(got, *expected) << "position " << position << " count " << count;
    }
    // Backwards through the file, frame by frame in odd steps.
    for (INT64 pos = length - 6; pos >= 0; pos -= 6 * 4999) {
        Bytes got;
        ASSERT_EQ(GuardedRead(random.p, pos, 6 * 3, &got), S_OK);
        ASSERT_EQ(got, *ExpectedRead(whole, 0, pos, 6 * 3));
    }
}

// ---------------------------------------------------------------------------------------------
// Life cycle and the operations that are fixed answers.

TEST(WaveReader, CountsReferencesAndAnswersNoInterface)
{
    auto* reader = new CWaveReader;
    EXPECT_EQ(reader->AddRef(), 2u);
    void* pv = reader;
    EXPECT_EQ(reader->QueryInterface(IID_IPcmReader, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    pv = reader;
    EXPECT_EQ(reader->QueryInterface(IID_IUnknown, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(reader->Release(), 1u);
    IPcmReader* asInterface = reader;
    EXPECT_EQ(asInterface->Release(), 0u); // deleted here (ASan sees a leak or a double free)
}

TEST(WaveReader, BeforeOpen)
{
    ReaderRef reader;
    DWORD rate = 0;
    EXPECT_EQ(reader->GetSampleRate(&rate), E_FAIL);
    EXPECT_EQ(rate, 1u);
    EXPECT_EQ(reader->HasLength(), S_FALSE);
    INT64 frames = -1;
    EXPECT_EQ(reader->GetLengthFrames(&frames), S_OK);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(reader->GetLengthBytes(nullptr), E_POINTER);
    EXPECT_EQ(reader->GetLengthFrames(nullptr), E_POINTER);
    EXPECT_EQ(reader->GetSampleRate(nullptr), E_POINTER);
}

TEST(WaveReader, CloseKeepsTheFileAndSeekTablesAreNotImplemented)
{
    const Bytes data = Pattern(400);
    const Bytes file = SimpleWave(Plain(WAVE_FORMAT_PCM, 2, 16), data);
    ReaderRef reader;
    ASSERT_EQ(reader->OpenMemory(file.data(), UINT(file.size())), S_OK);
    EXPECT_EQ(reader->Close(), S_FALSE);
    Bytes got;
    ASSERT_EQ(GuardedRead(reader.p, 0, 400, &got), S_OK);
    EXPECT_EQ(got, data);

    DWORD size = 0;
    EXPECT_EQ(reader->GetSeekTable(nullptr, &size), E_NOTIMPL);
    EXPECT_EQ(reader->NeedsSeekTable(), E_NOTIMPL);
    const BYTE blob[2] = {1, 2};
    EXPECT_EQ(reader->SetSeekTable(blob, sizeof blob), E_NOTIMPL);

    // A reader holds one file in its life.
    EXPECT_EQ(reader->OpenMemory(file.data(), UINT(file.size())), E_FAIL);
    ASSERT_EQ(GuardedRead(reader.p, 0, 400, &got), S_OK);
    EXPECT_EQ(got, data);
}

TEST(WaveReader, OpensAPathOutsideTheBasicPlane)
{
    TempDir dir;
    const std::string path = dir.File("M\xC3\xBCsik \xF0\x9F\x8E\xB5.wav");
    const Bytes data = Pattern(40);
    WriteFileBytes(path, SimpleWave(Plain(WAVE_FORMAT_PCM, 1, 8), data));
    ReaderRef reader;
    ASSERT_EQ(OpenPath(reader.p, path), S_OK);
    Bytes got;
    ASSERT_EQ(GuardedRead(reader.p, 0, 40, &got), S_OK);
    EXPECT_EQ(got, data);
}

// The file loses its tail while open: reads of the part still there succeed, reads of the lost
// part fail rather than return silence or stale bytes.
TEST(WaveReader, FileCutWhileOpenFailsTheLostPart)
{
    const FmtFields f = Plain(WAVE_FORMAT_PCM, 2, 16);
    const Bytes data = Pattern(3 * CWaveReader::kIoBufferBytes, 5);
    TempDir dir;
    const std::string path = dir.File("cut.wav");
    WriteFileBytes(path, SimpleWave(f, data));
    ReaderRef reader;
    ASSERT_EQ(OpenPath(reader.p, path), S_OK);
    ASSERT_EQ(::truncate(path.c_str(), off_t(44 + CWaveReader::kIoBufferBytes)), 0);

    Bytes got;
    ASSERT_EQ(GuardedRead(reader.p, 0, 1000, &got), S_OK);
    EXPECT_EQ(got, Prefix(data, 1000));
    EXPECT_EQ(GuardedRead(reader.p, CWaveReader::kIoBufferBytes - 100, 1000, &got), E_FAIL);
    EXPECT_EQ(GuardedRead(reader.p, 2 * CWaveReader::kIoBufferBytes, 1000, &got), E_FAIL);
    EXPECT_EQ(GuardedRead(reader.p, 0, DWORD(data.size()), &got), E_FAIL);
}

// A file that cannot be read at all (no permission) fails to open.
TEST(WaveReader, UnreadableFileFails)
{
    TempDir dir;
    const std::string good = dir.File("good.wav");
    WriteFileBytes(good, SimpleWave(Plain(WAVE_FORMAT_PCM, 1, 8), Pattern(10)));
    // Paths that no user can open, root included: a good file's name used as a folder, and a
    // symbolic link that leads to itself.
    const std::string loop = dir.File("loop.wav");
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    std::vector<std::string> paths = {good + "/inner.wav", good + "/", loop};
    // A file without read permission, for a user that permissions bind (not root).
    if (::geteuid() != 0) {
        const std::string locked = dir.File("locked.wav");
        WriteFileBytes(locked, SimpleWave(Plain(WAVE_FORMAT_PCM, 1, 8), Pattern(10)));
        ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
        paths.push_back(locked);
    }
    ReaderRef reader;
    for (const std::string& path : paths)
        EXPECT_EQ(OpenPath(reader.p, path), E_FAIL) << path;
    // The paths fail for their own reason: the good file itself opens.
    EXPECT_EQ(OpenPath(reader.p, good), S_OK);
}
