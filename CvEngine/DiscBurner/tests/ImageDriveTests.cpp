// The image drive end to end: through the component as the program loads it (the image folder
// named by the environment or by the setting), tracks with CD-Text written in odd-sized
// chunks, burnt, and read back with libburn's cue sheet reader; 99 tracks of long texts; a
// test write; a missing folder; and libburn alone on a machine without drives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "BurnTestSupport.h"
#include "CImageRecorder.h"
#include "CLibburnRecorder.h"
#include "CLocalCoCreate.h"
#include "CRecorderSet.h"
#include "SettingsStore.h"
#include "Utf.h"

using namespace burntest;

namespace {

// The drives libburn itself finds on this machine (none on the build machines).
size_t LibburnDriveCount()
{
    // When libburn can't be started, the machine counts as having no drives and the tests go on
    // with zero.
    CLibburnUse libburn;
    if (libburn.GetResult() != 0)
        return 0;
    CLibburnRecorder recorder;
    std::vector<CDR_RECORDER_DEVICE> devices;
    recorder.Scan(&devices);
    recorder.Shutdown();
    // Only devices that can write audio are counted, because the tests compare this number with
    // the length of the burner's own drive list.
    size_t writers = 0;
    for (const CDR_RECORDER_DEVICE& d : devices)
        writers += d.writesAudio ? 1 : 0;
    return writers;
}

// A burner of the module, created by class id as the CD-R output creates it.
ComPtr<ICdrBurnEngine> CreateModuleBurner()
{
    void* object = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function must return one.
    EXPECT_EQ(g_localCoCreate.CreateInstance(CLSID_CdrBurnEngine, IID_ICdrBurnEngine, &object), S_OK);
    return ComPtr<ICdrBurnEngine>(static_cast<ICdrBurnEngine*>(object));
}

std::vector<std::string> DriveNames(ICdrBurnEngine* burner)
{
    std::vector<std::string> names;
    // Drive indices are dense from 0, so the first index that doesn't answer S_OK ends the list.
    // The bound of 100 keeps a burner that accepts every index from looping forever.
    for (int i = 0; i < 100; ++i) {
        char name[256] = {};
        if (burner->GetDriveName(i, name) != S_OK)
            break;
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> FilesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no fixed order. The callers compare with sorted literal
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}

uint32_t Sectors(uint32_t bytes)
{
    // Rounds up to whole sectors of 2352 bytes: 2352 gives 1, 2356 gives 2, and 5000 gives (5000 +
    // 2351) / 2352 = 3.
    return (bytes + 2351) / 2352;
}

TEST(ImageDrive, EndToEndThroughTheComponent)
{
    const fs::path images = Scratch("e2e-images"), work = Scratch("e2e-work");
    const size_t machineDrives = LibburnDriveCount();
    ScopedEnv env(CRecorderSet::kImageFolderVariable, images.string());
    // The three ways a track can end: 353800 bytes are 150 sectors and 1000 bytes (151 in the
    // image), 176404 are 75 sectors and one 4-byte frame (76), and 188160 are exactly 80 with
    // nothing to pad.
    const uint32_t lengths[] = {176400 * 2 + 1000, 176400 + 4, 2352 * 80};
    // The first title has a letter that Latin-1 holds and the second has two characters it lacks,
    // so both outcomes of the conversion are checked below.
    const std::u16string titles[] = {u"Caf\u00e9 au lait", u"\u65e5\u672c Tokyo", u"Plain"};
    const std::u16string performers[] = {u"Ana", u"Bob", u"\u00c9mile"};
    uint32_t total = 0;
    for (uint32_t length : lengths)
        total += length;
    const std::vector<BYTE> pcm = MakePcm(total, 42);
    {
        ComPtr<ICdrBurnEngine> burner = CreateModuleBurner();
        ASSERT_TRUE(burner);
        ASSERT_EQ(burner->Initialize(0), S_OK);
        const std::vector<std::string> names = DriveNames(burner.get());
        // An ASSERT, since names.back() and the drive index below need a list that isn't empty.
        ASSERT_EQ(names.size(), machineDrives + 1);
        // The image drive comes after the machine's own drives, so its index is the last one
        // whatever hardware is present.
        EXPECT_EQ(names.back(), CImageRecorder::DeviceName(images.string()));
        const int drive = int(names.size() - 1);

        CDR_DRIVEINFO info{};
        ASSERT_EQ(burner->SelectDrive(drive, &info), S_OK);
        // Seven speeds, from 48 down to 4, with a zero after the last one.
        EXPECT_EQ(info.speeds[0], 48);
        EXPECT_EQ(info.speeds[6], 4);
        EXPECT_EQ(info.speeds[7], 0);
        EXPECT_EQ(info.testWriteCapable, 1);
        int flags = 0;
        unsigned capacity = 0;
        EXPECT_EQ(burner->GetDiscStatus(&flags, &capacity), S_OK);
        EXPECT_EQ(flags, kCdrDiscBlank);
        // The capacity is in bytes: sectors times 2352.
        EXPECT_EQ(capacity, CImageRecorder::kDiscSectors * 2352u);

        // The wide-character calls are on the second interface. Both pointers lead to the same
        // burner, so tracks added through burner2 receive the audio written through burner.
        void* second = nullptr;
        ASSERT_EQ(burner->QueryInterface(IID_ICdrBurnEngine2, &second), S_OK);
        ComPtr<ICdrBurnEngine2> burner2(static_cast<ICdrBurnEngine2*>(second));
        ASSERT_EQ(burner2->SetWorkingDirW(Utf8ToUtf16(work.string()).c_str()), S_OK);
        ASSERT_EQ(burner->ClearTracks(), S_OK);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(burner2->AddTrackW(i, titles[i].c_str(), performers[i].c_str(), lengths[i]), S_OK);

        // Odd-sized chunks that cross the track ends anywhere.
        const unsigned chunks[] = {1, 4099, 37, 70001, 2352, 99991, 3};
        // One round of the seven chunks is 176484 bytes. After two rounds and the 1-byte chunk
        // 352969 bytes are written, and the next 4099 bytes run over the end of the first track at
        // 353800.
        size_t written = 0;
        for (size_t n = 0; written < pcm.size(); ++n) {
            // The last chunk is cut to what is left: after four rounds and three more chunks
            // 710073 bytes are written, so 8291 go out instead of 70001.
            const unsigned count = unsigned(std::min<size_t>(chunks[n % std::size(chunks)], pcm.size() - written));
            ASSERT_EQ(burner->WriteAudio(const_cast<BYTE*>(pcm.data()) + written, count), S_OK);
            written += count;
            int progress = -1;
            burner->GetProgress(&progress);
            // Writing the audio takes the progress from 0 to 5000, the burn takes it on to
            // kCdrProgressDone. The product is formed in 64 bits because 718364 * 5000 is beyond a
            // signed 32-bit int.
            ASSERT_EQ(progress, int(uint64_t(written) * 5000 / total));
        }
        const CDR_BURNOPTIONS options = {0, 0, 0};
        ASSERT_EQ(burner->Burn(&options), S_OK);
        // code starts at -1 so that the 0 expected below must come from GetLastError.
        int progress = 0, code = -1;
        burner->GetProgress(&progress);
        EXPECT_EQ(progress, kCdrProgressDone);
        EXPECT_EQ(burner->IsFinished(), S_OK);
        burner->GetLastError(&code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(burner->Shutdown(), S_OK);
        EXPECT_TRUE(FilesIn(work).empty()) << "the track files go with Shutdown";
    }
    ASSERT_EQ(FilesIn(images), (std::vector<std::string>{"disc-001.bin", "disc-001.cdt", "disc-001.cue"}));

    const CUE_IMAGE image = ReadCue(images / "disc-001.cue");
    ASSERT_GT(image.result, 0);
    ASSERT_EQ(image.tracks.size(), 3u);
    // Latin-1 bytes: 0xE9 and 0xC9 are the accented letters, and each character outside Latin-1
    // has become one question mark.
    const char* expectTitles[] = {"Caf\xe9 au lait", "?? Tokyo", "Plain"};
    const char* expectPerformers[] = {"Ana", "Bob", "\xc9mile"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(image.tracks[i].sectors, int(Sectors(lengths[i]))) << i;
        EXPECT_EQ(image.tracks[i].title, expectTitles[i]) << i;
        EXPECT_EQ(image.tracks[i].performer, expectPerformers[i]) << i;
    }
    // The .cdt holds the packs libburn makes of the sheet's texts.
    EXPECT_FALSE(image.cdtPacks.empty());
    EXPECT_GT(image.regenerated, 0);
    // The packs in the file must equal those made anew from the sheet, so the .cdt and the .cue
    // can't drift apart.
    EXPECT_EQ(image.cdtPacks, image.regeneratedPacks);

    // The BIN: each track's PCM byte for byte, its last sector padded with silence.
    const std::vector<BYTE> bin = ReadFile(images / "disc-001.bin");
    // at moves through the BIN in whole sectors, from through the PCM in bytes. After the first
    // track at is 355152 and from is 353800; the 1352 bytes between are the padding.
    size_t at = 0, from = 0;
    for (uint32_t length : lengths) {
        const size_t padded = size_t(Sectors(length)) * 2352;
        // Keeps the iterators below inside bin when the image is too short.
        ASSERT_LE(at + padded, bin.size());
        EXPECT_TRUE(std::equal(pcm.begin() + std::ptrdiff_t(from), pcm.begin() + std::ptrdiff_t(from + length),
                               bin.begin() + std::ptrdiff_t(at)));
        EXPECT_TRUE(std::all_of(bin.begin() + std::ptrdiff_t(at + length), bin.begin() + std::ptrdiff_t(at + padded),
                                [](BYTE b) { return b == 0; }));
        at += padded;
        from += length;
    }
    // Nothing may follow the last track: 151 + 76 + 80 = 307 sectors, 722064 bytes.
    EXPECT_EQ(bin.size(), at);
}

TEST(ImageDrive, ListedWhenTheSettingNamesAFolder)
{
    const fs::path config = Scratch("setting-config"), images = Scratch("setting-images");
    // Settings go to a scratch folder, so the test neither reads nor changes those of the user.
    ScopedEnv home("XDG_CONFIG_HOME", config.string());
    // With the variable gone, only the setting can name an image folder.
    unsetenv(CRecorderSet::kImageFolderVariable);
    const size_t machineDrives = LibburnDriveCount();
    {
        ComPtr<ICdrBurnEngine> burner = CreateModuleBurner();
        const HRESULT hr = burner->Initialize(0);
        // With no image folder, Initialize succeeds only if the machine has a writer of its own.
        // The drive list must still be readable after a failure, and is then empty.
        EXPECT_EQ(hr, machineDrives ? S_OK : E_FAIL) << "off by default";
        EXPECT_EQ(DriveNames(burner.get()).size(), machineDrives);
    }
    ASSERT_EQ(OpenSettingsKey(u"Corvantide Engine Sprint 7"), 0);
    ASSERT_EQ(WriteSettingString(CRecorderSet::kImageFolderSetting, Utf8ToUtf16(images.string()).c_str()), 0);
    CloseSettingsKey();
    // A new burner, created after the setting is written and the key closed.
    ComPtr<ICdrBurnEngine> burner = CreateModuleBurner();
    // S_OK even on a machine without drives, because the image drive alone is enough.
    ASSERT_EQ(burner->Initialize(0), S_OK);
    const std::vector<std::string> names = DriveNames(burner.get());
    ASSERT_EQ(names.size(), machineDrives + 1);
    EXPECT_EQ(names.back(), CImageRecorder::DeviceName(images.string()));
}

// A burner over the image drive alone, its drive selected and the tracks written.
class ImageBurnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name goes into the folder names, so the tests of this fixture don't see each
        // other's images.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_images = Scratch(name + "-images");
        m_work = Scratch(name + "-work");
        // Built directly over one CImageRecorder, without the class id, the variable or the
        // setting. The image drive is therefore index 0 on every machine.
        m_burner.reset(new CCdrBurnEngine(std::make_unique<CImageRecorder>(m_images.string())));
        ASSERT_EQ(m_burner->Initialize(0), S_OK);
        CDR_DRIVEINFO info{};
        ASSERT_EQ(m_burner->SelectDrive(0, &info), S_OK);
        ASSERT_EQ(m_burner->SetWorkingDirW(Utf8ToUtf16(m_work.string()).c_str()), S_OK);
    }
    // Writes the audio of all tracks in one call. The tracks must have been added before, with the
    // same lengths.
    void Write(const std::vector<uint32_t>& lengths)
    {
        size_t total = 0;
        for (uint32_t l : lengths)
            total += l;
        std::vector<BYTE> pcm = MakePcm(total, 11);
        ASSERT_EQ(m_burner->WriteAudio(pcm.data(), unsigned(pcm.size())), S_OK);
    }
    HRESULT Burn(LONG testWrite = 0)
    {
        const CDR_BURNOPTIONS options = {0, 0, testWrite};
        return m_burner->Burn(&options);
    }

    fs::path m_images, m_work;
    ComPtr<CCdrBurnEngine> m_burner;
};

TEST_F(ImageBurnTest, NinetyNineTracksOfLongTextsBurnWithText)
{
    std::vector<uint32_t> lengths;
    std::vector<std::u16string> titles;
    for (int i = 0; i < 99; ++i) {
        // The titles and performers come to about 32600 characters, far more than one CD-Text
        // block can hold (256 packs of 12 bytes), so the burner has to shorten them. The letter
        // changes with the track, which would show a text that landed on the wrong one.
        titles.push_back(i == 50 ? u"Short" : std::u16string(160, char16_t(u'a' + i % 26)) + u"\u00e9");
        const std::u16string performer(170, char16_t(u'A' + i % 26));
        // Track 0 is exactly one sector. The others are 4 to 392 bytes longer and take two.
        lengths.push_back(2352 + uint32_t(i) * 4);
        ASSERT_EQ(m_burner->AddTrackW(i, titles.back().c_str(), performer.c_str(), lengths.back()), S_OK);
    }
    Write(lengths);
    ASSERT_EQ(Burn(), S_OK);
    m_burner.reset();

    const CUE_IMAGE image = ReadCue(m_images / "disc-001.cue");
    ASSERT_GT(image.result, 0);
    ASSERT_EQ(image.tracks.size(), 99u);
    EXPECT_GT(image.regenerated, 0) << "libburn accepts the texts of the image";
    EXPECT_EQ(image.cdtPacks, image.regeneratedPacks);
    // The cut length is read from the first title rather than fixed here; every other long title
    // must be cut to the same length. Below 160 the accented last letter is gone, so what remains
    // is one repeated letter.
    const size_t cut = image.tracks[0].title.size();
    EXPECT_LT(cut, 160u);
    for (int i = 0; i < 99; ++i) {
        EXPECT_FALSE(image.tracks[i].title.empty()) << i;
        EXPECT_EQ(image.tracks[i].sectors, int(Sectors(lengths[size_t(i)]))) << i;
        // A text shorter than the cut must come through whole.
        if (i == 50)
            EXPECT_EQ(image.tracks[i].title, "Short");
        else
            EXPECT_EQ(image.tracks[i].title, std::string(cut, char('a' + i % 26))) << i;
    }
}

TEST_F(ImageBurnTest, TestWriteWritesNoImage)
{
    m_burner->AddTrack(0, "Only", 5000);
    Write({5000});
    ASSERT_EQ(Burn(1), S_OK);
    EXPECT_EQ(m_burner->IsFinished(), S_OK);
    EXPECT_TRUE(FilesIn(m_images).empty());
}

TEST_F(ImageBurnTest, EachDiscIsANewImageAndNoneIsReplaced)
{
    m_burner->AddTrack(0, "Only", 5000);
    Write({5000});
    // A lone .cue is enough to make number 001 taken: the burn must not put its .bin or .cdt
    // beside it. The temporary stream closes at the end of the statement, so the text is on disk
    // before the burn.
    std::ofstream(m_images / "disc-001.cue") << "not ours";
    ASSERT_EQ(Burn(), S_OK);
    // The second burn uses the tracks already written; no audio is sent again.
    ASSERT_EQ(Burn(), S_OK);
    EXPECT_EQ(FilesIn(m_images), (std::vector<std::string>{"disc-001.cue", "disc-002.bin", "disc-002.cdt",
                                                           "disc-002.cue", "disc-003.bin", "disc-003.cdt",
                                                           "disc-003.cue"}));
    const std::vector<BYTE> kept = ReadFile(m_images / "disc-001.cue");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "not ours");
}

