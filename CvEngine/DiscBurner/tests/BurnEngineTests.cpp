// The burner engine over the scripted recorder: each recorder step failing in turn, the track
// declarations and files (a 100th track, writing past the lengths, working folders, clearing,
// rewinding), the speed and write-mode choices, the disc states, the check that only complete
// track files are burnt; and the module's entry points.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>

#include "CCdrBurnEngineFactory.h"
#include "CFakeCdRecorder.h"
#include "CLocalCoCreate.h"
#include "TestTools.h"
#include "Utf.h"

using namespace burntest;

namespace {

std::u16string Wide(const fs::path& path)
{
    return Utf8ToUtf16(path.string());
}

// Declares tracks of these lengths (titles "T1", "T2", ...) in folder and writes PCM for all
// of them in one call. The PCM written.
std::vector<BYTE> FillTracks(CCdrBurnEngine* burner, const fs::path& folder, const std::vector<unsigned>& lengths)
{
    EXPECT_EQ(burner->SetWorkingDirW(Wide(folder).c_str()), S_OK);
    size_t total = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        const std::u16string title = u"T" + Utf8ToUtf16(std::to_string(i + 1));
        EXPECT_EQ(burner->AddTrackW(int(i), title.c_str(), u"Someone", lengths[i]), S_OK);
        total += lengths[i];
    }
    std::vector<BYTE> pcm = MakePcm(total, 7);
    // One call covers all the tracks, so the engine has to split the data at the track boundaries:
    // for lengths 4704 and 5000, bytes 0 to 4703 belong in 0.rb and the next 5000 in 1.rb.
    EXPECT_EQ(burner->WriteAudio(pcm.data(), unsigned(pcm.size())), S_OK);
    return pcm;
}

// The defaults ask for a real write with no speed limit; a speed of 0 means the drive's highest.
CDR_BURNOPTIONS Options(WORD speed = 0, LONG testWrite = 0)
{
    return {speed, 0, testWrite};
}

// The scale the tests rely on: writing the track files takes the progress from 0 to 5000, the burn
// adds 46 for each percent (9600 at 100 percent), and a finished burn stands at 10010.
int Progress(CCdrBurnEngine* burner)
{
    int progress = -1;
    EXPECT_EQ(burner->GetProgress(&progress), S_OK);
    return progress;
}

int LastError(CCdrBurnEngine* burner)
{
    int code = -1;
    EXPECT_EQ(burner->GetLastError(&code), S_OK);
    return code;
}

// The names of the track files in folder, other files left out. They are sorted because a
// directory is read in no fixed order; the order is that of text, so 10.rb would come before 2.rb.
std::vector<std::string> TrackFiles(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".rb")
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class BurnStepFailure : public ::testing::TestWithParam<const char*> {};

// Every step of the recorder failing in turn: the call that reaches it fails with that step's
// error, nothing is finished, and the track files stay until ClearTracks.
TEST_P(BurnStepFailure, FailsWithThatStepsErrorAndKeepsTheTrackFiles)
{
    const std::string step = GetParam();
    const fs::path folder = Scratch("step-" + step);
    auto script = std::make_shared<FAKE_SCRIPT>();
    script->failStep = step;
    auto burner = MakeFakeBurner(script);
    // The tracks are filled before Initialize: declaring and writing them needs no drive, so the
    // files exist whichever recorder step fails later.
    FillTracks(burner.get(), folder, {2352 * 3, 1000});
    ASSERT_EQ(Progress(burner.get()), 5000);

    // Walks the calls in the order a user of the engine makes them and stops at the first that
    // fails. An empty name at the end would mean that the scripted failure was never noticed.
    std::string failedCall;
    if (burner->Initialize(0) != S_OK) {
        failedCall = "Initialize";
    } else {
        CDR_DRIVEINFO info{};
        if (burner->SelectDrive(0, &info) != S_OK) {
            failedCall = "SelectDrive";
        } else {
            const CDR_BURNOPTIONS options = Options();
            if (burner->Burn(&options) != S_OK)
                failedCall = "Burn";
        }
    }
    // Scanning belongs to Initialize, opening the device and reading its speeds to SelectDrive,
    // and the remaining steps are reached only by Burn.
    const std::string expectedCall = step == "scan" ? "Initialize" : step == "open" || step == "speeds" ? "SelectDrive" : "Burn";
    EXPECT_EQ(failedCall, expectedCall);
    EXPECT_EQ(LastError(burner.get()), FakeStepError(step));
    EXPECT_EQ(burner->IsFinished(), S_FALSE);
    EXPECT_NE(Progress(burner.get()), 10010);
    if (step == "close") // the write itself went through: the progress stays where it was
        EXPECT_EQ(Progress(burner.get()), 5000 + 100 * 46);
    EXPECT_EQ(TrackFiles(folder), (std::vector<std::string>{"0.rb", "1.rb"}));
    EXPECT_EQ(burner->ClearTracks(), S_OK);
    EXPECT_TRUE(TrackFiles(folder).empty());
}

