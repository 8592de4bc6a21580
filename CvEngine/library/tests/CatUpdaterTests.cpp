// The folder watcher on real folders and inotify: files created, renamed, moved between watched
// folders, deleted, saved over and written in several steps; folder trees moved in; the first
// pass of a start; no folders; a failed read; an overflow of the kernel's event queue; and the
// watcher turned on and off while its folder list changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "CCatUpdater.h"
#include "CCvEngineApp.h"
#include "CItemIdList.h"
#include "LibraryServicesTestSupport.h"

using namespace svctest;

namespace {

constexpr auto kTimeout = std::chrono::seconds(60);
constexpr auto kLongestWait = std::chrono::minutes(5);

// Two wave files made once per process: a short one and a longer one.
struct Fixtures {
    Fixtures() : folder("watchfixtures")
    {
        shortWave = folder.File("short.wav");
        longWave = folder.File("long.wav");
        made = MakeWave(shortWave, 0.5, 440) && MakeWave(longWave, 1.5, 660);
    }
    ScratchFolder folder;
    std::string shortWave;
    std::string longWave;
    bool made = false;
};

const Fixtures& Waves()
{
    static const Fixtures fixtures;
    return fixtures;
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An engine with a watcher, its folders below one scratch folder.
class WatchRig {
public:
    explicit WatchRig(const std::string& name, bool makeUpdater = true)
        : m_folders(name), m_engine(m_folders.Root("program"), m_folders.Root("share"))
    {
        fs::create_directories(m_folders.Path() / "staging");
        m_engine.Catalog()->WaitForStartupChecks(60000);
        if (makeUpdater)
            MakeUpdater();
    }
    ~WatchRig() { m_updater.reset(); }

    void MakeUpdater() { m_updater = std::make_unique<CCatUpdater>(&m_engine, m_engine.Catalog()); }
    CCatUpdater* Updater() { return m_updater.get(); }
    ServicesEngine& Engine() { return m_engine; }
    CCatalog* Catalog() { return m_engine.Catalog(); }

    std::string Dir(const std::string& relative)
    {
        const fs::path path = m_folders.Path() / relative;
        fs::create_directories(path);
        return path.string();
    }
    void Watch(const std::vector<std::string>& folders)
    {
        CBstrList list;
        for (const std::string& folder : folders)
            list.Add(U(folder));
        ASSERT_EQ(m_updater->SetWatchedFolders(&list), S_OK);
    }

    // Copies source beside the watched folders, dates it an hour back (so that a later save is
    // newer) and renames it to target in one step.
    void Place(const std::string& source, const std::string& target)
    {
        static int counter = 0;
        const std::string staged = (m_folders.Path() / "staging" / ("f" + std::to_string(counter++) + ".wav")).string();
        fs::copy_file(source, staged, fs::copy_options::overwrite_existing);
        fs::last_write_time(staged, fs::file_time_type::clock::now() - std::chrono::hours(1));
        fs::rename(staged, target);
    }

    // Waits until done() holds, collecting the engine's messages meanwhile. The watcher's worker
    // runs at a low priority, so on a busy machine a pass over many files takes long: the wait
    // fails when the library stops moving (no item added, no code posted) for kTimeout, or
    // after kLongestWait in all, not after a fixed time.
    bool WaitFor(const std::function<bool()>& done)
    {
        const auto start = std::chrono::steady_clock::now();
        auto stalledAt = start + kTimeout;
        size_t seen = Progress();
        for (;;) {
            Collect();
            if (done())
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (const size_t progress = Progress(); progress != seen) {
                seen = progress;
                stalledAt = now + kTimeout;
            }
            if (now > stalledAt || now > start + kLongestWait)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    size_t Progress() { return m_messages.size() + size_t(Catalog()->GetLibraryItemCount()); }
    void Collect()
    {
        for (const UIUPDATE_MSG& m : m_engine.EngineMessages())
            m_messages.push_back(m);
        m_engine.ViewMessages(m_engine.View());
    }
    void ClearMessages()
    {
        Collect();
        m_messages.clear();
    }
    // (code, value) was posted, and later a code 24 ended that pass.
    bool SawThenPass(LONG code, ULONG value) const
    {
        bool seen = false;
        for (const UIUPDATE_MSG& m : m_messages) {
            if (m.code == code && m.value == value)
                seen = true;
            else if (seen && m.code == UIUPDATE_CATALOG_WATCH_CHANGED)
                return true;
        }
        return false;
    }
    bool Saw(LONG code, ULONG value) const
    {
        for (const UIUPDATE_MSG& m : m_messages) {
            if (m.code == code && m.value == value)
                return true;
        }
        return false;
    }
    bool SawPass() const
    {
        for (const UIUPDATE_MSG& m : m_messages) {
            if (m.code == UIUPDATE_CATALOG_WATCH_CHANGED)
                return true;
        }
        return false;
    }

    ULONG IdOf(const std::string& path)
    {
        CCatItem* item = nullptr;
        if (!Catalog()->FindItemByFileName(U(path), &item))
            return 0;
        const ULONG id = ULONG(item->GetCatalogId());
        item->Release();
        return id;
    }
    bool Present(const std::string& path)
    {
        CCatItem* item = nullptr;
        if (!Catalog()->FindItemByFileName(U(path), &item))
            return false;
        const bool present = item->IsPresent() != FALSE;
        item->Release();
        return present;
    }
    bool Visible(ULONG id)
    {
        const std::vector<ULONG> ids = m_engine.View()->GetVisibleIds();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
    INT64 DurationOf(const std::string& path)
    {
        CCatItem* item = nullptr;
        if (!Catalog()->FindItemByFileName(U(path), &item))
            return -1;
        INT64 duration = -1;
        item->GetDuration(&duration);
        item->Release();
        return duration;
    }
    bool InAutoCategory(const std::string& name, ULONG id)
    {
        CIdBstrList list;
        m_engine.Categories()->GetCategoryList(&list, nullptr);
        for (const auto& [categoryId, categoryName] : list.m_entries) {
            if (categoryName == U(name)) {
                CCategoryPtr category;
                return m_engine.Categories()->GetCategory(ULONG(categoryId), &category) == S_OK &&
                       category->IsAutoCategory() && category->HasMember(id);
            }
        }
        return false;
    }

    std::vector<UIUPDATE_MSG> m_messages;

private:
    EngineFolders m_folders;
    ServicesEngine m_engine;
    std::unique_ptr<CCatUpdater> m_updater;
};

#define REQUIRE_WAVES()                                        \
    do {                                                       \
        if (!Waves().made)                                     \
            GTEST_SKIP() << "ffmpeg could not make the waves"; \
    } while (0)

} // namespace

// One watcher on two folders goes through the changes a user makes; after each, the library,
// the default display list and the UI codes show it.
TEST(CatUpdater, FileChangesShowUpInTheLibraryWithTheirCodes)
{
    REQUIRE_WAVES();
    WatchRig rig("changes");
    const std::string a = rig.Dir("music/A");
    const std::string b = rig.Dir("music/B");
    rig.Dir("music/A/House/2008");
    rig.Place(Waves().shortWave, a + "/old.wav");
    rig.Watch({a, b});
    ASSERT_EQ(rig.Updater()->SetSettings(TRUE, CCatUpdater::kInfoAutoCategories), S_OK);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Present(a + "/old.wav") && rig.SawPass(); }));
    EXPECT_TRUE(rig.Visible(rig.IdOf(a + "/old.wav")));

    struct Step {
        const char* what;
        std::function<void()> act;
        std::string path;      // the file the step is about
        bool present;          // whether it is in the library afterwards
        std::string gone;      // a file that must be missing afterwards (may be empty)
        LONG code;             // the code posted for the file's item
    };
    const Step steps[] = {
        {"created in a sub-folder", [&] { rig.Place(Waves().shortWave, a + "/House/2008/new.wav"); },
         a + "/House/2008/new.wav", true, "", UIUPDATE_CATITEM_PRESENT},
        {"renamed", [&] { fs::rename(a + "/old.wav", a + "/renamed.wav"); }, a + "/renamed.wav", true,
         a + "/old.wav", UIUPDATE_CATITEM_PRESENT},
        {"moved to the other watched folder", [&] { fs::rename(a + "/renamed.wav", b + "/moved.wav"); },
         b + "/moved.wav", true, a + "/renamed.wav", UIUPDATE_CATITEM_PRESENT},
        {"deleted", [&] { fs::remove(b + "/moved.wav"); }, b + "/moved.wav", false, "", UIUPDATE_CATITEM_PRESENT},
        // An in-place save (truncate, write, close) of newer content re-reads the file.
        {"saved over", [&] { fs::copy_file(Waves().longWave, a + "/House/2008/new.wav",
                                           fs::copy_options::overwrite_existing); },
         a + "/House/2008/new.wav", true, "", UIUPDATE_CATITEM_CHANGED},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        rig.ClearMessages();
        step.act();
        ASSERT_TRUE(rig.WaitFor([&] {
            const ULONG id = rig.IdOf(step.path);
            return id != 0 && rig.Present(step.path) == step.present && rig.SawThenPass(step.code, id) &&
                   (step.gone.empty() || !rig.Present(step.gone));
        }));
        const ULONG id = rig.IdOf(step.path);
        EXPECT_EQ(rig.Visible(id), step.present);
        if (!step.gone.empty()) {
            // The entry of a file that went stays in the database, hidden from the lists.
            EXPECT_NE(rig.IdOf(step.gone), 0u);
            EXPECT_FALSE(rig.Visible(rig.IdOf(step.gone)));
        }
    }
    // The sub-folder's automatic category, named with the folder path.
    const ULONG added = rig.IdOf(a + "/House/2008/new.wav");
    EXPECT_TRUE(rig.InAutoCategory("House\\2008", added));
    // The save re-read the longer content.
    EXPECT_GT(rig.DurationOf(a + "/House/2008/new.wav"), 1000000);
    EXPECT_EQ(rig.Updater()->Stop(), S_OK);
}

// A file written in several steps is taken once, after its writer closes it: a marker file
// placed meanwhile shows that the notifications before the close were handled without it.
TEST(CatUpdater, FileWrittenInStepsAppearsOnceAfterItsWriterCloses)
{
    REQUIRE_WAVES();
    WatchRig rig("steps");
    const std::string a = rig.Dir("music/A");
    rig.Watch({a});
    ASSERT_EQ(rig.Updater()->SetSettings(TRUE, 0), S_OK);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.SawPass(); }));
    const LONG before = rig.Catalog()->GetLibraryItemCount();

    const std::string bytes = ReadBytes(Waves().longWave);
    ASSERT_GT(bytes.size(), 1000u);
    const std::string path = a + "/stepped.wav";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const size_t half = bytes.size() / 2;
    ASSERT_EQ(write(fd, bytes.data(), half), ssize_t(half));
    fsync(fd);
    rig.Place(Waves().shortWave, a + "/marker.wav");
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Present(a + "/marker.wav"); }));
    EXPECT_EQ(rig.IdOf(path), 0u) << "taken before its writer closed it";

    rig.ClearMessages();
    ASSERT_EQ(write(fd, bytes.data() + half, bytes.size() - half), ssize_t(bytes.size() - half));
    ASSERT_EQ(close(fd), 0);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Present(path) && rig.SawThenPass(UIUPDATE_CATITEM_PRESENT, rig.IdOf(path)); }));
    EXPECT_GT(rig.DurationOf(path), 1000000) << "read before the whole file was written";
    EXPECT_FALSE(rig.Saw(UIUPDATE_CATITEM_CHANGED, rig.IdOf(path)));
    EXPECT_EQ(rig.Catalog()->GetLibraryItemCount(), before + 2);
}

