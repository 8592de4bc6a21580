// The render tool's work end to end: two generated tracks at 120 and 126 BPM, beat-matched by
// their grids (the play items' own sample maps), rendered to a wave file; and the distinct
// failures for a damaged mix file, a missing music file, an unreadable one (also through the
// tool itself) and a mix without placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CLocalCoCreate.h"
#include "CTrackInfoContainer.h"
#include "MixFile.h"
#include "MixFileRender.h"
#include "MixGlobals.h"
#include "MixTestFiles.h"
#include "PlaybackTestTracks.h"
#include "TestTools.h"
#include "TimeConversion.h"

namespace {

CCVString Path(const std::string& s)
{
    return CCVString(std::u16string(s.begin(), s.end()).c_str());
}

constexpr LONGLONG kRate = 44100;
constexpr LONGLONG kBeat = 22050;       // 120 BPM mix grid
constexpr LONGLONG kBStartUs = 8000000; // B enters at beat 16

// A 120 BPM click track (left channel) and a 126 BPM one (right channel), 10 s each.
void WriteTracks(const std::string& a, const std::string& b)
{
    ASSERT_TRUE(mixtest::WriteWave(a, kRate, uint32_t(10 * kRate), [](uint32_t i, int c) {
        return c == 0 && i % kBeat == 0 ? 0.5 : 0.0;
    }));
    ASSERT_TRUE(mixtest::WriteWave(b, kRate, uint32_t(10 * kRate), [](uint32_t i, int c) {
        return c == 1 && i % 21000 == 0 ? 0.5 : 0.0;
    }));
}

TrackPtr MakeTrack(int id, const std::string& path, double bpm, LONGLONG mixAt)
{
    TrackPtr t = NewTrack(10000000);
    t->SetStyleFlagsWord(TRACKSTYLE_PRIMARY_WORD);
    t->SetTrackId(id);
    t->SetFilePath(Path(path));
    CTrackLayer* layer = LayerOf(t.get(), 0);
    AddSegment(layer, 0, 9900000);
    PlaceGrid(layer, bpm, 10000000, mixAt, 0, 120.0 / bpm); // the source slowed to the mix tempo
    return t;
}

void AddTracks(CTrackInfoContainer& tracks, const std::string& a, const std::string& b)
{
    tracks.Add(MakeTrack(1, a, 120.0, 0).release());
    tracks.Add(MakeTrack(2, b, 126.0, kBStartUs).release());
}

bool WriteMix(const std::string& mixPath, const std::string& a, const std::string& b)
{
    CTrackInfoContainer tracks;
    AddTracks(tracks, a, b);
    MIX_GLOBALS globals;
    MIXFILE_VERSIONINFO version;
    InitMixFileVersionInfo(&version);
    return WriteMixFile(&version, Path(mixPath), &tracks, &globals, nullptr) != FALSE;
}

// Runs the render tool from the program folder (beside this test) with its stderr in a file;
// its exit code, or -1.
int RunRenderTool(const std::vector<std::string>& args, const std::string& stderrPath)
{
    std::vector<std::string> command{(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "render").string()};
    command.insert(command.end(), args.begin(), args.end());
    return testtools::RunTool(command, stderrPath);
}

std::vector<int16_t> ReadWaveData(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> data;
    if (bytes.size() < 44)
        return data;
    data.resize((bytes.size() - 44) / 2);
    std::memcpy(data.data(), bytes.data() + 44, data.size() * 2);
    return data;
}

TEST(MixFileRenderTest, BeatMatchedTracksClickOnTheMixGrid)
{
    const std::string dir = mixtest::ScratchFolder();
    const std::string a = dir + "/render120.wav", b = dir + "/render126.wav";
    WriteTracks(a, b);
    const std::string out = dir + "/render-out.wav";
    CTrackInfoContainer tracks;
    AddTracks(tracks, a, b);
    MIXRENDER_RESULT result;
    ASSERT_EQ(RenderTracks(tracks, Path(out), &result), S_OK);
    const std::vector<int16_t> pcm = ReadWaveData(out);
    ASSERT_EQ(LONGLONG(pcm.size()), result.frames * 2);
    std::vector<LONGLONG> onsets[2];
    for (size_t i = 0; i < pcm.size() / 2; ++i)
        for (int c = 0; c < 2; ++c)
            if (std::abs(pcm[2 * i + size_t(c)]) > 6000 &&
                (onsets[c].empty() || LONGLONG(i) - onsets[c].back() > 1000))
                onsets[c].push_back(LONGLONG(i));
    const LONGLONG tolerance = kRate / 1000;
    ASSERT_GE(onsets[0].size(), 15u);
    ASSERT_GE(onsets[1].size(), 15u);
    for (int c = 0; c < 2; ++c)
        for (LONGLONG t : onsets[c])
            EXPECT_LE(std::llabs(t - (t + kBeat / 2) / kBeat * kBeat), tolerance) << c << " " << t;
    EXPECT_GE(onsets[1].front(), MicrosecondsToSamples(kBStartUs, kRate) - tolerance);
}

TEST(MixFileRenderTest, DamagedMixAndMissingMusicFileFailDistinctly)
{
    const std::string dir = mixtest::ScratchFolder();
    const std::string damaged = dir + "/damaged.cvp";
    {
        std::ofstream f(damaged, std::ios::binary);
        f << "RIFF\x10\x00\x00\x00CVXPjunkjunk";
    }
    const std::string out = dir + "/never.wav";
    std::remove(out.c_str());
    EXPECT_EQ(RenderMixFile(Path(damaged), Path(out), nullptr), kHrRenderBadMixFile);
    EXPECT_EQ(RenderMixFile(Path(dir + "/absent.cvp"), Path(out), nullptr), kHrRenderBadMixFile);

    const std::string a = dir + "/present120.wav";
    WriteTracks(a, dir + "/present126.wav");
    const std::string mix = dir + "/missing.cvp";
    ASSERT_TRUE(WriteMix(mix, a, dir + "/gone126.wav"));
    MIXRENDER_RESULT result;
    EXPECT_EQ(RenderMixFile(Path(mix), Path(out), &result), kHrRenderMissingMusicFile);
    EXPECT_EQ(result.failedFile, Path(dir + "/gone126.wav"));
    std::ifstream check(out);
    EXPECT_FALSE(check.good()); // nothing written

    // A readable mix whose tracks have no placement yet.
    const std::string placed = dir + "/unplaced.cvp";
    ASSERT_TRUE(WriteMix(placed, a, dir + "/present126.wav"));
    EXPECT_EQ(RenderMixFile(Path(placed), Path(out), nullptr), kHrRenderNotPlaced);
}

// A track whose file is there but cannot be read renders nothing: a FLAC file without a proxy
// (the engine opens only wave, MP3 and Windows Media files), an MP3 file that is not one. The
// failure names the file and no wave file is written, before the placement is even looked at
// (so the tool answers it for mix files read from disk too).
TEST(MixFileRenderTest, UnreadableSourceFailsNamingTheFile)
{
    const std::string dir = mixtest::ScratchFolder();
    const std::string a = dir + "/readable120.wav", b = dir + "/readable126.wav";
    WriteTracks(a, b);
    const std::string flac = dir + "/noproxy.flac";
    ASSERT_TRUE(testtools::RunProgram({"flac", "--silent", "--force", "-o", flac, b}));
    const std::string mp3 = dir + "/damaged.mp3";
    {
        std::ofstream f(mp3, std::ios::binary);
        for (int i = 0; i < 4096; ++i)
            f.put(char(i * 37));
    }
    const std::string out = dir + "/unreadable-out.wav";
    for (const std::string& bad : {flac, mp3}) {
        SCOPED_TRACE(bad);
        std::remove(out.c_str());
        CTrackInfoContainer tracks;
        AddTracks(tracks, a, bad);
        MIXRENDER_RESULT result;
        EXPECT_EQ(RenderTracks(tracks, Path(out), &result), kHrRenderUnreadableMusicFile);
        EXPECT_EQ(result.failedFile, Path(bad));
        EXPECT_FALSE(std::ifstream(out).good());

        // The tool on a mix file: exit code 3, the file named on stderr.
        const std::string mix = dir + "/unreadable.cvp";
        ASSERT_TRUE(WriteMix(mix, a, bad));
        const std::string err = dir + "/render-stderr.txt";
        EXPECT_EQ(RunRenderTool({mix, out}, err), 3);
        std::ifstream in(err);
        const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(message.find("cannot read music file: " + bad), std::string::npos) << message;
        EXPECT_FALSE(std::ifstream(out).good());
    }
}

// An MP3 track is decoded by the decoder module from the program folder and sounds; without the
// module the same file is unreadable and the render fails naming it, writing nothing.
TEST(MixFileRenderTest, Mp3TrackNeedsItsDecoderModule)
{
    const std::string dir = mixtest::ScratchFolder();
    const std::string a = dir + "/module120.wav", b = dir + "/module126.wav";
    WriteTracks(a, b);
    const std::string mp3 = dir + "/module126.mp3";
    ASSERT_TRUE(testtools::RunProgram({"lame", "--quiet", "-b", "192", b, mp3}));
    const std::string out = dir + "/module-out.wav";
    CTrackInfoContainer tracks;
    AddTracks(tracks, a, mp3);

    MIXRENDER_RESULT result;
    ASSERT_EQ(RenderTracks(tracks, Path(out), &result), S_OK);
    const std::vector<int16_t> pcm = ReadWaveData(out);
    int peak = 0; // the MP3 track's clicks, on the right channel
    for (size_t i = 1; i < pcm.size(); i += 2)
        peak = std::max(peak, std::abs(int(pcm[i])));
    EXPECT_GT(peak, 3000);

    const std::string empty = dir + "/no-modules";
    std::filesystem::create_directories(empty);
    std::remove(out.c_str());
    g_localCoCreate.SetModuleFolder(empty.c_str());
    const HRESULT hr = RenderTracks(tracks, Path(out), &result);
    g_localCoCreate.SetModuleFolder(nullptr);
    EXPECT_EQ(hr, kHrRenderUnreadableMusicFile);
    EXPECT_EQ(result.failedFile, Path(mp3));
    EXPECT_FALSE(std::ifstream(out).good());
}

} // namespace
