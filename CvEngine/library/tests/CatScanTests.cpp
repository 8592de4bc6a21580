// The library clean-up over a real catalog, database and default display list: items whose
// files were deleted go and no other, the display list is refreshed once (not at all when
// nothing went), the progress runs in steps of 1/n and ends complete, also after a cancel;
// removals reach the UI thread as UIUPDATE_CATITEM_REMOVED; the worker counts in the engine's
// live count and stops at the catalog's shut-down; and a run beside the UI thread reading the
// views (under ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "CCatScan.h"
#include "CCvEngineApp.h"
#include "LibraryServicesTestSupport.h"

using namespace svctest;

namespace {

// A progress object that records every fraction it is given, requests a cancel at one step
// and may hold the worker at its first step until the test lets it go.
class RecordingProgress final : public CProgressStatus {
public:
    HRESULT SetProgress(float fraction) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_fractions.push_back(fraction);
            if (m_hold && m_fractions.size() == 1) {
                m_held = true;
                m_changed.notify_all();
                m_changed.wait(lock, [&] { return !m_hold; });
            }
            if (m_cancelAtStep != 0 && m_fractions.size() == m_cancelAtStep)
                RequestCancel();
        }
        return CProgressStatus::SetProgress(fraction);
    }
    std::vector<float> Fractions()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fractions;
    }
    void Hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = true;
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_held; });
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }
    size_t m_cancelAtStep = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<float> m_fractions;
    bool m_hold = false;
    bool m_held = false;
};

// A library of music files (copies of one short wave) with the clean-up in its services.
class CleanUpLibrary {
public:
    CleanUpLibrary(const std::string& name, int count)
        : m_folders(name), m_engine(m_folders.Root("program"), m_folders.Root("data"), false)
    {
        m_progress = new RecordingProgress;
        CatalogServiceFactory factory;
        RecordingProgress* progress = m_progress;
        factory.cleanUp = [progress](CCatalog* catalog) -> std::unique_ptr<ICatScan> {
            return std::make_unique<CCatScan>(catalog, progress);
        };
        Catalog()->SetServiceFactory(factory);
        EXPECT_EQ(Catalog()->Initialize(), S_OK);
        EXPECT_EQ(m_engine.Categories()->Initialize(), S_OK);
        const std::string first = m_folders.Root("music0.wav");
        EXPECT_TRUE(MakeWave(first, 0.2));
        for (int i = 0; i < count; ++i) {
            const std::string path = m_folders.Root("music" + std::to_string(i) + ".wav");
            if (i > 0)
                fs::copy_file(first, path);
            CCatItem* item = nullptr;
            EXPECT_TRUE(Catalog()->AddFile(U(path), &item, FALSE, FALSE, FALSE));
            m_paths.push_back(path);
            m_ids.push_back(item != nullptr ? ULONG(item->GetCatalogId()) : 0);
            if (item != nullptr)
                item->Release();
        }
        // Nothing the start-up checks post may be taken for the run's messages.
        EXPECT_TRUE(Catalog()->WaitForStartupChecks(30000));
        EXPECT_EQ(m_engine.View()->Refresh(), S_OK);
        m_engine.DrainAll();
    }
    ~CleanUpLibrary()
    {
        m_engine.Catalog()->ShutDown();
        m_progress->Release();
    }
    CCatalog* Catalog() { return m_engine.Catalog(); }
    void DeleteFiles(const std::vector<int>& indexes)
    {
        for (int i : indexes)
            fs::remove(m_paths[size_t(i)]);
    }
    std::vector<ULONG> IdsOf(const std::vector<int>& indexes) const
    {
        std::vector<ULONG> ids;
        for (int i : indexes)
            ids.push_back(m_ids[size_t(i)]);
        return ids;
    }
    // Starts a clean-up and waits for it (bounded). The progress it handed out is released.
    HRESULT RunCleanUp()
    {
        IProgressStatus* progress = nullptr;
        const HRESULT hr = Catalog()->StartLibraryCleanUp(0, 0, &progress);
        if (FAILED(hr) || progress == nullptr)
            return hr;
        const HRESULT done = WaitForProgress(progress);
        progress->Release();
        return done;
    }
    std::vector<ULONG> LibraryIds()
    {
        std::vector<ULONG> ids;
        CCatItem* item = nullptr;
        for (unsigned i = 0; Catalog()->GetLibraryItemAt(i, &item); ++i) {
            ids.push_back(ULONG(item->GetCatalogId()));
            item->Release();
        }
        return ids;
    }

