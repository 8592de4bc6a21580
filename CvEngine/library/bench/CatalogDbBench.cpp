// The library database at library scale: 100,000 items saved one by one (each its own
// transaction, as the catalog saves them) and the whole catalog loaded back into items.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "CCatItem.h"
#include "CCatalogDb.h"
#include "Utf.h"

namespace {

namespace fs = std::filesystem;

// The fill count, the load check and the items per second all use this number, so a change here
// reaches them together.
constexpr int kItems = 100000;

CCVString U(const std::string& s)
{
    return CCVString(std::u16string_view(Utf8ToUtf16(s)));
}

std::string BenchFolder()
{
    // An unset or empty CV_TEST_TMP falls back to the system's temporary folder. The process id
    // keeps two runs at the same time apart, and callers add _save or _load to the result.
    const char* base = std::getenv("CV_TEST_TMP");
    fs::path root = base != nullptr && base[0] != 0 ? fs::path(base) : fs::temp_directory_path();
    return (root / ("catalog_bench_" + std::to_string(getpid()))).string();
}

class Loader : public ICatalogItemLoader {
public:
    ~Loader()
    {
        for (CCatItem* item : m_items)
            item->Release();
    }
    // Ignores both arguments and hands out a blank item for the database to fill. m_items keeps
    // the reference from new, which the destructor gives back.
    CCatItem* AddLoadedItem(LONG, BOOL) override
    {
        m_items.push_back(new CCatItem(nullptr, CCVString()));
        return m_items.back();
    }
    std::vector<CCatItem*> m_items;
};

void FillDatabase(CCatalogDb& db, int count)
{
    // The fields follow from i, so each run writes the same rows with repeated artists and albums.
    // For i = 2500: Artist 0, Album 500, a length of 44100 * 280 = 12,348,000 at rate 44100, and
    // 140 BPM.
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        CCatItem* item = new CCatItem(nullptr, U("/home/user/Music/Artist " + std::to_string(i % 500) + "/Album/" + n + " - Title.mp3"));
        item->SetFieldText(CATFIELD_SONG_TITLE, U("Title " + n));
        item->SetFieldText(CATFIELD_ARTIST_NAME, U("Artist " + std::to_string(i % 500)));
        item->SetFieldText(CATFIELD_ALBUM_NAME, U("Album " + std::to_string(i % 2000)));
        item->SetFieldText(CATFIELD_GENRE, U("(17)"));
        item->SetFieldText(CATFIELD_YEAR, U("2004"));
        item->SetFieldText(CATFIELD_COMMENTS, U("Some comment text"));
        item->SetFieldText(CATFIELD_KEY, U("Am"));
        item->SetFormat(ULONGLONG(44100) * (180 + i % 200), 44100);
        item->SetBpm(120.0f + float(i % 40));
        item->SetFileType(CATFILE_AUDIO);
        item->TouchLastUpdated();
        if (!db.SaveItem(item))
            std::abort();
        item->Release();
    }
}

void BM_SaveItems(benchmark::State& state)
{
    const std::string folder = BenchFolder() + "_save";
    for (auto _ : state) {
        state.PauseTiming();
        // Clearing the folder and opening the database stay outside the measured time, and each
        // iteration starts from an empty library.
        fs::remove_all(folder);
        CCatalogDb db;
        if (!db.Open(U(folder)))
            std::abort();
        state.ResumeTiming();
        FillDatabase(db, kItems);
    }
    fs::remove_all(folder);
    state.counters["items/s"] = benchmark::Counter(double(kItems) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SaveItems)->Unit(benchmark::kMillisecond)->Iterations(1);

// One filled library shared by the reading benchmarks, made at the first use.
const std::string& FilledLibrary()
{
    // The lambda runs once, and its db is destroyed before the path is returned, so the readers
    // open a library that is completely written.
    static const std::string folder = [] {
        const std::string f = BenchFolder() + "_load";
        fs::remove_all(f);
        CCatalogDb db;
        if (!db.Open(U(f)))
            std::abort();
        FillDatabase(db, kItems);
        return f;
    }();
    return folder;
}

struct RemoveLibrary {
    ~RemoveLibrary()
    {
        // The path is built again here because calling FilledLibrary would fill a library just to
        // delete it when no reading benchmark ran. The error_code overload reports a failed
        // removal without throwing from a destructor at exit.
        std::error_code ec;
        fs::remove_all(BenchFolder() + "_load", ec);
    }
} g_removeLibrary;

void BM_LoadCatalog(benchmark::State& state)
{
    CCatalogDb db;
    if (!db.Open(U(FilledLibrary())))
        std::abort();
    for (auto _ : state) {
        // Made anew for each iteration, so releasing the items of one load is part of the measured
        // time.
        Loader loader;
        if (!db.LoadCatalog(&loader) || loader.m_items.size() != size_t(kItems))
            std::abort();
        benchmark::DoNotOptimize(loader.m_items.data());
    }
    state.counters["items/s"] = benchmark::Counter(double(kItems) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadCatalog)->Unit(benchmark::kMillisecond)->Iterations(3);

// Opening the filled library: the file checks (header, quick integrity check) and the schema
// version.
void BM_OpenCatalog(benchmark::State& state)
{
    // Asking for the folder before the loop keeps the one-time fill out of the measured time.
    const CCVString folder = U(FilledLibrary());
    for (auto _ : state) {
        CCatalogDb db;
        if (!db.Open(folder))
            std::abort();
    }
}
BENCHMARK(BM_OpenCatalog)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
