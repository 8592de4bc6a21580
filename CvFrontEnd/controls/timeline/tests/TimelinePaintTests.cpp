// What a paint draws and in which order (through the recording drawing interface), and the
// pixels of renders into images: cursors, the performance shade, plot columns and the plot
// cache's owner calls.
#include <QImage>
#include <QPainter>

#include <functional>

#include "TimelineFixture.h"

namespace {

// The colour expected for a palette entry. Each entry has its own number, such as 0x100011 for
// entry 17, so a recorded operation tells which entry it was drawn with.
COLORREF P(int entry)
{
    return 0x100000 + COLORREF(entry);
}

// First operation from `from` on with that name and one argument equal to colour.
int FindColour(const CRecordingDrawUtil& d, const std::string& name, COLORREF colour, int from = 0)
{
    // A negative start is taken as 0, so the -1 of an earlier miss can be passed on and the search
    // simply begins at the front.
    for (size_t i = size_t(std::max(from, 0)); i < d.ops.size(); ++i) {
        const DrawOp& op = d.ops[i];
        // Looks at all arguments, coordinates included. The colours start at 0x100000, far above a
        // coordinate in an 830 x 291 client, so the two do not collide.
        if (op.name == name && std::find(op.args.begin(), op.args.end(), (long long)colour) != op.args.end())
            return int(i);
    }
    return -1;
}

}  // namespace

// Puts one segment, an intro anchor at 2.0 and one marker of each of five gain kinds at 3.0 on
// strip 0; strips 1 to 3 stay empty. Tests look either at the recorded operations (PaintRecorded)
// or at real pixels (Render).
class TimelinePaintTest : public TimelineTest {
protected:
    void SetUp() override
    {
        TimelineTest::SetUp();
        AddTrackWithSegment(1, 0, 1.0, 4.0, 100);
        ctrl.SetMarkers(1, kTlIntroAnchor, {Record(500, 2.0)});
        const int kinds[5] = {kTlGainTreble, kTlGainMid, kTlGainBass, kTlGainEffect, kTlGainVolume};
        for (int i = 0; i < 5; ++i)
            ctrl.SetMarkers(1, kinds[i], {Record(600 + i, 3.0, kinds[i] == kTlGainEffect ? 0.5f : 0.0f)});
        // Follows the marker changes, so that the first paint already works with them.
        ctrl.UpdateVisibleRange();
    }

    // Paints the whole client area through the real drawing class. 291 rows are four strips of 60
    // pixels plus 18 above and 33 below.
    QImage Render(BOOL focused = TRUE)
    {
        QImage image(830, 291, QImage::Format_RGB32);
        // A new QImage holds undefined pixels, so it is filled before anything is drawn on it.
        image.fill(Qt::black);
        QPainter painter(&image);
        CDrawUtil2 d(&painter);
        ctrl.Paint(&d, ctrl.View().client, focused, &painter);
        return image;
    }
    static COLORREF Pixel(const QImage& image, int x, int y) { return FromQRgb(image.pixel(x, y)); }
};

TEST_F(TimelinePaintTest, PaintOrderFromBackgroundsToRangeEdges)
{
    // Grid lines need a grid and snapping; without them the kTlGrid step below would not be found.
    ctrl.SetSnapGrid(kSnapUnit1Measure);
    ctrl.SetSnapEnabled(TRUE);
    ctrl.SetEditCursor(T(2.5));
    ctrl.SetPlayCursor(T(3.0), 1);
    ctrl.SetPerformanceCursor(T(3.5), 1);
    ctrl.SetRangeActive(TRUE);
    CRecordingDrawUtil d;
    PaintRecorded(d);

    std::vector<int> order;
    // Each search starts at the previous hit, so a step painted too early is missed and leaves -1.
    // That fails both the check of its step number and the sort check at the end.
    order.push_back(FindColour(d, "FillSolidRect", P(kTlStripEven)));  // strip 0's background
    order.push_back(FindColour(d, "SetPen", P(kTlGrid), order.back()));
    order.push_back(FindColour(d, "GradientFill", P(kTlBodyTop), order.back()));
    order.push_back(FindColour(d, "SetPen", P(kTlWaveFill), order.back()));
    order.push_back(FindColour(d, "SetPen", P(kTlSegmentTopLine), order.back()));
    order.push_back(FindColour(d, "FillSolidRect", P(kTlHandleFill), order.back()));
    order.push_back(FindColour(d, "SetPen", P(kTlMarkerLine), order.back()));
    for (int entry : {17, 18, 19, 20, 16})
        order.push_back(FindColour(d, "SetPen", P(entry), order.back()));
    // The same five entries again, now as ellipses: each must have one after the last of the five
    // pens, so the points lie over the lines.
    for (int entry : {17, 18, 19, 20, 16})
        order.push_back(FindColour(d, "DrawEllipse", P(entry), order.back()));
    order.push_back(d.Find("DrawTextClipped", {}, size_t(order.back())));
    order.push_back(FindColour(d, "SetPen", P(kTlEditCursorOn), order.back()));
    order.push_back(FindColour(d, "SetPen", P(kTlPlayCursor), order.back()));
    order.push_back(FindColour(d, "SetPen", P(kTlPerformanceCursor), order.back()));
    order.push_back(d.Find("ShadeRect", {}, size_t(order.back())));
    order.push_back(FindColour(d, "SetPen", P(kTlTrackAreaRightLine), order.back()));
    order.push_back(FindColour(d, "SetPen", P(kTlRangeEdge), order.back()));
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_GE(order[i], 0) << "step " << i;
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(d.ops[size_t(d.Find("DrawTextClipped"))].text, QStringLiteral("Track 1"));
    // Without a drop position neither the inverted line nor the highlight may appear.
    EXPECT_EQ(d.Find("SetInvertPen"), -1);
    EXPECT_EQ(FindColour(d, "FillSolidRect", P(kTlDropHighlight)), -1);
}

