// The Windows Media writer's device export against a table of fake players (storages, music
// folders, files, failures, progress, cancel), and libmtp itself with no player attached.
#include <gtest/gtest.h>

#include <filesystem>

#include "AsfTestSupport.h"
#include "CWmWriteFile.h"
#include "WriterTestSupport.h"

using namespace asftest;
using writertest::RecordingStatus;
using writertest::ReleaseWaitInput;

namespace {

constexpr DWORD kProfile = 11; // 128 kbit/s stereo

// ListMusicFiles passes on just id and name. DeleteMusicFile finds a file by id, so ids must be
// unique within a storage.
struct FakeFile {
    DWORD id = 0;
    std::u16string name, title, artist;
    ULONGLONG size = 0;
};

// Without a music folder, ListMusicFiles answers E_FAIL, which is not the same as an empty folder:
// that gives S_OK and an empty list.
struct FakeStorage {
    DEVICE_STORAGE info;
    bool hasMusicFolder = true;
    std::vector<FakeFile> music;
    std::vector<FakeFile> elsewhere; // photos, documents: never the export's business
};

// A player's position in FakeWorld::devices is the device index the backend methods take, so
// erasing one renumbers those after it.
struct FakeDevice {
    std::u16string name;
    std::vector<FakeStorage> storages;
    bool ipod = false;
};

// The attached players and what the backend was asked, shared by the backends the writers make.
struct FakeWorld {
    std::vector<FakeDevice> devices;
    bool openFails = false;
    // The copy reports its progress this many times; with 4, after a quarter, a half, three
    // quarters and all of the bytes.
    int sendSteps = 4;
    // The progress answer at this step (1-based) is ignored and a cancel is requested instead.
    int cancelAtStep = 0;
    // Borrowed, and used without a null check when a copy reaches cancelAtStep, so a test sets
    // both before it runs the job.
    IProgressStatus* cancelThrough = nullptr;
    // opens counts failed attempts too; deletes counts just the files really removed.
    int opens = 0, closes = 0, deletes = 0;
    // Sent files get ids from 100 up, below the 1001 and up that Storage() gives the files a test
    // starts with.
    DWORD nextId = 100;
};

// The backend factory is a plain function and can carry no state, so the backends reach the
// running test's world through this pointer. It is null outside a DeviceExport test.
FakeWorld* g_world = nullptr;

// Holds nothing itself: each call reads or changes g_world, so several backends made one after
// another see the same players and add to the same counters.
class FakeBackend final : public DeviceBackend {
public:
    // The list is cleared before the failure check, so a failed open leaves it empty. Players with
    // the iPod flag are passed on too; leaving them out is the business of the code under test.
    HRESULT Open(std::vector<DEVICE_INFO>* devices) override
    {
        ++g_world->opens;
        devices->clear();
        if (g_world->openFails)
            return E_FAIL;
        for (const FakeDevice& d : g_world->devices) {
            DEVICE_INFO info;
            info.name = d.name;
            info.hasIpodControl = d.ipod;
            for (const FakeStorage& s : d.storages)
                info.storages.push_back(s.info);
            devices->push_back(info);
        }
        return S_OK;
    }
    void Close() override { ++g_world->closes; }
    // On failure the caller's list is left as it was; it is cleared only once the folder is known
    // to exist.
    HRESULT ListMusicFiles(size_t device, DWORD storage, std::vector<DEVICE_FILE>* files) override
    {
        FakeStorage* s = Find(device, storage);
        if (s == nullptr || !s->hasMusicFolder)
            return E_FAIL;
        files->clear();
        for (const FakeFile& f : s->music)
            files->push_back({f.id, f.name});
        return S_OK;
    }
    // Searches the music folder alone, so the id of a file in elsewhere gives E_FAIL and is not
    // counted as a delete.
    HRESULT DeleteMusicFile(size_t device, DWORD storage, DWORD fileId) override
    {
        FakeStorage* s = Find(device, storage);
        if (s == nullptr)
            return E_FAIL;
        const auto it = std::find_if(s->music.begin(), s->music.end(), [&](const FakeFile& f) { return f.id == fileId; });
        if (it == s->music.end())
            return E_FAIL;
        s->music.erase(it);
        ++g_world->deletes;
        return S_OK;
    }
    HRESULT SendMusicFile(size_t device, DWORD storage, const std::string& utf8Path, const std::u16string& name,
                          const std::u16string& title, const std::u16string& artist, const ProgressFn& progress) override
    {
        FakeStorage* s = Find(device, storage);
        std::error_code ec;
        // The error_code form makes a missing temporary file end in E_FAIL below instead of an
        // exception.
        const ULONGLONG size = std::filesystem::file_size(utf8Path, ec);
        if (s == nullptr || ec)
            return E_FAIL;
        // Multiplying before dividing makes the last step report exactly the full size: 1000 bytes
        // in 4 steps give 250, 500, 750 and 1000.
        for (int step = 1; step <= g_world->sendSteps; ++step) {
            // The request comes before this step's progress call, so that call is the first that
            // can answer false because of it.
            if (step == g_world->cancelAtStep)
                g_world->cancelThrough->RequestCancel();
            if (!progress(size * ULONGLONG(step) / ULONGLONG(g_world->sendSteps), size))
                return kHrCancelled;
        }
        // Reached only after the last step, so a cancelled copy leaves no entry in the folder.
        s->music.push_back({g_world->nextId++, name, title, artist, size});
        return S_OK;
    }

private:
    // The device is looked up by position, the storage by its id; null if either is unknown. The
    // pointer goes into the world's vectors and is good only until they change.
    static FakeStorage* Find(size_t device, DWORD storage)
    {
        if (device >= g_world->devices.size())
            return nullptr;
        for (FakeStorage& s : g_world->devices[device].storages)
            if (s.info.id == storage)
                return &s;
        return nullptr;
    }
};

std::unique_ptr<DeviceBackend> MakeFake()
{
    return std::make_unique<FakeBackend>();
}

// Installs a world of fake players for one test.
class DeviceExport : public testing::Test {
protected:
    void SetUp() override
    {
        g_world = &world;
        CWmWriteFile::SetBackendFactoryForTest(&MakeFake);
    }
    // The factory goes first, so no fake backend can be made once g_world is null.
    void TearDown() override
    {
        CWmWriteFile::SetBackendFactoryForTest(nullptr);
        g_world = nullptr;
    }
    FakeWorld world;
};

// Ids follow from the storage: Storage(1, {a, b}) holds files 1001 and 1002 and the photo 1999.
// Capacity and free space are fixed, and the listing test expects these same numbers.
FakeStorage Storage(DWORD id, std::vector<std::u16string> music = {})
{
    FakeStorage s;
    s.info = {id, u"Internal", 8000000000ull, 3000000000ull};
    DWORD n = 1;
    for (const std::u16string& name : music)
        s.music.push_back({id * 1000 + n++, name, u"", u"", 10});
    s.elsewhere.push_back({id * 1000 + 999, u"IMG_0001.jpg", u"", u"", 2000000});
    return s;
}

// Runs one device export of 1 s of the counter signal to the player of deviceId.
struct DeviceJob {
    // 176400 bytes are 44100 frames of 2 channels with 2 bytes each. The input is a member, so it
    // outlives the writer that reads it.
    ReleaseWaitInput input{176400};
    // The job keeps its reference until the destructor, so a test can read error, completions and
    // progress after the writer is gone.
    RecordingStatus* status = new RecordingStatus;
    CWmWriteFile* writer = new CWmWriteFile(nullptr);
    std::string path;

