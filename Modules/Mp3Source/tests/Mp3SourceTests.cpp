// The Mp3Source module through the component loader, on MP3 files that LAME makes from a known
// signal at test time: format and gapless length, alignment with the source, random reads
// equal to one sequential decode byte for byte, the seek table round trip, the read contract
// at the stream's edges, and damaged files.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <map>
#include <mpg123.h>
#include <memory>

#include "DecoderTestSupport.h"
#include "WaveFormatExtensible.h"

using namespace dectest;

namespace {

// {149F1A4E-544C-4A9F-8360-A48D648F9168}
constexpr CLSID kClsidMp3Source = {0x149F1A4E, 0x544C, 0x4A9F, {0x83, 0x60, 0xA4, 0x8D, 0x64, 0x8F, 0x91, 0x68}};

struct Mp3Case {
    const char* name;
    int rate;
    int channels;
    int frames;                     // source length
    std::vector<std::string> lame;  // encoder options
    bool gapless;                   // the file carries the encoder's info tag
    int samplesPerFrame;
};

const Mp3Case kCases[] = {
    {"cbr128_stereo_44k", 44100, 2, 44100 * 3 + 77, {"-b", "128"}, true, 1152},
    {"vbr_stereo_44k", 44100, 2, 44100 * 3 + 1, {"-V", "2"}, true, 1152},
    {"cbr96_mono_48k", 48000, 1, 48000 * 2 + 999, {"-b", "96", "-m", "m"}, true, 1152},
    {"mpeg2_stereo_22k", 22050, 2, 22050 * 3 + 5, {"-b", "64"}, true, 576},
    {"mpeg25_mono_8k", 8000, 1, 8000 * 4 + 333, {"-b", "48", "-m", "m"}, true, 576},
    {"id3v2_tagged", 44100, 2, 44100 * 2, {"-b", "160", "--tt", "Title", "--ta", "Artist", "--add-id3v2"}, true, 1152},
    {"no_info_tag", 44100, 2, 44100 * 2 + 400, {"-b", "128", "-t"}, false, 1152},
};

// Test names and failure messages show the case by its name.
void PrintTo(const Mp3Case& c, std::ostream* os)
{
    *os << c.name;
}

struct Fixture {
    std::string path;
    std::vector<int16_t> source;
};

// The encoded files, made once per process in one folder.
TempDir& Folder()
{
    static TempDir dir("mp3src");
    return dir;
}

const Fixture& GetFixture(const Mp3Case& c)
{
    static std::map<std::string, Fixture> made;
    auto it = made.find(c.name);
    if (it != made.end())
        return it->second;
    Fixture f;
    f.source = MakeSignal(c.frames, c.channels, c.rate, uint32_t(c.frames));
    const std::string wave = Folder().File(std::string(c.name) + ".wav");
    f.path = Folder().File(std::string(c.name) + ".mp3");
    WriteWave16(wave, f.source, c.channels, c.rate);
    std::vector<std::string> args = {"lame", "--quiet", "--noreplaygain"};
    args.insert(args.end(), c.lame.begin(), c.lame.end());
    args.push_back(wave);
    args.push_back(f.path);
    if (RunTool(args) != 0)
        throw std::runtime_error("lame failed for " + std::string(c.name));
    return made.emplace(c.name, std::move(f)).first->second;
}

// The whole file decoded by libmpg123 alone, start to end, gapless when the file allows it.
std::vector<float> DecodeWithMpg123(const std::string& path, int rate, int channels, bool gapless)
{
    std::vector<float> out;
    mpg123_init();
    int error = 0;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (handle == nullptr)
        return out;
    mpg123_param(handle, MPG123_FLAGS, MPG123_QUIET | (gapless ? MPG123_GAPLESS : 0), 0.0);
    mpg123_format_none(handle);
    mpg123_format(handle, rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open(handle, path.c_str()) == MPG123_OK) {
        std::vector<unsigned char> buffer(65536);
        for (;;) {
            size_t done = 0;
            const int result = mpg123_read(handle, buffer.data(), buffer.size(), &done);
            const float* samples = reinterpret_cast<const float*>(buffer.data());
            out.insert(out.end(), samples, samples + done / sizeof(float));
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
                break;
        }
        mpg123_close(handle);
    }
    mpg123_delete(handle);
    return out;
}

IPcmReader* NewReader()
{
    return CreateReader(kClsidMp3Source);
}

class Mp3SourceCaseTest : public ::testing::TestWithParam<Mp3Case> {};

TEST_P(Mp3SourceCaseTest, FormatAndGaplessLength)
{
    const Mp3Case& c = GetParam();
    const Fixture& f = GetFixture(c);
    for (BOOL forAnalysis : {FALSE, TRUE}) {
        ReaderPtr reader(NewReader());
        ASSERT_EQ(OpenPath(reader.get(), f.path, forAnalysis), S_OK);
        EXPECT_EQ(reader->HasLength(), S_OK);

        WAVEFORMATEX format{};
        DWORD bits = 0;
        ASSERT_EQ(reader->GetFormat(&format, &bits), S_OK);
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
        EXPECT_EQ(format.nChannels, c.channels);
        EXPECT_EQ(format.nSamplesPerSec, DWORD(c.rate));
        EXPECT_EQ(format.wBitsPerSample, 32);
        EXPECT_EQ(format.nBlockAlign, 4 * c.channels);
        EXPECT_EQ(format.nAvgBytesPerSec, DWORD(c.rate) * 4 * c.channels);
        EXPECT_EQ(format.cbSize, 0);
        EXPECT_GT(bits, 8000u);
        EXPECT_LT(bits, 400000u);

        DWORD rate = 0;
        EXPECT_EQ(reader->GetSampleRate(&rate), S_OK);
        EXPECT_EQ(rate, DWORD(c.rate));
        INT64 frames = 0;
        EXPECT_EQ(reader->GetLengthFrames(&frames), S_OK);
        EXPECT_EQ(LengthBytes(reader.get()), frames * format.nBlockAlign);
        if (c.gapless) {
            // The encoder's delay and padding are cut: exactly the samples that were encoded.
            EXPECT_EQ(frames, c.frames) << (forAnalysis ? "analysis open" : "plain open");
        } else {
            // Without the info tag every decoded sample stays, whole MPEG frames of them.
            EXPECT_EQ(frames % c.samplesPerFrame, 0);
            EXPECT_GE(frames, c.frames);
        }
    }
}

TEST_P(Mp3SourceCaseTest, DecodedStreamLinesUpWithTheSource)
{
    const Mp3Case& c = GetParam();
    if (!c.gapless)
        GTEST_SKIP() << "without the info tag the stream starts with the encoder's delay";
    const Fixture& f = GetFixture(c);
    ReaderPtr reader(NewReader());
    ASSERT_EQ(OpenPath(reader.get(), f.path, FALSE), S_OK);
    const std::vector<float> decoded = AsFloats(ReadSequential(reader.get(), 65536));
    EXPECT_EQ(BestLag(decoded, f.source, c.channels, 48), 0);
    // The signal's RMS is about 0.32: a coding error far below it everywhere, so no decoder
    // restart leaves a glitch.
    const double worst = WorstWindowError(decoded, f.source, c.channels, 1024);
    EXPECT_LT(worst, 0.08);
}

// The reader against libmpg123's own gapless decode of the whole file in one run: the same
// samples at the same positions, equal but for the rounding that the reader's decoder restarts
// change (a glitch at a restart or a wrong cut would differ by far more).
TEST_P(Mp3SourceCaseTest, MatchesOneContinuousDecode)
{
    const Mp3Case& c = GetParam();
    const Fixture& f = GetFixture(c);
    ReaderPtr reader(NewReader());
    ASSERT_EQ(OpenPath(reader.get(), f.path, FALSE), S_OK);
    const std::vector<float> decoded = AsFloats(ReadSequential(reader.get(), 65536));
    const std::vector<float> reference = DecodeWithMpg123(f.path, c.rate, c.channels, c.gapless);
    ASSERT_EQ(decoded.size(), reference.size());
    double worst = 0.0;
    for (size_t i = 0; i < decoded.size(); ++i)
        worst = std::max(worst, double(std::fabs(decoded[i] - reference[i])));
    EXPECT_LT(worst, 1e-5);
}

TEST_P(Mp3SourceCaseTest, RandomReadsEqualTheSequentialDecode)
{
    const Mp3Case& c = GetParam();
    const Fixture& f = GetFixture(c);
    ReaderPtr sequential(NewReader());
    ASSERT_EQ(OpenPath(sequential.get(), f.path, FALSE), S_OK);
    const Bytes stream = ReadSequential(sequential.get(), 65536);
    ASSERT_FALSE(stream.empty());

    for (BOOL forAnalysis : {FALSE, TRUE}) {
        ReaderPtr reader(NewReader());
        ASSERT_EQ(OpenPath(reader.get(), f.path, forAnalysis), S_OK);
        EXPECT_EQ(CompareRandomReads(reader.get(), stream, 150, 17 + forAnalysis), 0);
    }

    // Back to front in small reads: every read restarts the decoder behind its position.
    ReaderPtr backwards(NewReader());
    ASSERT_EQ(OpenPath(backwards.get(), f.path, FALSE), S_OK);
    const INT64 chunk = 3001;
    for (INT64 end = INT64(stream.size()); end > 0; end -= chunk) {
        const INT64 at = std::max<INT64>(0, end - chunk);
        Bytes got(size_t(end - at));
        ASSERT_EQ(backwards->Read(got.data(), at, DWORD(got.size())), S_OK);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), stream.begin() + at)) << "at " << at;
    }
}

