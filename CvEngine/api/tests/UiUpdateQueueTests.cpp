// The UI update queues: the coalescing rules, the group's copies and the module count.
#include <gtest/gtest.h>

#include <vector>

#include "CCvEngineApp.h"
#include "CUiUpdateQueue.h"
#include "CUiUpdateQueueGroup.h"
#include "EngineFolders.h"

namespace {

std::vector<UIUPDATE_MSG> Drain(IUiUpdateQueue* q)
{
    std::vector<UIUPDATE_MSG> out;
    UIUPDATE_MSG m{};
    while (q->GetMessageW(&m) == S_OK)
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
    const std::vector<UIUPDATE_MSG> got = Drain(q);
    ASSERT_EQ(got.size(), GetParam().expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].code, GetParam().expected[i].code) << i;
        EXPECT_EQ(got[i].value, GetParam().expected[i].value) << i;
    }
    q->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Table, UiUpdateQueueCoalesceTest,
    ::testing::Values(
        CoalesceCase{"PairDropsIdentical", {{4, 7, 0}, {4, 7, 0}}, {{4, 7}}},
        CoalesceCase{"PairKeepsOtherValue", {{4, 7, 0}, {4, 8, 0}}, {{4, 7}, {4, 8}}},
        CoalesceCase{"PairKeepsOtherCode", {{4, 7, 0}, {16, 7, 0}}, {{4, 7}, {16, 7}}},
        CoalesceCase{"CodeDropsAnyValue", {{23, 1, 1}, {23, 2, 1}}, {{23, 1}}},
        CoalesceCase{"CodeKeepsOtherCode", {{23, 1, 1}, {24, 1, 1}}, {{23, 1}, {24, 1}}},
        CoalesceCase{"CodeSeesPairPostedMessages", {{4, 1, 0}, {4, 2, 1}}, {{4, 1}}},
        CoalesceCase{"PairIgnoresOtherValueOfCode", {{4, 1, 1}, {4, 2, 0}}, {{4, 1}, {4, 2}}},
        CoalesceCase{"OtherModeNeverDrops", {{202, 0, 2}, {202, 0, 2}}, {{202, 0}, {202, 0}}}),
    [](const ::testing::TestParamInfo<CoalesceCase>& info) { return std::string(info.param.name); });

TEST(UiUpdateQueueTest, MessageTakenIsNoLongerCoalesced)
{
    CUiUpdateQueue* q = new CUiUpdateQueue(nullptr);
    ASSERT_EQ(q->PostMessageW(UIUPDATE_POSITION_CHANGED, 0, 0), S_OK);
    UIUPDATE_MSG m{};
    ASSERT_EQ(q->GetMessageW(&m), S_OK);
    EXPECT_EQ(m.code, UIUPDATE_POSITION_CHANGED);
    EXPECT_EQ(q->GetMessageW(&m), S_FALSE);
    ASSERT_EQ(q->PostMessageW(UIUPDATE_POSITION_CHANGED, 0, 0), S_OK);
    EXPECT_EQ(q->GetCount(), 1u);
    EXPECT_EQ(q->GetMessageW(nullptr), E_POINTER);
    q->Release();
}

TEST(UiUpdateQueueTest, FullQueueRefusesMore)
{
    CUiUpdateQueue* q = new CUiUpdateQueue(nullptr);
    for (size_t i = 0; i < CUiUpdateQueue::kMaxMessages; ++i)
        ASSERT_EQ(q->PostMessageW(1000, ULONG(i), 2), S_OK);
    EXPECT_EQ(q->PostMessageW(1000, 0, 2), E_OUTOFMEMORY);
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

TEST(UiUpdateQueueGroupTest, CopiesEveryPostToEveryMemberWithItsOwnCoalescing)
{
    CUiUpdateQueueGroup* group = new CUiUpdateQueueGroup(nullptr);
    CUiUpdateQueue* a = new CUiUpdateQueue(nullptr);
    CUiUpdateQueue* b = new CUiUpdateQueue(nullptr);
    ASSERT_EQ(group->AddQueue(a), S_OK);
    ASSERT_EQ(group->AddQueue(b), S_OK);
    EXPECT_EQ(group->AddQueue(a), S_FALSE);
    EXPECT_EQ(group->GetQueueCount(), 2u);

    // b already holds a message of code 23: the group's copy of it is dropped there only.
    ASSERT_EQ(b->PostMessageW(UIUPDATE_CATITEM_PRESENT, 9, 1), S_OK);
    ASSERT_EQ(group->PostMessageW(UIUPDATE_CATITEM_PRESENT, 5, 1), S_OK);
    ASSERT_EQ(group->PostMessageW(UIUPDATE_PROFILE_READY, 3, 0), S_OK);

    const auto own = Drain(group);
    const auto ga = Drain(a);
    const auto gb = Drain(b);
    ASSERT_EQ(own.size(), 2u);
    ASSERT_EQ(ga.size(), 2u);
    EXPECT_EQ(ga[0].code, UIUPDATE_CATITEM_PRESENT);
    EXPECT_EQ(ga[0].value, 5u);
    EXPECT_EQ(ga[1].code, UIUPDATE_PROFILE_READY);
    ASSERT_EQ(gb.size(), 2u);
    EXPECT_EQ(gb[0].value, 9u);
    EXPECT_EQ(gb[1].code, UIUPDATE_PROFILE_READY);

    // A member's own post stays in the member.
    ASSERT_EQ(a->PostMessageW(UIUPDATE_CATDISPLAY_RESET, 0, 0), S_OK);
    EXPECT_EQ(group->GetCount(), 0u);
    EXPECT_EQ(b->GetCount(), 0u);

    EXPECT_EQ(group->RemoveQueue(a), S_OK);
    EXPECT_EQ(group->RemoveQueue(a), S_FALSE);
    ASSERT_EQ(group->PostMessageW(UIUPDATE_PLAY_STARTED, 0, 0), S_OK);
    EXPECT_EQ(a->GetCount(), 1u);
    EXPECT_EQ(b->GetCount(), 1u);
    group->Release(); // releases b's membership
    a->Release();
    b->Release();
}

TEST(CvEngineAppTest, LockAndUnlockCountTheModule)
{
    const LONG before = CCvEngineApp::GetLockCount();
    EXPECT_EQ(CCvEngineApp::LockModule(), before + 1);
    EXPECT_EQ(CCvEngineApp::LockModule(), before + 2);
    EXPECT_EQ(CCvEngineApp::UnlockModule(), before + 1);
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
