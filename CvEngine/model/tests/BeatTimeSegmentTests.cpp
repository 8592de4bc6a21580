/*
 * Checks the arithmetic of a single tempo segment, without a map around it: conversions between
 * mix, source and music time, the tempo at a point, equality and the stored record. Mix and music
 * time are tied by a tempo that changes linearly over mix time, while music and source time are
 * tied by a straight line. Mix to source therefore goes through the music position. Tables of
 * cases feed the parameterized tests, and plain tests cover rounding, spans of zero length and the
 * free functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Archive.h"
#include "BeatMapTestMaps.h"
#include "BeatTimeSegment.h"
#include "TimeBounds.h"

namespace {

using beatmaptest::Seg;

// 0..1 measure over mix 0..2 s at 2 beats/s, source 0..4 s.
const BEATMAP_SEGMENT kConstant = Seg(0, 1, 0, 2000000, 0, 4000000, 2.0, 2.0);
// 0..1 measure over mix 0..2 s ramping from 1 to 3 beats/s (4 beats = 2 s x mean 2).
const BEATMAP_SEGMENT kRamp = Seg(0, 1, 0, 2000000, 0, 2000000, 1.0, 3.0);

// The id is also returned by the name generator at the end of the table, so it must be unique and
// hold just letters, digits and underscores, as GoogleTest requires of test names.
struct MixMusicCase {
    const char* id;
    BEATMAP_SEGMENT segment;
    LONGLONG mix;
    double music;
};

class SegmentMixToMusic : public ::testing::TestWithParam<MixMusicCase> {};

TEST_P(SegmentMixToMusic, Converts)
{
    const MixMusicCase& c = GetParam();
    // Doubles are compared exactly, which works because the expected values, such as 0.375, have
    // exact binary forms.
    EXPECT_EQ(c.segment.MixTimeToMusicTime(c.mix).GetMeasures(), c.music) << c.id;
}

// Outside the segment the nearest end's tempo is held. One second before kRamp runs at 1 beat/s,
// giving -1 beat or -0.25 measure. One second after it runs at 3 beats/s, giving 1 + 0.75. With no
// mix span or no music length, the result is the segment's start whatever the input.
INSTANTIATE_TEST_SUITE_P(
    Table, SegmentMixToMusic,
    ::testing::Values(
        MixMusicCase{"constant_middle", kConstant, 1000000, 0.5},        // edge case
        MixMusicCase{"constant_after_end", kConstant, 3000000, 1.5},     // edge case
        MixMusicCase{"constant_before_start", kConstant, -1000000, -0.5},
        MixMusicCase{"constant_at_end", kConstant, 2000000, 1.0},
        MixMusicCase{"ramp_middle", kRamp, 1000000, 0.375},              // edge case
        MixMusicCase{"ramp_after_end_holds_end_tempo", kRamp, 3000000, 1.75}, // edge case
        MixMusicCase{"ramp_before_start_holds_start_tempo", kRamp, -1000000, -0.25},
        MixMusicCase{"zero_mix_span_gives_start", Seg(2, 3, 5, 5, 0, 0, 1, 1), 100, 2.0},
        MixMusicCase{"zero_length_gives_start", Seg(2, 2, 0, 5, 0, 0, 1, 1), 3, 2.0}),
    [](const ::testing::TestParamInfo<MixMusicCase>& info) { return std::string(info.param.id); });

struct MusicMixCase {
    const char* id;
    BEATMAP_SEGMENT segment;
    double music;
    LONGLONG mix;
};

class SegmentMusicToMix : public ::testing::TestWithParam<MusicMixCase> {};

TEST_P(SegmentMusicToMix, Converts)
{
    const MusicMixCase& c = GetParam();
    EXPECT_EQ(c.segment.MusicTimeToMixTime(CMusicTime(c.music)), c.mix) << c.id;
}

// On a ramp the inverse has to solve a quadratic: kRamp covers t + t * t / 2 beats in t seconds,
// so 1.5 beats (0.375 measure) gives t = 1. A tempo of 0 at the end being extended cannot be
// divided by, so the answer stays at that end, 7 or 9. In the last case -1 beat at 3 beats/s is
// -333333.3, cut to -333333 where rounding down would give -333334.
INSTANTIATE_TEST_SUITE_P(
    Table, SegmentMusicToMix,
    ::testing::Values(
        MusicMixCase{"constant_middle", kConstant, 0.5, 1000000}, // edge case: and back
        MusicMixCase{"constant_after_end", kConstant, 1.5, 3000000},
        MusicMixCase{"constant_before_start", kConstant, -0.5, -1000000},
        MusicMixCase{"ramp_end", kRamp, 1.0, 2000000}, // edge case
        MusicMixCase{"ramp_middle", kRamp, 0.375, 1000000},
        MusicMixCase{"ramp_after_end", kRamp, 1.75, 3000000},
        MusicMixCase{"ramp_before_start", kRamp, -0.25, -1000000},
        MusicMixCase{"start_tempo_zero_before", Seg(0, 1, 7, 9, 0, 0, 0, 1), -1.0, 7},
        MusicMixCase{"end_tempo_zero_after", Seg(0, 1, 7, 9, 0, 0, 1, 0), 2.0, 9},
        MusicMixCase{"ramp_zero_mix_span", Seg(0, 1, 7, 7, 0, 0, 1, 2), 0.5, 7},
        // A zero-length segment extrapolates at its start tempo on both sides.
        MusicMixCase{"zero_length_after", Seg(2, 2, 5000000, 5000000, 0, 0, 2, 2), 2.5, 6000000},
        MusicMixCase{"truncates_toward_zero_before", Seg(0, 1, 0, 3, 0, 0, 3, 3), -0.25, -333333}),
    [](const ::testing::TestParamInfo<MusicMixCase>& info) { return std::string(info.param.id); });

TEST(BeatTimeSegment, TempoAtMusicTime)
{
    // Tempo is linear in time, not in music position. 0.375 measure is reached after 1 of 2 s, so
    // the tempo is halfway, 2.0; interpolating by measures would give 1.75.
    EXPECT_EQ(kRamp.GetTempoAt(CMusicTime(0.375)), 2.0); // edge case: 120 BPM
    EXPECT_EQ(kRamp.GetTempoAt(CMusicTime(0.0)), 1.0);
    EXPECT_EQ(kRamp.GetTempoAt(CMusicTime(1.0)), 3.0);
    EXPECT_EQ(kConstant.GetTempoAt(CMusicTime(0.7)), 2.0);
    // Without a mix span there is no ramp to interpolate, so the start tempo is returned and not
    // the mean of 2.
    EXPECT_EQ(Seg(0, 1, 5, 5, 0, 0, 1, 3).GetTempoAt(CMusicTime(0.5)), 1.0) << "zero mix span";
}

struct MixSourceCase {
    const char* id;
    BEATMAP_SEGMENT segment;
    LONGLONG mix;
    LONGLONG source;
};

class SegmentMixToSource : public ::testing::TestWithParam<MixSourceCase> {};

TEST_P(SegmentMixToSource, Converts)
{
    const MixSourceCase& c = GetParam();
    EXPECT_EQ(c.segment.MixToSourceTime(c.mix), c.source) << c.id;
}

// Source follows the music position, not the share of mix time. Halfway through kRamp's mix span
// the music is at 0.375, so source is 0.375 x 2 s = 750000, not 1000000. Where the music position
// falls back to the segment's start, source is sourceStart, 10 in the last two cases.
INSTANTIATE_TEST_SUITE_P(
    Table, SegmentMixToSource,
    ::testing::Values(
        MixSourceCase{"constant_middle", kConstant, 1000000, 2000000},
        MixSourceCase{"constant_before", kConstant, -1000000, -2000000},
        MixSourceCase{"constant_after", kConstant, 3000000, 6000000},
        MixSourceCase{"ramp_middle", kRamp, 1000000, 750000},
        MixSourceCase{"ramp_after", kRamp, 3000000, 3500000},
        MixSourceCase{"rounds_half_up", Seg(0, 1, 0, 1000000, 0, 1, 4, 4), 500000, 1}, // 0.5 source us rounds up
        MixSourceCase{"zero_mix_span", Seg(0, 1, 5, 5, 10, 20, 1, 1), 99, 10},
        MixSourceCase{"zero_length", Seg(1, 1, 0, 5, 10, 20, 1, 1), 3, 10}),
    [](const ::testing::TestParamInfo<MixSourceCase>& info) { return std::string(info.param.id); });

TEST(BeatTimeSegment, SourceTimeAtFractionIsOneStraightLine)
{
    // Mix times and tempos are 0 because this line depends on the source range alone: 1000 +
    // fraction x 2000, also outside 0..1. Results are truncated here, whereas MixToSourceTime
    // rounds a half up.
    const BEATMAP_SEGMENT s = Seg(0, 1, 0, 0, 1000, 3000, 0, 0);
    EXPECT_EQ(s.SourceTimeAtFraction(-0.5), 0);
    EXPECT_EQ(s.SourceTimeAtFraction(0.0), 1000);
    EXPECT_EQ(s.SourceTimeAtFraction(0.25), 1500);
    EXPECT_EQ(s.SourceTimeAtFraction(1.0), 3000);
    EXPECT_EQ(s.SourceTimeAtFraction(1.5), 4000);
    EXPECT_EQ(s.SourceTimeAtFraction(0.0001), 1000); // 1000.2 truncated
    const BEATMAP_SEGMENT negative = Seg(0, 1, 0, 0, -3000, -1000, 0, 0);
    EXPECT_EQ(negative.SourceTimeAtFraction(0.0001), -2999); // -2999.8 truncated toward zero
    EXPECT_EQ(s.MusicTimeToSourceTime(CMusicTime(0.5)), 2000);
    EXPECT_EQ(Seg(2, 2, 0, 0, 1000, 3000, 0, 0).MusicTimeToSourceTime(CMusicTime(7)), 1000) << "zero length";
}

TEST(BeatTimeSegment, SourceToMixAndMusic)
{
    // kConstant plays 4 s of source in 2 s of mix, so times are halved, on both sides of the
    // segment as well.
    EXPECT_EQ(kConstant.SourceToMixTime(2000000), 1000000);
    EXPECT_EQ(kConstant.SourceToMixTime(6000000), 3000000);
    EXPECT_EQ(kConstant.SourceToMixTime(-2000000), -1000000);
    EXPECT_EQ(Seg(0, 1, 7, 9, 5, 5, 1, 1).SourceToMixTime(100), 7) << "zero source span: the start";

    EXPECT_EQ(kConstant.SourceTimeToMusicTime(1000000).GetMeasures(), 0.25);
    EXPECT_EQ(kConstant.SourceTimeToMusicTime(-4000000).GetMeasures(), -1.0);
    EXPECT_EQ(kConstant.SourceTimeToMusicTime(6000000).GetMeasures(), 1.5);
    // Without a positive source span there is no slope.
    const BEATMAP_SEGMENT flat = Seg(2, 3, 0, 0, 50, 50, 0, 0);
    // The input is compared with sourceStart: at or before it gives the start measure, later gives
    // the end measure.
    EXPECT_EQ(flat.SourceTimeToMusicTime(10).GetMeasures(), 2.0);
    EXPECT_EQ(flat.SourceTimeToMusicTime(50).GetMeasures(), 2.0);
    EXPECT_EQ(flat.SourceTimeToMusicTime(90).GetMeasures(), 3.0);
    const BEATMAP_SEGMENT inverted = Seg(2, 3, 0, 0, 60, 40, 0, 0);
    // 50 is already past sourceEnd (40) but still before sourceStart (60), so it yields the start.
    EXPECT_EQ(inverted.SourceTimeToMusicTime(50).GetMeasures(), 2.0);
    EXPECT_EQ(inverted.SourceTimeToMusicTime(70).GetMeasures(), 3.0);
}

TEST(BeatTimeSegment, FreeFunctions)
{
    EXPECT_EQ(BeatsToDuration(CMusicTime(1.0), 2.0, 2.0), 2000000);
    // A ramp counts with its mean tempo: 4 beats at (1 + 3) / 2 beats/s take 2 s.
    EXPECT_EQ(BeatsToDuration(CMusicTime(1.0), 1.0, 3.0), 2000000);
    EXPECT_EQ(BeatsToDuration(CMusicTime(1.0), 0.0, 0.0), 4000000) << "a mean of 0 counts as 1 beat/s";
    EXPECT_EQ(BeatsToDuration(CMusicTime(1.0), -1.0, 1.0), 4000000);
    EXPECT_EQ(BeatsToDuration(CMusicTime(-1.0), 2.0, 2.0), -2000000);
    // One beat at 3 beats/s is 333333.3 microseconds, truncated.
    EXPECT_EQ(BeatsToDuration(CMusicTime(0.25), 3.0, 3.0), 333333);
    // A length too large for a 64-bit time is clamped to the upper bound instead of overflowing.
    EXPECT_EQ(BeatsToDuration(CMusicTime(1e300), 1.0, 1.0), CV_TIME_UPPER_BOUND);

    CMusicTime m;
    DurationToMusicTime(2000000, 2.0, &m);
    EXPECT_EQ(m.GetMeasures(), 1.0);
    DurationToMusicTime(-1000000, 1.0, &m);
    EXPECT_EQ(m.GetMeasures(), -0.25);

    // All fields start out nonzero, so one that InitBeatTimeSegment left alone would show.
    BEATMAP_SEGMENT s = Seg(1, 2, 3, 4, 5, 6, 7, 8);
    s.offset.SetMeasures(9);
    InitBeatTimeSegment(&s);
    EXPECT_EQ(s.start.GetMeasures(), 0.0);
    EXPECT_EQ(s.end.GetMeasures(), 0.0);
    EXPECT_EQ(s.offset.GetMeasures(), 0.0);
    EXPECT_EQ(s.mixStart, 0);
    EXPECT_EQ(s.mixEnd, 0);
    EXPECT_EQ(s.sourceStart, 0);
    EXPECT_EQ(s.sourceEnd, 0);
    EXPECT_EQ(s.tempoStart, 0.0);
    EXPECT_EQ(s.tempoEnd, 0.0);
}

TEST(BeatTimeSegment, EqualityIgnoresOffset)
{
    const BEATMAP_SEGMENT base = Seg(1, 2, 3, 4, 5, 6, 7, 8);
    BEATMAP_SEGMENT other = base;
    other.offset.SetMeasures(0.5);
    EXPECT_TRUE(base == other);
    // Changes one field of a fresh copy and tests both operators, so == and != cannot disagree
    // unnoticed.
    auto differs = [&](auto change) {
        BEATMAP_SEGMENT x = base;
        change(x);
        return !(x == base) && x != base;
    };
    EXPECT_TRUE(differs([](BEATMAP_SEGMENT& x) { x.start.SetMeasures(1.5); }));
    EXPECT_TRUE(differs([](BEATMAP_SEGMENT& x) { x.end.SetMeasures(2.5); }));
    EXPECT_TRUE(differs([](BEATMAP_SEGMENT& x) { x.mixStart = 0; }));
    EXPECT_TRUE(differs([](BEATMAP_SEGMENT& x) { x.mixEnd = 0; }));
    EXPECT_TRUE(differs([](BEATMAP_SEGMENT& x) { x.sourceStart = 0; }));
    EXPECT_TRUE(differs([](BEATMAP_SEGMENT& x) { x.sourceEnd = 0; }));
    EXPECT_TRUE(differs([](BEATMAP_SEGMENT& x) { x.tempoStart = 0; }));
    EXPECT_TRUE(differs([](BEATMAP_SEGMENT& x) { x.tempoEnd = 0; }));
}

TEST(BeatTimeSegment, ArchiveRecordIs64Bytes)
{
    BEATMAP_SEGMENT s = Seg(1.5, 2.5, -3, 4, 5, -6, 0.75, 1.25);
    s.offset.SetMeasures(0.125);
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        s.Serialize(ar);
        ar.Close();
    }
    // Eight fields of 8 bytes each make 64. The offset was set to 0.125 above but adds nothing to
    // the length.
    ASSERT_EQ(file.GetLength(), kBeatMapSegmentArchiveBytes);
    const BYTE* b = file.GetBuffer();
    double d = 0;
    LONGLONG i = 0;
    // The fields are copied out with memcpy, as a byte buffer must not be read through a pointer
    // to double or LONGLONG.
    std::memcpy(&d, b + 0, 8);
    EXPECT_EQ(d, 1.5);
    std::memcpy(&d, b + 8, 8);
    EXPECT_EQ(d, 2.5);
    std::memcpy(&i, b + 16, 8);
    EXPECT_EQ(i, -3);
    std::memcpy(&i, b + 24, 8);
    EXPECT_EQ(i, 4);
    std::memcpy(&i, b + 32, 8);
    EXPECT_EQ(i, 5);
    std::memcpy(&i, b + 40, 8);
    EXPECT_EQ(i, -6);
    std::memcpy(&d, b + 48, 8);
    EXPECT_EQ(d, 0.75);
    std::memcpy(&d, b + 56, 8);
    EXPECT_EQ(d, 1.25);

    // Storing left the position at the end of the record, so it has to go back before loading.
    file.SeekToBegin();
    CArchive in(&file, CArchive::load);
    BEATMAP_SEGMENT loaded;
    InitBeatTimeSegment(&loaded);
    // A value unlike the stored segment's 0.125 shows that loading neither reads nor resets the
    // offset.
    loaded.offset.SetMeasures(3.0);
    loaded.Serialize(in);
    EXPECT_TRUE(loaded == s);
    EXPECT_EQ(loaded.offset.GetMeasures(), 3.0) << "the offset is not part of the record";
}

} // namespace
