// Dragging segments, markers and envelope points: what each drag commits to the owner, the
// limits that hold, and the value-to-pixel mapping of the envelopes.
#include <cmath>
#include <limits>

#include "TimelineFixture.h"

namespace {

// At 64 pixels per measure a pixel spans 0.015625 measure. The edge cases use it as the shortest
// length a segment can be dragged down to, so it has to follow the fixture's zoom level.
constexpr double kPixel = 1.0 / 64.0;  // one pixel's time in the standard view

}  // namespace

class TimelineSegmentTest : public TimelineTest {
protected:
    // Track 1 in strip 1 (rows 78..137): segment 100 over measures 1..4.
    void AddSegment(int flags)
    {
        AddTrackWithSegment(1, 1, 1.0, 4.0, 100, flags);
    }
    // Needs AddSegment first: track 1 is looked up in strip 1 and its first segment is taken
    // without a check for an empty list.
    CCvTimelineSegment* Segment() { return ctrl.Strip(1)->Track(1)->Segments()[0].Get(); }
    std::vector<double> Committed()
    {
        // The last commit wins when a test drags more than once. With no commit at all the result
        // is empty, which callers must check before indexing.
        auto calls = owner.Calls("OnSegmentChanged");
        return calls.empty() ? std::vector<double>{} : calls.back().times;
    }
};

TEST_F(TimelineSegmentTest, FirstMoveOfAHandleDragMovesNothing)
{
    AddSegment(0);
    ctrl.OnLButtonDown(0, X(2.0), HandleY(1));
    // Ten pixels are enough to enter drag mode 3, yet the start stays at 1.0, because the move
    // that starts a drag is not applied to the segment.
    ctrl.OnMouseMove(X(2.0) + 10, HandleY(1));
    EXPECT_EQ(ctrl.DragMode(), 3);
    EXPECT_EQ(Segment()->Start().GetMeasures(), 1.0);
    // The shift counts from the press, not from the move that started the drag: 32 / 64 = 0.5
    // measure, whereas counting from the first move would give 22 / 64, about 0.34.
    ctrl.OnMouseMove(X(2.0) + 32, HandleY(1));
    EXPECT_EQ(Segment()->Start().GetMeasures(), 1.5);
    EXPECT_EQ(Segment()->End().GetMeasures(), 4.5);
    ctrl.OnLButtonUp(0, X(2.0) + 32, HandleY(1));
    EXPECT_EQ(owner.Commits(), (std::vector<std::string>{"OnSegmentChanged", "OnEditsDone"}));
    EXPECT_EQ(owner.Calls("OnSegmentChanged")[0].value, 100);
    // Start and end both moved by 0.5. The last two values, the offset shifts, stay 0 because
    // moving a whole segment leaves its content in place relative to its edges.
    EXPECT_EQ(Committed(), (std::vector<double>{1.5, 4.5, 0.5, 0.5, 0.0, 0.0}));
}

TEST_F(TimelineSegmentTest, SnappedDragPutsTheStartOnTheGrid)
{
    AddSegment(0);
    ctrl.SetSnapGrid(kSnapUnit1Measure);
    ctrl.SetSnapEnabled(TRUE);
    // Unsnapped, the start would land on 1.625. It goes to 2.0 instead, and the end follows by the
    // same full measure to 5.0, so the length of 3 is kept.
    Drag(X(2.0), HandleY(1), X(2.0) + 40, HandleY(1));  // 0.625 measure
    EXPECT_EQ(Committed(), (std::vector<double>{2.0, 5.0, 1.0, 1.0, 0.0, 0.0}));
}

struct EdgeCase {
    const char* name;
    // Value 2 lets the lower half of an edge change the length. The upper half still crops, as
    // start_crop_on_length_segment shows with the same flag.
    int flags;
    double fromMeasure;
    bool lengthRow;  // grab the lower (length) half of the edge
    double toMeasure;
    // Cropping moves the matching offset along with the edge: start_crop gives start shift 1 and
    // offset shift 1. A length change leaves both offsets at 0, as in start_length. The order is
    // that of the arguments logged by the fake owner's OnSegmentChanged.
    std::vector<double> result;  // start, end, start shift, end shift, start offset shift, end offset shift
};