// A folder tree moved in is walked at once (its files came before any watch), and its folders
// are watched from then on; so is a new empty folder.
TEST(CatUpdater, NewSubFoldersAreWatchedAndWalked)
{
    REQUIRE_WAVES();
    WatchRig rig("subfolders");
    const std::string a = rig.Dir("music/A");
    const std::string outside = rig.Dir("outside/Tree/Deep");
    rig.Place(Waves().shortWave, outside + "/deep.wav");
    rig.Watch({a});
    ASSERT_EQ(rig.Updater()->SetSettings(TRUE, CCatUpdater::kInfoAutoCategories), S_OK);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.SawPass(); }));
    const size_t watchesBefore = rig.Updater()->GetWatchCount();
    EXPECT_EQ(watchesBefore, 1u);

    fs::rename(rig.Dir("outside/Tree"), a + "/Tree");
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Present(a + "/Tree/Deep/deep.wav"); }));
    EXPECT_EQ(rig.Updater()->GetWatchCount(), 3u);
    rig.Place(Waves().shortWave, a + "/Tree/Deep/later.wav");
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Present(a + "/Tree/Deep/later.wav"); }));
    ASSERT_TRUE(rig.WaitFor([&] { return rig.InAutoCategory("Tree\\Deep", rig.IdOf(a + "/Tree/Deep/later.wav")); }));

    fs::create_directory(a + "/Fresh");
    rig.Place(Waves().shortWave, a + "/Fresh/fresh.wav");
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Present(a + "/Fresh/fresh.wav"); }));

    // A sub-folder moved away: its files go missing and its watches are dropped.
    fs::rename(a + "/Tree", rig.Dir("outside") + "/Away");
    ASSERT_TRUE(rig.WaitFor([&] { return !rig.Present(a + "/Tree/Deep/later.wav"); }));
    EXPECT_EQ(rig.Updater()->GetWatchCount(), 2u);
}

