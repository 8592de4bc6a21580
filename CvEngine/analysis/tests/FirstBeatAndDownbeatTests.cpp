// The first beat after a fade-in and the downbeat's votes, on envelopes built value by value so
// that each case sits where one constant decides: the fade-in level, the rise threshold, the
// bass weighting and the backward vote before the grid's first position.
#include <gtest/gtest.h>

#include <vector>

#include "CPfBeatList.h"
#include "CPfPcmThumbnail.h"
#include "CProfResults.h"
#include "MeasureGrid.h"
#include "TempoDetection.h"
#include "TrackRegions.h"

namespace {

constexpr UINT kRate = 44100;
constexpr INT64 kEighth = 11025; // frames per eighth note at 120 BPM
constexpr int kMeasures = 9;

// An eighth-note grid at 120 BPM from first, step 8, with its first measure start at index
// measureIndex.
CPfBeatList Grid(INT64 first, int count, int measureIndex)
{
    CPfBeatList grid(kRate, first + count * kEighth);
    for (int k = 0; k < count; ++k)
        grid.AddPosition(first + k * kEighth);
    grid.SetStep(8);
    if (measureIndex >= 0)
        grid.AddMeasureStart(first + measureIndex * kEighth);
    return grid;
}

int Block(INT64 frame)
{
    return static_cast<int>(frame / 256);
}

// Plateaus one eighth long on the shaped envelope: height h at phase 4 in even measures, 1.0 at
// phase 0 in odd ones (one more vote for phase 4 when both vote).
void FillVotes(CPfPcmThumbnail* t, float h)
{
    for (int m = 0; m < kMeasures; ++m) {
        const INT64 start = (m * 8 + (m % 2 == 0 ? 4 : 0)) * kEighth;
        for (int b = Block(start); b < Block(start + kEighth); ++b)
            t->SetValue(b, m % 2 == 0 ? h : 1.0f);
    }
}

int DownbeatPhase(const CPfPcmThumbnail& t, const CPfPcmThumbnail* plain, CPfBeatList grid)
{
    EXPECT_TRUE(FindDownbeat(&t, plain, &grid));
    int index = -1;
    EXPECT_TRUE(grid.FindNearest(grid.MeasureStarts().Vector().front(), &index));
    return index % 8;
}

} // namespace

// A rise votes when it exceeds 0.4 peak window means: plateaus of 0.057 (0.43 of the mean) vote
// and win by one vote, plateaus of 0.049 (0.37) do not.
TEST(Downbeat, RisesVoteAboveFourTenthsOfThePeakWindowMean)
{
    struct Case {
        float height;
        double ratioLow, ratioHigh; // where the case sits against the peak window mean
        int phase;
    } cases[] = {{0.057f, 0.40, 0.46, 4}, {0.049f, 0.34, 0.40, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        CPfPcmThumbnail t;
        ASSERT_TRUE(t.Allocate(kRate, (kMeasures * 8 + 8) * kEighth, 256));
        FillVotes(&t, c.height);
        t.SetTempo(120.0f);
        const double ratio = c.height / t.GetPeakWindowMean();
        EXPECT_GT(ratio, c.ratioLow);
        EXPECT_LT(ratio, c.ratioHigh);
        EXPECT_EQ(DownbeatPhase(t, nullptr, Grid(0, kMeasures * 8 + 8, -1)), c.phase);
    }
}

// The votes are weighted by the loudest bass of the step that starts on each phase: bass on
// phase 0 turns 5 votes for phase 4 against 4 for phase 0 into phase 0; bass on phase 4 keeps 4.
TEST(Downbeat, BassOnAPhaseOutweighsAVoteMore)
{
    for (const int bassPhase : {0, 4}) {
        SCOPED_TRACE(bassPhase);
        CPfPcmThumbnail t;
        ASSERT_TRUE(t.Allocate(kRate, (kMeasures * 8 + 8) * kEighth, 256));
        FillVotes(&t, 0.2f);
        t.SetTempo(120.0f);
        CPfPcmThumbnail bass;
        ASSERT_TRUE(bass.Allocate(kRate, (kMeasures * 8 + 8) * kEighth, 256));
        for (int m = 0; m < kMeasures + 1; ++m) {
            const INT64 at = (m * 8 + bassPhase) * kEighth + kEighth / 4;
            bass.SetValue(Block(at), 1.0f);
        }
        EXPECT_EQ(DownbeatPhase(t, nullptr, Grid(0, kMeasures * 8 + 8, -1)), 4);
        EXPECT_EQ(DownbeatPhase(t, &bass, Grid(0, kMeasures * 8 + 8, -1)), bassPhase);
    }
}

// A track that starts on a beat: the rise at frame 0 lies before the grid's first position
// (the grid starts with the off-beat eighth at 3 frames short of half a beat); it votes for
// the phase it has on the grid continued backwards (7, so the measure starts at index 7, one
// bar after it), not for index 0.
TEST(Downbeat, ARiseBeforeTheGridVotesOnTheGridContinuedBackwards)
{
    CPfPcmThumbnail t;
    const INT64 first = kEighth - 3;
    ASSERT_TRUE(t.Allocate(kRate, first + 80 * kEighth, 256));
    // One rise at the start, then silence: one vote.
    for (int b = 0; b < Block(kEighth); ++b)
        t.SetValue(b, 1.0f);
    t.SetTempo(120.0f);
    EXPECT_EQ(DownbeatPhase(t, nullptr, Grid(first, 80, -1)), 7);
}

// The first beat moves to the first grid beat when the sound at the found block is below 0.3
// peak window means (a pad fading in), and stays on a loud first hit.
TEST(FirstBeat, FadeInMovesTheFirstBeatToTheGridBeatAfterIt)
{
    constexpr float kPeakMean = 1.0f;
    struct Case {
        float level; // plain value around the found first beat
        bool moved;
    } cases[] = {{0.27f, true}, {0.33f, false}, {0.1f, true}, {2.0f, false}};
    // The grid's measure starts at index 3: beats at odd indices.
    const CPfBeatList grid = Grid(5000, 64, 3);
    const INT64 found = 5000 + 4 * kEighth + 2000; // between index 4 (off-beat) and 5 (beat)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        CPfPcmThumbnail plain;
        ASSERT_TRUE(plain.Allocate(kRate, 70 * kEighth, 256));
        for (int b = Block(found); b < Block(found) + 10; ++b)
            plain.SetValue(b, c.level);
        const INT64 first = PlaceFadedFirstBeat(&plain, kPeakMean, grid, found);
        EXPECT_EQ(first, c.moved ? 5000 + 5 * kEighth : found);
    }
    // Without a measure start the grid has no beats to move to.
    CPfPcmThumbnail quiet;
    ASSERT_TRUE(quiet.Allocate(kRate, 70 * kEighth, 256));
    EXPECT_EQ(PlaceFadedFirstBeat(&quiet, kPeakMean, Grid(5000, 64, -1), found), found);
}

