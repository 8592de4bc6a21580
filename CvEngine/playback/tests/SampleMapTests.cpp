// Sample maps of hand-made tracks against values worked out by hand from the slicing rules:
// a 120-BPM track (one beat = 500,000 us = 22,050 samples of source) placed at mix time 10 s
// (sample 441,000) in mixes of other tempi, at the different slice units, without a grid, in
// turntable style, with key adjustments, with two layers, reversed, with segment edges and
// overlay wraps; then a property test over generated beat maps with tempo ramps.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "CPlayItem.h"
#include "PlaybackTestTracks.h"
#include "TimeConversion.h"
#include "TrackSampleMap.h"
#include "TrackSampleMapSteps.h"

namespace {

constexpr LONGLONG kMixAt = 10000000;   // the track's source 0 plays here
constexpr LONGLONG kMixAtSample = 441000;

using RecordList = std::vector<SAMPLEFADE_SEGMENT>;

struct ItemReleaser {
    void operator()(CPlayItem* p) const { p->Release(); }
};

// Builds the sample map of the track through a play item and returns its records.
RecordList MapOf(CTrackInfo* track)
{
    std::unique_ptr<CPlayItem, ItemReleaser> item(new CPlayItem);
    EXPECT_EQ(BuildTrackSampleMap(item.get(), track), 1);
    return Records(item->GetSampleMap());
}

// A 120-BPM track with one segment [0, segmentEnd] at mix 10 s, the source running rate
// times as fast as the mix.
TrackPtr GridTrack(double rate, DWORD blend, float key, LONGLONG segmentEnd)
{
    TrackPtr track = NewTrack(20000000);
    track->SetBlendMode(blend);
    track->SetKeyAdjustment(key);
    CTrackLayer* layer = LayerOf(track.get(), 0);
    AddSegment(layer, 0, segmentEnd);
    PlaceGrid(layer, 120.0, 20000000, kMixAt, 0, rate);
    return track;
}

struct Row {
    LONGLONG position, start, end, fadeIn, fadeOut, sourceTime;
};

void ExpectRow(const SAMPLEFADE_SEGMENT& r, const Row& e, const char* name, size_t index)
{
    EXPECT_EQ(r.position, e.position) << name << " record " << index;
    EXPECT_EQ(r.startSample, e.start) << name << " record " << index;
    EXPECT_EQ(r.endSample, e.end) << name << " record " << index;
    EXPECT_EQ(r.fadeIn, e.fadeIn) << name << " record " << index;
    EXPECT_EQ(r.fadeOut, e.fadeOut) << name << " record " << index;
    EXPECT_EQ(r.sourceTime, e.sourceTime) << name << " record " << index;
}

// Neighbours overlap exactly over a's fade-out, which is b's fade-in, at most maxFade long.
// Uniform blocks place the two fades one sample apart (slack 1): a piece ends at h + 512 and
// the next starts at h - 512 with fades of 1,024 each.
void ExpectCrossfades(const RecordList& records, LONGLONG maxFade, const char* name, LONGLONG slack = 0)
{
    for (size_t i = 1; i < records.size(); ++i) {
        const SAMPLEFADE_SEGMENT& a = records[i - 1];
        const SAMPLEFADE_SEGMENT& b = records[i];
        const LONGLONG overlap = a.endSample - b.startSample + 1 - (a.endSample - b.startSample + 1 > a.fadeOut ? slack : 0);
        EXPECT_EQ(overlap, a.fadeOut) << name << " join " << i;
        EXPECT_EQ(overlap, b.fadeIn) << name << " join " << i;
        EXPECT_LE(overlap, maxFade) << name << " join " << i;
        EXPECT_GT(overlap, 0) << name << " join " << i;
    }
}

const SAMPLEFADE_SEGMENT* FindAt(const RecordList& records, LONGLONG position, LONGLONG tolerance = 0)
{
    for (const SAMPLEFADE_SEGMENT& r : records)
        if (std::llabs(r.position - position) <= tolerance)
            return &r;
    return nullptr;
}

// ---- Grid slicing ----

struct SliceCase {
    const char* name;
    double rate;         // mix tempo / 120
    DWORD blend;
    float key;
    LONGLONG segmentEnd; // us of source
    LONGLONG gridStep;   // samples of mix between grid points
    LONGLONG sourceStep; // us of source between grid points
    size_t count;        // records in the map
    LONGLONG maxFade;
    double ratio;        // of every record (turntable: after the first)
    size_t firstRow;     // index of rows[0]
    std::vector<Row> rows;
};

// 126 BPM: slot 21,000 samples, slice 22,050: v = 1,050, v / 2 >= 441, one re-trigger per
// slot at its middle (source time the mean); LimitFadeLength(0) ends each piece one sample
// before the next position and starts the next 1,024 samples before it.
// 1/16 measure: slot 5,250, slice 5,513, v = 263 > 0: fixed units never re-trigger.
// 100 BPM: slot 26,460, v = -4,410, v / 4 < -440: three re-triggers 6,615 apart, joined by
// LimitFadePair (gap 6,615, fade 6,613, end = p + 3,307 + 3,306).
// Key +3: pitch 1.189207, slice trunc(500000 / 1.189207) = 420,448 us = 18,542, v = -2,458:
// four re-triggers 5,250 apart with 5,248-sample fades. Key -12: slice 44,100, v = 23,100.
// Key 0.8447 (pitch 1.05 = the tempo ratio): v = 0, LimitFadePair(1024) centres the join
// (end = p + 10,500 + 512) and the next slice continues the piece at source + 21,000 x 1.05.
const SliceCase kSliceCases[] = {
    // At its own tempo (v = 0): joints centred between grid points (end = p + 11,025 + 512),
    // source times continuing without a jump.
    {"ownTempo", 1.0, 1, 0.0f, 3000000, 22050, 500000, 7, 1024, 1.0, 2,
     {{485100, 473564, 496637, 1024, 1024, 1000000}, {507150, 495614, 518687, 1024, 1024, 1500000}}},
    {"beat126", 1.05, 1, 0.0f, 3000000, 21000, 500000, 13, 1024, 1.0, 2,
     {{462000, 460976, 472499, 1024, 1024, 500000}, {472500, 471476, 482999, 1024, 1024, 750000}}},
    {"quarterBeat126", 1.05, 0x200, 0.0f, 1000000, 5250, 125000, 9, 1024, 1.0, 2,
     {{451500, 450476, 456749, 1024, 1024, 250000}, {456750, 455726, 461999, 1024, 1024, 375000}}},
    {"halfMeasure126", 1.05, 0x1000, 0.0f, 5000000, 42000, 1000000, 6, 1024, 1.0, 2,
     {{525000, 523976, 566999, 1024, 1024, 2000000}, {567000, 565976, 608999, 1024, 1024, 3000000}}},
    {"measure126", 1.05, 0x2000, 0.0f, 8000000, 84000, 2000000, 5, 1024, 1.0, 2,
     {{609000, 607976, 692999, 1024, 1024, 4000000}}},
    {"beat100", 100.0 / 120.0, 1, 0.0f, 2000000, 26460, 500000, 17, 6613, 1.0, 4,
     {{467460, 460846, 474073, 6613, 6613, 500000},
      {474075, 467461, 480688, 6613, 6613, 625000},
      {480690, 474076, 487303, 6613, 6613, 750000},
      {487305, 480691, 493918, 6613, 6613, 875000}}},
    {"keyPlus3", 1.05, 1, 3.0f, 2000000, 21000, 500000, 17, 5248, 1.189207115, 4,
     {{462000, 456752, 467249, 5248, 5248, 500000}, {467250, 462002, 472499, 5248, 5248, 625000}}},
    {"keyMinus12", 1.05, 1, -12.0f, 3000000, 21000, 500000, 13, 1024, 0.5, 2,
     {{462000, 460976, 472499, 1024, 1024, 500000}, {472500, 471476, 482999, 1024, 1024, 750000}}},
    {"keyMatchesTempo", 1.05, 1, 0.8446623f, 3000000, 21000, 500000, 7, 1024, 1.05, 2,
     {{483000, 471989, 494012, 1024, 1024, 1000000}, {504000, 492989, 515012, 1024, 1024, 1500000}}},
    {"turntable126", 1.05, 4, 0.0f, 2000000, 21000, 500000, 5, 1024, 1.05, 2,
     {{483000, 481976, 503999, 1024, 1024, 1000000}}},
    {"turntableDouble", 2.0, 4, 0.0f, 2000000, 11025, 500000, 5, 1024, 2.0, 2,
     {{463050, 462026, 474074, 1024, 1024, 1000000}}},
};

void PrintTo(const SliceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SampleMapSlicing : public testing::TestWithParam<SliceCase> {};

TEST_P(SampleMapSlicing, MatchesHandValues)
{
    const SliceCase& c = GetParam();
    TrackPtr track = GridTrack(c.rate, c.blend, c.key, c.segmentEnd);
    const RecordList records = MapOf(track.get());
    ASSERT_EQ(records.size(), c.count) << c.name;
    for (size_t i = 0; i < c.rows.size(); ++i)
        ExpectRow(records[c.firstRow + i], c.rows[i], c.name, c.firstRow + i);

    // Every slice starts at its grid point's mix sample (+-1) with the grid's source time.
    // The first and last grid points lie on the segment's edges, whose records replace them.
    const LONGLONG slots = c.segmentEnd / c.sourceStep;
    for (LONGLONG k = 1; k < slots; ++k) {
        const SAMPLEFADE_SEGMENT* r = FindAt(records, kMixAtSample + k * c.gridStep, 1);
        ASSERT_NE(r, nullptr) << c.name << " grid point " << k;
        EXPECT_NEAR(double(r->sourceTime), double(k * c.sourceStep), 1.0) << c.name << " grid point " << k;
    }
    ExpectCrossfades(records, c.maxFade, c.name);
    for (size_t i = (c.blend & 4) ? 1 : 0; i < records.size(); ++i)
        EXPECT_NEAR(records[i].ratio, c.ratio, 2e-5) << c.name << " record " << i;
    // Every record plays the file at its source time (file offset = segment start = 0).
    for (const SAMPLEFADE_SEGMENT& r : records) {
        EXPECT_EQ(r.filePosition, r.sourceTime) << c.name;
        EXPECT_EQ(r.reversed, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleMapSlicing, testing::ValuesIn(kSliceCases),
                         [](const testing::TestParamInfo<SliceCase>& info) { return std::string(info.param.name); });

TEST(SampleMapSlicing, BlendBitsChooseTheUnit)
{
    const struct {
        DWORD blend;
        int code;
        bool automatic;
    } cases[] = {
        {0x0, 10, true},     {0x1, 10, true},     {0x4, 10, false},     {0x100, 13, false},
        {0x200, 12, false},  {0x400, 11, false},  {0x800, 10, false},   {0x1000, 9, false},
        {0x2000, 1, false},  {0x2200, 12, false}, {0x3F00, 13, false},  {0x4000, 10, true},
    };
    for (const auto& c : cases) {
        int code = 0;
        bool automatic = false;
        SliceUnitFromBlend(c.blend, &code, &automatic);
        EXPECT_EQ(code, c.code) << std::hex << c.blend;
        EXPECT_EQ(automatic, c.automatic) << std::hex << c.blend;
    }
}

// The joints of automatic slicing at the thresholds: two grid records 21,000 samples apart
// whose source distance makes v sit on each side of 219, 881/882 and 1,763/1,764.
TEST(SampleMapSlicing, AutomaticThresholds)
{
    const struct {
        LONGLONG v;
        int added;        // re-triggers inserted
        bool continued;   // q's source time follows p's piece
    } cases[] = {
        {0, 0, true},     {219, 0, true},    {-219, 0, true},   {220, 0, false},  {-220, 0, false},
        {881, 0, false},  {882, 1, false},   {-881, 0, false},  {-882, 1, false}, {-1763, 1, false},
        {-1764, 3, false}, {5000, 1, false},
    };
    for (const auto& c : cases) {
        CSampleFadeMap map;
        const LONGLONG slice = 21000 + c.v; // samples of source between the two grid points
        const LONGLONG sourceUs = SamplesToMicroseconds(slice, 44100);
        ASSERT_EQ(MicrosecondsToSamples(sourceUs, 44100), slice);
        const LONGLONG positions[] = {100000, 121000, 142000};
        const LONGLONG sources[] = {0, sourceUs, sourceUs + 476190};
        for (int i = 0; i < 3; ++i) {
            SAMPLEFADE_SEGMENT* r = nullptr;
            ASSERT_TRUE(map.InsertNew(&r, -1));
            r->startSample = r->endSample = r->position = positions[i];
            r->sourceTime = sources[i];
        }
        ASSERT_TRUE(PlaceSlices(TRUE, 0.0, map));
        const RecordList records = Records(map);
        // The second joint (v about 0) never adds a record.
        ASSERT_EQ(records.size(), size_t(3 + c.added)) << c.v;
        const SAMPLEFADE_SEGMENT& q = records[1 + c.added];
        EXPECT_EQ(q.position, 121000) << c.v;
        if (c.continued)
            EXPECT_EQ(q.sourceTime, SamplesToMicroseconds(21000, 44100)) << c.v;
        else
            EXPECT_EQ(q.sourceTime, sourceUs) << c.v;
        for (int i = 1; i <= c.added; ++i) {
            // Re-triggers are evenly spaced with interpolated source times.
            EXPECT_EQ(records[i].position, 100000 + i * 21000 / (c.added + 1)) << c.v;
            EXPECT_NEAR(double(records[i].sourceTime), double(sourceUs) * i / (c.added + 1), 1.0) << c.v;
        }
        EXPECT_EQ(records.back().endSample, records.back().position);
    }
}

TEST(SampleMapSlicing, FixedUnitGapEndsEarlyAndStartsEarly)
{
    // Half-measure slices of a 120-BPM track in a 110-BPM mix: slot 48,109 samples, slice
    // 44,100, v = -4,009: p ends 4,009 samples before q's latest split and q starts early.
    TrackPtr track = GridTrack(110.0 / 120.0, 0x1000, 0.0f, 5000000);
    const RecordList records = MapOf(track.get());
    const SAMPLEFADE_SEGMENT* p = FindAt(records, 441000 + 48109, 1);
    const SAMPLEFADE_SEGMENT* q = FindAt(records, 441000 + 2 * 48109, 1);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    const LONGLONG v = 44100 - (q->position - p->position);
    EXPECT_EQ(p->endSample, q->position - 1 + v);
    EXPECT_EQ(q->startSample, p->endSample - 1023);
    EXPECT_EQ(q->fadeIn, 1024);
}

// ---- Uniform blocks ----

// A layer whose beat map holds 0.2 measures over the whole segment: one grid point only.
TrackPtr GridlessTrack(double rate, LONGLONG mixLength)
{
    TrackPtr track = NewTrack(20000000);
    CTrackLayer* layer = LayerOf(track.get(), 0);
    const LONGLONG sourceLength = LONGLONG(double(mixLength) * rate);
    AddSegment(layer, 0, sourceLength);
    BEATMAP_SEGMENT s;
    InitBeatTimeSegment(&s);
    s.start = CMusicTime(0.0);
    s.end = CMusicTime(0.2);
    s.mixStart = kMixAt;
    s.mixEnd = kMixAt + mixLength;
    s.sourceStart = 0;
    s.sourceEnd = sourceLength;
    s.tempoStart = s.tempoEnd = 0.8 / (double(mixLength) / 1e6);
    layer->GetBeatMap().SetSourceStart(0);
    layer->GetBeatMap().SetSourceEnd(sourceLength);
    layer->GetBeatMap().SetSegments(std::vector<BEATMAP_SEGMENT>{s});
    return track;
}

TEST(SampleMapUniform, HalfSecondBlocksByMismatch)
{
    // w = source samples per half second of mix; d = |w - 22,050| picks one piece crossfaded
    // in the middle (d < 450), two (450..999) or five (from 1,000) overlapping pieces.
    const struct {
        double rate;
        LONGLONG w;
        int pieces;
    } cases[] = {
        {0.98, 21609, 1},         {1.01, 22271, 1},        {1.02036282, 22499, 1}, {1.02040816, 22500, 2},
        {1.03, 22712, 2},         {1.04530612, 23049, 2},  {1.04535147, 23050, 5}, {1.1, 24255, 5},
        {0.95464853, 21050, 5},   {0.95469388, 21051, 2},
    };
    for (const auto& c : cases) {
        TrackPtr track = GridlessTrack(c.rate, 5000000);
        CTrackLayer* layer = LayerOf(track.get(), 0);
        LONGLONG s0 = 0;
        LONGLONG s1 = 0;
        ASSERT_EQ(layer->MixToSourceTime(kMixAt + 1000000, &s0), S_OK);
        ASSERT_EQ(layer->MixToSourceTime(kMixAt + 1500000, &s1), S_OK);
        ASSERT_EQ(MicrosecondsToSamples(s1 - s0, 44100), c.w) << c.rate;

        const RecordList records = MapOf(track.get());
        const LONGLONG piece = 22050 / c.pieces;
        const LONGLONG fade = c.pieces == 1 ? 1024 : piece;
        // Interior records (away from the segment's edges): one per piece, each sounding from
        // one half piece (or the block's middle) before its position to as far after it.
        const LONGLONG b = kMixAtSample + 2 * 22050;
        size_t interior = 0;
        for (const SAMPLEFADE_SEGMENT& r : records) {
            if (r.position < b || r.position >= b + 2 * 22050)
                continue;
            ++interior;
            EXPECT_EQ((r.position - b) % piece, 0) << c.rate;
            EXPECT_EQ(r.fadeIn, fade) << c.rate;
            EXPECT_EQ(r.fadeOut, fade) << c.rate;
            if (c.pieces == 1) {
                EXPECT_EQ(r.startSample, r.position - 11025 - 512) << c.rate;
                EXPECT_EQ(r.endSample, r.position + 11025 + 512) << c.rate;
            } else {
                EXPECT_EQ(r.startSample, r.position - piece) << c.rate;
                EXPECT_EQ(r.endSample, r.position + piece) << c.rate;
            }
        }
        EXPECT_EQ(interior, size_t(2 * c.pieces)) << c.rate;
        ExpectCrossfades(records, 22050, "uniform", 1);
        // Nothing past the layer's mix end but the segment's end edge.
        EXPECT_EQ(records.back().position, kMixAtSample + 10 * 22050 - 4);
    }
}

TEST(SampleMapUniform, SplitBlockPieces)
{
    CSampleFadeMap map;
    SAMPLEFADE_SEGMENT r;
    InitSampleFadeSegment(&r);
    r.startSample = r.position = 1000;
    ASSERT_TRUE(SplitBlock(&r, map, 5, 1000, 22050));
    const RecordList records = Records(map);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].endSample, 1000 + 4410);
    EXPECT_EQ(records[0].fadeOut, 4410);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(records[i].startSample, 1000 + (i - 1) * 4410);
        EXPECT_EQ(records[i].position, 1000 + i * 4410);
        EXPECT_EQ(records[i].endSample, 1000 + (i + 1) * 4410);
    }
    EXPECT_EQ(r.startSample, 1000 + 4 * 4410); // the last piece stays open
    EXPECT_EQ(r.position, 1000 + 22050);
}

// ---- Layers, direction, edges, overlays ----

TEST(SampleMapLayers, SecondLayerContributesOnlyWhereItIsInFront)
{
    TrackPtr track = NewTrack(20000000);
    CTrackLayer* front = LayerOf(track.get(), 0);
    CTrackLayer* back = LayerOf(track.get(), 1);
    AddSegment(front, 0, 4000000)->SetId(1);
    AddSegment(front, 6000000, 10000000)->SetId(2);
    AddSegment(back, 3000000, 7000000)->SetId(7);
    PlaceGrid(front, 120.0, 20000000, kMixAt, 0, 1.0);
    PlaceGrid(back, 120.0, 20000000, kMixAt, 0, 1.0);

    const RecordList records = MapOf(track.get());
    int fromBack = 0;
    for (const SAMPLEFADE_SEGMENT& r : records) {
        const LONGLONG mix = SamplesToMicroseconds(r.position, 44100);
        if (mix > 14000000 && mix < 16000000) {
            EXPECT_EQ(r.segmentId, 7) << r.position;
            ++fromBack;
        } else {
            EXPECT_TRUE(r.segmentId == 1 || r.segmentId == 2) << r.position << " " << r.segmentId;
        }
    }
    EXPECT_EQ(fromBack, 3); // grid points at 14.5, 15 and 15.5 s
    EXPECT_NE(FindAt(records, MicrosecondsToSamples(14000000, 44100) - 4), nullptr); // front's end edge
}

TEST(SampleMapLayers, ReversedSegmentReadsBackwards)
{
    TrackPtr track = GridTrack(1.0, 0x1000, 0.0f, 4000000);
    CTrackLayer* layer = LayerOf(track.get(), 0);
    ITrackRange* range = nullptr;
    ASSERT_EQ(layer->GetRange(0, 3, &range), S_OK);
    ASSERT_EQ(range->SetFlags(TRACKRANGE_FLAG_REVERSED), S_OK);
    LONGLONG offset = 0;
    range->GetTime(TRACKRANGE_TIME_FILEOFFSET, &offset);
    range->Release();
    ASSERT_EQ(offset, 4000000);

    const RecordList records = MapOf(track.get());
    const struct {
        LONGLONG position, filePosition;
    } expected[] = {{441000 + 44100, 3000000}, {441000 + 88200, 2000000}, {441000 + 132300, 1000000}};
    for (const auto& e : expected) {
        const SAMPLEFADE_SEGMENT* r = FindAt(records, e.position);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->filePosition, e.filePosition);
    }
    for (const SAMPLEFADE_SEGMENT& r : records) {
        EXPECT_EQ(r.reversed, 1);
        EXPECT_EQ(r.filePosition, 4000000 - r.sourceTime);
    }
}