TEST_F(TimelinePaintTest, DropFeedbackPaintsOverTracksAndCursors)
{
    ctrl.SetDropPosition(TRUE, TRUE, 0, 0);  // whole-timeline highlight
    CRecordingDrawUtil d;
    PaintRecorded(d);
    const RECT& a = ctrl.View().trackArea;
    // The highlight has a bar 5 pixels wide at the left of the track area, kept 2 pixels clear of
    // its top and bottom. It comes after the first track name and before the area's right border
    // line.
    const int bracket = d.Find("FillSolidRect", {a.left + 5, a.top + 2, a.left + 10, a.bottom - 2, P(kTlDropHighlight)});
    ASSERT_GE(bracket, 0);
    EXPECT_GT(bracket, d.Find("DrawTextClipped"));
    EXPECT_GE(d.Find("ShadeRect", {a.left + 2, a.top + 2, a.right - 2, a.bottom - 2, P(kTlDropHighlight), 500}), 0);
    EXPECT_LT(bracket, FindColour(d, "SetPen", P(kTlTrackAreaRightLine)));

    ctrl.SetDropPosition(TRUE, FALSE, X(2.0), 100);
    // The recording goes on growing until it is cleared; the first paint's highlight would
    // otherwise be found again.
    d.Clear();
    PaintRecorded(d);
    EXPECT_EQ(FindColour(d, "FillSolidRect", P(kTlDropHighlight)), -1);
    const int invert = d.Find("SetInvertPen");
    ASSERT_GE(invert, 0);
    // The line starts directly after the inverting pen is set, and its LineTo ends the whole
    // paint, so nothing is drawn over it.
    EXPECT_EQ(d.Find("MoveTo", {X(2.0), a.top}, size_t(invert)), invert + 1);
    EXPECT_EQ(d.ops.back().name, "LineTo");
}

TEST_F(TimelinePaintTest, StripChildControlsLeaveThePaintClip)
{
    QImage image(830, 291, QImage::Format_RGB32);
    QPainter painter(&image);
    CDrawUtil2 d(&painter);
    ctrl.Paint(&d, ctrl.View().client, TRUE, &painter);
    // Paint leaves its clip set on the painter, which is what makes it readable here.
    const QRegion clip = painter.clipRegion();
    for (int s = 0; s < 4; ++s) {
        std::vector<RECT> rects;
        ASSERT_TRUE(ctrl.Strip(s)->GetExcludeRects(rects));
        for (const RECT& r : rects)
            EXPECT_FALSE(clip.intersects(r.ToQRect())) << "strip " << s;
    }
    // An empty clip would pass the loop above, so a point inside the track area has to remain
    // paintable.
    EXPECT_TRUE(clip.contains(QPoint(X(2.0), 100)));
}