// Settings are stored under their names and read back; a start walks the folders first
// (finding what changed while the watcher was off); a missing folder is passed over.
TEST(CatUpdater, StartWalksTheFoldersAndSettingsPersist)
{
    REQUIRE_WAVES();
    WatchRig rig("start");
    const std::string a = rig.Dir("music/A");
    const std::string b = rig.Dir("music/B");
    const std::string missing = a + "-missing";
    rig.Place(Waves().shortWave, a + "/gone.wav");
    rig.Watch({a, missing, b});
    EXPECT_EQ(rig.Updater()->Start(), S_FALSE); // off by default
    EXPECT_FALSE(rig.Updater()->IsRunning());
    EXPECT_EQ(ReadSettingString(u"Auto Catalog Dir:0", u""), U(a));
    EXPECT_EQ(ReadSettingString(u"Auto Catalog Dir:1", u""), U(missing));
    EXPECT_EQ(ReadSettingString(u"Auto Catalog Dir:2", u""), U(b));
    EXPECT_TRUE(ReadSettingString(u"Auto Catalog Dir:3", u"").IsEmpty());

    ASSERT_EQ(rig.Updater()->SetSettings(TRUE, 0), S_OK);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Present(a + "/gone.wav"); }));
    rig.Place(Waves().shortWave, b + "/b.wav");
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Present(b + "/b.wav"); }));
    ASSERT_EQ(rig.Updater()->SetSettings(FALSE, 0), S_OK);
    EXPECT_FALSE(rig.Updater()->IsRunning());
    EXPECT_FALSE(ReadSettingBool(u"Automatically Update Catalog", true));

    // While off: one file comes, one goes.
    rig.Place(Waves().shortWave, a + "/while-off.wav");
    fs::remove(a + "/gone.wav");
    ASSERT_EQ(rig.Updater()->SetSettings(TRUE, CCatUpdater::kInfoAutoCategories), S_OK);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Present(a + "/while-off.wav") && !rig.Present(a + "/gone.wav"); }));
    EXPECT_EQ(rig.Updater()->GetRescanCount(), 2);
    EXPECT_TRUE(ReadSettingBool(u"Automatically Update Catalog", false));
    EXPECT_EQ(ReadSettingDword(u"Automatically Update Catalog Info", 0), 1u);

    // A shorter list clears the values past it.
    rig.Watch({b});
    EXPECT_EQ(ReadSettingString(u"Auto Catalog Dir:0", u""), U(b));
    EXPECT_TRUE(ReadSettingString(u"Auto Catalog Dir:1", u"").IsEmpty());
    EXPECT_TRUE(ReadSettingString(u"Auto Catalog Dir:2", u"").IsEmpty());

    // A new updater reads it all back and starts because the watcher is on.
    rig.MakeUpdater();
    BOOL enabled = FALSE;
    LONG info = 0;
    ASSERT_EQ(rig.Updater()->GetAutoUpdateSettings(&enabled, &info), S_OK);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(info, 1);
    CBstrList folders;
    ASSERT_EQ(rig.Updater()->GetWatchedFolders(&folders), S_OK);
    ASSERT_EQ(folders.m_texts.size(), 1u);
    EXPECT_EQ(folders.m_texts[0], U(b));
    EXPECT_EQ(rig.Updater()->Start(), S_OK);
    EXPECT_TRUE(rig.Updater()->IsRunning());
}

