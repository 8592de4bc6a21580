// Adding files whole or not at all: files the catalog refuses (each with its reason, no row left
// behind, a FIFO refused at once instead of blocking the add lock), rows an older add left half
// made by a crash (read whole or removed at the next start and by the next add), and a process
// killed again and again while it adds files, which never leaves a half row.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <future>

#include "CItemIdList.h"
#include "CatalogRecordsets.h"
#include "CatalogTestSupport.h"
#include "TestTools.h"

using namespace cattest;

namespace {

LONG RowCount(CCatalog* catalog)
{
    // The catalog's workers use the connection too: only under the database's lock.
    CSingleThreadLock lock(catalog->GetDatabase()->GetLock());
    CDbStatement count;
    if (count.Prepare(catalog->GetDatabase()->GetConnection()->GetHandle(), "SELECT COUNT(*) FROM [Catalog]") !=
            SQLITE_OK ||
        count.Step() != SQLITE_ROW)
        return -1;
    return count.GetLong(0);
}

// The rows whose file was never read (no file type, no file time).
LONG HalfRowCount(CCatalogDb& db)
{
    CSingleThreadLock lock(db.GetLock());
    CDbStatement count;
    if (count.Prepare(db.GetConnection()->GetHandle(),
                      "SELECT COUNT(*) FROM [Catalog] WHERE [File Type] = 0 OR [File Last Written] IS NULL") !=
            SQLITE_OK ||
        count.Step() != SQLITE_ROW)
        return -1;
    return count.GetLong(0);
}

// Gives a reader blocked on the FIFO at path its end of file (a no-op when none waits).
void ReleaseFifoReader(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        close(fd);
}

} // namespace

