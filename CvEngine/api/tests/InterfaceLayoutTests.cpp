// The engine's interfaces keep their operations at the places outside modules and the front
// end call them by: a slot number is an operation's position in the interface's table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "CCvEngineMain.h"
#include "CMixManager.h"
#include "CUiUpdateQueue.h"
#include "CUiUpdateQueueGroup.h"
#include "ICvEngine.h"
#include "IMixManager.h"
#include "IPublisher.h"
#include "IUiUpdateQueue.h"
#include "IVideoModule.h"

namespace {

// The slot of a virtual operation: under the Itanium C++ ABI (gcc and clang) a pointer to a
// virtual member holds 1 + the operation's byte offset in the virtual table.
template <class PMF>
size_t SlotOf(PMF operation)
{
    static_assert(sizeof(PMF) == 2 * sizeof(uintptr_t));
    uintptr_t raw = 0;
    std::memcpy(&raw, &operation, sizeof(raw));
    return (raw - 1) / sizeof(void*);
}

TEST(InterfaceLayout, UiUpdateQueueTakesBeforeItPosts)
{
    EXPECT_EQ(SlotOf(&IUiUpdateQueue::QueryInterface), 0u);
    EXPECT_EQ(SlotOf(&IUiUpdateQueue::Release), 2u);
    EXPECT_EQ(SlotOf(&IUiUpdateQueue::GetMessageW), 3u);
    EXPECT_EQ(SlotOf(&IUiUpdateQueue::PostMessageW), 4u);
}

TEST(InterfaceLayout, EngineOperationsAtTheirSlots)
{
    EXPECT_EQ(SlotOf(&ICvEngine::Initialize), 3u);
    EXPECT_EQ(SlotOf(&ICvEngine::ShutDown), 4u);
    EXPECT_EQ(SlotOf(&ICvEngine::ClearPlayList), 8u);
    EXPECT_EQ(SlotOf(&ICvEngine::CreateCatDisplayItemMgr), 11u);
    EXPECT_EQ(SlotOf(&ICvEngine::UpdateEngine), 13u);
    EXPECT_EQ(SlotOf(&IVideoModule::QueryEngineInterface), 3u);
    EXPECT_EQ(SlotOf(&IVideoModule::AttachEngine), 4u);
    EXPECT_EQ(SlotOf(&IVideoModule::ShutDown), 5u);
    EXPECT_EQ(SlotOf(&IVideoFrontEnd::HandleRawInput), 3u);
    EXPECT_EQ(SlotOf(&IVideoFrontEnd::Tick), 4u);
    EXPECT_EQ(SlotOf(&IPublisher::TestFtpConnection), 5u);
}

struct SlotCase {
    const char* name;
    size_t actual;
    size_t expected;
};

class MixManagerLayoutTest : public ::testing::TestWithParam<SlotCase> {};

TEST_P(MixManagerLayoutTest, OperationAtItsSlot)
{
    EXPECT_EQ(GetParam().actual, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, MixManagerLayoutTest,
    ::testing::Values(SlotCase{"GetTrackCount", SlotOf(&IMixManager::GetTrackCount), 3},
                      SlotCase{"InsertCatalogItems", SlotOf(&IMixManager::InsertCatalogItems), 8},
                      SlotCase{"ReservedTransport", SlotOf(&IMixManager::ReservedTransport), 13},
                      SlotCase{"GetPlayPosition", SlotOf(&IMixManager::GetPlayPosition), 22},
                      SlotCase{"CreateEditTrack", SlotOf(&IMixManager::CreateEditTrack), 38},
                      SlotCase{"GetShowPerformedTracks", SlotOf(&IMixManager::GetShowPerformedTracks), 43},
                      SlotCase{"HasMainPlayManager", SlotOf(&IMixManager::HasMainPlayManager), 57},
                      SlotCase{"HasPreviewPlayManager", SlotOf(&IMixManager::HasPreviewPlayManager), 60},
                      SlotCase{"ReservedTweak", SlotOf(&IMixManager::ReservedTweak), 70},
                      SlotCase{"ExportMix", SlotOf(&IMixManager::ExportMix), 81},
                      SlotCase{"GetEngineDataFolder", SlotOf(&IMixManager::GetEngineDataFolder), 89},
                      SlotCase{"SetTrackCursor", SlotOf(&IMixManager::SetTrackCursor), 104},
                      SlotCase{"GetStripCount", SlotOf(&IMixManager::GetStripCount), 105},
                      SlotCase{"SetStripCount", SlotOf(&IMixManager::SetStripCount), 106},
                      SlotCase{"GetVstDirectory", SlotOf(&IMixManager::GetVstDirectory), 117},
                      SlotCase{"SetVstDirectory", SlotOf(&IMixManager::SetVstDirectory), 118},
                      SlotCase{"GetEffectChain", SlotOf(&IMixManager::GetEffectChain), 125},
                      SlotCase{"Refresh", SlotOf(&IMixManager::Refresh), 129},
                      SlotCase{"ResetMidiFeedback", SlotOf(&IMixManager::ResetMidiFeedback), 137},
                      // The engine-internal operations come after the front end's.
                      SlotCase{"PreviewCatalogItem", SlotOf(&IMixManager::PreviewCatalogItem), 138}),
    [](const ::testing::TestParamInfo<SlotCase>& info) { return std::string(info.param.name); });

// A copy of the engine, the mix manager or a queue would release every part (or member) twice.
static_assert(!std::is_copy_constructible_v<CCvEngineMain> && !std::is_copy_assignable_v<CCvEngineMain>);
static_assert(!std::is_copy_constructible_v<CMixManager> && !std::is_copy_assignable_v<CMixManager>);
static_assert(!std::is_copy_constructible_v<CUiUpdateQueue> && !std::is_copy_assignable_v<CUiUpdateQueue>);
static_assert(!std::is_copy_constructible_v<CUiUpdateQueueGroup> && !std::is_copy_assignable_v<CUiUpdateQueueGroup>);

} // namespace
