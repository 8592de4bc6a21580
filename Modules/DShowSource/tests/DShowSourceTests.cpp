// The DShowSource module through the component loader, on files that the Debian encoders
// (flac, oggenc) make from a known signal at test time and on AIFF files written here: format
// and length, lossless formats equal to their source sample for sample, lossy ones lined up
// with it and equal to one continuous FFmpeg decode but for rounding, random reads equal to
// one sequential decode byte for byte (across the decoder's restart blocks), the read contract
// at the stream's edges, damaged files, and containers that name other files.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include "DecoderTestSupport.h"
#include "WaveFormatExtensible.h"

using namespace dectest;

namespace {

// {782EF4A4-409D-4BA1-849F-5C17B9036E36}
constexpr CLSID kClsidDShowSource = {0x782EF4A4, 0x409D, 0x4BA1, {0x84, 0x9F, 0x5C, 0x17, 0xB9, 0x03, 0x6E, 0x36}};

// Selects how GetFixture builds the file and, through IsLossless, how strictly the decoded samples
// are compared with the source.
enum class Maker { Flac, OggVorbis, Aiff };

struct AvCase {
    const char* name;
    Maker maker;
    int rate;
    int channels;
    int bits;                       // source sample size: 16 or 24
    int frames;                     // source length; longer than one decoding block
    std::vector<std::string> args;  // encoder options
};

// The tests below also pick entries by index: 0 is the stereo FLAC, 3 the AIFF and 4 the stereo
// Vorbis file. Insert new cases at the end, or adjust those indexes. Names must be unique, since
// they key the fixture cache and name the files.
const AvCase kCases[] = {
    {"flac16_stereo_44k", Maker::Flac, 44100, 2, 16, 44100 * 13 + 17, {"-5"}},
    {"flac24_mono_48k", Maker::Flac, 48000, 1, 24, 48000 * 12 + 3, {"-8"}},
    {"flac16_stereo_small_blocks", Maker::Flac, 44100, 2, 16, 44100 * 7, {"--blocksize=192"}},
    {"aiff16_stereo_44k", Maker::Aiff, 44100, 2, 16, 44100 * 13 + 5, {}},
    {"vorbis_stereo_44k", Maker::OggVorbis, 44100, 2, 16, 44100 * 13 + 11, {"-q", "4"}},
    {"vorbis_mono_22k", Maker::OggVorbis, 22050, 1, 16, 22050 * 14 + 1, {"-q", "1"}},
};

bool IsLossless(const AvCase& c)
{
    return c.maker != Maker::OggVorbis;
}

// Source samples as 32-bit integers at the case's size (16 or 24 bits).
std::vector<int32_t> MakeSource(const AvCase& c)
{
    const std::vector<int16_t> base = MakeSignal(c.frames, c.channels, c.rate, uint32_t(c.frames));
    std::vector<int32_t> out(base.size());
    // The 24-bit case fills the low byte with a ramp, so that a decoder keeping just 16 bits would
    // be noticed: a base of 100 at i = 5 becomes 25600 + 5 - 128 = 25477.
    for (size_t i = 0; i < base.size(); ++i)
        out[i] = c.bits == 24 ? int32_t(base[i]) * 256 + int32_t(i % 256) - 128 : base[i];
    return out;
}

// Writes the plain 44-byte PCM header and then the samples. It serves as the encoders' input, so
// its fields must agree with the samples for the fixture to have the case's rate, channels and
// length.
void WriteWave(const std::string& path, const std::vector<int32_t>& samples, int channels, int rate, int bits)
{
    const int bytes = bits / 8;
    Bytes out;
    const uint32_t dataBytes = uint32_t(samples.size()) * uint32_t(bytes);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own eight-byte chunk header: 4 for WAVE, 24 for the format
    // chunk and 8 for the data chunk's header make 36.
    PutLE(out, 36 + dataBytes, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLE(out, 16, 4);
    PutLE(out, 1, 2);
    PutLE(out, uint64_t(channels), 2);
    PutLE(out, uint64_t(rate), 4);
    PutLE(out, uint64_t(rate) * channels * bytes, 4);
    PutLE(out, uint64_t(channels) * bytes, 2);
    PutLE(out, uint64_t(bits), 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutLE(out, dataBytes, 4);
    for (int32_t s : samples)
        PutLE(out, uint32_t(s), bytes);
    WriteBytes(path, out);
}

// Appends the low `bytes` bytes of value, most significant first: 0x0102 in two bytes gives 01 02.
// Negative samples arrive as two's complement, and the higher bytes are dropped.
void PutBE(Bytes& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(BYTE(value >> (8 * i)));
}

// An AIFF file: FORM/AIFF with COMM (the rate as an 80-bit extended float) and SSND,
// big-endian throughout.
void WriteAiff(const std::string& path, const std::vector<int32_t>& samples, int channels, int rate, int bits)
{
    const int bytes = bits / 8;
    const uint32_t frames = uint32_t(samples.size() / size_t(channels));
    const uint32_t dataBytes = uint32_t(samples.size()) * uint32_t(bytes);
    Bytes out;
    out.insert(out.end(), {'F', 'O', 'R', 'M'});
    // The FORM size counts the type (4), COMM with its header (8 + 18), the SSND header (8), its
    // two leading fields (8) and the samples.
    PutBE(out, 4 + 8 + 18 + 8 + 8 + dataBytes, 4);
    out.insert(out.end(), {'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M'});
    PutBE(out, 18, 4);
    PutBE(out, uint64_t(channels), 2);
    PutBE(out, frames, 4);
    PutBE(out, uint64_t(bits), 2);
    // Finds the highest set bit of the rate, for the extended float below. For 44100 it is 15, as
    // 32768 <= 44100 < 65536, so the stored exponent is 16383 + 15 = 16398.
    int exponent = 0;
    while ((uint64_t(rate) >> (exponent + 1)) != 0)
        ++exponent;
    PutBE(out, uint64_t(16383 + exponent), 2);
    // This format stores the leading one explicitly, so the rate is shifted until its top bit is
    // bit 63: 44100 (0xAC44) moves up by 48 bits.
    PutBE(out, uint64_t(rate) << (63 - exponent), 8);
    out.insert(out.end(), {'S', 'S', 'N', 'D'});
    // The 8 covers the offset and block size fields, both zero here, that precede the samples
    // within the chunk.
    PutBE(out, 8 + dataBytes, 4);
    PutBE(out, 0, 4);
    PutBE(out, 0, 4);
    for (int32_t s : samples)
        PutBE(out, uint32_t(s), bytes);
    WriteBytes(path, out);
}

// Test names and failure messages show the case by its name.
void PrintTo(const AvCase& c, std::ostream* os)
{
    *os << c.name;
}

// An encoded file together with the integers it was made from, at the case's own sample size, so
// that a test can compare the decode with its origin.
struct Fixture {
    std::string path;
    std::vector<int32_t> source;
};

// Created on first use and kept until the process ends, because the paths cached in GetFixture
// point into it.
TempDir& Folder()
{
    static TempDir dir("dshowsrc");
    return dir;
}

// Builds a case's file on the first request and hands out the cached one afterwards, so the tests
// share one encoding. The reference stays valid as more cases are added, because std::map does not
// move its elements.
const Fixture& GetFixture(const AvCase& c)
{
    static std::map<std::string, Fixture> made;
    auto it = made.find(c.name);
    if (it != made.end())
        return it->second;
    Fixture f;
    f.source = MakeSource(c);
    const std::string wave = Folder().File(std::string(c.name) + ".wav");
    std::vector<std::string> args;
    // FLAC and Ogg go through a temporary wave file and an external encoder. AIFF is written
    // directly and leaves args empty, which skips the encoder step below.
    switch (c.maker) {
    case Maker::Flac:
        f.path = Folder().File(std::string(c.name) + ".flac");
        WriteWave(wave, f.source, c.channels, c.rate, c.bits);
        args = {"flac", "--silent", "--force", "-o", f.path};
        break;
    case Maker::OggVorbis:
        f.path = Folder().File(std::string(c.name) + ".ogg");
        WriteWave(wave, f.source, c.channels, c.rate, c.bits);
        args = {"oggenc", "--quiet", "-o", f.path};
        break;
    case Maker::Aiff:
        f.path = Folder().File(std::string(c.name) + ".aiff");
        WriteAiff(f.path, f.source, c.channels, c.rate, c.bits);
        break;
    }
    if (!args.empty()) {
        // The case's options go before the input file, for example: flac --silent --force -o
        // out.flac -5 in.wav.
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(wave);
        // Throwing before the insertion keeps a half-made fixture out of the cache, so a later
        // test tries the encoder again.
        if (RunTool(args) != 0)
            throw std::runtime_error("encoder failed for " + std::string(c.name));
    }
    return made.emplace(c.name, std::move(f)).first->second;
}

IPcmReader* NewReader()
{
    return CreateReader(kClsidDShowSource);
}

// The whole file decoded by FFmpeg in one run from start to end, converted to interleaved
// float like the reader's output.
std::vector<float> DecodeContinuously(const std::string& path, int channels)
{
    // A failure to open or set up the decoder returns this empty, and the caller's size assertion
    // then reports it.
    std::vector<float> out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return out;
    const AVCodec* codec = nullptr;
    // The -1 of a failed probe carries on as a null context, so the decoding is skipped while the
    // cleanup at the end still runs.
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)
                           : -1;
    AVCodecContext* context = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (context != nullptr && avcodec_parameters_to_context(context, format->streams[stream]->codecpar) >= 0
        && avcodec_open2(context, codec, nullptr) >= 0) {
        context->pkt_timebase = format->streams[stream]->time_base;
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwrContext* swr = nullptr;
        bool draining = false;
        // Frames are taken out until the decoder has none ready, and only then is another packet
        // sent, so a send does not meet a decoder still full of output. After the last packet the
        // loop goes on until the decoder reports its end.
        for (;;) {
            const int got = avcodec_receive_frame(context, frame);
            if (got == 0) {
                // The converter is set up from the first decoded frame, which carries the actual
                // sample format and layout. Input and output rates are equal, so no samples are
                // held back for resampling and no flush is needed at the end.
                if (swr == nullptr) {
                    AVChannelLayout outLayout{};
                    av_channel_layout_default(&outLayout, channels);
                    swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, frame->sample_rate, &frame->ch_layout,
                                        AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
                    swr_init(swr);
                }
                std::vector<float> block(size_t(frame->nb_samples) * channels);
                auto* dest = reinterpret_cast<uint8_t*>(block.data());
                const int n = swr_convert(swr, &dest, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                                          frame->nb_samples);
                // A failed conversion returns a negative count, which must not become an iterator
                // before the start of the block.
                out.insert(out.end(), block.begin(), block.begin() + std::max(n, 0) * channels);
                av_frame_unref(frame);
                continue;
            }
            // Before draining, an error other than the end is treated like a request for more
            // input, so decoding continues past a bad packet. While draining there is nothing left
            // to send, so it ends the loop.
            if (got == AVERROR_EOF || draining)
                break;
            if (av_read_frame(format, packet) < 0) {
                draining = true;
                // The null packet tells the decoder that no more input follows, which makes it
                // release frames it still holds. Without it the end of the stream could be
                // missing.
                avcodec_send_packet(context, nullptr);
                continue;
            }
            if (packet->stream_index == stream)
                avcodec_send_packet(context, packet);
            // The packet is reused for the next read, so its data is released even when it
            // belonged to another stream.
            av_packet_unref(packet);
        }
        swr_free(&swr);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return out;
}

class QuietFfmpeg : public ::testing::Environment {
public:
    // Damaged files make FFmpeg print; the tests only look at results.
    void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
// The initializer registers the environment before main runs. GoogleTest owns the object from then
// on, so it must not be deleted here.
const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietFfmpeg);

class DShowSourceCaseTest : public ::testing::TestWithParam<AvCase> {};

TEST_P(DShowSourceCaseTest, FormatAndLength)
{
    const AvCase& c = GetParam();
    const Fixture& f = GetFixture(c);
    ReaderPtr reader(NewReader());
    ASSERT_EQ(OpenPath(reader.get(), f.path, FALSE), S_OK);
    EXPECT_EQ(reader->HasLength(), S_OK);
    WAVEFORMATEX format{};
    DWORD bits = 0;
    ASSERT_EQ(reader->GetFormat(&format, &bits), S_OK);
    EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(format.nChannels, c.channels);
    EXPECT_EQ(format.nSamplesPerSec, DWORD(c.rate));
    EXPECT_EQ(format.wBitsPerSample, 32);
    EXPECT_EQ(format.nBlockAlign, 4 * c.channels);
    EXPECT_EQ(format.cbSize, 0);
    // The second value of GetFormat is checked as a bit rate: it may not exceed the uncompressed
    // source by more than 100000. For 44.1 kHz 16-bit stereo the limit is 1411200 + 100000.
    EXPECT_GT(bits, 8000u);
    EXPECT_LE(bits, DWORD(c.rate) * c.channels * c.bits + 100000);
    INT64 frames = 0;
    EXPECT_EQ(reader->GetLengthFrames(&frames), S_OK);
    // The length must be exact for Vorbis too, although its blocks do not end on the source's last
    // frame.
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(LengthBytes(reader.get()), frames * format.nBlockAlign);
    DWORD rate = 0;
    EXPECT_EQ(reader->GetSampleRate(&rate), S_OK);
    EXPECT_EQ(rate, DWORD(c.rate));
    // The reader keeps no seek table.
    EXPECT_EQ(reader->NeedsSeekTable(), E_NOTIMPL);
    DWORD size = 0;
    EXPECT_EQ(reader->GetSeekTable(nullptr, &size), E_NOTIMPL);
    EXPECT_EQ(reader->SetSeekTable(nullptr, 0), E_NOTIMPL);
}

TEST_P(DShowSourceCaseTest, DecodedStreamMatchesTheSource)
{
    const AvCase& c = GetParam();
    const Fixture& f = GetFixture(c);
    ReaderPtr reader(NewReader());
    // This test opens for analysis while the others pass FALSE, so the decode is compared with the
    // source under that flag as well.
    ASSERT_EQ(OpenPath(reader.get(), f.path, TRUE), S_OK);
    const std::vector<float> decoded = AsFloats(ReadSequential(reader.get(), 65536));
    ASSERT_EQ(decoded.size(), f.source.size());
    if (IsLossless(c)) {
        // Every sample exactly, at every position (blocks joined without a seam).
        const double scale = c.bits == 24 ? 8388608.0 : 32768.0;
        // Mismatches are counted and checked once, so a broken decode prints one number rather
        // than a message per sample. The exact comparison works because a float holds any 24-bit
        // integer divided by a power of two without rounding.
        size_t mismatches = 0;
        for (size_t i = 0; i < decoded.size(); ++i)
            mismatches += decoded[i] != float(f.source[i] / scale);
        EXPECT_EQ(mismatches, 0u);
    } else {
        std::vector<int16_t> source(f.source.begin(), f.source.end());
        // A lossy decode cannot equal the source, so it is held to two looser conditions: no shift
        // in time against the source, and a bounded error in the worst window.
        EXPECT_EQ(BestLag(decoded, source, c.channels, 48), 0);
        EXPECT_LT(WorstWindowError(decoded, source, c.channels, 1024), 0.08);
        // The decoder's restarts at its blocks change nothing but rounding.
        const std::vector<float> continuous = DecodeContinuously(f.path, c.channels);
        // The plain FFmpeg run may return extra samples at the end, so just the part that the
        // reader delivers is compared.
        ASSERT_GE(continuous.size(), decoded.size());
        double worst = 0.0;
        for (size_t i = 0; i < decoded.size(); ++i)
            worst = std::max(worst, double(std::fabs(decoded[i] - continuous[i])));
        EXPECT_LT(worst, 1e-5);
    }
}

TEST_P(DShowSourceCaseTest, RandomReadsEqualTheSequentialDecode)
{
    const AvCase& c = GetParam();
    const Fixture& f = GetFixture(c);
    // The reference comes from a reader of its own, so the readers under test start without
    // anything already decoded.
    ReaderPtr sequential(NewReader());
    ASSERT_EQ(OpenPath(sequential.get(), f.path, FALSE), S_OK);
    const Bytes stream = ReadSequential(sequential.get(), 65536);
    ASSERT_FALSE(stream.empty());

    ReaderPtr reader(NewReader());
    ASSERT_EQ(OpenPath(reader.get(), f.path, FALSE), S_OK);
    EXPECT_EQ(CompareRandomReads(reader.get(), stream, 120, 23), 0);

    // Back to front in reads of about a second: every read restarts the decoder behind it.
    ReaderPtr backwards(NewReader());
    ASSERT_EQ(OpenPath(backwards.get(), f.path, FALSE), S_OK);
    // The extra 12 bytes are one and a half stereo frames, so every other read in stereo begins in
    // the middle of a frame: 44100 * 8 + 12 = 352812 leaves 4 when divided by 8.
    const INT64 chunk = INT64(c.rate) * 4 * c.channels + 12;
    for (INT64 end = INT64(stream.size()); end > 0; end -= chunk) {
        // The last read is shortened to begin at byte 0 instead of reaching before the stream.
        const INT64 at = std::max<INT64>(0, end - chunk);
        Bytes got(size_t(end - at));
        ASSERT_EQ(backwards->Read(got.data(), at, DWORD(got.size())), S_OK);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), stream.begin() + at)) << "at " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DShowSourceCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AvCase>& info) { return std::string(info.param.name); });

