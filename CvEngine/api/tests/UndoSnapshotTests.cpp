// Undo snapshots: the lists, the files, failures of each write step, damaged files, a second
// engine on the same data folder, and a writer killed in the middle of its snapshots.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "CCvEngineMain.h"
#include "CMixManager.h"
#include "CTrackInfo.h"
#include "CUndoManager.h"
#include "EngineTestSupport.h"
#include "MixGlobals.h"
#include "SettingsStore.h"
#include "UiQueueTestSupport.h"

extern char** environ;

namespace {

using namespace enginetest;

// A list of n plain tracks, each with its own tempo so that lists of one length still differ.
void FillTracks(CTrackInfoContainer& tracks, int n, float firstBpm = 100.0f)
{
    tracks.ReleaseAll();
    for (int i = 0; i < n; ++i) {
        auto* track = new CTrackInfo();
        track->SetPrimary(TRUE);
        (void)track->SetTempo(firstBpm + float(i));
        track->SetTrackId(10 + i);
        ASSERT_TRUE(tracks.Append(track));
        track->Release();
    }
}

bool SameTracks(CTrackInfoContainer& a, CTrackInfoContainer& b)
{
    if (a.GetCount() != b.GetCount())
        return false;
    for (unsigned i = 0; i < a.GetCount(); ++i)
        if (!CTrackInfo::IsEqual(a.At(i), b.At(i)))
            return false;
    return true;
}

std::vector<char> ReadBytes(const CCVString& path)
{
    std::ifstream in(path.ToUtf8(), std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const char* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, std::streamsize(size));
}

CCVString ActiveFile()
{
    return ReadSettingString(CUndoManager::kSettingActiveFile, u"");
}

// An undo manager on a scratch data folder with the engine's settings key open.
class UndoSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folders = std::make_unique<EngineFolders>("undo");
        ASSERT_EQ(OpenSettingsKey(Utf8ToUtf16(ProductName()).c_str()), 0);
        m_folder = CCVString(Utf8ToUtf16(m_folders->Data().string()).c_str());
        ASSERT_EQ(m_undo.Acquire(m_folder), S_OK);
    }
    void TearDown() override { CloseSettingsKey(); }

    std::unique_ptr<EngineFolders> m_folders;
    CCVString m_folder;
    CUndoManager m_undo;
    MIX_GLOBALS m_globals;
};

TEST_F(UndoSnapshotTest, UndoAndRedoWalkTheSnapshots)
{
    CTrackInfoContainer first, second, loaded;
    FillTracks(first, 1);
    FillTracks(second, 2);
    ASSERT_EQ(m_undo.SaveSnapshot(first, m_globals), S_OK);
    EXPECT_FALSE(m_undo.CanUndo());
    // With one snapshot there is nothing to undo, and the list stays as it is.
    EXPECT_EQ(m_undo.Undo(loaded, m_globals), S_FALSE);
    EXPECT_EQ(m_undo.GetUndoCount(), 1);
    m_globals.masterGainDb = -3.0f;
    ASSERT_EQ(m_undo.SaveSnapshot(second, m_globals), S_OK);
    EXPECT_EQ(ActiveFile(), m_undo.GetUndoPath(1));
    EXPECT_TRUE(m_undo.CanUndo());
    EXPECT_FALSE(m_undo.CanRedo());

    MIX_GLOBALS globals;
    ASSERT_EQ(m_undo.Undo(loaded, globals), S_OK);
    EXPECT_TRUE(SameTracks(loaded, first));
    EXPECT_EQ(globals.masterGainDb, 0.0f);
    EXPECT_EQ(ActiveFile(), m_undo.GetUndoPath(0));
    EXPECT_TRUE(m_undo.CanRedo());
    EXPECT_EQ(m_undo.Undo(loaded, globals), S_FALSE);

    ASSERT_EQ(m_undo.Redo(loaded, globals), S_OK);
    EXPECT_TRUE(SameTracks(loaded, second));
    EXPECT_EQ(globals.masterGainDb, -3.0f);
    EXPECT_EQ(m_undo.Redo(loaded, globals), S_FALSE);

    // A new snapshot after an undo empties the redo list.
    ASSERT_EQ(m_undo.Undo(loaded, globals), S_OK);
    ASSERT_EQ(m_undo.SaveSnapshot(second, m_globals), S_OK);
    EXPECT_FALSE(m_undo.CanRedo());
    EXPECT_EQ(m_undo.GetUndoCount(), 2);
}

