// Views, categories and the catalog used from several threads at once, as the UI thread and
// the library's workers use them: refreshes of the chained views, filters and sorts of another
// view, active-category and membership changes, readers and new items. Run under
// ThreadSanitizer, this also checks the lock order (a view's lock before the category
// manager's and the catalog's, never the reverse).
#include <functional>
#include <future>
#include <thread>

#include "CItemIdList.h"
#include "CatFields.h"
#include "LibraryServicesTestSupport.h"

using namespace svctest;

TEST(DisplayListConcurrency, RefreshFilterSortCategoriesAndReadersTogether)
{
    EngineFolders folders("viewthreads");
    ServicesEngine engine(folders.Root("program"), folders.Root("data"));
    const char* words[] = {"rock", "pop", "house", "jazz"};
    for (ULONG id = 1; id <= 400; ++id) {
        CCatItem* item = engine.AddMemoryItem(id);
        item->SetFieldText(CATFIELD_SONG_TITLE, U(std::string(words[id % 4]) + " " + std::to_string(id)));
        item->SetFieldText(CATFIELD_BPM, U(std::to_string(90 + id % 40)));
    }
    CCatDisplayItemMgr* a = engine.View();
    CCatDisplayItemMgr* b = engine.NewView();
    ULONG categoryId = 0;
    ASSERT_EQ(engine.Categories()->CreateCategory(U("Crate"), &categoryId), S_OK);

    constexpr int kRounds = 60;
    std::vector<std::thread> threads;
    threads.emplace_back([&] { // a worker refreshing the chain
        for (int i = 0; i < kRounds; ++i)
            a->Refresh();
    });
    threads.emplace_back([&] { // the window of view b
        const char* filters[] = {"ro", "rock", "", "pop 1", "  house  "};
        for (int i = 0; i < kRounds; ++i) {
            b->SetFilterText(U(filters[i % 5]));
            b->Sort(short(i % 2 ? CATFIELD_BPM : CATFIELD_SONG_TITLE), i % 3 == 0, 7, nullptr);
        }
    });
    threads.emplace_back([&] { // category changes from the UI thread and the folder watcher
        CCategoryManager* manager = engine.Categories();
        for (int i = 0; i < kRounds; ++i) {
            CItemIdList ids;
            for (LONG id = 1 + i; id < 400; id += 37)
                ids.Add(id);
            manager->AddItemsToCategory(&ids, categoryId);
            manager->SetActiveCategory(i % 2 ? categoryId : 0);
            if (i % 4 == 0)
                manager->RemoveItemsFromCategory(&ids, categoryId);
            manager->AddItemToAutoCategory(ULONG(1 + i), U(i % 8 < 4 ? "Folder A" : "Folder B"));
        }
        manager->CloseAutoCategory();
    });
    threads.emplace_back([&] { // readers
        for (int i = 0; i < kRounds * 4; ++i) {
            for (CCatDisplayItemMgr* view : {a, b}) {
                LONG count = 0;
                view->GetCount(&count);
                ICatDisplayItem* item = nullptr;
                if (count > 0 && view->GetItemAt(count / 2, &item) == S_OK)
                    item->Release();
            }
        }
    });
    threads.emplace_back([&] { // new items arriving
        for (ULONG id = 401; id <= 460; ++id) {
            CCatItem* item = engine.AddMemoryItem(id);
            item->SetFieldText(CATFIELD_SONG_TITLE, U("late rock " + std::to_string(id)));
        }
    });
    for (std::thread& t : threads)
        t.join();

    // Settled: the whole library, unfiltered, in both views.
    engine.Categories()->SetActiveCategory(0);
    b->SetFilterText(CCVString());
    LONG countA = 0, countB = 0;
    a->GetCount(&countA);
    b->GetCount(&countB);
    EXPECT_EQ(countA, 460);
    EXPECT_EQ(countB, 460);
}

// A worker's change of a list is made aside and only swapped in: while a refresh, a sort or a
// filter is under way (held at the point where its new list is made), the UI thread reads the
// list as it was, without waiting, and afterwards sees the new one.
TEST(DisplayListConcurrency, ReadersNeverWaitForAChangeInProgress)
{
    EngineFolders folders("viewwait");
    ServicesEngine engine(folders.Root("program"), folders.Root("data"));
    for (ULONG id = 1; id <= 50; ++id) {
        CCatItem* item = engine.AddMemoryItem(id);
        item->SetFieldText(CATFIELD_SONG_TITLE, U("title " + std::to_string(100 - id)));
    }
    CCatDisplayItemMgr* view = engine.View();
    ASSERT_EQ(view->Refresh(), S_OK);
    const std::vector<ULONG> before = view->GetVisibleIds();
    ASSERT_EQ(before.size(), 50u);

    const struct {
        const char* what;
        std::function<void()> change;
        std::function<bool(const std::vector<ULONG>&)> done;
    } changes[] = {
        {"sort", [&] { view->Sort(short(CATFIELD_SONG_TITLE), TRUE, ULONG(-1), nullptr); },
         [](const std::vector<ULONG>& ids) { return ids.front() == 50; }},
        {"filter", [&] { view->SetFilterText(U("title 9")); },
         [](const std::vector<ULONG>& ids) { return ids.size() == 14; }}, // titles 59, 69, 79, 89 and 90 to 99
        {"refresh", [&] { view->Refresh(); }, [](const std::vector<ULONG>& ids) { return ids.size() == 50; }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        std::promise<void> inside;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        bool hooked = false;
        view->SetChangeHookForTesting([&] {
            if (hooked)
                return;
            hooked = true;
            inside.set_value();
            released.wait();
        });
        const std::vector<ULONG> shownBefore = view->GetVisibleIds();
        std::thread worker(c.change);
        ASSERT_EQ(inside.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        // The UI thread's reads, each bounded: a read that waited for the worker would not end
        // before the worker is let go.
        auto read = std::async(std::launch::async, [&] {
            LONG count = -1;
            view->GetCount(&count);
            ICatDisplayItem* item = nullptr;
            if (count > 0 && view->GetItemAt(0, &item) == S_OK)
                item->Release();
            return std::make_pair(count, view->GetVisibleIds());
        });
        const bool answered = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        release.set_value();
        worker.join();
        ASSERT_TRUE(answered) << "a reader waited for the change in progress";
        const auto [count, shown] = read.get();
        EXPECT_EQ(count, LONG(shownBefore.size()));
        EXPECT_EQ(shown, shownBefore);
        EXPECT_TRUE(c.done(view->GetVisibleIds()));
    }
    view->SetChangeHookForTesting(nullptr);
}
