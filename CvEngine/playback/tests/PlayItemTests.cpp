// Play items built from a hand-made three-track mix (a primary with an overlay after it and a
// second primary), the play list's length and boundaries, the preview/playback mutes and the
// strip solo table.
#include <gtest/gtest.h>

#include "CEfxChain.h"
#include "CMarker.h"
#include "CPlayItem.h"
#include "CPlayList.h"
#include "CSoloMuteState.h"
#include "PlaybackTestTracks.h"

namespace {

CMarker* AddMarker(CTrackLayer* layer, DWORD kind, LONGLONG source, float value, LONG instance = 0, LONG param = 0)
{
    CMarker* marker = nullptr;
    EXPECT_EQ(layer->GetObjects().AddMarker(kind, &marker), S_OK);
    marker->SetTime(source);
    marker->SetValue(kind == MARKER_KIND_EFFECT ? TRACKMARKER_VALUE_EFFECT : TRACKMARKER_VALUE_GAIN, value);
    if (kind == MARKER_KIND_EFFECT) {
        marker->SetParam(TRACKMARKER_PARAM_HIGH20, instance);
        marker->SetParam(TRACKMARKER_PARAM_LOW12, param);
    }
    return marker;
}

// Source time s of a 120-BPM track placed at mix time mixAt with source speed rate.
LONGLONG MixOf(LONGLONG mixAt, double rate, LONGLONG s)
{
    return mixAt + LONGLONG(double(s) / rate);
}

struct Mix {
    TrackPtr primary;
    TrackPtr overlay;
    TrackPtr second;
};

// Track 1: primary at mix 0, own tempo (rate 1), 30 s, level/treble automation and two effect
// parameters, a loop, aux value -250 (gain -2.5 dB), ends the stream at its outro anchor.
// Track 2: overlay from mix 10 s on strip 1, rate 1.05, a second layer with its own level
// point; the strip is not audible. Track 3: primary from mix 28 s, no automation.
Mix MakeMix()
{
    Mix mix{NewTrack(30000000), NewTrack(12000000), NewTrack(30000000)};

    CTrackInfo* a = mix.primary.get();
    a->SetStyleFlagsWord(TRACKSTYLE_PRIMARY_WORD);
    a->SetTrackId(11);
    a->SetCatalogId(101);
    a->SetStripIndex(0);
    a->SetStripSpan(0, 19000000);
    a->SetPlayRange(0, 20000000, 0);
    a->SetAuxValue(-250);
    CTrackLayer* la = LayerOf(a, 0);
    AddSegment(la, 0, 30000000);
    PlaceGrid(la, 120.0, 30000000, 0, 0, 1.0);
    AddMarker(la, 0x20, 4000000, -6.0f);          // level
    AddMarker(la, MARKER_KIND_TREBLE, 1000000, 3.0f);
    AddMarker(la, 0x20, 2000000, 0.0f);
    AddMarker(la, MARKER_KIND_EFFECT, 9000000, 0.9f, 7, 2);
    AddMarker(la, MARKER_KIND_EFFECT, 3000000, 0.1f, 7, 2);
    AddMarker(la, MARKER_KIND_EFFECT, 5000000, 0.5f, 5, 1);
    AddMarker(la, MARKER_KIND_EFFECT, 4000000, 0.4f, 7, 1);
    AddMarker(la, MARKER_KIND_LOOP_START, 8000000, 0.0f);
    AddMarker(la, MARKER_KIND_LOOP_END, 12000000, 0.0f);
    la->GetObjects().AddOutroAnchor(26000000);
    a->SetStyleBit20(TRUE);

    CTrackInfo* b = mix.overlay.get();
    b->SetStyleFlagsWord(TRACKSTYLE_OVERLAY_WORD);
    b->SetTrackId(12);
    b->SetCatalogId(102);
    b->SetStripIndex(1);
    b->SetStripAudible(0);
    b->SetPlayRange(0, 0, 0);
    CTrackLayer* lb = LayerOf(b, 0);
    AddSegment(lb, 0, 6000000);
    PlaceGrid(lb, 120.0, 12000000, 10000000, 0, 1.05);
    AddMarker(lb, MARKER_KIND_BASS, 2100000, -12.0f);
    CTrackLayer* lb2 = LayerOf(b, 1);
    AddSegment(lb2, 6000000, 12000000);
    PlaceGrid(lb2, 120.0, 12000000, 10000000, 0, 1.05);
    AddMarker(lb2, 0x40, 7000000, -3.0f);

    CTrackInfo* c = mix.second.get();
    c->SetStyleFlagsWord(TRACKSTYLE_PRIMARY_WORD);
    c->SetTrackId(13);
    c->SetCatalogId(103);
    c->SetStripIndex(2);
    c->SetPlayRange(20000001, 50000000, 0);
    CTrackLayer* lc = LayerOf(c, 0);
    AddSegment(lc, 0, 30000000);
    PlaceGrid(lc, 120.0, 30000000, 28000000, 0, 1.0);
    return mix;
}

CSmartPtr<CPlayItem> ItemOf(CTrackInfo* track, BOOL forceEnabled = FALSE)
{
    CSmartPtr<CPlayItem> item(new CPlayItem);
    EXPECT_EQ(item->SetTrack(track, nullptr, CCVString(u"/music/a.wav")), S_OK);
    EXPECT_EQ(BuildTrackPlayback(track, item.Get(), forceEnabled), S_OK);
    return item;
}

} // namespace

