// The timeline's view: zoom levels, scroll limit, origin, time-to-pixel mapping, spans and
// snapping, grid lines; the strip layout of child controls and tabs.
#include <QImage>
#include <QPainter>

#include <climits>
#include <cmath>

#include "TimelineFixture.h"

namespace {

// Measures per pixel at a zoom level, with the power of two cut to a whole number. Level 6 gives
// 0.25 / 1024 * 64 = 1 / 64, which is 64 pixels to the measure.
double ScaleOfLevel(float level)
{
    return 0.25 / 1024.0 * double(int(std::pow(2.0, double(level))));
}

}  // namespace

TEST_F(TimelineTest, ZoomLevelTruncatesItsMultiplierAndStaysInRange)
{
    ctrl.SetZoomLevel(13.5f);
    // 2 to the power 13.5 is about 11585.2, and the fraction is dropped.
    EXPECT_DOUBLE_EQ(ctrl.View().scale.GetMeasures(), 0.25 / 1024.0 * 11585.0);
    ctrl.SetZoomLevel(0.5f);
    // The multiplier 1.41 is cut to 1, so level 0.5 has the same scale as level 0. Zooming in from
    // there stops at level 0 instead of going to -0.5.
    EXPECT_DOUBLE_EQ(ctrl.View().scale.GetMeasures(), 0.25 / 1024.0);
    ctrl.ZoomIn();
    EXPECT_EQ(ctrl.GetZoomLevel(), 0.0f);
    EXPECT_DOUBLE_EQ(ctrl.View().scale.GetMeasures(), 0.25 / 1024.0);
    ctrl.SetZoomLevel(14.0f);
    ctrl.ZoomOut();
    EXPECT_EQ(ctrl.GetZoomLevel(), 14.0f);
    // Level 14 is the upper limit: 16384 * 0.25 / 1024 = 4 measures per pixel.
    EXPECT_DOUBLE_EQ(ctrl.View().scale.GetMeasures(), 4.0);
}

TEST_F(TimelineTest, ZoomKeepsTheEditCursorAtItsPixel)
{
    ctrl.SetEditCursor(T(3.0));
    int before = 0;
    ASSERT_TRUE(ctrl.TimeToX(T(3.0), &before));
    ctrl.ZoomIn();
    // One level down halves the measures per pixel, so the scroll position has to change for the
    // cursor to keep its x.
    EXPECT_DOUBLE_EQ(ctrl.View().scale.GetMeasures(), ScaleOfLevel(kLevel - 1.0f));
    int after = 0;
    ASSERT_TRUE(ctrl.TimeToX(T(3.0), &after));
    EXPECT_EQ(after, before);
}

TEST_F(TimelineTest, ScrollStopsTwoThirdsOfAPagePastTheMixEnd)
{
    // A mix of 1000 pixels and a track area 600 wide: 1000 + 399 - 600.
    CMusicTime length(1000.0 / kPixelsPerMeasure);
    ctrl.SetLength(&length);
    ctrl.SetScrollPos(5000);
    EXPECT_EQ(ctrl.View().scroll, 799);
    ctrl.SetScrollPos(-20);
    EXPECT_EQ(ctrl.View().scroll, 0);
}

