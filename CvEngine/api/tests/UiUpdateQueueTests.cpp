// The UI update queues: the coalescing rules, the group's fan-out and the module count.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "CCvEngineApp.h"
#include "CUiUpdateQueue.h"
#include "CUiUpdateQueueGroup.h"
#include "EngineFolders.h"
#include "UiQueueTestSupport.h"

namespace {

std::vector<UIUPDATE_MSG> Drain(IUiUpdateQueue* q)
{
    std::vector<UIUPDATE_MSG> out;
    UIUPDATE_MSG m{};
    while (q->GetMessageW(&m.code, &m.value) == S_OK)
        out.push_back(m);
    return out;
}

struct PostStep {
    LONG code;
    ULONG value;
    int coalesce;
};

struct CoalesceCase {
    const char* name;
    std::vector<PostStep> posts;
    std::vector<UIUPDATE_MSG> expected;
};

class UiUpdateQueueCoalesceTest : public ::testing::TestWithParam<CoalesceCase> {};

TEST_P(UiUpdateQueueCoalesceTest, QueueHoldsWhatTheRulesLeave)
{
    CUiUpdateQueue* q = new CUiUpdateQueue(nullptr);
    for (const PostStep& p : GetParam().posts)
        EXPECT_EQ(q->PostMessageW(p.code, p.value, p.coalesce), S_OK);
    EXPECT_EQ(Drain(q), GetParam().expected);
    q->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Table, UiUpdateQueueCoalesceTest,
    ::testing::Values(
        CoalesceCase{"PairDropsIdentical", {{4, 7, 0}, {4, 7, 0}}, {{4, 7}}},
        CoalesceCase{"PairKeepsOtherValue", {{4, 7, 0}, {4, 8, 0}}, {{4, 7}, {4, 8}}},
        CoalesceCase{"PairKeepsOtherCode", {{4, 7, 0}, {16, 7, 0}}, {{4, 7}, {16, 7}}},
        CoalesceCase{"CodeKeepsFirstValue", {{23, 7, 1}, {23, 8, 1}}, {{23, 7}}},
        CoalesceCase{"CodeKeepsOtherCode", {{23, 1, 1}, {24, 1, 1}}, {{23, 1}, {24, 1}}},
        CoalesceCase{"CodeSeesPairPostedMessages", {{4, 7, 0}, {4, 8, 1}}, {{4, 7}}},
        CoalesceCase{"PairIgnoresOtherValueOfCode", {{4, 1, 1}, {4, 2, 0}}, {{4, 1}, {4, 2}}},
        // Every non-zero flag coalesces by code, whatever its value.
        CoalesceCase{"TwoCoalescesByCode", {{206, 0, 2}, {206, 5, 2}}, {{206, 0}}},
        CoalesceCase{"MinusOneCoalescesByCode", {{100, 3, -1}, {100, 4, -1}}, {{100, 3}}}),
    [](const ::testing::TestParamInfo<CoalesceCase>& info) { return std::string(info.param.name); });

TEST(UiUpdateQueueTest, TakesOldestFirstAndAnEmptyQueueLeavesTheOutsAlone)
{
    CUiUpdateQueue* q = new CUiUpdateQueue(nullptr);
    LONG code = -5;
    ULONG value = 77;
    EXPECT_EQ(q->GetMessageW(&code, &value), S_FALSE);
    EXPECT_EQ(code, -5);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(q->GetMessageW(nullptr, &value), E_POINTER);
    EXPECT_EQ(q->GetMessageW(&code, nullptr), E_POINTER);

    ASSERT_EQ(q->PostMessageW(UIUPDATE_POSITION_CHANGED, 0, 0), S_OK);
    ASSERT_EQ(q->PostMessageW(UIUPDATE_PLAY_STARTED, 0, 0), S_OK);
    ASSERT_EQ(q->GetMessageW(&code, &value), S_OK);
    EXPECT_EQ(code, UIUPDATE_POSITION_CHANGED);
    // A message taken is no longer there to coalesce with.
    ASSERT_EQ(q->PostMessageW(UIUPDATE_POSITION_CHANGED, 0, 0), S_OK);
    EXPECT_EQ(Drain(q), (std::vector<UIUPDATE_MSG>{{UIUPDATE_PLAY_STARTED, 0}, {UIUPDATE_POSITION_CHANGED, 0}}));
    q->Release();
}

// The queue has no bound: only coalescing keeps it small.
TEST(UiUpdateQueueTest, AnUndrainedQueueKeepsEveryDistinctMessage)
{
    CUiUpdateQueue* q = new CUiUpdateQueue(nullptr);
    constexpr ULONG kPosts = 70000;
    for (ULONG i = 0; i < kPosts; ++i)
        ASSERT_EQ(q->PostMessageW(UIUPDATE_PROFILE_READY, i, 0), S_OK) << i;
    EXPECT_EQ(q->GetCount(), size_t(kPosts));
    q->Release();
}

TEST(UiUpdateQueueTest, AnswersItsInterfaceThroughTheOuterObject)
{
    CUiUpdateQueue* q = new CUiUpdateQueue(nullptr);
    IUiUpdateQueue* itf = nullptr;
    ASSERT_EQ(q->GetNondelegatingUnknown()->QueryInterface(IID_IUiUpdateQueue, reinterpret_cast<void**>(&itf)), S_OK);
    EXPECT_EQ(itf, static_cast<IUiUpdateQueue*>(q));
    itf->Release();
    q->Release();
}

// An outer object that counts the references taken through it.
class CountingOuter final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++count); }
    ULONG Release() override { return ULONG(--count); }
    std::atomic<LONG> count{1};
};