// With no folder the worker waits for a wake instead of ending; a folder list given later is
// walked and watched.
TEST(CatUpdater, WithoutFoldersTheWorkerWaitsForAWake)
{
    REQUIRE_WAVES();
    WatchRig rig("nofolders");
    const LONG locks = CCvEngineApp::GetLockCount();
    ASSERT_EQ(rig.Updater()->SetSettings(TRUE, 0), S_OK);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.SawPass(); }));
    EXPECT_EQ(CCvEngineApp::GetLockCount(), locks + 1);
    rig.ClearMessages();
    EXPECT_TRUE(rig.Updater()->IsRunning());

    const std::string a = rig.Dir("music/A");
    rig.Place(Waves().shortWave, a + "/first.wav");
    rig.Watch({a});
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Present(a + "/first.wav"); }));
    rig.Place(Waves().shortWave, a + "/second.wav");
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Present(a + "/second.wav"); }));
    EXPECT_EQ(rig.Updater()->Stop(), S_OK);
    EXPECT_EQ(CCvEngineApp::GetLockCount(), locks);
}

// A failed read of the notifications is counted and logged; the worker makes a new instance,
// walks the folders again (finding the file whose notification was lost) and goes on watching.
TEST(CatUpdater, AFailedReadIsReportedAndTheWorkerRecovers)
{
    REQUIRE_WAVES();
    WatchRig rig("readerror");
    const std::string a = rig.Dir("music/A");
    rig.Watch({a});
    ASSERT_EQ(rig.Updater()->SetSettings(TRUE, 0), S_OK);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.SawPass(); }));
    const LONG rescans = rig.Updater()->GetRescanCount();

    rig.Updater()->InjectReadErrorForTesting(EIO);
    rig.Place(Waves().shortWave, a + "/lost.wav");
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Present(a + "/lost.wav"); }));
    EXPECT_EQ(rig.Updater()->GetErrorCount(), 1);
    EXPECT_EQ(rig.Updater()->GetRescanCount(), rescans + 1);
    EXPECT_TRUE(rig.Updater()->IsRunning());

    rig.Place(Waves().shortWave, a + "/after.wav");
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Present(a + "/after.wav"); }));
}