    EngineFolders m_folders;
    ServicesEngine m_engine;
    RecordingProgress* m_progress;
    std::vector<std::string> m_paths;
    std::vector<ULONG> m_ids;
};

std::vector<float> Steps(int from, int to, int n)
{
    std::vector<float> out;
    for (int i = from; i <= to; ++i)
        out.push_back(float(i) / float(n));
    return out;
}

size_t CountCode(const std::vector<UIUPDATE_MSG>& messages, LONG code)
{
    return size_t(std::count_if(messages.begin(), messages.end(), [&](const UIUPDATE_MSG& m) { return m.code == code; }));
}

// Each case: the files deleted before the run, the step at which a cancel is requested, the
// items that must go and the fractions the progress must have been given.
struct CleanUpCase {
    const char* name;
    std::vector<int> deleted;
    size_t cancelAtStep;
    std::vector<int> removed;
    std::vector<float> fractions;
};

class CatScanRun : public ::testing::TestWithParam<CleanUpCase> {};

TEST_P(CatScanRun, RemovesMissingFilesOnlyAndRefreshesOnce)
{
    const CleanUpCase& c = GetParam();
    CleanUpLibrary library(c.name, 10);
    library.m_progress->m_cancelAtStep = c.cancelAtStep;
    library.DeleteFiles(c.deleted);
    ASSERT_EQ(library.RunCleanUp(), S_OK);

    EXPECT_EQ(library.m_progress->Fractions(), c.fractions);
    float last = 0.0f;
    library.m_progress->GetProgress(&last);
    EXPECT_FLOAT_EQ(last, 1.0f);

    const std::vector<ULONG> gone = library.IdsOf(c.removed);
    std::vector<ULONG> expectedLeft;
    for (ULONG id : library.m_ids)
        if (std::find(gone.begin(), gone.end(), id) == gone.end())
            expectedLeft.push_back(id);
    EXPECT_EQ(library.LibraryIds(), expectedLeft);
    for (ULONG id : gone)
        EXPECT_FALSE(library.Catalog()->GetItem(id)) << id;

    // The worker left the UI thread's objects alone: each removal is posted for it.
    std::vector<ULONG> posted;
    for (const UIUPDATE_MSG& m : library.m_engine.EngineMessages())
        if (m.code == UIUPDATE_CATITEM_REMOVED)
            posted.push_back(m.value);
    EXPECT_EQ(posted, gone);

    // One refresh of the default list (its count changed: one reset); none without removals.
    const std::vector<UIUPDATE_MSG> viewMessages = ServicesEngine::ViewMessages(library.m_engine.View());
    if (gone.empty()) {
        EXPECT_EQ(CountCode(viewMessages, UIUPDATE_CATDISPLAY_RESET) + CountCode(viewMessages, UIUPDATE_CATDISPLAY_CHANGED), 0u);
    } else {
        EXPECT_EQ(CountCode(viewMessages, UIUPDATE_CATDISPLAY_RESET), 1u);
    }
    std::vector<ULONG> visible = library.m_engine.View()->GetVisibleIds();
    std::sort(visible.begin(), visible.end());
    EXPECT_EQ(visible, expectedLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CatScanRun,
    ::testing::Values(
        CleanUpCase{"three_deleted", {2, 5, 8}, 0, {2, 5, 8}, [] {
                        std::vector<float> f = Steps(1, 10, 10);
                        f.push_back(1.0f);
                        return f;
                    }()},
        CleanUpCase{"all_present", {}, 0, {}, [] {
                        std::vector<float> f = Steps(1, 10, 10);
                        f.push_back(1.0f);
                        return f;
                    }()},
        // Cancelled after the fifth item: the missing files found so far (items 1 and 4) go,
        // item 7 stays, and the run still completes.
        CleanUpCase{"cancelled", {1, 4, 7}, 5, {1, 4}, [] {
                        std::vector<float> f = Steps(1, 5, 10);
                        f.push_back(1.0f);
                        return f;
                    }()},
        // The last item checked before the cancel counts: a cancel at the fourth step misses
        // item 4.
        CleanUpCase{"cancelled_before", {1, 4, 7}, 4, {1}, [] {
                        std::vector<float> f = Steps(1, 4, 10);
                        f.push_back(1.0f);
                        return f;
                    }()}),
    [](const ::testing::TestParamInfo<CleanUpCase>& info) { return std::string(info.param.name); });

// The worker counts in the engine's live count while it runs and is stopped by the catalog's
// shut-down within its bound; what it found before the stop still goes.
TEST(CatScan, CountsWhileRunningAndStopsAtShutDown)
{
    CleanUpLibrary library("shutdown", 10);
    library.DeleteFiles({0});
    const LONG before = CCvEngineApp::GetLockCount();
    library.m_progress->Hold();
    IProgressStatus* progress = nullptr;
    ASSERT_EQ(library.Catalog()->StartLibraryCleanUp(0, 0, &progress), S_OK);
    ASSERT_TRUE(library.m_progress->WaitHeld());
    EXPECT_EQ(CCvEngineApp::GetLockCount(), before + 1);
    EXPECT_EQ(progress->GetCompletion(), S_FALSE);
    library.m_progress->LetGo();
    EXPECT_EQ(library.Catalog()->ShutDown(), S_OK);
    EXPECT_EQ(progress->GetCompletion(), S_OK);
    EXPECT_EQ(CCvEngineApp::GetLockCount(), before);
    EXPECT_FALSE(library.Catalog()->GetItem(library.m_ids[0]));
    progress->Release();

    // After the shut-down a start fails, and its progress does not leave a watcher waiting.
    ASSERT_EQ(library.Catalog()->StartLibraryCleanUp(0, 0, &progress), E_FAIL);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->GetCompletion(), E_FAIL);
    EXPECT_EQ(CCvEngineApp::GetLockCount(), before);
    progress->Release();
}

