// The transition algorithm on single tracks at 120 BPM (one measure = 2 s): anchors, overlap,
// pause, lengthened outros, points past the ends and the automatic tempo point.
#include <gtest/gtest.h>

#include <vector>

#include "CMarker.h"
#include "CTrackInfo.h"
#include "CTrackObjContainer.h"
#include "CTransTemplate.h"
#include "ITrackAnalysisResult.h"
#include "MixTestTracks.h"
#include "TransitionApply.h"

namespace {

using namespace enginetest;

constexpr float kBpm = 120.0f;
constexpr LONGLONG kMeasure = 2 * kSecond;

// No analysis: the tests keep each side in the template's mode, so its anchors stay.
struct NoResult final : ITrackAnalysisResult {
    BOOL IsValid() const override { return FALSE; }
    float GetTempo() const override { return 0.0f; }
    BOOL GetBeatBound(INT64*, short) const override { return FALSE; }
    BOOL GetPositionAt(WORD, INT64*, int*) const override { return FALSE; }
    BOOL GetGridListAt(INT64*, int) const override { return FALSE; }
    CCVString GetPath() const override { return CCVString(); }
};

struct Releaser {
    void operator()(CTrackInfo* t) const { t->Release(); }
};
using TrackPtr = std::unique_ptr<CTrackInfo, Releaser>;

TrackPtr Track(LONGLONG seconds, LONGLONG intro, LONGLONG outro, bool beatmix)
{
    TrackPtr t(MakeTrack(kBpm, seconds, intro, outro));
    // The track's own beat map follows the grid its tempo gives the template.
    EXPECT_EQ(t->ApplyTempo(kBpm), S_OK);
    if (beatmix) {
        t->SetIntroBeatmix();
        t->SetOutroBeatmix();
    }
    return t;
}

CSmartPtr<CTransTemplate> Template(bool beatmix, bool overlap, bool pause, std::vector<TRANSITION_POINT> outro,
                                   std::vector<TRANSITION_POINT> intro)
{
    CSmartPtr<CTransTemplate> t(new CTransTemplate());
    t->SetName(CCVString(u"T"));
    t->SetBeatmix(beatmix);
    t->SetOverlap(overlap);
    t->SetPause(pause);
    for (const auto& p : outro)
        t->AddOutroPoint(p);
    for (const auto& p : intro)
        t->AddIntroPoint(p);
    return t;
}

TRANSITION_POINT Point(double measures, float gain, DWORD kind = kTransitionLevelKind)
{
    TRANSITION_POINT p;
    p.offset = CMusicTime(measures);
    p.gain = gain;
    p.kind = kind;
    return p;
}

struct Found {
    LONGLONG time;
    float value;
};

std::vector<Found> MarkersOf(CTrackInfo& track, DWORD kind)
{
    std::vector<Found> out;
    CTrackObjContainer* objects = track.GetCurrentObjects();
    for (LONG k = 0; objects && k < objects->GetCount(); ++k) {
        CMarker* m = nullptr;
        if (objects->GetAt(k)->GetMarker(&m) && m->GetKind() == kind)
            out.push_back({m->GetTimeValue(), m->GetValueFloat()});
    }
    return out;
}

void AddTempoPoint(CTrackInfo& track, LONGLONG t, float bpm)
{
    ITrackMarker* m = nullptr;
    ASSERT_EQ(track.AddMarkerAtSourceTime(t, kTransitionTempoKind, &m), S_OK);
    ASSERT_EQ(m->SetValue(TRACKMARKER_VALUE_PARAM, bpm), S_OK);
    m->Release();
}

TEST(TransitionApply, OutroPointsFromTheAnchorAndCappedAtTheEnd)
{
    // Outro anchor at 50 s of 60 s; a simple template's points at 0, 2 and 8 measures: the last
    // lies past the end and is placed at it.
    TrackPtr x = Track(60, 4 * kSecond, 50 * kSecond, false);
    auto t = Template(false, true, false, {Point(0, 0.0f), Point(2, -20.0f), Point(8, -50.0f), Point(1, -6.0f, MARKER_KIND_BASS)}, {});
    int next = 100;
    ASSERT_TRUE(ApplyTransitionTemplate(*x, *t, NoResult(), FALSE, &next));
    const auto levels = MarkersOf(*x, 0x100);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_NEAR(double(levels[0].time), 50.0 * kSecond, 2);
    EXPECT_NEAR(double(levels[1].time), 50.0 * kSecond + 2 * kMeasure, 2);
    EXPECT_EQ(levels[2].time, x->GetCurrentObjects()->GetLatestEnd());
    EXPECT_EQ(levels[2].value, -50.0f);
    const auto bass = MarkersOf(*x, MARKER_KIND_BASS);
    ASSERT_EQ(bass.size(), 1u);
    EXPECT_NEAR(double(bass[0].time), 50.0 * kSecond + kMeasure, 2);
    EXPECT_TRUE(x->IsOutroApplied());
    EXPECT_FALSE(x->IsOutroCustom());
    CCVString name;
    ASSERT_TRUE(x->GetTransitionOutName(&name));
    EXPECT_EQ(name, CCVString(u"T"));
    // A second template replaces the first one's points.
    ASSERT_TRUE(ApplyTransitionTemplate(*x, *Template(false, true, false, {Point(1, -3.0f)}, {}), NoResult(), FALSE,
                                        &next));
    ASSERT_EQ(MarkersOf(*x, 0x100).size(), 1u);
}

TEST(TransitionApply, IntroPointsBeforeTheStartAreRaisedToIt)
{
    TrackPtr y = Track(60, 4 * kSecond, 50 * kSecond, false);
    auto t = Template(false, true, false, {}, {Point(-4, -50.0f), Point(0, -50.0f), Point(1, 0.0f)});
    int next = 100;
    ASSERT_TRUE(ApplyTransitionWithAnalysis(*y, *t, NoResult(), FALSE, &next));
    const auto levels = MarkersOf(*y, 0x80);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0].time, y->GetCurrentObjects()->GetEarliestStart());
    EXPECT_NEAR(double(levels[1].time), 4.0 * kSecond, 2);
    EXPECT_NEAR(double(levels[2].time), 4.0 * kSecond + kMeasure, 2);
    EXPECT_TRUE(y->IsIntroApplied());
}