// The step's name becomes the last part of the test's name, so a new entry in kFakeSteps may hold
// only characters that googletest accepts there: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EachStep, BurnStepFailure, ::testing::ValuesIn(kFakeSteps),
                         [](const auto& info) { return std::string(info.param); });

// A burner over the fake recorder, initialised, with its first writer selected.
class BurnEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is named after the running test, so the tests of this fixture do not share
        // track files.
        m_folder = Scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
        m_burner = MakeFakeBurner(m_script);
        ASSERT_EQ(m_burner->Initialize(0), S_OK);
        CDR_DRIVEINFO info{};
        ASSERT_EQ(m_burner->SelectDrive(0, &info), S_OK);
    }
    HRESULT Burn(WORD speed = 0, LONG testWrite = 0)
    {
        const CDR_BURNOPTIONS options = Options(speed, testWrite);
        return m_burner->Burn(&options);
    }

    fs::path m_folder;
    // Shared with the recorder inside m_burner. A test changes it to alter how the drive behaves,
    // also after SelectDrive, and reads from it what the engine asked for.
    std::shared_ptr<FAKE_SCRIPT> m_script = std::make_shared<FAKE_SCRIPT>();
    ComPtr<CCdrBurnEngine> m_burner;
};

// The second track's 5000 bytes are not a whole number of sectors. The file and the length given
// to the recorder stay at exactly 5000; padding the last sector is left to the recorder.
TEST_F(BurnEngineTest, BurnWritesTheTracksAndEndsFinished)
{
    const std::vector<BYTE> pcm = FillTracks(m_burner.get(), m_folder, {2352 * 2, 5000});
    EXPECT_EQ(Progress(m_burner.get()), 5000);
    EXPECT_EQ(Burn(), S_OK);
    EXPECT_EQ(Progress(m_burner.get()), 10010);
    EXPECT_EQ(m_burner->IsFinished(), S_OK);
    EXPECT_EQ(LastError(m_burner.get()), 0);
    ASSERT_EQ(m_script->tracks.size(), 2u);
    EXPECT_EQ(m_script->tracks[0].path, (m_folder / "0.rb").string());
    EXPECT_EQ(m_script->tracks[1].bytes, 5000u);
    EXPECT_EQ(m_script->tracks[1].title, "T2");
    EXPECT_EQ(m_script->tracks[1].performer, "Someone");
    // The second file starts at byte 4704 of the PCM, right behind the two sectors of the first.
    EXPECT_EQ(ReadFile(m_folder / "1.rb"), std::vector<BYTE>(pcm.begin() + 2352 * 2, pcm.end()));
    EXPECT_EQ(m_script->finishes, 1);
    // The finished state lasts until the tracks are cleared or reset.
    EXPECT_EQ(m_burner->Reset(FALSE), S_OK);
    EXPECT_EQ(m_burner->IsFinished(), S_FALSE);
}

// A CD holds at most 99 tracks, so the hundredth declaration lengthens the last one instead of
// adding another. Files are numbered from 0: the joined track is 98.rb with 2352 + 4704 = 7056
// bytes, and it keeps the title it was first declared with.
TEST_F(BurnEngineTest, HundredthTrackJoinsTrack99)
{
    std::vector<unsigned> lengths(100, 2352);
    lengths[99] = 4704;
    FillTracks(m_burner.get(), m_folder, lengths);
    ASSERT_EQ(Burn(), S_OK);
    ASSERT_EQ(m_script->tracks.size(), 99u);
    EXPECT_EQ(m_script->tracks[98].bytes, 2352u + 4704u);
    EXPECT_EQ(m_script->tracks[98].title, "T99");
    EXPECT_EQ(fs::file_size(m_folder / "98.rb"), 2352u + 4704u);
    EXPECT_FALSE(fs::exists(m_folder / "99.rb"));
}

