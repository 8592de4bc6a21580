// The clean-up of a track's anchors and markers after an edit.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "CMarker.h"
#include "CSegment.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CTrackObjContainer.h"
#include "MixTestTracks.h"
#include "TrackExtents.h"

namespace {

using namespace enginetest;

// Marker times of the kind in the current layer, in time order.
std::vector<LONGLONG> Times(const CTrackInfo& track, DWORD kinds)
{
    std::vector<LONGLONG> out;
    CTrackObjContainer* objects = track.GetCurrentObjects();
    for (LONG k = 0; k < objects->GetCount(); ++k) {
        CMarker* marker = nullptr;
        if (objects->GetAt(k)->GetMarker(&marker) && (marker->GetKind() & kinds) != 0)
            out.push_back(marker->GetStartTime());
    }
    std::sort(out.begin(), out.end());
    return out;
}

LONG AddMarker(CTrackInfo& track, LONGLONG t, DWORD kind)
{
    ITrackMarker* marker = nullptr;
    EXPECT_EQ(track.AddMarkerAtSourceTime(t, kind, &marker), S_OK);
    LONG id = -1;
    if (marker) {
        (void)marker->GetId(&id);
        marker->Release();
    }
    return id;
}

// A parameter marker outside the dropped 0xf00000 kinds.
constexpr DWORD kParameterKind = 0x1000000;

// Numbers the track's new objects (as the mix manager does before the clean-up) and cleans up.
BOOL NumberAndKeep(CTrackInfo& track)
{
    int next = 1;
    track.NumberObjects(&next);
    return KeepTrackExtents(nullptr, track);
}

struct ExtentCase {
    const char* name;
    std::function<void(CTrackInfo&)> edit;
    DWORD kinds;                    // the markers compared afterwards
    std::vector<LONGLONG> expected; // their times
};

// A 30 s primary track: main segment [0, 30 s], intro anchor 4 s, outro anchor 20 s.
TEST(TrackExtents, EachRuleAsATable)
{
    constexpr LONGLONG s = kSecond;
    const std::vector<ExtentCase> cases = {
        {"no anchors: one at the first start and one at the last end",
         [](CTrackInfo& t) { t.RemoveMarkersOfKind(MARKER_KIND_INTRO | MARKER_KIND_OUTRO); },
         MARKER_KIND_INTRO | MARKER_KIND_OUTRO, {0, 30 * s}},
        {"three intro anchors: the earliest stays",
         [](CTrackInfo& t) {
             (void)AddMarker(t, 2 * s, MARKER_KIND_INTRO);
             (void)AddMarker(t, 6 * s, MARKER_KIND_INTRO);
         },
         MARKER_KIND_INTRO, {2 * s}},
        {"a parameter marker before the last intro anchor moves onto it, one after the first outro onto that",
         [](CTrackInfo& t) {
             (void)AddMarker(t, 1 * s, kParameterKind);
             (void)AddMarker(t, 10 * s, kParameterKind);
             (void)AddMarker(t, 25 * s, kParameterKind);
         },
         MARKER_MASK_PARAMS, {4 * s, 10 * s, 20 * s}},
        {"the 0xf00000 markers go",
         [](CTrackInfo& t) {
             (void)AddMarker(t, 10 * s, MARKER_KIND_TEMPO_FIRST);
             (void)AddMarker(t, 11 * s, MARKER_KIND_TEMPO_SECOND);
         },
         0xf00000, {}},
        {"a level marker outside the main segment is removed",
         [](CTrackInfo& t) {
             (void)AddMarker(t, 31 * s, 0x10);
             (void)AddMarker(t, 29 * s, 0x10);
         },
         0xfff0, {29 * s}},
    };
    for (const ExtentCase& c : cases) {
        CTrackInfo* track = MakeTrack(120.0f, 30, 4 * s, 20 * s);
        c.edit(*track);
        EXPECT_TRUE(NumberAndKeep(*track));
        EXPECT_EQ(Times(*track, c.kinds), c.expected) << c.name;
        track->Release();
    }
}

// Of two intro anchors at the same time the one with the lower object id stays.
TEST(TrackExtents, EqualAnchorTimesKeepTheLowerId)
{
    CTrackInfo* track = MakeTrack(120.0f, 30, 4 * kSecond, 20 * kSecond);
    (void)AddMarker(*track, 4 * kSecond, MARKER_KIND_INTRO);
    int next = 100;
    track->NumberObjects(&next);
    std::vector<LONG> ids;
    CTrackObjContainer* objects = track->GetCurrentObjects();
    for (LONG k = 0; k < objects->GetCount(); ++k) {
        CMarker* marker = nullptr;
        if (objects->GetAt(k)->GetMarker(&marker) && (marker->GetKind() & MARKER_KIND_INTRO))
            ids.push_back(marker->GetId());
    }
    ASSERT_EQ(ids.size(), 2u);
    const LONG lower = std::min(ids[0], ids[1]);
    EXPECT_TRUE(KeepTrackExtents(nullptr, *track));
    ids.clear();
    for (LONG k = 0; k < objects->GetCount(); ++k) {
        CMarker* marker = nullptr;
        if (objects->GetAt(k)->GetMarker(&marker) && (marker->GetKind() & MARKER_KIND_INTRO))
            ids.push_back(marker->GetId());
    }
    EXPECT_EQ(ids, std::vector<LONG>{lower});
    track->Release();
}

TEST(TrackExtents, AnOverlayKeepsNoAnchorsOrTempoMarkers)
{
    CTrackInfo* track = MakeTrack(120.0f, 30, 4 * kSecond, 20 * kSecond);
    (void)AddMarker(*track, 10 * kSecond, kParameterKind);
    (void)AddMarker(*track, 11 * kSecond, 0x10);
    track->SetStyleFlagsWord(TRACKSTYLE_OVERLAY_WORD);
    EXPECT_TRUE(NumberAndKeep(*track));
    EXPECT_TRUE(Times(*track, MARKER_KIND_INTRO | MARKER_KIND_OUTRO | MARKER_MASK_PARAMS).empty());
    EXPECT_EQ(Times(*track, 0xfff0), std::vector<LONGLONG>{11 * kSecond});
    track->Release();
}

} // namespace

