// One display list over a library of 100,000 items: the cost of one change of the word filter,
// of the sort column and of a refresh, each measured in a fresh process (the first filter and
// the first sort pay for what a warm process has cached). Titles are Latin, or in other
// scripts (Cyrillic, Greek, Japanese), whose lower case is not ASCII's. Goal: under 50 ms per
// change. Also: how long a reader of the list (the UI thread's GetCount and GetItemAt) waits
// while a worker refreshes it over and over.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "CCatDisplayItemMgr.h"
#include "CCatalog.h"
#include "CCategoryManager.h"
#include "CUiUpdateQueueGroup.h"
#include "CatFields.h"
#include "FreshProcessProbe.h"
#include "Utf.h"

namespace {

constexpr ULONG kItems = 100000;

CCVString Text(const std::string& utf8)
{
    return CCVString(std::u16string_view(Utf8ToUtf16(utf8)));
}

// The engine as far as a view needs it: the catalog, the category manager and the queues.
class BenchEngine final : public IUnknown {
public:
    explicit BenchEngine(bool latin)
    {
        m_queue = new CUiUpdateQueueGroup(this);
        m_catalog = new CCatalog(this);
        m_categories = new CCategoryManager(this);
        m_view = new CCatDisplayItemMgr(this);
        const char* latinWords[] = {"rock", "pop", "house", "techno", "jazz", "soul", "disco", "ambient"};
        const char* otherWords[] = {"Рок", "Поп", "Хаус", "Τέκνο", "Τζαζ", "ソウル", "ディスコ", "Ambiént"};
        const char* const* words = latin ? latinWords : otherWords;
        for (ULONG id = 1; id <= kItems; ++id) {
            CCatItem* item = m_catalog->AddLoadedItem(LONG(id), FALSE);
            item->SetFileType(id % 10 == 0 ? CATFILE_VIDEO : CATFILE_AUDIO);
            item->SetPresent(TRUE);
            item->SetFieldText(CATFIELD_SONG_TITLE, Text(std::string(words[id % 8]) + " Song " + std::to_string(id * 7919 % kItems)));
            item->SetFieldText(CATFIELD_ARTIST_NAME, Text("Artist " + std::to_string(id % 977)));
            item->SetFieldText(CATFIELD_ALBUM_NAME, Text(std::string(words[(id / 8) % 8]) + " Album"));
            item->SetFieldText(CATFIELD_BPM, Text(std::to_string(80 + id % 90)));
        }
        m_view->Refresh();
        Drain();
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
        while (queue->GetMessageW(&msg.code, &msg.value) == S_OK) {
        }
    }

private:
    CUiUpdateQueueGroup* m_queue;
    CCatalog* m_catalog;
    CCategoryManager* m_categories;
    CCatDisplayItemMgr* m_view;
};

// The probe: builds the library, then times one change: "filter TEXT", "sort FIELD",
// "refresh" (of a list sorted by title), each after a given number of warm-up changes.
int ViewProbe(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        return 2;
    BenchEngine engine(args[0] == "latin");
    CCatDisplayItemMgr* view = engine.View();
    const std::string& what = args[1];
    if (what == "refresh") {
        view->Sort(short(CATFIELD_SONG_TITLE), TRUE, ULONG(-1), nullptr);
        engine.Drain();
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = freshprobe::ThreadCpuMs();
    if (what == "filter" && args.size() == 3)
        view->SetFilterText(Text(args[2]));
    else if (what == "sort" && args.size() == 3)
        view->Sort(short(std::stoi(args[2])), FALSE, ULONG(-1), nullptr);
    else if (what == "refresh")
        view->Refresh();
    else
        return 2;
    freshprobe::Report("change_ms", freshprobe::MsSince(start));
    freshprobe::Report("change_cpu_ms", freshprobe::ThreadCpuMs() - cpuStart);
    LONG count = 0;
    view->GetCount(&count);
    freshprobe::Report("count", double(count));
    std::fflush(stdout);
    _exit(0);
}
const freshprobe::Register kViewProbe("view", ViewProbe);

// The iteration time is the wall time of the change; cpu_ms is the processor time of the
// thread that made it (the figure to read on a machine shared with other work).
void RunChange(benchmark::State& state, const std::vector<std::string>& args)
{
    double peak = 0.0;
    double cpu = 0.0;
    for (auto _ : state) {
        const freshprobe::Result r = freshprobe::Run("view", args);
        if (!r.ok || r.figures.count("change_ms") == 0 || r.figures.count("change_cpu_ms") == 0) {
            state.SkipWithError("the view probe failed");
            return;
        }
        state.SetIterationTime(r.figures.at("change_ms") / 1000.0);
        cpu += r.figures.at("change_cpu_ms");
        peak = std::max(peak, r.peakRssMb);
        state.counters["shown"] = r.figures.at("count");
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
    state.counters["peak_rss_MB"] = peak;
}

// The first filter of a fresh process, over the whole library.
void BM_FirstFilter(benchmark::State& state, const char* script, const char* filter)
{
    RunChange(state, {script, "filter", filter});
}
BENCHMARK_CAPTURE(BM_FirstFilter, latin_one_word, "latin", "rock")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FirstFilter, latin_two_words, "latin", "song 12")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FirstFilter, other_scripts, "other", "хаус")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The first sort of a fresh process by a text column (title) and a numeric one (BPM).
void BM_FirstSort(benchmark::State& state, const char* script, int field)
{
    RunChange(state, {script, "sort", std::to_string(field)});
}
BENCHMARK_CAPTURE(BM_FirstSort, latin_title, "latin", int(CATFIELD_SONG_TITLE))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FirstSort, other_scripts_title, "other", int(CATFIELD_SONG_TITLE))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FirstSort, latin_bpm, "latin", int(CATFIELD_BPM))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A refresh of a list sorted by title (what every import and category change costs).
void BM_RefreshSorted(benchmark::State& state, const char* script)
{
    RunChange(state, {script, "refresh"});
}
BENCHMARK_CAPTURE(BM_RefreshSorted, latin, "latin")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_RefreshSorted, other_scripts, "other")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// In one process: the longest wait of a reader of the list (GetCount, then GetItemAt) while a
// worker refreshes the title-sorted list again and again.
void BM_ReaderWaitDuringWorkerRefresh(benchmark::State& state)
{
    BenchEngine engine(true);
    CCatDisplayItemMgr* view = engine.View();
    view->Sort(short(CATFIELD_SONG_TITLE), TRUE, ULONG(-1), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> refreshes{0};
    std::thread worker([&] {
        while (!stop.load()) {
            view->Refresh();
            refreshes.fetch_add(1);
        }
    });
    double longest = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        LONG count = 0;
        view->GetCount(&count);
        ICatDisplayItem* item = nullptr;
        if (SUCCEEDED(view->GetItemAt(count / 2, &item)))
            item->Release();
        const double ms = freshprobe::MsSince(start);
        longest = std::max(longest, ms);
        state.SetIterationTime(ms / 1000.0);
    }
    stop.store(true);
    worker.join();
    state.counters["longest_wait_ms"] = longest;
    state.counters["refreshes"] = refreshes.load();
}
BENCHMARK(BM_ReaderWaitDuringWorkerRefresh)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    return freshprobe::RunProbeOrBenchmarks(argc, argv);
}
