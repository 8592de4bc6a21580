// How fast the burner fills its track files from the CD-R output's blocks, and how fast the
// image drive writes a disc from them (a minute of audio in three tracks).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "CCdrBurnEngine.h"
#include "CImageRecorder.h"
#include "Utf.h"

namespace {

namespace fs = std::filesystem;

// 44100 frames of 4 bytes for 60 seconds: 10584000 bytes, which split evenly into three tracks of
// 3528000.
constexpr unsigned kMinuteBytes = 44100 * 4 * 60;
constexpr unsigned kBlockBytes = 0x9300; // the CD-R output's block

// Gives each benchmark an empty folder. The process id in the path keeps runs at the same time
// apart, and an empty CV_TEST_TMP counts as unset.
fs::path Folder(const char* name)
{
    const char* base = std::getenv("CV_TEST_TMP");
    fs::path folder = fs::path(base && *base ? base : "/tmp") / ("DiscBurnerBench-" + std::to_string(getpid())) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The engine is reference counted, so the pointer gives up its reference instead of deleting the
// object.
struct Burner {
    void operator()(CCdrBurnEngine* p) const { p->Release(); }
};

// The working folder is set before the tracks are declared, because changing to another folder
// discards the declared tracks.
std::unique_ptr<CCdrBurnEngine, Burner> MakeBurner(const fs::path& images, const fs::path& work)
{
    std::unique_ptr<CCdrBurnEngine, Burner> burner(new CCdrBurnEngine(std::make_unique<CImageRecorder>(images.string())));
    burner->Initialize(0);
    CDR_DRIVEINFO info{};
    burner->SelectDrive(0, &info);
    burner->SetWorkingDirW(Utf8ToUtf16(work.string()).c_str());
    for (int i = 0; i < 3; ++i)
        burner->AddTrack(i, "Track", kMinuteBytes / 3);
    return burner;
}

void WriteAll(CCdrBurnEngine* burner, std::vector<BYTE>& block)
{
    // The minute is 281 whole blocks and a rest of 9408 bytes. Without the min the last call would
    // run past the declared lengths and fail.
    for (unsigned done = 0; done < kMinuteBytes; done += kBlockBytes)
        burner->WriteAudio(block.data(), std::min(kBlockBytes, kMinuteBytes - done));
}

void BM_WriteTrackFiles(benchmark::State& state)
{
    const fs::path images = Folder("write-images"), work = Folder("write-work");
    auto burner = MakeBurner(images, work);
    std::vector<BYTE> block(kBlockBytes, 0x5A);
    for (auto _ : state) {
        // Rewinds to the first track. Without it the second round would find the tracks full and
        // measure failing writes.
        burner->Reset(FALSE);
        WriteAll(burner.get(), block);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMinuteBytes);
    burner->Shutdown();
}
BENCHMARK(BM_WriteTrackFiles)->Unit(benchmark::kMillisecond);

void BM_ImageBurn(benchmark::State& state)
{
    const fs::path images = Folder("burn-images"), work = Folder("burn-work");
    auto burner = MakeBurner(images, work);
    std::vector<BYTE> block(kBlockBytes, 0x5A);
    // The track files are written once, outside the timed loop; each burn reads the same files
    // again.
    WriteAll(burner.get(), block);
    const CDR_BURNOPTIONS options = {0, 0, 0};
    for (auto _ : state) {
        if (burner->Burn(&options) != S_OK)
            state.SkipWithError("burn failed");
        // Emptying the image folder is not part of a burn, so the clock stands still while the
        // last disc is deleted.
        state.PauseTiming();
        fs::remove_all(images);
        fs::create_directories(images);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMinuteBytes);
    burner->Shutdown();
}
BENCHMARK(BM_ImageBurn)->Unit(benchmark::kMillisecond);

} // namespace