// More changes than the kernel queues for one instance while the worker is held back: the
// queue overflows, the files placed after that have no notification of their own, and the
// rescan the overflow starts finds every one. The flood uses the system's own queue limit
// (max_queued_events, read only: changing it would touch every other inotify user on the
// machine, other test processes included).
TEST(CatUpdater, AQueueOverflowEndsInARescanThatFindsEveryFile)
{
    REQUIRE_WAVES();
    long limit = 0;
    {
        std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
        in >> limit;
    }
    if (limit <= 0 || limit > (1L << 22))
        GTEST_SKIP() << "the inotify queue limit is unknown or too large to fill: " << limit;

    WatchRig rig("overflow");
    const std::string a = rig.Dir("music/A");
    rig.Watch({a});
    ASSERT_EQ(rig.Updater()->SetSettings(TRUE, 0), S_OK);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.SawPass(); }));
    const LONG rescans = rig.Updater()->GetRescanCount();

    rig.Updater()->PauseForTesting();
    // limit + 1 files made (opened for reading only: one creation event each, which the worker
    // passes over at once, as it waits for a new file's writer to close it).
    std::vector<std::string> flood;
    for (long i = 0; i <= limit; ++i) {
        flood.push_back(a + "/flood" + std::to_string(i) + ".txt");
        const int fd = open(flood.back().c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    constexpr int kFiles = 60;
    for (int i = 0; i < kFiles; ++i)
        rig.Place(Waves().shortWave, a + "/many" + std::to_string(i) + ".wav");
    // Their removal is lost in the full queue as well: the rescan walks the 60 files only.
    for (const std::string& path : flood)
        ASSERT_EQ(unlink(path.c_str()), 0);
    rig.Updater()->ResumeForTesting();
    ASSERT_TRUE(rig.WaitFor([&] {
        for (int i = 0; i < kFiles; ++i) {
            if (!rig.Present(a + "/many" + std::to_string(i) + ".wav"))
                return false;
        }
        return true;
    }));
    EXPECT_GE(rig.Updater()->GetOverflowCount(), 1);
    EXPECT_GE(rig.Updater()->GetRescanCount(), rescans + 1);
}

// Turning the watcher on and off 100 times while another thread changes its folder list and
// adds files: every start gets its own run (no stop is lost), no worker is left behind, and a
// last start still watches.
TEST(CatUpdaterConcurrency, TurnedOnAndOffAHundredTimesWhileFoldersChange)
{
    REQUIRE_WAVES();
    WatchRig rig("toggle");
    const std::string a = rig.Dir("music/A");
    const std::string b = rig.Dir("music/B");
    rig.Place(Waves().shortWave, a + "/a.wav");
    rig.Watch({a});
    const LONG locks = CCvEngineApp::GetLockCount();

    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int i = 0; !done.load(); ++i) {
            CBstrList list;
            list.Add(U(a));
            if (i % 2 == 0)
                list.Add(U(b));
            rig.Updater()->SetWatchedFolders(&list);
            std::this_thread::yield();
        }
    });
    constexpr int kToggles = 100;
    int failures = 0;
    for (int i = 0; i < kToggles; ++i) {
        if (rig.Updater()->SetSettings(TRUE, 0) != S_OK)
            ++failures;
        rig.Collect();
        if (rig.Updater()->SetSettings(FALSE, 0) != S_OK)
            ++failures;
        if (rig.Updater()->IsRunning())
            ++failures;
    }
    done.store(true);
    changer.join();
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(rig.Updater()->IsRunning());
    EXPECT_EQ(CCvEngineApp::GetLockCount(), locks);

    rig.Watch({a, b});
    ASSERT_EQ(rig.Updater()->SetSettings(TRUE, 0), S_OK);
    rig.Place(Waves().shortWave, b + "/last.wav");
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Present(a + "/a.wav") && rig.Present(b + "/last.wav"); }));
    EXPECT_EQ(rig.Updater()->Stop(), S_OK);
    EXPECT_EQ(CCvEngineApp::GetLockCount(), locks);
}