TEST_F(UndoSnapshotTest, TheHundredthSnapshotReusesTheOldestFile)
{
    CTrackInfoContainer tracks;
    FillTracks(tracks, 1);
    for (int i = 0; i < CUndoManager::kMaxSnapshots; ++i)
        ASSERT_EQ(m_undo.SaveSnapshot(tracks, m_globals), S_OK) << i;
    ASSERT_EQ(m_undo.GetUndoCount(), CUndoManager::kMaxSnapshots);
    const CCVString oldest = m_undo.GetUndoPath(0);
    EXPECT_NE(oldest.ToUtf8().find("undo00.tmp"), std::string::npos);
    EXPECT_NE(m_undo.GetUndoPath(98).ToUtf8().find("undo98.tmp"), std::string::npos);
    FillTracks(tracks, 3);
    ASSERT_EQ(m_undo.SaveSnapshot(tracks, m_globals), S_OK);
    EXPECT_EQ(m_undo.GetUndoCount(), CUndoManager::kMaxSnapshots);
    EXPECT_EQ(m_undo.GetUndoPath(CUndoManager::kMaxSnapshots - 1), oldest);
    CTrackInfoContainer loaded;
    ASSERT_EQ(CUndoManager::ReadSnapshot(oldest, loaded, m_globals), S_OK);
    EXPECT_EQ(loaded.GetCount(), 3u);
}

// Each step of a snapshot write fails in turn: the failure is returned, the list and the active
// name stay on the last good snapshot, and that file still reads.
TEST_F(UndoSnapshotTest, AFailedWriteKeepsTheLastGoodSnapshot)
{
    using Step = CAtomicFileWriter::Step;
    CTrackInfoContainer good, next, loaded;
    FillTracks(good, 2);
    FillTracks(next, 4);
    ASSERT_EQ(m_undo.SaveSnapshot(good, m_globals), S_OK);
    const CCVString goodPath = m_undo.GetUndoPath(0);
    for (Step step : {Step::Create, Step::Write, Step::Sync, Step::Close, Step::Rename}) {
        m_undo.InjectWriteFault(step, EIO);
        EXPECT_TRUE(FAILED(m_undo.SaveSnapshot(next, m_globals))) << int(step);
        EXPECT_EQ(m_undo.GetUndoCount(), 1) << int(step);
        EXPECT_EQ(ActiveFile(), goodPath) << int(step);
        ASSERT_EQ(CUndoManager::ReadSnapshot(goodPath, loaded, m_globals), S_OK);
        EXPECT_TRUE(SameTracks(loaded, good)) << int(step);
    }
    // The next write works again.
    ASSERT_EQ(m_undo.SaveSnapshot(next, m_globals), S_OK);
    EXPECT_EQ(m_undo.GetUndoCount(), 2);
}

// Every shorter copy of a real snapshot, and garbage, reads as damaged and changes nothing.
TEST_F(UndoSnapshotTest, ADamagedSnapshotLoadsNothing)
{
    CTrackInfoContainer tracks;
    FillTracks(tracks, 3);
    ASSERT_EQ(m_undo.SaveSnapshot(tracks, m_globals), S_OK);
    const std::vector<char> bytes = ReadBytes(m_undo.GetUndoPath(0));
    ASSERT_GT(bytes.size(), 16u);
    const std::string damaged = (m_folders->Data() / "damaged.tmp").string();
    const CCVString damagedPath(Utf8ToUtf16(damaged).c_str());
    CTrackInfoContainer before;
    FillTracks(before, 1, 77.0f);
    MIX_GLOBALS globals;
    globals.masterGainDb = 5.0f;
    for (size_t size = 0; size < bytes.size(); ++size) {
        WriteBytes(damaged, bytes.data(), size);
        CTrackInfoContainer loaded;
        FillTracks(loaded, 1, 77.0f);
        EXPECT_EQ(CUndoManager::ReadSnapshot(damagedPath, loaded, globals), E_FAIL) << size;
        EXPECT_TRUE(SameTracks(loaded, before)) << size;
        EXPECT_EQ(globals.masterGainDb, 5.0f) << size;
    }
    // A byte too many is damage too; the whole file reads.
    std::vector<char> longer = bytes;
    longer.push_back(0);
    WriteBytes(damaged, longer.data(), longer.size());
    CTrackInfoContainer loaded;
    EXPECT_EQ(CUndoManager::ReadSnapshot(damagedPath, loaded, globals), E_FAIL);
    WriteBytes(damaged, bytes.data(), bytes.size());
    EXPECT_EQ(CUndoManager::ReadSnapshot(damagedPath, loaded, globals), S_OK);
    EXPECT_TRUE(SameTracks(loaded, tracks));

    std::mt19937 random(7);
    std::vector<char> garbage(bytes.size());
    for (char& c : garbage)
        c = char(random());
    WriteBytes(damaged, garbage.data(), garbage.size());
    EXPECT_EQ(CUndoManager::ReadSnapshot(damagedPath, loaded, globals), E_FAIL);

    // A damaged active snapshot is not recovered.
    ASSERT_EQ(WriteSettingString(CUndoManager::kSettingActiveFile, damagedPath.GetText()), 0);
    EXPECT_EQ(m_undo.LoadActiveSnapshot(loaded, globals), S_FALSE);
}