TEST(PlayItem, InitialValues)
{
    CSmartPtr<CPlayItem> item(new CPlayItem);
    EXPECT_EQ(item->GetTrackId(), -1);
    EXPECT_EQ(item->GetCatalogId(), -1);
    EXPECT_EQ(item->IsEnabled(), 1);
    EXPECT_FALSE(item->IsSilent());
    LONGLONG s = 1;
    LONGLONG e = 1;
    EXPECT_EQ(item->GetPlayRange(&s, &e), S_FALSE);
    EXPECT_EQ(item->GetLoopRange(&s, &e), S_FALSE);
    EXPECT_NE(item->GetEfxChainPointer(), nullptr);
}

TEST(PlayItem, FieldsFromThePrimaryTrack)
{
    Mix mix = MakeMix();
    CSmartPtr<CPlayItem> item = ItemOf(mix.primary.get());
    EXPECT_EQ(item->GetTrackId(), 11);
    EXPECT_EQ(item->GetCatalogId(), 101);
    EXPECT_EQ(item->GetStrip(), 0);
    EXPECT_TRUE(item->GetMusicFilePath() == CCVString(u"/music/a.wav"));
    LONGLONG s = 0;
    LONGLONG e = 0;
    EXPECT_EQ(item->GetStartRange(&s), S_FALSE);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(item->GetEndRange(&e), S_FALSE);
    EXPECT_EQ(e, 30000000);
    EXPECT_EQ(item->GetPlayRange(&s, &e), S_OK);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 20000000);
    EXPECT_EQ(item->GetInnerRange(&s, &e), S_OK);
    EXPECT_EQ(e, 19000000);
    EXPECT_EQ(item->GetLoopRange(&s, &e), S_OK);
    EXPECT_EQ(s, 8000000);
    EXPECT_EQ(e, 12000000);
    float gain = 0.0f;
    EXPECT_EQ(item->GetGain(&gain), S_OK);
    EXPECT_FLOAT_EQ(gain, -2.5f);
    EXPECT_EQ(item->EndsStream(), 1);
    EXPECT_EQ(item->GetStopTime(), 26000000);
    EXPECT_EQ(item->IsEnabled(), 1);
}

