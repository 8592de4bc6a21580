// One display list over a library of 100,000 items: the cost of one change of the word filter,
// of the sort column and of a refresh. Goal: under 50 ms per change.
#include <benchmark/benchmark.h>

#include <string>

#include "CCatDisplayItemMgr.h"
#include "CCatalog.h"
#include "CCategoryManager.h"
#include "CUiUpdateQueueGroup.h"
#include "CatFields.h"

namespace {

constexpr ULONG kItems = 100000;

CCVString Text(const std::string& ascii)
{
    return CCVString(std::u16string(ascii.begin(), ascii.end()));
}

// The engine as far as a view needs it: the catalog, the category manager and the queues.
class BenchEngine final : public IUnknown {
public:
    BenchEngine()
    {
        m_queue = new CUiUpdateQueueGroup(this);
        m_catalog = new CCatalog(this);
        m_categories = new CCategoryManager(this);
        m_view = new CCatDisplayItemMgr(this);
        const char* words[] = {"rock", "pop", "house", "techno", "jazz", "soul", "disco", "ambient"};
        for (ULONG id = 1; id <= kItems; ++id) {
            CCatItem* item = m_catalog->AddLoadedItem(LONG(id), FALSE);
            item->SetFileType(id % 10 == 0 ? CATFILE_VIDEO : CATFILE_AUDIO);
            item->SetPresent(TRUE);
            item->SetFieldText(CATFIELD_SONG_TITLE, Text(std::string(words[id % 8]) + " song " + std::to_string(id * 7919 % kItems)));
            item->SetFieldText(CATFIELD_ARTIST_NAME, Text("artist " + std::to_string(id % 977)));
            item->SetFieldText(CATFIELD_ALBUM_NAME, Text(std::string(words[(id / 8) % 8]) + " album"));
            item->SetFieldText(CATFIELD_BPM, Text(std::to_string(80 + id % 90)));
        }
        m_view->Refresh();
    }
    ~BenchEngine()
    {
        m_view->NondelegatingRelease();
        m_categories->NondelegatingRelease();
        m_catalog->NondelegatingRelease();
        m_queue->NondelegatingRelease();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_CCatalog))
            return m_catalog->NondelegatingQueryInterface(riid, ppv);
        if (IsEqualGUID(riid, IID_CCategoryManager))
            return m_categories->NondelegatingQueryInterface(riid, ppv);
        if (IsEqualGUID(riid, IID_IUiUpdateQueue))
            return m_queue->NondelegatingQueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    CCatDisplayItemMgr* View() { return m_view; }
    // The view's own queue is read by its window; here it is emptied so it never fills.
    void Drain()
    {
        CUiUpdateQueue* queue = nullptr;
        m_view->GetUiUpdateQueue(&queue);
        UIUPDATE_MSG msg{};
        while (queue->GetMessageW(&msg) == S_OK) {
        }
    }

private:
    CUiUpdateQueueGroup* m_queue;
    CCatalog* m_catalog;
    CCategoryManager* m_categories;
    CCatDisplayItemMgr* m_view;
};

BenchEngine& Engine()
{
    static BenchEngine engine;
    return engine;
}

// A new filter over the whole library each time (never narrowing).
void BM_FilterChange(benchmark::State& state)
{
    CCatDisplayItemMgr* view = Engine().View();
    const CCVString filters[] = {Text("rock"), Text("pop song"), Text("house  album"), Text("artist 12")};
    size_t i = 0;
    for (auto _ : state) {
        view->SetFilterText(filters[i++ % 4]);
        Engine().Drain();
    }
    view->SetFilterText(CCVString());
}
BENCHMARK(BM_FilterChange)->Unit(benchmark::kMillisecond);

// Typing: each key narrows the list, then the filter is cleared.
void BM_FilterTyping(benchmark::State& state)
{
    CCatDisplayItemMgr* view = Engine().View();
    const CCVString steps[] = {Text("r"), Text("ro"), Text("roc"), Text("rock"), CCVString()};
    size_t i = 0;
    for (auto _ : state) {
        view->SetFilterText(steps[i++ % 5]);
        Engine().Drain();
    }
    view->SetFilterText(CCVString());
}
BENCHMARK(BM_FilterTyping)->Unit(benchmark::kMillisecond);

// One column, the direction turned at each change: a text column (title) and a numeric one
// (BPM).
void BM_SortChange(benchmark::State& state)
{
    CCatDisplayItemMgr* view = Engine().View();
    const short field = short(state.range(0));
    BOOL ascending = TRUE;
    for (auto _ : state) {
        view->Sort(field, ascending, ULONG(-1), nullptr);
        ascending = !ascending;
        Engine().Drain();
    }
    view->Sort(0, TRUE, ULONG(-1), nullptr);
}
BENCHMARK(BM_SortChange)->Arg(CATFIELD_SONG_TITLE)->Arg(CATFIELD_BPM)->Unit(benchmark::kMillisecond);

// A refresh of a list sorted by title (what every import and category change costs).
void BM_RefreshSorted(benchmark::State& state)
{
    CCatDisplayItemMgr* view = Engine().View();
    view->Sort(short(CATFIELD_SONG_TITLE), TRUE, ULONG(-1), nullptr);
    for (auto _ : state) {
        view->Refresh();
        Engine().Drain();
    }
    view->Sort(0, TRUE, ULONG(-1), nullptr);
}
BENCHMARK(BM_RefreshSorted)->Unit(benchmark::kMillisecond);

} // namespace