TEST_P(Mp3SourceCaseTest, SeekTableRoundTrip)
{
    const Mp3Case& c = GetParam();
    const Fixture& f = GetFixture(c);
    ReaderPtr analysis(NewReader());
    ASSERT_EQ(OpenPath(analysis.get(), f.path, TRUE), S_OK);
    EXPECT_EQ(analysis->NeedsSeekTable(), S_FALSE);
    const Bytes stream = ReadSequential(analysis.get(), 65536);
    DWORD size = 0;
    ASSERT_EQ(analysis->GetSeekTable(nullptr, &size), S_OK);
    ASSERT_GT(size, 0u);
    Bytes table(size);
    DWORD small = size - 1;
    EXPECT_EQ(analysis->GetSeekTable(table.data(), &small), E_INVALIDARG);
    EXPECT_EQ(small, size);
    ASSERT_EQ(analysis->GetSeekTable(table.data(), &size), S_OK);

    // The plain open counts every frame too: a stored table is checked, never needed.
    ReaderPtr player(NewReader());
    ASSERT_EQ(OpenPath(player.get(), f.path, FALSE), S_OK);
    EXPECT_EQ(player->NeedsSeekTable(), S_FALSE);
    Bytes damaged = table;
    damaged[damaged.size() / 2] ^= 0x10;
    EXPECT_EQ(player->SetSeekTable(damaged.data(), size), E_INVALIDARG);
    EXPECT_EQ(player->SetSeekTable(table.data(), size - 1), E_INVALIDARG);
    EXPECT_EQ(player->SetSeekTable(table.data(), size), S_FALSE);
    EXPECT_EQ(player->NeedsSeekTable(), S_FALSE);
    EXPECT_EQ(CompareRandomReads(player.get(), stream, 60, 5), 0);
}

