// The CD-R output against a test burner component (CvTestCdrBurner.so, loaded by the burner's
// class id from a scratch folder where it stands under the burner's file name): track layout,
// CD-Text, the rendered bytes, progress, a second burn from the finished tracks, failures,
// abort and the bounded waits; and, without the component, CD writing not available.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "CLocalCoCreate.h"
#include "CPlayerOutputCdr.h"
#include "DeviceTestSupport.h"
#include "TestCdrBurnerModule.h"
#include "Utf.h"

namespace fs = std::filesystem;

namespace {

constexpr ULONGLONG kSecond = 44100 * 4;

fs::path Scratch(const std::string& name)
{
    const char* base = std::getenv("CV_TEST_TMP");
    fs::path folder = fs::path(base ? base : "/tmp") / ("CdrOutputTests-" + std::to_string(getpid())) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

CCVString ToCv(const std::string& text)
{
    return CCVString(Utf8ToUtf16(text).c_str());
}

std::u16string Wide(const WCHAR* text)
{
    return std::u16string(text);
}

// Puts the test burner in a scratch folder as DiscBurner.so and points the loader there.
class CdrOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_modules = Scratch("modules");
        ASSERT_NO_FATAL_FAILURE(cdrtest::InstallTestCdrBurner(m_modules, &m_log));
        m_temp = Scratch("temp");
    }
    void TearDown() override { g_localCoCreate.SetModuleFolder(nullptr); }

    // An opened output on input with the lists; its temporary folder is the scratch folder.
    CPlayerOutputCdr* Open(CTestPlayerInput& input, CPlayerOutputExportInfo* tracks, CPlayerOutputExportInfo* markers)
    {
        auto* out = new CPlayerOutputCdr();
        out->SetInput(&input, 0);
        out->SetLists(tracks, markers);
        const CCVString folder = ToCv(m_temp.string());
        out->SetTempFolder(&folder);
        EXPECT_EQ(out->Open(), S_OK);
        EXPECT_TRUE(devicetest::WaitFor([&] { return out->IsDriveReady() == S_OK || m_log->initializeCalls; }, 5000));
        return out;
    }
    // Aborts, waits for the thread and releases.
    void Finish(CPlayerOutputCdr* out)
    {
        EXPECT_EQ(out->Close(), S_OK);
        EXPECT_EQ(out->IsRunning(), S_FALSE);
        out->Release();
    }
    bool WaitBurnEnd(CPlayerOutputCdr* out)
    {
        return devicetest::WaitFor([&] { return out->GetBurnState() != S_FALSE; }, 20000);
    }

    fs::path m_modules, m_temp;
    TEST_CDR_LOG* m_log = nullptr;
};