TEST_F(TimelinePaintTest, EditCursorBlinksBetweenTwoColoursOnTheTimer)
{
    ctrl.View().palette[kTlEditCursorOn] = RGB(255, 0, 0);
    ctrl.View().palette[kTlEditCursorOff] = RGB(0, 0, 255);
    ctrl.SetEditCursor(T(6.0));
    // Strip 2 has no track, so no segment covers the cursor's column at this row.
    const int x = X(6.0), y = StripRect(2).top + 20;
    EXPECT_EQ(Pixel(Render(), x, y), RGB(255, 0, 0));
    ctrl.OnTimer();
    EXPECT_EQ(Pixel(Render(), x, y), RGB(0, 0, 255));
    ctrl.OnTimer();
    EXPECT_EQ(Pixel(Render(), x, y), RGB(255, 0, 0));
}

TEST_F(TimelinePaintTest, PerformanceShadeStaysAfterTheStop)
{
    // Odd and even strips get the same grey, so the expected value does not depend on which strip
    // is sampled.
    ctrl.View().palette[kTlStripOdd] = RGB(240, 240, 240);
    ctrl.View().palette[kTlStripEven] = RGB(240, 240, 240);
    ctrl.SetPerformanceCursor(T(5.0), 1);
    ctrl.SetPerformanceCursor(T(5.0), 0);
    const QImage image = Render();
    const int y = StripRect(3).top + 20;  // strip 3 holds no track
    const int shaded = GetRValue(Pixel(image, X(2.0), y));
    EXPECT_EQ(GetRValue(Pixel(image, X(7.0), y)), 240);
    // The cursor stopped at 5.0, so 2.0 lies in the shade and 7.0 outside it. Shading leaves two
    // thirds of the brightness: 240 becomes 160, give or take 2.
    EXPECT_NEAR(shaded, 240 * 2 / 3, 2);
    // Past the visible range the shade covers the whole track area.
    ctrl.SetPerformanceCursor(T(50.0), 0);
    EXPECT_NEAR(GetRValue(Pixel(Render(), X(7.0), y)), 240 * 2 / 3, 2);
}

TEST_F(TimelinePaintTest, PlotColumnsRiseByTheValue)
{
    ctrl.View().palette[kTlWaveFill] = RGB(0, 255, 0);
    ctrl.View().palette[kTlWaveLine] = RGB(255, 0, 255);
    owner.plotValue = 0.5f;
    AddTrackWithSegment(2, 2, 1.0, 4.0, 200);  // no markers or envelopes over the plot
    const QImage image = Render();
    const RECT r = ctrl.Strip(2)->Track(2)->Segments()[0]->GetRect();
    const int x = X(2.0);
    int fill = 0, outlineY = -1;
    for (int y = r.top; y <= r.bottom; ++y) {
        fill += Pixel(image, x, y) == RGB(0, 255, 0);
        if (Pixel(image, x, y) == RGB(255, 0, 255))
            outlineY = y;
    }
    // The height is truncated: a rectangle 47 high at value 0.5 gives int(23.5) = 23 filled
    // pixels, with the outline 23 rows above the bottom.
    const int height = int(float(r.bottom - r.top) * 0.5f);
    EXPECT_EQ(fill, height);
    EXPECT_EQ(outlineY, r.bottom - height);
}

TEST_F(TimelinePaintTest, PlotIsFetchedOncePerZoomStep)
{
    CRecordingDrawUtil d;
    PaintRecorded(d);
    EXPECT_EQ(owner.plotCalls, 1);
    // The owner is asked for one value per pixel: the step equals the measures per pixel of the
    // current zoom.
    EXPECT_EQ(owner.plotStep, ctrl.View().scale.GetMeasures());
    ctrl.SetScrollPos(10);  // the segment stays wholly visible: the cache answers
    PaintRecorded(d);
    PaintRecorded(d);
    EXPECT_EQ(owner.plotCalls, 1);
    ctrl.ZoomOut();  // a coarser step inside the cached span: resampled from the cache
    PaintRecorded(d);
    EXPECT_EQ(owner.plotCalls, 1);
    // This first step only undoes the ZoomOut; the second goes below the cached step and forces
    // the new request.
    ctrl.ZoomIn();
    ctrl.ZoomIn();  // finer than the cache: asked again
    PaintRecorded(d);
    EXPECT_EQ(owner.plotCalls, 2);
    // Refreshing a track drops its cached plot, so the next paint asks again although neither the
    // zoom nor the scroll has changed.
    EXPECT_TRUE(ctrl.RefreshTrack(1));
    PaintRecorded(d);
    EXPECT_EQ(owner.plotCalls, 3);
}

TEST_F(TimelinePaintTest, FailedPlotDrawsNoColumns)
{
    owner.plotResult = FALSE;
    CRecordingDrawUtil d;
    PaintRecorded(d);
    EXPECT_EQ(FindColour(d, "SetPen", P(kTlWaveFill)), -1);
    PaintRecorded(d);
    // A failed request is repeated at each paint: two paints, two calls.
    EXPECT_EQ(owner.plotCalls, 2);  // nothing was cached
}