INSTANTIATE_TEST_SUITE_P(Encodings, Mp3SourceCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Mp3Case>& info) { return std::string(info.param.name); });

TEST(Mp3SourceTest, SeekTableOfAnotherFileIsRefused)
{
    const Fixture& a = GetFixture(kCases[0]);
    const Fixture& b = GetFixture(kCases[1]);
    ReaderPtr analysis(NewReader());
    ASSERT_EQ(OpenPath(analysis.get(), a.path, TRUE), S_OK);
    DWORD size = 0;
    ASSERT_EQ(analysis->GetSeekTable(nullptr, &size), S_OK);
    Bytes table(size);
    ASSERT_EQ(analysis->GetSeekTable(table.data(), &size), S_OK);

    ReaderPtr other(NewReader());
    ASSERT_EQ(OpenPath(other.get(), b.path, FALSE), S_OK);
    EXPECT_EQ(other->SetSeekTable(table.data(), size), E_INVALIDARG);
    EXPECT_EQ(other->SetSeekTable(nullptr, 4), E_POINTER);
    EXPECT_EQ(other->NeedsSeekTable(), S_FALSE);
}

// A table saved for a file that was later changed in place (same length, same start, frames
// moved by a byte) fits the file's key: it is taken as not needed, and reads still give the
// file's own decode (its frames as the open's scan found them).
TEST(Mp3SourceTest, StaleSeekTableChangesNothing)
{
    const Fixture& f = GetFixture(kCases[0]);
    ReaderPtr analysis(NewReader());
    ASSERT_EQ(OpenPath(analysis.get(), f.path, TRUE), S_OK);
    DWORD size = 0;
    ASSERT_EQ(analysis->GetSeekTable(nullptr, &size), S_OK);
    Bytes table(size);
    ASSERT_EQ(analysis->GetSeekTable(table.data(), &size), S_OK);

    Bytes bytes = ReadBytes(f.path);
    const size_t at = bytes.size() / 2;
    bytes.insert(bytes.begin() + ptrdiff_t(at), BYTE(0));
    bytes.pop_back();
    const std::string changed = Folder().File("changed.mp3");
    WriteBytes(changed, bytes);

    ReaderPtr reference(NewReader());
    ASSERT_EQ(OpenPath(reference.get(), changed, TRUE), S_OK);
    const Bytes stream = ReadSequential(reference.get(), 65536);

    ReaderPtr player(NewReader());
    ASSERT_EQ(OpenPath(player.get(), changed, FALSE), S_OK);
    ASSERT_EQ(player->SetSeekTable(table.data(), size), S_FALSE);
    EXPECT_EQ(CompareRandomReads(player.get(), stream, 60, 9), 0);
}