    // Uses EXPECT because ASSERT returns from the function, which a constructor does not allow.
    // The player is chosen here, but the file name is given only in Run.
    DeviceJob(const TempDir& dir, int deviceId, BOOL deleteFirst, const CCVString& title, const CCVString& artist)
    {
        path = dir.File("export.wma");
        writer->SetProfile(kProfile);
        EXPECT_EQ(writer->SelectDevice(deviceId, deleteFirst), S_OK);
        EXPECT_EQ(writer->SetInput(&input, 0), S_OK);
        EXPECT_EQ(writer->SetCallback(status), S_OK);
        writer->AddTrack(0, &title, &artist, nullptr);
    }
    // Good for one export, since the writer is released and nulled at the end. Completion is
    // awaited before that release, and the input's release after it. If an ASSERT stops the run
    // early, writer is still set and the destructor releases it.
    void Run()
    {
        const CCVString target(Wide(path).c_str());
        ASSERT_EQ(writer->OpenFile(&target, FALSE), S_OK);
        ASSERT_TRUE(status->WaitComplete());
        writer->Release();
        writer = nullptr;
        ASSERT_TRUE(input.WaitReleased());
    }
    ~DeviceJob()
    {
        if (writer != nullptr)
            writer->Release();
        status->Release();
    }
};

} // namespace

