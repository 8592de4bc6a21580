// Tempo and beat analysis: the shared arithmetic and envelope shaping, the onset pickers, the
// tempo rules, the grid and measure operations, the track regions, and the whole stage order on
// generated kick-and-bass tracks of known tempo and bar positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "BeatGridFit.h"
#include "CPfBeatList.h"
#include "CPfBeatPattern.h"
#include "MeasureGrid.h"
#include "TempoDetection.h"
#include "TestSignals.h"
#include "TrackRegions.h"

using namespace cvtest;

namespace {

constexpr int kBlock = 256;

// An envelope of the given values at 44100 Hz, 256 frames per value.
CPfPcmThumbnail MakeEnvelope(const std::vector<float>& values)
{
    CPfPcmThumbnail e;
    e.Allocate(kRate, static_cast<INT64>(values.size()) * kBlock, kBlock);
    for (size_t i = 0; i < values.size(); ++i)
        e.SetValue(static_cast<int>(i), values[i]);
    return e;
}

std::vector<float> Values(const CPfPcmThumbnail& e)
{
    std::vector<float> v(static_cast<size_t>(e.GetCount()));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = e.GetValueOrZero(static_cast<int>(i));
    return v;
}

CPfBeatList MakeList(const std::vector<INT64>& positions, WORD step = 0, INT64 length = 0)
{
    CPfBeatList list(kRate, length);
    for (const INT64 p : positions)
        list.AddPosition(p);
    list.SetStep(step);
    return list;
}

// A regular grid: count positions from start, spaced period (extended precision, truncated).
std::vector<INT64> Regular(INT64 start, double period, int count)
{
    std::vector<INT64> p;
    for (int k = 0; k < count; ++k)
        p.push_back(start + static_cast<INT64>(period * k));
    return p;
}

} // namespace

// --- Arithmetic ------------------------------------------------------------------------------