TEST(TransitionApply, PauseMovesTheAnchorsToTheEndsWithoutOverlap)
{
    TrackPtr x = Track(60, 4 * kSecond, 50 * kSecond, false);
    TrackPtr y = Track(60, 4 * kSecond, 50 * kSecond, false);
    x->SetOutroBeatmix(); // a pause outro is simple: the analysis would place it (none here)
    x->SetOutroSimple();
    auto t = Template(false, true, true, {}, {});
    int next = 100;
    ASSERT_TRUE(ApplyTransitionTemplate(*x, *t, NoResult(), FALSE, &next));
    ASSERT_TRUE(ApplyTransitionWithAnalysis(*y, *t, NoResult(), FALSE, &next));
    EXPECT_EQ(x->GetFirstOutroAnchor(), x->GetCurrentObjects()->GetLatestEnd());
    EXPECT_EQ(y->GetLastIntroAnchor(), y->GetCurrentObjects()->GetEarliestStart());
    EXPECT_TRUE(x->HasStyleBit20());
    EXPECT_TRUE(x->IsOutroSimple());
    // Another template clears the pause.
    ASSERT_TRUE(ApplyTransitionTemplate(*x, *Template(false, true, false, {}, {}), NoResult(), FALSE, &next));
    EXPECT_FALSE(x->HasStyleBit20());
}