namespace {

// Three level markers at one time with unset z-orders end at t, t + 2, t + 4 in the order of
// their ids, numbered 0, 1, 2; a fourth 3 us after them moves up to keep the 2 us margin.
TEST(TrackExtents, EnvelopeMarkersAreOrderedAndSpaced)
{
    CTrackInfo* track = MakeTrack(120.0f, 30, 4 * kSecond, 20 * kSecond);
    const LONGLONG t = 10 * kSecond;
    for (int i = 0; i < 3; ++i)
        (void)AddMarker(*track, t, 0x10);
    (void)AddMarker(*track, t + 5, 0x10);
    // Automation of two parameters is spaced on its own.
    for (DWORD index : {DWORD(1), DWORD(2)}) {
        ITrackMarker* marker = nullptr;
        ASSERT_EQ(track->AddMarkerAtSourceTime(t, kEffectAutomationKind, &marker), S_OK);
        ASSERT_EQ(marker->SetParam(TRACKMARKER_PARAM_LOW12, LONG(index)), S_OK);
        marker->Release();
    }
    int next = 1;
    track->NumberObjects(&next);
    NormaliseEnvelopeMarkers(*track->GetCurrentObjects(), 0xfff0);
    NormaliseEnvelopeMarkers(*track->GetCurrentObjects(), kEffectAutomationKind);
    std::vector<std::pair<LONG, LONGLONG>> levels; // (z-order, time) by id
    std::vector<LONGLONG> automation;
    CTrackObjContainer* objects = track->GetCurrentObjects();
    std::vector<CMarker*> byId;
    for (LONG k = 0; k < objects->GetCount(); ++k) {
        CMarker* marker = nullptr;
        if (objects->GetAt(k)->GetMarker(&marker) && marker->GetKind() == 0x10)
            byId.push_back(marker);
        if (objects->GetAt(k)->GetMarker(&marker) && marker->GetKind() == kEffectAutomationKind)
            automation.push_back(marker->GetStartTime());
    }
    std::sort(byId.begin(), byId.end(), [](const CMarker* a, const CMarker* b) { return a->GetId() < b->GetId(); });
    for (CMarker* marker : byId)
        levels.emplace_back(marker->GetZOrder(), marker->GetStartTime());
    EXPECT_EQ(levels, (std::vector<std::pair<LONG, LONGLONG>>{{0, t}, {1, t + 2}, {2, t + 4}, {3, t + 6}}));
    EXPECT_EQ(automation, (std::vector<LONGLONG>{t, t}));
    track->Release();
}

} // namespace