// The two tracks have room for 3000 bytes. The first call fills track 0 and puts 1000 bytes into
// track 1; the second brings 1004 where 1000 fit, so it stores those 1000 and fails for the other
// 4.
TEST_F(BurnEngineTest, WritingPastTheDeclaredLengthsFails)
{
    ASSERT_EQ(m_burner->SetWorkingDirW(Wide(m_folder).c_str()), S_OK);
    m_burner->AddTrack(0, "One", 1000);
    m_burner->AddTrack(1, nullptr, 2000);
    const std::vector<BYTE> pcm = MakePcm(3004, 1);
    EXPECT_EQ(m_burner->WriteAudio(const_cast<BYTE*>(pcm.data()), 2000), S_OK);
    EXPECT_EQ(m_burner->WriteAudio(const_cast<BYTE*>(pcm.data()) + 2000, 1004), E_FAIL);
    // What fitted was written: both files are whole.
    EXPECT_EQ(ReadFile(m_folder / "1.rb"), std::vector<BYTE>(pcm.begin() + 1000, pcm.begin() + 3000));
    // With every track full, even a single stereo frame is refused.
    EXPECT_EQ(m_burner->WriteAudio(const_cast<BYTE*>(pcm.data()), 4), E_FAIL);
    // The refused surplus does not spoil the tracks: their files are complete, so the burn goes
    // ahead. The null title arrives at the recorder as an empty text.
    ASSERT_EQ(Burn(), S_OK);
    EXPECT_EQ(m_script->tracks[1].title, "");
}

// The limit is given in times CD speed, while the recorder gets the drive's own kB/s. A limit of
// 23 rules out 24 times and takes 16 times, 2823 kB/s; a limit of 3 is below all the speeds
// offered, so the lowest, 4 times at 706 kB/s, is used.
TEST_F(BurnEngineTest, SpeedIsTheHighestNotAboveTheMaximumElseTheLowest)
{
    // The drive offers 24, 16, 8 and 4 times.
    const struct {
        WORD maximum;
        int kBps;
    } cases[] = {{0, 4234}, {100, 4234}, {24, 4234}, {23, 2823}, {16, 2823}, {5, 706}, {4, 706}, {3, 706}, {1, 706}};
    FillTracks(m_burner.get(), m_folder, {2352});
    // The same track files serve each burn: a burn neither deletes them nor uses them up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maximum);
        ASSERT_EQ(Burn(c.maximum), S_OK);
        EXPECT_EQ(m_script->params.speedKBps, c.kBps);
    }
    // With no speeds to choose from the answer is -1, which cannot be mistaken for a speed or for
    // the 0 that stands for the highest.
    EXPECT_EQ(CCdrBurnEngine::ChooseSpeed({}, 8), -1);
}

TEST_F(BurnEngineTest, TestWriteOnlyWhereTheDriveCanSimulate)
{
    FillTracks(m_burner.get(), m_folder, {2352});
    ASSERT_EQ(Burn(0, 1), S_OK);
    EXPECT_TRUE(m_script->params.simulate);
    ASSERT_EQ(Burn(0, 0), S_OK);
    EXPECT_FALSE(m_script->params.simulate);
    // A test write the drive cannot do is not refused: the burn succeeds with simulate off, as a
    // real write. The change comes after SelectDrive and still counts, so the engine does not rely
    // on what the drive could do when it was selected.
    m_script->info.canSimulate = false;
    ASSERT_EQ(Burn(0, 1), S_OK);
    EXPECT_FALSE(m_script->params.simulate);
}

// Session at once is preferred because only it can carry CD-Text, in packs of 18 bytes. In track
// at once the titles are still declared, but no packs may be handed over.
TEST_F(BurnEngineTest, SessionAtOnceCarriesTheTextTrackAtOnceIsTheFallback)
{
    FillTracks(m_burner.get(), m_folder, {2352, 2352});
    ASSERT_EQ(Burn(), S_OK);
    EXPECT_EQ(m_script->params.mode, CdrWriteMode::Sao);
    EXPECT_FALSE(m_script->params.cdTextPacks.empty());
    EXPECT_EQ(m_script->params.cdTextPacks.size() % 18, 0u);

    m_script->info.canSao = false;
    ASSERT_EQ(Burn(), S_OK);
    EXPECT_EQ(m_script->params.mode, CdrWriteMode::Tao);
    EXPECT_TRUE(m_script->params.cdTextPacks.empty());

    m_script->info.canTao = false;
    // The earlier burns have already raised the count, so it is compared with its value here: a
    // drive with neither mode must be turned down before Start is called.
    const int starts = m_script->starts;
    EXPECT_EQ(Burn(), E_FAIL);
    EXPECT_EQ(LastError(m_burner.get()), kCdrErrNoAudioMode);
    EXPECT_EQ(m_script->starts, starts);
}

