// Posters on worker threads and the UI thread's reader meeting on the queues.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CUiUpdateQueue.h"
#include "CUiUpdateQueueGroup.h"
#include "UiQueueTestSupport.h"

namespace {

constexpr int kPosters = 4;
constexpr ULONG kPostsEach = 3000;

// Four threads post through the group while the UI thread drains one member: every message
// arrives once, each poster's messages in its own order, and both members receive the same
// sequence (the group posts to its members under its lock).
TEST(UiUpdateQueueConcurrency, FourPostersAndAReaderLoseNothing)
{
    CUiUpdateQueueGroup* group = new CUiUpdateQueueGroup(nullptr);
    CUiUpdateQueue* front = new CUiUpdateQueue(nullptr);
    CUiUpdateQueue* other = new CUiUpdateQueue(nullptr);
    ASSERT_EQ(group->AddQueue(front), S_OK);
    ASSERT_EQ(group->AddQueue(other), S_OK);

    std::atomic<int> running{kPosters};
    std::atomic<bool> failed{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < kPosters; ++t) {
        posters.emplace_back([&, t] {
            // Distinct (code, value) pairs: nothing may be coalesced away.
            for (ULONG i = 0; i < kPostsEach; ++i)
                if (group->PostMessageW(UIUPDATE_PROFILE_PROGRESS + t, i, UIUPDATE_COALESCE_PAIR) != S_OK)
                    failed = true;
            running.fetch_sub(1);
        });
    }
    std::vector<UIUPDATE_MSG> read;
    UIUPDATE_MSG m{};
    while (running.load() > 0)
        while (front->GetMessageW(&m.code, &m.value) == S_OK)
            read.push_back(m);
    for (std::thread& p : posters)
        p.join();
    while (front->GetMessageW(&m.code, &m.value) == S_OK)
        read.push_back(m);
    EXPECT_FALSE(failed.load());

    ASSERT_EQ(read.size(), size_t(kPosters) * kPostsEach);
    std::vector<ULONG> next(kPosters, 0);
    for (const UIUPDATE_MSG& msg : read) {
        const int t = msg.code - UIUPDATE_PROFILE_PROGRESS;
        ASSERT_TRUE(t >= 0 && t < kPosters) << msg.code;
        ASSERT_EQ(msg.value, next[size_t(t)]) << "poster " << t;
        ++next[size_t(t)];
    }

    std::vector<UIUPDATE_MSG> second;
    while (other->GetMessageW(&m.code, &m.value) == S_OK)
        second.push_back(m);
    EXPECT_EQ(second, read);

    group->Release();
    front->Release();
    other->Release();
}

} // namespace