// A second engine on the same data folder cannot take the snapshot set: it records nothing and
// leaves the active name alone.
TEST_F(UndoSnapshotTest, ASecondManagerOnTheFolderRecordsNothing)
{
    CTrackInfoContainer tracks;
    FillTracks(tracks, 1);
    ASSERT_EQ(m_undo.SaveSnapshot(tracks, m_globals), S_OK);
    const CCVString active = ActiveFile();
    CUndoManager second;
    EXPECT_EQ(second.Acquire(m_folder), E_ACCESSDENIED);
    EXPECT_EQ(second.SaveSnapshot(tracks, m_globals), E_ACCESSDENIED);
    EXPECT_EQ(second.SaveSnapshot(tracks, m_globals), E_ACCESSDENIED);
    EXPECT_FALSE(second.CanUndo());
    EXPECT_EQ(ActiveFile(), active);
}

// The child side of the crash test: writes snapshots of 1..5 tracks in a loop, one byte on the
// pipe after each, until it is killed. Skipped unless started by the crash test.
TEST(UndoSnapshotCrashChild, WritesSnapshotsUntilKilled)
{
    const char* fd = std::getenv("CV_UNDO_CHILD_PIPE");
    const char* folder = std::getenv("CV_UNDO_CHILD_FOLDER");
    if (fd == nullptr || folder == nullptr)
        GTEST_SKIP() << "started only by the crash test";
    ASSERT_EQ(OpenSettingsKey(Utf8ToUtf16(ProductName()).c_str()), 0);
    CUndoManager undo;
    ASSERT_EQ(undo.Acquire(CCVString(Utf8ToUtf16(folder).c_str())), S_OK);
    MIX_GLOBALS globals;
    CTrackInfoContainer tracks;
    for (int i = 0;; ++i) {
        FillTracks(tracks, 1 + i % 5);
        ASSERT_EQ(undo.SaveSnapshot(tracks, globals), S_OK);
        const char one = 1;
        if (write(std::atoi(fd), &one, 1) != 1)
            break;
    }
}

TEST(UndoSnapshotCrash, AKilledWriterLeavesACompleteActiveSnapshot)
{
    EngineFolders folders("undocrash");
    folders.NoDemoLibrary();
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const std::string pipeEnv = "CV_UNDO_CHILD_PIPE=" + std::to_string(pipeFds[1]);
    const std::string folderEnv = "CV_UNDO_CHILD_FOLDER=" + folders.EngineData().string();
    std::filesystem::create_directories(folders.EngineData());
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        envText.emplace_back(*e);
    envText.push_back(pipeEnv);
    envText.push_back(folderEnv);
    std::vector<char*> env;
    for (std::string& s : envText)
        env.push_back(s.data());
    env.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=UndoSnapshotCrashChild.*";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, env.data()), 0);
    close(pipeFds[1]);
    // Kill it after some snapshots are complete, at whatever point of the next one it is.
    int written = 0;
    while (written < 25) {
        pollfd p{pipeFds[0], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 120000), 1) << "the child wrote no snapshot in time";
        char buffer[64];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        written += int(n);
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(pipeFds[0]);
    EXPECT_TRUE(WIFSIGNALED(status));

    // A new engine recovers the last complete state the child recorded.
    auto* engine = new CCvEngineMain();
    ASSERT_EQ(engine->Initialize(nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(engine->RecoverPreviousSession(), S_OK);
    auto* mix = static_cast<CMixManager*>(Query<IMixManager>(engine, IID_CMixManager));
    ASSERT_NE(mix, nullptr);
    const unsigned count = mix->GetTracks().GetCount();
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, 5u);
    // Every recovered track has a fresh id from this engine (the snapshot's were 10 and up).
    for (unsigned i = 0; i < count; ++i) {
        EXPECT_NE(mix->GetTracks().At(i)->GetTrackId(), -1);
        EXPECT_LT(mix->GetTracks().At(i)->GetTrackId(), 10);
    }
    static_cast<IMixManager*>(mix)->Release();
    EXPECT_TRUE(SUCCEEDED(engine->ShutDown()));
    engine->Release();
}

} // namespace
