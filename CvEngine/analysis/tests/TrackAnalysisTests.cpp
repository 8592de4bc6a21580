// The track analysis driver (CProfileBuilder::AnalyzeTrack, AnalyzeTrackLite, FeedPcm): files
// made byte by byte and by ffmpeg (64-bit float wave among them), analysed through catalog
// items; the file's rate kept in the results; the blocks fed; progress; cancellation, failed
// reads and refused formats leaving no cache file; FIFOs refused at once; the streaming reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "AnalysisTestKit.h"
#include "CCatItem.h"
#include "CAnalysisSignalConverter.h"
#include "CFingerprint.h"
#include "CID3Tag.h"
#include "CMusicFileTags.h"
#include "CPlotFile.h"
#include "CPlotFileManager.h"
#include "CProfileBuilder.h"
#include "CUiUpdateQueue.h"
#include "CVorbisCommentReader.h"
#include "CWaveReader.h"
#include "IMusicTagReceiver.h"
#include "ProfileProgressContext.h"
#include "TestSignals.h"
#include "TestTools.h"

using namespace cvtest;

namespace {

// A reader over a float signal that records its largest read, fails every read from a byte
// position on, or cancels a builder once a position is passed.
class CWatchedReader : public CTestPcmReader {
public:
    explicit CWatchedReader(const std::vector<float>& samples) : CTestPcmReader(samples) {}
    HRESULT Read(void* buffer, INT64 position, DWORD count) override
    {
        m_largestRead = std::max(m_largestRead, count);
        if (m_cancelAt >= 0 && position >= m_cancelAt && m_builder != nullptr)
            m_builder->Cancel();
        if (m_failAt >= 0 && position >= m_failAt)
            return E_FAIL;
        return CTestPcmReader::Read(buffer, position, count);
    }
    DWORD m_largestRead = 0;
    INT64 m_failAt = -1;
    INT64 m_cancelAt = -1;
    CProfileBuilder* m_builder = nullptr;
};

CCatItem* MakeItem(const std::string& path)
{
    CCatItem* item = new CCatItem(nullptr, Wide(path));
    item->SetCatalogId(7);
    return item;
}

struct DriverFileCase {
    const char* name;
    DWORD rate;       // the file's rate (48000 made from the 44100 wave by ffmpeg)
    WORD channels;
    size_t extraSamples; // beyond 32 s at 44100
    const char* codec = nullptr; // the sample format ffmpeg writes the file in; NULL: 16-bit
    WORD bits = 16;
};

class AnalysisDriverFile : public ::testing::TestWithParam<DriverFileCase> {};

// The cache file is written and holds what the results say; length and positions are at the
// file's rate; the tempo and the first beat are the signal's.
TEST_P(AnalysisDriverFile, WritesCacheFileAtTheFilesRate)
{
    const DriverFileCase& c = GetParam();
    ScratchFolder folder(std::string("driver-") + c.name);
    KickBassSpec pattern;
    pattern.bpm = 126.0;
    KickBassSignal signal = MakeKickAndBass(pattern);
    signal.samples.resize(signal.samples.size() + c.extraSamples, 0.0f);
    const std::string source = folder.Path("source.wav");
    ASSERT_TRUE(WriteWave16(source, signal.samples, kRate, c.channels));
    std::string path = source;
    if (c.rate != kRate || c.codec != nullptr) {
        path = folder.Path("converted.wav");
        ASSERT_TRUE(RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-i", source, "-ar", std::to_string(c.rate), "-c:a",
                                c.codec != nullptr ? c.codec : "pcm_s16le", path}));
    }
    CWaveReader* probe = new CWaveReader();
    ASSERT_EQ(probe->Open(Wide(path).GetText(), TRUE), S_OK);
    INT64 frames = 0;
    probe->GetLengthFrames(&frames);
    probe->Close();
    probe->Release();

    CPlotFileManager cacheFiles; // beside the music file
    CCatItem* item = MakeItem(path);
    CProfileBuilder builder;
    CProfResults results;
    CFingerprint* shortPrint = new CFingerprint();
    CFingerprint* longPrint = new CFingerprint();
    PROFILE_TRACK_DETAIL detail;
    EXPECT_TRUE(builder.AnalyzeTrack(nullptr, item, &cacheFiles, &results, shortPrint, longPrint, &detail));
    EXPECT_EQ(builder.GetLastResult(), S_OK);

    EXPECT_EQ(results.GetLength(), frames);
    EXPECT_EQ(results.GetSampleRate(), c.rate);
    EXPECT_NEAR(results.GetTempo(), 126.0, 0.2);
    const double firstBeat = static_cast<double>(results.GetFirstBeat()) / c.rate;
    EXPECT_NEAR(firstBeat, signal.beats[0], 0.012);
    // Only whole blocks of the analysis signal are fed.
    const INT64 outputFrames = frames * 44100 / c.rate;
    EXPECT_EQ(detail.spectral.GetCount(), outputFrames / 256);
    EXPECT_EQ(detail.analysedFrames, outputFrames / 256 * 256);
    EXPECT_EQ(results.GetBitRate(), static_cast<LONG>(c.rate * c.bits * c.channels));

    // The cache file beside the music file, read back.
    CCVString cachePath;
    ASSERT_TRUE(CPlotFileManager::GetSideFileName(&cachePath, Wide(path)));
    EXPECT_TRUE(results.GetPath().Equals(cachePath.GetText()));
    CPlotFile* file = nullptr;
    ASSERT_TRUE(cacheFiles.OpenPlotFileAt(cachePath, &file));
    CProfResults stored;
    EXPECT_TRUE(file->ReadProfile(&stored, nullptr, nullptr));
    EXPECT_EQ(stored.GetTempo(), results.GetTempo());
    EXPECT_EQ(stored.GetFirstBeat(), results.GetFirstBeat());
    EXPECT_TRUE(file->ReadPlot());
    EXPECT_EQ(file->GetFrameCount(), detail.overview.GetFrameCount());
    cacheFiles.ClosePlotFile(file);

    shortPrint->Release();
    longPrint->Release();
    item->Release();
}

