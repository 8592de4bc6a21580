// The catalog at library scale: starting up on a database of 100,000 items in a fresh process
// (open, load every row into an item, the metronome and start-up steps; goal under 1 s and a
// peak resident memory well under 150 MB) and adding 1,000 music files (the content id, reading
// the file, one whole row and the analysis job for each).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "CCatalog.h"
#include "CCatalogDbTransaction.h"
#include "FreshProcessProbe.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace {

namespace fs = std::filesystem;

constexpr int kItems = 100000;
constexpr int kFiles = 1000;

CCVString U(const std::string& s)
{
    return CCVString(std::u16string_view(Utf8ToUtf16(s)));
}

fs::path BenchRoot()
{
    const char* base = std::getenv("CV_TEST_TMP");
    const fs::path root = base != nullptr && base[0] != 0 ? fs::path(base) : fs::temp_directory_path();
    return root / ("catalog_startup_bench_" + std::to_string(getpid()));
}

struct Environment {
    Environment()
    {
        fs::remove_all(BenchRoot());
        fs::create_directories(BenchRoot() / "config");
        fs::create_directories(BenchRoot() / "program");
        setenv("XDG_CONFIG_HOME", (BenchRoot() / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (BenchRoot() / "share").c_str(), 1);
        if (OpenSettingsKey(u"Catalog Bench") != 0)
            std::abort();
        WriteSettingDword(CCatalog::kSettingPreloadDemo, 0);
    }
    ~Environment()
    {
        CloseSettingsKey();
        std::error_code ec;
        fs::remove_all(BenchRoot(), ec);
    }
};

Environment& Env()
{
    static Environment env;
    return env;
}

// Writes a database of kItems rows into folder.
void FillDatabase(const fs::path& folder)
{
    CCatalogDb db;
    if (!db.Open(U(folder.string())))
        std::abort();
    CCatalogDbTransaction transaction(db.GetConnection());
    for (int i = 0; i < kItems; ++i) {
        const std::string n = std::to_string(i);
        CCatItem* item = new CCatItem(nullptr, U("/home/user/Music/Artist " + std::to_string(i % 500) + "/" + n + ".mp3"));
        item->SetFieldText(CATFIELD_SONG_TITLE, U("Title " + n));
        item->SetFieldText(CATFIELD_ARTIST_NAME, U("Artist " + std::to_string(i % 500)));
        item->SetFieldText(CATFIELD_ALBUM_NAME, U("Album " + std::to_string(i % 2000)));
        item->SetFieldText(CATFIELD_GENRE, U("(17)"));
        item->SetFormat(ULONGLONG(44100) * (180 + i % 200), 44100);
        item->SetBpm(120.0f + float(i % 40));
        item->SetFileType(CATFILE_AUDIO);
        item->TouchLastUpdated();
        if (!db.SaveItem(item))
            std::abort();
        item->Release();
    }
    if (!transaction.Commit())
        std::abort();
}

// A database of kItems rows, made once.
const fs::path& FilledData()
{
    static const fs::path folder = [] {
        Env();
        const fs::path f = BenchRoot() / "filled";
        FillDatabase(f);
        return f;
    }();
    return folder;
}

// A developer's way to a database to profile the start-up probe on: --probe fill FOLDER.
const freshprobe::Register kFillProbe("fill", [](const std::vector<std::string>& args) {
    if (args.size() != 1)
        return 2;
    FillDatabase(args[0]);
    return 0;
});

void PutLE(std::string& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

// kFiles different one-second wave files, made once.
const fs::path& MusicFolder()
{
    static const fs::path folder = [] {
        Env();
        const fs::path f = BenchRoot() / "music";
        fs::create_directories(f);
        for (int n = 0; n < kFiles; ++n) {
            std::string data;
            for (int i = 0; i < 44100; ++i)
                PutLE(data, uint16_t(int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * (200 + n) * i / 44100.0)))), 2);
            std::string file = "RIFF";
            PutLE(file, uint32_t(36 + data.size()), 4);
            file += "WAVEfmt ";
            PutLE(file, 16, 4);
            PutLE(file, 1, 2);
            PutLE(file, 1, 2);
            PutLE(file, 44100, 4);
            PutLE(file, 88200, 4);
            PutLE(file, 2, 2);
            PutLE(file, 16, 2);
            file += "data";
            PutLE(file, uint32_t(data.size()), 4);
            file += data;
            std::ofstream((f / ("track" + std::to_string(n) + ".wav")).string(), std::ios::binary).write(file.data(), std::streamsize(file.size()));
        }
        return f;
    }();
    return folder;
}