TEST(SampleMapLayers, SegmentEdgesIsolatedAfterTenMilliseconds)
{
    const struct {
        LONGLONG secondStart;
        bool isolated;
    } cases[] = {{2020000, true}, {2010001, true}, {2010000, false}, {2005000, false}};
    for (const auto& c : cases) {
        TrackPtr track = NewTrack(20000000);
        track->SetBlendMode(0x1000);
        CTrackLayer* layer = LayerOf(track.get(), 0);
        AddSegment(layer, 0, 2000000);
        AddSegment(layer, c.secondStart, 4000000);
        PlaceGrid(layer, 120.0, 20000000, kMixAt, 0, 1.0);
        const RecordList records = MapOf(track.get());
        const LONGLONG p = MicrosecondsToSamples(kMixAt + c.secondStart, 44100);
        const LONGLONG pEnd = MicrosecondsToSamples(kMixAt + 2000000, 44100);
        if (c.isolated) {
            const SAMPLEFADE_SEGMENT* edge = FindAt(records, p + 4);
            ASSERT_NE(edge, nullptr) << c.secondStart;
            EXPECT_EQ(edge->startSample, p);
            EXPECT_EQ(edge->fadeIn, 100);
            const SAMPLEFADE_SEGMENT* end = FindAt(records, pEnd - 4);
            ASSERT_NE(end, nullptr) << c.secondStart;
            EXPECT_EQ(end->endSample, pEnd);
            EXPECT_EQ(end->fadeOut, 100);
        } else {
            ASSERT_NE(FindAt(records, p + 50), nullptr) << c.secondStart;
            ASSERT_NE(FindAt(records, pEnd - 50), nullptr) << c.secondStart;
            ExpectCrossfades(records, 1024, "joined edges");
        }
    }
}