TEST(PlayItem, EnvelopePointsInTimeOrderAtMixTimes)
{
    Mix mix = MakeMix();
    CSmartPtr<CPlayItem> item = ItemOf(mix.primary.get());
    const struct {
        LONGLONG time;
        float value;
        DWORD kind;
    } expected[] = {{1000000, 3.0f, MARKER_KIND_TREBLE}, {2000000, 0.0f, 0x20}, {4000000, -6.0f, 0x20}};
    ASSERT_EQ(item->EnvelopePoints().GetCount(), 3);
    for (LONG i = 0; i < 3; ++i) {
        EXPECT_EQ(item->EnvelopePoints()[i].time, expected[i].time) << i;
        EXPECT_FLOAT_EQ(item->EnvelopePoints()[i].value, expected[i].value) << i;
        EXPECT_EQ(item->EnvelopePoints()[i].kind, expected[i].kind) << i;
    }

    CVectorArray<PLAYITEM_ENVELOPE_POINT> level;
    EXPECT_FALSE(item->GetEnvelopePoints(0, 0, MARKER_MASK_LEVEL, level));
    EXPECT_EQ(level.GetCount(), 2);
    CVectorArray<PLAYITEM_ENVELOPE_POINT> window;
    EXPECT_FALSE(item->GetEnvelopePoints(1000000, 2000000, MARKER_MASK_LEVEL_EQ, window));
    ASSERT_EQ(window.GetCount(), 2); // both ends belong to the window
    CVectorArray<PLAYITEM_ENVELOPE_POINT> none;
    EXPECT_TRUE(item->GetEnvelopePoints(4000001, 9000000, MARKER_MASK_LEVEL_EQ, none));
    EXPECT_TRUE(item->GetEnvelopePoints(0, 0, MARKER_KIND_BASS, none));

    PLAYITEM_ENVELOPE_POINT p{};
    EXPECT_EQ(item->GetEnvelopePointAt(2500000, MARKER_MASK_LEVEL, &p), S_OK);
    EXPECT_EQ(p.time, 4000000);
    EXPECT_EQ(item->GetEnvelopePointAt(2000000, MARKER_MASK_LEVEL, &p), S_OK);
    EXPECT_EQ(p.time, 2000000);
    EXPECT_EQ(item->GetEnvelopePointAt(9000000, MARKER_MASK_LEVEL, &p), S_OK); // after the last
    EXPECT_EQ(p.time, 4000000);
    EXPECT_FLOAT_EQ(p.value, -6.0f);
    EXPECT_EQ(item->GetEnvelopePointAt(9000000, MARKER_KIND_BASS, &p), S_FALSE);
    EXPECT_EQ(p.time, 0);
    EXPECT_EQ(p.value, 0.0f);
    EXPECT_EQ(p.kind, DWORD(MARKER_KIND_BASS));
}

TEST(PlayItem, EffectPointsByInstanceParameterAndTime)
{
    Mix mix = MakeMix();
    CSmartPtr<CPlayItem> item = ItemOf(mix.primary.get());
    CVectorArray<PLAYITEM_EFFECT_POINT> points;
    item->GetEffectPoints(points);
    const PLAYITEM_EFFECT_POINT expected[] = {
        {5000000, 0.5f, 5, 1}, {4000000, 0.4f, 7, 1}, {3000000, 0.1f, 7, 2}, {9000000, 0.9f, 7, 2}};
    ASSERT_EQ(points.GetCount(), 4);
    for (LONG i = 0; i < 4; ++i) {
        EXPECT_EQ(points[i].time, expected[i].time) << i;
        EXPECT_FLOAT_EQ(points[i].value, expected[i].value) << i;
        EXPECT_EQ(points[i].instance, expected[i].instance) << i;
        EXPECT_EQ(points[i].paramIndex, expected[i].paramIndex) << i;
    }
}

