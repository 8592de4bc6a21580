// Clicks, drags, range selection, context menus, double-clicks, the keyboard range selection
// and drop feedback, checked through the calls the control makes to a logging owner.
#include <QCoreApplication>

#include "TimelineFixture.h"
#include "TimelineHoverCursors.h"

// Drives a timeline control with mouse and keyboard calls, then reads back the owner's log and the
// control's drag mode, range, selection and drop state. Each fixture test starts with track 1 on
// strip 0 (segment 100 from 1.0 to 4.0) and track 2 on strip 1 (segment 200 from 2.0 to 5.0), so
// the two overlap in time from 2.0 to 4.0. Positions are X(time) with a row on a strip, at 64
// pixels to the measure. The last test needs no control and checks the hover cursors alone.
class TimelineMouseTest : public TimelineTest {
protected:
    void SetUp() override
    {
        // GoogleTest runs only this override, so the base setup has to be called by hand, before
        // the first use of ctrl.
        TimelineTest::SetUp();
        // Track values differ from strip indexes here (strip 0 holds track 1), so a result that
        // mixes up the two shows.
        AddTrackWithSegment(1, 0, 1.0, 4.0, 100);
        AddTrackWithSegment(2, 1, 2.0, 5.0, 200);
        ctrl.View().focused = 1;
    }
    int EmptyY() const { return StripRect(3).top + 20; }  // strip 3 holds no track
};

// Six pixels on both axes still count as a click (mode 4); seven on one axis start a range (mode
// 5).
TEST_F(TimelineMouseTest, SmallMoveIsAClickThatPlacesTheEditCursor)
{
    ctrl.OnLButtonDown(0, X(5.0), EmptyY());
    ctrl.OnMouseMove(X(5.0) + 6, EmptyY() + 6);
    EXPECT_EQ(ctrl.DragMode(), 4);
    ctrl.OnLButtonUp(0, X(5.0) + 6, EmptyY() + 6);
    CMusicTime s, e;
    EXPECT_FALSE(ctrl.GetRange(&s, &e));
    ASSERT_EQ(owner.Calls("OnEditCursorMoved").size(), 1u);
    // The cursor goes to the release point, not the press point: six pixels at 64 per measure make
    // 5.09375. The exact comparison works because sixty-fourths are binary fractions.
    EXPECT_EQ(owner.Calls("OnEditCursorMoved")[0].times[0], 5.0 + 6.0 / 64.0);

    ctrl.OnLButtonDown(0, X(5.0), EmptyY());
    ctrl.OnMouseMove(X(5.0) + 7, EmptyY());
    EXPECT_EQ(ctrl.DragMode(), 5);
    ctrl.OnMouseMove(X(6.0), EmptyY());
    ctrl.OnLButtonUp(0, X(6.0), EmptyY());
    ASSERT_TRUE(ctrl.GetRange(&s, &e));
    EXPECT_EQ(s.GetMeasures(), 5.0);
    EXPECT_EQ(e.GetMeasures(), 6.0);
}

TEST_F(TimelineMouseTest, SelectedSegmentsMoveByOneSnappedShift)
{
    ctrl.SetSnapGrid(kSnapUnitBeat);
    ctrl.SetSnapEnabled(TRUE);
    Click(0, X(2.0), HandleY(0));
    Click(kTlControl, X(3.0), HandleY(1));
    ASSERT_EQ(ctrl.Selection().size(), 2u);
    // Empties the log so that the calls checked below belong to the drag alone, not to the two
    // selecting clicks.
    owner.log.clear();
    Drag(X(2.0), HandleY(0), X(2.0) + 40, HandleY(0));  // 0.625 measure: the start snaps to 1.75
    // Each selected segment is reported by itself, and a single OnEditsDone closes the batch.
    EXPECT_EQ(owner.Commits(), (std::vector<std::string>{"OnSegmentChanged", "OnSegmentChanged", "OnEditsDone"}));
    const auto moves = owner.Calls("OnSegmentChanged");
    EXPECT_EQ(moves[0].value, 100);
    // 1.0 plus 40 / 64 is 1.625, halfway between the beats 1.5 and 1.75, and the tie goes up. The
    // shift is therefore 0.75, not the raw 0.625.
    EXPECT_EQ(moves[0].times[0], 1.75);
    EXPECT_EQ(moves[1].value, 200);
    EXPECT_EQ(moves[1].times[0], 2.75);
    // The third time is the shift itself, the same 0.75 that took segment 200 from 2.0 to 2.75.
    EXPECT_EQ(moves[1].times[2], 0.75);
    // The dragged segment paints over its neighbours.
    EXPECT_EQ(ctrl.Strip(0)->Track(1)->Segments().back()->GetItemValue(), 100);
}