// The clean-up removes items while the UI thread reads and refreshes the views.
TEST(CatScanConcurrency, RunsWhileTheUiThreadReadsTheViews)
{
    CleanUpLibrary library("concurrency", 30);
    std::vector<int> deleted;
    for (int i = 0; i < 30; i += 3)
        deleted.push_back(i);
    library.DeleteFiles(deleted);
    CCatDisplayItemMgr* view = library.m_engine.View();
    IProgressStatus* progress = nullptr;
    ASSERT_EQ(library.Catalog()->StartLibraryCleanUp(0, 0, &progress), S_OK);
    int reads = 0;
    while (progress->GetCompletion() == S_FALSE || reads < 20) {
        LONG count = 0;
        view->GetCount(&count);
        for (LONG i = 0; i < count; ++i) {
            ICatDisplayItem* item = nullptr;
            if (view->GetItemAt(i, &item) == S_OK && item != nullptr) {
                CCVString text;
                item->GetFieldText(1, &text);
                item->Release();
            }
        }
        if (reads % 4 == 0)
            view->Refresh();
        CCatItem* item = nullptr;
        if (library.Catalog()->GetLibraryItemAt(0u, &item))
            item->Release();
        library.m_engine.DrainAll();
        ++reads;
    }
    EXPECT_EQ(progress->GetCompletion(), S_OK);
    progress->Release();
    EXPECT_EQ(library.LibraryIds().size(), 20u);
    EXPECT_EQ(view->Refresh(), S_OK);
    EXPECT_EQ(view->GetVisibleIds().size(), 20u);
}

} // namespace