TEST(PlayItem, OverlayTakesPointsOfEveryLayerAtItsPlacement)
{
    Mix mix = MakeMix();
    CSmartPtr<CPlayItem> item = ItemOf(mix.overlay.get());
    ASSERT_EQ(item->EnvelopePoints().GetCount(), 2);
    // Source 2.1 s and 7 s of a track running 1.05 times as fast from mix 10 s (the beat
    // map's own rounding gives a few microseconds).
    EXPECT_NEAR(double(item->EnvelopePoints()[0].time), double(MixOf(10000000, 1.05, 2100000)), 5.0);
    EXPECT_EQ(item->EnvelopePoints()[0].kind, DWORD(MARKER_KIND_BASS));
    EXPECT_NEAR(double(item->EnvelopePoints()[1].time), double(MixOf(10000000, 1.05, 7000000)), 5.0);
    EXPECT_EQ(item->GetStrip(), 1);
    EXPECT_EQ(item->EndsStream(), 0);
    EXPECT_EQ(item->GetStopTime(), 0);
    // The strip is not audible: the item is silent unless the caller forces it on.
    EXPECT_EQ(item->IsEnabled(), 0);
    EXPECT_TRUE(item->IsSilent());
    CSmartPtr<CPlayItem> forced = ItemOf(mix.overlay.get(), TRUE);
    EXPECT_EQ(forced->IsEnabled(), 1);
    EXPECT_FALSE(forced->IsSilent());
}

TEST(PlayItem, MutedAndEffectChainHandOver)
{
    CSmartPtr<CPlayItem> item(new CPlayItem);
    EXPECT_EQ(item->SetMuted(TRUE), S_OK);
    EXPECT_TRUE(item->IsSilent());
    EXPECT_EQ(item->SetMuted(TRUE), S_FALSE);
    EXPECT_EQ(item->SetMuted(FALSE), S_OK);

    CEfxChain* chain = new CEfxChain; // the caller's previous chain: released by the hand-over
    EXPECT_EQ(item->GetEfxChain(&chain), S_OK);
    EXPECT_EQ(chain, item->GetEfxChainPointer());
    EXPECT_EQ(item->GetEfxChain(&chain), S_OK); // the same chain: nothing counted twice
    chain->Release();
    EXPECT_EQ(item->GetEfxChain(nullptr), E_POINTER);
}

TEST(PlayList, LengthBoundariesAndMutes)
{
    Mix mix = MakeMix();
    CVectorArray<CSmartPtr<CPlayItem>> items;
    items.Add(ItemOf(mix.primary.get()));
    items.Add(ItemOf(mix.overlay.get()));
    items.Add(ItemOf(mix.second.get()));
    CPlayList list;
    EXPECT_EQ(list.GetLength(), 0);
    list.SetItems(items);
    EXPECT_EQ(list.GetLength(), 58000000);

    LONGLONG b = -1;
    EXPECT_EQ(list.GetNextBoundary(0, &b), S_OK); // strictly after t: not the first item's 0
    EXPECT_EQ(b, 20000001);
    EXPECT_EQ(list.GetNextBoundary(20000001, &b), S_FALSE);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(list.GetPreviousBoundary(30000000, &b), S_OK); // the current item does not count
    EXPECT_EQ(b, 0);
    EXPECT_EQ(list.GetPreviousBoundary(50000001, &b), S_OK);
    EXPECT_EQ(b, 20000001);
    EXPECT_EQ(list.GetPreviousBoundary(20000000, &b), S_FALSE);

    // The overlay's (0, 0) play range is never a boundary; items of a copy outlive the list.
    CVectorArray<CSmartPtr<CPlayItem>> copy;
    list.GetItems(copy);
    list.SetItems(CVectorArray<CSmartPtr<CPlayItem>>());
    items.RemoveAll();
    ASSERT_EQ(copy.GetCount(), 3);
    EXPECT_EQ(copy[2]->GetTrackId(), 13);
    list.SetItems(copy);

    copy[1]->SetPreviewItem(1);
    EXPECT_EQ(list.SetPlaybackMutes(), S_OK);
    EXPECT_EQ(copy[0]->IsMuted(), 0);
    EXPECT_EQ(copy[1]->IsMuted(), 1);
    EXPECT_EQ(list.SetPlaybackMutes(), S_FALSE);
    EXPECT_EQ(list.SetPreviewMutes(), S_OK);
    EXPECT_EQ(copy[0]->IsMuted(), 1);
    EXPECT_EQ(copy[1]->IsMuted(), 0);
    EXPECT_EQ(copy[2]->IsMuted(), 1);
}