// Without any title or performer there are no packs at all, rather than packs with empty texts.
// The write mode does not depend on the text and stays session at once.
TEST_F(BurnEngineTest, UntitledTracksBurnWithoutText)
{
    ASSERT_EQ(m_burner->SetWorkingDirW(Wide(m_folder).c_str()), S_OK);
    m_burner->AddTrackW(0, nullptr, nullptr, 2352);
    std::vector<BYTE> pcm = MakePcm(2352, 3);
    ASSERT_EQ(m_burner->WriteAudio(pcm.data(), 2352), S_OK);
    ASSERT_EQ(Burn(), S_OK);
    EXPECT_EQ(m_script->params.mode, CdrWriteMode::Sao);
    EXPECT_TRUE(m_script->params.cdTextPacks.empty());
}

TEST_F(BurnEngineTest, SameWorkingFolderKeepsTheTracksAnotherDeletesThem)
{
    FillTracks(m_burner.get(), m_folder, {1000, 1000});
    // Naming the current folder again changes nothing: the files stay, and so do the declarations,
    // as the burn below shows.
    ASSERT_EQ(m_burner->SetWorkingDirW(Wide(m_folder).c_str()), S_OK);
    EXPECT_EQ(TrackFiles(m_folder), (std::vector<std::string>{"0.rb", "1.rb"}));
    ASSERT_EQ(Burn(), S_OK);

    // The narrow form names the same folder.
    ASSERT_EQ(m_burner->SetWorkingDir(m_folder.string().c_str()), S_OK);
    EXPECT_EQ(m_burner->IsFinished(), S_OK);

    const fs::path other = Scratch("other-folder");
    // Another folder drops the tracks together with their files in the old folder, and with them
    // the finished state.
    ASSERT_EQ(m_burner->SetWorkingDirW(Wide(other).c_str()), S_OK);
    EXPECT_TRUE(TrackFiles(m_folder).empty());
    EXPECT_EQ(m_burner->IsFinished(), S_FALSE);
    // No track is left to write into.
    BYTE byte = 0;
    EXPECT_EQ(m_burner->WriteAudio(&byte, 1), E_FAIL);
    EXPECT_EQ(Burn(), E_FAIL);
}

// Only the engine's own track files are deleted. The folder may hold other files, and those have
// to survive.
TEST_F(BurnEngineTest, ClearTracksDeletesTheTrackFiles)
{
    FillTracks(m_burner.get(), m_folder, {1000, 2000, 3000});
    ASSERT_EQ(Burn(), S_OK);
    fs::path unrelated = m_folder / "keep.txt";
    std::ofstream(unrelated) << "x";
    ASSERT_EQ(TrackFiles(m_folder).size(), 3u);
    EXPECT_EQ(m_burner->ClearTracks(), S_OK);
    EXPECT_TRUE(TrackFiles(m_folder).empty());
    EXPECT_TRUE(fs::exists(unrelated));
    EXPECT_EQ(m_burner->IsFinished(), S_FALSE);
    // The declarations are gone as well, and a burn without tracks fails.
    EXPECT_EQ(Burn(), E_FAIL);
}

