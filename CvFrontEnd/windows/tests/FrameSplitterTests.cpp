// The splitter's geometry: bar and panes from a ratio, clamping of stored ratios, drags that
// go nearer to the edges and are kept as dragged, and a hidden pane.
#include <gtest/gtest.h>

#include "CFrameSplitter.h"

namespace {

struct LayoutCase {
    const char* name;
    bool horizontal;
    float ratio;  // through SetRatio (clamped)
    int hidden;
    RECT bounds;
    RECT bar;
    RECT pane0;
    RECT pane1;
    float storedRatio;
};

class FrameSplitterLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FrameSplitterLayout, PlacesBarAndPanes)
{
    const LayoutCase& c = GetParam();
    CFrameSplitter s;
    s.SetHorizontal(c.horizontal);
    s.SetRatio(c.ratio);
    s.SetHiddenPane(c.hidden);
    s.Layout(c.bounds);
    EXPECT_FLOAT_EQ(s.GetRatio(), c.storedRatio);
    EXPECT_EQ(s.GetBarRect(), c.bar);
    EXPECT_EQ(s.GetPaneRect(0), c.pane0);
    EXPECT_EQ(s.GetPaneRect(1), c.pane1);
}

// Bounds of 100 x 200 at (8, 8): a horizontal bar at 0.3 of 200 is centred at y 8 + 60.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSplitterLayout,
    ::testing::Values(
        LayoutCase{"Horizontal", true, 0.3f, -1, {8, 8, 108, 208}, {8, 65, 108, 72}, {8, 8, 108, 65}, {8, 72, 108, 208}, 0.3f},
        LayoutCase{"Vertical", false, 0.5f, -1, {8, 8, 108, 208}, {55, 8, 62, 208}, {8, 8, 55, 208}, {62, 8, 108, 208}, 0.5f},
        // Stored ratios outside 0.1..0.9 are clamped: 0.05 lies at 0.1, 0.95 at 0.9.
        LayoutCase{"ClampedLow", true, 0.05f, -1, {0, 0, 100, 200}, {0, 17, 100, 24}, {0, 0, 100, 17}, {0, 24, 100, 200}, 0.1f},
        LayoutCase{"ClampedHigh", false, 0.95f, -1, {0, 0, 200, 50}, {177, 0, 184, 50}, {0, 0, 177, 50}, {184, 0, 200, 50}, 0.9f},
        LayoutCase{"AtLowestKept", true, 0.1f, -1, {0, 0, 100, 200}, {0, 17, 100, 24}, {0, 0, 100, 17}, {0, 24, 100, 200}, 0.1f},
        // A truncated position: 0.333 of 100 is 33.3, the bar centred on 33.
        LayoutCase{"Truncated", false, 0.333f, -1, {0, 0, 100, 10}, {30, 0, 37, 10}, {0, 0, 30, 10}, {37, 0, 100, 10}, 0.333f},
        LayoutCase{"HiddenFirst", true, 0.5f, 0, {4, 4, 50, 60}, {}, {}, {4, 4, 50, 60}, 0.5f},
        LayoutCase{"HiddenSecond", false, 0.5f, 1, {4, 4, 50, 60}, {}, {4, 4, 50, 60}, {}, 0.5f}),
    [](const auto& info) { return std::string(info.param.name); });

struct DragCase {
    const char* name;
    bool horizontal;
    int x, y;
    RECT dragBar;
    float ratio;  // after EndDrag
};

class FrameSplitterDrag : public ::testing::TestWithParam<DragCase> {};

TEST_P(FrameSplitterDrag, FollowsPointerAndKeepsTheDraggedRatio)
{
    const DragCase& c = GetParam();
    CFrameSplitter s;
    s.SetHorizontal(c.horizontal);
    s.SetRatio(0.5f);
    s.Layout(RECT{0, 0, 200, 100});
    const RECT before = s.GetBarRect();
    s.BeginDrag();
    EXPECT_TRUE(s.IsDragging());
    EXPECT_EQ(s.GetBarRect(), before);
    s.TrackDrag(c.x, c.y);
    EXPECT_EQ(s.GetBarRect(), c.dragBar);
    // The panes follow the drag before it ends; the ratio does not.
    if (c.horizontal)
        EXPECT_EQ(s.GetPaneRect(0).bottom, c.dragBar.top);
    else
        EXPECT_EQ(s.GetPaneRect(1).left, c.dragBar.right);
    EXPECT_FLOAT_EQ(s.GetRatio(), 0.5f);
    s.EndDrag();
    EXPECT_FALSE(s.IsDragging());
    EXPECT_EQ(s.GetBarRect(), c.dragBar);
    EXPECT_FLOAT_EQ(s.GetRatio(), c.ratio);
    // A later layout keeps the dragged ratio (not clamped into 0.1..0.9).
    s.Layout(RECT{0, 0, 200, 100});
    EXPECT_FLOAT_EQ(s.GetRatio(), c.ratio);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSplitterDrag,
    ::testing::Values(
        DragCase{"HorizontalMiddle", true, 50, 30, {0, 27, 200, 34}, 0.305f},
        // Past the top edge the bar stops at its half thickness: centre 3.5 of 100.
        DragCase{"HorizontalTopEdge", true, 50, -40, {0, 0, 200, 7}, 0.035f},
        DragCase{"HorizontalBottomEdge", true, 50, 500, {0, 94, 200, 101}, 0.975f},
        DragCase{"VerticalNearLeft", false, 5, 50, {2, 0, 9, 100}, 0.0275f},
        DragCase{"VerticalRightEdge", false, 300, 50, {194, 0, 201, 100}, 0.9875f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameSplitter, CancelledDragKeepsBarAndRatio)
{
    CFrameSplitter s;
    s.SetHorizontal(true);
    s.SetRatio(0.4f);
    s.Layout(RECT{0, 0, 100, 100});
    const RECT bar = s.GetBarRect();
    s.BeginDrag();
    s.TrackDrag(0, 80);
    s.CancelDrag();
    EXPECT_EQ(s.GetBarRect(), bar);
    s.EndDrag();  // nothing to end: bar and ratio stay
    EXPECT_EQ(s.GetBarRect(), bar);
    EXPECT_FLOAT_EQ(s.GetRatio(), 0.4f);
}

TEST(FrameSplitter, EmptyExtentGivesHalf)
{
    CFrameSplitter s;
    s.SetHorizontal(true);
    s.SetRatio(0.2f);
    s.Layout(RECT{0, 10, 100, 10});
    s.BeginDrag();
    s.TrackDrag(0, 10);
    s.EndDrag();
    EXPECT_FLOAT_EQ(s.GetRatio(), 0.5f);
}

}  // namespace