TEST(PlayList, EdgeCases)
{
    struct Range {
        LONGLONG start, end, playStart, playEnd;
    };
    const Range ranges[] = {{0, 5000000, 0, 9}, {0, 3000000, 10, 19}, {-7, -2, 20, 29}, {0, 1, 0, 0}};
    CVectorArray<CSmartPtr<CPlayItem>> items;
    for (const Range& r : ranges) {
        CSmartPtr<CPlayItem> item(new CPlayItem);
        item->SetStart(r.start);
        item->SetEnd(r.end);
        item->SetPlayRange(r.playStart, r.playEnd);
        items.Add(item);
    }
    CPlayList list;
    list.SetItems(items);
    EXPECT_EQ(list.GetLength(), 5000000);
    LONGLONG b = 0;
    EXPECT_EQ(list.GetPreviousBoundary(25, &b), S_OK);
    EXPECT_EQ(b, 10);
    EXPECT_EQ(list.GetNextBoundary(10, &b), S_OK);
    EXPECT_EQ(b, 20);
    EXPECT_EQ(list.GetNextBoundary(-1, &b), S_OK);
    EXPECT_EQ(b, 0); // the first item's start 0 is a boundary (its range is not (0, 0))
    EXPECT_EQ(list.GetPreviousBoundary(10, &b), S_OK);
    EXPECT_EQ(b, 0);

    CPlayList negative;
    CVectorArray<CSmartPtr<CPlayItem>> one;
    one.Add(items[2]);
    negative.SetItems(one);
    EXPECT_EQ(negative.GetLength(), 0);
}

TEST(SoloMuteState, Table)
{
    CSoloMuteState state;
    state.SetStripCount(4);
    struct Step {
        int toggle;       // strip to toggle, -1 none
        int audible[5];   // strips 0..3 and one past the end
    };
    const Step steps[] = {
        {-1, {1, 1, 1, 1, 1}},
        {2, {0, 0, 1, 0, 1}},  // solo on strip 2 mutes the others
        {0, {1, 0, 1, 0, 1}},  // two soloed strips sound together
        {2, {1, 0, 0, 0, 1}},
        {0, {1, 1, 1, 1, 1}},  // no solo left: every strip sounds
        {9, {1, 1, 1, 1, 1}},  // past the end: ignored
    };
    for (const Step& s : steps) {
        if (s.toggle >= 0)
            state.ToggleSolo(unsigned(s.toggle));
        for (unsigned i = 0; i < 5; ++i)
            EXPECT_EQ(state.IsAudible(i), s.audible[i]) << "toggle " << s.toggle << " strip " << i;
    }

    state.ToggleSolo(3);
    int solo = -1;
    int mute = -1;
    int audible = -1;
    EXPECT_EQ(state.GetStrip(3, &solo, &mute, &audible), S_OK);
    EXPECT_EQ(solo, 1);
    EXPECT_EQ(mute, 0);
    EXPECT_EQ(audible, 1);
    EXPECT_EQ(state.GetStrip(4, &solo, &mute, &audible), E_FAIL);

    // Shrinking drops the soloed strip: the rest sound again. Growing adds audible strips.
    state.SetStripCount(3);
    EXPECT_EQ(state.IsAudible(0), 1);
    state.ToggleSolo(1);
    state.SetStripCount(6);
    EXPECT_EQ(state.IsAudible(1), 1);
    EXPECT_EQ(state.IsAudible(5), 0);
    state.Reset();
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(state.IsAudible(i), 1);
}