// Progress while writing is 5000 times the bytes written over the bytes declared: 2000 of 8000
// gives 1250. Reset moves the write position back to the start but leaves that value standing
// until the next write.
TEST_F(BurnEngineTest, ResetKeepsProgressAndTotal)
{
    ASSERT_EQ(m_burner->SetWorkingDirW(Wide(m_folder).c_str()), S_OK);
    m_burner->AddTrack(0, "A", 4000);
    m_burner->AddTrack(1, "B", 4000);
    std::vector<BYTE> pcm = MakePcm(8000, 5);
    ASSERT_EQ(m_burner->WriteAudio(pcm.data(), 2000), S_OK);
    EXPECT_EQ(Progress(m_burner.get()), 1250);
    EXPECT_EQ(m_burner->Reset(FALSE), S_OK);
    EXPECT_EQ(Progress(m_burner.get()), 1250);
    // Writing starts again at the first track, against the same total.
    ASSERT_EQ(m_burner->WriteAudio(pcm.data(), 6000), S_OK);
    // 6000 of 8000 bytes. Had the 2000 bytes from before the reset still counted, this would be
    // 5000.
    EXPECT_EQ(Progress(m_burner.get()), 3750);
    ASSERT_EQ(m_burner->WriteAudio(pcm.data() + 6000, 2000), S_OK);
    EXPECT_EQ(Progress(m_burner.get()), 5000);
    // Exactly 4000 bytes from the start of the PCM: the second pass replaced the earlier contents
    // and did not append to them.
    EXPECT_EQ(ReadFile(m_folder / "0.rb"), std::vector<BYTE>(pcm.begin(), pcm.begin() + 4000));
    EXPECT_EQ(Burn(), S_OK);
}

// Before a write starts, each track file must have exactly its declared length. One byte less, one
// byte more and a missing file are all refused, and starts stays 0 because the recorder is never
// asked to write.
TEST_F(BurnEngineTest, IncompleteTrackFilesAreNeverBurnt)
{
    FillTracks(m_burner.get(), m_folder, {3000, 3000});
    // A file shorter than its track (a write lost after the file was closed).
    fs::resize_file(m_folder / "1.rb", 2999);
    EXPECT_EQ(Burn(), E_FAIL);
    fs::resize_file(m_folder / "1.rb", 3001);
    EXPECT_EQ(Burn(), E_FAIL);
    fs::remove(m_folder / "1.rb");
    EXPECT_EQ(Burn(), E_FAIL);
    EXPECT_EQ(m_script->starts, 0);

    // A track never reached by the writes.
    m_burner->ClearTracks();
    // No folder is set again here: ClearTracks forgets the tracks but keeps the working folder.
    m_burner->AddTrack(0, "A", 3000);
    m_burner->AddTrack(1, "B", 3000);
    std::vector<BYTE> pcm = MakePcm(3000, 9);
    ASSERT_EQ(m_burner->WriteAudio(pcm.data(), 3000), S_OK);
    EXPECT_EQ(Burn(), E_FAIL);
    EXPECT_EQ(m_script->starts, 0);
    // The refused burn did not move the write position, so these 3000 bytes go to track 1 and
    // complete the set.
    ASSERT_EQ(m_burner->WriteAudio(pcm.data(), 3000), S_OK);
    EXPECT_EQ(Burn(), S_OK);
}

TEST_F(BurnEngineTest, AFailingWriteIsReported)
{
    ASSERT_EQ(m_burner->SetWorkingDirW(Wide(m_folder).c_str()), S_OK);
    m_burner->AddTrack(0, "A", 100000);
    std::vector<BYTE> pcm = MakePcm(100000, 2);
    {
        // The limit applies only inside this block. It makes the system refuse to let the file
        // grow past 40000 of its 100000 bytes, and the engine has to report that.
        testtools::FileSizeLimit limit(40000);
        EXPECT_EQ(m_burner->WriteAudio(pcm.data(), 100000), E_FAIL);
    }
    // The limit is gone by now, but the track is still incomplete, so it must not be burnt.
    EXPECT_EQ(Burn(), E_FAIL);
    EXPECT_EQ(m_script->starts, 0);

    // Without a working folder no file can be made.
    auto fresh = MakeFakeBurner(m_script);
    fresh->AddTrack(0, "A", 10);
    EXPECT_EQ(fresh->WriteAudio(pcm.data(), 10), E_FAIL);
}

