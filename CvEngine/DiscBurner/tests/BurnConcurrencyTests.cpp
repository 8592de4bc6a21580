// A burn on one thread while others poll and abort it: an abort ends a held write at once,
// ticks never carry the progress to the finished mark, polling a real image burn, and two
// burner objects that keep their own state and their own hold on libburn.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "CFakeCdRecorder.h"
#include "CImageRecorder.h"
#include "Utf.h"

using namespace burntest;

namespace {

constexpr int kBoundMs = 20000; // bound of every wait for another thread

// A burner over the script, its first writer selected and one track written.
ComPtr<CCdrBurnEngine> ReadyBurner(const std::shared_ptr<FAKE_SCRIPT>& script, const fs::path& folder)
{
    auto burner = MakeFakeBurner(script);
    EXPECT_EQ(burner->Initialize(0), S_OK);
    CDR_DRIVEINFO info{};
    EXPECT_EQ(burner->SelectDrive(0, &info), S_OK);
    EXPECT_EQ(burner->SetWorkingDirW(Utf8ToUtf16(folder.string()).c_str()), S_OK);
    burner->AddTrack(0, "Track", 2352 * 4);
    std::vector<BYTE> pcm = MakePcm(2352 * 4, 1);
    EXPECT_EQ(burner->WriteAudio(pcm.data(), unsigned(pcm.size())), S_OK);
    return burner;
}

std::future<HRESULT> BurnAsync(CCdrBurnEngine* burner)
{
    return std::async(std::launch::async, [burner] {
        const CDR_BURNOPTIONS options = {0, 0, 0};
        return burner->Burn(&options);
    });
}

int Progress(CCdrBurnEngine* burner)
{
    int progress = -1;
    burner->GetProgress(&progress);
    return progress;
}

// The progress once the burn thread has taken in the recorder's held report: the recorder
// signals the hold from inside its poll, before the burner stores what the poll returned.
int ProgressAtTheHold(CCdrBurnEngine* burner, int expected)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    int progress = Progress(burner);
    while (progress != expected && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
        progress = Progress(burner);
    }
    return progress;
}