TEST_F(TimelinePaintTest, ScrollingStaysInsideTheCachedPage)
{
    AddTrackWithSegment(2, 3, 5.0, 40.0, 200);  // runs far past the visible end (9.36)
    CRecordingDrawUtil d;
    PaintRecorded(d);
    // One call for each of the two segments.
    EXPECT_EQ(owner.plotCalls, 2);
    EXPECT_EQ(owner.plotStart, 5.0);
    EXPECT_GT(owner.plotEnd, ctrl.View().visibleEnd.GetMeasures());  // a page more
    EXPECT_LE(owner.plotEnd, 40.0);
    // 200 pixels are 3.125 measures, so the view now ends near 12.5, still inside the page fetched
    // in advance.
    ctrl.SetScrollPos(200);
    PaintRecorded(d);
    EXPECT_EQ(owner.plotCalls, 2);
    ctrl.SetScrollPos(1200);  // past the cached page
    PaintRecorded(d);
    // Only one more call: the view starts at 18.75, long after segment 100 has ended at 4.0.
    EXPECT_EQ(owner.plotCalls, 3);
}

TEST_F(TimelinePaintTest, RangeOnAHighlightedTrackPaintsInTheSelectionColours)
{
    Click(0, X(1.5), BodyY(0));  // selects track 1: highlighted while focused
    Click(kTlShift, X(3.0), BodyY(0));
    CRecordingDrawUtil d;
    PaintRecorded(d);
    const RECT r = ctrl.Strip(0)->Track(1)->Segments()[0]->GetRect();
    EXPECT_GE(d.Find("GradientFill", {r.left, r.top, r.right, r.bottom + 1, P(kTlBodyHighlightTop)}), 0);
    // The part is filled over the body already painted. The call takes the range's rectangle and
    // also that of the whole body.
    EXPECT_GE(d.Find("GradientFillPart", {X(1.5), r.top, X(3.0), r.bottom + 1, r.left, r.top, r.right, r.bottom + 1,
                                          P(kTlBodySelectedTop)}),
              0);
    const int handle = FindColour(d, "FillSolidRect", P(kTlHandleFillHighlight));
    ASSERT_GE(handle, 0);
    // The handle is the 12 pixels above the body. Its range part follows two operations after the
    // full handle, so an extra drawing call between them breaks this check.
    EXPECT_EQ(d.Find("FillSolidRect", {X(1.5), r.top - 12, X(3.0), r.top, P(kTlHandleFillSelected)}), handle + 2);
    // The plot in the range is drawn again in the selection colours.
    const int highlighted = FindColour(d, "SetPen", P(kTlWaveFillHighlight));
    ASSERT_GE(highlighted, 0);
    EXPECT_GT(FindColour(d, "SetPen", P(kTlWaveFillSelected)), highlighted);
    // Without the focus nothing is highlighted.
    d.Clear();
    PaintRecorded(d, FALSE);
    EXPECT_EQ(FindColour(d, "SetPen", P(kTlWaveFillHighlight)), -1);
    EXPECT_EQ(FindColour(d, "SetPen", P(kTlWaveFillSelected)), -1);
}

TEST_F(TimelinePaintTest, AnchorsDrawATriangleOnTheirEdge)
{
    CRecordingDrawUtil d;
    PaintRecorded(d);
    const RECT lane = StripRect(0);
    const int x = X(2.0);
    const int pen = FindColour(d, "SetPen", P(kTlMarkerLine));
    ASSERT_GE(pen, 0);
    EXPECT_EQ(d.Find("MoveTo", {x, lane.top}, size_t(pen)), pen + 1);  // the line, then 7 rows
    const int bottom = lane.bottom - 1;  // an intro anchor's rectangle ends one row up
    for (int i = 0; i <= 6; ++i) {
        // Rows follow the vertical line as MoveTo and LineTo pairs and shrink by one pixel on each
        // side going up: 13 wide at i = 0 (x - 6 to x + 7), 1 wide at i = 6 (x to x + 1).
        EXPECT_EQ(d.Find("MoveTo", {x - 6 + i, bottom - i}, size_t(pen)), pen + 3 + 2 * i) << i;
        EXPECT_EQ(d.Find("LineTo", {x + 7 - i, bottom - i}, size_t(pen)), pen + 4 + 2 * i) << i;
    }
}