INSTANTIATE_TEST_SUITE_P(Files, AnalysisDriverFile,
                         ::testing::Values(DriverFileCase{"mono44", 44100, 1, 0},
                                           DriverFileCase{"stereo44_partial_block", 44100, 2, 255},
                                           DriverFileCase{"mono48_ffmpeg", 48000, 1, 100},
                                           DriverFileCase{"stereo44_float64_ffmpeg", 44100, 2, 0, "pcm_f64le", 64}),
                         [](const auto& info) { return std::string(info.param.name); });

// The last partial block is not analysed: loud noise in it changes nothing, and a signal of a
// whole number of blocks loses none.
TEST(AnalysisDriver, OnlyWholeBlocksAreFed)
{
    std::vector<float> exact(256 * 400);
    for (size_t i = 0; i < exact.size(); ++i)
        exact[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    std::vector<float> longer = exact;
    Rng rng;
    for (int i = 0; i < 255; ++i)
        longer.push_back(static_cast<float>(rng.Uniform()));

    AnalysisRun a;
    AnalysisRun b;
    Analyze(exact, &a);
    Analyze(longer, &b);
    ASSERT_EQ(a.spectral.GetCount(), 400);
    ASSERT_EQ(b.spectral.GetCount(), 400);
    EXPECT_EQ(a.analysedFrames, 256 * 400);
    for (int k = 0; k < 400; ++k) {
        float va = 0, vb = 0;
        a.spectral.GetValue(k, &va);
        b.spectral.GetValue(k, &vb);
        ASSERT_EQ(va, vb) << k;
    }
    // The last whole block was fed (a signal one block shorter has one value fewer).
    float last = 0;
    a.spectral.GetValue(399, &last);
    EXPECT_GT(last, 0.0f);
}

// Progress: 1000 + percent with the catalog id, 0 at the first block and then every 2000 blocks
// (k * 94 / blocks), then 95, 98, 99 and 100.
TEST(AnalysisDriver, ReportsProgressEvery2000Blocks)
{
    KickBassSpec pattern;
    pattern.seconds = 40.0;
    const KickBassSignal signal = MakeKickAndBass(pattern);
    CTestPcmReader reader(signal.samples);
    CTestProfileItem item(&reader);
    CUiUpdateQueue* queue = new CUiUpdateQueue(nullptr);
    PROFILE_PROGRESS_CONTEXT context;
    context.pEngine = queue;
    context.catalogId = 4242;
    CProfileBuilder builder;
    CProfResults results;
    builder.AnalyzeTrack(&context, &item, nullptr, &results, nullptr, nullptr);
    EXPECT_EQ(builder.GetLastResult(), CProfileBuilder::kHrCacheNotWritten); // no cache manager

    const INT64 blocks = static_cast<INT64>(signal.samples.size()) / 256;
    std::vector<LONG> expected = {0}; // AnalyzeTrack's own 0 before the feed
    for (INT64 k = 0; k < blocks; k += 2000)
        expected.push_back(static_cast<LONG>(k * 94 / blocks));
    for (LONG p : {95, 98, 99, 100})
        expected.push_back(p);
    std::vector<LONG> got;
    UIUPDATE_MSG msg{};
    while (queue->GetMessageW(&msg.code, &msg.value) == S_OK) {
        EXPECT_EQ(msg.value, 4242u);
        got.push_back(msg.code - UIUPDATE_PROFILE_PROGRESS);
    }
    // The first two zeros are one (code, value) pair: the queue keeps one while it is unread.
    expected.erase(expected.begin());
    EXPECT_EQ(got, expected);
    queue->Release();
}

struct FailureCase {
    const char* name;
    INT64 failAt;   // read failure from this byte
    INT64 cancelAt; // cancel once a read passes this byte
    HRESULT expected;
};

class AnalysisDriverFailure : public ::testing::TestWithParam<FailureCase> {};

// A cancel between blocks or a failed read ends the run without a cache file (and without a
// temporary beside it); a failed read is told apart from a cancel.
TEST_P(AnalysisDriverFailure, LeavesNoCacheFile)
{
    const FailureCase& c = GetParam();
    ScratchFolder folder(std::string("driver-fail-") + c.name);
    KickBassSpec pattern;
    const KickBassSignal signal = MakeKickAndBass(pattern);
    CWatchedReader reader(signal.samples);
    CProfileBuilder builder;
    reader.m_failAt = c.failAt;
    reader.m_cancelAt = c.cancelAt;
    reader.m_builder = &builder;
    CTestProfileItem item(&reader, Wide(folder.Path("signal.wav")).GetText());
    CPlotFileManager cacheFiles;
    CProfResults results;
    EXPECT_FALSE(builder.AnalyzeTrack(nullptr, &item, &cacheFiles, &results, nullptr, nullptr));
    EXPECT_EQ(builder.GetLastResult(), c.expected);
    EXPECT_EQ(folder.FileCount(), 0u);
    // The feed streams: no read is larger than the driver's read size.
    EXPECT_LE(reader.m_largestRead, CProfileBuilder::kReadBytes);
    EXPECT_GT(reader.m_largestRead, 0u);
}

INSTANTIATE_TEST_SUITE_P(Runs, AnalysisDriverFailure,
                         ::testing::Values(FailureCase{"cancel_mid_feed", -1, 2000000, CProfileBuilder::kHrCancelled},
                                           FailureCase{"cancel_first_read", -1, 0, CProfileBuilder::kHrCancelled},
                                           FailureCase{"read_fails_mid_file", 1000000, -1, CProfileBuilder::kHrReadFailed},
                                           FailureCase{"read_fails_at_once", 0, -1, CProfileBuilder::kHrReadFailed}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files the analysis cannot take: gone, not audio, a rate outside what the converter takes.
TEST(AnalysisDriver, UnreadableFilesGiveDistinctCodes)
{
    ScratchFolder folder("driver-unreadable");
    const std::string garbage = folder.Path("garbage.wav");
    FILE* f = std::fopen(garbage.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("this is no wave file at all, only text", f);
    std::fclose(f);
    const std::string slow = folder.Path("slow.wav");
    ASSERT_TRUE(WriteWave16(slow, std::vector<float>(40000, 0.1f), 4000));

    const struct {
        std::string path;
        HRESULT expected;
    } cases[] = {
        {folder.Path("missing.wav"), CProfileBuilder::kHrNoReader},
        {garbage, CProfileBuilder::kHrNoReader},
        {slow, CAnalysisSignalConverter::kHrRateUnsupported},
    };
    CPlotFileManager cacheFiles;
    for (const auto& c : cases) {
        CCatItem* item = MakeItem(c.path);
        CProfileBuilder builder;
        CProfResults results;
        EXPECT_FALSE(builder.AnalyzeTrack(nullptr, item, &cacheFiles, &results, nullptr, nullptr)) << c.path;
        EXPECT_EQ(builder.GetLastResult(), c.expected) << c.path;
        item->Release();
    }
    EXPECT_EQ(folder.FileCount(), 2u); // the two inputs, no cache file
}

// A FIFO named like a music file (no writer ever comes) is refused at once by the analysis
// (wave reader, both decoder modules) and by the tag readers, instead of blocking them.
TEST(AnalysisDriver, FifosNamedLikeMusicAreRefusedAtOnce)
{
    ScratchFolder folder("driver-fifo");
    CPlotFileManager cacheFiles;
    class CNoTags : public IMusicTagReceiver {
    public:
        void SetTagText(DWORD, const CCVString&) override { ++m_texts; }
        int m_texts = 0;
    } receiver;
    for (const char* name : {"fifo.wav", "fifo.mp3", "fifo.flac", "fifo.ogg"}) {
        SCOPED_TRACE(name);
        testtools::ScopedFifo fifo(folder.Path(name));
        ASSERT_TRUE(fifo.IsMade());
        const CCVString path = Wide(fifo.Path());
        auto refusedAtOnce = [&](const std::function<void()>& call) {
            EXPECT_TRUE(testtools::ReturnsWithoutAWriter(fifo.Path(), call)) << "waited for a writer";
        };
        refusedAtOnce([&] {
            CCatItem* item = MakeItem(fifo.Path());
            CProfileBuilder builder;
            CProfResults results;
            EXPECT_FALSE(builder.AnalyzeTrack(nullptr, item, &cacheFiles, &results, nullptr, nullptr));
            EXPECT_EQ(builder.GetLastResult(), CProfileBuilder::kHrNoReader);
            item->Release();
        });
        refusedAtOnce([&] {
            CWaveReader* reader = new CWaveReader();
            EXPECT_EQ(reader->Open(path.GetText(), FALSE), E_FAIL);
            reader->Release();
        });
        refusedAtOnce([&] { EXPECT_FALSE(CMusicFileTags::ReadMp3Tags(path, &receiver)); });
        refusedAtOnce([&] {
            CID3Tag tag;
            EXPECT_EQ(tag.Load(path), CID3Tag::kHrCannotOpen);
        });
        refusedAtOnce([&] {
            CVorbisCommentReader comments;
            EXPECT_EQ(comments.Load(path), E_FAIL);
        });
    }
    EXPECT_EQ(receiver.m_texts, 0);
}

// AnalyzeTrackLite finds the short fingerprint of a file in a copy that starts 1000 samples later, and
// leaves the offset alone when the fingerprint is not there.
TEST(AnalysisDriver, LiteRunFindsTheFingerprintOffset)
{
    KickBassSpec pattern;
    pattern.seconds = 20.0;
    const KickBassSignal signal = MakeKickAndBass(pattern);
    CTestPcmReader reader(signal.samples);
    CTestProfileItem item(&reader);
    CProfileBuilder builder;
    CProfResults results;
    CFingerprint* print = new CFingerprint();
    builder.AnalyzeTrack(nullptr, &item, nullptr, &results, print, nullptr);

    // Within the search's reach of 2048 samples either side.
    std::vector<float> later(1000, 0.0f);
    later.insert(later.end(), signal.samples.begin(), signal.samples.end());
    CTestPcmReader laterReader(later);
    CTestProfileItem laterItem(&laterReader);
    INT64 offset = -1;
    EXPECT_TRUE(builder.AnalyzeTrackLite(nullptr, &laterItem, print, &offset));
    EXPECT_NEAR(static_cast<double>(offset), 1000.0 * 1e6 / kRate, 50.0);

    const std::vector<float> silence(kRate * 5, 0.0f);
    CTestPcmReader silentReader(silence);
    CTestProfileItem silentItem(&silentReader);
    INT64 untouched = -1;
    EXPECT_TRUE(builder.AnalyzeTrackLite(nullptr, &silentItem, print, &untouched));
    EXPECT_EQ(untouched, -1);

    builder.Cancel();
    EXPECT_FALSE(builder.AnalyzeTrackLite(nullptr, &laterItem, print, &offset));
    EXPECT_EQ(builder.GetLastResult(), CProfileBuilder::kHrCancelled);
    print->Release();
}

} // namespace