TEST(CdrTrackLengths, RoundedToSectorsAndRaisedToFourSeconds)
{
    struct Case {
        std::vector<LONGLONG> ends;
        std::vector<unsigned> lengths;
    } cases[] = {
        // 1 s, 2 s and 10 s: each raised to four seconds; the later ones come out below four
        // seconds (the second even negative) once the earlier ones were raised.
        {{1000000, 2000000, 10000000}, {705600, 705600, 705600}},
        // 4146644 us is frame 182867, byte 731468: 2348 bytes past a sector boundary, rounded
        // up to the next one.
        {{4146644}, {705600 + 2352 * 11}},
        {{4146643}, {705600 + 2352 * 11}},
        // Exactly on a sector boundary stays.
        {{20000000}, {3528000}},
        {{20000000, 30000000}, {3528000, 1764000}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPlayerOutputCdr::TrackLengths(c.ends), c.lengths);
    for (unsigned length : CPlayerOutputCdr::TrackLengths({12345678, 23456789, 99999999}))
        EXPECT_EQ(length % 2352, 0u);
}

TEST_F(CdrOutputTest, BurnsTracksWithTextAndProgress)
{
    CTestPlayerInput input(2, 30 * kSecond);
    auto* tracks = new CPlayerOutputExportInfo();
    tracks->AddItem(10000000, ToCv("First"), ToCv("Artist One"), CCVString());
    tracks->AddItem(12000000, ToCv("Short"), ToCv("Artist Two"), CCVString());
    tracks->AddItem(30000000, ToCv("Last"), ToCv("Artist Three"), CCVString());
    CPlayerOutputCdr* out = Open(input, tracks, nullptr);
    tracks->Release();
    // Open's wait ends once the burner was initialised; the drive is ready a moment later.
    ASSERT_TRUE(devicetest::WaitFor([&] { return out->IsDriveReady() == S_OK; }, 10000));
    CCVString name;
    EXPECT_EQ(out->GetDriveName(1, &name), S_OK);
    EXPECT_EQ(name.ToUtf8(), "Test Drive B");
    EXPECT_EQ(out->GetDriveName(2, &name), E_FAIL);
    int speed = 0;
    EXPECT_EQ(out->GetSupportedSpeed(0, &speed), S_OK);
    EXPECT_EQ(speed, 24);
    EXPECT_EQ(out->GetSupportedSpeed(3, &speed), E_FAIL);
    EXPECT_EQ(out->GetSupportedSpeed(40, &speed), E_FAIL);
    EXPECT_EQ(out->SelectDrive(1), S_OK);
    EXPECT_EQ(m_log->lastSelectedDrive, 1);
    out->SetWriteSpeed(0x10008);
    out->SetTestWrite(FALSE);

    EXPECT_EQ(out->StartBurn(), S_OK);
    ASSERT_TRUE(WaitBurnEnd(out));
    EXPECT_EQ(out->GetBurnState(), S_OK);
    float fraction = 0;
    out->GetProgress(&fraction);
    EXPECT_FLOAT_EQ(fraction, 1.001f);

    // Ends at 10 s, 12 s and 30 s: 10 s, then 2 s raised to four, then the rest.
    ASSERT_EQ(m_log->trackCount, 3);
    const unsigned expected[] = {1764000, 705600, 5292000 - 1764000 - 705600};
    const char16_t* titles[] = {u"First", u"Short", u"Last"};
    const char16_t* performers[] = {u"Artist One", u"Artist Two", u"Artist Three"};
    ULONGLONG total = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_log->tracks[i].bytes, expected[i]) << i;
        EXPECT_EQ(m_log->tracks[i].bytes % 2352, 0u);
        EXPECT_EQ(Wide(m_log->tracks[i].title), titles[i]);
        EXPECT_EQ(Wide(m_log->tracks[i].performer), performers[i]);
        EXPECT_EQ(m_log->tracks[i].wide, 1);
        total += m_log->tracks[i].bytes;
    }
    EXPECT_EQ(m_log->bytesWritten, total);
    EXPECT_EQ(input.m_bytesRead.load(), total);
    EXPECT_EQ(Wide(m_log->workingDir), Utf8ToUtf16(m_temp.string()));
    EXPECT_EQ(m_log->burnSpeed, 8);
    EXPECT_EQ(m_log->burnTestFlag, 0);
    ASSERT_GE(m_log->progressCount, 3);
    EXPECT_EQ(m_log->progressValues[0], 0);
    for (int i = 1; i < m_log->progressCount; ++i)
        EXPECT_GT(m_log->progressValues[i], m_log->progressValues[i - 1]);
    EXPECT_EQ(m_log->progressValues[m_log->progressCount - 2], 10000);
    EXPECT_EQ(m_log->progressValues[m_log->progressCount - 1], kCdrProgressDone);

    // A second burn uses the finished tracks without rendering again.
    const int writes = m_log->writeCalls;
    EXPECT_EQ(out->StartBurn(), S_OK);
    ASSERT_TRUE(devicetest::WaitFor([&] { return m_log->burnCalls == 2; }, 10000));
    EXPECT_EQ(m_log->writeCalls, writes);
    Finish(out);
    EXPECT_EQ(m_log->shutdownCalls, 1);
    EXPECT_EQ(m_log->liveObjects, 0);
}

TEST_F(CdrOutputTest, MarkerSplitAndEmptyListGiveTheirTracks)
{
    CTestPlayerInput input(2, 5 * kSecond + 100);
    auto* tracks = new CPlayerOutputExportInfo();
    auto* markers = new CPlayerOutputExportInfo();
    markers->AddItem(5000000, ToCv("Marker"), ToCv("Someone"), CCVString());
    CPlayerOutputCdr* out = Open(input, tracks, markers);
    EXPECT_EQ(out->UseMarkerSplit(), S_OK);
    EXPECT_EQ(out->IsMarkerSplit(), S_OK);
    EXPECT_EQ(out->StartBurn(), S_OK);
    ASSERT_TRUE(WaitBurnEnd(out));
    ASSERT_EQ(m_log->trackCount, 1);
    EXPECT_EQ(m_log->tracks[0].bytes, 882000u);
    EXPECT_EQ(Wide(m_log->tracks[0].title), u"Marker");

    // The empty track list: one untitled track of the whole stream, rounded up to a sector.
    EXPECT_EQ(out->UseTrackSplit(), S_OK);
    EXPECT_EQ(out->StartBurn(), S_OK);
    ASSERT_TRUE(devicetest::WaitFor([&] { return m_log->burnCalls == 2; }, 10000));
    ASSERT_EQ(m_log->trackCount, 1);
    EXPECT_EQ(m_log->tracks[0].bytes, (5 * kSecond + 100 + 2351) / 2352 * 2352);
    EXPECT_EQ(Wide(m_log->tracks[0].title), u"");
    Finish(out);
    tracks->Release();
    markers->Release();
}