TEST(TempoArithmetic, RatiosRoundAndDeviateAsSpecified)
{
    struct Case {
        INT64 v;
        float x;
        INT64 rounded;
        float signedDeviation;
    } cases[] = {
        {10, 4.0f, 3, -0.5f},    // 2.5: rounded up; half away from zero leaves -0.5
        {9, 4.0f, 2, 0.25f},
        {11, 4.0f, 3, -0.25f},
        {-10, 4.0f, -2, 0.5f},   // -2.5 + 0.5 truncates toward zero
        {0, 4.0f, 0, 0.0f},
        {22050, 11025.0f, 2, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(RoundRatio(c.v, c.x), c.rounded);
        EXPECT_FLOAT_EQ(SignedRatioDeviation(c.v, c.x), c.signedDeviation);
        EXPECT_FLOAT_EQ(RatioDeviation(c.v, c.x), std::fabs(c.signedDeviation));
    }
    // A zero or NaN divisor has no ratio.
    EXPECT_EQ(RoundRatio(1000, 0.0f), 0);
    EXPECT_EQ(RoundRatio(1000, std::nanf("")), 0);
    EXPECT_EQ(ClampIndex(-3, 10), 0);
    EXPECT_EQ(ClampIndex(4, 10), 4);
    EXPECT_EQ(ClampIndex(12, 10), 10);
}

// --- Envelope shaping ------------------------------------------------------------------------

TEST(EnvelopeShaping, SmoothingIsACentredMeanThatStopsAtTheEnds)
{
    std::vector<float> v(30, 0.0f);
    v[15] = 9.0f;
    CPfPcmThumbnail e = MakeEnvelope(v);
    ASSERT_TRUE(SmoothEnvelope(&e, nullptr));
    const std::vector<float> out = Values(e);
    for (int i = 0; i < 30; ++i)
        EXPECT_FLOAT_EQ(out[i], (i >= 11 && i <= 19) ? 1.0f : 0.0f) << i;

    // Near the ends the window stops sliding: the first five values share the first window, the
    // last five the last one (which ends one value short of the end).
    std::vector<float> ramp(20);
    for (int i = 0; i < 20; ++i)
        ramp[i] = static_cast<float>(i);
    CPfPcmThumbnail r = MakeEnvelope(ramp);
    ASSERT_TRUE(SmoothEnvelope(&r, nullptr));
    const std::vector<float> smoothed = Values(r);
    for (int i = 0; i <= 4; ++i)
        EXPECT_FLOAT_EQ(smoothed[i], 4.0f) << i;
    EXPECT_FLOAT_EQ(smoothed[10], 10.0f);
    for (int i = 14; i < 20; ++i)
        EXPECT_FLOAT_EQ(smoothed[i], 14.0f) << i;

    // Fewer than nine values: one window over all of them.
    CPfPcmThumbnail shortEnvelope = MakeEnvelope({3.0f, 0.0f, 0.0f});
    ASSERT_TRUE(SmoothEnvelope(&shortEnvelope, nullptr));
    EXPECT_EQ(Values(shortEnvelope), (std::vector<float>{1.0f, 1.0f, 1.0f}));
}

TEST(EnvelopeShaping, CancelledSmoothingLeavesTheValues)
{
    CPfPcmThumbnail e = MakeEnvelope({0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0});
    AnalysisCancelFlag cancel{1};
    EXPECT_FALSE(SmoothEnvelope(&e, &cancel));
    EXPECT_FLOAT_EQ(e.GetValueOrZero(2), 9.0f);
    EXPECT_FLOAT_EQ(e.GetValueOrZero(0), 0.0f);
}

TEST(EnvelopeShaping, PeaksDecayLinearlyOverASixteenthOfA164BpmMeasure)
{
    // At 44100 Hz a 164 BPM measure spans 252 values: a peak falls to zero over 15 values.
    std::vector<float> v(40, 0.0f);
    v[5] = 15.0f;
    CPfPcmThumbnail e = MakeEnvelope(v);
    ASSERT_TRUE(HoldEnvelopePeaks(&e, nullptr));
    const std::vector<float> out = Values(e);
    for (int k = 0; k <= 15; ++k)
        EXPECT_NEAR(out[5 + k], 15.0f - k, 1e-5f) << k;
    EXPECT_FLOAT_EQ(out[4], 0.0f);
    EXPECT_FLOAT_EQ(out[25], 0.0f);

    // Too few values per measure (2000 Hz: 11 values per 164 BPM measure): unchanged.
    CPfPcmThumbnail coarse;
    coarse.Allocate(2000, 10 * kBlock, kBlock);
    coarse.SetValue(2, 5.0f);
    EXPECT_FALSE(HoldEnvelopePeaks(&coarse, nullptr));
    EXPECT_FLOAT_EQ(coarse.GetValueOrZero(3), 0.0f);
}

// --- Onset pickers ---------------------------------------------------------------------------

TEST(OnsetPickers, SlopeOnsetsMarkTheFootAndRatioOnsetsThePeak)
{
    // Steps from 0.1 to 4 at values 11 and 31.
    std::vector<float> v(60, 0.1f);
    for (int start : {10, 30})
        for (int k = 1; k <= 3; ++k)
            v[start + k] = 4.0f;
    CPfPcmThumbnail e = MakeEnvelope(v);
    CPfBeatList slope;
    EXPECT_EQ(FindSlopeOnsets(&e, 1.0f, &slope), 2);
    slope.Sort();
    EXPECT_EQ(slope.Positions().Vector(), (std::vector<INT64>{10 * kBlock, 30 * kBlock}));

    // The ratio picker reports the peak; of a flat top, the last value (the backward scan
    // meets it first).
    CPfBeatList ratio;
    EXPECT_EQ(FindRatioOnsets(&e, 10.0f, &ratio), 2);
    ratio.Sort();
    EXPECT_EQ(ratio.Positions().Vector(), (std::vector<INT64>{13 * kBlock, 33 * kBlock}));

    // A rise too steep for the threshold is no onset; in a two-step rise the latest foot whose
    // slope clears the threshold is the onset (the scan runs backwards).
    CPfBeatList none;
    EXPECT_EQ(FindSlopeOnsets(&e, 5.0f, &none), 0);
    CPfPcmThumbnail twoStep = MakeEnvelope({0, 0, 0, 2, 4, 0, 0, 0, 0, 0});
    CPfBeatList late;
    EXPECT_EQ(FindSlopeOnsets(&twoStep, 1.5f, &late), 1);
    EXPECT_EQ(late.Positions().Vector(), (std::vector<INT64>{3 * kBlock}));

    // After an onset the next four values (scanning backwards) are held off: a rise whose foot
    // lies three values before another onset's foot is not reported by either picker; one five
    // values before is.
    for (const int apart : {3, 5}) {
        SCOPED_TRACE(apart);
        std::vector<float> close(30, 0.1f);
        for (int k = 21; k < 24; ++k)
            close[k] = 4.0f;
        close[20 - apart + 1] = 4.0f; // the earlier rise: foot at 20 - apart
        CPfPcmThumbnail c = MakeEnvelope(close);
        CPfBeatList feet;
        CPfBeatList peaks;
        const int expected = apart > 4 ? 2 : 1;
        EXPECT_EQ(FindSlopeOnsets(&c, 1.0f, &feet), expected);
        EXPECT_EQ(FindRatioOnsets(&c, 10.0f, &peaks), expected);
        feet.Sort();
        EXPECT_EQ(feet.Positions().Vector().back(), 20 * kBlock);
        if (expected == 2)
            EXPECT_EQ(feet.Positions().Vector().front(), (20 - apart) * kBlock);
    }
}

TEST(OnsetPickers, SilenceGivesNoOnsetsOnceTheThresholdIsExhausted)
{
    CPfPcmThumbnail silence = MakeEnvelope(std::vector<float>(2000, 0.0f));
    CPfBeatList list;
    list.AddPosition(123);
    EXPECT_EQ(PickOnsetsBySlope(&silence, nullptr, 4, &list), 0);
    EXPECT_EQ(list.GetPositionCount(), 0);
    EXPECT_EQ(PickOnsetsByRatio(&silence, nullptr, &list), 0);
    // Shorter than one measure at 82 BPM: nothing is picked.
    CPfPcmThumbnail tiny = MakeEnvelope(std::vector<float>(100, 1.0f));
    EXPECT_EQ(PickOnsetsBySlope(&tiny, nullptr, 4, &list), 0);
}

TEST(OnsetPickers, ThresholdFallsUntilEnoughOnsetsPerMeasure)
{
    // 3000 values = 17.4 s: 5 measures at 82 BPM, so 20 onsets are wanted at 4 per measure.
    // Rises every 60 values with a slope of 0.3 per value: found only once the threshold has
    // fallen below 0.3.
    std::vector<float> v(3000, 0.0f);
    for (int k = 5; k + 2 < 3000; k += 60) {
        v[k + 1] = 0.3f;
        v[k + 2] = 0.6f;
    }
    CPfPcmThumbnail e = MakeEnvelope(v);
    CPfBeatList list;
    EXPECT_EQ(PickOnsetsBySlope(&e, nullptr, 4, &list), 50);
    EXPECT_EQ(list.GetPositionCount(), 50);
    EXPECT_TRUE(std::is_sorted(list.Positions().begin(), list.Positions().end()));
    // Each rise's slope is 0.3 from both of its lower values; the later one is the onset.
    EXPECT_EQ(list.Positions().Vector().front(), 6 * kBlock);
}

// --- Tempo rules -----------------------------------------------------------------------------

TEST(TempoRules, WindowsWithoutTwoOnsetsGiveNoTempo)
{
    CProfileBuilder builder;
    CPfBeatList one = MakeList({100000}, 0, 60 * kRate);
    EXPECT_EQ(builder.EstimateTempo(one, nullptr), 0.0f);
    EXPECT_EQ(builder.ScoreTempoWindow(nullptr, one, 0, 4), 0.0f);
}

TEST(TempoRules, PhaseHistogramsFindTheTempoOfAClickTrack)
{
    CProfileBuilder builder;
    // Quarter notes at 126 BPM for a minute.
    const double beat = 60.0 / 126.0 * kRate;
    CPfBeatList clicks = MakeList(Regular(1000, beat, 126), 0, 60 * kRate);
    EXPECT_NEAR(builder.EstimateTempo(clicks, nullptr), 126.0f, 0.11f);
    AnalysisCancelFlag cancel{1};
    EXPECT_EQ(builder.EstimateTempo(clicks, &cancel), 0.0f);
}

TEST(TempoRules, SlowTempoDoublesOnlyWhenTheBassMovesInItsEighths)
{
    CProfileBuilder builder;
    // At 60 BPM an eighth note is 22050 frames.
    CPfBeatList eighths = MakeList(Regular(0, 22050.0, 40));
    EXPECT_FLOAT_EQ(builder.CheckDoubleTempo(eighths, 60.0f), 120.0f);
    CPfBeatList quarters = MakeList(Regular(0, 44100.0, 40));
    EXPECT_FLOAT_EQ(builder.CheckDoubleTempo(quarters, 60.0f), 60.0f);
    // Above 100 BPM nothing is doubled.
    EXPECT_FLOAT_EQ(builder.CheckDoubleTempo(eighths, 101.0f), 101.0f);
    // Half of the gaps matching is not more than 53 %.
    std::vector<INT64> mixed;
    INT64 p = 0;
    for (int k = 0; k < 40; ++k) {
        mixed.push_back(p);
        p += (k % 2 == 0) ? 22050 : 44100;
    }
    EXPECT_FLOAT_EQ(builder.CheckDoubleTempo(MakeList(mixed), 60.0f), 60.0f);
    EXPECT_FLOAT_EQ(builder.CheckDoubleTempo(MakeList({}), 60.0f), 60.0f);
    // A gap matches when it lies strictly within a fifth of an eighth (4410 frames) of it.
    const struct {
        double gap;
        float expected;
    } edges[] = {{17641.0, 120.0f}, {17640.0, 60.0f}, {26459.0, 120.0f}, {26460.0, 60.0f}};
    for (const auto& e : edges)
        EXPECT_FLOAT_EQ(builder.CheckDoubleTempo(MakeList(Regular(0, e.gap, 40)), 60.0f), e.expected) << e.gap;
}

TEST(TempoRules, ShortAudioIsOneMeasureFoldedIntoRange)
{
    struct Case {
        INT64 frames;
        UINT rate;
        float before;
        float expected;
    } cases[] = {
        {2 * 44100, 44100, 0.0f, 120.0f},   // 240 / 2
        {10 * 44100, 44100, 0.0f, 96.0f},   // 24, doubled twice
        {1 * 44100, 44100, 0.0f, 120.0f},   // 240, halved once
        {44099, 44100, 125.0f, 0.0f},       // less than a second: no tempo
        {3 * 22050, 22050, 0.0f, 160.0f},   // 80, doubled
        {0, 44100, 125.0f, 0.0f},           // no audio
        {30 * 44100, 44100, 125.0f, 125.0f}, // 30 s and longer keep their tempo
        {1000, 0, 125.0f, 125.0f},          // no rate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        float bpm = c.before;
        CProfileBuilder::TempoFromPeriod(c.frames, c.rate, &bpm);
        EXPECT_FLOAT_EQ(bpm, c.expected);
    }
    // 29 s: 240 / 29 doubled four times.
    float bpm = 0.0f;
    CProfileBuilder::TempoFromPeriod(29 * 44100, 44100, &bpm);
    EXPECT_NEAR(bpm, 240.0 / 29.0 * 16.0, 1e-3);
}

// --- Grid and measure operations ------------------------------------------------------------

TEST(GridOperations, GapsAreFilledAndTheGridExtendedToBothEnds)
{
    CPfBeatList grid = MakeList({33075, 11025, 66150});
    grid.FillGridGaps(11025.0f);
    EXPECT_EQ(grid.Positions().Vector(), (std::vector<INT64>{11025, 22050, 33075, 44100, 55125, 66150}));
    grid.ExtendGrid(11025.0f, 80000);
    EXPECT_EQ(grid.Positions().Vector(),
              (std::vector<INT64>{0, 11025, 22050, 33075, 44100, 55125, 66150, 77175}));
    // A period that does not divide the gap evenly spreads the inserted positions over it.
    CPfBeatList uneven = MakeList({0, 10001});
    uneven.FillGridGaps(5000.0f);
    EXPECT_EQ(uneven.Positions().Vector(), (std::vector<INT64>{0, 5000, 10001}));
}

TEST(GridOperations, RegularRunsAllowTwoPercentOfTheirGap)
{
    CPfBeatList grid = MakeList({0, 1000, 2000, 3015, 4000, 5100, 6000});
    EXPECT_TRUE(IsRegularRun(0, grid, 1));  // adjacent indices
    EXPECT_FALSE(IsRegularRun(2, grid, 2)); // a run needs two indices
    EXPECT_TRUE(IsRegularRun(0, grid, 4));  // 15 frames off, 20 allowed
    EXPECT_FALSE(IsRegularRun(0, grid, 6)); // 100 frames off
    EXPECT_FALSE(IsRegularRun(0, grid, 7)); // outside the grid
    // The tolerance is 2 % of the step, truncated: 20 frames of a 1000-frame step.
    EXPECT_TRUE(IsRegularRun(0, MakeList({0, 1000, 2000, 3020, 4000}), 4));
    EXPECT_TRUE(IsRegularRun(0, MakeList({0, 1000, 2000, 2980, 4000}), 4));
    EXPECT_FALSE(IsRegularRun(0, MakeList({0, 1000, 2000, 3021, 4000}), 4));
    EXPECT_FALSE(IsRegularRun(0, MakeList({0, 979, 2000, 3000, 4000}), 4));
}

TEST(GridOperations, MeasureGridMarksWhereTheSpacingChanges)
{
    // Eight measures of eighth notes 11025 frames apart, then eight at 10000 frames.
    std::vector<INT64> p = Regular(0, 11025.0, 65);
    const INT64 change = p.back();
    for (int k = 1; k <= 64; ++k)
        p.push_back(change + 10000 * k);
    CPfBeatList grid = MakeList(p, 8);
    grid.AddMeasureStart(p[16]);
    ASSERT_TRUE(BuildMeasureGrid(&grid));
    const std::vector<INT64>& starts = grid.MeasureStarts().Vector();
    // The first measure of the track, the anchor, the last regular measure before the change,
    // and the last whole measure.
    EXPECT_EQ(starts, (std::vector<INT64>{p[0], p[16], p[64], p[128]}));

    CPfBeatList noStep = MakeList(p, 0);
    EXPECT_FALSE(BuildMeasureGrid(&noStep));
}

TEST(GridOperations, BeatPatternStartsOnTheMeasure)
{
    // Eighth notes 2560 frames (10 values) apart; the envelope peaks on every step that starts
    // a measure (grid index 3 mod 8), and the first measure start is grid index 3.
    std::vector<INT64> p = Regular(0, 2560.0, 33);
    std::vector<float> v(33 * 10, 0.1f);
    for (int k = 3; k < 33; k += 8)
        v[k * 10 + 1] = 1.0f;
    CPfPcmThumbnail e = MakeEnvelope(v);
    CPfBeatList grid = MakeList(p, 8);
    grid.AddMeasureStart(p[3]);
    CPfBeatPattern pattern;
    ASSERT_TRUE(grid.BuildBeatPattern(&e, &pattern));
    ASSERT_EQ(pattern.GetSize(), 8);
    // Steps 1 .. 31 are summed, so one phase gets a step fewer than the others.
    EXPECT_FLOAT_EQ(pattern.GetAt(0), 1.0f);
    for (int k = 1; k < 8; ++k)
        EXPECT_LT(pattern.GetAt(k), 0.05f) << k;

    // No grid: eight zeros. No step: FALSE.
    CPfBeatList empty = MakeList({}, 8);
    ASSERT_TRUE(empty.BuildBeatPattern(&e, &pattern));
    EXPECT_EQ(pattern.Values(), std::vector<float>(8, 0.0f));
    CPfBeatList noStep = MakeList(p, 0);
    EXPECT_FALSE(noStep.BuildBeatPattern(&e, &pattern));
}

TEST(GridFit, ChainsRecoverAJitteredGridAmongSpuriousOnsets)
{
    // 80 eighth notes of 11025 frames with up to 40 frames of jitter and a weak onset between
    // some of them; the strength envelope steps up at every true onset.
    const double period = 11025.0;
    std::vector<INT64> truth;
    std::vector<INT64> onsets;
    Rng rng(7);
    for (int k = 0; k < 80; ++k) {
        const INT64 p = 5000 + static_cast<INT64>(period * k) + static_cast<INT64>(40 * rng.Uniform());
        truth.push_back(p);
        onsets.push_back(p);
        if (k % 3 == 1)
            onsets.push_back(p + 4000);
    }
    std::sort(onsets.begin(), onsets.end());
    const INT64 frames = truth.back() + 20000;
    std::vector<float> v(static_cast<size_t>(frames / kBlock), 0.0f);
    for (const INT64 p : truth)
        for (int j = 0; j < 6; ++j)
            v[static_cast<size_t>(p / kBlock) + j] = 1.0f;
    CPfPcmThumbnail strength = MakeEnvelope(v);
    CPfBeatList list = MakeList(onsets, 0, frames);

    CPfBeatList out(kRate, frames);
    float measured = 0.0f;
    ASSERT_TRUE(FitBeatGrid(nullptr, &strength, 11000.0f, &list, &out, &measured));
    EXPECT_NEAR(measured, period, 2.0);
    // The spurious onsets lose against the true ones beside them. Equal pair scores join the
    // farthest candidates first, so the chain keeps every few true onsets; the gaps are filled
    // afterwards.
    out.Sort();
    ASSERT_GE(out.GetPositionCount(), 8);
    for (const INT64 p : out.Positions())
        EXPECT_TRUE(std::binary_search(truth.begin(), truth.end(), p)) << p;
    EXPECT_EQ(out.Positions().Vector().front(), truth.front());
    out.FillGridGaps(measured);
    out.ExtendGrid(measured, frames);
    int k = 0;
    for (const INT64 p : truth) {
        ASSERT_TRUE(out.FindNearest(p, &k));
        INT64 q = 0;
        out.GetPosition(&q, k);
        EXPECT_LE(std::llabs(q - p), 80) << p;
    }

    AnalysisCancelFlag cancel{1};
    EXPECT_FALSE(FitBeatGrid(&cancel, &strength, 11000.0f, &list, &out, &measured));
    EXPECT_EQ(out.GetPositionCount(), 0);

    // Sixty onsets, a gap without any, then a short run of twelve on the same grid. Weak
    // onsets halfway between true ones (strength 0) are never paired but count as ungrouped
    // candidates. Where the short run ends up decides on three limits:
    // - pairs are scored up to 32 periods apart: across a 20-period gap the run joins the long
    //   chain (halfway onsets in the long run keep the coverage low enough to get there);
    // - clustering stops at 80 % coverage: with a single weak onset that happens once both
    //   runs are chained, before the weaker pairs across the gap, so the run stays alone;
    // - groups spanning 31 candidates or fewer are dropped: the run with halfway onsets of its
    //   own spans 22 (past a 40-period gap no pair joins it).
    struct Split {
        int gapPeriods;
        bool weakInLongRun;
        bool weakInShortRun;
        bool shortRunKept;
    } splits[] = {{20, true, false, true}, {20, false, false, false}, {40, false, true, false}};
    for (const Split& c : splits) {
        SCOPED_TRACE(testing::Message() << c.gapPeriods << " periods apart");
        std::vector<INT64> beats;
        for (int k = 0; k < 60; ++k)
            beats.push_back(5000 + static_cast<INT64>(period * k));
        for (int k = 59 + c.gapPeriods; k < 71 + c.gapPeriods; ++k)
            beats.push_back(5000 + static_cast<INT64>(period * k));
        std::vector<INT64> all = beats;
        all.push_back(beats[0] + 5512); // one weak onset at least: strengths span 0 .. 1
        for (size_t k = 1; k + 1 < beats.size(); ++k)
            if ((k < 59 && c.weakInLongRun) || (k >= 60 && c.weakInShortRun))
                all.push_back(beats[k] + 5512);
        std::sort(all.begin(), all.end());
        const INT64 length = beats.back() + 20000;
        std::vector<float> steps(static_cast<size_t>(length / kBlock), 0.0f);
        for (const INT64 p : beats)
            for (int j = 0; j < 6; ++j)
                steps[static_cast<size_t>(p / kBlock) + j] = 1.0f;
        CPfPcmThumbnail stepEnvelope = MakeEnvelope(steps);
        CPfBeatList candidates = MakeList(all, 0, length);
        CPfBeatList fitted(kRate, length);
        ASSERT_TRUE(FitBeatGrid(nullptr, &stepEnvelope, 11000.0f, &candidates, &fitted, &measured));
        ASSERT_GT(fitted.GetPositionCount(), 0);
        int inShortRun = 0;
        for (const INT64 p : fitted.Positions()) {
            EXPECT_TRUE(std::binary_search(beats.begin(), beats.end(), p)) << p;
            inShortRun += p > beats[59] ? 1 : 0;
        }
        EXPECT_EQ(inShortRun > 0, c.shortRunKept);
    }
}

TEST(GridFit, WeakNeighboursCloserThanNearlyHalfAPeriodAreSuppressed)
{
    std::vector<BEAT_CANDIDATE> c(4);
    const INT64 positions[] = {0, 400, 1000, 2000};
    const float strengths[] = {0.5f, 0.9f, 0.2f, 0.3f};
    for (int k = 0; k < 4; ++k) {
        c[k].position = positions[k];
        c[k].strength = strengths[k];
        c[k].index = k;
    }
    // Window 450 frames: 0 loses to 400; 1000 and 2000 have no neighbour that close.
    SuppressWeakCandidates(c, 1000.0f);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].position, 400);
    EXPECT_EQ(c[1].position, 1000);
    EXPECT_EQ(c[2].index, 2);
    EXPECT_FLOAT_EQ(GroupCoverage(c), 0.0f);
    c[0].groupId = 1;
    EXPECT_FLOAT_EQ(GroupCoverage(c), 1.0f / 3.0f);
    // Pair scores: whole periods score the product of the strengths; 11 % off scores half of
    // it; more than 20 % off nothing; beyond 8 periods the weight falls toward 32.
    EXPECT_FLOAT_EQ(ScoreCandidatePair(c, 600.0f, 0, 1), 0.9f * 0.2f);
    EXPECT_NEAR(ScoreCandidatePair(c, 1000.0f / 1.11f, 1, 2), 0.2f * 0.3f * 0.5f, 1e-4f);
    EXPECT_FLOAT_EQ(ScoreCandidatePair(c, 1000.0f, 0, 1), 0.0f);
    EXPECT_NEAR(ScoreCandidatePair(c, 1000.0f / 20.0f, 1, 2), 0.2f * 0.3f * 12.0f / 24.0f, 1e-6f);
    EXPECT_FLOAT_EQ(ScoreCandidatePair(c, 1000.0f / 40.0f, 1, 2), 0.0f);
}