TEST(SampleMapLayers, OverlayWrapsAreCrossfaded)
{
    const struct {
        LONGLONG start, end, fileOffset;
        std::vector<LONGLONG> wrapsAtSource; // source times where the file position wraps
    } cases[] = {
        {0, 10000000, 0, {4000000, 8000000}},
        {0, 8000000, -6000000, {2000000, 6000000}},
        {0, 8010000, 0, {4000000}}, // the wrap at 8 s lies within 20 ms of the end
    };
    for (const auto& c : cases) {
        TrackPtr track = NewTrack(4000000); // the file lasts 4 s
        track->SetStyleFlagsWord(TRACKSTYLE_OVERLAY_WORD);
        track->SetBlendMode(0x1000);
        CTrackLayer* layer = LayerOf(track.get(), 0);
        AddSegment(layer, c.start, c.end, c.fileOffset);
        PlaceGrid(layer, 120.0, 20000000, kMixAt, 0, 1.0);
        const RecordList records = MapOf(track.get());
        for (LONGLONG s : c.wrapsAtSource) {
            const LONGLONG p = MicrosecondsToSamples(kMixAt + s, 44100);
            EXPECT_NE(FindAt(records, p - 50), nullptr) << c.fileOffset << " wrap at " << s;
            EXPECT_NE(FindAt(records, p + 50), nullptr) << c.fileOffset << " wrap at " << s;
        }
        size_t regions = 0;
        for (const SAMPLEFADE_SEGMENT& r : records) {
            // Positions in the file: wrapped into it, the same place modulo the duration.
            EXPECT_LT(r.filePosition, 4000000);
            EXPECT_GE(r.filePosition, -4000000);
            EXPECT_EQ(((r.filePosition - (c.fileOffset + r.sourceTime)) % 4000000 + 4000000) % 4000000, 0);
            const LONGLONG fromGrid = (r.position - kMixAtSample) % 44100;
            if (fromGrid != 0)
                ++regions;
        }
        // Two regions per wrap and one at each end of the segment.
        EXPECT_EQ(regions, 2 * c.wrapsAtSource.size() + 2) << c.fileOffset;
    }
}

