// The hot conversions of a beat-time map: a track map of 500 segments (one per measure, each
// with its own tempo ramp), queried at times spread over the whole map.
//
// "Ordered" is the map as built (the lookups binary-search); "Walk" is the same map with one
// extra segment at the end that breaks the order on every axis, so every lookup walks from the
// first segment. Queries never reach that extra segment, so both give the same results.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "CBeatTimeMap.h"

namespace {

constexpr int kMeasures = 500;
constexpr size_t kQueries = 4096; // a power of two

CBeatTimeMap MakeMap(bool breakOrder)
{
    // The fixed seed makes both maps draw the same grid and tempos, so they differ only in the
    // extra segment.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> jitter(-0.1, 0.1);
    std::uniform_real_distribution<double> tempo(1.6, 2.4);
    std::vector<LONGLONG> grid;
    LONGLONG t = 250000;
    // Runs to kMeasures inclusive because 500 measures need 501 grid lines. The jitter puts them
    // 1800000 to 2200000 apart.
    for (int i = 0; i <= kMeasures; ++i) {
        grid.push_back(t);
        t += LONGLONG(2000000.0 * (1.0 + jitter(rng)));
    }
    CBeatTimeMap map;
    map.BuildFromBeatList(grid, grid.front(), grid.back(), 2000000, 0);

    std::vector<BEATMAP_SEGMENT> segments;
    map.GetSegments(segments);
    LONGLONG cursor = 10000000;
    double previousEnd = tempo(rng);
    for (BEATMAP_SEGMENT& s : segments) {
        // Each ramp starts at the tempo where the previous one ended, and each segment starts in
        // the mix where the previous one stopped, so the map has no jumps or gaps.
        s.tempoStart = previousEnd;
        s.tempoEnd = tempo(rng);
        s.mixStart = cursor;
        // The length depends on both tempos, so they must be set before this.
        s.mixEnd = cursor + BeatsToDuration(s.end - s.start, s.tempoStart, s.tempoEnd);
        cursor = s.mixEnd;
        previousEnd = s.tempoEnd;
    }
    // Appended after the loop on purpose: inside it the copy would be placed behind the last
    // segment, and its mix times would still ascend.
    if (breakOrder)
        segments.push_back(segments.front());
    // The edits were made in a local vector and reach the map only here.
    map.SetSegments(segments);
    return map;
}

// A map with its queries drawn in advance, so that random number generation stays out of the timed
// loops.
struct Workload {
    CBeatTimeMap map;
    std::vector<LONGLONG> mixTimes;
    std::vector<LONGLONG> sourceTimes;
    std::vector<CMusicTime> musicTimes;

    explicit Workload(bool breakOrder) : map(MakeMap(breakOrder))
    {
        const auto& segments = map.Segments();
        const BEATMAP_SEGMENT& first = segments.front();
        // Indexed rather than taken with back(), which in the unordered map is the copy of the
        // first segment and would shrink the query ranges to that one segment.
        const BEATMAP_SEGMENT& last = segments[kMeasures - 1];
        // A fixed seed again, so both workloads ask for the same times in the same sequence.
        std::mt19937_64 rng(7);
        std::uniform_int_distribution<LONGLONG> mix(first.mixStart, last.mixEnd);
        std::uniform_int_distribution<LONGLONG> source(first.sourceStart, last.sourceEnd);
        std::uniform_real_distribution<double> music(first.start.GetMeasures(), last.end.GetMeasures());
        for (size_t i = 0; i < kQueries; ++i) {
            mixTimes.push_back(mix(rng));
            sourceTimes.push_back(source(rng));
            musicTimes.emplace_back(music(rng));
        }
    }
};

// Built on the first call and then kept for later runs. The call is an argument of the benchmark
// body, so the building is finished before timing starts.
const Workload& Ordered()
{
    static const Workload w(false);
    return w;
}

// Queries spread evenly over 500 segments make a walk pass about 250 of them on average, where a
// binary search needs about 9 steps.
const Workload& Walk()
{
    static const Workload w(true);
    return w;
}

void MixToSourceTime(benchmark::State& state, const Workload& w)
{
    size_t i = 0;
    LONGLONG out = 0;
    for (auto _ : state) {
        // The mask wraps the index without a division: query 4096 is query 0 again. It works only
        // while kQueries is a power of two.
        w.map.MixToSourceTime(w.mixTimes[i++ & (kQueries - 1)], &out);
        // Keeps the compiler from dropping a conversion whose result is otherwise unused.
        benchmark::DoNotOptimize(out);
    }
    // One conversion per iteration, so the reported item rate is conversions per second.
    state.SetItemsProcessed(state.iterations());
}

void MixTimeToMusicTime(benchmark::State& state, const Workload& w)
{
    size_t i = 0;
    // Constructed once outside the loop, so only the conversion is timed.
    CMusicTime out;
    for (auto _ : state) {
        w.map.MixTimeToMusicTime(w.mixTimes[i++ & (kQueries - 1)], &out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void SourceToMixTime(benchmark::State& state, const Workload& w)
{
    size_t i = 0;
    LONGLONG out = 0;
    for (auto _ : state) {
        w.map.SourceToMixTime(w.sourceTimes[i++ & (kQueries - 1)], &out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void MusicTimeToMixTime(benchmark::State& state, const Workload& w)
{
    size_t i = 0;
    LONGLONG out = 0;
    for (auto _ : state) {
        w.map.MusicTimeToMixTime(w.musicTimes[i++ & (kQueries - 1)], &out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MixToSourceTime_Ordered(benchmark::State& s) { MixToSourceTime(s, Ordered()); }
void BM_MixToSourceTime_Walk(benchmark::State& s) { MixToSourceTime(s, Walk()); }
void BM_MixTimeToMusicTime_Ordered(benchmark::State& s) { MixTimeToMusicTime(s, Ordered()); }
void BM_MixTimeToMusicTime_Walk(benchmark::State& s) { MixTimeToMusicTime(s, Walk()); }
void BM_SourceToMixTime_Ordered(benchmark::State& s) { SourceToMixTime(s, Ordered()); }
void BM_SourceToMixTime_Walk(benchmark::State& s) { SourceToMixTime(s, Walk()); }
void BM_MusicTimeToMixTime_Ordered(benchmark::State& s) { MusicTimeToMixTime(s, Ordered()); }
void BM_MusicTimeToMixTime_Walk(benchmark::State& s) { MusicTimeToMixTime(s, Walk()); }

// Registered in pairs so that the two lookups of one conversion stand next to each other in the
// report.
BENCHMARK(BM_MixToSourceTime_Ordered);
BENCHMARK(BM_MixToSourceTime_Walk);
BENCHMARK(BM_MixTimeToMusicTime_Ordered);
BENCHMARK(BM_MixTimeToMusicTime_Walk);
BENCHMARK(BM_SourceToMixTime_Ordered);
BENCHMARK(BM_SourceToMixTime_Walk);
BENCHMARK(BM_MusicTimeToMixTime_Ordered);
BENCHMARK(BM_MusicTimeToMixTime_Walk);

} // namespace
