// The cost of one post through the engine's queue group (two member views) and of taking it
// from the front end's queue, with the queue already holding n undrained messages. The coalescing
// test must cost the same however long the queue is: the time per message stays flat as n grows.
#include <benchmark/benchmark.h>

#include "CUiUpdateQueue.h"
#include "CUiUpdateQueueGroup.h"
#include "UiUpdateMsg.h"

namespace {

void BM_PostAndDrainThroughTheGroup(benchmark::State& state)
{
    const auto n = ULONG(state.range(0));
    for (auto _ : state) {
        auto* front = new CUiUpdateQueue(nullptr);
        auto* second = new CUiUpdateQueue(nullptr);
        auto* group = new CUiUpdateQueueGroup(nullptr);
        (void)group->AddQueue(front);
        (void)group->AddQueue(second);
        // Distinct values: every post is compared with every queued message of its code.
        for (ULONG v = 0; v < n; ++v)
            (void)group->PostMessageW(UIUPDATE_CATITEM_CHANGED, v, 0);
        // Repeats of queued pairs are dropped.
        for (ULONG v = 0; v < n; ++v)
            (void)group->PostMessageW(UIUPDATE_CATITEM_CHANGED, v, 0);
        LONG code = 0;
        ULONG value = 0;
        while (front->GetMessageW(&code, &value) == S_OK)
            benchmark::DoNotOptimize(value);
        group->Release();
        second->Release();
        front->Release();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n) * 2);
}
BENCHMARK(BM_PostAndDrainThroughTheGroup)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