// The probe: one start of the catalog on the filled database, as a program start does it.
int StartUpProbe(const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return 2;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = freshprobe::ThreadCpuMs();
    // The parent's settings (its XDG_CONFIG_HOME is inherited): no demo import.
    if (OpenSettingsKey(u"Catalog Bench") != 0)
        return 4;
    CCatalog* catalog = new CCatalog(nullptr);
    catalog->SetDataFolder(U(args[0]));
    catalog->SetProgramFolder(U(args[1]));
    if (catalog->Initialize() != S_OK || catalog->GetLibraryItemCount() != kItems)
        return 3;
    freshprobe::Report("initialize_ms", freshprobe::MsSince(start));
    freshprobe::Report("initialize_cpu_ms", freshprobe::ThreadCpuMs() - cpuStart);
    // The start-up checks run on (over every item) while the program starts its windows.
    catalog->WaitForStartupChecks(60000);
    std::fflush(stdout);
    _exit(0);
}
const freshprobe::Register kStartUpProbe("startup", StartUpProbe);

// Each iteration a fresh process: the wall time from its start to its Initialize returning
// (manual time) and its peak resident memory.
void BM_StartUp100kItems(benchmark::State& state)
{
    const fs::path data = FilledData();
    double peak = 0.0;
    double initialize = 0.0;
    double cpu = 0.0;
    for (auto _ : state) {
        const freshprobe::Result r = freshprobe::Run("startup", {data.string(), (BenchRoot() / "program").string()});
        if (!r.ok || r.figures.count("initialize_ms") == 0) {
            state.SkipWithError("the start-up probe failed");
            return;
        }
        state.SetIterationTime(r.figures.at("initialize_ms") / 1000.0);
        initialize += r.figures.at("initialize_ms");
        cpu += r.figures.count("initialize_cpu_ms") != 0 ? r.figures.at("initialize_cpu_ms") : 0.0;
        peak = std::max(peak, r.peakRssMb);
    }
    state.counters["peak_rss_MB"] = peak;
    state.counters["initialize_ms"] = initialize / double(state.iterations());
    state.counters["initialize_cpu_ms"] = cpu / double(state.iterations());
    state.counters["items/s"] = benchmark::Counter(double(kItems) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StartUp100kItems)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_Add1000Files(benchmark::State& state)
{
    const fs::path music = MusicFolder();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path data = BenchRoot() / ("add" + std::to_string(round++));
        CCatalog* catalog = new CCatalog(nullptr);
        catalog->SetDataFolder(U(data.string()));
        catalog->SetProgramFolder(U((BenchRoot() / "program").string()));
        if (catalog->Initialize() != S_OK)
            std::abort();
        state.ResumeTiming();
        for (int n = 0; n < kFiles; ++n) {
            if (!catalog->AddFile(U((music / ("track" + std::to_string(n) + ".wav")).string()), nullptr, FALSE, FALSE, FALSE))
                std::abort();
        }
        state.PauseTiming();
        catalog->ShutDown();
        catalog->GetNondelegatingUnknown()->Release();
        fs::remove_all(data);
        state.ResumeTiming();
    }
    state.counters["files/s"] = benchmark::Counter(double(kFiles) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Add1000Files)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    return freshprobe::RunProbeOrBenchmarks(argc, argv);
}
