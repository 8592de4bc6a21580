// The MP3 export: a mix of three click tracks rendered through the mix engine and exported in
// every profile, decoded by our own decoder module and by ffmpeg to the exact frame count of
// the mix, with every click where the wave export puts it; track and marker splits; tags read
// back by our tag reader and by ffprobe; each step failing in turn; cancel; the module's
// class id and interfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CBeatTimeMap.h"
#include "CFinalMix.h"
#include "CID3Tag.h"
#include "CLocalCoCreate.h"
#include "CMixEngine.h"
#include "CMixEngineMgr.h"
#include "CMp3Sink.h"
#include "CPlayItem.h"
#include "CPlayManager.h"
#include "CItemIdList.h"
#include "IPublisher.h"
#include "PlayerTestEngine.h"
#include "CPlayerOutputWaveFile.h"
#include "CProgressStatus.h"
#include "CTrackInfoContainer.h"
#include "DecoderTestSupport.h"
#include "MixTestFiles.h"
#include "PlaybackTestTracks.h"
#include "TestPlayerInput.h"
#include "TestTools.h"
#include "TrackSampleMap.h"
#include "Utf.h"

namespace fs = std::filesystem;

namespace {

// The decoder module that reads the exports back.
constexpr CLSID CLSID_Mp3Source = {0x149F1A4E, 0x544C, 0x4A9F, {0x83, 0x60, 0xA4, 0x8D, 0x64, 0x8F, 0x91, 0x68}};

constexpr LONGLONG kSecondUs = 1000000;
constexpr int kRate = 44100;
// A click is found where a sample passes this level after this much quiet.
constexpr double kClickLevel = 0.3;
constexpr int kClickGapFrames = kRate / 20;
// Clicks must lie within 1 ms of their place in the wave render.
constexpr int kClickToleranceFrames = kRate / 1000;

fs::path Scratch(const std::string& name)
{
    const char* base = std::getenv("CV_TEST_TMP");
    fs::path folder = fs::path(base ? base : "/tmp") / ("Mp3SinkTests-" + std::to_string(getpid())) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

CCVString ToCv(const fs::path& p)
{
    return CCVString(Utf8ToUtf16(p.string()).c_str());
}

std::vector<std::string> Entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<BYTE> ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits (bounded) until the export's progress object says it ended and the output thread has
// let go of the input; the progress object's error (S_OK when none).
HRESULT WaitForExport(IProgressStatus* progress, const std::function<int()>& outputRuns)
{
    for (int i = 0; i < 24000 && progress->GetCompletion() == S_FALSE; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(progress->GetCompletion(), S_FALSE) << "the export did not end";
    for (int i = 0; i < 2000 && outputRuns() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    HRESULT hr = S_OK;
    progress->GetError(&hr);
    return hr;
}

// Three click tracks (a short pulse every half second, both channels) placed one after the
// other with a second of overlap, as the mix manager hands them over; each render gets a stream
// of its own through the mix engine and the final mix in 16-bit samples, as an export does.
class ClickMix {
public:
    static constexpr int kTracks = 3;
    static constexpr LONGLONG kTrackUs = 6 * kSecondUs;
    static constexpr LONGLONG kStepUs = 5 * kSecondUs;

    explicit ClickMix(const fs::path& folder)
    {
        for (int i = 0; i < kTracks; ++i) {
            const std::string path = (folder / ("click" + std::to_string(i) + ".wav")).string();
            EXPECT_TRUE(mixtest::WriteWave(path, kRate, uint32_t(kTrackUs * kRate / kSecondUs), [](uint32_t n, int) {
                return n % uint32_t(kRate / 2) < 4 ? 0.8 : 0.0;
            }));
            TrackPtr t = NewTrack(kTrackUs);
            t->SetStyleFlagsWord(TRACKSTYLE_PRIMARY_WORD);
            t->SetTrackId(i + 1);
            t->SetFilePath(CCVString(Utf8ToUtf16(path).c_str()));
            CTrackLayer* layer = LayerOf(t.get(), 0);
            AddSegment(layer, 0, kTrackUs - 100000, 0);
            PlaceGrid(layer, 120.0, kTrackUs, i * kStepUs, 0, 1.0);
            CTrackInfo* track = t.release();
            m_tracks.Add(track);
            CSmartPtr<CPlayItem> item(new CPlayItem());
            EXPECT_EQ(item->SetTrack(track, nullptr, track->GetFilePath()), S_OK);
            EXPECT_EQ(BuildTrackPlayback(track, item.Get(), TRUE), S_OK);
            BuildTrackSampleMap(item.Get(), track);
            item->SetDescriptionBuilt(1);
            m_length = std::max(m_length, item->GetEnd());
            m_items.Add(item);
        }
    }

    // Where track i starts on the mix, in microseconds.
    static LONGLONG TrackStartUs(int i) { return i * kStepUs; }

    // A fresh stream of the mix; released by the Stream's destructor.
    struct Stream {
        CMixEngine* engine = nullptr;
        CMixEngineMgr* manager = nullptr;
        CFinalMix* mix = nullptr;
        ~Stream()
        {
            manager->StopWorker();
            mix->Release();
            engine->Release();
            manager->Release();
        }
    };
    std::unique_ptr<Stream> NewStream()
    {
        auto s = std::make_unique<Stream>();
        s->engine = new CMixEngine();
        s->manager = new CMixEngineMgr();
        s->engine->SetManager(s->manager);
        EXPECT_EQ(s->manager->StartWorker(nullptr), S_OK);
        s->engine->SetLength(m_length);
        s->engine->RequestRestart();
        CBeatTimeMap map;
        s->manager->UpdateSchedule(m_items, &map, 0, 0, FALSE, m_length);
        s->manager->SetScrub(TRUE);
        s->mix = new CFinalMix(s->engine);
        s->mix->SetSampleFormat(2);
        return s;
    }

    ULONGLONG LengthBytes()
    {
        auto s = NewStream();
        ULONGLONG bytes = 0;
        s->mix->GetLength(&bytes);
        return bytes;
    }

private:
    CTrackInfoContainer m_tracks;
    CVectorArray<CSmartPtr<CPlayItem>> m_items;
    LONGLONG m_length = 0;
};

// Runs output over a stream of the mix to its end; the progress object's error.
HRESULT Export(ClickMix& mix, IPlayerOutput* output, const fs::path& target, BOOL split,
               const std::vector<ULONGLONG>& trackEnds = {})
{
    auto stream = mix.NewStream();
    CProgressStatus* progress = new CProgressStatus();
    output->SetInput(stream->mix, 0);
    output->SetCallback(progress);
    const CCVString title(u"Mix"), artist(u"DJ");
    for (size_t i = 0; i < trackEnds.size(); ++i) {
        const CCVString t(Utf8ToUtf16("Track " + std::to_string(i + 1)).c_str());
        output->AddTrack(trackEnds[i], &t, &artist, &title);
    }
    const CCVString path = ToCv(target);
    HRESULT hr = output->OpenFile(&path, split);
    if (SUCCEEDED(hr))
        hr = WaitForExport(progress, [] { return 0; });
    output->Close();
    output->Release();
    progress->Release();
    return hr;
}

// The 16-bit stereo samples of a wave file the wave export wrote (after its 44-byte header).
std::vector<float> WaveSamples(const fs::path& p)
{
    const std::vector<BYTE> bytes = ReadAll(p);
    std::vector<float> out;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2)
        out.push_back(float(int16_t(bytes[i] | bytes[i + 1] << 8)) / 32768.0f);
    return out;
}

// The file decoded by our decoder module: interleaved float stereo.
std::vector<float> DecodeWithMp3Source(const fs::path& p)
{
    IPcmReader* reader = dectest::CreateReader(CLSID_Mp3Source);
    EXPECT_NE(reader, nullptr);
    if (!reader)
        return {};
    std::vector<float> out;
    if (SUCCEEDED(dectest::OpenPath(reader, p.string(), FALSE))) {
        const dectest::Bytes bytes = dectest::ReadSequential(reader, 65536);
        out.resize(bytes.size() / sizeof(float));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    } else {
        ADD_FAILURE() << "Mp3Source cannot open " << p;
    }
    reader->Release();
    return out;
}

// The file decoded by ffmpeg into 16-bit stereo.
std::vector<float> DecodeWithFfmpeg(const fs::path& p)
{
    const fs::path raw = p.string() + ".raw";
    EXPECT_TRUE(testtools::RunProgram({"ffmpeg", "-v", "error", "-y", "-i", p.string(), "-f", "s16le", "-acodec",
                                       "pcm_s16le", "-ac", "2", "-ar", "44100", raw.string()}));
    const std::vector<BYTE> bytes = ReadAll(raw);
    fs::remove(raw);
    std::vector<float> out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(float(int16_t(bytes[i] | bytes[i + 1] << 8)) / 32768.0f);
    return out;
}

// The frames (of the left channel) where clicks peak.
std::vector<long> FindClicks(const std::vector<float>& stereo)
{
    std::vector<long> clicks;
    const long frames = long(stereo.size() / 2);
    long lastLoud = -kClickGapFrames - 1;
    for (long f = 0; f < frames; ++f) {
        const float v = std::fabs(stereo[size_t(f) * 2]);
        if (v < kClickLevel)
            continue;
        if (f - lastLoud > kClickGapFrames) {
            long peak = f;
            for (long g = f; g < std::min(frames, f + kClickToleranceFrames); ++g)
                if (std::fabs(stereo[size_t(g) * 2]) > std::fabs(stereo[size_t(peak) * 2]))
                    peak = g;
            clicks.push_back(peak);
        }
        lastLoud = f;
    }
    return clicks;
}

// Every reference click has one within the tolerance in found, and nothing else was found.
void ExpectSameClicks(const std::vector<long>& reference, const std::vector<long>& found, const std::string& what)
{
    ASSERT_GT(reference.size(), 20u);
    ASSERT_EQ(found.size(), reference.size()) << what;
    for (size_t i = 0; i < reference.size(); ++i)
        EXPECT_LE(std::labs(found[i] - reference[i]), kClickToleranceFrames)
            << what << ": click " << i << " at " << found[i] << ", in the wave render at " << reference[i];
}

CMp3Sink* LoadSink()
{
    void* object = nullptr;
    EXPECT_EQ(g_localCoCreate.CreateInstance(CLSID_Mp3Sink, IID_IPlayerOutput, &object), S_OK);
    return static_cast<CMp3Sink*>(static_cast<IPlayerOutput*>(object));
}

IPlayerOutput* LoadOutput()
{
    void* object = nullptr;
    EXPECT_EQ(g_localCoCreate.CreateInstance(CLSID_Mp3Sink, IID_IPlayerOutput, &object), S_OK);
    return static_cast<IPlayerOutput*>(object);
}

TEST(Mp3Sink, LoadedByClassIdWithItsProfilesAndEncoderSettings)
{
    IPlayerOutput* output = LoadOutput();
    ASSERT_NE(output, nullptr);
    struct ProfileRow {
        DWORD number;
        DWORD bitsPerSecond;
        const char* name;
    };
    static constexpr ProfileRow kRows[] = {
        {8, 128000, "MP3 128 kbit/s (CBR)"},           {9, 192000, "MP3 192 kbit/s (CBR)"},
        {10, 256000, "MP3 256 kbit/s (CBR)"},          {11, 320000, "MP3 320 kbit/s (CBR)"},
        {12, 190000, "MP3 VBR V2 (about 190 kbit/s)"}, {13, 245000, "MP3 VBR V0 (about 245 kbit/s)"},
    };
    for (int i = 0; i < int(std::size(kRows)); ++i) {
        DWORD number = 0, extra = 0;
        CCVString name;
        ASSERT_EQ(output->GetProfile(i, &number, &name, &extra), S_OK) << i;
        EXPECT_EQ(number, kRows[i].number);
        EXPECT_EQ(extra, kRows[i].bitsPerSecond);
        EXPECT_EQ(Utf16ToUtf8(name.View()), kRows[i].name);
        EXPECT_EQ(output->SetProfile(number), S_OK);
    }
    EXPECT_EQ(output->GetProfile(int(std::size(kRows)), nullptr, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(output->GetProfile(-1, nullptr, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(output->SetProfile(7), E_INVALIDARG);
    EXPECT_EQ(output->SetProfile(14), E_INVALIDARG);

    void* config = nullptr;
    ASSERT_EQ(output->QueryInterface(IID_IMp3EncoderConfig, &config), S_OK);
    EXPECT_EQ(static_cast<IMp3EncoderConfig*>(config)->SetEncoderText(u"text"), S_OK);
    void* back = nullptr;
    ASSERT_EQ(static_cast<IMp3EncoderConfig*>(config)->QueryInterface(IID_IPlayerOutput, &back), S_OK);
    EXPECT_EQ(back, static_cast<void*>(output));
    static_cast<IPlayerOutput*>(back)->Release();
    static_cast<IMp3EncoderConfig*>(config)->Release();
    EXPECT_EQ(output->Release(), 0u);
}

// The mix rendered once by the wave export: its length and the clicks' places.
class Mp3SinkExport : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new fs::path(Scratch("mix"));
        s_mix = new ClickMix(*s_folder);
        const fs::path wave = *s_folder / "reference.wav";
        ASSERT_EQ(Export(*s_mix, new CPlayerOutputWaveFile(), wave, FALSE), S_OK);
        const std::vector<float> samples = WaveSamples(wave);
        s_frames = new long(long(samples.size() / 2));
        s_clicks = new std::vector<long>(FindClicks(samples));
    }
    static void TearDownTestSuite()
    {
        delete s_mix;
        delete s_clicks;
        delete s_frames;
        delete s_folder;
    }

    static fs::path* s_folder;
    static ClickMix* s_mix;
    static long* s_frames;
    static std::vector<long>* s_clicks;
};
fs::path* Mp3SinkExport::s_folder = nullptr;
ClickMix* Mp3SinkExport::s_mix = nullptr;
long* Mp3SinkExport::s_frames = nullptr;
std::vector<long>* Mp3SinkExport::s_clicks = nullptr;

TEST_P(Mp3SinkExport, GaplessInEveryProfileWithTheClicksInPlace)
{
    ASSERT_NE(s_clicks, nullptr);
    const int index = GetParam();
    IPlayerOutput* output = LoadOutput();
    DWORD profile = 0;
    ASSERT_EQ(output->GetProfile(index, &profile, nullptr, nullptr), S_OK);
    ASSERT_EQ(output->SetProfile(profile), S_OK);
    const fs::path folder = Scratch("profile" + std::to_string(index));
    const fs::path mp3 = folder / "mix.mp3";
    ASSERT_EQ(Export(*s_mix, output, mp3, FALSE), S_OK);
    ASSERT_EQ(Entries(folder), std::vector<std::string>{"mix.mp3"});

    const std::vector<float> ours = DecodeWithMp3Source(mp3);
    EXPECT_EQ(long(ours.size() / 2), *s_frames) << "Mp3Source, profile " << profile;
    ExpectSameClicks(*s_clicks, FindClicks(ours), "Mp3Source");
    const std::vector<float> ffmpeg = DecodeWithFfmpeg(mp3);
    EXPECT_EQ(long(ffmpeg.size() / 2), *s_frames) << "ffmpeg, profile " << profile;
    ExpectSameClicks(*s_clicks, FindClicks(ffmpeg), "ffmpeg");
}

INSTANTIATE_TEST_SUITE_P(Profiles, Mp3SinkExport, ::testing::Range(0, kMp3ProfileCount));

// One file per track (at the tracks' starts, as the mix manager registers them) and at label
// markers (more ends than tracks): every file decodes to its span, and the spans make the mix.
TEST_F(Mp3SinkExport, SplitFilesDecodeToTheirSpans)
{
    ASSERT_NE(s_clicks, nullptr);
    const ULONGLONG total = ULONGLONG(*s_frames) * 4;
    const auto bytesAt = [](LONGLONG us) { return ULONGLONG(us * kRate / kSecondUs) * 4; };
    const std::vector<std::vector<ULONGLONG>> kSplits = {
        {bytesAt(ClickMix::TrackStartUs(1)), bytesAt(ClickMix::TrackStartUs(2)), total},
        {bytesAt(2 * kSecondUs + 123457), bytesAt(7 * kSecondUs), bytesAt(7 * kSecondUs + 100), bytesAt(12 * kSecondUs),
         total},
    };
    for (const std::vector<ULONGLONG>& ends : kSplits) {
        const fs::path folder = Scratch("split");
        CMp3Sink* sink = LoadSink();
        ASSERT_EQ(Export(*s_mix, sink, folder / "ignored.mp3", TRUE, ends), S_OK);
        // Placed as the wave export places its splits.
        // Placed as the wave export places its splits, but never past the end of the mix: a
        // split that the minimum track length pushes past it ends the last file there.
        std::vector<ULONGLONG> placed;
        ULONGLONG last = 0;
        for (ULONGLONG end : ends) {
            last = CPlayerOutputWaveFile::PlaceSplit(end, last);
            if (placed.empty() || placed.back() < total)
                placed.push_back(last);
        }
        ASSERT_EQ(Entries(folder).size(), placed.size());
        ULONGLONG start = 0, frames = 0;
        for (size_t i = 0; i < placed.size(); ++i) {
            const fs::path file = folder / (std::string(i < 9 ? "00" : "0") + std::to_string(i + 1) + " - Track " +
                                            std::to_string(i + 1) + " - DJ.mp3");
            ASSERT_TRUE(fs::exists(file)) << file;
            const ULONGLONG end = std::min(placed[i], total);
            const long span = long((end - start) / 4);
            EXPECT_EQ(long(DecodeWithMp3Source(file).size() / 2), span) << file;
            EXPECT_EQ(long(DecodeWithFfmpeg(file).size() / 2), span) << file;
            frames += ULONGLONG(span);
            start = end;
        }
        EXPECT_EQ(frames, ULONGLONG(*s_frames));
    }
}

std::string Utf8Of(const CCVString& s)
{
    return Utf16ToUtf8(s.View());
}

// Tags of each track file: our reader and ffprobe agree on titles with non-Latin letters and
// a character outside the basic plane, the track number of the total and the encoder text.
TEST(Mp3SinkTags, ReadBackByOurReaderAndByFfprobe)
{
    const fs::path folder = Scratch("tags");
    const ULONGLONG trackBytes = 6 * 44100 * 4;
    CTestPlayerInput input(2, 2 * trackBytes);
    CMp3Sink* sink = new CMp3Sink();
    const CCVString mix(u"Sommernacht \u2014 \u591c"), dj(u"DJ \u00c9l\u00e8ve");
    const CCVString t1(u"\u041d\u043e\u0447\u044c \U0001F3B5"), a1(u"\u0391\u03b8\u03ae\u03bd\u03b1"), al(u"Album");
    const CCVString t2(u"Second"), a2(u"Artist 2");
    sink->AddTrack(0, &mix, &dj, nullptr);
    sink->AddTrack(trackBytes, &t1, &a1, &al);
    sink->AddTrack(2 * trackBytes, &t2, &a2, &al);
    sink->SetEncoderText(u"Corvantide Mix \u00b7 LAME");
    CProgressStatus* progress = new CProgressStatus();
    sink->SetInput(&input, 0);
    sink->SetCallback(progress);
    const CCVString path = ToCv(folder / "x.mp3");
    ASSERT_EQ(sink->OpenFile(&path, TRUE), S_OK);
    ASSERT_EQ(WaitForExport(progress, [&] { return input.m_outputRuns.load(); }), S_OK);
    sink->Release();
    progress->Release();

    struct Expected {
        std::string file, title, artist, track;
    };
    const Expected kFiles[] = {
        {"001 - " + Utf8Of(t1) + " - " + Utf8Of(a1) + ".mp3", Utf8Of(t1), Utf8Of(a1), "1/2"},
        {"002 - Second - Artist 2.mp3", "Second", "Artist 2", "2/2"},
    };
    for (const Expected& e : kFiles) {
        SCOPED_TRACE(e.file);
        const fs::path file = folder / e.file;
        ASSERT_TRUE(fs::exists(file));
        CID3Tag tag;
        ASSERT_EQ(tag.Load(ToCv(file)), S_OK);
        EXPECT_EQ(tag.GetVersion(), 4);
        CCVString text;
        const std::pair<const char*, std::string> kFrames[] = {
            {"TIT2", e.title}, {"TPE1", e.artist}, {"TALB", Utf8Of(mix)}, {"TRCK", e.track},
            {"TSSE", "Corvantide Mix \u00b7 LAME"}};
        for (const auto& [id, value] : kFrames) {
            ASSERT_EQ(tag.GetText(id, text), S_OK) << id;
            EXPECT_EQ(Utf8Of(text), value) << id;
        }
        std::string probe;
        ASSERT_EQ(testtools::RunToolOutput({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                                            "default=noprint_wrappers=1", file.string()},
                                           &probe),
                  0);
        EXPECT_NE(probe.find("TAG:title=" + e.title + "\n"), std::string::npos) << probe;
        EXPECT_NE(probe.find("TAG:artist=" + e.artist + "\n"), std::string::npos) << probe;
        EXPECT_NE(probe.find("TAG:album=" + Utf8Of(mix) + "\n"), std::string::npos) << probe;
        EXPECT_NE(probe.find("TAG:track=" + e.track + "\n"), std::string::npos) << probe;
        EXPECT_NE(probe.find("TAG:encoder=Corvantide Mix \u00b7 LAME\n"), std::string::npos) << probe;
    }
}

// Each step failing in turn: the progress object (or OpenFile, for the first file) reports
// the error, no temporary file is left, and a file already at the target stays as it was.
TEST(Mp3SinkFailures, EachStepFailsCleanly)
{
    using Step = CMp3Encoder::Step;
    struct FailureCase {
        const char* name;
        BOOL perTrack;
        HRESULT openResult;
        HRESULT exportResult;
        std::function<void(CMp3Sink*, CTestPlayerInput&)> arrange;
        std::vector<std::string> left; // besides the files that were there
    };
    const FailureCase kCases[] = {
        {"encoder init", FALSE, CMp3Encoder::kHrEncoderInit, S_OK,
         [](CMp3Sink* s, CTestPlayerInput&) { s->SetEncoderFaultHookForTest([](Step st) { return st == Step::Init; }); },
         {}},
        {"encoder init of the second track", TRUE, S_OK, CMp3Encoder::kHrEncoderInit,
         [](CMp3Sink* s, CTestPlayerInput&) {
             int inits = 0;
             s->SetEncoderFaultHookForTest([inits](Step st) mutable { return st == Step::Init && ++inits == 2; });
         },
         {"001 - A - B.mp3"}},
        {"encoding a block", FALSE, S_OK, CMp3Encoder::kHrEncode,
         [](CMp3Sink* s, CTestPlayerInput&) {
             int blocks = 0;
             s->SetEncoderFaultHookForTest([blocks](Step st) mutable { return st == Step::Encode && ++blocks == 3; });
         },
         {}},
        {"a write: disk full", FALSE, S_OK, CAtomicFileWriter::kHrDiskFull,
         [](CMp3Sink* s, CTestPlayerInput&) {
             int writes = 0;
             s->SetFileFaultHookForTest([writes](RiffIoStep st) mutable { return st == RiffIoStep::Write && ++writes == 4 ? ENOSPC : 0; });
         },
         {}},
        {"the final flush", FALSE, S_OK, CMp3Encoder::kHrFlush,
         [](CMp3Sink* s, CTestPlayerInput&) { s->SetEncoderFaultHookForTest([](Step st) { return st == Step::Flush; }); },
         {}},
        {"the rename", FALSE, S_OK, CAtomicFileWriter::HResultFromErrno(EXDEV),
         [](CMp3Sink* s, CTestPlayerInput&) {
             s->SetFileFaultHookForTest([](RiffIoStep st) { return st == RiffIoStep::Rename ? EXDEV : 0; });
         },
         {}},
        {"the input", FALSE, S_OK, E_FAIL,
         [](CMp3Sink*, CTestPlayerInput& input) { input.m_failAfterBytes.store(300000); }, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = Scratch("failure");
        const fs::path target = folder / "mix.mp3";
        std::ofstream(target, std::ios::binary) << "the user's earlier file";
        const std::vector<BYTE> before = ReadAll(target);
        CTestPlayerInput input(2, 2 * 705600);
        CMp3Sink* sink = new CMp3Sink();
        const CCVString a(u"A"), b(u"B"), cc(u"C"), d(u"D");
        if (c.perTrack) {
            sink->AddTrack(705600, &a, &b, nullptr);
            sink->AddTrack(2 * 705600, &cc, &d, nullptr);
        }
        c.arrange(sink, input);
        CProgressStatus* progress = new CProgressStatus();
        sink->SetInput(&input, 0);
        sink->SetCallback(progress);
        const CCVString path = ToCv(target);
        EXPECT_EQ(sink->OpenFile(&path, c.perTrack), c.openResult);
        if (SUCCEEDED(c.openResult)) {
            EXPECT_EQ(WaitForExport(progress, [&] { return input.m_outputRuns.load(); }), c.exportResult);
            EXPECT_EQ(progress->GetCompletion(), E_FAIL);
        } else {
            EXPECT_EQ(progress->GetCompletion(), S_FALSE); // nothing started
        }
        EXPECT_FALSE(input.m_active.load());
        sink->Release();
        progress->Release();
        std::vector<std::string> expected = c.left;
        expected.push_back("mix.mp3");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Entries(folder), expected);
        EXPECT_EQ(ReadAll(target), before);
    }
}

TEST(Mp3SinkFailures, CancelBetweenBlocksLeavesNoFile)
{
    const fs::path folder = Scratch("cancel");
    CTestPlayerInput input(2, 20 * 176400);
    CProgressStatus* progress = new CProgressStatus();
    input.m_onRead = [&](ULONGLONG read) {
        if (read >= 3 * CMp3Sink::kBlockBytes)
            progress->RequestCancel();
    };
    CMp3Sink* sink = new CMp3Sink();
    sink->SetInput(&input, 0);
    sink->SetCallback(progress);
    const CCVString path = ToCv(folder / "mix.mp3");
    ASSERT_EQ(sink->OpenFile(&path, FALSE), S_OK);
    EXPECT_EQ(WaitForExport(progress, [&] { return input.m_outputRuns.load(); }), S_OK);
    EXPECT_EQ(progress->GetCompletion(), S_OK);
    EXPECT_EQ(input.m_bytesRead.load(), 3 * CMp3Sink::kBlockBytes);
    EXPECT_TRUE(Entries(folder).empty());
    sink->Release();
    progress->Release();
}

TEST(Mp3SinkFailures, OpenFileRefusesWhatItCannotWrite)
{
    const fs::path folder = Scratch("open");
    const CCVString path = ToCv(folder / "mix.mp3");
    CProgressStatus* progress = new CProgressStatus();
    struct OpenCase {
        const char* name;
        bool callback, input;
        int sampleKind;
        BOOL perTrack;
        HRESULT result;
    };
    static constexpr OpenCase kCases[] = {
        {"no callback", false, true, 2, FALSE, E_FAIL},
        {"no input", true, false, 2, FALSE, E_FAIL},
        {"one file per track without a track end", true, true, 2, TRUE, E_FAIL},
        {"a 24-bit input", true, true, 24, FALSE, CMp3Sink::kHrUnsupportedFormat},
        {"float input", true, true, 1, FALSE, S_OK},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CTestPlayerInput input(c.sampleKind == 24 ? 2 : c.sampleKind, 44100 * 8);
        struct Input24 : CTestPlayerInput {
            using CTestPlayerInput::CTestPlayerInput;
            HRESULT GetFormat(WAVEFORMATEX* f) override
            {
                *f = {WAVE_FORMAT_PCM, 2, 44100, 44100 * 6, 6, 24, 0};
                return S_OK;
            }
        } input24(2, 44100 * 6);
        CTestPlayerInput* used = c.sampleKind == 24 ? &input24 : &input;
        CMp3Sink* sink = new CMp3Sink();
        if (c.callback)
            sink->SetCallback(progress);
        if (c.input)
            sink->SetInput(used, 0);
        progress->Reset();
        EXPECT_EQ(sink->OpenFile(&path, c.perTrack), c.result);
        if (SUCCEEDED(c.result))
            EXPECT_EQ(WaitForExport(progress, [&] { return used->m_outputRuns.load(); }), S_OK);
        sink->Release();
        if (FAILED(c.result))
            EXPECT_TRUE(Entries(folder).empty());
        fs::remove(folder / "mix.mp3");
    }
    progress->Release();
}

// The export path as the front end drives it: the player makes the MP3 output of the module,
// hands it the profile and the encoder text, and with publishing set hands the watcher the
// publisher's progress, which completes once the render (and, had the settings asked for it,
// the upload) is done.
TEST_F(Mp3SinkExport, PlayManagerExportsAnMp3AndPublishes)
{
    ASSERT_NE(s_clicks, nullptr);
    playertest::OpenScratchSettings("mp3export");
    playertest::CTestEngine engine;
    playertest::UseNullDeviceOutput(engine.Player());
    // The export dialog's lists offer the module's type and its profiles.
    int id = 0, extra = 0;
    CCVString name, extension;
    // (The program folder may hold other writers' components too: the type is looked for.)
    int index = 0;
    while (engine.Player()->GetExportType(index, &id, &name, &extension) == S_OK && id != 3)
        ++index;
    ASSERT_EQ(id, 3) << "no MP3 export type listed";
    EXPECT_EQ(Utf8Of(name), "Mixed MP3 File");
    EXPECT_EQ(Utf8Of(extension), "mp3");
    ASSERT_EQ(engine.Player()->GetExportFormat(3, 5, &id, &name, &extra), S_OK);
    EXPECT_EQ(id, 13);
    EXPECT_EQ(Utf8Of(name), "MP3 VBR V0 (about 245 kbit/s)");
    EXPECT_EQ(engine.Player()->GetExportFormat(3, 6, &id, &name, &extra), E_FAIL);
    CPlayManager* pm = new CPlayManager(&engine, 0, nullptr);
    const fs::path folder = Scratch("playmanager");
    // Two bare items (nothing heard) of 3 s each are enough for the path.
    CVectorArray<CSmartPtr<CPlayItem>> items;
    for (int i = 0; i < 2; ++i) {
        CSmartPtr<CPlayItem> item(new CPlayItem());
        item->SetStart(i * 3 * kSecondUs);
        item->SetEnd((i + 1) * 3 * kSecondUs);
        item->SetPlayRange(i * 3 * kSecondUs, (i + 1) * 3 * kSecondUs);
        item->SetInnerRange(i * 3 * kSecondUs, (i + 1) * 3 * kSecondUs);
        items.Add(item);
    }
    pm->SetPlayItems(items);
    struct Case {
        bool publish;
        const char* file;
    };
    for (const Case c : {Case{false, "export.mp3"}, Case{true, "show.mp3"}}) {
        SCOPED_TRACE(c.file);
        CIdBstrList list;
        list.Add(PUBLISH_SHOW_TITLE, CCVString(u"Show"));
        list.Add(PUBLISH_AUDIO_FILE_NAME, CCVString(u"show.mp3"));
        PLAYER_EXPORTSETTINGS settings;
        settings.typeId = 3;
        settings.formatId = 11;
        settings.title = CCVString(u"Show");
        settings.encoderText = CCVString(u"LAME 320 via Corvantide");
        settings.publish = c.publish ? 1 : 0;
        settings.publishArg = &list;
        IProgressStatus* progress = nullptr;
        const fs::path target = folder / c.file;
        ASSERT_EQ(pm->ExportToFile(ToCv(target), &settings, nullptr, &progress), S_OK);
        ASSERT_NE(progress, nullptr);
        pm->Update();
        EXPECT_EQ(WaitForExport(progress, [] { return 0; }), S_OK);
        EXPECT_EQ(progress->GetCompletion(), S_OK);
        progress->Release();
        EXPECT_EQ(pm->EndExport(), S_OK);
        CID3Tag tag;
        ASSERT_EQ(tag.Load(ToCv(target)), S_OK);
        CCVString text;
        EXPECT_EQ(tag.GetText("TSSE", text), S_OK);
        EXPECT_EQ(Utf8Of(text), "LAME 320 via Corvantide");
        EXPECT_EQ(tag.GetText("TIT2", text), S_OK);
        EXPECT_EQ(Utf8Of(text), "Show");
        EXPECT_EQ(long(DecodeWithMp3Source(target).size() / 2), 6 * kRate);
        // Without automatic upload nothing is sent and no page address is handed back.
        EXPECT_EQ(list.m_entries.size(), 2u);
    }
    pm->Shutdown();
    pm->NondelegatingRelease();
}

} // namespace