class TimelineEdgeTest : public TimelineSegmentTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(TimelineEdgeTest, EdgeDragCommits)
{
    const EdgeCase& c = GetParam();
    AddSegment(c.flags);
    const RECT lane = StripRect(1);
    // In a lane from 78 to 138 these are row 130 for the length half and row 98 for the crop half,
    // both below the handle row at 84.
    const int y = c.lengthRow ? lane.bottom - 8 : lane.top + 20;
    Drag(X(c.fromMeasure), y, X(c.toMeasure), y);
    const std::vector<double> got = Committed();
    // Stops the test here when nothing was committed, since the loop below would otherwise index
    // an empty vector.
    ASSERT_EQ(got.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(got[i], c.result[i], 1e-12) << "t" << i;
    // Holds even when an edge is dragged past the other one: start_past_end aims at 6 but ends at
    // 4 - 1/64 = 3.984375, a shift of 2.984375.
    EXPECT_LT(got[0], got[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, TimelineEdgeTest,
    ::testing::Values(EdgeCase{"start_crop", 0, 1.0, false, 2.0, {2, 4, 1, 0, 1, 0}},
                      EdgeCase{"end_crop", 0, 4.0, false, 3.0, {1, 3, 0, -1, 0, -1}},
                      EdgeCase{"start_length", 2, 1.0, true, 2.0, {2, 4, 1, 0, 0, 0}},
                      EdgeCase{"end_length", 2, 4.0, true, 5.0, {1, 5, 0, 1, 0, 0}},
                      EdgeCase{"start_crop_on_length_segment", 2, 1.0, false, 2.0, {2, 4, 1, 0, 1, 0}},
                      // Past the other end: one pixel's time short of it.
                      EdgeCase{"start_past_end", 0, 1.0, false, 6.0, {4 - kPixel, 4, 3 - kPixel, 0, 3 - kPixel, 0}},
                      EdgeCase{"end_before_start", 0, 4.0, false, 0.0, {1, 1 + kPixel, 0, kPixel - 3, 0, kPixel - 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimelineSegmentTest, LockedHandleSelectsButNeitherTipsNorDrags)
{
    ctrl.Texts().text[13] = QStringLiteral("Adjust Segment Position");
    // Without this segment the missing tip further down would prove little. Hovering it adds one
    // tip, and that count must then stay at 1 over the locked handle.
    AddTrackWithSegment(2, 2, 1.0, 4.0, 200, 0);  // an unlocked one for contrast
    ctrl.OnMouseMove(X(2.0), HandleY(2));
    EXPECT_EQ(ctrl.HoverKind(), kTlKindSegmentHandle);
    ASSERT_EQ(window.tips.size(), 1u);

    AddSegment(kTlSegmentLocked);
    ctrl.OnMouseMove(X(2.0), HandleY(1));
    EXPECT_EQ(ctrl.HoverKind(), kTlKindOther);
    EXPECT_EQ(window.tips.size(), 1u);
    Drag(X(2.0), HandleY(1), X(3.0), HandleY(1));
    EXPECT_TRUE(owner.Calls("OnSegmentChanged").empty());
    EXPECT_EQ(Segment()->Start().GetMeasures(), 1.0);
    // The press still selects: the selection list holds the handle object, while the segment
    // itself reports being selected.
    ASSERT_EQ(ctrl.Selection().size(), 1u);
    EXPECT_EQ(ctrl.Selection()[0].Get(), Segment()->GetHandle().Get());
    EXPECT_TRUE(Segment()->GetSelected());
}

TEST_F(TimelineSegmentTest, PartlyHiddenSegmentPaintsFromLeftOfTheTrackArea)
{
    AddTrackWithSegment(1, 1, -2.0, 4.0, 100);
    CRecordingDrawUtil d;
    PaintRecorded(d);
    // The plot is requested from at least one pixel before measure 0, although the segment itself
    // starts at -2. The rectangle is clipped to 230 and the drawing begins at 229, just outside
    // the track area.
    EXPECT_LE(owner.plotStart, -kPixel);
    const RECT r = Segment()->GetRect();
    EXPECT_EQ(r.left, kLeft);
    EXPECT_GE(d.Find("MoveTo", {kLeft - 1, r.bottom}), 0);
}

// ---- envelopes ---------------------------------------------------------------------------------

struct GainCase {
    int kind;
    float value;
    int y;
};

// Markers are built directly with an area of their own, so these cases depend on neither the
// control nor its zoom.
class TimelineGainMappingTest : public ::testing::TestWithParam<GainCase> {};

TEST_P(TimelineGainMappingTest, ValueToYInAHundredPixelArea)
{
    const GainCase& c = GetParam();
    CCvTimelineGainMarker point(1, c.kind, c.value, CMusicTime());
    point.SetArea(RECT{0, 0, 100, 100});  // h = 92, 0 dB 73 pixels above the bottom band
    EXPECT_EQ(point.ValueToY(c.value), c.y);
}

constexpr float kInf = std::numeric_limits<float>::infinity();
// The usable rows run from 96 up to 4, and values beyond the range are clamped to them: 12 dB
// gives 4 like 10 dB, and infinities go to the matching end. NaN falls to the bottom. The decibel
// scale is not one straight line: -25 dB at 61 is about halfway between 96 and 27, the lower edge
// of the band that reads back as 0 dB, not halfway to 23. Effect values are linear from 0 to 1, so
// 0.5 gives 96 - 46 = 50.
INSTANTIATE_TEST_SUITE_P(
    Values, TimelineGainMappingTest,
    ::testing::Values(GainCase{kTlGainVolume, 0.0f, 23}, GainCase{kTlGainVolume, -50.0f, 96},
                      GainCase{kTlGainVolume, 10.0f, 4}, GainCase{kTlGainVolume, 12.0f, 4},
                      GainCase{kTlGainVolume, -60.0f, 96}, GainCase{kTlGainVolume, -25.0f, 61},
                      GainCase{kTlGainVolume, 5.0f, 12}, GainCase{kTlGainTreble, std::nanf(""), 96},
                      GainCase{kTlGainVolume, kInf, 4}, GainCase{kTlGainVolume, -kInf, 96},
                      GainCase{kTlGainEffect, 0.5f, 50}, GainCase{kTlGainEffect, 2.0f, 4},
                      GainCase{kTlGainEffect, -1.0f, 96}, GainCase{kTlGainEffect, std::nanf(""), 96}));

TEST(TimelineGainMapping, YToValueHasADeadBandAroundZero)
{
    CCvTimelineGainMarker point(1, kTlGainVolume, 0.0f, CMusicTime());
    point.SetArea(RECT{0, 0, 100, 100});
    // Rows 19 to 27, four on each side of the 0 dB row 23, all read as exactly 0. This lets a
    // small vertical wobble during a drag keep the point at 0 dB. Rows 18 and 28 are the first
    // with a sign.
    for (int y = 96 - 77; y <= 96 - 69; ++y)
        EXPECT_EQ(point.YToValue(y), 0.0f) << y;
    EXPECT_GT(point.YToValue(96 - 78), 0.0f);
    EXPECT_LT(point.YToValue(96 - 68), 0.0f);
    EXPECT_EQ(point.YToValue(96), -50.0f);
    EXPECT_EQ(point.YToValue(4), 10.0f);
    CCvTimelineGainMarker effect(2, kTlGainEffect, 0.0f, CMusicTime());
    effect.SetArea(RECT{0, 0, 100, 100});
    // Effect values have no dead band. Rows 2 and 98 lie in the four-pixel margins and clamp to 1
    // and 0.
    EXPECT_FLOAT_EQ(effect.YToValue(50), 0.5f);
    EXPECT_EQ(effect.YToValue(2), 1.0f);
    EXPECT_EQ(effect.YToValue(98), 0.0f);
}

TEST(TimelineGainMapping, AVerticalLineCannotBeHit)
{
    CParallelogram vertical;
    vertical.Set(10, 0, 10, 50);
    EXPECT_FALSE(vertical.Contains(10, 20));
    CParallelogram slope;
    slope.Set(0, 0, 100, 50);
    EXPECT_TRUE(slope.Contains(50, 25));
    // At x = 50 the line itself is at y = 25, so this slope accepts six pixels below it and
    // rejects seven. Beyond the end at x = 101 nothing is hit, however near the line's height.
    EXPECT_TRUE(slope.Contains(50, 31));
    EXPECT_FALSE(slope.Contains(50, 32));
    EXPECT_FALSE(slope.Contains(101, 50));
}

class TimelineEnvelopeTest : public TimelineSegmentTest {
protected:
    void SetUp() override
    {
        TimelineSegmentTest::SetUp();
        AddSegment(0);
    }
    // The y of 0 dB in strip 1's envelope area (rows 90..137).
    int ZeroDbY() const
    {
        // For a lane from 78 to 138, bottom is 134 and top is 94. 0 dB then lies int(40 * 0.8) =
        // 32 pixels up, at row 102. This is the rule that gives 73 of 92 pixels in the mapping
        // tests.
        const RECT lane = StripRect(1);
        const int bottom = lane.bottom - 4, top = lane.top + 12 + 4;
        return bottom - int(double(bottom - top) * 0.8);
    }
    // Finds the first commit of an item, so a test that moves the same item twice has to read the
    // last call instead. NaN stands for no commit and equals nothing, so an expected time fails
    // against it.
    double CommittedTime(int item)
    {
        for (const OwnerCall& c : owner.Calls("OnItemValueChanged"))
            if (c.value == item)
                return c.times[0];
        return std::nan("");
    }
};

TEST_F(TimelineEnvelopeTest, OnePointEnvelopeMovesWithinTheWholeSpan)
{
    ctrl.SetMarkers(1, kTlGainVolume, {Record(601, 2.5)});
    ctrl.UpdateVisibleRange();
    CCvTimelineGainGroup* volume = ctrl.Strip(1)->Track(1)->Envelope(kTlEnvVolume);
    // A single point still gets two lines, one from the segment start at 1.0 and one to its end at
    // 4.0. Those ends also limit the drags below, which aim at 8.0 and 0.0.
    ASSERT_EQ(volume->Links().size(), 2u);
    EXPECT_EQ(volume->Links()[0]->Y0(), volume->Links()[0]->Y1());  // horizontal from the span start
    EXPECT_EQ(volume->Links()[0]->X0(), X(1.0));
    EXPECT_EQ(volume->Links()[1]->X1(), X(4.0));
    Drag(X(2.5), ZeroDbY(), X(8.0), ZeroDbY());
    EXPECT_EQ(CommittedTime(601), 4.0);
    Drag(X(4.0), ZeroDbY(), X(0.0), ZeroDbY());  // the owner would rebuild; the point sits at 4 now
    EXPECT_EQ(owner.Calls("OnItemValueChanged").back().value, 601);
    EXPECT_EQ(owner.Calls("OnItemValueChanged").back().times[0], 1.0);
    EXPECT_EQ(owner.Calls("OnItemValueChanged").back().number, 0.0f);
}

TEST_F(TimelineEnvelopeTest, DraggedLineMovesBothPointsWithinTheirNeighbours)
{
    ctrl.SetMarkers(1, kTlGainVolume, {Record(601, 1.5), Record(602, 2.5), Record(603, 3.5)});
    ctrl.UpdateVisibleRange();
    // The pair moves as one, so the tighter limit holds for both points: 602 can go one measure
    // before it meets 603 at 3.5, and 601 therefore stops at 2.5, keeping their distance of 1. One
    // OnEditsDone closes both changes.
    Drag(X(2.0), ZeroDbY(), X(4.0), ZeroDbY());  // the line from 1.5 to 2.5, two measures right
    EXPECT_EQ(owner.Commits(), (std::vector<std::string>{"OnItemValueChanged", "OnItemValueChanged", "OnEditsDone"}));
    EXPECT_EQ(CommittedTime(601), 2.5);
    EXPECT_EQ(CommittedTime(602), 3.5);
}

TEST_F(TimelineEnvelopeTest, IntroAnchorCarriesItsFollowersOneMeasure)
{
    ctrl.SetMarkers(1, kTlIntroAnchor, {Record(500, 2.0)});
    // The flag is combined with the gain kind and marks 700 as a follower. Marker 701 lacks it and
    // must stay out of the commits, although it lies on the same volume envelope.
    ctrl.SetMarkers(1, kTlGainVolume | kTlFollowsIntro, {Record(700, 2.5, -6.0f)});
    ctrl.SetMarkers(1, kTlGainVolume, {Record(701, 3.5, -3.0f)});
    ctrl.UpdateVisibleRange();
    Drag(X(2.0), HandleY(1), X(3.0), HandleY(1));
    EXPECT_EQ(CommittedTime(500), 3.0);
    EXPECT_EQ(CommittedTime(700), 3.5);
    for (const OwnerCall& c : owner.Calls("OnItemValueChanged"))
        if (c.value == 700)
            EXPECT_EQ(c.number, -6.0f);
    EXPECT_TRUE(std::isnan(CommittedTime(701)));
    EXPECT_EQ(owner.Commits().back(), "OnEditsDone");
}

TEST_F(TimelineEnvelopeTest, AnchorsStopAtEachOtherAndLoopMarkersMoveFreely)
{
    ctrl.SetMarkers(1, kTlIntroAnchor, {Record(500, 1.5)});
    ctrl.SetMarkers(1, kTlOutroAnchor, {Record(501, 3.0)});
    ctrl.SetMarkers(1, kTlLoopStart, {Record(502, 2.0)});
    ctrl.UpdateVisibleRange();
    Drag(X(1.5), HandleY(1), X(3.8), HandleY(1));
    // The intro anchor may reach the outro anchor's time but not pass it. The loop start has no
    // such limit and even leaves the segment, which ends at 4.0.
    EXPECT_EQ(CommittedTime(500), 3.0);
    ctrl.UpdateVisibleRange();
    Drag(X(2.0), HandleY(1), X(6.0), HandleY(1));
    EXPECT_EQ(CommittedTime(502), 6.0);
}

TEST_F(TimelineEnvelopeTest, TipsMatchTheExactKind)
{
    TIMELINECTRL_TEXTS texts;
    // Each slot holds its own index, so the tip shows which slot was read: 9 for the intro anchor,
    // 12 for the loop end.
    for (int i = 0; i < 16; ++i)
        texts.text[i] = QStringLiteral("text %1").arg(i);
    texts.text[4] = QStringLiteral("Track Volume: %+.2f dB");
    texts.text[8] = QStringLiteral("Effect Parameter: %.2f");
    QString tip;
    // The extra high bit makes this an unknown kind, which yields no tip rather than that of a
    // similar kind.
    EXPECT_FALSE(CCvTimelineMarker(1, T(0), 0x10001, {}).GetToolTipText(&texts, tip));
    EXPECT_TRUE(CCvTimelineMarker(1, T(0), kTlIntroAnchor, {}).GetToolTipText(&texts, tip));
    EXPECT_EQ(tip, QStringLiteral("text 9"));
    EXPECT_TRUE(CCvTimelineMarker(1, T(0), kTlLoopEnd, {}).GetToolTipText(&texts, tip));
    EXPECT_EQ(tip, QStringLiteral("text 12"));
    EXPECT_TRUE(CCvTimelineGainMarker(1, kTlGainVolume, -3.5f, T(0)).GetToolTipText(&texts, tip));
    EXPECT_EQ(tip, QStringLiteral("Track Volume: -3.50 dB"));
    EXPECT_TRUE(CCvTimelineGainMarker(1, kTlGainEffect, 0.25f, T(0)).GetToolTipText(&texts, tip));
    EXPECT_EQ(tip, QStringLiteral("Effect Parameter: 0.25"));
}

TEST_F(TimelineEnvelopeTest, GainFormatIsUsedOnlyWithOneNumberConversion)
{
    TIMELINECTRL_TEXTS texts;
    // A text with other conversions is taken as a plain label, with the value appended to two
    // decimals. The second text has one number conversion, and its %% counts as a literal percent
    // sign, so it is used as a format.
    texts.text[5] = QStringLiteral("Treble %s %n %+.2f");  // would read arguments that are not there
    QString tip;
    EXPECT_TRUE(CCvTimelineGainMarker(1, kTlGainTreble, 1.5f, T(0)).GetToolTipText(&texts, tip));
    EXPECT_EQ(tip, QStringLiteral("Treble %s %n %+.2f 1.50"));
    texts.text[5] = QStringLiteral("Treble: %+.1f dB (100%%)");
    EXPECT_TRUE(CCvTimelineGainMarker(1, kTlGainTreble, 1.5f, T(0)).GetToolTipText(&texts, tip));
    EXPECT_EQ(tip, QStringLiteral("Treble: +1.5 dB (100%)"));
}