// --- Track regions ---------------------------------------------------------------------------

// The fitted period against the whole track's onsets: four minutes of eighth notes at 140 BPM
// with 10 ms of jitter, a fifth of them missing and a weak spurious onset between some. A fit
// 1.3 % fast (141.84 BPM) or 0.07 BPM slow leaves the onsets drifting through the grid and gives
// way to the period they fold on; a fit whose agreement reaches kPeriodCheckShare of the best
// stands; onsets spanning less than kPeriodCheckSeconds are not checked.
TEST(GridFit, TheFittedPeriodIsCheckedAgainstTheWholeTracksOnsets)
{
    const double eighth = EighthFrames(140.0f, kRate);
    auto bpmOf = [](double period) { return 30.0 * kRate / period; };
    auto build = [&](double seconds, CPfBeatList* list, std::vector<float>* values) {
        Rng rng(11);
        const INT64 frames = static_cast<INT64>(seconds * kRate);
        values->assign(static_cast<size_t>(frames / kBlock), 0.0f);
        std::vector<INT64> onsets;
        for (int k = 0;; ++k) {
            const INT64 p = 20000 + static_cast<INT64>(eighth * k + 441.0 * rng.Uniform());
            if (p + 20 * kBlock >= frames)
                break;
            if (rng.Uniform() < -0.6)
                continue;
            onsets.push_back(p);
            for (int j = 0; j < 6; ++j)
                (*values)[static_cast<size_t>(p / kBlock) + j] = k % 2 == 0 ? 1.0f : 0.6f;
            if (k % 5 == 2)
                onsets.push_back(p + static_cast<INT64>(0.37 * eighth));
        }
        std::sort(onsets.begin(), onsets.end());
        *list = MakeList(onsets, 0, frames);
    };
    CPfBeatList list(kRate, 0);
    std::vector<float> values;
    build(240.0, &list, &values);
    const CPfPcmThumbnail strength = MakeEnvelope(values);

    for (const double wrongBpm : {141.84, 139.93, 138.5}) {
        SCOPED_TRACE(wrongBpm);
        const float checked = CheckPeriodOnOnsets(list, &strength, static_cast<float>(EighthFrames(static_cast<float>(wrongBpm), kRate)));
        EXPECT_NEAR(bpmOf(checked), 140.0, 0.01);
    }
    // Close to the best: the fit stands where its agreement reaches the share, and gives way
    // just below it.
    std::vector<float> weights;
    for (const INT64 p : list.Positions())
        weights.push_back(std::max(0.0f, OnsetStrength(&strength, p)));
    double best = 0.0;
    BestFoldingPeriod(list, weights, eighth, kPeriodCheckRange, &best);
    auto shareAt = [&](double bpm) { return WeightedGridAgreement(list, weights, EighthFrames(static_cast<float>(bpm), kRate)) / best; };
    double standing = 140.0;
    while (shareAt(standing + 0.001) >= kPeriodCheckShare)
        standing += 0.001;
    const double fallen = standing + 0.002;
    ASSERT_LT(shareAt(fallen), kPeriodCheckShare);
    EXPECT_GT(shareAt(fallen), kPeriodCheckShare - 0.02);
    const float kept = static_cast<float>(EighthFrames(static_cast<float>(standing), kRate));
    EXPECT_EQ(CheckPeriodOnOnsets(list, &strength, kept), kept);
    EXPECT_NEAR(bpmOf(CheckPeriodOnOnsets(list, &strength, static_cast<float>(EighthFrames(static_cast<float>(fallen), kRate)))),
                140.0, 0.01);

    // As many onsets again at random places with the same strength: no period folds them
    // clearly (agreement below kPeriodCheckClearAgreement), and the fit stands.
    {
        std::vector<INT64> noisy = list.Positions().Vector();
        std::vector<float> noisyValues = values;
        Rng rng(5);
        const size_t count = noisy.size();
        for (size_t k = 0; k < 2 * count; ++k) {
            const INT64 p = static_cast<INT64>((0.5 + 0.49 * rng.Uniform()) * static_cast<double>(noisyValues.size() - 20) * kBlock);
            noisy.push_back(p);
            for (int j = 0; j < 6; ++j)
                noisyValues[static_cast<size_t>(p / kBlock) + j] = 1.0f;
        }
        std::sort(noisy.begin(), noisy.end());
        const CPfBeatList noisyList = MakeList(noisy, 0, list.GetLength());
        const CPfPcmThumbnail noisyStrength = MakeEnvelope(noisyValues);
        std::vector<float> noisyWeights;
        for (const INT64 p : noisy)
            noisyWeights.push_back(std::max(0.0f, OnsetStrength(&noisyStrength, p)));
        const float wrong = static_cast<float>(EighthFrames(141.84f, kRate));
        double noisyBest = 0.0;
        const double folded = BestFoldingPeriod(noisyList, noisyWeights, wrong, kPeriodCheckRange, &noisyBest);
        EXPECT_LT(noisyBest, kPeriodCheckClearAgreement);
        EXPECT_GT(noisyBest, kPeriodCheckClearAgreement / 3);
        EXPECT_NEAR(bpmOf(folded), 140.0, 0.05);
        EXPECT_EQ(CheckPeriodOnOnsets(noisyList, &noisyStrength, wrong), wrong);
    }

    // Twenty seconds of the same onsets: a fit 1 % off is left to the short-audio rules.
    build(20.0, &list, &values);
    const CPfPcmThumbnail shortStrength = MakeEnvelope(values);
    const float off = static_cast<float>(EighthFrames(141.4f, kRate));
    EXPECT_EQ(CheckPeriodOnOnsets(list, &shortStrength, off), off);
}