TEST(TransitionApply, ShortOutroIsLengthenedToWholeFourMeasures)
{
    struct Case {
        LONGLONG anchor;    // first outro anchor, s
        double templateLen; // measures
        LONGLONG expected;  // s
    };
    // 60 s = 30 measures. Anchor at measure 25 (5-measure outro), 8 wanted: 25 - 3 = 22, down
    // to 20 (40 s). 4 wanted fits already. 6 wanted: 24 is a multiple of 4 already.
    const Case cases[] = {{50, 8.0, 40}, {50, 4.0, 50}, {50, 6.0, 48}, {50, 5.0, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateLen);
        TrackPtr x = Track(60, 4 * kSecond, c.anchor * kSecond, true);
        auto t = Template(true, true, false, {Point(0, 0.0f), Point(c.templateLen, -50.0f)}, {});
        int next = 100;
        ASSERT_TRUE(ApplyTransitionTemplate(*x, *t, NoResult(), FALSE, &next));
        EXPECT_NEAR(double(x->GetFirstOutroAnchor()), double(c.expected * kSecond), 2);
        EXPECT_TRUE(x->IsOutroBeatmix());
    }
    // Never onto the intro: an intro anchor at 44 s keeps the moved anchor just after it.
    TrackPtr x = Track(60, 44 * kSecond, 50 * kSecond, true);
    ASSERT_TRUE(ApplyTransitionTemplate(*x, *Template(true, true, false, {Point(8, 0.0f)}, {}), NoResult(), FALSE,
                                        nullptr));
    EXPECT_EQ(x->GetFirstOutroAnchor(), 44 * kSecond + 1);
}

TEST(TransitionApply, AutomaticTempoPointFifteenSecondsInOrHalfWay)
{
    struct Case {
        LONGLONG intro, outro; // anchors, s
        TRANSITION_SIDE side;
        LONGLONG expected;     // s
    };
    const Case cases[] = {
        {4, 50, kTransitionIntro, 19},  // 15 s after the intro anchor
        {4, 20, kTransitionIntro, 12},  // the middle is nearer
        {4, 50, kTransitionOutro, 35},  // 15 s before the outro anchor
        {30, 50, kTransitionOutro, 40}, // the middle is nearer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TrackPtr x = Track(60, c.intro * kSecond, c.outro * kSecond, true);
        AddTempoPoint(*x, 1 * kSecond, 99.0f);
        AddTempoPoint(*x, 59 * kSecond, 98.0f);
        int next = 1;
        AddAutoTempoMarker(c.side, &next, *x);
        const auto points = MarkersOf(*x, kTransitionTempoKind);
        ASSERT_EQ(points.size(), 2u); // the one on this side is gone, the new one added
        const Found& added = points.back();
        EXPECT_EQ(added.time, c.expected * kSecond);
        EXPECT_EQ(added.value, kBpm);
        EXPECT_EQ(points.front().value, c.side == kTransitionIntro ? 98.0f : 99.0f);
    }
    // A simple side gets no point (the old ones on that side still go).
    TrackPtr simple = Track(60, 4 * kSecond, 50 * kSecond, false);
    AddTempoPoint(*simple, 1 * kSecond, 99.0f);
    AddAutoTempoMarker(kTransitionIntro, nullptr, *simple);
    EXPECT_TRUE(MarkersOf(*simple, kTransitionTempoKind).empty());
}

TEST(TransitionApply, BeatmixTemplateWithTempoOnBothSides)
{
    TrackPtr x = Track(60, 4 * kSecond, 50 * kSecond, true);
    TrackPtr y = Track(60, 4 * kSecond, 50 * kSecond, true);
    auto t = Template(true, true, false, {Point(0, 0.0f), Point(4, -50.0f)}, {Point(0, -50.0f), Point(4, 0.0f)});
    int next = 1;
    ASSERT_TRUE(ApplyTransitionTemplate(*x, *t, NoResult(), TRUE, &next));
    ASSERT_TRUE(ApplyTransitionWithAnalysis(*y, *t, NoResult(), TRUE, &next));
    ASSERT_EQ(MarkersOf(*x, kTransitionTempoKind).size(), 1u);
    EXPECT_EQ(MarkersOf(*x, kTransitionTempoKind)[0].time, 35 * kSecond);
    ASSERT_EQ(MarkersOf(*y, kTransitionTempoKind).size(), 1u);
    EXPECT_EQ(MarkersOf(*y, kTransitionTempoKind)[0].time, 19 * kSecond);
    EXPECT_GT(next, 1); // the new objects were numbered
}

} // namespace