TEST_F(TimelineMouseTest, ShiftClickDragsARangeFromTheEditCursor)
{
    ctrl.SetEditCursor(T(2.0));
    Click(kTlShift, X(5.0), EmptyY());
    CMusicTime s, e;
    ASSERT_TRUE(ctrl.GetRange(&s, &e));
    EXPECT_EQ(s.GetMeasures(), 2.0);
    EXPECT_EQ(e.GetMeasures(), 5.0);
    // The existing range keeps its start; the cursor now sits at 5.
    Click(kTlShift, X(6.0), EmptyY());
    ASSERT_TRUE(ctrl.GetRange(&s, &e));
    // Measured from the cursor again, the range would run from 5.0 to 6.0; a start of 2.0 shows
    // that the old range was extended.
    EXPECT_EQ(s.GetMeasures(), 2.0);
    EXPECT_EQ(e.GetMeasures(), 6.0);
}

TEST_F(TimelineMouseTest, ShiftClickOnASecondHandleSelectsTheSpanOnHighlightedTracks)
{
    ctrl.AddSegment(1, 0, 101, T(5.0), T(6.0), 0);
    ctrl.AddSegment(1, 0, 102, T(8.0), T(9.0), 0);
    ctrl.UpdateVisibleRange();
    Click(0, X(2.0), HandleY(0));
    // The span reaches segment 101 (5.0 to 6.0) but not 102 at 8.0. Segment 200 overlaps it in
    // time and still stays out, because only track 1 was highlighted by the first click.
    Click(kTlShift, X(5.5), HandleY(0));
    std::vector<int> items;
    for (auto& item : ctrl.Selection())
        items.push_back(item->GetItemValue());
    EXPECT_EQ(items, (std::vector<int>{100, 101}));
}

TEST_F(TimelineMouseTest, CtrlClickAddsHandlesButNotGainPoints)
{
    ctrl.SetMarkers(2, kTlGainVolume, {Record(601, 3.0)});
    ctrl.UpdateVisibleRange();
    const RECT lane = StripRect(1);
    const int bottom = lane.bottom - 4, top = lane.top + 16;
    // The gain scale runs from 4 pixels above the strip's bottom to 16 below its top, and this
    // point is expected 80 percent of the way up. The product is truncated to a whole pixel.
    const int pointY = bottom - int(double(bottom - top) * 0.8);
    Click(0, X(2.0), HandleY(0));
    Click(kTlControl, X(2.5), HandleY(1));
    EXPECT_EQ(ctrl.Selection().size(), 2u);
    {
        std::vector<int> values;
        CMusicTime s, e;
        int kind = 0;
        ASSERT_TRUE(ctrl.GetSelection(&s, &e, &values, &kind));
        // Kind 2 comes with the values of the selected segments; a range gives kind 1 with track
        // values, as in the right-click test.
        EXPECT_EQ(kind, 2);
        EXPECT_EQ(values, (std::vector<int>{100, 200}));
    }
    // With Ctrl the gain point changes neither the selection nor its own value. The plain click
    // further down does clear the selection, after which GetSelection returns FALSE.
    Click(kTlControl, X(3.0), pointY);
    EXPECT_EQ(ctrl.Selection().size(), 2u);
    EXPECT_TRUE(owner.Calls("OnItemValueChanged").empty());
    Click(0, X(3.0), pointY);
    EXPECT_TRUE(ctrl.Selection().empty());
    std::vector<int> values;
    CMusicTime s, e;
    int kind = 0;
    EXPECT_FALSE(ctrl.GetSelection(&s, &e, &values, &kind));
}