TEST(DShowSourceTest, ReadContractAtTheEdges)
{
    const Fixture& f = GetFixture(kCases[0]);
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
    // Positions are in bytes, 8 to a stereo frame. A read may begin before the stream by up to its
    // own count and may begin exactly at the end, but no further out on either side. The last
    // entry starts at 2097152 - 5003 = 2092149, an odd position, and runs past the boundary at
    // 2097152.
    const EdgeRead reads[] = {
        {"silent lead", -100, 400, S_OK},
        {"lead as long as the read", -400, 400, S_OK},
        {"lead longer than the read", -500, 400, E_FAIL},
        {"over the end", length - 100, 400, S_OK},
        {"exactly at the end", length, 400, S_OK},
        {"beyond the end", length + 1, 400, E_FAIL},
        {"empty read inside", 1000, 0, S_OK},
        {"odd byte position", 4097, 13, S_OK},
        {"across a block", (INT64(1) << 18) * 8 - 5003, 10007, S_OK},
    };
    for (const EdgeRead& r : reads) {
        // The additional byte is a guard behind the requested range. It also keeps the buffer
        // non-empty for the read of zero bytes.
        Bytes got(r.count + 1, 0xAB);
        EXPECT_EQ(reader->Read(got.data(), r.position, r.count), r.result) << r.what;
        // After a refused read the buffer's contents are left unchecked; just the guard byte still
        // counts.
        if (r.result == S_OK) {
            EXPECT_TRUE(std::equal(got.begin(), got.end() - 1, Expected(stream, r.position, r.count).begin())) << r.what;
        }
        EXPECT_EQ(got.back(), 0xAB) << r.what << ": wrote past the count";
    }
    EXPECT_EQ(reader->Read(nullptr, 0, 4), E_POINTER);
}