// A low band without votes (a flat drone) leaves the beat phase to the mid and high bands:
// short rises on the odd eighths of the spectral envelope move the measure start from index 0
// to the neighbouring eighth with the stronger rises (index 1 here, rises there twice as high
// as at index 7). One bass vote per four measures is enough for the low band to decide.
TEST(Downbeat, WithoutBassVotesTheMidAndHighBandsPlaceTheBeat)
{
    constexpr int kGridMeasures = 16;
    CPfPcmThumbnail spectral;
    ASSERT_TRUE(spectral.Allocate(kRate, (kGridMeasures * 8 + 1) * kEighth, 256));
    for (int k = 1; k < kGridMeasures * 8; k += 2) {
        const float h = k % 8 == 1 ? 2.0f : 1.0f;
        for (int b = Block(k * kEighth); b < Block(k * kEighth) + 3; ++b)
            spectral.SetValue(b, h);
    }
    struct Case {
        int votes; // bass rises at index 0 of the first measures
        int phase;
    } cases[] = {{0, 1}, {kGridMeasures / kLowBandVoteMeasures - 1, 1}, {kGridMeasures / kLowBandVoteMeasures, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.votes);
        CPfPcmThumbnail bass;
        ASSERT_TRUE(bass.Allocate(kRate, (kGridMeasures * 8 + 1) * kEighth, 256));
        for (int m = 0; m < c.votes; ++m)
            for (int b = Block(m * 8 * kEighth); b < Block(m * 8 * kEighth + kEighth); ++b)
                bass.SetValue(b, 1.0f);
        bass.SetTempo(120.0f);
        CPfBeatList grid = Grid(0, kGridMeasures * 8, -1);
        ASSERT_TRUE(FindDownbeat(&bass, nullptr, &grid, &spectral));
        int index = -1;
        ASSERT_TRUE(grid.FindNearest(grid.MeasureStarts().Vector().front(), &index));
        EXPECT_EQ(index % 8, c.phase);
    }
}

// A bass at no steady phase: enough votes, but spread over both parities. While the winning
// phase's parity holds kLowBandParityShare of the votes the bass decides; below it the beat
// phase follows the mid and high bands, whose strongest rises lie on the even eighths.
TEST(Downbeat, BassVotesOnBothParitiesLeaveTheBeatToTheMidAndHighBands)
{
    constexpr int kGridMeasures = 16;
    CPfPcmThumbnail spectral;
    ASSERT_TRUE(spectral.Allocate(kRate, (kGridMeasures * 8 + 1) * kEighth, 256));
    for (int k = 0; k < kGridMeasures * 8; k += 2) {
        const float h = k % 8 == 2 ? 2.0f : 1.0f;
        for (int b = Block(k * kEighth); b < Block(k * kEighth) + 3; ++b)
            spectral.SetValue(b, h);
    }
    struct Case {
        int oddVotes;  // at phase 3
        int evenVotes; // at phase 0
        int phase;
    } cases[] = {{3, 1, 3}, {4, 1, 3}, {5, 2, 2}, {3, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.oddVotes << " odd, " << c.evenVotes << " even");
        ASSERT_GE((c.oddVotes + c.evenVotes) * kLowBandVoteMeasures, kGridMeasures);
        CPfPcmThumbnail bass;
        ASSERT_TRUE(bass.Allocate(kRate, (kGridMeasures * 8 + 1) * kEighth, 256));
        // One rise every other measure, so that each follows half a measure of quiet.
        for (int v = 0; v < c.oddVotes + c.evenVotes; ++v) {
            const INT64 start = (2 * v * 8 + (v < c.oddVotes ? 3 : 0)) * kEighth;
            for (int b = Block(start); b < Block(start + kEighth); ++b)
                bass.SetValue(b, 1.0f);
        }
        bass.SetTempo(120.0f);
        CPfBeatList grid = Grid(0, kGridMeasures * 8, -1);
        ASSERT_TRUE(FindDownbeat(&bass, nullptr, &grid, &spectral));
        int index = -1;
        ASSERT_TRUE(grid.FindNearest(grid.MeasureStarts().Vector().front(), &index));
        EXPECT_EQ(index % 8, c.phase);
    }
}