TEST(TrackRegions, FirstAndLastBeatOfASilentEnvelope)
{
    CPfPcmThumbnail silence = MakeEnvelope(std::vector<float>(1000, 0.0f));
    silence.SetTempo(120.0f);
    EXPECT_EQ(FindFirstBeat(&silence), 0);
    EXPECT_EQ(FindLastBeat(&silence), silence.GetFrameCount() - 1);
    // No measure window yet: no last beat.
    CPfPcmThumbnail noTempo = MakeEnvelope(std::vector<float>(1000, 1.0f));
    EXPECT_EQ(FindLastBeat(&noTempo), 0);
}

TEST(TrackRegions, FirstBeatIsAlignedToTheBlockWhereTheSoundBegins)
{
    // Silence, then loud from value 500: the smoothed envelope crosses its threshold four values
    // early.
    std::vector<float> v(2000, 0.0f);
    for (int i = 500; i < 2000; ++i)
        v[i] = 1.0f;
    v[200] = 0.8f; // an isolated click in the silence: above the threshold, below it smoothed
    const CPfPcmThumbnail plain = MakeEnvelope(v);
    CPfPcmThumbnail smoothed(plain);
    ASSERT_TRUE(SmoothEnvelope(&smoothed, nullptr));
    smoothed.SetTempo(120.0f);
    const INT64 smoothedFirst = FindFirstBeat(&smoothed);
    EXPECT_EQ(smoothedFirst, 496 * kBlock);
    EXPECT_EQ(AlignFirstBeat(&plain, &smoothed, smoothedFirst), 500 * kBlock);

    // Sound from the first value: nothing to move.
    const CPfPcmThumbnail loud = MakeEnvelope(std::vector<float>(2000, 1.0f));
    CPfPcmThumbnail loudSmoothed(loud);
    ASSERT_TRUE(SmoothEnvelope(&loudSmoothed, nullptr));
    loudSmoothed.SetTempo(120.0f);
    EXPECT_EQ(AlignFirstBeat(&loud, &loudSmoothed, FindFirstBeat(&loudSmoothed)), 0);

    // No plain value above the threshold within the half window (a slow swell): unchanged;
    // silence keeps 0; no envelope keeps the position.
    const CPfPcmThumbnail quiet = MakeEnvelope(std::vector<float>(2000, 0.0f));
    EXPECT_EQ(AlignFirstBeat(&quiet, &smoothed, smoothedFirst), smoothedFirst);
    EXPECT_EQ(AlignFirstBeat(&quiet, &quiet, 0), 0);
    EXPECT_EQ(AlignFirstBeat(nullptr, &smoothed, smoothedFirst), smoothedFirst);
}