namespace {

// An intro level marker with a property word marks the intro custom; an outro one marks the
// outro custom and clears style bit 20. Without property words nothing is marked.
TEST(TrackExtents, SetPropertyWordsMarkTransitionsCustom)
{
    for (bool set : {false, true}) {
        CTrackInfo* track = MakeTrack(120.0f, 30, 4 * kSecond, 20 * kSecond);
        track->SetStyleBit20(TRUE);
        for (DWORD kind : {DWORD(0x80), DWORD(0x100)}) {
            ITrackMarker* marker = nullptr;
            ASSERT_EQ(track->AddMarkerAtSourceTime(10 * kSecond, kind, &marker), S_OK);
            ASSERT_EQ(marker->SetParam(TRACKMARKER_PARAM_WORD, set ? 1 : 0), S_OK);
            marker->Release();
        }
        int next = 1;
        track->NumberObjects(&next);
        EXPECT_TRUE(KeepTrackExtents(nullptr, *track));
        EXPECT_EQ(track->IsIntroCustom(), set ? TRUE : FALSE);
        EXPECT_EQ(track->IsOutroCustom(), set ? TRUE : FALSE);
        EXPECT_EQ(track->HasStyleBit20(), set ? FALSE : TRUE);
        track->Release();
    }
}

} // namespace