TEST_F(DeviceExport, ListingSkipsPlayersWithAnIpodFolderAndNumbersTheRestByTheirPlace)
{
    world.devices = {{u"Player A", {Storage(1)}},
                     {u"Classic", {Storage(2)}, true},
                     {u"Zu", {Storage(3), Storage(4)}},
                     {u"\u0141x", {}}};
    CWmWriteFile* writer = new CWmWriteFile(nullptr);
    // subId starts at -1 so that the 0 expected below must have been written by the call.
    int id = 0, subId = -1;
    CCVString name;
    ULONGLONG capacity = 0, freeSpace = 0;
    ASSERT_EQ(writer->GetDevice(0, &id, &subId, &name, &capacity, &freeSpace), S_OK);
    EXPECT_EQ(std::u16string(name.View()), u"Player A");
    // The place is in the top byte and the first three characters follow: P, l, a at place 0 give
    // 0x00506C61.
    EXPECT_EQ(id, int(0u << 24 | 'P' << 16 | 'l' << 8 | 'a'));
    EXPECT_EQ(subId, 0);
    EXPECT_EQ(capacity, 8000000000ull);
    EXPECT_EQ(freeSpace, 3000000000ull);
    // The skipped player still counts in the index; a short name adds only what it has; a
    // character past 8 bits gives its low byte.
    ASSERT_EQ(writer->GetDevice(1, &id, nullptr, &name, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name.View()), u"Zu");
    // Zu is second in the listing but third among the attached players, so its top byte is 2:
    // 0x025A7500, with the missing third character left 0.
    EXPECT_EQ(id, int(2u << 24 | 'Z' << 16 | 'u' << 8));
    ASSERT_EQ(writer->GetDevice(2, &id, nullptr, &name, &capacity, nullptr), S_OK);
    EXPECT_EQ(id, int(3u << 24 | 0x41 << 16 | 'x' << 8));
    // The variable still held 8000000000 from the first call, so the 0 was written by this one.
    EXPECT_EQ(capacity, 0u); // no storage
    EXPECT_EQ(writer->GetDevice(3, &id, nullptr, &name, nullptr, nullptr), S_FALSE);
    EXPECT_EQ(writer->GetDevice(-1, &id, nullptr, &name, nullptr, nullptr), S_FALSE);
    EXPECT_EQ(world.opens, 1); // only index 0 enumerates
    EXPECT_EQ(world.closes, 1);

    // With Player A gone, Zu moves from place 2 to place 1 and its id changes with it. Index 0
    // lists the players afresh, so the change is seen.
    world.devices.erase(world.devices.begin());
    ASSERT_EQ(writer->GetDevice(0, &id, nullptr, &name, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name.View()), u"Zu");
    EXPECT_EQ(id, int(1u << 24 | 'Z' << 16 | 'u' << 8));
    // A backend that cannot be opened looks to the caller like a machine with no players: S_FALSE,
    // not an error.
    world.openFails = true;
    EXPECT_EQ(writer->GetDevice(0, &id, nullptr, &name, nullptr, nullptr), S_FALSE);
    writer->Release();
}