TEST(TrackRegions, LastBeatIsWhereTheLastLoudMeasureFades)
{
    // Loud from value 100 to 1099, then a fade; at 120 BPM a measure spans 344 values.
    std::vector<float> v(1500, 0.0f);
    for (int i = 100; i < 1100; ++i)
        v[i] = 1.0f;
    for (int i = 1100; i < 1147; ++i)
        v[i] = 1.0f - static_cast<float>(i - 1099) / 47.0f;
    CPfPcmThumbnail e = MakeEnvelope(v);
    e.SetTempo(120.0f);
    EXPECT_EQ(FindFirstBeat(&e), 100 * kBlock);
    // The first window from the end with a mean above one half reaches into the fade, whose
    // values first fall below 0.2 at 1137.
    EXPECT_EQ(FindLastBeat(&e), 1137 * kBlock);

    // A quiet tail at 0.45 of the peak, longer than a measure, is no loud measure: the last
    // beat is where the loud part gives way to it, not where the tail ends (value 1600).
    std::vector<float> tail(2000, 0.0f);
    for (int i = 100; i < 1100; ++i)
        tail[i] = 1.0f;
    for (int i = 1100; i < 1600; ++i)
        tail[i] = 0.45f;
    CPfPcmThumbnail t = MakeEnvelope(tail);
    t.SetTempo(120.0f);
    EXPECT_EQ(FindLastBeat(&t), 1100 * kBlock);
    // At 0.55 of the peak the tail is loud: the last beat is at its end.
    for (int i = 1100; i < 1600; ++i)
        t.SetValue(i, 0.55f);
    EXPECT_EQ(FindLastBeat(&t), 1600 * kBlock);
}