// A first beat more than a tenth of a beat from every grid beat (a pickup note) moves to the
// first grid beat after it; within a tenth it stays.
TEST(FirstBeat, AFirstBeatOffTheGridMovesToTheNextGridBeat)
{
    // Measure start at index 2: beats at even indices, 2 * kEighth apart.
    const CPfBeatList grid = Grid(5000, 64, 2);
    const INT64 beat = 5000 + 10 * kEighth;
    const INT64 tenth = 2 * kEighth / 10;
    struct Case {
        INT64 first;
        INT64 expected;
    } cases[] = {
        {beat - tenth + 50, beat - tenth + 50},  // just inside a tenth before the beat
        {beat - tenth - 50, beat},               // just outside: moves to the beat
        {beat + tenth - 50, beat + tenth - 50},  // just inside a tenth after it
        {beat + tenth + 50, beat + 2 * kEighth}, // just outside: the next beat
        {beat - 7 * kEighth / 10, beat},         // a pickup 0.35 beat before it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first - beat);
        EXPECT_EQ(PlaceFirstBeatOnGrid(grid, c.first), c.expected);
    }
    // Without a measure start there are no beats to move to.
    EXPECT_EQ(PlaceFirstBeatOnGrid(Grid(5000, 64, -1), beat - 5000), beat - 5000);
    // Before the grid's first position the beats continue backwards: a beat there stays.
    const CPfBeatList late = Grid(30000, 64, 2);
    EXPECT_EQ(PlaceFirstBeatOnGrid(late, 30000 - 2 * kEighth + 50), 30000 - 2 * kEighth + 50);
    EXPECT_EQ(PlaceFirstBeatOnGrid(late, 30000 - kEighth), 30000);
}

// The beat grid of the measure starts: quarters of the whole measures between two starts, the
// tempo's quarters outside them; each position moves to its nearest beat.
TEST(MeasureGridBeats, PositionsMoveToTheNearestBeatOfTheMeasureGrid)
{
    CPfBeatList measures(kRate, 100 * kEighth);
    measures.AddMeasureStart(1000);
    measures.AddMeasureStart(1000 + 8 * kEighth);                // one measure of 8 eighths
    measures.AddMeasureStart(1000 + 8 * kEighth + 2 * 8 * 11000); // two slightly short measures
    const INT64 measure = 8 * kEighth;
    const INT64 second = 1000 + 8 * kEighth;
    const INT64 shortBeat = 2 * 8 * 11000 / 8;
    struct Case {
        INT64 position;
        INT64 expected;
    } cases[] = {
        {1000, 1000},
        {1000 + 2 * kEighth + 40, 1000 + 2 * kEighth},            // just after a beat
        {1000 + 3 * kEighth - 1, 1000 + 2 * kEighth},             // just before the middle
        {1000 + 3 * kEighth + 1, 1000 + 4 * kEighth},             // just after it
        {second + 5 * shortBeat - 100, second + 5 * shortBeat},   // the short measures' beats
        {1000 - 2 * kEighth - 300, 1000 - 2 * kEighth},           // before the grid: the tempo's beats
        {second + 8 * shortBeat + 2 * kEighth + 17, second + 8 * shortBeat + 2 * kEighth}, // after it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(NearestMeasureGridBeat(measures, measure, c.position), c.expected);
    }
    // Without measure starts, or without a measure length, nothing moves.
    EXPECT_EQ(NearestMeasureGridBeat(CPfBeatList(kRate, 0), measure, 1234), 1234);
    EXPECT_EQ(NearestMeasureGridBeat(measures, 0, 1234), 1234);

    // The record's intro and outro positions move; its other lists stay.
    CProfResults record;
    record.SetTempo(120.0f);
    record.AddIntroPosition(1000 + 37);
    record.AddOutroPosition(second + 5 * shortBeat + 1630);
    record.SetFirstBeat(1000 + 37);
    PlaceRegionsOnMeasureGrid(measures, &record);
    EXPECT_EQ(record.IntroPositions().GetAt(0), 1000);
    EXPECT_EQ(record.OutroPositions().GetAt(0), second + 5 * shortBeat);
    EXPECT_EQ(record.GetFirstBeat(), 1000 + 37);
}
