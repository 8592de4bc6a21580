// The length both decoder modules report and the reads they give, on files the Debian tools
// make at test time that the encoders' own headers describe wrongly or that are hard to seek
// in: Ogg links chained one after another (at the same and at another rate), MP3 files joined
// (also at two sample rates), MP3 and FLAC files cut inside a frame, an MP3 with junk before
// its first frame, MP3 info tags that lie about the frame count, random bytes inside an MP3,
// AAC data renamed .mp3, Matroska and WebM with six codecs inside, Ogg Vorbis with transients,
// long FLAC, Opus and M4A files, and FIFOs named like music files. The reported length must be
// the audio that decodes: within one codec frame of what the ffmpeg program decodes from the
// same file (exactly, where the container says the length), in the plain and in the analysis
// open, with no invented silence at the end, and random reads equal to the sequential decode.
// Where the container says the length and stamps frames exactly, the open and a random read
// each read only a small part of the file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "DecoderTestSupport.h"

using namespace dectest;

namespace {

// {782EF4A4-409D-4BA1-849F-5C17B9036E36}
constexpr CLSID kDShowSource = {0x782EF4A4, 0x409D, 0x4BA1, {0x84, 0x9F, 0x5C, 0x17, 0xB9, 0x03, 0x6E, 0x36}};
// {149F1A4E-544C-4A9F-8360-A48D648F9168}
constexpr CLSID kMp3Source = {0x149F1A4E, 0x544C, 0x4A9F, {0x83, 0x60, 0xA4, 0x8D, 0x64, 0x8F, 0x91, 0x68}};

TempDir& Folder()
{
    static TempDir dir("declen");
    return dir;
}

bool HasTool(const std::string& tool)
{
    // The version flag that each of these tools answers with exit code 0.
    const std::string flag = tool == "ffmpeg" ? "-version" : "--version";
    return RunTool({tool, flag}) == 0;
}

// A wave file of the test signal: seconds at rate in channels. With bursts, 10 ms of loud
// noise every quarter of a second: transients, at which Vorbis switches to short blocks.
std::string MakeWave(const std::string& name, double seconds, int rate, int channels, uint32_t seed, bool bursts = false)
{
    const std::string path = Folder().File(name + ".wav");
    std::vector<int16_t> samples = MakeSignal(int(seconds * rate), channels, rate, seed);
    if (bursts) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> noise(-12000, 12000);
        for (size_t i = 0; i < samples.size(); ++i) {
            if ((i / size_t(channels)) % size_t(rate / 4) < size_t(rate / 100))
                samples[i] = int16_t(std::clamp(samples[i] + noise(random), -32768, 32767));
        }
    }
    WriteWave16(path, samples, channels, rate);
    return path;
}

std::string Encode(const std::vector<std::string>& args, const std::string& out)
{
    if (RunTool(args) != 0)
        throw std::runtime_error("encoder failed: " + args.front() + " for " + out);
    return out;
}

std::string Ogg(const std::string& name, double seconds, int rate, int channels, bool bursts = false)
{
    const std::string wave = MakeWave(name, seconds, rate, channels, uint32_t(seconds * rate), bursts);
    return Encode({"oggenc", "--quiet", "-q", "3", "-o", Folder().File(name + ".ogg"), wave}, Folder().File(name + ".ogg"));
}