TEST(CatalogAddFile, RefusedFilesLeaveNoRowAndSayWhy)
{
    CatalogFolders folders("refused", false);
    TestEngine engine;
    CCatalog* catalog = engine.Catalog();
    folders.Prepare(catalog);
    ASSERT_EQ(catalog->Initialize(), S_OK);
    ASSERT_TRUE(catalog->WaitForStartupChecks(30000));

    const std::string fifo = folders.Music("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string text = folders.Music("text.wav");
    std::ofstream(text) << "not a wave file at all";
    const std::string empty = folders.Music("empty.wav");
    std::ofstream{empty};
    fs::create_directories(folders.Music("folder.wav"));
    // Real files whose paths are one character longer than the library's [File Name] column
    // holds (512), and exactly as long.
    const auto pathOfLength = [&](size_t length, char fill) {
        std::string folder = folders.Root("music");
        while (length - folder.size() > 200)
            folder += "/" + std::string(180, fill);
        fs::create_directories(folder);
        const size_t name = length - folder.size() - 1;
        return folder + "/" + std::string(name - 4, fill) + ".wav";
    };
    const std::string longPath = pathOfLength(513, 'l');
    const std::string fullPath = pathOfLength(512, 'f');
    ASSERT_EQ(longPath.size(), 513u);
    ASSERT_EQ(fullPath.size(), 512u);
    ASSERT_TRUE(MakeWave(longPath, 0.5));
    ASSERT_TRUE(MakeWave(fullPath, 0.5));
    const std::string locked = folders.Music("locked.wav");
    ASSERT_TRUE(MakeWave(locked, 0.5));
    chmod(locked.c_str(), 0);

    struct Case {
        const char* what;
        std::string path;
        HRESULT reason;
    };
    std::vector<Case> cases = {
        {"fifo", fifo, CCatalog::kHrNotRegularFile},
        {"folder", folders.Music("folder.wav"), CCatalog::kHrNotRegularFile},
        {"text", text, CCatalog::kHrNotAudio},
        {"empty", empty, CCatalog::kHrNotAudio},
        {"long path", longPath, CCatalog::kHrPathTooLong},
        {"missing", folders.Music("missing.wav"), CCatalog::kHrFileMissing},
    };
    // The superuser reads any file whatever its permission bits.
    if (geteuid() != 0)
        cases.push_back({"unreadable", locked, CCatalog::kHrUnreadable});

    const LONG rowsBefore = RowCount(catalog);
    for (const Case& c : cases) {
        // Bounded: a reader that opened the FIFO would wait for a writer for ever.
        auto added = std::async(std::launch::async, [&] {
            return catalog->AddFileWithReason(U(c.path), nullptr, FALSE, FALSE, FALSE);
        });
        if (added.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << c.what << ": the add did not return";
            ReleaseFifoReader(fifo);
            added.wait();
            continue;
        }
        EXPECT_EQ(added.get(), c.reason) << c.what;
        EXPECT_FALSE(catalog->AddFile(U(c.path), nullptr, FALSE, FALSE, FALSE)) << c.what;
        EXPECT_FALSE(catalog->FindItemByFileName(U(c.path), nullptr)) << c.what;
        EXPECT_FALSE(CCatalog::DescribeAddFailure(c.reason).IsEmpty()) << c.what;
    }
    EXPECT_EQ(RowCount(catalog), rowsBefore);
    EXPECT_EQ(catalog->GetLibraryItemCount(), 0);
    // A FIFO is not a file the library can read, also where a file of the library was.
    EXPECT_FALSE(catalog->FileExists(U(fifo)));
    // A path that just fits is taken.
    EXPECT_EQ(catalog->AddFileWithReason(U(fullPath), nullptr, FALSE, FALSE, FALSE), S_OK);
    EXPECT_TRUE(catalog->FindItemByFileName(U(fullPath), nullptr));
    catalog->ShutDown();
}

// Rows as an older add left them when its process died between the insert and the reading of
// the file: type 0, no file time. One whose file reads is completed at the next start, one
// whose file cannot be read is removed, and an add of such a path reads the file instead of
// answering with the half item.
TEST(CatalogAddFile, HalfMadeRowsAreCompletedOrRemoved)
{
    CatalogFolders folders("halfrows", false);
    const std::string good = folders.Music("good.wav");
    const std::string later = folders.Music("later.wav");
    const std::string broken = folders.Music("broken.wav");
    ASSERT_TRUE(MakeWave(good, 1.0));
    ASSERT_TRUE(MakeWave(later, 1.0));
    std::ofstream(broken) << "no audio here";
    {
        CCatalogDb db;
        ASSERT_TRUE(db.Open(U(folders.Root("data"))));
        for (const std::string& path : {good, broken, folders.Music("gone.wav")}) {
            ItemPtr item = NewItem(U(path));
            item->SetDateAdded(SecondsToSystemTime(1700000000));
            ASSERT_TRUE(db.SaveItem(item.get()));
        }
        EXPECT_EQ(HalfRowCount(db), 3);
    }
    {
        TestEngine engine;
        CCatalog* catalog = engine.Catalog();
        folders.Prepare(catalog);
        ASSERT_EQ(catalog->Initialize(), S_OK);
        ASSERT_TRUE(catalog->WaitForStartupChecks(60000));
        const ULONG goodId = IdOf(catalog, good);
        ASSERT_NE(goodId, ULONG(-1));
        CCatItemPtr item = catalog->GetItem(goodId);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->GetFileType(), CATFILE_AUDIO);
        EXPECT_GT(item->GetSampleCount(), 0u);
        EXPECT_EQ(IdOf(catalog, broken), ULONG(-1));
        EXPECT_EQ(IdOf(catalog, folders.Music("gone.wav")), ULONG(-1));
        EXPECT_EQ(catalog->GetLibraryItemCount(), 1);
        EXPECT_EQ(HalfRowCount(*catalog->GetDatabase()), 0);
        // The healed item was queued for its analysis like any new file.
        ULONG queued = 0;
        EXPECT_EQ(catalog->CheckOutProfileWorkItem(nullptr, &queued, nullptr, nullptr), S_OK);
        EXPECT_EQ(queued, goodId);

        // A half row met by an add is read at once.
        ItemPtr half = NewItem(U(later));
        ASSERT_TRUE(catalog->GetDatabase()->SaveItem(half.get()));
        CCatItem* loaded = catalog->AddLoadedItem(half->GetCatalogId(), FALSE);
        ASSERT_NE(loaded, nullptr);
        loaded->ReadRow([&] {
            CatalogRow row;
            half->WriteRow(&row);
            row.m_catalogId = half->GetCatalogId();
            return row;
        }());
        CCatItem* raw = nullptr;
        ASSERT_TRUE(catalog->AddFile(U(later), &raw, FALSE, FALSE, FALSE));
        CCatItemPtr healed(raw);
        EXPECT_EQ(healed->GetCatalogId(), half->GetCatalogId());
        EXPECT_EQ(healed->GetFileType(), CATFILE_AUDIO);
        EXPECT_GT(healed->GetSampleCount(), 0u);
        EXPECT_EQ(HalfRowCount(*catalog->GetDatabase()), 0);
        catalog->ShutDown();
    }
}