// Made through the catalog's service factory: the catalog starts the watcher at the end of its
// start-up when it is on, forwards the settings and folder calls to it and stops it at
// shut-down.
TEST(CatUpdater, TheCatalogStartsForwardsAndStopsIt)
{
    REQUIRE_WAVES();
    EngineFolders folders("catalogwatch");
    const std::string a = folders.Root("music");
    fs::create_directories(a);
    fs::copy_file(Waves().shortWave, a + "/early.wav");
    WriteSettingDword(u"Automatically Update Catalog", 1);
    WriteSettingString(u"Auto Catalog Dir:0", U(a).GetText());
    const LONG locks = CCvEngineApp::GetLockCount();

    ServicesEngine engine(folders.Root("program"), folders.Root("share"), false);
    CatalogServiceFactory factory;
    factory.updater = [](IUnknown* outer, CCatalog* catalog) -> std::unique_ptr<ICatUpdater> {
        return std::make_unique<CCatUpdater>(outer, catalog);
    };
    CCatalog* catalog = engine.Catalog();
    catalog->SetServiceFactory(factory);
    ASSERT_EQ(catalog->Initialize(), S_OK);
    ASSERT_EQ(engine.Categories()->Initialize(), S_OK);
    // The watcher counts in the live count (so may the catalog's start-up worker, while it runs).
    EXPECT_GE(CCvEngineApp::GetLockCount(), locks + 1);

    const auto present = [&](const std::string& path) {
        CCatItem* item = nullptr;
        if (!catalog->FindItemByFileName(U(path), &item))
            return false;
        const bool is = item->IsPresent() != FALSE;
        item->Release();
        return is;
    };
    const auto waitFor = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + kTimeout;
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return present(a + "/early.wav"); }));
    BOOL enabled = FALSE;
    LONG info = -1;
    ASSERT_EQ(catalog->GetAutoUpdateSettings(&enabled, &info), S_OK);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(info, 0);
    CBstrList list;
    ASSERT_EQ(catalog->GetWatchedFolders(&list), S_OK);
    ASSERT_EQ(list.m_texts.size(), 1u);
    EXPECT_EQ(list.m_texts[0], U(a));

    fs::copy_file(Waves().shortWave, a + "/late.wav");
    ASSERT_TRUE(waitFor([&] { return present(a + "/late.wav"); }));
    EXPECT_EQ(catalog->ShutDown(), S_OK);
    EXPECT_EQ(CCvEngineApp::GetLockCount(), locks);
}

