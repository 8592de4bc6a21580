// The UI thread adds, removes and asks for proxies while the worker renders them: every name
// the manager gives is a complete proxy at that moment, counts never go wrong, and once the UI
// settles every registered item becomes ready and every released one leaves no file.
#include <random>
#include <thread>

#include "ProxyTestSupport.h"

using namespace proxytest;

namespace {

// One thread plays the UI for 3 seconds with random calls while the worker renders. counts mirrors
// what the manager should hold for each item. The seed is fixed, but thread timing still makes
// each run different.
TEST(ProxyFileConcurrency, UiThreadAddsRemovesAndAsksWhileTheWorkerRenders)
{
    ProxyBench bench("concurrency");
    constexpr int kItems = 4;
    std::vector<LONG> ids;
    std::vector<LONGLONG> fullBytes;
    for (int i = 0; i < kItems; ++i) {
        const std::string music = bench.Music("c" + std::to_string(i) + ".flac");
        ASSERT_TRUE(MakeMusicFile(music, "flac", 1.0 + 0.5 * i, 1.0 + 0.1 * i));
        ids.push_back(bench.Add(music));
        ASSERT_GE(ids.back(), 0);
        // Header plus 8 bytes per stereo float frame: item 1 lasts 1.5 s, so 66150 frames and 44 +
        // 529200 = 529244 bytes. Each item has its own length, so a proxy given for the wrong id
        // shows up.
        fullBytes.push_back(44 + LONGLONG((1.0 + 0.5 * i) * kRate) * 8);
    }
    CProxyFileMgr& mgr = bench.Mgr();
    std::vector<LONG> counts(kItems, 0);
    std::mt19937 random(7);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int answered = 0;
    while (std::chrono::steady_clock::now() < end) {
        const int i = int(random() % kItems);
        switch (random() % 4) {
        case 0:
            mgr.AddTrack(ids[size_t(i)]);
            counts[size_t(i)] += 1;
            break;
        case 1:
            if (counts[size_t(i)] > 0) {
                mgr.RemoveTrack(ids[size_t(i)]);
                counts[size_t(i)] -= 1;
            }
            break;
        case 2: {
            CCVString name;
            if (mgr.GetFileName(ids[size_t(i)], &name)) {
                ++answered;
                // The size can be read after the manager's lock is gone, because a ready proxy is
                // deleted only by calls made on this thread.
                EXPECT_EQ(FileBytes(name.ToUtf8()), fullBytes[size_t(i)]);
            }
            break;
        }
        default:
            mgr.Wake();
            break;
        }
        // Skipped at 0, where the manager answers -1 for an item never added and 0 for a released
        // one.
        if (counts[size_t(i)] > 0)
            EXPECT_EQ(mgr.GetUseCount(ids[size_t(i)]), counts[size_t(i)]);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    // Settle: items 0 and 1 leave the mix, 2 and 3 stay.
    for (int i = 0; i < kItems; ++i) {
        while (counts[size_t(i)] > (i < 2 ? 0 : 1)) {
            mgr.RemoveTrack(ids[size_t(i)]);
            counts[size_t(i)] -= 1;
        }
        // Covers an item that the random calls never added or had fully released.
        if (i >= 2 && counts[size_t(i)] == 0) {
            mgr.AddTrack(ids[size_t(i)]);
            counts[size_t(i)] = 1;
        }
    }
    mgr.Wake();
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    CCVString name2, name3;
    // The name of item 3 is asked for only once item 2 is ready. The time limit keeps a stuck
    // worker from hanging the test.
    while (!(mgr.GetFileName(ids[2], &name2) && mgr.GetFileName(ids[3], &name3)) &&
           std::chrono::steady_clock::now() < settle)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(FileBytes(name2.ToUtf8()), fullBytes[2]);
    EXPECT_EQ(FileBytes(name3.ToUtf8()), fullBytes[3]);
    // Stop leaves finished proxies in place; they go with the manager, so the folder can still be
    // listed.
    EXPECT_EQ(mgr.Stop(), S_OK);
    std::vector<std::string> expected{"proxy" + std::to_string(ids[2]) + ".wav",
                                      "proxy" + std::to_string(ids[3]) + ".wav"};
    // Names sort as text, so proxy10.wav comes before proxy9.wav whatever the order of the ids.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderFiles(bench.ProxyFolder()), expected);
    // Printed and not checked, as the number depends on timing.
    std::printf("names answered while rendering: %d\n", answered);
}

} // namespace