TEST_F(DeviceExport, TheFileTakesTheFirstFreeNameWithTitleAndArtist)
{
    TempDir dir("asfw-dev-name");
    const std::u16string base = u"Best of AB CD - DJ";
    world.devices = {{u"Player", {Storage(1, {base + u".wma", base + u" (2).wma", base + u" (3).wma",
                                              base + u" (4).wma", base + u" (5).wma", u"Other.wma"})}}};
    // The characters / : and | are dropped from the file name but stay in the title sent along.
    // The plain name and numbers 2 to 5 are taken, so 6 is the first free one.
    const CCVString title(u"Best of A/B: C|D"), artist(u"DJ");
    DeviceJob job(dir, CWmdmManager::DeviceId(0, u"Player"), FALSE, title, artist);
    job.Run();
    EXPECT_EQ(job.status->Error(), S_OK);
    EXPECT_EQ(job.status->Completions(), 1);
    const std::vector<FakeFile>& music = world.devices[0].storages[0].music;
    ASSERT_EQ(music.size(), 7u);
    EXPECT_EQ(music.back().name, base + u" (6).wma");
    EXPECT_EQ(music.back().title, u"Best of A/B: C|D");
    EXPECT_EQ(music.back().artist, u"DJ");
    EXPECT_GT(music.back().size, 0u);
    EXPECT_FALSE(std::filesystem::exists(job.path)); // the temporary file is gone
    // Encoding fills the bar to 0.7, the copy from there to 1, never going back.
    const std::vector<float> p = job.status->Progress();
    ASSERT_FALSE(p.empty());
    EXPECT_FLOAT_EQ(p.back(), 1.0f);
    for (size_t i = 1; i < p.size(); ++i)
        EXPECT_GE(p[i], p[i - 1]) << i;
    // The small margin keeps a rounded 0.7 from counting as part of the copy. The ASSERT that
    // follows is needed because the value before copyStart is read.
    const auto copyStart = std::find_if(p.begin(), p.end(), [](float f) { return f > 0.7f + 1e-6f; });
    ASSERT_NE(copyStart, p.begin());
    EXPECT_FLOAT_EQ(*(copyStart - 1), 0.7f);
}

TEST_F(DeviceExport, WhenEveryNumberedNameIsTakenNothingIsSentOrOverwritten)
{
    TempDir dir("asfw-dev-full");
    std::vector<std::u16string> names = {u"T - A.wma"};
    // The plain name plus numbers 2 to 99 make 99 names, all of them taken.
    for (int n = 2; n <= CWmdmManager::kMaxNameNumber; ++n)
        names.push_back(u"T - A (" + Wide(std::to_string(n)) + u").wma");
    world.devices = {{u"Player", {Storage(1, names)}}};
    DeviceJob job(dir, CWmdmManager::DeviceId(0, u"Player"), FALSE, CCVString(u"T"), CCVString(u"A"));
    job.Run();
    EXPECT_EQ(job.status->Error(), HRESULT(0x80070050u));
    EXPECT_EQ(world.devices[0].storages[0].music.size(), names.size());
    EXPECT_FALSE(std::filesystem::exists(job.path));

    // One name less taken: the last number is used.
    world.devices[0].storages[0].music.pop_back();
    // A second job is needed because Run released the first one's writer.
    DeviceJob again(dir, CWmdmManager::DeviceId(0, u"Player"), FALSE, CCVString(u"T"), CCVString(u"A"));
    again.Run();
    EXPECT_EQ(again.status->Error(), S_OK);
    EXPECT_EQ(world.devices[0].storages[0].music.back().name, u"T - A (99).wma");
}

TEST_F(DeviceExport, ACancelDuringTheCopyIsTheExportsError)
{
    TempDir dir("asfw-dev-cancel");
    world.devices = {{u"Player", {Storage(1)}}};
    DeviceJob job(dir, CWmdmManager::DeviceId(0, u"Player"), FALSE, CCVString(u"T"), CCVString(u"A"));
    // The first of the four progress reports passes and the cancel comes with the second, in the
    // middle of the copy.
    world.cancelAtStep = 2;
    world.cancelThrough = job.status;
    job.Run();
    EXPECT_EQ(job.status->Error(), DeviceBackend::kHrCancelled);
    EXPECT_EQ(job.status->Completions(), 1);
    EXPECT_TRUE(world.devices[0].storages[0].music.empty());
    EXPECT_FALSE(std::filesystem::exists(job.path));
}