TEST(Mp3SourceTest, ReadContractAtTheEdges)
{
    const Mp3Case& c = kCases[0];
    const Fixture& f = GetFixture(c);
    ReaderPtr reader(NewReader());
    ASSERT_EQ(OpenPath(reader.get(), f.path, FALSE), S_OK);
    const Bytes stream = ReadSequential(reader.get(), 65536);
    const INT64 length = INT64(stream.size());

    struct EdgeRead {
        const char* what;
        INT64 position;
        DWORD count;
        HRESULT result;
    };
    const EdgeRead reads[] = {
        {"silent lead", -100, 400, S_OK},
        {"lead as long as the read", -400, 400, S_OK},
        {"lead longer than the read", -500, 400, E_FAIL},
        {"over the end", length - 100, 400, S_OK},
        {"exactly at the end", length, 400, S_OK},
        {"beyond the end", length + 1, 400, E_FAIL},
        {"empty read inside", 1000, 0, S_OK},
        {"odd byte position", 4097, 13, S_OK},
        {"whole stream and more", -7, DWORD(length + 20), S_OK},
    };
    for (const EdgeRead& r : reads) {
        Bytes got(r.count + 1, 0xAB);
        EXPECT_EQ(reader->Read(got.data(), r.position, r.count), r.result) << r.what;
        if (r.result == S_OK) {
            EXPECT_TRUE(std::equal(got.begin(), got.end() - 1, Expected(stream, r.position, r.count).begin())) << r.what;
        }
        EXPECT_EQ(got.back(), 0xAB) << r.what << ": wrote past the count";
    }
    EXPECT_EQ(reader->Read(nullptr, 0, 4), E_POINTER);
}