namespace {

// The track's one main segment.
CSegment* MainSegment(const CTrackInfo& track)
{
    CTrackObjContainer* objects = track.GetCurrentObjects();
    for (LONG k = 0; k < objects->GetCount(); ++k) {
        CSegment* s = nullptr;
        if (objects->GetAt(k)->GetSegment(&s) && s->GetKind() == SEGMENT_KIND_PLAIN)
            return s;
    }
    ADD_FAILURE() << "no main segment";
    return nullptr;
}

struct SegmentCase {
    const char* name;
    bool withSource;
    std::function<void(CTrackInfo&)> edit;
    LONGLONG start; // the main segment afterwards
    LONGLONG end;
};

// Against the track as it stood before the edit: main segment [5 s, 30 s], intro anchor 6 s,
// outro anchor 20 s. The main segment grows to hold markers when the edit left it alone, to
// hold the intro anchors when the edit moved it, and stays when the edit resized it.
TEST(TrackExtents, TheMainSegmentFollowsTheEdit)
{
    constexpr LONGLONG s = kSecond;
    const std::vector<SegmentCase> cases = {
        {"untouched: a level marker 1 s before the start pulls the start to 2 us before it", true,
         [](CTrackInfo& t) { (void)AddMarker(t, 4 * s, 0x10); }, 4 * s - 2, 30 * s},
        {"untouched: a label after the end pushes the end to 2 us after it", true,
         [](CTrackInfo& t) { (void)AddMarker(t, 31 * s, MARKER_KIND_LABEL); }, 5 * s, 31 * s + 2},
        {"untouched, markers inside: nothing moves", true, [](CTrackInfo& t) { (void)AddMarker(t, 10 * s, 0x10); },
         5 * s, 30 * s},
        {"moved: the intro anchor 1 us after the new start pulls it to 2 us before the anchor", true,
         [](CTrackInfo& t) { MainSegment(t)->SetRange(6 * s - 1, 31 * s - 1); }, 6 * s - 2, 31 * s - 1},
        {"moved: the intro anchor 2 us after the new start moves nothing", true,
         [](CTrackInfo& t) { MainSegment(t)->SetRange(6 * s - 2, 31 * s - 2); }, 6 * s - 2, 31 * s - 2},
        {"resized: nothing moves", true, [](CTrackInfo& t) { MainSegment(t)->SetRange(6 * s - 1, 30 * s); },
         6 * s - 1, 30 * s},
        {"no source: nothing moves", false, [](CTrackInfo& t) { MainSegment(t)->SetRange(6 * s - 1, 31 * s - 1); },
         6 * s - 1, 31 * s - 1},
    };
    for (const SegmentCase& c : cases) {
        CTrackInfo* track = MakeTrack(120.0f, 40, 6 * s, 20 * s);
        MainSegment(*track)->SetRange(5 * s, 30 * s);
        CTrackInfo* source = new CTrackInfo();
        ASSERT_EQ(source->CopyFrom(track), S_OK);
        c.edit(*track);
        int next = 1;
        track->NumberObjects(&next);
        EXPECT_TRUE(KeepTrackExtents(c.withSource ? source : nullptr, *track));
        CSegment* main = MainSegment(*track);
        ASSERT_NE(main, nullptr) << c.name;
        EXPECT_EQ(main->GetStartTime(), c.start) << c.name;
        EXPECT_EQ(main->GetEndTime(), c.end) << c.name;
        source->Release();
        track->Release();
    }
}

// A moved start keeps the audio in place: the file offset moves with it (the other way for a
// reversed segment).
TEST(TrackExtents, AMovedStartMovesTheFileOffset)
{
    for (bool reversed : {false, true}) {
        CTrackInfo* track = MakeTrack(120.0f, 40, 6 * kSecond, 20 * kSecond);
        CSegment* main = MainSegment(*track);
        main->SetRange(5 * kSecond, 30 * kSecond);
        if (reversed)
            ASSERT_EQ(main->SetFlags(main->GetFlagsWord() | TRACKRANGE_FLAG_REVERSED), S_OK);
        main->SetFileOffset(10 * kSecond);
        SetFirstSegmentStart(*track, 4 * kSecond);
        EXPECT_EQ(main->GetStartTime(), 4 * kSecond);
        EXPECT_EQ(main->GetFileOffset(), reversed ? 11 * kSecond : 9 * kSecond);
        SetLastSegmentEnd(*track, 33 * kSecond);
        EXPECT_EQ(main->GetEndTime(), 33 * kSecond);
        track->Release();
    }
}

// Anchors move to the nearest whole measure of the track's own beat map (2 s at 120 BPM);
// other markers stay.
TEST(TrackExtents, SnapBeatMarkersPutsAnchorsOnMeasures)
{
    CTrackInfo* track = MakeTrack(120.0f, 40, 6 * kSecond + 900000, 20 * kSecond - 900000);
    // The beat grid of its tempo.
    ASSERT_EQ(track->ApplyTempo(120.0f), S_OK);
    CMusicTime zero(0.0);
    LONGLONG origin = 0;
    ASSERT_EQ(track->GetBeatMap().MusicTimeToSourceTime(zero, &origin), S_OK);
    (void)AddMarker(*track, 9 * kSecond + 300000, 0x4);
    (void)AddMarker(*track, 9 * kSecond, 0x10);
    EXPECT_TRUE(SnapBeatMarkers(*track));
    // Each to the nearer of the two measure starts around it.
    const auto measureOf = [&](LONGLONG t) { return double(t - origin) / double(2 * kSecond); };
    const std::vector<LONGLONG> anchors = Times(*track, MARKER_KIND_INTRO | MARKER_KIND_OUTRO);
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_NEAR(measureOf(anchors[0]), std::round(measureOf(6 * kSecond + 900000)), 1e-6);
    EXPECT_NEAR(measureOf(anchors[1]), std::round(measureOf(20 * kSecond - 900000)), 1e-6);
    const std::vector<LONGLONG> kind4 = Times(*track, 0x4);
    ASSERT_EQ(kind4.size(), 1u);
    EXPECT_NEAR(measureOf(kind4[0]), std::round(measureOf(9 * kSecond + 300000)), 1e-6);
    EXPECT_EQ(Times(*track, 0x10), std::vector<LONGLONG>{9 * kSecond});
    track->Release();
}

} // namespace
