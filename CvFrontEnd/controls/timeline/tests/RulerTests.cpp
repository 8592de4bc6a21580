// The ruler on its own: label spacing and texts, mark placement, mark dragging and in-place
// editing, and the painted lines, ticks and marks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <optional>
#include <string>
#include <vector>

#include "CvRulerCtrl.h"
#include "FloatEdit.h"

namespace {

// One record type serves all three callbacks; fields a callback does not supply keep their
// defaults. The optional x tells a null pointer apart from position 0.
struct RulerCall {
    std::string name;
    long id = 0;
    float value = 0.0f;
    std::optional<int> x;
    int dx = 0, dy = 0;
};

class FakeRulerOwner final : public ICvRulerCtrlCallback {
public:
    void OnMarkValueEdited(long id, float value, int* x) override
    {
        // The position is copied during the call, so the record does not rely on the pointer
        // afterwards.
        calls.push_back(RulerCall{"OnMarkValueEdited", id, value, x ? std::optional<int>(*x) : std::nullopt});
    }
    void OnZoomDrag(int x, int, int dx, int dy) override
    {
        calls.push_back(RulerCall{"OnZoomDrag", 0, 0.0f, x, dx, dy});
    }
    void OnDoubleClick(int, int x, int) override { calls.push_back(RulerCall{"OnDoubleClick", 0, 0.0f, x}); }

    std::vector<RulerCall> calls;
};

// Set by hand in the spacing tests, so their expected steps do not depend on the font.
constexpr int kLabelWidth = 40;

class RulerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ruler.resize(600, 16);
        ruler.SetCallback(&owner);
        // In mode 0 a press on a label starts a value drag or a click; mode 1 would turn it into a
        // zoom drag.
        ruler.SetZoomDragMode(0);
    }

    // Painting also has a side effect the tests need: it measures the label widths that hit
    // testing and step choice use.
    QImage Paint()
    {
        QImage image(ruler.width(), ruler.height(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        ruler.Render(p);
        // The painter has to finish before the image it draws on is returned.
        p.end();
        return image;
    }

    // One mark placed at x (one pixel per measure from 0, left 0) and painted, so its label box
    // is known.
    void AddPaintedMark(long id, int x, float value, int kind)
    {
        // The order matters: placing gives the mark its x, and painting then gives it its label
        // width. The last argument, 7, is the track value.
        ruler.AddMark(CMusicTime(double(x)), value, id, kind, 7);
        ruler.PlaceMarks(CMusicTime(0.0), CMusicTime(600.0), CMusicTime(1.0), 0);
        Paint();
    }

    // Declared before the ruler so that it is destroyed after it. A Qt parent deletes its
    // remaining children, and the ruler is a member that must not be deleted that way.
    QWidget frame;
    CCvRulerCtrl ruler{&frame};
    FakeRulerOwner owner;
};

COLORREF Pixel(const QImage& image, int x, int y)
{
    return FromQRgb(image.pixel(x, y));
}

}  // namespace

