// The length both decoder modules report, on files the Debian tools make at test time that
// the encoders' own headers describe wrongly: Ogg links chained one after another (at the same
// and at another rate), MP3 files joined, MP3 and FLAC files cut inside a frame, an MP3 with
// junk before its first frame, and AAC data renamed .mp3. The reported length must be the audio
// that decodes: within one codec frame of what the ffmpeg program decodes from the same file,
// in the plain and in the analysis open, with no invented silence at the end, and random reads
// equal to the sequential decode.
#include <gtest/gtest.h>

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

// A wave file of the test signal: seconds at rate in channels.
std::string MakeWave(const std::string& name, double seconds, int rate, int channels, uint32_t seed)
{
    const std::string path = Folder().File(name + ".wav");
    WriteWave16(path, MakeSignal(int(seconds * rate), channels, rate, seed), channels, rate);
    return path;
}

std::string Encode(const std::vector<std::string>& args, const std::string& out)
{
    if (RunTool(args) != 0)
        throw std::runtime_error("encoder failed: " + args.front() + " for " + out);
    return out;
}

std::string Ogg(const std::string& name, double seconds, int rate, int channels)
{
    const std::string wave = MakeWave(name, seconds, rate, channels, uint32_t(seconds * rate));
    return Encode({"oggenc", "--quiet", "-q", "3", "-o", Folder().File(name + ".ogg"), wave}, Folder().File(name + ".ogg"));
}

// With infoTag false, no encoder's info frame (lame -t): every decoded sample counts.
std::string Mp3(const std::string& name, double seconds, bool infoTag = true)
{
    const std::string wave = MakeWave(name, seconds, 44100, 2, uint32_t(seconds * 1000));
    const std::string out = Folder().File(name + ".mp3");
    std::vector<std::string> args = {"lame", "--quiet", "--noreplaygain", "-b", "128", wave, out};
    if (!infoTag)
        args.insert(args.begin() + 1, "-t");
    return Encode(args, out);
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

// Sample frames the ffmpeg program decodes from path, converted to rate and channels (the
// first link's format), or -1.
INT64 FfmpegFrames(const std::string& path, DWORD rate, int channels)
{
    const std::string raw = path + ".raw";
    if (RunTool({"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "f32le", "-ac", std::to_string(channels), "-ar",
                 std::to_string(rate), raw})
        != 0)
        return -1;
    struct stat info {};
    if (::stat(raw.c_str(), &info) != 0)
        return -1;
    return INT64(info.st_size) / (4 * channels);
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
        const HRESULT hr = OpenPath(reader.get(), path, forAnalysis);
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
        if (c.seconds > 0) {
            // Up to a few frames more: the encoders' delay and padding that stay inside a join.
            EXPECT_LE(std::abs(frames - INT64(c.seconds * c.rate)), 4 * c.frameSamples) << "reported " << frames;
        }

        // What the reader decodes fills its length: no stretch of invented silence at the end.
        const Bytes stream = ReadSequential(reader.get(), 65536);
        ASSERT_EQ(INT64(stream.size()), frames * format.nBlockAlign);
        const std::vector<float> samples = AsFloats(stream);
        const size_t tail = size_t(c.frameSamples) * c.channels;
        ASSERT_GT(samples.size(), tail);
        EXPECT_TRUE(std::any_of(samples.end() - ptrdiff_t(tail), samples.end(), [](float v) { return std::fabs(v) > 1e-3f; }))
            << "the last " << c.frameSamples << " frames are silent";
        EXPECT_EQ(CompareRandomReads(reader.get(), stream, 20, 29), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(MadeByTools, DecoderLengthTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

} // namespace