// A writer killed at many moments of a run of adds: each file's row is there whole or not at
// all, and whatever is there opens in the next start with every item complete.
TEST(CatalogAddFile, KilledWhileAddingLeavesNoHalfRow)
{
    CatalogFolders folders("killadd", false);
    constexpr int kFiles = 40;
    const std::string first = folders.Music("t0.wav");
    ASSERT_TRUE(MakeWave(first, 0.3));
    for (int i = 1; i < kFiles; ++i)
        fs::copy_file(first, folders.Music("t" + std::to_string(i) + ".wav"));
    const int delaysUs[] = {0, 300, 1000, 2500, 5000, 9000, 14000, 20000, 30000, 45000};
    for (int delay : delaysUs) {
        fs::remove_all(folders.Root("data"));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            TestEngine engine;
            CCatalog* catalog = engine.Catalog();
            folders.Prepare(catalog);
            if (catalog->Initialize() != S_OK || write(fds[1], "x", 1) != 1)
                _exit(3);
            for (int round = 0;; ++round) {
                for (int i = 0; i < kFiles; ++i)
                    catalog->AddFile(U(folders.Music("t" + std::to_string(i) + ".wav")), nullptr, FALSE, FALSE, FALSE);
                // The files go and come again, so that every round inserts rows.
                CItemIdList all;
                for (int i = 0; i < kFiles; ++i)
                    all.Add(LONG(IdOf(catalog, folders.Music("t" + std::to_string(i) + ".wav"))));
                catalog->RemoveItems(&all, FALSE);
            }
        }
        close(fds[1]);
        char c = 0;
        ASSERT_EQ(read(fds[0], &c, 1), 1) << "the adding process did not start";
        close(fds[0]);
        usleep(useconds_t(delay));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the adding process ended by itself with " << status;

        CCatalogDb db;
        ASSERT_TRUE(db.Open(U(folders.Root("data")))) << std::hex << db.GetOpenResult();
        EXPECT_EQ(HalfRowCount(db), 0) << "killed after " << delay << " us";
    }
}

// A file replaced while the program was closed, by a copy dated before the one it replaces, is
// read again by the start-up checks: its new length and tags show and it is announced.
TEST(CatalogStartup, FileReplacedByAnOlderCopyIsReadAgain)
{
    CatalogFolders folders("olderreplaced", false);
    const std::string song = folders.Music("song.wav");
    ASSERT_TRUE(MakeWave(song, 0.5));
    ULONG id = 0;
    {
        TestEngine engine;
        CCatalog* catalog = engine.Catalog();
        folders.Prepare(catalog);
        ASSERT_EQ(catalog->Initialize(), S_OK);
        ASSERT_TRUE(catalog->AddFile(U(song), nullptr, FALSE, FALSE, FALSE));
        id = IdOf(catalog, song);
        catalog->ShutDown();
    }
    const std::string older = folders.Music("older.wav");
    ASSERT_TRUE(MakeWave(older, 2.0, 880));
    fs::last_write_time(older, fs::last_write_time(song) - std::chrono::hours(24));
    fs::rename(older, song);

    TestEngine engine;
    CCatalog* catalog = engine.Catalog();
    folders.Prepare(catalog);
    ASSERT_EQ(catalog->Initialize(), S_OK);
    ASSERT_TRUE(catalog->WaitForStartupChecks(60000));
    CCatItemPtr item = catalog->GetItem(id);
    ASSERT_TRUE(item);
    INT64 duration = 0;
    item->GetDuration(&duration);
    EXPECT_GT(duration, 1500000);
    EXPECT_EQ(item->IsFileUnchanged(nullptr), 1);
    bool announced = false;
    for (const UIUPDATE_MSG& m : engine.TakeMessages())
        announced = announced || (m.code == UIUPDATE_CATITEM_CHANGED && m.value == id);
    EXPECT_TRUE(announced);
    catalog->ShutDown();
}