TEST_F(CdrOutputTest, FailuresAreReported)
{
    struct Case {
        const char* name;
        int failInitialize, failWriteAfter, failBurn;
        int discFlagBit;
        int lastError;
    } cases[] = {
        {"initialise", 1, 0, 0, 4, 0},
        {"write", 0, 100000, 0, 0, 1},
        {"burn", 0, 0, 1, 0, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(m_log, 0, sizeof(*m_log));
        m_log->failInitialize = c.failInitialize;
        m_log->failWriteAfterBytes = c.failWriteAfter;
        m_log->failBurn = c.failBurn;
        CTestPlayerInput input(2, 6 * kSecond);
        CPlayerOutputCdr* out = Open(input, nullptr, nullptr);
        if (!c.failInitialize)
            EXPECT_EQ(out->StartBurn(), S_OK);
        ASSERT_TRUE(devicetest::WaitFor([&] { return out->GetBurnState() == E_FAIL; }, 10000));
        int flags = 0, minutes = 0, code = -1;
        out->GetDiscStatus(&flags, &minutes);
        EXPECT_EQ(flags & 4, c.discFlagBit);
        out->GetLastError(&code);
        EXPECT_EQ(code, c.lastError);
        // After a failed initialisation the thread is not idle: selecting a drive is refused
        // at once instead of waiting for ever.
        if (c.failInitialize)
            EXPECT_EQ(out->SelectDrive(1), E_FAIL);
        Finish(out);
        EXPECT_EQ(m_log->burnCalls, c.failBurn ? 1 : 0);
    }
}

TEST_F(CdrOutputTest, AbortDuringRenderingEndsWithoutBurn)
{
    CTestPlayerInput input(2, 600 * kSecond);
    input.m_onRead = [](ULONGLONG) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    CPlayerOutputCdr* out = Open(input, nullptr, nullptr);
    EXPECT_EQ(out->StartBurn(), S_OK);
    ASSERT_TRUE(devicetest::WaitFor([&] { return m_log->writeCalls > 0; }, 10000));
    EXPECT_EQ(out->Abort(), S_OK);
    EXPECT_EQ(out->IsAborted(), S_OK);
    ASSERT_TRUE(devicetest::WaitFor([&] { return out->IsRunning() == S_FALSE; }, 10000));
    EXPECT_EQ(m_log->burnCalls, 0);
    EXPECT_GE(m_log->abortResets, 1);
    EXPECT_GE(m_log->resetCalls, 2);
    Finish(out);
}

TEST_F(CdrOutputTest, TrackFilesGoToTheDataFolderWhenTheStoredOneIsGone)
{
    const fs::path data = Scratch("data");
    setenv("XDG_DATA_HOME", data.string().c_str(), 1);
    const CCVString folder = CPlayerOutputCdr::WorkingFolder(ToCv((m_temp / "missing").string()));
    const std::string text = folder.ToUtf8();
    EXPECT_EQ(text.rfind(data.string(), 0), 0u) << text;
    EXPECT_TRUE(fs::is_directory(text));
    EXPECT_EQ(CPlayerOutputCdr::WorkingFolder(ToCv(m_temp.string())).ToUtf8(), m_temp.string());
    unsetenv("XDG_DATA_HOME");
}

TEST(CdrOutputNoComponent, OpenFailsWithoutTheBurner)
{
    // A module folder without DiscBurner.so (the program folder has the real one).
    g_localCoCreate.SetModuleFolder(Scratch("no-modules").string().c_str());
    CTestPlayerInput input(2, kSecond);
    auto* out = new CPlayerOutputCdr();
    out->SetInput(&input, 0);
    EXPECT_TRUE(FAILED(out->Open()));
    EXPECT_EQ(out->IsRunning(), S_FALSE);
    out->Release();
    g_localCoCreate.SetModuleFolder(nullptr);
}

} // namespace