TEST(UiUpdateQueueGroupTest, CopiesEveryPostToEveryMemberAndKeepsNothingItself)
{
    CountingOuter view;
    CUiUpdateQueueGroup* group = new CUiUpdateQueueGroup(nullptr);
    CUiUpdateQueue* a = new CUiUpdateQueue(&view); // a view's queue, aggregated into the view
    CUiUpdateQueue* b = new CUiUpdateQueue(nullptr);
    ASSERT_EQ(group->AddQueue(a), S_OK);
    ASSERT_EQ(group->AddQueue(b), S_OK);
    EXPECT_EQ(group->AddQueue(a), S_FALSE);
    EXPECT_EQ(group->AddQueue(nullptr), E_POINTER);
    EXPECT_EQ(group->GetQueueCount(), 2u);
    // The membership holds the queue object, not its outer object (which would never be
    // released while the group lives).
    EXPECT_EQ(view.count.load(), 1);

    // b already holds a message of code 23: the group's copy is dropped there only.
    ASSERT_EQ(b->PostMessageW(UIUPDATE_CATITEM_PRESENT, 9, 1), S_OK);
    ASSERT_EQ(group->PostMessageW(UIUPDATE_CATITEM_PRESENT, 5, 1), S_OK);
    ASSERT_EQ(group->PostMessageW(UIUPDATE_PROFILE_READY, 3, 0), S_OK);
    // A member's own post stays in the member.
    ASSERT_EQ(a->PostMessageW(UIUPDATE_CATDISPLAY_RESET, 0, 0), S_OK);

    LONG code = -1;
    ULONG value = 99;
    EXPECT_EQ(group->GetMessageW(&code, &value), E_FAIL);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(value, 99u);
    EXPECT_EQ(Drain(a), (std::vector<UIUPDATE_MSG>{
                            {UIUPDATE_CATITEM_PRESENT, 5}, {UIUPDATE_PROFILE_READY, 3}, {UIUPDATE_CATDISPLAY_RESET, 0}}));
    EXPECT_EQ(Drain(b), (std::vector<UIUPDATE_MSG>{{UIUPDATE_CATITEM_PRESENT, 9}, {UIUPDATE_PROFILE_READY, 3}}));

    // Members outlive their owners' own references until the group goes.
    a->GetNondelegatingUnknown()->Release();
    ASSERT_EQ(group->PostMessageW(UIUPDATE_PLAY_STARTED, 0, 0), S_OK);
    EXPECT_EQ(b->GetCount(), 1u);
    group->Release();
    b->Release();
    EXPECT_EQ(view.count.load(), 1);
}

// A group that stored what it forwards ran full with nobody reading it; members drained by
// their readers never refuse.
TEST(UiUpdateQueueGroupTest, PostsNeverFailWhileTheMembersAreRead)
{
    CUiUpdateQueueGroup* group = new CUiUpdateQueueGroup(nullptr);
    CUiUpdateQueue* front = new CUiUpdateQueue(nullptr);
    ASSERT_EQ(group->AddQueue(front), S_OK);
    LONG code = 0;
    ULONG value = 0;
    for (ULONG i = 0; i < 70000; ++i) {
        ASSERT_EQ(group->PostMessageW(UIUPDATE_PROFILE_READY, i, 0), S_OK) << i;
        ASSERT_EQ(front->GetMessageW(&code, &value), S_OK);
        ASSERT_EQ(value, i);
    }
    group->Release();
    front->Release();
}

TEST(CvEngineAppTest, LockAndUnlockCountTheModule)
{
    const LONG before = CCvEngineApp::GetLockCount();
    EXPECT_EQ(CCvEngineApp::LockModule(), before + 1);
    EXPECT_EQ(CCvEngineApp::LockModule(), before + 2);
    EXPECT_FALSE(CCvEngineApp::WaitForLockCount(before + 1, 0));
    EXPECT_EQ(CCvEngineApp::UnlockModule(), before + 1);
    EXPECT_TRUE(CCvEngineApp::WaitForLockCount(before + 1, 0));
    EXPECT_EQ(CCvEngineApp::UnlockModule(), before);
}

TEST(EngineFoldersTest, DataFolderFollowsXdgDataHome)
{
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", "/tmp/xdgdata", 1);
    CCVString folder;
    GetEngineDataFolder(&folder);
    EXPECT_EQ(std::u16string(folder.View()), u"/tmp/xdgdata/Corvantide Technology/Corvantide Engine Sprint 7");
    // A relative value is no base: the home folder's default is used.
    setenv("XDG_DATA_HOME", "relative", 1);
    GetEngineDataFolder(&folder);
    EXPECT_NE(std::u16string(folder.View()).find(u"/.local/share/Corvantide Technology/"), std::u16string::npos);
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");

    CCVString exe;
    GetExeFolder(&exe);
    EXPECT_FALSE(exe.IsEmpty());
    EXPECT_EQ(exe.View().back() == u'/', false);
}

} // namespace