TEST_F(TimelineMouseTest, RightClickInsideTheRangeKeepsIt)
{
    Click(0, X(1.5), BodyY(0));
    Click(kTlShift, X(3.0), BodyY(0));
    CMusicTime s, e;
    ASSERT_TRUE(ctrl.GetRange(&s, &e));
    owner.log.clear();
    ctrl.OnRButtonDown(0, X(2.0), BodyY(0));
    EXPECT_TRUE(owner.log.empty());
    ASSERT_TRUE(ctrl.GetRange(&s, &e));
    EXPECT_EQ(s.GetMeasures(), 1.5);
    EXPECT_EQ(e.GetMeasures(), 3.0);
    std::vector<int> values;
    int kind = 0;
    ASSERT_TRUE(ctrl.GetSelection(&s, &e, &values, &kind));
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(values, std::vector<int>{1});
    // The hit test uses the second pair of coordinates: X(2.0) on the body leads to track 1,
    // whatever the first pair holds.
    ctrl.OnContextMenu(10, 20, X(2.0), BodyY(0));
    ASSERT_EQ(owner.Calls("OnTrackContextMenu").size(), 1u);
    EXPECT_EQ(owner.Calls("OnTrackContextMenu")[0].value, 1);
    EXPECT_EQ(owner.Calls("OnTrackContextMenu")[0].times[0], 1.0);
    // Outside the range a right click is a left click: the range goes.
    ctrl.OnRButtonDown(0, X(3.5), BodyY(0));
    EXPECT_FALSE(ctrl.GetRange(&s, &e));
}

TEST_F(TimelineMouseTest, ReleaseOutsideTheVisibleRangeKeepsTheEditCursor)
{
    // kLeft is the first column of the track area. A click 20 pixels before it is ignored, while
    // one on kLeft itself counts.
    Click(0, kLeft - 20, EmptyY());
    EXPECT_TRUE(owner.Calls("OnEditCursorMoved").empty());
    Click(0, kLeft, EmptyY());
    EXPECT_EQ(owner.Calls("OnEditCursorMoved").size(), 1u);
    Click(kTlControl, X(3.0), EmptyY());
    ASSERT_EQ(owner.Calls("OnSetPerformancePosition").size(), 1u);
    EXPECT_EQ(owner.Calls("OnSetPerformancePosition")[0].times[0], 3.0);
}

TEST_F(TimelineMouseTest, KeyboardRangeNeedsASoloedStrip)
{
    ctrl.SetEditCursor(T(2.0));
    ctrl.ToggleRangeSelection();
    EXPECT_EQ(ctrl.DragMode(), 0);
    CMusicTime s, e;
    EXPECT_FALSE(ctrl.GetRange(&s, &e));

    // The owner answers with a strip index, but selectedTracks holds track values, so strip 1
    // turns into track 2.
    owner.soloedStrip = 1;
    ctrl.SetSnapGrid(kSnapUnitBeat);
    ctrl.SetSnapEnabled(TRUE);
    ctrl.ToggleRangeSelection();
    EXPECT_EQ(ctrl.DragMode(), 6);
    EXPECT_EQ(ctrl.View().selectedTracks, std::vector<int>{2});
    // Four steps of 0.25 carry the cursor from 2.0 to 3.0, and in mode 6 the end of the range goes
    // with it.
    ctrl.MoveEditCursorByGrid(4);
    ASSERT_TRUE(ctrl.GetRange(&s, &e));
    EXPECT_EQ(e.GetMeasures(), 3.0);
    // The second call leaves the mode but keeps the range it built.
    ctrl.ToggleRangeSelection();
    EXPECT_EQ(ctrl.DragMode(), 0);
    ASSERT_TRUE(ctrl.GetRange(&s, &e));
    EXPECT_EQ(s.GetMeasures(), 2.0);
    EXPECT_EQ(e.GetMeasures(), 3.0);
}