// An MP3 that lame makes with these options from seconds of the test signal.
std::string Lame(const std::string& name, double seconds, const std::vector<std::string>& options, int rate = 44100)
{
    const std::string wave = MakeWave(name, seconds, rate, 2, uint32_t(seconds * 1000));
    const std::string out = Folder().File(name + ".mp3");
    std::vector<std::string> args = {"lame", "--quiet", "--noreplaygain"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(wave);
    args.push_back(out);
    return Encode(args, out);
}

// With infoTag false, no encoder's info frame (lame -t): every decoded sample counts.
std::string Mp3(const std::string& name, double seconds, bool infoTag = true)
{
    return Lame(name, seconds, infoTag ? std::vector<std::string>{"-b", "128"} : std::vector<std::string>{"-b", "128", "-t"});
}

uint32_t GetBE32(const Bytes& bytes, size_t at)
{
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// A copy of an MP3 whose info tag ("Xing" or "Info", in the first frame) announces factor times
// the frames it holds: a tag that lies about the length.
std::string ScaleInfoCount(const std::string& name, const std::string& from, double factor)
{
    Bytes bytes = ReadBytes(from);
    for (size_t at = 0; at + 16 <= std::min<size_t>(bytes.size(), 4096); ++at) {
        if (std::memcmp(bytes.data() + at, "Xing", 4) != 0 && std::memcmp(bytes.data() + at, "Info", 4) != 0)
            continue;
        if ((GetBE32(bytes, at + 4) & 1u) == 0)
            break; // no frame count
        const uint32_t count = uint32_t(std::lround(GetBE32(bytes, at + 8) * factor));
        for (int i = 0; i < 4; ++i)
            bytes[at + 8 + size_t(i)] = BYTE(count >> (24 - 8 * i));
        WriteBytes(Folder().File(name), bytes);
        return Folder().File(name);
    }
    throw std::runtime_error("no info tag with a frame count in " + from);
}

// A copy of a file with count random bytes written over it at fraction of its length.
std::string Overwrite(const std::string& name, const std::string& from, double fraction, size_t count, uint32_t seed)
{
    Bytes bytes = ReadBytes(from);
    std::mt19937 random(seed);
    const size_t at = size_t(double(bytes.size()) * fraction);
    for (size_t i = at; i < std::min(bytes.size(), at + count); ++i)
        bytes[i] = BYTE(random());
    WriteBytes(Folder().File(name), bytes);
    return Folder().File(name);
}

// A file the ffmpeg program encodes from the test signal with these codec options (-c:a ...)
// into the container its extension names.
std::string Ffmpeg(const std::string& name, double seconds, const std::vector<std::string>& codec, int rate = 44100)
{
    const std::string wave = MakeWave(name.substr(0, name.find('.')), seconds, rate, 2, 11, true);
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", wave};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(Folder().File(name));
    return Encode(args, Folder().File(name));
}

std::string Flac(const std::string& name, double seconds)
{
    const std::string wave = MakeWave(name, seconds, 44100, 2, 7);
    return Encode({"flac", "--silent", "--force", "-o", Folder().File(name + ".flac"), wave}, Folder().File(name + ".flac"));
}

// 3000 bytes of noise, in junk.bin.
void MakeJunk()
{
    Bytes junk(3000);
    std::mt19937 random(5);
    for (BYTE& b : junk)
        b = BYTE(random());
    WriteBytes(Folder().File("junk.bin"), junk);
}

std::string Join(const std::string& name, const std::vector<std::string>& parts)
{
    Bytes all;
    for (const std::string& part : parts) {
        const Bytes bytes = ReadBytes(part);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    WriteBytes(Folder().File(name), all);
    return Folder().File(name);
}

// The first fraction of a file, and a few bytes more so that the cut falls inside a frame.
std::string Cut(const std::string& name, const std::string& from, double fraction)
{
    const Bytes bytes = ReadBytes(from);
    const size_t keep = size_t(double(bytes.size()) * fraction) + 101;
    WriteBytes(Folder().File(name), Bytes(bytes.begin(), bytes.begin() + ptrdiff_t(keep)));
    return Folder().File(name);
}

// AAC made by ffmpeg's own encoder from a tone: data in which a false MPEG frame sync lies
// (found for these settings with the reader as it was).
std::string Aac(const std::string& name, const char* tone, const char* bitrate, const char* muxer, int channels = 2)
{
    const std::string out = Folder().File(name + ".mp3");
    return Encode({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", tone, "-ac", std::to_string(channels), "-c:a", "aac",
                   "-b:a", bitrate, "-f", muxer, out},
                  out);
}

// A FIFO named like a music file: no writer ever comes.
std::string Fifo(const std::string& name)
{
    const std::string path = Folder().File(name);
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed for " + path);
    return path;
}

// Where FfmpegFrames leaves the decode: interleaved 32-bit float.
std::string FfmpegRaw(const std::string& path)
{
    return path + ".raw";
}

// Sample frames the ffmpeg program decodes from path, converted to rate and channels (the
// first link's format), or -1.
INT64 FfmpegFrames(const std::string& path, DWORD rate, int channels)
{
    const std::string raw = FfmpegRaw(path);
    if (RunTool({"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "f32le", "-ac", std::to_string(channels), "-ar",
                 std::to_string(rate), raw})
        != 0)
        return -1;
    struct stat info {};
    if (::stat(raw.c_str(), &info) != 0)
        return -1;
    return INT64(info.st_size) / (4 * channels);
}

// Bytes this process has read from files so far (the kernel's count, /proc/self/io), or -1.
INT64 BytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    INT64 value = -1;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return -1;
}

INT64 FileBytes(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? INT64(info.st_size) : -1;
}

struct LengthCase {
    const char* name;
    std::vector<std::string> tools;
    std::function<std::string()> make;
    CLSID reader;
    bool opens;
    double seconds;      // the audio encoded into the file (its links together), 0 when unknown
    int rate;            // the reported format: the first link's
    int channels;
    INT64 frameSamples;  // the largest codec frame in samples at rate: the tolerance
    // The container says the length exactly: the open reads at most a quarter of the file (it
    // decodes only the end, to check) and the length is exactly what ffmpeg decodes.
    bool openReadsLittle = false;
    // Seeks are exact: a read in the second half reads at most a quarter of the file (a seek and
    // a block, never a decode from the start).
    bool readsReadLittle = false;
    // The decoded stream is the ffmpeg program's decode sample for sample (lossless codecs,
    // and Vorbis, whose decoder settles exactly after one packet): every block restart lands
    // where it should.
    bool sameAsFfmpeg = false;
};

void PrintTo(const LengthCase& c, std::ostream* os)
{
    *os << c.name;
}

const LengthCase kCases[] = {
    {"ogg_chained_same_rate", {"oggenc"}, [] { return Join("chain.ogg", {Ogg("link5", 5.0, 44100, 2), Ogg("link4", 4.0, 44100, 2)}); },
     kDShowSource, true, 9.0, 44100, 2, 2048},
    // The second link at half the rate and in mono: converted to the first link's format.
    {"ogg_chained_other_rate", {"oggenc"},
     [] { return Join("chain2.ogg", {Ogg("linkA", 5.0, 44100, 2), Ogg("linkB", 4.0, 22050, 1)}); }, kDShowSource, true, 9.0,
     44100, 2, 4096},
    {"mp3_joined", {"lame"}, [] { return Join("joined.mp3", {Mp3("first", 8.0), Mp3("second", 7.0)}); }, kMp3Source, true,
     15.0, 44100, 2, 1152},
    {"mp3_cut_mid_frame", {"lame"}, [] { return Cut("cut.mp3", Mp3("whole", 9.0), 0.6); }, kMp3Source, true, 0.0, 44100, 2,
     1152},
    // Without an info frame: the ffmpeg program does not look for one after junk, and would
    // keep the encoder's delay and padding that the reader cuts.
    {"mp3_after_junk", {"lame"},
     [] {
         MakeJunk();
         return Join("junk.mp3", {Folder().File("junk.bin"), Mp3("clean", 4.0, false)});
     },
     kMp3Source, true, 4.0, 44100, 2, 1152},
    {"flac_cut_mid_frame", {"flac"}, [] { return Cut("cut.flac", Flac("whole", 9.0), 0.6); }, kDShowSource, true, 0.0, 44100,
     2, 4608},
    // Info tags that lie about the frame count (a VBR "Xing" tag doubled and halved, a CBR
    // "Info" tag times 1.5): the length is the frames that decode, in the plain open too.
    {"mp3_vbr_tag_count_doubled", {"lame"}, [] { return ScaleInfoCount("vbr2x.mp3", Lame("vbr2x", 30.0, {"-V2"}), 2.0); },
     kMp3Source, true, 30.0, 44100, 2, 1152},
    {"mp3_vbr_tag_count_halved", {"lame"}, [] { return ScaleInfoCount("vbrhalf.mp3", Lame("vbrhalf", 30.0, {"-V2"}), 0.5); },
     kMp3Source, true, 30.0, 44100, 2, 1152},
    {"mp3_cbr_tag_count_one_and_a_half", {"lame"},
     [] { return ScaleInfoCount("cbr15.mp3", Lame("cbr15", 30.0, {"-b", "192"}), 1.5); }, kMp3Source, true, 30.0, 44100, 2,
     1152},
    // 1 KB of random bytes in the middle: a false frame header inside the damage is no format
    // change, and the stream goes on after it.
    {"mp3_random_kilobyte_inside", {"lame"},
     [] { return Overwrite("damaged.mp3", Lame("damaged", 30.0, {"-b", "192"}), 0.55, 1024, 5); }, kMp3Source, true, 30.0,
     44100, 2, 1152},
    // Files joined at two sample rates: never read as the first part alone.
    {"mp3_joined_at_two_rates", {"lame"},
     [] { return Join("tworates.mp3", {Mp3("rate44", 8.0), Lame("rate22", 7.0, {"-b", "64"}, 22050)}); }, kMp3Source, false,
     0.0, 0, 0, 0},
    {"aac_adts_renamed_mp3", {"ffmpeg"}, [] { return Aac("adts", "sine=f=1000:r=48000:d=10", "128k", "adts"); }, kMp3Source,
     false, 0.0, 0, 0, 0},
    // Junk before the AAC data hides what it is: the false frames must fail the run.
    {"aac_adts_after_junk_renamed_mp3", {"ffmpeg"},
     [] { MakeJunk(); return Join("junkadts.mp3", {Folder().File("junk.bin"), Aac("adts2", "sine=f=1000:r=48000:d=10", "128k", "adts")}); },
     kMp3Source, false, 0.0, 0, 0, 0},
    // A steady tone repeats the same bytes: a long run of false free-format frames.
    {"aac_tone_after_junk_renamed_mp3", {"ffmpeg"},
     [] { MakeJunk(); return Join("junktone.mp3", {Folder().File("junk.bin"), Aac("tone", "sine=f=1000:r=48000:d=10", "256k", "adts", 1)}); },
     kMp3Source, false, 0.0, 0, 0, 0},
    {"aac_m4a_renamed_mp3", {"ffmpeg"}, [] { return Aac("m4a", "sine=f=440:r=44100:d=5", "64k", "ipod"); }, kMp3Source,
     false, 0.0, 0, 0, 0},
    // Matroska and WebM stamp frames in milliseconds: random reads still equal the sequential
    // decode to the bit, whatever codec is inside.
    {"matroska_flac", {}, [] { return Ffmpeg("flac.mkv", 20.0, {"-c:a", "flac"}); }, kDShowSource, true, 20.0, 44100, 2, 4608,
     false, false, true},
    {"matroska_aac", {}, [] { return Ffmpeg("aac.mkv", 20.0, {"-c:a", "aac"}); }, kDShowSource, true, 20.0, 44100, 2, 2048},
    {"webm_vorbis", {}, [] { return Ffmpeg("vorbis.webm", 20.0, {"-c:a", "libvorbis"}); }, kDShowSource, true, 20.0, 44100,
     2, 2048, false, false, true},
    {"matroska_mp3", {}, [] { return Ffmpeg("mp3.mkv", 20.0, {"-c:a", "libmp3lame"}); }, kDShowSource, true, 20.0, 44100, 2,
     1152},
    {"matroska_alac", {}, [] { return Ffmpeg("alac.mkv", 20.0, {"-c:a", "alac"}); }, kDShowSource, true, 20.0, 44100, 2, 4096,
     false, false, true},
    {"matroska_pcm", {}, [] { return Ffmpeg("pcm.mkv", 20.0, {"-c:a", "pcm_s16le"}); }, kDShowSource, true, 20.0, 44100, 2,
     1024, false, false, true},
    // Vorbis with transients (block-size switches, which the demuxer stamps wrong now and
    // then): exact seeks, and an open that takes the length from the last granule position.
    {"ogg_vorbis_with_transients", {"oggenc"}, [] { return Ogg("bursts", 180.0, 44100, 2, true); }, kDShowSource, true,
     180.0, 44100, 2, 2048, true, true, true},
    // Lengths the containers say exactly: FLAC's stream info, Opus's granule positions, the
    // MP4 sample tables.
    {"flac_length_from_stream_info", {"flac"}, [] { return Flac("long", 120.0); }, kDShowSource, true, 120.0, 44100, 2, 4608,
     true, true, true},
    {"opus_length_from_granules", {}, [] { return Ffmpeg("long.opus", 180.0, {"-c:a", "libopus"}, 48000); }, kDShowSource,
     true, 180.0, 48000, 2, 960, true, true},
    {"m4a_length_from_sample_tables", {}, [] { return Ffmpeg("long.m4a", 120.0, {"-c:a", "aac"}); }, kDShowSource, true,
     120.0, 44100, 2, 2048, true, true},
    // Not regular files: refused at once, never waited on.
    {"fifo_named_mp3", {}, [] { return Fifo("fifo.mp3"); }, kMp3Source, false, 0.0, 0, 0, 0},
    {"fifo_named_flac", {}, [] { return Fifo("fifo.flac"); }, kDShowSource, false, 0.0, 0, 0, 0},
};

class DecoderLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(DecoderLengthTest, ReportedLengthIsTheAudioThatDecodes)
{
    const LengthCase& c = GetParam();
    std::vector<std::string> tools = c.tools;
    tools.push_back("ffmpeg");
    for (const std::string& tool : tools) {
        if (!HasTool(tool))
            GTEST_SKIP() << "the " << tool << " program is not installed (setup.sh installs it)";
    }
    const std::string path = c.make();

    for (BOOL forAnalysis : {FALSE, TRUE}) {
        SCOPED_TRACE(forAnalysis ? "analysis open" : "plain open");
        ReaderPtr reader(CreateReader(c.reader));
        HRESULT hr = E_FAIL;
        const INT64 readBefore = BytesReadSoFar();
        EXPECT_TRUE(testtools::ReturnsWithoutAWriter(path, [&] { hr = OpenPath(reader.get(), path, forAnalysis); }))
            << "the open waited for a writer";
        const INT64 openRead = BytesReadSoFar() - readBefore;
        if (!c.opens) {
            EXPECT_EQ(hr, E_FAIL);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        WAVEFORMATEX format{};
        ASSERT_EQ(reader->GetFormat(&format, nullptr), S_OK);
        EXPECT_EQ(format.nSamplesPerSec, DWORD(c.rate));
        EXPECT_EQ(format.nChannels, c.channels);
        INT64 frames = 0;
        ASSERT_EQ(reader->GetLengthFrames(&frames), S_OK);

        const INT64 reference = FfmpegFrames(path, DWORD(c.rate), c.channels);
        ASSERT_GT(reference, 0);
        EXPECT_LE(std::abs(frames - reference), c.frameSamples) << "reported " << frames << ", ffmpeg decodes " << reference;
        if (c.openReadsLittle) {
            EXPECT_EQ(frames, reference);
            if (readBefore >= 0)
                EXPECT_LE(openRead, FileBytes(path) / 4) << "the open read " << openRead << " bytes";
        }
        if (c.seconds > 0) {
            // Up to a few frames more: the encoders' delay and padding that stay inside a join.
            EXPECT_LE(std::abs(frames - INT64(c.seconds * c.rate)), 4 * c.frameSamples) << "reported " << frames;
        }

        // What the reader decodes fills its length: no stretch of invented silence at the end.
        const Bytes stream = ReadSequential(reader.get(), 65536);
        ASSERT_EQ(INT64(stream.size()), frames * format.nBlockAlign);
        if (c.sameAsFfmpeg) {
            const Bytes decoded = ReadBytes(FfmpegRaw(path));
            const auto differ = std::mismatch(stream.begin(), stream.end(), decoded.begin(), decoded.end());
            EXPECT_TRUE(differ.first == stream.end() && differ.second == decoded.end())
                << "differs from ffmpeg's decode from frame " << (differ.first - stream.begin()) / format.nBlockAlign;
        }
        const std::vector<float> samples = AsFloats(stream);
        const size_t tail = size_t(c.frameSamples) * c.channels;
        ASSERT_GT(samples.size(), tail);
        EXPECT_TRUE(std::any_of(samples.end() - ptrdiff_t(tail), samples.end(), [](float v) { return std::fabs(v) > 1e-3f; }))
            << "the last " << c.frameSamples << " frames are silent";
        EXPECT_EQ(CompareRandomReads(reader.get(), stream, 20, 29), 0);

        if (c.readsReadLittle && readBefore >= 0) {
            // Back to front through the second half: each read restarts the decoder.
            const INT64 count = 4096 * format.nBlockAlign;
            for (int i = 1; i <= 5; ++i) {
                const INT64 at = (INT64(stream.size()) - count) * (12 - i) / 12 / format.nBlockAlign * format.nBlockAlign;
                Bytes got(static_cast<size_t>(count));
                const INT64 before = BytesReadSoFar();
                ASSERT_EQ(reader->Read(got.data(), at, DWORD(count)), S_OK);
                const INT64 read = BytesReadSoFar() - before;
                EXPECT_LE(read, FileBytes(path) / 4) << "a read at byte " << at << " read " << read << " bytes of the file";
                EXPECT_TRUE(std::equal(got.begin(), got.end(), stream.begin() + at)) << "at " << at;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MadeByTools, DecoderLengthTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

} // namespace
