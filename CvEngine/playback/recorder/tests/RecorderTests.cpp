// The recorder with takes fed from test signals: record, pause, resume and save into the
// library and the end of the mix (the take's file moved across file systems), the finishing
// options on a signal of known peaks, empty and failed takes, a full disk, settings and devices.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "CatalogTestSupport.h"
#include "RecorderTestSupport.h"
#include "SettingsStore.h"
#include "WaveTestSupport.h"

namespace {

namespace fs = std::filesystem;
using cattest::CatalogFolders;
using cattest::ItemField;
using libtest::U;
using namespace rectest;
using wavetest::PeakOf;
using wavetest::ReadWave;

// Gives the id of the file system that holds path, or dev_t(-1) when stat fails. Two paths with
// equal ids can be joined by a plain rename; different ids force a copy.
dev_t DeviceOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_dev : dev_t(-1);
}

// TMPDIR for the takes of one test: a folder of its own, removed at the end; on /dev/shm (a
// file system of its own) when there is one, so that Save's move crosses file systems.
class TakeFolder {
public:
    // Points TMPDIR at the new folder, so it has to exist before a take is started. The tests
    // declare it ahead of the engine: destruction runs in reverse, so the engine shuts its
    // recorder down while the folder is still there.
    explicit TakeFolder(const std::string& name, bool preferShm = true)
    {
        const char* base = std::getenv("CV_TEST_TMP");
        std::string root = preferShm && fs::is_directory("/dev/shm") ? "/dev/shm" : (base && *base ? base : "/tmp");
        // The process id keeps test runs that go on at the same time apart.
        m_path = root + "/cvrec-" + name + "-" + std::to_string(getpid());
        // Clears what an earlier process with the same id may have left, since Files() is expected
        // to count only this test's takes.
        fs::remove_all(m_path);
        fs::create_directories(m_path);
        const char* old = std::getenv("TMPDIR");
        // Copied into a string because the setenv below may invalidate the pointer that getenv
        // returned.
        m_old = old ? old : "";
        // An unset TMPDIR and an empty one both give an empty m_old; this flag lets the destructor
        // tell them apart.
        m_hadOld = old != nullptr;
        setenv("TMPDIR", m_path.c_str(), 1);
    }
    ~TakeFolder()
    {
        if (m_hadOld)
            setenv("TMPDIR", m_old.c_str(), 1);
        else
            unsetenv("TMPDIR");
        // The error_code form reports a failure without throwing, which a destructor must not do.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }
    // The take files ("CVR*") in the folder (a sound server's client may keep a folder there).
    size_t Files() const
    {
        size_t n = 0;
        // rfind with position 0 tests only the start of the name, so this adds 1 for a name
        // beginning with "CVR" and 0 for others.
        for (const auto& entry : fs::directory_iterator(m_path))
            n += entry.path().filename().string().rfind("CVR", 0) == 0;
        return n;
    }

private:
    std::string m_path;
    std::string m_old;
    bool m_hadOld = false;
};

TEST(Recorder, RecordPauseResumeAndSaveIntoTheLibraryAndTheEndOfTheMix)
{
    CatalogFolders folders("rec-save", false);
    TakeFolder takes("save");
    RecorderEngine engine(true);
    folders.Prepare(engine.Catalog());
    ASSERT_EQ(engine.Catalog()->Initialize(), S_OK);
    // Two tracks are there beforehand, so the final check can tell appending from inserting at the
    // front.
    engine.m_mix.m_tracks = {7, 9};
    // Ten blocks hold exactly 441 periods, so blocks 0, 10 and 20 would be identical as a pure
    // sine. Adding the block number makes every block different, and a wrong block in the file
    // shows up.
    const auto signal = Signal(30, [](int i) { return Sine(i, 12000.0) + (i / kBlockFrames); });
    engine.UseSignal(signal);
    CRecorder* recorder = engine.Recorder();

    ASSERT_EQ(recorder->Start(0), S_OK);
    TestSignalInput* input = engine.LastInput();
    ASSERT_NE(input, nullptr);
    // Feed returns once the blocks have been processed, so the Record call that follows takes
    // effect exactly from block 2 on.
    input->Feed(2); // metered, not written
    ASSERT_EQ(recorder->Record(), S_OK);
    input->Feed(10);
    ASSERT_EQ(recorder->PauseRecording(), S_OK);
    // Blocks 12 to 16 arrive while paused and must be missing from the file.
    input->Feed(5);
    int seconds = -1, writing = -1, reserved = -1;
    EXPECT_EQ(recorder->GetRecordStatus(&seconds, &writing, &reserved), S_OK);
    EXPECT_EQ(seconds, 1); // 10 blocks: 44100 frames
    EXPECT_EQ(writing, 0);
    EXPECT_EQ(reserved, 0);
    ASSERT_EQ(recorder->Record(), S_OK);
    input->Feed(10);
    EXPECT_EQ(recorder->GetRecordStatus(&seconds, &writing, &reserved), S_OK);
    // Only written blocks count: 20 x 4410 frames are 2 seconds, although 27 blocks have been fed
    // by now.
    EXPECT_EQ(seconds, 2);
    EXPECT_EQ(writing, 1);
    float levels[4] = {};
    ASSERT_EQ(recorder->GetLevels(levels, TRUE), S_OK);
    // 12000 / 32768 is about -8.7 dB. The block numbers added to the sine raise the peak by at
    // most 26 here, far inside the tolerance.
    EXPECT_NEAR(levels[0], 20.0 * std::log10(12000.0 / 32768.0), 0.5);

    const std::string target = folders.Music("Take One.mp3");
    const CCVString title = U("Take One"), artist = U("The Band"), album = U(std::string(300, 'a'));
    const CCVString path = U(target);
    const CCVString tempFile = recorder->GetTempFileName();
    ASSERT_EQ(recorder->Save(&title, &artist, &album, &path, FALSE, FALSE), S_OK);
    EXPECT_EQ(recorder->GetTake(), nullptr);
    EXPECT_TRUE(recorder->GetTempFileName().IsEmpty());
    // Checked while the engine is still alive, so the file is gone because of Save and not because
    // of the shutdown.
    EXPECT_EQ(takes.Files(), 0u); // the take's file moved away, nothing left behind
    EXPECT_EQ(recorder->GetRecordStatus(&seconds, &writing, &reserved), E_FAIL);

    // ".mp3" became ".wav"; the blocks written are the ones fed while recording.
    const std::string saved = folders.Music("Take One.wav");
    EXPECT_FALSE(fs::exists(target));
    const auto info = ReadWave(saved);
    ASSERT_TRUE(info.ok);
    ASSERT_EQ(info.samples.size(), 20u * kBlockFrames * 2);
    for (int b = 0; b < 20; ++b) {
        // Maps a block of the file to the block that was fed: file blocks 0 to 9 are fed blocks 2
        // to 11, and 10 to 19 are 17 to 26.
        const int fed = b < 10 ? 2 + b : 17 + (b - 10);
        ASSERT_EQ(std::memcmp(info.samples.data() + size_t(b) * kBlockFrames * 2, signal.data() + size_t(fed) * kBlockFrames * 2,
                              kBlockBytes),
                  0)
            << "block " << b;
    }
    // In the library with its texts (cut to 255 characters), and at the end of the mix.
    const ULONG id = cattest::IdOf(engine.Catalog(), saved);
    // IdOf gives ULONG(-1) for a path the library does not hold.
    ASSERT_NE(id, ULONG(-1));
    EXPECT_EQ(ItemField(engine.Catalog(), id, CATFIELD_SONG_TITLE), title);
    EXPECT_EQ(ItemField(engine.Catalog(), id, CATFIELD_ARTIST_NAME), artist);
    EXPECT_EQ(ItemField(engine.Catalog(), id, CATFIELD_ALBUM_NAME).GetLength(), 255);
    EXPECT_EQ(engine.m_mix.m_tracks, (std::vector<LONG>{7, 9, LONG(id)}));
    // Only a note: with a shared file system the test still passes, but the move did not have to
    // copy.
    if (DeviceOf(takes.Path()) == DeviceOf(folders.Music("")))
        std::cout << "note: the temporary folder and the music folder share a file system here\n";
    EXPECT_EQ(engine.Catalog()->ShutDown(), S_OK);
}

TEST(Recorder, MaximizeAndNoiseFilterOnATakeOfKnownPeaks)
{
    CatalogFolders folders("rec-max", false);
    TakeFolder takes("max");
    RecorderEngine engine(false);
    // 1 s of hiss below the gate's threshold, 2 s of tone peaking at 6000, 1 s of hiss.
    const auto signal = Signal(40, [](int i) {
        // Frames 44100 to 132299 are the tone. At 441 Hz a period is 100 frames, so the sine
        // reaches exactly 6000 at its crest.
        if (i >= 44100 && i < 3 * 44100)
            return Sine(i, 6000.0);
        // The remainder runs from 0 to 30, which gives values from -15 to 15. The product stays
        // below 1.4 billion for the 176400 frames, so it fits an int.
        return short((i * 7919 % 31) - 15);
    });
    engine.UseSignal(signal);
    CRecorder* recorder = engine.Recorder();
    ASSERT_EQ(recorder->Start(0), S_OK);
    ASSERT_EQ(recorder->Record(), S_OK);
    engine.LastInput()->Feed(40);
    const CCVString path = U(folders.Music("max.wav"));
    ASSERT_EQ(recorder->Save(nullptr, nullptr, nullptr, &path, TRUE, TRUE), S_OK);
    const auto info = ReadWave(folders.Music("max.wav"));
    ASSERT_TRUE(info.ok);
    // The noise filter silences samples but removes none, so the length must not change.
    ASSERT_EQ(info.samples.size(), signal.size());
    const double target = 29204.6; // -1 dB of full scale
    const int peak = PeakOf(info.samples);
    // The gain is 29204.6 / 6000, about 4.87. It must follow the tone's peak, and the result must
    // stay below full scale.
    EXPECT_NEAR(peak, target, 1.5); // measured peak 6000 -> 29205, no clipping
    EXPECT_LT(peak, 32767);
    // Counted in samples of both channels: 88200 for one second.
    const size_t second = 2 * 44100;
    // Stops 8820 frames, 0.2 seconds, before the tone, which leaves room for the gate to open
    // ahead of it.
    EXPECT_EQ(PeakOf(info.samples, 0, second - 2 * 8820), 0);          // gated
    // Begins half a second after the tone ends, which gives the gate time to close.
    EXPECT_EQ(PeakOf(info.samples, 3 * second + second / 2, 4 * second), 0); // gated
    const double gain = target / 6000.0;
    // The odd step lands on left and right samples in turn. The tolerance is about 3.4: one unit
    // for rounding plus half the gain.
    for (size_t i = second; i < 3 * second; i += 101)
        ASSERT_NEAR(info.samples[i], signal[i] * gain, 1.0 + gain / 2) << i;
}

TEST(Recorder, ATakeWithoutSamplesIsSavedButNotCatalogued)
{
    CatalogFolders folders("rec-empty", false);
    TakeFolder takes("empty");
    RecorderEngine engine(true);
    folders.Prepare(engine.Catalog());
    ASSERT_EQ(engine.Catalog()->Initialize(), S_OK);
    engine.UseSignal(Signal(2, [](int i) { return Sine(i, 1000.0); }));
    CRecorder* recorder = engine.Recorder();
    ASSERT_EQ(recorder->Start(0), S_OK);
    // The signal has two blocks and is cycled, so the third one fed is block 0 again.
    engine.LastInput()->Feed(3); // metered only: Record was never called
    const CCVString path = U(folders.Music("nothing.wav"));
    // Maximise and noise filter are both requested, so the finishing options must also cope with a
    // take that holds no sample.
    EXPECT_EQ(recorder->Save(nullptr, nullptr, nullptr, &path, TRUE, TRUE), S_FALSE);
    // 44 bytes are the WAV header alone, with no sample data after it.
    EXPECT_EQ(fs::file_size(folders.Music("nothing.wav")), 44u);
    EXPECT_EQ(cattest::IdOf(engine.Catalog(), folders.Music("nothing.wav")), ULONG(-1));
    EXPECT_TRUE(engine.m_mix.m_tracks.empty());
    // No take and no file: nothing to save.
    EXPECT_EQ(recorder->Save(nullptr, nullptr, nullptr, &path, FALSE, FALSE), E_FAIL);
    EXPECT_EQ(engine.Catalog()->ShutDown(), S_OK);
}

TEST(Recorder, ATakeWhoseFileCannotBeMadeFailsAtOnceAndNothingCounts)
{
    TakeFolder takes("nofile");
    RecorderEngine engine(false);
    engine.UseSignal(Signal(1, [](int) { return 0; }));
    // The folder named here is never created, so the take cannot create its file. TakeFolder's
    // destructor still restores the value from before the test.
    setenv("TMPDIR", (takes.Path() + "/missing").c_str(), 1);
    CRecorder* recorder = engine.Recorder();
    EXPECT_EQ(recorder->Start(0), E_FAIL);
    // A failed Start leaves neither a take nor a file name, and each later call must answer E_FAIL
    // instead of using a missing take.
    EXPECT_EQ(recorder->GetTake(), nullptr);
    EXPECT_TRUE(recorder->GetTempFileName().IsEmpty());
    int seconds = -1, writing = -1, reserved = -1;
    EXPECT_EQ(recorder->GetRecordStatus(&seconds, &writing, &reserved), E_FAIL);
    EXPECT_EQ(recorder->Record(), E_FAIL);
    float levels[4];
    EXPECT_EQ(recorder->GetLevels(levels, TRUE), E_FAIL);
    const CCVString path = U(takes.Path() + "/x.wav");
    EXPECT_EQ(recorder->Save(nullptr, nullptr, nullptr, &path, FALSE, FALSE), E_FAIL);
}

TEST(Recorder, AFailedMoveKeepsTheTakeForTheNextSave)
{
    CatalogFolders folders("rec-move", false);
    TakeFolder takes("move");
    RecorderEngine engine(false);
    const auto signal = Signal(5, [](int i) { return Sine(i, 7000.0); });
    engine.UseSignal(signal);
    CRecorder* recorder = engine.Recorder();
    ASSERT_EQ(recorder->Start(0), S_OK);
    ASSERT_EQ(recorder->Record(), S_OK);
    engine.LastInput()->Feed(5);
    // The parent folder does not exist, and Save is expected to fail rather than create it.
    const CCVString missing = U(folders.Music("no such folder/take.wav"));
    EXPECT_EQ(recorder->Save(nullptr, nullptr, nullptr, &missing, FALSE, FALSE), E_FAIL);
    // The name must survive the failure, because the next Save finds the recording through it.
    EXPECT_FALSE(recorder->GetTempFileName().IsEmpty());
    EXPECT_EQ(takes.Files(), 1u);
    // An existing file is never replaced either.
    const std::string existing = folders.Music("existing.wav");
    ASSERT_TRUE(cattest::MakeWave(existing, 0.1));
    // The size before the attempt shows afterwards that the existing file was left as it was.
    const auto before = fs::file_size(existing);
    const CCVString existingPath = U(existing);
    EXPECT_EQ(recorder->Save(nullptr, nullptr, nullptr, &existingPath, FALSE, FALSE), E_FAIL);
    EXPECT_EQ(fs::file_size(existing), before);
    const CCVString good = U(folders.Music("take.wav"));
    // The third attempt works from the same temporary file that the two failed ones left behind.
    EXPECT_EQ(recorder->Save(nullptr, nullptr, nullptr, &good, FALSE, FALSE), S_OK);
    const auto info = ReadWave(folders.Music("take.wav"));
    ASSERT_TRUE(info.ok);
    // Equality with the whole signal shows that the failed attempts neither altered nor shortened
    // the recording.
    EXPECT_EQ(info.samples, signal);
    EXPECT_EQ(takes.Files(), 0u);
}

TEST(Recorder, AFullDiskIsReportedAndTheTakeKeepsWhatWasRecorded)
{
    CatalogFolders folders("rec-full", false);
    TakeFolder takes("full", false);
    const auto signal = Signal(10, [](int i) { return Sine(i, 9000.0, 300.0); });
    const std::string saved = folders.Music("full.wav");
    // Room for the header and 4.5 blocks.
    const ULONG limit = 44 + 4 * kBlockBytes + kBlockBytes / 2;
    // Each step inside returns its own number, so a failed check on result tells which one went
    // wrong; 0 means that all passed.
    const int result = wavetest::RunWithFileSizeLimit(limit, [&] {
        RecorderEngine engine(false);
        engine.UseSignal(signal);
        CRecorder* recorder = engine.Recorder();
        if (recorder->Start(0) != S_OK || recorder->Record() != S_OK)
            return 1;
        engine.LastInput()->Feed(8);
        int seconds = -1, writing = -1, reserved = -1;
        if (recorder->GetRecordStatus(&seconds, &writing, &reserved) != CWaveWriter::kHrDiskFull)
            return 2;
        // The 79380 bytes kept are 0.45 seconds, which counts as 0 whole seconds.
        if (writing != 0 || seconds != 0)
            return 3;
        // The failure sticks: asking for writing again reports the full disk instead of trying
        // once more.
        if (recorder->Record() != CWaveWriter::kHrDiskFull)
            return 4;
        float levels[4];
        if (recorder->GetLevels(levels, TRUE) != S_OK) // metering goes on
            return 5;
        const CCVString path = U(saved);
        // The header still has to be finished, which needs no extra room because its 44 bytes are
        // part of the file already.
        const HRESULT hr = recorder->Save(nullptr, nullptr, nullptr, &path, FALSE, FALSE);
        return hr == S_OK ? 0 : 6;
    });
    ASSERT_EQ(result, 0);
    const auto info = ReadWave(saved);
    ASSERT_TRUE(info.ok);
    // 79380 bytes are 39690 samples, or 19845 stereo frames. The part of the fifth block that
    // still fitted is kept too.
    const size_t kept = (limit - 44) / 2;
    ASSERT_EQ(info.samples.size(), kept);
    EXPECT_TRUE(std::equal(info.samples.begin(), info.samples.end(), signal.begin()));
}

// A level as the caller sets it and the number expected in the settings, which is level x 2^28
// with the fraction cut off.
struct LevelCase {
    float level;
    DWORD stored;
};

TEST(Recorder, RecordLevelIsStoredWithTwentyEightFractionBits)
{
    CatalogFolders folders("rec-level", false);
    RecorderEngine engine(false);
    CRecorder* recorder = engine.Recorder();
    // For example, 0.5 x 2^28 = 134217728 = 0x08000000. The last case is just under 2 units, so
    // rounding would store 2 where cutting off stores 1.
    static constexpr LevelCase kCases[] = {
        {0.5f, 0x08000000}, {1.0f, 0x10000000}, {0.1f, 0x0199999A}, {0.0f, 0}, {1.0f / (1 << 28), 1},
        {0x1.fffffep-28f, 1}}; // 1.99999988 units: truncated
    for (const LevelCase& c : kCases) {
        EXPECT_EQ(recorder->SetRecordLevel(c.level), S_OK);
        // The fallback 0xDEAD equals none of the expected values, so a setting that was never
        // written cannot pass.
        EXPECT_EQ(ReadSettingDword(CRecorder::kSettingLevel, 0xDEAD), c.stored) << c.level;
        float level = -1.0f;
        EXPECT_EQ(recorder->GetRecordLevel(&level), S_OK);
        // Exact equality holds even for the last case, whose stored value has lost its fraction;
        // the level returned is therefore the one that was set, not one worked out from the
        // setting.
        EXPECT_EQ(level, c.level);
    }
}

TEST(Recorder, DevicesInputLinesAndTheirSettings)
{
    CatalogFolders folders("rec-devices", false);
    TakeFolder takes("devices");
    RecorderEngine engine(false);
    engine.UseSignal(Signal(1, [](int i) { return Sine(i, 1000.0); }));
    CRecorder* recorder = engine.Recorder();
    CRecorderDSound& devices = recorder->GetDevices();
    const GUID second = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Filling the list by hand avoids the need for a sound server. The ids follow the order of the
    // calls: 1, 2 and 3.
    devices.Add(U("Default Recording Device"), GUID_NULL);
    devices.Add(U("Card A Source"), {0x1, 0x2, 0x3, {4}})->m_cardName = U("Card A");
    devices.Add(U("Card B Source"), second);
    int id = 0;
    CCVString name;
    // The index counts from 0 and the ids from 1, so index 2 is the device with id 3.
    EXPECT_EQ(recorder->GetDevice(2, &id, &name), S_OK);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(name, U("Card B Source"));
    EXPECT_EQ(recorder->GetDevice(3, &id, &name), S_FALSE);

    // No mixer device: the line calls fail, the level is only stored.
    EXPECT_EQ(recorder->GetInputLine(0, &id, &name), E_FAIL);
    EXPECT_EQ(recorder->SetInputLine(2), E_FAIL);
    // The choice is stored before the line is looked up, so it is kept although the call failed.
    EXPECT_EQ(ReadSettingDword(CRecorder::kSettingChannel, 0), 2u);
    EXPECT_EQ(recorder->GetSelectedInputLine(&id), E_FAIL);

    // The card of the selected device's source has a line input and a microphone; with no
    // "Record Device Channel" stored the microphone line is selected.
    CRecordMixerDevice* card = recorder->GetMixer().AddDeviceForTest(U("Card A"), 99);
    card->m_channels.Add(CSmartPtr<CRecordMixerDeviceChannel>(new CRecordMixerDeviceChannel(U("Line"), 0, CRecordMixer::ComponentTypeOf(U("Line")))));
    card->m_channels.Add(CSmartPtr<CRecordMixerDeviceChannel>(new CRecordMixerDeviceChannel(U("Front Mic"), 1, CRecordMixer::ComponentTypeOf(U("Front Mic")))));
    WriteSettingDword(CRecorder::kSettingChannel, 0);
    // Switching to a fresh settings key leaves the channel values written so far behind, so Start
    // finds no stored line.
    ASSERT_EQ(OpenSettingsKey(u"Recorder Tests Fresh"), 0);
    EXPECT_EQ(recorder->SelectDevice(2), S_OK);
    EXPECT_EQ(recorder->GetSelectedDevice(&id), S_OK);
    EXPECT_EQ(id, 2);
    ASSERT_EQ(recorder->Start(0), S_OK);
    EXPECT_EQ(recorder->GetSelectedInputLine(&id), S_OK);
    // The line input comes first in the list with id 0, so id 1 shows that the microphone was
    // picked by its type and not by its position.
    EXPECT_EQ(id, 1);
    EXPECT_EQ(recorder->GetInputLine(0, &id, &name), S_OK);
    EXPECT_EQ(name, U("Line"));
    EXPECT_EQ(recorder->GetInputLine(2, &id, &name), S_FALSE);
    EXPECT_EQ(recorder->GetInputLine(-1, &id, &name), S_FALSE);
    EXPECT_EQ(recorder->SetInputLine(0), S_OK);
    EXPECT_EQ(recorder->GetSelectedInputLine(&id), S_OK);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(recorder->SetInputLine(5), E_FAIL);

    // An unknown id changes nothing and keeps the take.
    CRecordInput* take = recorder->GetTake();
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(recorder->SelectDevice(42), S_OK);
    EXPECT_EQ(recorder->GetTake(), take);
    EXPECT_EQ(recorder->GetSelectedDevice(&id), S_OK);
    EXPECT_EQ(id, 2);

    // Another device: stored (16 bytes), the take replaced; a new recorder reads it back.
    EXPECT_EQ(recorder->SelectDevice(3), S_OK);
    // Checks only that there is a take: a new object may get the address of the one just released,
    // so comparing pointers would prove nothing.
    EXPECT_NE(recorder->GetTake(), nullptr);
    EXPECT_EQ(recorder->GetSelectedGuid(), second);
    // The returned data belongs to the caller; the unique_ptr frees it.
    std::unique_ptr<CCVData> stored(ReadSettingBinary(CRecorder::kSettingDevice));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetSize(), 16u);
    // It shares nothing with the first recorder but the settings, so the GUID it reports must have
    // been read from there.
    CRecorder fresh(nullptr);
    EXPECT_EQ(fresh.Initialize(), S_OK);
    EXPECT_EQ(fresh.GetSelectedGuid(), second);
    EXPECT_EQ(recorder->Discard(), S_OK);
    // Two takes were opened by Start and the last SelectDevice at least; each one replaced or
    // discarded must have deleted its file.
    EXPECT_EQ(takes.Files(), 0u);

}

} // namespace