TEST_F(TimelineMouseTest, DoubleClickAndContextMenuReachTheOwner)
{
    ctrl.SetMarkers(1, kTlLabel, {Record(900, 3.0, 0.0f, QStringLiteral("drop"))});
    ctrl.UpdateVisibleRange();
    ctrl.OnLButtonDblClk(0, X(3.5), EmptyY());
    ctrl.OnLButtonDblClk(kTlControl, X(4.5), EmptyY());
    ctrl.OnLButtonDblClk(0, kLeft - 1, EmptyY());
    // Three double-clicks give one call here: the one with Ctrl has its own callback, and the one
    // left of the track area is dropped.
    ASSERT_EQ(owner.Calls("OnDoubleClick").size(), 1u);
    EXPECT_EQ(owner.Calls("OnDoubleClick")[0].times[0], 3.5);
    ASSERT_EQ(owner.Calls("OnCtrlDoubleClick").size(), 1u);
    EXPECT_EQ(owner.Calls("OnCtrlDoubleClick")[0].times[0], 4.5);

    ctrl.OnContextMenu(1, 2, X(3.0), StripRect(0).top + 5);  // on the label
    ASSERT_EQ(owner.Calls("OnItemContextMenu").size(), 1u);
    EXPECT_EQ(owner.Calls("OnItemContextMenu")[0].value, 900);
    QString text;
    ASSERT_TRUE(ctrl.GetContextItemText(text));
    EXPECT_EQ(text, QStringLiteral("drop"));
    ctrl.OnContextMenu(1, 2, X(3.0), EmptyY());
    ASSERT_EQ(owner.Calls("OnTrackContextMenu").size(), 1u);
    // A strip without a track is reported with the value -1.
    EXPECT_EQ(owner.Calls("OnTrackContextMenu")[0].value, -1);
}

TEST_F(TimelineMouseTest, HoverShowsTipsAndChoosesTheCursorKind)
{
    ctrl.Texts().text[14] = QStringLiteral("Crop or Extend Segment");
    ctrl.OnMouseMove(X(1.0), BodyY(0));
    EXPECT_EQ(ctrl.HoverKind(), kTlKindStartCropEdge);
    ASSERT_EQ(window.tips.size(), 1u);
    EXPECT_EQ(window.tips[0], QStringLiteral("Crop or Extend Segment"));
    ctrl.OnMouseMove(X(1.0) + 1, BodyY(0));  // the same element: no second tip
    EXPECT_EQ(window.tips.size(), 1u);
    ctrl.OnMouseMove(X(2.5), BodyY(0));
    EXPECT_EQ(ctrl.HoverKind(), kTlKindSegmentBody);
    // One reset over all three moves: the repeated hover on the same edge causes neither a new tip
    // nor a reset.
    EXPECT_EQ(window.resets, 1);
}

TEST_F(TimelineMouseTest, DropFeedbackClampsSnapsAndFindsTheTrack)
{
    ctrl.SetSnapGrid(kSnapUnit1Measure);
    ctrl.SetSnapEnabled(TRUE);
    // The two flags choose the feedback. TRUE, FALSE gives a line at the snapped time; TRUE, TRUE
    // highlights the whole timeline without a line (-1); FALSE, FALSE looks for the track under
    // the point and highlights the timeline if there is none.
    ctrl.SetDropPosition(TRUE, FALSE, 5000, 100);
    EXPECT_EQ(ctrl.DropLineX(), X(9.0));  // clamped to the right edge (9.375), snapped to 9
    ctrl.SetDropPosition(TRUE, FALSE, X(2.2), 100);
    EXPECT_EQ(ctrl.DropLineX(), X(2.0));
    int track = 0;
    CMusicTime t;
    EXPECT_TRUE(ctrl.GetDropPosition(&track, &t, nullptr, nullptr));
    EXPECT_EQ(t.GetMeasures(), 2.0);
    ctrl.SetDropPosition(TRUE, TRUE, X(2.2), 100);
    EXPECT_EQ(ctrl.DropLineX(), -1);
    EXPECT_TRUE(ctrl.DropHighlight());
    ctrl.SetDropPosition(FALSE, FALSE, X(2.0), BodyY(1));
    EXPECT_FALSE(ctrl.DropHighlight());
    EXPECT_TRUE(ctrl.GetDropPosition(&track, nullptr, nullptr, nullptr));
    EXPECT_EQ(track, 2);
    EXPECT_TRUE(ctrl.IsTrackHighlighted(2));
    EXPECT_FALSE(ctrl.IsTrackHighlighted(1));
    ctrl.SetDropPosition(FALSE, FALSE, X(8.0), EmptyY());
    EXPECT_TRUE(ctrl.DropHighlight());
    ctrl.ClearDropPosition();
    // The call still returns TRUE after the clear, so "no track" has to be read from the value -1
    // and not from the result.
    EXPECT_TRUE(ctrl.GetDropPosition(&track, nullptr, nullptr, nullptr));
    EXPECT_EQ(track, -1);
    EXPECT_FALSE(ctrl.DropHighlight());
}