TEST_F(ImageBurnTest, AMissingFolderIsADriveWithoutDisc)
{
    m_burner->AddTrack(0, "Only", 5000);
    Write({5000});
    // The folder goes after the drive was selected and the audio written, so only the place for
    // the image is missing.
    fs::remove_all(m_images);
    int flags = 0;
    // Starts at 1 so that the 0 expected below must have been stored by the call.
    unsigned capacity = 1;
    // S_FALSE, not an error: the drive answers, but has no disc.
    EXPECT_EQ(m_burner->GetDiscStatus(&flags, &capacity), S_FALSE);
    EXPECT_EQ(flags, kCdrNoDisc);
    EXPECT_EQ(capacity, 0u);
    EXPECT_EQ(Burn(), E_FAIL);
    int code = 0;
    m_burner->GetLastError(&code);
    EXPECT_EQ(code, kCdrErrImageFolder);
}

TEST(ImageDrive, TracksLongerThanTheDiscAreRefused)
{
    const fs::path images = Scratch("full-images"), work = Scratch("full-work");
    // The second argument is the disc size in sectors, so the limit can be reached with 23520
    // bytes.
    ComPtr<CCdrBurnEngine> burner(new CCdrBurnEngine(std::make_unique<CImageRecorder>(images.string(), 10)));
    ASSERT_EQ(burner->Initialize(0), S_OK);
    CDR_DRIVEINFO info{};
    ASSERT_EQ(burner->SelectDrive(0, &info), S_OK);
    int flags = 0;
    unsigned capacity = 0;
    EXPECT_EQ(burner->GetDiscStatus(&flags, &capacity), S_OK);
    EXPECT_EQ(capacity, 10u * 2352u);
    ASSERT_EQ(burner->SetWorkingDirW(Utf8ToUtf16(work.string()).c_str()), S_OK);
    // Ten sectors fit; four bytes more take an eleventh.
    const struct {
        uint32_t bytes;
        HRESULT result;
        int error;
    } cases[] = {{10 * 2352, S_OK, 0}, {10 * 2352 + 4, E_FAIL, kCdrErrImageFull}};
    for (const auto& c : cases) {
        // Both cases share one burner, so the tracks of the case before must be cleared first.
        burner->ClearTracks();
        burner->AddTrack(0, "Long", c.bytes);
        std::vector<BYTE> pcm = MakePcm(c.bytes, 3);
        // Writing succeeds even for the track that is too long; the refusal comes from Burn.
        ASSERT_EQ(burner->WriteAudio(pcm.data(), c.bytes), S_OK);
        const CDR_BURNOPTIONS options = {0, 0, 0};
        EXPECT_EQ(burner->Burn(&options), c.result) << c.bytes;
        int code = -1;
        burner->GetLastError(&code);
        EXPECT_EQ(code, c.error) << c.bytes;
    }
    // Only the first case left an image: the refused burn leaves no partial files.
    EXPECT_EQ(FilesIn(images), (std::vector<std::string>{"disc-001.bin", "disc-001.cdt", "disc-001.cue"}));
}

TEST(LibburnWithoutDrives, InitializeFailsAtOnce)
{
    const fs::path config = Scratch("nodrive-config");
    // An empty configuration and no variable: no image drive can be added that would let
    // Initialize succeed.
    ScopedEnv home("XDG_CONFIG_HOME", config.string());
    unsetenv(CRecorderSet::kImageFolderVariable);
    if (const size_t drives = LibburnDriveCount(); drives > 0)
        GTEST_SKIP() << "this machine has " << drives << " CD writer(s)";
    ComPtr<CCdrBurnEngine> burner(new CCdrBurnEngine());
    // steady_clock, because a change of the system time must not affect the measured duration.
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = burner->Initialize(0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(hr, E_FAIL);
    int code = 0;
    burner->GetLastError(&code);
    EXPECT_EQ(code, kCdrErrNoDevice);
    EXPECT_LT(elapsed, std::chrono::seconds(1));
    char name[256];
    // After the failed Initialize even index 0 is past the end of the list.
    EXPECT_EQ(burner->GetDriveName(0, name), S_FALSE);
}

} // namespace