// Files that went missing and come back at their paths are shown again: a sub-folder moved out
// and back, and the watched folder itself moved away and back (awaited through its parent
// while it is away).
TEST(CatUpdater, FilesThatComeBackAreShownAgain)
{
    REQUIRE_WAVES();
    WatchRig rig("comeback");
    const std::string a = rig.Dir("music/A");
    const std::string set = rig.Dir("music/A/Set");
    constexpr int kFiles = 100;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back(set + "/f" + std::to_string(1000 + i) + ".wav");
        fs::copy_file(Waves().shortWave, paths.back());
    }
    rig.Watch({a});
    ASSERT_EQ(rig.Updater()->SetSettings(TRUE, 0), S_OK);
    const auto visibleCount = [&] {
        size_t n = 0;
        const std::vector<ULONG> ids = rig.Engine().View()->GetVisibleIds();
        for (const std::string& p : paths)
            n += std::find(ids.begin(), ids.end(), rig.IdOf(p)) != ids.end() ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(rig.WaitFor([&] { return visibleCount() == size_t(kFiles); })) << visibleCount();

    const std::string away = rig.Dir("outside") + "/Set";
    const struct {
        const char* what;
        std::string from, to;
    } moves[] = {{"sub-folder", set, away}, {"watched folder", a, rig.Dir("outside") + "/A"}};
    for (const auto& move : moves) {
        SCOPED_TRACE(move.what);
        fs::rename(move.from, move.to);
        ASSERT_TRUE(rig.WaitFor([&] { return visibleCount() == 0; })) << visibleCount();
        // The watches are made again while the folder is away (as the watcher's own rescan
        // does): the watched folder is then only awaited.
        rig.Updater()->RebuildWatches();
        fs::rename(move.to, move.from);
        ASSERT_TRUE(rig.WaitFor([&] { return visibleCount() == size_t(kFiles); })) << visibleCount();
    }
    EXPECT_EQ(rig.Updater()->Stop(), S_OK);
}

// A change is a different size or last-write time, in either direction and to the nanosecond:
// a file replaced by an older copy (mv, cp -p, unzip) and a file written again within the same
// second are read again.
TEST(CatUpdater, ChangesInEitherDirectionAndWithinOneSecondAreRead)
{
    REQUIRE_WAVES();
    WatchRig rig("stamps");
    const std::string a = rig.Dir("music/A");
    rig.Watch({a});
    ASSERT_EQ(rig.Updater()->SetSettings(TRUE, 0), S_OK);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.SawPass(); }));

    // Replaced by a copy dated before the file it replaces.
    const std::string song = a + "/song.wav";
    rig.Place(Waves().shortWave, song);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Present(song); }));
    EXPECT_LT(rig.DurationOf(song), 1000000);
    const std::string staged = rig.Dir("staging") + "/older.wav";
    fs::copy_file(Waves().longWave, staged);
    fs::last_write_time(staged, fs::last_write_time(song) - std::chrono::hours(5));
    rig.ClearMessages();
    fs::rename(staged, song);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.DurationOf(song) > 1000000; })) << rig.DurationOf(song);

    // Written whole, closed, then written again with other content within the same second.
    const std::string stepped = a + "/stepped.wav";
    const std::string first = ReadBytes(Waves().shortWave);
    const std::string second = ReadBytes(Waves().longWave);
    int fd = open(stepped.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, first.data(), first.size()), ssize_t(first.size()));
    ASSERT_EQ(close(fd), 0);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Present(stepped); }));
    EXPECT_LT(rig.DurationOf(stepped), 1000000);
    struct stat st {};
    ASSERT_EQ(stat(stepped.c_str(), &st), 0);
    fd = open(stepped.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, second.data(), second.size()), ssize_t(second.size()));
    const timespec sameSecond[2] = {st.st_atim, {st.st_mtim.tv_sec, (st.st_mtim.tv_nsec + 1) % 1000000000}};
    ASSERT_EQ(futimens(fd, sameSecond), 0);
    ASSERT_EQ(close(fd), 0);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.DurationOf(stepped) > 1000000; })) << rig.DurationOf(stepped);
    EXPECT_EQ(rig.Updater()->Stop(), S_OK);
}