TEST(TrackRegions, LoudnessMarksAreAtLeastASecondApart)
{
    // A block adds (value - threshold) x 131.072 units, at most 600 a second (172 blocks a
    // second: 3.49 a block); a mark every 600 units. Loud blocks reach the cap: one mark a
    // second. Faint blocks 0.02 above the threshold (one fifth of the level) add 2.62 units: one
    // mark every 229 blocks.
    struct Case {
        float level;
        int loudEnd;         // the level holds from value 200 to here
        INT64 shortestGap;   // blocks between successive marks
        INT64 longestGap;
        bool lastAtTheEnd;   // the loud part ends before the twelfth mark
    } cases[] = {{5.0f, 2000, 171, 173, true}, {0.025f, 3000, 228, 230, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        std::vector<float> v(3000, 0.0f);
        for (int i = 200; i < c.loudEnd; ++i)
            v[i] = c.level;
        CPfPcmThumbnail e = MakeEnvelope(v);
        e.SetTempo(120.0f);
        INT64 marks[12];
        ASSERT_TRUE(FindLoudnessMarks(marks, &e, 200 * kBlock + 100));
        EXPECT_EQ(marks[0], 200 * kBlock);
        for (int i = 1; i < 11; ++i) {
            const INT64 gap = (marks[i] - marks[i - 1]) / kBlock;
            EXPECT_TRUE(gap >= c.shortestGap && gap <= c.longestGap) << i << ": " << gap;
        }
        if (c.lastAtTheEnd)
            EXPECT_EQ(marks[11], 3000 * kBlock);
        else
            EXPECT_LT(marks[11], 3000 * kBlock);
    }
}

TEST(TrackRegions, PhraseRegionsAndTheOnsetFallback)
{
    // A grid of 100 eighth notes: an eight-measure phrase (64 steps) from index 50 runs past the
    // end, so the phrase is the one before the measure start.
    CPfBeatList grid = MakeList(Regular(0, 2560.0, 100), 8);
    CPfPcmThumbnail e = MakeEnvelope(std::vector<float>(1000, 1.0f));
    e.SetTempo(120.0f);
    int a = 0;
    int b = 0;
    ASSERT_TRUE(FindPhraseRegion(grid, &e, 50 * 2560, FALSE, &a, &b));
    EXPECT_EQ(a, 50 - 64);
    EXPECT_EQ(b, 50);
    ASSERT_TRUE(FindPhraseRegion(grid, &e, 3 * 2560, FALSE, &a, &b));
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 67);
    EXPECT_FALSE(FindPhraseRegion(MakeList({}, 8), &e, 0, FALSE, &a, &b));

    // Exactly two measures of sound at 120 BPM: one intro and one outro position.
    const INT64 measure = FramesPerMeasure(120.0f, kRate);
    std::vector<float> v(2000, 0.0f);
    const int firstValue = 100;
    const int lastValue = firstValue + static_cast<int>(2 * measure / kBlock);
    for (int i = firstValue; i < lastValue; ++i)
        v[i] = 1.0f;
    CPfPcmThumbnail twoMeasures = MakeEnvelope(v);
    twoMeasures.SetTempo(120.0f);
    CProfResults record;
    record.SetTempo(120.0f);
    ASSERT_TRUE(FindIntroOutroFromOnsets(&twoMeasures, nullptr, &record));
    ASSERT_EQ(record.IntroPositions().GetCount(), 1);
    ASSERT_EQ(record.OutroPositions().GetCount(), 1);
    EXPECT_EQ(record.IntroPositions()[0], firstValue * kBlock);
    EXPECT_LE(record.OutroPositions()[0] - record.IntroPositions()[0], 2 * measure);
}

// --- Whole stage order on generated tracks ----------------------------------------------------

namespace {

struct TrackOutcome {
    float tempo = 0.0f;
    double medianBeatErrorMs = 0.0;
    double largestBeatErrorMs = 0.0;
    int measureStarts = 0;
    int measureStartsOnBars = 0;
};

// Beat error: for every true beat, the distance to the nearest grid position.
TrackOutcome Evaluate(const KickBassSignal& signal, const AnalysisRun& run)
{
    TrackOutcome o;
    o.tempo = run.results.GetTempo();
    std::vector<double> errors;
    for (const double t : signal.beats) {
        const INT64 target = std::llround(t * kRate);
        int k = 0;
        INT64 p = 0;
        if (run.grid.FindNearest(target, &k) && run.grid.GetPosition(&p, k))
            errors.push_back(std::fabs(static_cast<double>(p - target)) * 1000.0 / kRate);
    }
    std::sort(errors.begin(), errors.end());
    if (!errors.empty()) {
        o.medianBeatErrorMs = errors[errors.size() / 2];
        o.largestBeatErrorMs = errors.back();
    }
    // On a bar: within 25 ms of a whole number of bars from the first (the grid continues to
    // both ends of the track, past the bars the pattern played).
    const double bar = signal.bars.size() > 1 ? signal.bars[1] - signal.bars[0] : 1.0;
    for (const INT64 m : run.results.MeasureStarts()) {
        ++o.measureStarts;
        const double bars = (static_cast<double>(m) / kRate - signal.bars.front()) / bar;
        if (std::fabs(bars - std::round(bars)) * bar < 0.025)
            ++o.measureStartsOnBars;
    }
    return o;
}

} // namespace

// Kick-and-bass tracks of 30.5 s (long enough to keep their own tempo) at tempi across the range,
// beats off the block grid, the first beat of every bar accented; four of them again with noise
// 20 dB down.
TEST(TrackAnalysis, TempoGridAndMeasuresOfKickAndBassTracks)
{
    struct Case {
        double bpm;
        double offset;
        bool noisy;
    } cases[] = {
        {84.0, 0.0131, false},  {96.0, 0.0217, false},  {110.0, 0.0049, false}, {120.0, 0.0131, false},
        {127.5, 0.0093, false}, {132.0, 0.0171, false}, {140.0, 0.0113, false}, {150.0, 0.0077, false},
        {160.0, 0.0139, false}, {84.0, 0.0131, true},   {120.0, 0.0131, true},  {140.0, 0.0113, true},
        {160.0, 0.0139, true},
    };
    int clean = 0;
    int cleanWithin005 = 0;
    int tracks = 0;
    int tracksOnBars = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM" << (c.noisy ? " with noise" : ""));
        KickBassSpec spec;
        spec.bpm = c.bpm;
        spec.offset = c.offset;
        spec.seconds = 30.5;
        spec.snrDb = c.noisy ? 20.0 : -1.0;
        const KickBassSignal signal = MakeKickAndBass(spec);
        AnalysisRun run;
        Analyze(signal.samples, &run);
        ASSERT_TRUE(run.beatsOk);
        const TrackOutcome o = Evaluate(signal, run);
        const double error = std::fabs(o.tempo - c.bpm);
        if (c.noisy) {
            EXPECT_LE(error, 0.3);
        } else {
            EXPECT_LE(error, 0.2);
            ++clean;
            cleanWithin005 += error <= 0.05 ? 1 : 0;
        }
        // Each beat at the start of the block its sound begins in: within one block (5.8 ms).
        EXPECT_LE(o.medianBeatErrorMs, 6.0);
        EXPECT_LE(o.largestBeatErrorMs, 12.0);
        EXPECT_GT(o.measureStarts, 0);
        ++tracks;
        tracksOnBars += (o.measureStarts > 0 && o.measureStartsOnBars == o.measureStarts) ? 1 : 0;
        // The record the rest of the system reads.
        const CProfResults& r = run.results;
        EXPECT_EQ(r.LoudnessMarks().GetCount(), 12);
        EXPECT_EQ(r.IntroPositions().GetCount(), 2);
        EXPECT_EQ(r.OutroPositions().GetCount(), 2);
        EXPECT_GT(r.GetLevel(), 0.0f);
        EXPECT_GE(r.GetLastBeat(), r.GetFirstBeat());
        EXPECT_EQ(r.GetPatternA().GetSize(), 8);
        EXPECT_EQ(r.GetPatternB().GetSize(), 8);
        // The accented first beat makes the bass pattern loudest on the step that starts the
        // measure.
        EXPECT_FLOAT_EQ(r.GetPatternB().GetAt(0), 1.0f);
    }
    EXPECT_GE(cleanWithin005 * 10, clean * 9) << cleanWithin005 << " of " << clean;
    EXPECT_GE(tracksOnBars * 10, tracks * 9) << tracksOnBars << " of " << tracks;
}