TEST(BurnConcurrency, ResetFromAnotherThreadEndsTheBurnWithinOneSecond)
{
    auto script = std::make_shared<FAKE_SCRIPT>();
    script->hold = true;
    script->holdPercent = 40;
    // The burn would not poll again for a minute: only the reset's wake-up ends it in time.
    script->pollMs = 60000;
    auto burner = ReadyBurner(script, Scratch("reset"));
    std::future<HRESULT> burn = BurnAsync(burner.get());
    ASSERT_TRUE(script->holding.Wait(kBoundMs));
    EXPECT_EQ(ProgressAtTheHold(burner.get(), 5000 + 40 * 46), 5000 + 40 * 46);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(burner->Reset(TRUE), S_OK);
    ASSERT_EQ(burn.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(burn.get(), E_FAIL);
    EXPECT_LT(elapsed, std::chrono::seconds(1));
    EXPECT_GE(script->cancels.load(), 1);
    int code = 0;
    burner->GetLastError(&code);
    EXPECT_EQ(code, kCdrErrCancelled);
    EXPECT_EQ(burner->IsFinished(), S_FALSE);
    EXPECT_EQ(Progress(burner.get()), 5000 + 40 * 46) << "a failed burn leaves the progress where it was";
    EXPECT_EQ(script->finishes, 0);
}

TEST(BurnConcurrency, TicksWhileWritingStopBelowDone)
{
    auto script = std::make_shared<FAKE_SCRIPT>();
    script->hold = true;
    script->holdPercent = 100;
    auto burner = ReadyBurner(script, Scratch("ticks"));
    std::future<HRESULT> burn = BurnAsync(burner.get());
    ASSERT_TRUE(script->holding.Wait(kBoundMs));
    ASSERT_EQ(ProgressAtTheHold(burner.get(), 5000 + 100 * 46), 5000 + 100 * 46);
    int highest = 0;
    for (int i = 0; i < 10000; ++i) {
        EXPECT_EQ(burner->Tick(), S_OK);
        highest = std::max(highest, Progress(burner.get()));
    }
    // 9600 at 100 percent, then 2 a tick up to the ceiling and no further.
    EXPECT_EQ(highest, 9990);
    EXPECT_EQ(Progress(burner.get()), 9990);
    EXPECT_EQ(burner->IsFinished(), S_FALSE);
    script->released.store(true);
    ASSERT_EQ(burn.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready);
    EXPECT_EQ(burn.get(), S_OK);
    EXPECT_EQ(Progress(burner.get()), 10010);
    EXPECT_EQ(burner->Tick(), S_OK);
    EXPECT_EQ(Progress(burner.get()), 10010);
}

TEST(BurnConcurrency, PollingAnImageBurn)
{
    const fs::path images = Scratch("poll-images"), work = Scratch("poll-work");
    ComPtr<CCdrBurnEngine> burner(new CCdrBurnEngine(std::make_unique<CImageRecorder>(images.string())));
    ASSERT_EQ(burner->Initialize(0), S_OK);
    CDR_DRIVEINFO info{};
    ASSERT_EQ(burner->SelectDrive(0, &info), S_OK);
    ASSERT_EQ(burner->SetWorkingDirW(Utf8ToUtf16(work.string()).c_str()), S_OK);
    const uint32_t bytes = 176400 * 20;
    burner->AddTrack(0, "One", bytes / 2);
    burner->AddTrack(1, "Two", bytes / 2);
    std::vector<BYTE> pcm = MakePcm(bytes, 4);
    ASSERT_EQ(burner->WriteAudio(pcm.data(), bytes), S_OK);

    std::atomic<bool> done{false};
    std::atomic<int> outOfRange{0}, polls{0};
    std::thread poller([&] {
        while (!done.load()) {
            const int progress = Progress(burner.get());
            if (progress < 5000 || progress > 10010)
                outOfRange.fetch_add(1);
            burner->Tick();
            burner->IsFinished();
            int code = 0;
            burner->GetLastError(&code);
            polls.fetch_add(1);
        }
    });
    const CDR_BURNOPTIONS options = {0, 0, 0};
    const HRESULT hr = burner->Burn(&options);
    done.store(true);
    poller.join();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(outOfRange.load(), 0);
    EXPECT_GT(polls.load(), 0);
    EXPECT_EQ(Progress(burner.get()), 10010);
    EXPECT_EQ(fs::file_size(images / "disc-001.bin"), bytes);
}

TEST(BurnConcurrency, TwoObjectsKeepTheirOwnStateAndLibburn)
{
    const int usersBefore = CLibburnLibrary::GetUsers();
    auto scriptA = std::make_shared<FAKE_SCRIPT>();
    scriptA->hold = true;
    scriptA->holdPercent = 60;
    scriptA->needsLibburn = true;
    auto scriptB = std::make_shared<FAKE_SCRIPT>();
    auto a = ReadyBurner(scriptA, Scratch("two-a"));
    ComPtr<CCdrBurnEngine> b = MakeFakeBurner(scriptB);
    ASSERT_EQ(b->Initialize(0), S_OK);
    EXPECT_EQ(CLibburnLibrary::GetUsers(), usersBefore + 2);

    std::future<HRESULT> burn = BurnAsync(a.get());
    ASSERT_TRUE(scriptA->holding.Wait(kBoundMs));
    EXPECT_EQ(ProgressAtTheHold(a.get(), 5000 + 60 * 46), 5000 + 60 * 46);
    EXPECT_EQ(Progress(b.get()), 0);
    EXPECT_EQ(b->Tick(), S_OK);
    EXPECT_EQ(Progress(b.get()), 0);
    EXPECT_EQ(b->IsFinished(), S_FALSE);

    // The other object gives libburn up, twice (its destructor runs Shutdown again): the burn
    // goes on with libburn running.
    EXPECT_EQ(b->Shutdown(), S_OK);
    b.reset();
    EXPECT_EQ(CLibburnLibrary::GetUsers(), usersBefore + 1);
    EXPECT_TRUE(CLibburnLibrary::IsStarted());
    scriptA->released.store(true);
    ASSERT_EQ(burn.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready);
    EXPECT_EQ(burn.get(), S_OK);
    EXPECT_EQ(a->IsFinished(), S_OK);
    EXPECT_EQ(a->Shutdown(), S_OK);
    EXPECT_EQ(CLibburnLibrary::GetUsers(), usersBefore);
    a.reset();
    EXPECT_EQ(CLibburnLibrary::GetUsers(), usersBefore);
}

} // namespace