TEST_F(BurnEngineTest, DiscStatusOfEachDiscState)
{
    // Each row is run with 1000 free sectors, but only a blank disc turns them into a capacity:
    // 1000 * 2352 = 2352000 bytes. A disc that could not be read is reported as blank with a fixed
    // capacity, and S_FALSE tells it from a real blank one. An unwritable disc gives S_OK, since
    // the state itself was found out.
    const struct {
        CdrDiscState state;
        int flags;
        unsigned capacity;
        HRESULT result;
    } cases[] = {
        {CdrDiscState::DriveFailed, kCdrDriveError, 0, S_FALSE},
        {CdrDiscState::NoDisc, kCdrNoDisc, 0, S_FALSE},
        {CdrDiscState::InfoFailed, kCdrDiscBlank, 846364848u, S_FALSE},
        {CdrDiscState::Blank, kCdrDiscBlank, 1000u * 2352u, S_OK},
        {CdrDiscState::NotWritable, kCdrDiscNotWritable, 0, S_OK},
    };
    for (const auto& c : cases) {
        m_script->disc = {c.state, 1000};
        // Both start at values that no row expects, so an output the call leaves unset shows up.
        int flags = -1;
        unsigned capacity = 1;
        EXPECT_EQ(m_burner->GetDiscStatus(&flags, &capacity), c.result) << int(c.state);
        EXPECT_EQ(flags, c.flags) << int(c.state);
        EXPECT_EQ(capacity, c.capacity) << int(c.state);
    }
    // Without an open drive the drive check fails.
    m_script->disc = {CdrDiscState::Blank, 1000};
    auto fresh = MakeFakeBurner(m_script);
    int flags = 0;
    unsigned capacity = 0;
    EXPECT_EQ(fresh->GetDiscStatus(&flags, &capacity), S_FALSE);
    EXPECT_EQ(flags, kCdrDriveError);
    EXPECT_EQ(fresh->GetDiscStatus(nullptr, &capacity), E_INVALIDARG);
}

TEST_F(BurnEngineTest, DrivesAreTheWritersOfTheScan)
{
    char name[256];
    // Filled without a terminator, so the comparison below fails if the engine does not end the
    // name itself.
    std::memset(name, 'x', sizeof(name));
    EXPECT_EQ(m_burner->GetDriveName(0, name), S_OK);
    EXPECT_STREQ(name, "Fake Writer A");
    EXPECT_EQ(m_burner->GetDriveName(1, name), S_OK);
    EXPECT_STREQ(name, "Fake Writer B");
    // Indexes count the writers only. Past the last one, or below zero, the answer is S_FALSE
    // rather than an error, which lets a caller list the drives until it stops getting S_OK.
    EXPECT_EQ(m_burner->GetDriveName(2, name), S_FALSE);
    EXPECT_EQ(m_burner->GetDriveName(-1, name), S_FALSE);

    // The second writer is the scan's third device; the speeds past the drive's stay as they
    // were.
    CDR_DRIVEINFO info;
    // A marker value: the drive offers four speeds, so entry 4 must still hold it after the call.
    std::fill(std::begin(info.speeds), std::end(info.speeds), WORD(0xEEEE));
    info.testWriteCapable = 7;
    ASSERT_EQ(m_burner->SelectDrive(1, &info), S_OK);
    // Index 1 among the writers is index 2 of the scan, because a device that cannot write audio
    // is skipped. The engine has to translate the one into the other before it opens the device.
    EXPECT_EQ(m_script->opened, 2);
    EXPECT_EQ(info.speeds[0], 24);
    EXPECT_EQ(info.speeds[3], 4);
    EXPECT_EQ(info.speeds[4], 0xEEEE);
    EXPECT_EQ(info.testWriteCapable, 1);
    EXPECT_EQ(m_burner->SelectDrive(2, &info), E_FAIL);

    // A long name is cut to 255 characters and ended.
    m_script->devices = {{std::string(300, 'n'), true}};
    // Initialize may be called again; it scans anew and replaces the list of drives. The caller's
    // buffer holds 256 bytes, so 255 characters and the terminator fit.
    ASSERT_EQ(m_burner->Initialize(0), S_OK);
    EXPECT_EQ(m_burner->GetDriveName(0, name), S_OK);
    EXPECT_EQ(std::strlen(name), 255u);

    // Devices but no writer; no device at all.
    m_script->devices = {{"Reader", false}};
    // Devices without a writer among them give S_FALSE; a scan that finds nothing at all is an
    // error with a code of its own.
    EXPECT_EQ(m_burner->Initialize(0), S_FALSE);
    EXPECT_EQ(m_burner->GetDriveName(0, name), S_FALSE);
    m_script->devices.clear();
    EXPECT_EQ(m_burner->Initialize(0), E_FAIL);
    EXPECT_EQ(LastError(m_burner.get()), kCdrErrNoDevice);
}

// During a burn a tick adds 2 to the progress. With the files written but no burn running, it
// succeeds and changes nothing.
TEST_F(BurnEngineTest, TickCreepsOnlyWhileWriting)
{
    FillTracks(m_burner.get(), m_folder, {2352});
    ASSERT_EQ(Progress(m_burner.get()), 5000);
    EXPECT_EQ(m_burner->Tick(), S_OK);
    EXPECT_EQ(Progress(m_burner.get()), 5000);
}