TEST(DShowSourceTest, ExtensibleFormatOnRequest)
{
    const Fixture& f = GetFixture(kCases[0]); // stereo
    ReaderPtr reader(NewReader());
    ASSERT_EQ(OpenPath(reader.get(), f.path, FALSE), S_OK);
    WAVEFORMATEXTENSIBLE format{};
    // The caller announces room behind the basic structure through cbSize. With cbSize 0, as in
    // FormatAndLength, the same reader answers the plain float format instead.
    format.Format.cbSize = kWaveFormatExtensionBytes;
    ASSERT_EQ(reader->GetFormat(&format.Format, nullptr), S_OK);
    EXPECT_EQ(format.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(format.Format.nChannels, 2);
    EXPECT_EQ(format.Samples.wValidBitsPerSample, 32);
    // The two lowest speaker bits, front left and front right.
    EXPECT_EQ(format.dwChannelMask, 0x3u);
    EXPECT_TRUE(format.SubFormat == kWaveSubFormatIeeeFloat);
}

TEST(DShowSourceTest, NotOpenAndClosedReaders)
{
    ReaderPtr reader(NewReader());
    DWORD rate = 0;
    EXPECT_EQ(reader->GetSampleRate(&rate), E_FAIL);
    // The failed call still writes its output: the 0 set above becomes 1, not an untouched value.
    EXPECT_EQ(rate, 1u);
    EXPECT_EQ(reader->HasLength(), S_FALSE);
    WAVEFORMATEX format{};
    EXPECT_EQ(reader->GetFormat(&format, nullptr), E_FAIL);
    BYTE buffer[16];
    EXPECT_EQ(reader->Read(buffer, 0, sizeof buffer), E_FAIL);
    EXPECT_EQ(reader->Open(nullptr, FALSE), E_POINTER);
    // A failed open must not spoil the reader, as the same object opens a valid file next.
    EXPECT_EQ(OpenPath(reader.get(), Folder().File("missing.flac"), FALSE), E_FAIL);
    ASSERT_EQ(OpenPath(reader.get(), GetFixture(kCases[3]).path, FALSE), S_OK);
    EXPECT_EQ(reader->Close(), S_OK);
    // After Close the reader has to answer as it did before its first open, and a second Close
    // reports S_FALSE because nothing was open.
    EXPECT_EQ(reader->HasLength(), S_FALSE);
    EXPECT_EQ(reader->Read(buffer, 0, sizeof buffer), E_FAIL);
    EXPECT_EQ(reader->Close(), S_FALSE);
}

TEST(DShowSourceTest, InterfacesAndClassFactory)
{
    ReaderPtr reader(NewReader());
    ASSERT_NE(reader.get(), nullptr);
    void* other = nullptr;
    const IID unknownIid = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(reader->QueryInterface(unknownIid, &other), E_NOINTERFACE);
    // A refused interface has to clear the output pointer, so that a caller cannot pick up a stale
    // one.
    EXPECT_EQ(other, nullptr);

    const std::string module = CLocalCoCreate::GetProgramFolder() + "/DShowSource.so";
    void* handle = dlopen(module.c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    // From here the exported function is called directly, which shows the module's own error codes
    // for a wrong class, an outer object and a wrong interface.
    auto entry = reinterpret_cast<PFN_DllGetClassObject>(dlsym(handle, "DllGetClassObject"));
    ASSERT_NE(entry, nullptr);
    void* factory = nullptr;
    // The made-up identifier stands in for a class the module does not have.
    EXPECT_EQ(entry(unknownIid, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(entry(kClsidDShowSource, IID_IClassFactory, &factory), S_OK);
    ASSERT_NE(factory, nullptr);
    auto* classFactory = static_cast<IClassFactory*>(factory);
    void* object = nullptr;
    // Aggregation is refused for a non-null outer pointer, which the factory does not use further,
    // so the factory itself serves as one.
    EXPECT_EQ(classFactory->CreateInstance(reinterpret_cast<IUnknown*>(classFactory), IID_IPcmReader, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(classFactory->CreateInstance(nullptr, unknownIid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

// Damaged files either fail to open with E_FAIL or open and read to their end without a fault,
// random reads still equal to the sequential decode.
TEST(DShowSourceTest, DamagedFiles)
{
    const Bytes flac = ReadBytes(GetFixture(kCases[0]).path);
    const Bytes ogg = ReadBytes(GetFixture(kCases[4]).path);
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(4);
    Bytes noise(30000);
    for (BYTE& b : noise)
        b = BYTE(random());
    // Bits flipped from `from` on (the Vorbis headers, before 10000, hold the codebooks the
    // whole stream needs).
    auto flipped = [&](const Bytes& in, size_t from) {
        Bytes out = in;
        // One bit is flipped in every 997th byte. As 997 leaves 5 when divided by 8, the bit
        // changes from hit to hit: byte 200 loses bit 0, byte 1197 bit 5.
        for (size_t i = from; i < out.size(); i += 997)
            out[i] ^= BYTE(1u << (i % 8));
        return out;
    };
    auto zeroed = [](const Bytes& in) {
        Bytes out = in;
        // Clears the stretch from one third to one half of the file and keeps its size: in 900000
        // bytes, those from 300000 up to 450000.
        std::fill(out.begin() + ptrdiff_t(out.size() / 3), out.begin() + ptrdiff_t(out.size() / 2), 0);
        return out;
    };
    auto cut = [](const Bytes& in, size_t size) { return Bytes(in.begin(), in.begin() + ptrdiff_t(std::min(size, in.size()))); };

    // One damaged input and whether the reader is still expected to open it.
    struct Damage {
        const char* name;
        Bytes bytes;
        bool opens;
    };
    const std::vector<Damage> damages = {
        {"empty", {}, false},
        {"noise", noise, false},
        {"flac header only", cut(flac, 100), false},
        {"flac cut in half", cut(flac, flac.size() / 2), true},
        {"flac flipped bits", flipped(flac, 200), true},
        {"flac zeroed middle", zeroed(flac), true},
        {"ogg cut in half", cut(ogg, ogg.size() / 2), true},
        {"ogg flipped bits", flipped(ogg, 10000), true},
        {"ogg flipped headers", flipped(ogg, 200), false},
        {"ogg zeroed middle", zeroed(ogg), true},
    };
    for (const Damage& d : damages) {
        // Each case overwrites the same file; the reader of the previous round is gone by then.
        // The neutral extension gives the format probe no hint, so the content has to decide.
        const std::string path = Folder().File("damaged.bin");
        WriteBytes(path, d.bytes);
        ReaderPtr reader(NewReader());
        const HRESULT hr = OpenPath(reader.get(), path, FALSE);
        if (!d.opens) {
            EXPECT_EQ(hr, E_FAIL) << d.name;
            continue;
        }
        ASSERT_EQ(hr, S_OK) << d.name;
        const Bytes stream = ReadSequential(reader.get(), 65536);
        EXPECT_FALSE(stream.empty()) << d.name;
        // The damaged stream is compared with its own sequential decode, not with the source: the
        // damage may change the sound, but not make it depend on the order of reads.
        EXPECT_EQ(CompareRandomReads(reader.get(), stream, 25, 13), 0) << d.name;
    }
}

// FFmpeg reports damage as it decodes; the reader routes its messages to the engine's log and
// none reaches stderr, whatever log level and callback the process had set before.
TEST(DShowSourceTest, FfmpegMessagesStayOffStderr)
{
    Bytes flac = ReadBytes(GetFixture(kCases[0]).path);
    for (size_t i = 200; i < flac.size(); i += 997)
        flac[i] ^= BYTE(1u << (i % 8));
    const std::string path = Folder().File("noisy.flac");
    WriteBytes(path, flac);
    const std::string capture = Folder().File("stderr.txt");

    // Text already buffered is written out before the switch, or it would land in the capture and
    // fail the test.
    std::fflush(stderr);
    // Descriptor 2 itself is redirected, which also catches output that bypasses the C stream. The
    // copy kept here is what restores it afterwards.
    const int saved = ::dup(2);
    const int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Both descriptors are checked before the redirection, because a fatal assertion after it
    // would leave the test run's stderr in the file.
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    ::close(file);
    // FFmpeg is set to print to stderr as a host process might have it, so the capture stays empty
    // only if the reader takes the messages over.
    av_log_set_level(AV_LOG_INFO);
    av_log_set_callback(&av_log_default_callback);
    {
        // The inner scope destroys the reader while stderr is still captured, so messages from
        // closing the decoder count too.
        ReaderPtr reader(NewReader());
        if (OpenPath(reader.get(), path, FALSE) == S_OK)
            ReadSequential(reader.get(), 65536);
    }
    // Returns to the level QuietFfmpeg set, for the tests that follow.
    av_log_set_level(AV_LOG_QUIET);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    const Bytes printed = ReadBytes(capture);
    EXPECT_TRUE(printed.empty()) << std::string(printed.begin(), printed.end());
}

// Playlists and concatenation lists name other files; a music file must only ever read itself.
TEST(DShowSourceTest, ContainersThatNameOtherFilesAreRefused)
{
    // The lists point at a file that opens by itself, so the E_FAIL below cannot come from a
    // missing or unreadable target.
    const std::string target = GetFixture(kCases[0]).path;
    const std::vector<std::pair<std::string, std::string>> lists = {
        {"list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:20\n#EXTINF:13.0,\n" + target + "\n#EXT-X-ENDLIST\n"},
        {"list.ffconcat", "ffconcat version 1.0\nfile '" + target + "'\n"},
    };
    for (const auto& [name, text] : lists) {
        const std::string path = Folder().File(name);
        WriteBytes(path, Bytes(text.begin(), text.end()));
        ReaderPtr reader(NewReader());
        EXPECT_EQ(OpenPath(reader.get(), path, FALSE), E_FAIL) << name;
    }
}

} // namespace