// The tempo scan covers 82 .. 164 BPM: slower tracks come out doubled, faster ones halved.
TEST(TrackAnalysis, TempiOutsideTheRangeFold)
{
    struct Case {
        double bpm;
        float expected;
    } cases[] = {{70.0, 140.0f}, {175.0, 87.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        KickBassSpec spec;
        spec.bpm = c.bpm;
        spec.seconds = 30.5;
        AnalysisRun run;
        Analyze(MakeKickAndBass(spec).samples, &run);
        EXPECT_NEAR(run.results.GetTempo(), c.expected, 0.1);
    }
}

// The first beat after 3 s of silence, the first kick early, in the middle and at the end of
// its block. On the smoothed envelope alone (FindFirstBeat) it lies about four blocks (23 ms)
// early, as the centred nine-value mean reaches four blocks ahead; the record's first beat is
// aligned to the plain envelope and lies within one block of the kick.
TEST(TrackAnalysis, FirstBeatAfterSilence)
{
    for (const double offset : {0.0131, 0.0, 0.0055}) {
        SCOPED_TRACE(offset);
        KickBassSpec spec;
        spec.bpm = 128.0;
        spec.silence = 3.0;
        spec.offset = offset;
        spec.seconds = 33.0;
        const KickBassSignal signal = MakeKickAndBass(spec);
        AnalysisRun run;
        Analyze(signal.samples, &run);
        const double firstKick = signal.beats.front() * kRate;
        const double blocksOff = (static_cast<double>(run.results.GetFirstBeat()) - firstKick) / kBlock;
        EXPECT_GE(blocksOff, -1.0);
        EXPECT_LE(blocksOff, 1.0);
        EXPECT_NEAR(run.results.GetTempo(), 128.0, 0.05);
        EXPECT_EQ(run.results.LoudnessMarks()[0], run.results.GetFirstBeat());

        CPfPcmThumbnail smoothed(run.spectral);
        ASSERT_TRUE(SmoothEnvelope(&smoothed, nullptr));
        smoothed.SetTempo(run.results.GetTempo());
        const double smoothedOff = (static_cast<double>(FindFirstBeat(&smoothed)) - firstKick) / kBlock;
        EXPECT_GE(smoothedOff, -5.0);
        EXPECT_LE(smoothedOff, -3.0);
    }
}

// The grid with every beat at its onset's foot block, the position the slope picker reports,
// runs early by one to two blocks on every beat; placed at the block where the sound begins it
// does not, with the same tempo.
TEST(TrackAnalysis, GridAtTheFootRunsEarly)
{
    for (const double bpm : {96.0, 127.5, 150.0}) {
        SCOPED_TRACE(bpm);
        KickBassSpec spec;
        spec.bpm = bpm;
        spec.seconds = 30.5;
        const KickBassSignal signal = MakeKickAndBass(spec);
        AnalysisRun run;
        Analyze(signal.samples, &run, false);
        CPfPcmThumbnail shaped(run.spectral);
        ASSERT_TRUE(HoldEnvelopePeaks(&shaped, nullptr));

        double meanErrorMs[2] = {};
        float tempo[2] = {};
        const GridPlacement placements[2] = {GridPlacement::AtFoot, GridPlacement::AtSound};
        for (int k = 0; k < 2; ++k) {
            tempo[k] = static_cast<float>(bpm);
            CPfBeatList grid(kRate, run.spectral.GetFrameCount());
            ASSERT_TRUE(RefineBeatGrid(&shaped, nullptr, &run.spectral, &tempo[k], &grid, placements[k]));
            double sum = 0.0;
            for (const double t : signal.beats) {
                const INT64 target = std::llround(t * kRate);
                int i = 0;
                INT64 p = 0;
                ASSERT_TRUE(grid.FindNearest(target, &i) && grid.GetPosition(&p, i));
                sum += static_cast<double>(p - target) * 1000.0 / kRate;
            }
            meanErrorMs[k] = sum / static_cast<double>(signal.beats.size());
        }
        EXPECT_EQ(tempo[0], tempo[1]);
        EXPECT_LT(meanErrorMs[0], -5.8);
        EXPECT_GT(meanErrorMs[0], -11.6);
        EXPECT_LE(std::fabs(meanErrorMs[1]), 3.0);
    }
}

// Eight bars of a quiet opening, then the full pattern: the intro is the first eight-bar phrase
// whose mean is at least 0.15 of the loudest measure's. Faint hi-hats and the whole pattern at
// 0.12 of its level are quiet, so the intro starts after them; the pattern at 0.2 of its level
// is not, so the intro starts with it. (At 160 BPM 40 s hold more than three phrases, so the
// intro and outro phrases do not meet.)
TEST(TrackAnalysis, IntroAfterAQuietOpening)
{
    constexpr double kBpm = 160.0;
    struct Case {
        float openingGain; // the whole pattern scaled in the first eight bars; 0: faint hi-hats
        int introBar;
    } cases[] = {{0.0f, 8}, {0.12f, 8}, {0.2f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.openingGain);
        KickBassSpec track;
        track.bpm = kBpm;
        track.quietBars = c.openingGain == 0.0f ? 8 : 0;
        track.seconds = 40.0;
        KickBassSignal signal = MakeKickAndBass(track);
        if (c.openingGain != 0.0f) {
            const size_t end = static_cast<size_t>(signal.bars[8] * kRate);
            for (size_t n = 0; n < end; ++n)
                signal.samples[n] *= c.openingGain;
        }
        AnalysisRun run;
        Analyze(signal.samples, &run);
        ASSERT_EQ(run.results.IntroPositions().GetCount(), 2);
        const double beat = 60.0 / kBpm;
        const double introStart = static_cast<double>(run.results.IntroPositions()[0]) / kRate;
        const double introEnd = static_cast<double>(run.results.IntroPositions()[1]) / kRate;
        EXPECT_NEAR(introStart, signal.bars[c.introBar], beat / 8);
        EXPECT_NEAR(introEnd - introStart, 32 * beat, beat / 8);
    }
}

TEST(TrackAnalysis, CancelStopsTheStagesAndProgressIsReported)
{
    KickBassSpec spec;
    spec.seconds = 12.0;
    const std::vector<float> samples = MakeKickAndBass(spec).samples;
    AnalysisRun run;
    Analyze(samples, &run, false);

    std::vector<int> reported;
    auto progress = [](void* context, BYTE percent) {
        static_cast<std::vector<int>*>(context)->push_back(percent);
    };
    CProfileBuilder builder;
    CProfResults results;
    ASSERT_TRUE(builder.AnalyzeBeats(run.spectral, run.bass, &results, nullptr, nullptr, progress, &reported));
    EXPECT_EQ(reported, (std::vector<int>{98, 99}));

    CProfileBuilder cancelled;
    cancelled.Cancel();
    EXPECT_TRUE(cancelled.IsCancelled());
    CProfResults untouched;
    EXPECT_FALSE(cancelled.AnalyzeBeats(run.spectral, run.bass, &untouched, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(untouched.GetTempo(), 0.0f);
    EXPECT_EQ(untouched.LoudnessMarks().GetCount(), 0);
}

// Audio under 30 s: an excerpt keeps the tempo its onsets give (the length taken as one measure
// gave 153.85 for 25 s of 128 BPM and 132.46 for 29 s of 140); a loop of whole beats gets the
// exact tempo of its length, also of a number of beats that is no power of two (12 beats of 6 s
// were one measure at 160) and where the onset estimate is far off (4 s); a loop with too few
// onsets for an estimate is still one measure; under a second there is no tempo.
TEST(TrackAnalysis, ShortAudioIsALoopOnlyWhenItHoldsWholeBeats)
{
    struct Case {
        double bpm;
        double seconds;
        float expected;
        float tolerance;
        bool clicksOverTone = false; // 20-ms 1 kHz clicks on the beats over a steady 220 Hz sine
        double offset = 0.0;          // first beat, s (an excerpt cut off the beat)
    } cases[] = {
        {128.0, 25.0, 128.0f, 0.05f},  {140.0, 29.0, 140.0f, 0.05f},  {128.0, 20.0, 128.0f, 0.05f},
        {128.0, 10.2, 128.0f, 0.1f},   {120.0, 8.0, 120.0f, 0.001f},  {125.0, 7.68, 125.0f, 0.001f},
        {120.0, 6.0, 120.0f, 0.001f},  {160.0, 12.0, 160.0f, 0.001f}, {120.0, 2.0, 120.0f, 0.001f},
        {120.0, 4.0, 120.0f, 0.001f},  {120.0, 0.9, 0.0f, 0.0f},      {140.0, 0.6, 0.0f, 0.0f},
        // The tone makes the finer onset picks mostly spurious: the whole file as one measure
        // (96 BPM) must not win on a gap or two of them.
        {120.0, 20.0, 120.0f, 0.001f, true},
        // Shorter than one measure at 82 BPM: the onsets still decide (five beats are not one
        // measure of 96), and an excerpt that holds nearly whole beats keeps the tempo its
        // onsets give (8.0 s at 128 BPM are 17.07 beats, not a loop of 17 at 127.5).
        {120.0, 2.5, 120.0f, 0.001f},  {120.0, 2.7, 120.0f, 0.5f},   {128.0, 8.0, 128.0f, 0.1f},
        {128.0, 8.1, 128.0f, 0.1f},    {128.0, 8.2, 128.0f, 0.1f},
        {128.0, 4.2, 128.0f, 0.6f, false, 0.13},                     {128.0, 3.5, 128.0f, 0.6f, false, 0.13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, " << c.seconds << " s, first beat at " << c.offset << " s"
                                        << (c.clicksOverTone ? ", clicks over a tone" : ""));
        std::vector<float> samples;
        if (c.clicksOverTone) {
            // As ffmpeg makes it: its sine source at 1/8 of full scale, the two mixed at half
            // gain each (amix of two inputs), 16-bit.
            const double beat = 60.0 / c.bpm;
            samples.resize(static_cast<size_t>(c.seconds * kRate));
            for (size_t n = 0; n < samples.size(); ++n) {
                const double t = static_cast<double>(n) / kRate;
                const double click = std::fmod(t, beat) < 0.02 ? std::sin(kTwoPi * 1000.0 * t) : 0.0;
                const double mixed = 0.5 * (std::sin(kTwoPi * 220.0 * t) / 8.0 + click);
                samples[n] = static_cast<float>(std::round(mixed * 32767.0) / 32768.0);
            }
        } else {
            KickBassSpec track;
            track.bpm = c.bpm;
            track.seconds = c.seconds;
            track.offset = c.offset;
            samples = MakeKickAndBass(track).samples;
        }
        AnalysisRun run;
        Analyze(samples, &run);
        ASSERT_TRUE(run.beatsOk);
        EXPECT_NEAR(run.results.GetTempo(), c.expected, c.tolerance);
    }
    EXPECT_FLOAT_EQ(CProfileBuilder::LoopTempo(8 * kRate, kRate, 119.9f), 120.0f);
    EXPECT_FLOAT_EQ(CProfileBuilder::LoopTempo(8 * kRate, kRate, 119.2f), 0.0f); // 15.89 beats
    EXPECT_FLOAT_EQ(CProfileBuilder::LoopTempo(8 * kRate, kRate, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(CProfileBuilder::LoopTempo(0, kRate, 120.0f), 0.0f);
}

// Silence shorter than 30 s: the short-audio tempo, but no grid, no measure, first beat 0 and
// last beat at the end.
TEST(TrackAnalysis, SilenceGivesNeutralResults)
{
    AnalysisRun run;
    Analyze(std::vector<float>(static_cast<size_t>(10 * kRate), 0.0f), &run);
    const CProfResults& r = run.results;
    EXPECT_FLOAT_EQ(r.GetTempo(), 96.0f); // 240 / 10 = 24, doubled twice
    EXPECT_EQ(run.grid.GetPositionCount(), 0);
    EXPECT_EQ(r.MeasureStarts().GetCount(), 0);
    EXPECT_EQ(r.GetFirstBeat(), 0);
    EXPECT_EQ(r.GetLastBeat(), run.spectral.GetFrameCount() - 1);
    EXPECT_EQ(r.GetPatternA().Values(), std::vector<float>(8, 0.0f));
    EXPECT_EQ(r.GetKeyValue(), 0);
    EXPECT_EQ(r.GetMode(), 0);
}

// Damaged float audio (NaN and infinite samples) must not break any stage: the filter state and
// the envelopes fill with non-finite values, and every stage still ends.
TEST(TrackAnalysis, NonFiniteSamplesEndEveryStage)
{
    KickBassSpec spec;
    spec.seconds = 12.0;
    std::vector<float> samples = MakeKickAndBass(spec).samples;
    samples[100000] = std::nanf("");
    samples[200000] = INFINITY;
    samples[300000] = -INFINITY;
    AnalysisRun run;
    Analyze(samples, &run);
    EXPECT_TRUE(run.beatsOk);
    EXPECT_EQ(run.results.LoudnessMarks().GetCount(), 12);
}

// A beat mix joins two tracks where one's outro and the other's intro begin, on the beat maps
// laid out from the measure starts. A 30 s click track is too short for eight-measure phrases,
// so its regions come from its first beat and from where its last click dies away (37 ms after
// the click): every position must still land on a beat of the measure grid.
TEST(TrackAnalysis, IntroAndOutroPositionsLieOnTheMeasureGridBeats)
{
    constexpr double kBpm = 120.0;
    constexpr double kFirstClick = 0.25;
    std::vector<float> samples(static_cast<size_t>(30 * kRate), 0.0f);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        if (t >= kFirstClick)
            samples[i] = static_cast<float>(0.8 * std::sin(2.0 * M_PI * 1000.0 * t) *
                                            std::exp(-150.0 * std::fmod(t - kFirstClick, 60.0 / kBpm)));
    }
    AnalysisRun run;
    Analyze(samples, &run);
    const CProfResults& r = run.results;
    ASSERT_GE(r.MeasureStarts().GetCount(), 2);
    ASSERT_EQ(r.OutroPositions().GetCount(), 2);
    std::vector<INT64> starts;
    for (LONG i = 0; i < r.MeasureStarts().GetCount(); ++i)
        starts.push_back(r.MeasureStarts().GetAt(i));
    std::sort(starts.begin(), starts.end());
    const double measure = 4.0 * 60.0 / r.GetTempo() * kRate;
    // Distance of a position to the nearest quarter of the measure grid laid out linearly
    // between measure starts (whole measures each), at the tempo outside them.
    const auto offBeat = [&](INT64 position) {
        double from = static_cast<double>(starts.front());
        double beat = measure / 4.0;
        for (size_t k = 0; k + 1 < starts.size(); ++k) {
            if (position >= starts[k] && position < starts[k + 1]) {
                const double span = static_cast<double>(starts[k + 1] - starts[k]);
                from = static_cast<double>(starts[k]);
                beat = span / (4.0 * std::max(1.0, std::round(span / measure)));
            }
        }
        if (position >= starts.back())
            from = static_cast<double>(starts.back());
        const double k = std::round((static_cast<double>(position) - from) / beat);
        return std::fabs(static_cast<double>(position) - (from + k * beat));
    };
    for (const CVectorArray<INT64>* list : {&r.IntroPositions(), &r.OutroPositions()})
        for (LONG i = 0; i < list->GetCount(); ++i)
            EXPECT_LE(offBeat(list->GetAt(i)), 2.0) << list->GetAt(i);
    // And on the clicks themselves, within the grid's own precision (a few milliseconds).
    const double outroStart = static_cast<double>(r.OutroPositions().GetAt(0)) / kRate;
    const double beats = (outroStart - kFirstClick) * kBpm / 60.0;
    EXPECT_LE(std::fabs(beats - std::round(beats)) * 60.0 / kBpm, 0.005) << outroStart;
}