TEST_F(TimelineMouseTest, RemovingATrackClearsTheSelectionAndItsSpan)
{
    Click(0, X(2.0), HandleY(0));
    ASSERT_EQ(ctrl.Selection().size(), 1u);
    ctrl.RemoveTrack(1);
    EXPECT_TRUE(ctrl.Selection().empty());
    // The span that remains is track 2's.
    EXPECT_EQ(ctrl.View().spans.size(), 1u);
    Click(0, X(2.0), HandleY(0));
    EXPECT_TRUE(ctrl.Selection().empty());
}

TEST_F(TimelineMouseTest, NoOwnerMeansNoCallsButTheStateMoves)
{
    ctrl.SetCallbacks(nullptr, nullptr);
    Drag(X(2.0), HandleY(0), X(3.0), HandleY(0));
    EXPECT_TRUE(owner.log.empty());
    EXPECT_EQ(ctrl.DragMode(), 0);
    // The soloed strip comes from the owner, so without one the keyboard range cannot start.
    ctrl.ToggleRangeSelection();
    EXPECT_EQ(ctrl.DragMode(), 0);
}

TEST(TimelineHoverCursors, KindsChooseShapesAndTheProgramsPictures)
{
    CCvTimelineHoverCursors cursors;
    cursors.Load(QCoreApplication::applicationDirPath());  // the skin generator's pictures
    EXPECT_EQ(cursors.ForKind(kTlKindMarker).shape(), Qt::SizeHorCursor);
    EXPECT_EQ(cursors.ForKind(kTlKindGainMarker).shape(), Qt::SizeVerCursor);
    EXPECT_EQ(cursors.ForKind(kTlKindGainLink).shape(), Qt::SizeAllCursor);
    EXPECT_EQ(cursors.ForKind(kTlKindRangeEdge).shape(), Qt::SizeHorCursor);
    EXPECT_EQ(cursors.ForKind(kTlKindSegmentBody).shape(), Qt::IBeamCursor);
    EXPECT_EQ(cursors.ForKind(kTlKindOther).shape(), Qt::ArrowCursor);
    // Relies on the enum order: each kind from the segment handle to the end length edge must have
    // a picture of its own, and a kind added between them is checked here too.
    for (int kind = kTlKindSegmentHandle; kind <= kTlKindEndLengthEdge; ++kind)
        EXPECT_EQ(cursors.ForKind(kind).shape(), Qt::BitmapCursor) << kind;
    const QImage handle = cursors.ForKind(kTlKindSegmentHandle).pixmap().toImage();
    const QImage edge = cursors.ForKind(kTlKindStartCropEdge).pixmap().toImage();
    EXPECT_NE(handle, edge);

    CCvTimelineHoverCursors missing;
    missing.Load(QStringLiteral("/nonexistent"));
    // A picture that cannot be loaded falls back to the arrow.
    EXPECT_EQ(missing.ForKind(kTlKindSegmentHandle).shape(), Qt::ArrowCursor);
}