TEST(RulerLabels, ClockAndMeasureTexts)
{
    // Clock labels drop the fraction: 59.999999 s stays 00:59. The hours field appears at 3,600 s;
    // 3,725.5 s is 1 h, 2 min and 5 s.
    struct Case {
        int64_t us;
        const char* text;
    } cases[] = {
        {0, "00:00"},
        {59'999'999, "00:59"},
        {61'000'000, "01:01"},
        {3'599'000'000, "59:59"},
        {3'600'000'000, "01:00:00"},
        {3'725'500'000, "01:02:05"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CCvRulerCtrl::FormatClockLabel(c.us).toStdString(), c.text) << c.us;

    // Beats are quarters of a measure: 3.5 leaves 0.5, which is 2 beats. 3.99 is 15.96 beats,
    // rounded to 16, so the carry reaches the measure and gives 4:0.
    struct MeasureCase {
        double measures;
        BOOL measureOnly;
        const char* text;
    } measureCases[] = {
        {3.5, FALSE, "3:2"},
        {3.5, TRUE, "3"},
        {3.99, FALSE, "4:0"},  // rounded to the nearest beat
        {0.25, FALSE, "0:1"},
    };
    for (const MeasureCase& c : measureCases)
        EXPECT_EQ(CCvRulerCtrl::FormatMeasureLabel(CMusicTime(c.measures), c.measureOnly).toStdString(), c.text)
            << c.measures;
}

TEST_F(RulerTest, ClockStepIsTheFirstLongerThanOneLabel)
{
    int64_t step = 0;
    EXPECT_FALSE(ruler.ChooseClockStep(250.0, &step)) << "no label width before the first paint";
    ruler.SetLabelWidths(kLabelWidth, kLabelWidth);
    // One label covers usPerPixel x 40. The step must be strictly longer: 25,000 x 40 is exactly 1
    // s and takes 2 s, 3,599 s still fits under the hour, and 3,600 s finds nothing.
    struct Case {
        double usPerPixel;
        int64_t step;  // 0: no step
    } cases[] = {
        {250.0, 1'000'000},                 // a label spans 10 ms
        {25'000.0, 2'000'000},              // exactly 1 s per label: the next step
        {3'599'000'000.0 / 40, 3'600'000'000},
        {3'600'000'000.0 / 40, 0},          // an hour per label: no ticks
        {1e12, 0},
    };
    for (const Case& c : cases) {
        // Reset so that a result from the previous case cannot satisfy this one.
        step = 0;
        EXPECT_EQ(ruler.ChooseClockStep(c.usPerPixel, &step), c.step != 0) << c.usPerPixel;
        if (c.step)
            EXPECT_EQ(step, c.step) << c.usPerPixel;
    }
}

TEST_F(RulerTest, MeasureStepBeatThenMeasuresThenDoubling)
{
    BOOL measureOnly = FALSE;
    CMusicTime step;
    // Fails for the same reason as the clock step: the label width is still zero.
    EXPECT_FALSE(ruler.ChooseMeasureStep(CMusicTime(0.001), &measureOnly, &step));
    ruler.SetLabelWidths(kLabelWidth, kLabelWidth);
    // One label covers scale x 40 measures: 0.05 gives 2 and takes step 4, 0.25 gives 10 and takes
    // 16, and 1.0 gives 40 and takes 64.
    struct Case {
        double scale;
        double step;
        BOOL measureOnly;
    } cases[] = {
        {0.001, 0.25, FALSE},  // 0.04 measure per label: a beat
        {0.01, 0.5, FALSE},    // 0.4: half a measure
        {0.02, 1.0, TRUE},     // 0.8: one measure, measure-only labels
        {0.05, 4.0, TRUE},
        {0.2, 8.0, TRUE},      // exactly 8 measures per label stays 8
        {0.25, 16.0, TRUE},    // 10 measures per label: 16
        {1.0, 64.0, TRUE},
    };
    for (const Case& c : cases) {
        // Fatal on failure, because step and measureOnly would otherwise hold values from an
        // earlier case.
        ASSERT_TRUE(ruler.ChooseMeasureStep(CMusicTime(c.scale), &measureOnly, &step)) << c.scale;
        EXPECT_DOUBLE_EQ(step.GetMeasures(), c.step) << c.scale;
        EXPECT_EQ(measureOnly, c.measureOnly) << c.scale;
    }
}

TEST_F(RulerTest, FirstPaintMeasuresTheLabelWidths)
{
    EXPECT_EQ(ruler.ClockLabelWidth(), 0);
    Paint();
    EXPECT_GT(ruler.ClockLabelWidth(), 0);
    EXPECT_EQ(ruler.MeasureLabelWidth(), ruler.ClockLabelWidth());
}

TEST_F(RulerTest, MarksArePlacedOnlyInsideTheVisibleRange)
{
    // Expected x is 230 + (time - 10) / 0.01, so 10.504 is 50.4 pixels in and 10.506 is 50.6. An x
    // of -1 means the mark is not shown.
    struct Case {
        double time;
        int x;
    } cases[] = {
        {9.99, -1},      // before the visible start
        {10.0, 230},     // at the start
        {10.5, 280},     // 0.5 / 0.01 = 50 pixels in
        {10.504, 280},   // rounded to the nearest pixel
        {10.506, 281},
        {15.0, -1},      // at the visible end: off screen
        {20.0, -1},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        ruler.AddMark(CMusicTime(cases[i].time), 120.0f, long(i + 1), kRulerMarkFixed, 3);
    ruler.PlaceMarks(CMusicTime(10.0), CMusicTime(15.0), CMusicTime(0.01), 230);
    // Marks outside the range stay in the list in the order added, which lets the loop compare by
    // index.
    ASSERT_EQ(ruler.Marks().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ruler.Marks()[i].x, cases[i].x) << cases[i].time;
}

TEST_F(RulerTest, MarkAtFindsTheLabelBoxAndRemoveTrackMarksDropsATracksMarks)
{
    AddPaintedMark(5, 100, 120.0f, kRulerMarkFixed);
    const int width = ruler.Marks()[0].labelWidth;
    ASSERT_GT(width, 7);
    long id = -1;
    // The label box includes both of its edges, x = 100 and x = 100 + width.
    EXPECT_TRUE(ruler.MarkAt(100, &id));
    EXPECT_EQ(id, 5);
    EXPECT_TRUE(ruler.MarkAt(100 + width, &id));
    EXPECT_FALSE(ruler.MarkAt(101 + width, &id));
    // A miss also writes the id, setting it to 0.
    EXPECT_EQ(id, 0);
    EXPECT_FALSE(ruler.MarkAt(99, &id));
    // This mark is on track 8, so it must survive the removal of track 7's marks.
    ruler.AddMark(CMusicTime(200.0), 90.0f, 6, kRulerMarkFixed, 8);
    ruler.RemoveTrackMarks(7);
    ASSERT_EQ(ruler.Marks().size(), 1u);
    EXPECT_EQ(ruler.Marks()[0].objectId, 6);
}

TEST_F(RulerTest, DraggingAMarkChangesItsValueByATenthPerPixel)
{
    // Each pixel upwards adds 0.1: 30 pixels turn 120 into 123. 100 pixels would take 245 to 255
    // and 45 to 35, so those two cases meet the limits.
    struct Case {
        int kind;
        float start;
        int dx, dy;       // mouse motion; up is negative
        float value;
        int x;            // the mark's x afterwards
    } cases[] = {
        {kRulerMarkFixed, 120.0f, 0, -30, 123.0f, 100},
        {kRulerMarkFixed, 120.0f, 0, 30, 117.0f, 100},
        {kRulerMarkFixed, 245.0f, 0, -100, 250.0f, 100},  // stops at 250
        {kRulerMarkFixed, 45.0f, 0, 100, 40.0f, 100},     // stops at 40
        {kRulerMarkFixed, 120.0f, 25, -30, 123.0f, 100},  // a tempo mark keeps its place
        {kRulerMarkMovable, 120.0f, 25, -30, 123.0f, 125},  // the other kind follows the mouse
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        SCOPED_TRACE(c.dx);
        // The owner is shared by all cases while the ruler is built anew, so its calls must be
        // cleared for the count of one below to hold.
        owner.calls.clear();
        CCvRulerCtrl r(&frame, &owner);
        r.resize(600, 16);
        r.SetZoomDragMode(0);
        r.AddMark(CMusicTime(100.0), c.start, 9, c.kind, 1);
        r.PlaceMarks(CMusicTime(0.0), CMusicTime(600.0), CMusicTime(1.0), 0);
        QImage image(600, 16, QImage::Format_RGB32);
        QPainter p(&image);
        // Without this paint the mark has no label box for the press to hit.
        r.Render(p);
        p.end();
        // The press lands 3 pixels into the label. A movable mark moves by the mouse's motion,
        // ending at 100 + 25 = 125, not under the pointer at 128.
        r.OnLButtonDown(103, 8);
        EXPECT_EQ(r.DragState(), 1);
        r.OnMouseMove(103 + c.dx, 8 + c.dy);
        EXPECT_EQ(r.DragState(), 2);
        EXPECT_FLOAT_EQ(r.Marks()[0].value, c.value);
        EXPECT_EQ(r.Marks()[0].x, c.x);
        r.OnLButtonUp(103 + c.dx, 8 + c.dy);
        // Move and release together give one report, holding the final value.
        ASSERT_EQ(owner.calls.size(), 1u);
        EXPECT_EQ(owner.calls[0].name, "OnMarkValueEdited");
        EXPECT_EQ(owner.calls[0].id, 9);
        EXPECT_FLOAT_EQ(owner.calls[0].value, c.value);
        // A drag passes a position even for a mark that kept its place; an edit in the editor
        // passes none.
        EXPECT_EQ(owner.calls[0].x, std::optional<int>(c.x));
        EXPECT_EQ(r.Editor(), nullptr) << "a drag opens no editor";
    }
}

TEST_F(RulerTest, AMoveWithinTheThresholdIsAClickThatOpensTheEditor)
{
    AddPaintedMark(4, 100, 120.0f, kRulerMarkFixed);
    ruler.OnLButtonDown(103, 8);
    // A motion of exactly the threshold still counts as a press; the second half of the test goes
    // one pixel further and gets a drag.
    ruler.OnMouseMove(103, 8 - CCvRulerCtrl::kDragThreshold);
    EXPECT_EQ(ruler.DragState(), 1);
    EXPECT_FLOAT_EQ(ruler.Marks()[0].value, 120.0f);
    ruler.OnLButtonUp(103, 8 - CCvRulerCtrl::kDragThreshold);
    EXPECT_TRUE(owner.calls.empty());
    ASSERT_NE(ruler.Editor(), nullptr);
    EXPECT_EQ(ruler.CurrentMarkId(), 4);

    // Closes the editor so that the second press starts without one open.
    ruler.CloseEditor();
    ruler.OnLButtonDown(103, 8);
    ruler.OnMouseMove(103, 8 - CCvRulerCtrl::kDragThreshold - 1);
    EXPECT_EQ(ruler.DragState(), 2);
}

TEST_F(RulerTest, LabelClickOpensTheEditorOverTheMarkAndItsFocusLossCommits)
{
    AddPaintedMark(4, 100, 120.0f, kRulerMarkFixed);
    ruler.OnLButtonDown(300, 8);
    ruler.OnLButtonUp(300, 8);
    EXPECT_EQ(ruler.Editor(), nullptr) << "a click away from every label opens nothing";

    ruler.OnLButtonDown(103, 8);
    ruler.OnLButtonUp(103, 8);
    CFloatEdit* editor = ruler.Editor();
    ASSERT_NE(editor, nullptr);
    // The extra pixel makes the editor cover the whole label box, whose right edge is inclusive.
    EXPECT_EQ(editor->geometry(), QRect(100, 0, ruler.Marks()[0].labelWidth + 1, 16));
    EXPECT_FLOAT_EQ(editor->Value(), 120.0f);
    editor->SetValue(300.0f);
    EXPECT_FLOAT_EQ(editor->Value(), 250.0f) << "the editor takes 40..250";
    editor->SetValue(132.5f);
    // Emitting the signal directly stands for the focus leaving, so the test needs no real window
    // focus.
    emit editor->editingLeft();
    ASSERT_EQ(owner.calls.size(), 1u);
    EXPECT_EQ(owner.calls[0].name, "OnMarkValueEdited");
    EXPECT_EQ(owner.calls[0].id, 4);
    EXPECT_FLOAT_EQ(owner.calls[0].value, 132.5f);
    // No position is passed, since typing a value does not move the mark.
    EXPECT_FALSE(owner.calls[0].x.has_value());
    EXPECT_EQ(ruler.Editor(), nullptr);
    EXPECT_EQ(ruler.CurrentMarkId(), 0);
}

TEST_F(RulerTest, ZoomDragModeReportsEveryMoveAsADelta)
{
    ruler.SetZoomDragMode(1);
    // The mark sits under the press on purpose: in this mode its value must stay untouched.
    AddPaintedMark(4, 100, 120.0f, kRulerMarkFixed);
    ruler.OnLButtonDown(103, 8);
    EXPECT_EQ(ruler.DragState(), 3);
    ruler.OnMouseMove(110, 5);
    ruler.OnMouseMove(104, 9);
    ruler.OnLButtonUp(104, 9);
    // Each delta counts from the previous position, not from the press: 103 to 110 is 7, then 110
    // to 104 is -6. The release adds no call.
    ASSERT_EQ(owner.calls.size(), 2u);
    EXPECT_EQ(owner.calls[0].dx, 7);
    EXPECT_EQ(owner.calls[0].dy, -3);
    EXPECT_EQ(owner.calls[1].dx, -6);
    EXPECT_EQ(owner.calls[1].dy, 4);
    EXPECT_FLOAT_EQ(ruler.Marks()[0].value, 120.0f);
}

TEST_F(RulerTest, PaintsLinesBordersTicksAndMarks)
{
    const COLORREF top = RGB(200, 0, 0), second = RGB(0, 200, 0), bottom = RGB(0, 0, 200);
    ruler.SetColor(1, top);
    ruler.SetColor(2, second);
    ruler.SetColor(3, bottom);
    // Colours 4 and 5 are equal, which makes the gradient flat, so background pixels can be
    // compared exactly.
    ruler.SetColor(4, RGB(10, 10, 10));
    ruler.SetColor(5, RGB(10, 10, 10));
    ruler.SetBorderColors(RGB(1, 2, 3), RGB(4, 5, 6));
    ruler.SetTickColor(RGB(250, 250, 0));
    ruler.SetTextColor(RGB(250, 250, 0));
    // The tick is given as a pixel position, whereas the mark below gets its x from PlaceMarks.
    ruler.AddMeasureTick(300, CMusicTime(2.0), TRUE);
    ruler.AddMark(CMusicTime(100.0), 120.0f, 1, kRulerMarkFixed, 1);
    ruler.PlaceMarks(CMusicTime(0.0), CMusicTime(600.0), CMusicTime(1.0), 0);
    const QImage image = Paint();
    // Pixels just outside a shape are checked too: 97 lies left of the mark's base, which starts
    // at 98, and row 11 lies above the tick.
    struct Case {
        int x, y;
        COLORREF colour;
    } cases[] = {
        {50, 0, top},
        {50, 1, second},
        {50, 15, bottom},
        {0, 8, RGB(1, 2, 3)},
        {599, 8, RGB(4, 5, 6)},
        {300, 14, RGB(250, 250, 0)},  // tick: 4 pixels up from the bottom
        {300, 11, RGB(10, 10, 10)},   // above the tick: gradient
        {100, 3, RGB(250, 250, 0)},   // the mark's dotted stem
        {100, 5, RGB(250, 250, 0)},
        {100, 9, RGB(250, 250, 0)},
        {98, 11, RGB(250, 250, 0)},   // its base
        {102, 11, RGB(250, 250, 0)},
        {97, 11, RGB(10, 10, 10)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pixel(image, c.x, c.y), c.colour) << c.x << "," << c.y;
    // The stem is painted on odd rows such as 3, 5 and 9; the even rows between must keep the
    // background.
    for (int y : {4, 6, 8})
        EXPECT_NE(Pixel(image, 100, y), RGB(250, 250, 0)) << "the stem is dotted: " << y;
}
