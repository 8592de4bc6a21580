// The catalog's locks and owned threads under contention (run under ThreadSanitizer too): two
// threads adding one path, removal on a worker against readers of the library list, shut-down
// in the middle of an import, two workers checking out analysis jobs.
#include "CItemIdList.h"
#include "CatalogTestSupport.h"

using namespace cattest;

namespace {

// A started catalog without demo folders or metronome sounds.
struct StartedCatalog {
    // The folders member is declared before engine, so the engine is destroyed first, while the
    // folder object still exists; keep that order. EXPECT is used because a fatal gtest assertion
    // returns from the function, which a constructor does not allow, so a failed start is recorded
    // and the test body still runs.
    explicit StartedCatalog(const std::string& name) : folders(name, false)
    {
        folders.Prepare(engine.Catalog());
        EXPECT_EQ(engine.Catalog()->Initialize(), S_OK);
    }
    CCatalog* operator->() { return engine.Catalog(); }
    CatalogFolders folders;
    TestEngine engine;
};

// count copies of one short wave file in the music folder.
std::vector<std::string> MakeCopies(const CatalogFolders& folders, int count)
{
    std::vector<std::string> paths;
    const std::string first = folders.Music("copy0000.wav");
    EXPECT_TRUE(MakeWave(first, 0.2));
    paths.push_back(first);
    for (int i = 1; i < count; ++i) {
        char name[32];
        // The four-digit padding matches the hand-written copy0000.wav, so the loop can start at 1
        // without colliding with the source file.
        std::snprintf(name, sizeof name, "copy%04d.wav", i);
        paths.push_back(folders.Music(name));
        fs::copy_file(first, paths.back());
    }
    return paths;
}

} // namespace

TEST(CatalogConcurrency, SamePathAddedFromTwoThreadsMakesOneItem)
{
    StartedCatalog catalog("samepath");
    const std::vector<std::string> paths = MakeCopies(catalog.folders, 8);
    for (const std::string& path : paths) {
        // Both slots start as null, so an AddFile that hands nothing back is seen. Each thread
        // writes its own slot, and the slots are read only after both joins, so the test adds no
        // race of its own.
        CCatItem* items[2] = {};
        std::thread first([&] { catalog->AddFile(U(path), &items[0], FALSE, FALSE, FALSE); });
        std::thread second([&] { catalog->AddFile(U(path), &items[1], FALSE, FALSE, FALSE); });
        first.join();
        second.join();
        ASSERT_NE(items[0], nullptr);
        EXPECT_EQ(items[0], items[1]) << path;
        // Both slots hold the same pointer, yet each AddFile call gave out its own reference, so
        // two releases are needed.
        items[0]->Release();
        items[1]->Release();
    }
    EXPECT_EQ(catalog->GetLibraryItemCount(), LONG(paths.size()));
    catalog->ShutDown();
}

TEST(CatalogConcurrency, RemovalOnWorkerAgainstLibraryReaders)
{
    StartedCatalog catalog("cleanup");
    const std::vector<std::string> paths = MakeCopies(catalog.folders, 40);
    std::vector<ULONG> ids;
    for (const std::string& path : paths) {
        ASSERT_TRUE(catalog->AddFile(U(path), nullptr, FALSE, FALSE, FALSE));
        ids.push_back(IdOf(catalog.engine.Catalog(), path));
    }
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    // As the clean-up does: remove the items one by one from its own thread.
    std::thread cleanUp([&] {
        while (reads.load() == 0) // the reader is running before the first removal
            std::this_thread::yield();
        for (ULONG id : ids) {
            // A fresh list per id makes 40 separate removals, which gives the reader many chances
            // to meet the list between two of them.
            CItemIdList list;
            list.Add(LONG(id));
            EXPECT_EQ(catalog->RemoveItems(&list, FALSE), S_OK);
        }
        done.store(true);
    });
    std::thread reader([&] {
        while (!done.load()) {
            // The walk ends when GetLibraryItemAt fails, not at a count read beforehand, because
            // the worker can shorten the list between two calls. The outer loop then starts again
            // at index 0 until the worker is done.
            for (unsigned i = 0;; ++i) {
                CCatItem* item = nullptr;
                if (!catalog->GetLibraryItemAt(i, &item))
                    break;
                CCVString title;
                item->GetFieldText(CATFIELD_SONG_TITLE, &title);
                // The worker may have removed this item since it was fetched. The reference held
                // here must keep its text readable until Release.
                EXPECT_FALSE(title.IsEmpty());
                item->Release();
                ++reads;
            }
        }
    });
    cleanUp.join();
    reader.join();
    EXPECT_EQ(catalog->GetLibraryItemCount(), 0);
    EXPECT_GT(reads.load(), 0);
    catalog->ShutDown();
}

TEST(CatalogConcurrency, ShutDownDuringImportStopsIt)
{
    StartedCatalog catalog("shutimport");
    const std::vector<std::string> paths = MakeCopies(catalog.folders, 150);
    IProgressStatus* progress = nullptr;
    ASSERT_EQ(catalog->ImportFolder(U(catalog.folders.Root("music")), 0, &progress), S_OK);
    // Waiting for three items proves the import is under way, while 150 files leave plenty of work
    // for ShutDown to interrupt. The count below 150 afterwards shows that it stopped early.
    while (catalog->GetLibraryItemCount() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(catalog->ShutDown(), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(catalog->GetShutDownReport().empty());
    EXPECT_EQ(progress->GetCompletion(), S_OK); // the job ended itself
    EXPECT_LT(catalog->GetLibraryItemCount(), LONG(paths.size()));
    progress->Release();
    // Nothing new starts after shut-down.
    IProgressStatus* late = nullptr;
    EXPECT_EQ(catalog->ImportFolder(U(catalog.folders.Root("music")), 0, &late), E_FAIL);
}

TEST(CatalogConcurrency, TwoWorkersCheckOutEachJobOnce)
{
    StartedCatalog catalog("checkout");
    constexpr ULONG kJobs = 60;
    // The priorities cycle through 1 to 3: id 1 gets 2, id 2 gets 3 and id 3 gets 1, so 20 jobs
    // share each priority.
    for (ULONG id = 1; id <= kJobs; ++id)
        ASSERT_EQ(catalog->AddProfileWorkItem(U("BPF"), id, 0, LONG(id % 3) + 1), S_OK);
    std::vector<ULONG> taken[2];
    auto work = [&](int w) {
        ULONG catalogId = 0, workId = 0;
        while (catalog->CheckOutProfileWorkItem(nullptr, &catalogId, nullptr, &workId) == S_OK) {
            taken[w].push_back(catalogId);
            EXPECT_EQ(catalog->DeleteProfileWorkItem(workId), S_OK);
        }
    };
    std::thread a(work, 0);
    std::thread b(work, 1);
    a.join();
    b.join();
    // Sorting the joined lists allows one comparison per position: 60 entries running from 1 to 60
    // rule out both a job taken twice and a job lost.
    std::vector<ULONG> all = taken[0];
    all.insert(all.end(), taken[1].begin(), taken[1].end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(kJobs));
    for (ULONG i = 0; i < kJobs; ++i)
        EXPECT_EQ(all[i], i + 1);
    catalog->ShutDown();
}