TEST(SampleMapLayers, DamagedTracksAreBoundedNotExpanded)
{
    // A grid-less layer 25 hours long: no blocks at all (the layer stays silent).
    CSampleFadeMap blocks;
    EXPECT_FALSE(BuildUniformSlices(LayerOf(GridlessTrack(1.0, 25LL * 3600 * 1000000).get(), 0), blocks));
    EXPECT_EQ(blocks.GetCount(), 0);
    EXPECT_TRUE(MapOf(GridlessTrack(1.0, 25LL * 3600 * 1000000).get()).empty());

    // An overlay of a 1-ms file played for 30 s would wrap 30,000 times: no wrap regions,
    // but every record still gets its place in the file.
    TrackPtr track = NewTrack(1000);
    track->SetStyleFlagsWord(TRACKSTYLE_OVERLAY_WORD);
    track->SetBlendMode(0x1000);
    CTrackLayer* layer = LayerOf(track.get(), 0);
    AddSegment(layer, 0, 30000000);
    PlaceGrid(layer, 120.0, 40000000, kMixAt, 0, 1.0);
    const RecordList records = MapOf(track.get());
    EXPECT_EQ(records.size(), 31u); // 29 grid points inside and the two edges
    for (const SAMPLEFADE_SEGMENT& r : records)
        EXPECT_LT(r.filePosition, track->GetDuration());
}

TEST(SampleMapLayers, ZeroDurationGivesAnEmptyMap)
{
    TrackPtr track = GridTrack(1.0, 1, 0.0f, 3000000);
    track->SetFormat(44100, 0);
    EXPECT_TRUE(MapOf(track.get()).empty());

    std::unique_ptr<CPlayItem, ItemReleaser> item(new CPlayItem);
    EXPECT_EQ(BuildTrackSampleMap(item.get(), nullptr), 0);
    EXPECT_EQ(BuildTrackSampleMap(nullptr, track.get()), 0);
}

} // namespace