TEST_F(TimelineTest, SetOriginKeepsEveryTimeAtItsPixel)
{
    ctrl.SetScrollPos(300);
    int before = 0;
    ctrl.TimeToX(T(6.0), &before);
    const CMusicTime start = ctrl.View().visibleStart;
    CMusicTime origin(2.0);
    ctrl.SetOrigin(&origin);
    // Scroll is counted in pixels from the origin. Moving the origin by 2 measures takes 128
    // pixels off it, 300 to 172, while the visible times stay as they were.
    EXPECT_EQ(ctrl.View().scroll, 300 - 2 * kPixelsPerMeasure);
    int after = 0;
    ctrl.TimeToX(T(6.0), &after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(ctrl.View().visibleStart, start);
}

TEST_F(TimelineTest, TimeToXWritesTheXAlsoOffScreen)
{
    const RECT& area = ctrl.View().trackArea;
    int x = 0;
    // The column area.right still counts as visible; one pixel further returns FALSE but has its x
    // written all the same.
    EXPECT_TRUE(ctrl.TimeToX(ctrl.XToTime(area.right), &x));
    EXPECT_EQ(x, area.right);
    EXPECT_FALSE(ctrl.TimeToX(ctrl.XToTime(area.right + 1), &x));
    EXPECT_EQ(x, area.right + 1);
    // (int)(d + 0.5) truncates toward zero: two pixels left of the area give left - 1.
    EXPECT_FALSE(ctrl.TimeToX(ctrl.XToTime(area.left - 2), &x));
    EXPECT_EQ(x, area.left - 1);
    // A time that is not a number is refused.
    EXPECT_FALSE(ctrl.TimeToX(CMusicTime(std::nan("")), &x));
}

// One snapping example: a span, the time to snap and the expected time. The case names become part
// of the test names, so they may hold only letters, digits and underscores.
struct SnapCase {
    const char* name;
    double spanStart;
    double spanEnd;
    double in;
    double out;  // equal to in: no snap
};

class TimelineSnapTest : public TimelineTest, public ::testing::WithParamInterface<SnapCase> {};

TEST_P(TimelineSnapTest, SnapsFromTheSpanHoldingTheTime)
{
    const SnapCase& c = GetParam();
    // Strip 4 does not exist: the track is refused but its span still counts for snapping.
    EXPECT_FALSE(ctrl.AddTrack(9, 4, QStringLiteral("x"), T(c.spanStart), T(c.spanEnd)));
    ctrl.SetSnapGrid(kSnapUnit1Measure);
    ctrl.SetSnapEnabled(TRUE);
    CMusicTime t(c.in);
    // The return value tells whether the time was changed, so a time already on the grid gives
    // FALSE.
    EXPECT_EQ(ctrl.SnapToGrid(&t), c.out != c.in ? TRUE : FALSE);
    // Sums such as 0.1 + 2.0 are not exact in binary, hence the tolerance.
    EXPECT_NEAR(t.GetMeasures(), c.out, 1e-12);
}

// With a grid of one measure the steps count from the span start. 1.7 is 1.6 after 0.1, which
// rounds to 2 steps and gives 2.1. 2.7 would go to 3.1 and is held at the span end 2.8. 7.4 lies
// outside the span, so it is rounded from zero to 7.0.
INSTANTIATE_TEST_SUITE_P(
    Spans, TimelineSnapTest,
    ::testing::Values(SnapCase{"down_to_span_start", 0.1, 5.1, 0.5, 0.1}, SnapCase{"up_in_span", 0.1, 5.1, 1.7, 2.1},
                      SnapCase{"clamped_to_span_end", 0.1, 2.8, 2.7, 2.8},
                      SnapCase{"outside_span_whole_measures", 0.1, 2.8, 7.4, 7.0},
                      SnapCase{"already_on_grid", 0.1, 5.1, 3.1, 3.1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimelineTest, ZeroGridSnapsNothingAndDrawsNoLines)
{
    ctrl.SetSnapEnabled(TRUE);  // the grid was never set
    CMusicTime t(1.3);
    EXPECT_FALSE(ctrl.SnapToGrid(&t));
    EXPECT_EQ(t.GetMeasures(), 1.3);
    EXPECT_TRUE(ctrl.BuildGridLines().empty());
    CRecordingDrawUtil d;
    PaintRecorded(d);
    // -1 means that no such pen was set in the whole paint.
    EXPECT_EQ(d.Find("SetPen", {0x100000}), -1);
    CMusicTime e(2.0);
    // Stepping is refused as well when the grid is zero.
    EXPECT_FALSE(ctrl.StepByGrid(&e, 3));
}

TEST_F(TimelineTest, UnknownSnapCodeKeepsTheGrid)
{
    ctrl.SetSnapGrid(kSnapUnitBeat);
    // Neither 48 nor 0 is a known code; both are ignored, and the beat grid of 0.25 stays.
    ctrl.SetSnapGrid(48);
    ctrl.SetSnapGrid(0);
    EXPECT_EQ(ctrl.View().snapGrid.GetMeasures(), 0.25);
}

TEST_F(TimelineTest, GridLinesEveryFourGridUnitsFromTheSpanStart)
{
    // The span starts off the whole measures on purpose: lines counted from time zero would fall
    // on 0, 4 and 8 and fail the test.
    ctrl.AddTrack(1, 0, QStringLiteral("a"), T(0.5), T(20.0));
    ctrl.SetSnapGrid(kSnapUnit1Measure);
    ctrl.SetSnapEnabled(TRUE);
    // Visible 0 .. 9.375 measures; the span from 0.5 gives lines at 0.5, 4.5 and 8.5.
    EXPECT_EQ(ctrl.BuildGridLines(), (std::vector<int>{X(0.5), X(4.5), X(8.5)}));
    // A beat grid is 16 pixels: lines every 4 beats = every measure from 0.5.
    ctrl.SetSnapGrid(kSnapUnitBeat);
    const std::vector<int> lines = ctrl.BuildGridLines();
    // Stops the test here, as front() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), X(0.5));
    EXPECT_EQ(lines[1] - lines[0], kPixelsPerMeasure);
}

TEST_F(TimelineTest, MoveEditCursorByGridSteps)
{
    ctrl.SetSnapGrid(kSnapUnitBeat);
    ctrl.SetSnapEnabled(TRUE);
    ctrl.SetEditCursor(T(1.0));
    ctrl.MoveEditCursorByGrid(3);
    EXPECT_EQ(ctrl.GetEditCursor().GetMeasures(), 1.75);
    // Three steps of 0.25 make one report, not three. SetEditCursor before it made none, or the
    // count would be 2.
    ASSERT_EQ(owner.Calls("OnEditCursorMoved").size(), 1u);
    EXPECT_EQ(owner.Calls("OnEditCursorMoved")[0].times[0], 1.75);
}

TEST_F(TimelineTest, EditCursorOffScreenScrollsItAHundredPixelsIn)
{
    ctrl.SetEditCursor(T(40.0));
    int x = 0;
    ASSERT_TRUE(ctrl.TimeToX(T(40.0), &x));
    // 40.0 lies far past the visible end of 9.375. The view moves until the cursor stands 100
    // pixels in, so it begins at about 38.44.
    EXPECT_EQ(x, kLeft + 100);
}

// ---- layout -------------------------------------------------------------------------------------

struct StripHeightCase {
    int clientHeight;
    int stripHeight;
    bool knobs;
    bool loopBars;
};

class TimelineStripHeightTest : public TimelineTest, public ::testing::WithParamInterface<StripHeightCase> {};

TEST_P(TimelineStripHeightTest, KnobsAndLoopBarsNeedRoom)
{
    const StripHeightCase& c = GetParam();
    ctrl.Layout(c.clientHeight, 830);
    // Checked first, because the visibility expected below depends on this height: (291 - 18 - 33)
    // / 4 = 60.
    ASSERT_EQ(ctrl.View().stripHeight, c.stripHeight);
    CCvTimelineStrip* strip = ctrl.Strip(1);
    // isHidden() tells whether the widget itself was hidden. isVisible() would also be false while
    // the parent window is not shown.
    for (auto& knob : strip->Header()->m_knobs)
        EXPECT_EQ(!knob->isHidden(), c.knobs);
    EXPECT_EQ(!strip->LoopMarkerBar()->isHidden(), c.loopBars);
    EXPECT_EQ(!strip->LoopLengthBar()->isHidden(), c.loopBars);
}

// Client height = 4 x strip height + 18 above and 33 below the track area.
INSTANTIATE_TEST_SUITE_P(Heights, TimelineStripHeightTest,
                         ::testing::Values(StripHeightCase{291, 60, true, true}, StripHeightCase{287, 59, false, true},
                                           StripHeightCase{259, 52, false, true},
                                           StripHeightCase{255, 51, false, false}));

TEST_F(TimelineTest, KnobsSitInARowFromTheVolumeKnob)
{
    const RECT r = StripRect(2);
    auto& knobs = ctrl.Strip(2)->Header()->m_knobs;  // volume, treble, midrange, bass
    // Below the solo bar (20 pixels high without pictures) when the strip is short.
    const int soloBottom = r.top + 12 + 20;
    EXPECT_EQ(ctrl.Strip(2)->Header()->m_solo->geometry(), QRect(8, r.top + 12, 23 + 8, 20));
    // The top is the lower of two lines, 45 pixels above the strip's bottom or the end of the solo
    // bar. In a strip of 60 pixels the solo bar wins, and the knob fills what is left down to 5
    // pixels above the bottom.
    EXPECT_EQ(knobs[0]->geometry(), QRect(4, std::max<int>(r.bottom - 45, soloBottom), 27, r.bottom - 5 - std::max<int>(r.bottom - 45, soloBottom)));
    // Array order and screen order differ: after the volume knob at 4 come indexes 3, 2 and 1,
    // each 27 pixels further, which is one knob width.
    EXPECT_EQ(knobs[3]->geometry().left(), 31);  // bass
    EXPECT_EQ(knobs[2]->geometry().left(), 58);  // midrange
    EXPECT_EQ(knobs[1]->geometry().left(), 85);  // treble
    // An id joins the strip index, times 65536, with a number for the kind of knob, so knobs of
    // one kind on different strips have different ids.
    EXPECT_EQ(knobs[0]->Id(), 2 * 65536 + 256);
    EXPECT_EQ(knobs[3]->Id(), 2 * 65536 + 2048);
}

TEST_F(TimelineTest, HiddenTabsMoveTheSoloBarAndTheTrackArea)
{
    ctrl.ShowVolumeTab(FALSE);
    const RECT r = StripRect(1);
    CCvToolBar* solo = ctrl.Strip(1)->Header()->m_solo;
    EXPECT_EQ(solo->geometry().topLeft(), QPoint(4, r.top + 5));
    // QRect::right() is the last column inside the rectangle, hence the + 1 to get the edge.
    EXPECT_EQ(solo->geometry().right() + 1, 4 + 23 + 4);
    // The track area starts after both tabs. The volume tab takes 128 pixels open and 37 closed,
    // the loop tab 102 open and 38 closed, so here 37 + 102 = 139.
    EXPECT_EQ(ctrl.View().trackArea.left, 37 + 102);
    ctrl.ShowLoopTab(FALSE);
    EXPECT_EQ(ctrl.View().trackArea.left, 37 + 38);
    EXPECT_EQ(ctrl.Strip(1)->Separators(), (std::vector<int>{28, 37, 37 + 28}));
    EXPECT_EQ(ctrl.Strip(1)->LoopTab()->geometry().left(), 37 + 30);
    ctrl.ShowVolumeTab(TRUE);
    EXPECT_EQ(solo->geometry().topLeft(), QPoint(8, r.top + 12));
    // The loop tab is still closed, so only the volume part returns to its open width.
    EXPECT_EQ(ctrl.View().trackArea.left, 128 + 38);
}

TEST_F(TimelineTest, ASecondTrackOfOneValueKeepsTheFirst)
{
    ctrl.AddTrack(5, 0, QStringLiteral("first"), T(0), T(4));
    ctrl.AddTrack(5, 0, QStringLiteral("second"), T(0), T(4));
    ASSERT_EQ(ctrl.Strip(0)->Tracks().size(), 1u);
    EXPECT_EQ(ctrl.Strip(0)->Track(5)->Name(), QStringLiteral("first"));
}

TEST_F(TimelineTest, ContentForAnUnknownTrackIsDropped)
{
    ctrl.AddSegment(77, 0, 1, T(0), T(1), 0);
    // FALSE tells the caller that the track is unknown; the segment added for it before was
    // dropped without a result.
    EXPECT_FALSE(ctrl.RefreshTrack(77));
    ctrl.SetStripKnobValues(4, 1, 2, 3, 4);  // refused without effect
    ctrl.SetStripKnobValues(-1, 1, 2, 3, 4);
    for (int s = 0; s < 4; ++s)
        EXPECT_TRUE(ctrl.Strip(s)->Tracks().empty());
}

namespace {

// The arrow's pixel count in each of the columns x = 1..4 of a tab rendered into an image.
std::vector<int> ArrowColumns(CCvTimelineToolBar* tab, COLORREF arrow)
{
    QImage image(tab->width(), tab->height(), QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        // The inner block destroys the painter before the pixels are read, which ends the painting
        // on the image.
        QPainter p(&image);
        tab->Render(p, image.rect());
    }
    std::vector<int> counts;
    // Counts that grow from left to right mean a tip on the left, so the four numbers give the
    // arrow's direction.
    for (int x = 1; x <= 4; ++x) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            n += FromQRgb(image.pixel(x, y)) == arrow;
        counts.push_back(n);
    }
    return counts;
}

}  // namespace

TEST_F(TimelineTest, TabArrowsPointLeftWhenOpenAndRightWhenClosed)
{
    const COLORREF arrow = RGB(255, 0, 0);
    ctrl.View().palette[kTlTabArrow] = arrow;
    // The background gradient gets colours without red, so no background pixel can be counted as
    // part of the arrow.
    ctrl.View().palette[kTlHeaderGradientTop] = RGB(0, 0, 40);
    ctrl.View().palette[kTlHeaderGradientBottom] = RGB(0, 0, 80);
    ctrl.ShowLoopTab(TRUE);
    CCvTimelineToolBar* tab = ctrl.Strip(0)->LoopTab();
    EXPECT_EQ(ArrowColumns(tab, arrow), (std::vector<int>{1, 3, 5, 7}));
    ctrl.ShowLoopTab(FALSE);
    EXPECT_EQ(ArrowColumns(ctrl.Strip(0)->LoopTab(), arrow), (std::vector<int>{7, 5, 3, 1}));
}

TEST_F(TimelineTest, SoloStateChecksTheButtonAndDimsAMutedStrip)
{
    CCvTimelineStrip* strip = ctrl.Strip(3);
    // This pair of flags checks the button and dims the strip's controls; the opposite pair at the
    // end has to undo both.
    strip->SetSoloState(FALSE, TRUE);
    CCvToolBar* solo = strip->Header()->m_solo;
    ASSERT_EQ(solo->Items().size(), 1u);
    EXPECT_EQ(solo->Items()[0]->commandId, kTlCmdSolo);
    EXPECT_TRUE(solo->Items()[0]->checked);
    EXPECT_EQ(solo->GetDim(), 0.5f);
    for (auto& knob : strip->Header()->m_knobs)
        EXPECT_EQ(knob->GetDim(), 0.5f);
    EXPECT_EQ(strip->LoopMarkerBar()->GetDim(), 0.5f);
    EXPECT_EQ(strip->LoopLengthBar()->GetDim(), 0.5f);
    EXPECT_EQ(strip->VolumeTab()->GetDim(), 0.5f);
    EXPECT_EQ(strip->LoopTab()->GetDim(), 0.5f);
    CRecordingDrawUtil d;
    PaintRecorded(d);
    const RECT r = StripRect(3);
    // Dimming the child controls does not reach the painted part, so the strip is shaded too, from
    // x = 0 to one pixel past its right and bottom edges.
    EXPECT_NE(d.Find("ShadeRect", {0, r.top, r.right + 1, r.bottom + 1, 0, 500}), -1);
    strip->SetSoloState(TRUE, FALSE);
    EXPECT_EQ(solo->GetDim(), 0.0f);
    EXPECT_FALSE(solo->Items()[0]->checked);
}

TEST_F(TimelineTest, LoopButtonsStartDisabledAndFollowTheFlag)
{
    // Searches both loop bars for a command. An id that is not found also gives false, so the
    // later checks for true prove that the two disabled buttons exist.
    auto enabled = [this](int id) {
        for (CCvToolBar* bar : {ctrl.Strip(0)->LoopMarkerBar(), ctrl.Strip(0)->LoopLengthBar()})
            for (auto& item : bar->Items())
                if (item->commandId == id)
                    return bool(item->enabled);
        return false;
    };
    EXPECT_FALSE(enabled(kTlCmdMarkLoopStart));
    EXPECT_FALSE(enabled(kTlCmdLoopEightMeasures));
    EXPECT_TRUE(enabled(kTlCmdLoopOff));
    ctrl.EnableLoopButtons(TRUE);
    EXPECT_TRUE(enabled(kTlCmdMarkLoopStart));
    EXPECT_TRUE(enabled(kTlCmdLoopEightMeasures));
}

TEST_F(TimelineTest, PlayCursorIsFollowedOnceUserActionsStopHoldingTheView)
{
    ctrl.SetPlayCursor(T(50.0), 1);
    // One tick short of the hold time, the view must not have moved yet; the next tick brings the
    // jump.
    for (int tick = 1; tick < CCvTimelineCtrl::kAutoScrollHold; ++tick)
        ctrl.OnTimer();
    EXPECT_EQ(ctrl.View().scroll, 0);
    ctrl.OnTimer();
    EXPECT_EQ(ctrl.View().visibleStart.GetMeasures(), 50.0);  // a followed cursor lands at the left edge
    // A zoom by the ruler holds the view again, keeping the time under the mouse.
    int x = 0;
    ctrl.TimeToX(T(52.0), &x);
    // Zooms in one level around this x. 52.0 is 128 pixels from the left edge, which is 2 measures
    // before and 1 after, so the view then starts at 51.0.
    ctrl.ZoomByWheel(x, 0, 0, -10);
    EXPECT_EQ(ctrl.GetZoomLevel(), kLevel - 1.0f);
    int after = 0;
    ctrl.TimeToX(T(52.0), &after);
    EXPECT_EQ(after, x);
    EXPECT_EQ(owner.Calls("OnZoomChanged").size(), 1u);
    ctrl.SetPlayCursor(T(80.0), 1);
    ctrl.OnTimer();
    // One tick is too few after the zoom has restarted the hold. The view still ends near 55.7, so
    // the cursor at 80.0 stays out of sight.
    EXPECT_LT(ctrl.View().visibleEnd.GetMeasures(), 80.0);
}

TEST_F(TimelineTest, KnobTextsReachTheKnobsAndTheControl)
{
    QString texts[16];
    for (int i = 0; i < 16; ++i)
        texts[i] = QStringLiteral("t%1").arg(i);
    ctrl.SetKnobToolTips(texts);
    EXPECT_EQ(ctrl.Texts().text[15], QStringLiteral("t15"));
    // The values go in the order of the knob array: index 0 gets -3 and index 3 gets -1.
    ctrl.SetStripKnobValues(1, -3.0f, 2.0f, 1.0f, -1.0f);
    auto& knobs = ctrl.Strip(1)->Header()->m_knobs;
    EXPECT_EQ(knobs[0]->Value(), -3.0f);
    EXPECT_EQ(knobs[3]->Value(), -1.0f);
    // Strips 0 and 2 were not addressed and must still agree with each other.
    EXPECT_EQ(ctrl.Strip(0)->Header()->m_knobs[0]->Value(), ctrl.Strip(2)->Header()->m_knobs[0]->Value());
}

TEST_F(TimelineTest, HugeLengthsAndOriginsStayInsideThePixelRange)
{
    // At level 0 a measure is 4096 pixels, so a length of 1e12 measures is far more than an int
    // can hold. The scroll limit has to be capped, or it could turn negative.
    ctrl.SetZoomLevel(0.0f);
    CMusicTime length(1e12);
    ctrl.SetLength(&length);
    ctrl.SetScrollPos(INT_MAX);
    EXPECT_GT(ctrl.View().scroll, 0);
    CMusicTime origin(-1e12);
    ctrl.SetOrigin(&origin);
    ctrl.SetEditCursor(T(9e11));
    // An extreme wheel distance on top of the huge origin and cursor time; the scroll position
    // must still not fall below 0.
    ctrl.ZoomByWheel(kLeft, 0, INT_MIN / 2, 0);
    EXPECT_GE(ctrl.View().scroll, 0);
}