TEST(Mp3SourceTest, ExtensibleFormatOnRequest)
{
    const Fixture& f = GetFixture(kCases[2]); // mono
    ReaderPtr reader(NewReader());
    ASSERT_EQ(OpenPath(reader.get(), f.path, FALSE), S_OK);
    WAVEFORMATEXTENSIBLE format{};
    format.Format.cbSize = kWaveFormatExtensionBytes;
    ASSERT_EQ(reader->GetFormat(&format.Format, nullptr), S_OK);
    EXPECT_EQ(format.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(format.Format.cbSize, kWaveFormatExtensionBytes);
    EXPECT_EQ(format.Format.nChannels, 1);
    EXPECT_EQ(format.Samples.wValidBitsPerSample, 32);
    EXPECT_EQ(format.dwChannelMask, 0x4u);
    EXPECT_TRUE(format.SubFormat == kWaveSubFormatIeeeFloat);
}

TEST(Mp3SourceTest, NotOpenAndClosedReaders)
{
    ReaderPtr reader(NewReader());
    DWORD rate = 0;
    EXPECT_EQ(reader->GetSampleRate(&rate), E_FAIL);
    EXPECT_EQ(rate, 1u);
    EXPECT_EQ(reader->HasLength(), S_FALSE);
    WAVEFORMATEX format{};
    EXPECT_EQ(reader->GetFormat(&format, nullptr), E_FAIL);
    BYTE buffer[16];
    EXPECT_EQ(reader->Read(buffer, 0, sizeof buffer), E_FAIL);
    EXPECT_EQ(reader->NeedsSeekTable(), E_FAIL);
    DWORD size = 0;
    EXPECT_EQ(reader->GetSeekTable(nullptr, &size), E_FAIL);
    EXPECT_EQ(reader->Open(nullptr, FALSE), E_POINTER);
    EXPECT_EQ(OpenPath(reader.get(), Folder().File("missing.mp3"), FALSE), E_FAIL);

    ASSERT_EQ(OpenPath(reader.get(), GetFixture(kCases[0]).path, FALSE), S_OK);
    EXPECT_EQ(reader->Close(), S_OK);
    EXPECT_EQ(reader->HasLength(), S_FALSE);
    EXPECT_EQ(reader->Read(buffer, 0, sizeof buffer), E_FAIL);
    EXPECT_EQ(reader->Close(), S_FALSE);
}

TEST(Mp3SourceTest, InterfacesAndClassFactory)
{
    ReaderPtr reader(NewReader());
    ASSERT_NE(reader.get(), nullptr);
    void* other = nullptr;
    const IID unknownIid = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(reader->QueryInterface(unknownIid, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(reader->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    unknown->Release();

    // A class id the module does not serve.
    const std::string module = CLocalCoCreate::GetProgramFolder() + "/Mp3Source.so";
    void* handle = dlopen(module.c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    auto entry = reinterpret_cast<PFN_DllGetClassObject>(dlsym(handle, "DllGetClassObject"));
    ASSERT_NE(entry, nullptr);
    void* factory = nullptr;
    EXPECT_EQ(entry(unknownIid, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
    EXPECT_EQ(dlsym(handle, "_ZN10CMp3Source4ReadEPvlj"), nullptr) << "only the entry point is exported";
}

// Damaged files: each either fails to open with E_FAIL or opens and reads to its end without
// a fault, random reads still equal to the sequential decode; a cut file is as long as the
// frames it holds (not the length its info tag announces) and sounds to its end; both opens
// report the same length.
TEST(Mp3SourceTest, DamagedFiles)
{
    const Bytes good = ReadBytes(GetFixture(kCases[0]).path);
    std::mt19937 random(3);
    Bytes noise(20000);
    for (BYTE& b : noise)
        b = BYTE(random());
    Bytes flipped = good;
    for (size_t i = 300; i < flipped.size(); i += 97)
        flipped[i] ^= BYTE(1u << (i % 8));
    Bytes zeroedMiddle = good;
    std::fill(zeroedMiddle.begin() + ptrdiff_t(good.size() / 3), zeroedMiddle.begin() + ptrdiff_t(good.size() / 2), 0);
    Bytes syncWords;
    for (int i = 0; i < 5000; ++i)
        syncWords.insert(syncWords.end(), {0xFF, 0xFB, 0x90, 0x00});
    const BYTE id3Header[] = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
    Bytes hugeId3(sizeof id3Header + good.size());
    std::copy(std::begin(id3Header), std::end(id3Header), hugeId3.begin());
    std::copy(good.begin(), good.end(), hugeId3.begin() + sizeof id3Header);

    const INT64 tagged = kCases[0].frames;
    struct Damage {
        const char* name;
        Bytes bytes;
        bool opens;
        INT64 frames; // the length it must report (to within a frame for a cut file); -1: any
        bool soundToTheEnd;
    };
    const std::vector<Damage> damages = {
        {"empty", {}, false, -1, false},
        {"three bytes", {0xFF, 0xFB, 0x90}, false, -1, false},
        {"noise", noise, false, -1, false},
        {"sync words only", syncWords, false, -1, false},
        // The whole frames of the first half (a constant bit rate: half the frames).
        {"cut in half", Bytes(good.begin(), good.begin() + ptrdiff_t(good.size() / 2)), true, tagged / 2, true},
        // One whole frame and part of the next: the frames it holds, not the count it announces.
        {"cut inside a frame", Bytes(good.begin(), good.begin() + 1000), true, -1, false},
        {"flipped bits", flipped, true, -1, false},
        {"zeroed middle", zeroedMiddle, true, -1, false},
        {"huge ID3v2 size", hugeId3, false, -1, false},
    };
    for (const Damage& d : damages) {
        const std::string path = Folder().File("damaged.mp3");
        WriteBytes(path, d.bytes);
        ReaderPtr reader(NewReader());
        const HRESULT hr = OpenPath(reader.get(), path, FALSE);
        if (!d.opens) {
            EXPECT_EQ(hr, E_FAIL) << d.name;
            continue;
        }
        ASSERT_EQ(hr, S_OK) << d.name;
        const Bytes stream = ReadSequential(reader.get(), 65536);
        EXPECT_EQ(CompareRandomReads(reader.get(), stream, 20, 11), 0) << d.name;
        INT64 frames = 0;
        reader->GetLengthFrames(&frames);
        EXPECT_GT(frames, 0) << d.name;
        EXPECT_LE(frames, tagged) << d.name;
        // A cut file: within two frames (the encoder's delay lies at the start).
        const INT64 tolerance = d.soundToTheEnd ? 2 * 1152 : 0;
        if (d.frames >= 0) {
            EXPECT_LE(std::abs(frames - d.frames), tolerance) << d.name << ": " << frames;
        }
        if (d.soundToTheEnd) {
            const std::vector<float> samples = AsFloats(stream);
            const size_t tail = 1152 * size_t(kCases[0].channels);
            EXPECT_TRUE(std::any_of(samples.end() - ptrdiff_t(tail), samples.end(), [](float v) { return v != 0.0f; }))
                << d.name << ": silence at the end";
        }
        // Both opens count every frame: the library and the mix engine agree on the length.
        ReaderPtr analysis(NewReader());
        EXPECT_EQ(OpenPath(analysis.get(), path, TRUE), S_OK) << d.name;
        INT64 analysisFrames = 0;
        analysis->GetLengthFrames(&analysisFrames);
        EXPECT_EQ(analysisFrames, frames) << d.name << " (analysis open)";
    }
}

} // namespace