// Encoding is done and the copy has not begun: the temporary file goes and nothing is sent.
TEST_F(DeviceExport, ACancelBetweenEncodingAndCopyDeletesTheFile)
{
    TempDir dir("asfw-dev-cancel-gap");
    world.devices = {{u"Player", {Storage(1)}}};
    DeviceJob job(dir, CWmdmManager::DeviceId(0, u"Player"), FALSE, CCVString(u"T"), CCVString(u"A"));
    // cancelAtStep stays 0 and the copy's steps count from 1, so this cancel comes from the status
    // object and not from inside the fake's send.
    job.status->CancelAtProgress(CWmdmManager::kEncodeShare);
    job.Run();
    EXPECT_EQ(job.status->Error(), DeviceBackend::kHrCancelled);
    EXPECT_EQ(job.status->Completions(), 1);
    EXPECT_TRUE(world.devices[0].storages[0].music.empty());
    EXPECT_FALSE(std::filesystem::exists(job.path));
}

TEST_F(DeviceExport, APlayerNoLongerAttachedFailsAndDeletesNothingOnAnyPlayer)
{
    TempDir dir("asfw-dev-gone");
    world.devices = {{u"Player", {Storage(1, {u"Keep.wma"})}}};
    // The name matches the attached player but the place does not: the id says 1 and the player is
    // at 0. Delete-first is on, so a wrong match would cost Keep.wma.
    DeviceJob job(dir, CWmdmManager::DeviceId(1, u"Player"), TRUE, CCVString(u"T"), CCVString(u"A"));
    job.Run();
    EXPECT_EQ(job.status->Error(), E_FAIL);
    EXPECT_EQ(job.status->Completions(), 1);
    EXPECT_EQ(world.deletes, 0);
    EXPECT_EQ(world.devices[0].storages[0].music.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(job.path));
}

TEST_F(DeviceExport, DeleteFirstEmptiesOnlyTheMusicFolder)
{
    TempDir dir("asfw-dev-delete");
    FakeStorage noMusic = Storage(1);
    noMusic.hasMusicFolder = false;
    // The first storage has no music folder, so both the deletes and the new file must go to the
    // second one.
    world.devices = {{u"Phone", {noMusic, Storage(2, {u"Old 1.wma", u"Old 2.mp3"})}}};
    DeviceJob job(dir, CWmdmManager::DeviceId(0, u"Phone"), TRUE, CCVString(u"New"), CCVString(u"DJ"));
    job.Run();
    EXPECT_EQ(job.status->Error(), S_OK);
    EXPECT_EQ(world.deletes, 2);
    const FakeStorage& card = world.devices[0].storages[1];
    ASSERT_EQ(card.music.size(), 1u);
    EXPECT_EQ(card.music[0].name, u"New - DJ.wma");
    EXPECT_EQ(card.elsewhere.size(), 1u);
    EXPECT_EQ(world.devices[0].storages[0].elsewhere.size(), 1u);
}

// The program's backend on a machine with no player attached (the build machines have none).
TEST(DeviceExportMtp, WithNoPlayerAttachedTheListIsEmpty)
{
    // A plain TEST without the fixture, so no fake factory is installed.
    CWmWriteFile* writer = new CWmWriteFile(nullptr);
    void* manager = nullptr;
    ASSERT_EQ(writer->QueryInterface(IID_IWmDevExportMgr, &manager), S_OK);
    auto* devices = static_cast<IWmDevExportMgr*>(manager);
    int id = 0;
    CCVString name;
    EXPECT_EQ(devices->GetDevice(0, &id, nullptr, &name, nullptr, nullptr), S_FALSE);
    // id is still 0 here. Selecting a player succeeds with none attached; as the test of the
    // missing player shows, the error comes with the export.
    EXPECT_EQ(devices->SelectDevice(id, FALSE), S_OK);
    // QueryInterface gave a reference of its own, released apart from the writer's.
    devices->Release();
    writer->Release();
}
