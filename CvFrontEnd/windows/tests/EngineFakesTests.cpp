// The generated engine fakes answer as the front end's tests rely on: scripted results,
// default answers that never leave outputs unset behind an S_OK, and balanced references.
#include <gtest/gtest.h>

#include "EngineFakes.h"

TEST(EngineFakes, AnswersByScriptThenDefault)
{
    FakeEngineLog log;
    FakeMixManager mix(log);
    LONG count = -1;
    EXPECT_EQ(mix.GetTotalTrackCount(&count), E_NOTIMPL);  // an output parameter: not made up
    EXPECT_EQ(mix.Refresh(), S_OK);
    mix.answers["Refresh"] = E_FAIL;
    EXPECT_EQ(mix.Refresh(), E_FAIL);
    mix.onGetTotalTrackCount = [](LONG* out) {
        *out = 3;
        return S_OK;
    };
    EXPECT_EQ(mix.GetTotalTrackCount(&count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{"GetTotalTrackCount", "Refresh", "Refresh", "GetTotalTrackCount"}));
}

TEST(EngineFakes, QueryInterfaceCountsReferencesAndReachesAttachedObjects)
{
    FakeEngineLog log;
    FakeCatDisplayItemMgr view(log);
    FakeUiUpdateQueue queue(log);
    view.Attach(IID_IUiUpdateQueue, &queue);
    void* p = nullptr;
    ASSERT_EQ(view.QueryInterface(IID_ICatDisplayItemMgr, &p), S_OK);
    EXPECT_EQ(p, static_cast<ICatDisplayItemMgr*>(&view));
    ASSERT_EQ(view.QueryInterface(IID_IUiUpdateQueue, &p), S_OK);
    EXPECT_EQ(p, static_cast<IUiUpdateQueue*>(&queue));
    EXPECT_EQ(view.QueryInterface(IID_IMixManager, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(view.References(), 1);
    EXPECT_EQ(queue.References(), 1);
    view.Release();
    queue.Release();
    EXPECT_EQ(view.References(), 0);
    EXPECT_EQ(queue.References(), 0);
}