TEST(BurnEngineInterfaces, QueryInterfaceAndCounts)
{
    auto script = std::make_shared<FAKE_SCRIPT>();
    // The count covers all the engine objects in the process, so the test compares with this
    // starting value and not with 0.
    const LONG live = CCdrBurnEngine::GetLiveObjects();
    auto burner = MakeFakeBurner(script);
    EXPECT_EQ(CCdrBurnEngine::GetLiveObjects(), live + 1);
    void* first = nullptr;
    void* second = nullptr;
    void* unknown = nullptr;
    ASSERT_EQ(burner->QueryInterface(IID_ICdrBurnEngine, &first), S_OK);
    ASSERT_EQ(burner->QueryInterface(IID_ICdrBurnEngine2, &second), S_OK);
    ASSERT_EQ(burner->QueryInterface(IID_IUnknown, &unknown), S_OK);
    // The object has two interfaces, each with its own pointer. IUnknown has to give the same
    // pointer whenever it is asked for, as COM compares objects by it; here it is the one of
    // ICdrBurnEngine.
    EXPECT_EQ(first, static_cast<ICdrBurnEngine*>(burner.get()));
    EXPECT_EQ(unknown, first);
    EXPECT_EQ(second, static_cast<ICdrBurnEngine2*>(burner.get()));
    // Starts as a non-null pointer to show that a refused query clears it.
    void* other = &first;
    EXPECT_EQ(burner->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    static_cast<ICdrBurnEngine*>(first)->Release();
    static_cast<ICdrBurnEngine2*>(second)->Release();
    // The object began with one reference and the three queries added three. Two were released
    // through the interfaces, so this call leaves 1 and the next one deletes the object.
    EXPECT_EQ(burner->Release(), 1u);
    EXPECT_EQ(burner->Release(), 0u);
    // The object is already deleted, so the smart pointer must let go of it without releasing it
    // once more.
    burner.release();
    EXPECT_EQ(CCdrBurnEngine::GetLiveObjects(), live);
}

// The module's exports, looked up as the component loader does.
TEST(DiscBurnerModule, EntryPoints)
{
    const std::string path = CLocalCoCreate::GetProgramFolder() + "/DiscBurner.so";
    // RTLD_NOW resolves the module's functions at once, so a missing symbol fails here and not in
    // a later call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto getClassObject = reinterpret_cast<PFN_DllGetClassObject>(dlsym(module, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllCanUnloadNow"));
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
    auto unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllUnregisterServer"));
    ASSERT_TRUE(getClassObject && canUnload && registerServer && unregisterServer);
    EXPECT_EQ(dlsym(module, "_ZN14CCdrBurnEngine14GetLiveObjectsEv"), nullptr) << "only the entry points are exported";
    EXPECT_EQ(registerServer(), S_OK);
    EXPECT_EQ(unregisterServer(), S_OK);

    void* factoryPtr = &factoryPtr;
    // An interface id in place of the class id is an unknown class; the result pointer, non-null
    // until now, must be cleared.
    EXPECT_EQ(getClassObject(IID_ICdrBurnEngine, IID_IClassFactory, &factoryPtr), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factoryPtr, nullptr);
    ASSERT_EQ(getClassObject(CLSID_CdrBurnEngine, IID_IClassFactory, &factoryPtr), S_OK);
    auto* factory = static_cast<IClassFactory*>(factoryPtr);
    // Holding a factory does not keep the module loaded; only live engine objects and server locks
    // do.
    EXPECT_EQ(canUnload(), S_OK);

    void* object = nullptr;
    // Any non-null outer object asks for aggregation, which the factory refuses; the factory
    // itself merely serves as such a pointer.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_ICdrBurnEngine, &object),
              CLASS_E_NOAGGREGATION);
    // The engine object made for this call does not offer the interface. It must not be left
    // behind, or the S_OK expected from canUnload further down would not come.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICdrBurnEngine2, &object), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    static_cast<ICdrBurnEngine2*>(object)->Release();
    EXPECT_EQ(canUnload(), S_OK);

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK); // never below zero
    EXPECT_EQ(canUnload(), S_OK);
    // One lock is enough to hold the module again. Had the surplus unlock taken the count to -1,
    // this would only bring it back to 0.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(factory->Release(), 0u);
}

} // namespace
