// The timeline window around the control: scrolling, ruler marks and labels, the ruler's
// context menu, packed track bitmaps, the strips' buttons and knobs, and the in-place editor.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cstring>
#include <vector>

#include "CvTimelineCtrlWnd.h"
#include "TimelineFixture.h"

namespace {

// Leaves 600 pixels of track area to the right of the 230 pixels that come before it. At 64 pixels
// per measure that shows 9.375 measures, so X(20.0) = 1510 lies outside the window; the tests
// still pass such points straight to the handlers.
constexpr int kWidth = 830;
// From the top: 18 rows of top ruler, the track area from 18 to 258, the bottom ruler from 259 and
// the scroll bar from 275. The area ends at 291 - 33, one row above the bottom ruler.
constexpr int kHeight = 291;  // track area (230, 18, 830, 258), as the control's own tests

// Gives each test a fresh owner, frame and timeline window with a known scale, so expected pixels
// can be worked out by hand. Handlers are mostly called directly on the window or its children,
// and the results are read back from the controls or from the owner's call log.
class TimelineWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame.resize(kWidth, kHeight);
        // The frame is the Qt parent and deletes the window with itself, so there is no delete and
        // no TearDown.
        wnd = new CCvTimelineCtrlWnd(&frame);
        wnd->setGeometry(0, 0, kWidth, kHeight);
        wnd->SetCallback(&owner);
        // X() below hard-codes this scale, so a test that changes the zoom level must restore 6.0
        // before it uses X() again.
        wnd->Control().SetZoomLevel(6.0f);  // 64 pixels per measure
        // 100 measures are 6400 pixels, far more than the 600 in view, which leaves room for the
        // scroll positions the tests set, such as 777.
        wnd->SetLength(CMusicTime(100.0));
        // A hidden widget gets its resize events only when shown.
        frame.show();
    }

    // Fills in the fields most tests care about; the two numbers after the value stay 0 and the
    // text stays empty. Label tests build the record themselves because they need the text.
    static TIMELINE_MARKER_RECORD Record(long id, double measures, float value)
    {
        return TIMELINE_MARKER_RECORD{id, CMusicTime(measures), value, 0, 0, {}};
    }
    // Client x of a time while the view is scrolled to 0. X(2.5) = 230 + 160 = 390. The cast
    // truncates, so use times that fall on whole pixels if the handler's time is compared exactly.
    static int X(double measures) { return 230 + int(measures * 64); }

    // Shows the frame and gives it the keyboard focus (key events go through the shortcut map).
    bool Activate()
    {
        // Waits for the window system and returns false on a timeout, so callers wrap it in
        // ASSERT_TRUE: without an active window the focus checks after it would mean nothing.
        frame.show();
        frame.activateWindow();
        return QTest::qWaitForWindowActive(&frame);
    }

    // The owner outlives the frame and the window in it.
    FakeTimelineOwner owner;
    QWidget frame;
    CCvTimelineCtrlWnd* wnd = nullptr;
};

}  // namespace

TEST_F(TimelineWindowTest, ChildrenTakeTheirPlacesForTheClientSize)
{
    EXPECT_EQ(wnd->TopRuler().geometry(), QRect(0, 0, kWidth, 18));
    EXPECT_EQ(wnd->BottomRuler().geometry(), QRect(0, kHeight - 32, kWidth, 16));
    EXPECT_EQ(wnd->ScrollBar().geometry(), QRect(0, kHeight - 16, kWidth, 16));
    EXPECT_EQ(wnd->Control().View().trackArea, (RECT{230, 18, kWidth, kHeight - 33}));
    // The two modes differ on purpose: the drag test at the end relies on the top ruler moving the
    // view and the bottom ruler leaving it alone.
    EXPECT_EQ(wnd->TopRuler().GetZoomDragMode(), 1);
    EXPECT_EQ(wnd->BottomRuler().GetZoomDragMode(), 0);
    EXPECT_EQ(wnd->Timer().interval(), 500);
    EXPECT_TRUE(wnd->Timer().isActive());
}

TEST_F(TimelineWindowTest, ScrollCodesMoveByATenthOrAWholeTrackArea)
{
    // 95 is not a multiple of ten, so the case also fixes the rounding: 95 / 10 gives 9, and a
    // line down from 100 ends at 109, not 110. A page is the full 95, so a page up from 100 ends
    // at 5.
    wnd->setGeometry(0, 0, 230 + 95, kHeight);  // a 95-pixel track area: a line is 9 pixels
    ASSERT_EQ(wnd->Control().View().trackArea.Width(), 95);
    struct Case {
        int from;
        int code;
        int position;
        int to;
    } cases[] = {
        {100, CCvScrollBar::kLineDown, 0, 109},
        {100, CCvScrollBar::kLineUp, 0, 91},
        {100, CCvScrollBar::kPageDown, 0, 195},
        {100, CCvScrollBar::kPageUp, 0, 5},
        {100, CCvScrollBar::kThumbTrack, 777, 777},
        {100, 4, 777, 100},  // other codes change nothing
        {5, CCvScrollBar::kLineUp, 0, 0},
    };
    // The last row checks the lower limit: 5 - 9 would be -4, and the position stops at 0. The
    // scroll bar must show the same position as the control after each code, including the one
    // that is ignored.
    for (const Case& c : cases) {
        wnd->Control().SetScrollPos(c.from);
        wnd->Scroll(c.code, c.position);
        EXPECT_EQ(wnd->Control().View().scroll, c.to) << c.code << " from " << c.from;
        EXPECT_EQ(wnd->ScrollBar().ScrollInfo().position, c.to);
    }
    // The bar's own signal reaches the same handler.
    wnd->Control().SetScrollPos(100);
    emit wnd->ScrollBar().scrolled(CCvScrollBar::kLineDown, 0);
    EXPECT_EQ(wnd->Control().View().scroll, 109);
    EXPECT_EQ(wnd->ScrollBar().ScrollInfo().page, 95);
    // The bar's maximum is the last position it can hold, so it is one less than the control's
    // limit.
    EXPECT_EQ(wnd->ScrollBar().ScrollInfo().maximum, wnd->Control().GetScrollLimit() - 1);
}

TEST_F(TimelineWindowTest, RulerKindsGoToTheBottomRulerOnly)
{
    // Marks of the two ruler kinds add up instead of replacing each other: setting the fixed kind
    // leaves the two movable marks, giving 4. The third kind leaves the ruler at 4 and puts its 2
    // markers on the track.
    wnd->AddTrack(1, 0, QStringLiteral("One"), CMusicTime(0.0), CMusicTime(20.0));
    struct Case {
        int kind;
        size_t rulerMarks;
        size_t trackMarkers;
    } cases[] = {
        {kRulerMarkMovable, 2, 0},
        {kRulerMarkFixed, 4, 0},
        {kTlIntroAnchor, 4, 2},
    };
    // Each case takes two new ids (10 and 11, then 12 and 13, then 14 and 15), so no record shares
    // an id with an earlier one.
    long id = 10;
    for (const Case& c : cases) {
        wnd->SetMarkers(1, c.kind, {Record(id, 1.0, 120.0f), Record(id + 1, 2.0, 128.0f)});
        id += 2;
        EXPECT_EQ(wnd->BottomRuler().Marks().size(), c.rulerMarks) << c.kind;
        EXPECT_EQ(wnd->Control().Strip(0)->Track(1)->Markers().size(), c.trackMarkers) << c.kind;
    }
    // Nothing has been painted or scrolled between SetMarkers and this check, so x = 294 must have
    // been worked out when the markers were set.
    EXPECT_EQ(wnd->BottomRuler().Marks()[0].x, X(1.0)) << "marks are placed at once";
    EXPECT_EQ(wnd->BottomRuler().Marks()[0].trackValue, 1);
    // The ruler holds marks on behalf of a track, so removing the track must take all four of them
    // away too.
    wnd->RemoveTrack(1);
    EXPECT_TRUE(wnd->BottomRuler().Marks().empty());
}

TEST_F(TimelineWindowTest, RightClickOnTheBottomRulerGivesTheMarkOrZero)
{
    wnd->AddTrack(1, 0, QStringLiteral("One"), CMusicTime(0.0), CMusicTime(20.0));
    wnd->SetMarkers(1, kRulerMarkFixed, {Record(77, 2.0, 120.0f)});
    QImage image(kWidth, 16, QImage::Format_RGB32);
    QPainter p(&image);
    wnd->BottomRuler().Render(p);  // measures the mark's label box
    p.end();
    struct Case {
        int x;
        int markId;
    } cases[] = {{X(2.0) + 3, 77}, {X(2.0) - 1, 0}, {X(5.0), 0}};
    // The mark stands at X(2.0) = 358. A click at 361 falls in its label box, 357 is one pixel to
    // the left of it, and 550 is far away; the two misses report id 0.
    for (const Case& c : cases) {
        owner.log.clear();
        const QPoint local(c.x, 8);
        // The event carries both local and global positions, as a real one does. sendEvent returns
        // after delivery, so the log can be read on the next line.
        QContextMenuEvent event(QContextMenuEvent::Mouse, local, wnd->BottomRuler().mapToGlobal(local));
        QApplication::sendEvent(&wnd->BottomRuler(), &event);
        const auto calls = owner.Calls("OnRulerContextMenu");
        ASSERT_EQ(calls.size(), 1u) << c.x;
        EXPECT_EQ(calls[0].value, c.markId) << c.x;
        // The time comes from the clicked pixel and not from the mark: a click at 361 gives 131 /
        // 64 = 2.046875, although the mark is at 2.0.
        EXPECT_DOUBLE_EQ(calls[0].times[0], double(c.x - 230) / 64.0) << c.x;
        EXPECT_TRUE(owner.Calls("OnTrackContextMenu").empty());
    }
    // Elsewhere the control answers.
    owner.log.clear();
    // y = 200 lies in the track area, so the call goes to the track menu and the ruler's menu must
    // stay out of it.
    wnd->OnContextMenu(wnd->mapToGlobal(QPoint(X(30.0), 200)));
    EXPECT_TRUE(owner.Calls("OnRulerContextMenu").empty());
    EXPECT_EQ(owner.Calls("OnTrackContextMenu").size(), 1u);
}

namespace {

// A packed bitmap as the format lays it out: the 40-byte header, then rows padded to 4 bytes.
std::vector<BYTE> PackedBitmap(int32_t width, int32_t height, uint16_t bits, size_t pixelBytes,
                               uint32_t compression = 0)
{
    // The caller gives the number of pixel bytes and nothing checks it against width, height and
    // depth, so the refusal cases can ask for too few. Fields not set below stay 0, among them the
    // colour count at offset 32.
    std::vector<BYTE> b(40 + pixelBytes, 0);
    // memcpy keeps the write legal at any alignment, but it stores the machine's own byte order.
    // The format is little-endian, so the helper expects a little-endian machine.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); };
    put32(0, 40);
    put32(4, uint32_t(width));
    // The cast keeps the bit pattern of a negative height: -4 is stored as 0xFFFFFFFC, which a
    // reader of a signed field sees as -4 again.
    put32(8, uint32_t(height));
    put16(12, 1);
    put16(14, bits);
    put32(16, compression);
    return b;
}

}  // namespace

TEST(PackedBitmap, ReadsRowsBottomUpOrTopDown)
{
    // 2 x 2, 24-bit: rows of 6 bytes padded to 8. Stored bottom row first: blue, green; red, white.
    std::vector<BYTE> b = PackedBitmap(2, 2, 24, 16);
    // Pixels are stored blue, green, red, so 255, 0, 0 is blue. Each row has two pixels in 6 bytes
    // and then 2 padding bytes, which must be skipped: the second row starts at byte 8.
    const BYTE rows[16] = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0};
    std::memcpy(b.data() + 40, rows, 16);
    QImage up = DecodePackedBitmap(b.data(), b.size());
    ASSERT_FALSE(up.isNull());
    EXPECT_EQ(up.size(), QSize(2, 2));
    EXPECT_EQ(up.pixel(0, 1), qRgb(0, 0, 255));
    EXPECT_EQ(up.pixel(1, 1), qRgb(0, 255, 0));
    EXPECT_EQ(up.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(up.pixel(1, 0), qRgb(255, 255, 255));
    // A negative height means the first stored row is the top one. The pixel bytes are left as
    // they are, so blue moves from (0, 1) to (0, 0).
    const int32_t down = -2;
    std::memcpy(b.data() + 8, &down, 4);
    QImage topDown = DecodePackedBitmap(b.data(), b.size());
    ASSERT_FALSE(topDown.isNull());
    EXPECT_EQ(topDown.pixel(0, 0), qRgb(0, 0, 255));

    std::vector<BYTE> b32 = PackedBitmap(1, 1, 32, 4);
    // Byte 1 of a 32-bit pixel is green. The fourth byte stays 0, yet qRgb below has full alpha,
    // so the check also requires that the decoder does not take that byte as transparency.
    b32[40 + 1] = 200;
    QImage one = DecodePackedBitmap(b32.data(), b32.size());
    ASSERT_FALSE(one.isNull());
    EXPECT_EQ(one.pixel(0, 0), qRgb(0, 200, 0));
}

TEST(PackedBitmap, RefusesWhatDoesNotFitItsLength)
{
    // The length is kept apart from the vector so a case can pass less than it holds: "short
    // header" has 40 bytes and announces 39.
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        size_t length;  // of bytes used
    };
    // Each row breaks one rule. A 2 x 2 picture of 24 bits needs two 8-byte rows, so 15 bytes or
    // 12 unpadded ones are too few. INT32_MIN has no positive counterpart in 32 bits, and 0x10000
    // x 0x10000 is 2^32, which becomes 0 if multiplied in 32 bits and would then seem to fit. The
    // 4-bit and compressed rows have enough bytes, so they must be refused for their type.
    std::vector<Case> cases = {
        {"short header", PackedBitmap(1, 1, 24, 0), 39},
        {"short bits", PackedBitmap(2, 2, 24, 16), 40 + 15},
        {"unpadded rows", PackedBitmap(2, 2, 24, 12), 40 + 12},
        {"4-bit", PackedBitmap(8, 8, 4, 32), 40 + 32},
        {"bit count 0", PackedBitmap(8, 8, 0, 0), 40},
        {"negative height, short", PackedBitmap(4, -4, 32, 60), 40 + 60},
        {"height of int minimum", PackedBitmap(1, INT32_MIN, 24, 64), 40 + 64},
        {"huge width x height", PackedBitmap(0x7FFFFFFF, 0x7FFFFFFF, 32, 64), 40 + 64},
        {"product wrapping 32 bits", PackedBitmap(0x10000, 0x10000, 32, 64), 40 + 64},
        {"zero width", PackedBitmap(0, 4, 24, 64), 40 + 64},
        {"negative width", PackedBitmap(-4, 4, 24, 64), 40 + 64},
        {"zero height", PackedBitmap(4, 0, 24, 64), 40 + 64},
        {"compressed", PackedBitmap(2, 2, 24, 16, 1), 40 + 16},
    };
    // The 4 pixel bytes would be enough for 1 x 1, but 1000 colours of 4 bytes each would put the
    // pixels 4000 bytes further on, past the 44 bytes given.
    Case table{"colour table past the end", PackedBitmap(1, 1, 24, 4), 40 + 4};
    const uint32_t colours = 1000;
    std::memcpy(table.bytes.data() + 32, &colours, 4);
    cases.push_back(table);
    for (const Case& c : cases)
        EXPECT_TRUE(DecodePackedBitmap(c.bytes.data(), c.length).isNull()) << c.name;
    // The length is not 0 here, so the null pointer has to be noticed before the header is read.
    EXPECT_TRUE(DecodePackedBitmap(nullptr, 100).isNull());
}

// Pictures written by another program, read here and by Qt's own bitmap-file reader (given the
// 14-byte file header the packed form leaves out): the same pixels.
TEST(PackedBitmap, ReadsPicturesMadeByAnotherTool)
{
    for (const char* name : {"rgb24-5x3.dib", "bgra32-4x2.dib", "truncated-rows.dib"}) {
        SCOPED_TRACE(name);
        // The macro must be a string literal, because it is joined to the slash at compile time.
        QFile file(QStringLiteral(PACKED_BITMAP_CORPUS "/") + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray dib = file.readAll();
        const QImage ours = DecodePackedBitmap(reinterpret_cast<const BYTE*>(dib.constData()), size_t(dib.size()));
        // This picture has no counterpart to compare with: being refused is the expected result,
        // so the loop moves on before Qt's reader is asked.
        if (std::string(name) == "truncated-rows.dib") {
            EXPECT_TRUE(ours.isNull());
            continue;
        }
        ASSERT_FALSE(ours.isNull());
        QByteArray bmp("BM");
        // The file header is "BM", the file size, 4 reserved zero bytes and the offset of the
        // pixels: 2 + 4 + 4 + 4 = 14. The offset of 54 is right only while the pixels directly
        // follow the 40-byte header, with no colour table or masks between.
        const uint32_t fileSize = uint32_t(14 + dib.size()), zero = 0, offset = 14 + 40;
        bmp.append(reinterpret_cast<const char*>(&fileSize), 4);
        bmp.append(reinterpret_cast<const char*>(&zero), 4);
        bmp.append(reinterpret_cast<const char*>(&offset), 4);
        bmp.append(dib);
        const QImage theirs = QImage::fromData(bmp, "BMP");
        ASSERT_FALSE(theirs.isNull());
        ASSERT_EQ(ours.size(), theirs.size());
        // The mask drops the alpha byte, so the two readers are compared by colour alone.
        for (int y = 0; y < ours.height(); ++y)
            for (int x = 0; x < ours.width(); ++x)
                EXPECT_EQ(ours.pixel(x, y) & 0xFFFFFF, theirs.pixel(x, y) & 0xFFFFFF) << x << "," << y;
    }
}

TEST_F(TimelineWindowTest, TrackBitmapIsSetOnlyWhenItDecodes)
{
    wnd->AddTrack(1, 0, QStringLiteral("One"), CMusicTime(0.0), CMusicTime(20.0));
    // 4 x 4 at 24 bits takes four rows of 12 bytes, 48 in all, so 8 is refused and 48 is accepted.
    // The bad one is tried both before and after the good one, to cover a track with no bitmap and
    // a track that has one to keep.
    std::vector<BYTE> bad = PackedBitmap(4, 4, 24, 8);
    wnd->SetTrackBitmap(1, bad.data(), bad.size());
    EXPECT_TRUE(wnd->Control().Strip(0)->Track(1)->Bitmap().isNull());
    std::vector<BYTE> good = PackedBitmap(4, 4, 24, 48);
    wnd->SetTrackBitmap(1, good.data(), good.size());
    EXPECT_EQ(wnd->Control().Strip(0)->Track(1)->Bitmap().size(), QSize(4, 4));
    wnd->SetTrackBitmap(1, bad.data(), bad.size());
    EXPECT_EQ(wnd->Control().Strip(0)->Track(1)->Bitmap().size(), QSize(4, 4)) << "a bad one keeps the last";
}

TEST_F(TimelineWindowTest, TopRulerIsLabelledInMeasuresOrClockTime)
{
    // Sets the label widths by hand, so the spacing does not depend on the font and no paint is
    // needed first, unlike in the next test.
    wnd->TopRuler().SetLabelWidths(40, 40);
    wnd->SetDisplayType(CCvRulerCtrl::kMeasures);  // 40 pixels = 0.625 measure: labels every measure
    ASSERT_FALSE(wnd->TopRuler().Ticks().empty());
    EXPECT_EQ(wnd->TopRuler().Ticks()[0].x, 230);
    EXPECT_EQ(wnd->TopRuler().Ticks()[0].label, QStringLiteral("0"));
    EXPECT_EQ(wnd->TopRuler().Ticks()[1].x, 294);
    EXPECT_EQ(wnd->TopRuler().Ticks()[1].label, QStringLiteral("1"));

    // Two seconds a measure: 40 pixels span 1.25 s, so a label every 2 s, one per measure.
    owner.microsecondsPerMeasure = 2'000'000;
    wnd->SetDisplayType(CCvRulerCtrl::kClockTime);
    const auto& ticks = wnd->TopRuler().Ticks();
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_EQ(ticks[0].x, 230);
    EXPECT_EQ(ticks[0].label, QStringLiteral("00:00"));
    EXPECT_EQ(ticks[1].x, 294);
    EXPECT_EQ(ticks[1].label, QStringLiteral("00:02"));
    // Ticks stand at offsets 0, 64, ... 576 of the 600-pixel area: 599 / 64 = 9, plus the one at
    // 0, makes 10.
    EXPECT_EQ(ticks.size(), size_t((600 - 1) / 64 + 1));

    // Without the owner's time conversion the clock ticks stay as they were.
    owner.microsecondsPerMeasure = 0;
    // The scroll asks for new ticks one measure further on, where the second label in view would
    // be 00:04. Finding 00:02 still there shows that the old list was kept.
    wnd->Control().SetScrollPos(64);
    EXPECT_EQ(wnd->TopRuler().Ticks()[1].label, QStringLiteral("00:02"));
}

TEST_F(TimelineWindowTest, TopRulerIsLabelledOnceItsFirstPaintMeasuredTheLabels)
{
    wnd->SetDisplayType(CCvRulerCtrl::kMeasures);
    // No label has been measured yet, and the spacing depends on the label width, so choosing the
    // display type alone gives no ticks.
    EXPECT_TRUE(wnd->TopRuler().Ticks().empty());
    QImage image(kWidth, 18, QImage::Format_RGB32);
    QPainter p(&image);
    wnd->TopRuler().Render(p);
    p.end();
    EXPECT_TRUE(wnd->TopRuler().Ticks().empty()) << "not from inside the paint";
    // Delivers just the events posted to the timeline window itself, so the follow-up to the
    // ruler's first paint has to be addressed to that window and not to the ruler.
    QApplication::sendPostedEvents(wnd);
    ASSERT_FALSE(wnd->TopRuler().Ticks().empty());
    EXPECT_EQ(wnd->TopRuler().Ticks()[0].x, 230);
}

TEST_F(TimelineWindowTest, MeasureTicksRestartAtEachSpanAndSkipCrowdedOnes)
{
    // Spans at 0 and 2.5 measures: ticks 0, 1 from the first (2 is dropped: the next span starts
    // half a measure after it), then 0, 1, 2 ... from 2.5.
    wnd->AddTrack(1, 0, QStringLiteral("One"), CMusicTime(0.0), CMusicTime(3.0));
    wnd->AddTrack(2, 1, QStringLiteral("Two"), CMusicTime(2.5), CMusicTime(9.0));
    // The step is one measure. From the first span, 2.0 is only 0.5 before the next span's start
    // at 2.5, less than a step, so it is left out and the third tick is at X(2.5) = 390.
    const auto ticks = wnd->Control().BuildMeasureTicks(CMusicTime(1.0));
    std::vector<int> xs;
    std::vector<double> times;
    for (const auto& t : ticks) {
        xs.push_back(t.x);
        times.push_back(t.time.GetMeasures());
    }
    ASSERT_GE(xs.size(), 4u);
    EXPECT_EQ(xs[0], X(0.0));
    EXPECT_EQ(xs[1], X(1.0));
    EXPECT_EQ(xs[2], X(2.5));
    EXPECT_EQ(xs[3], X(3.5));
    // Times count from the start of their own span: the tick drawn at 2.5 measures carries 0, and
    // the one at 3.5 carries 1.
    EXPECT_EQ(times[2], 0.0);
    EXPECT_EQ(times[3], 1.0);
}

TEST_F(TimelineWindowTest, RulerColoursComeFromThePalette)
{
    // Each slot's red value is its own index, so the colour found in a pixel tells which slot it
    // came from.
    for (int i = 51; i <= 69; ++i)
        wnd->Palette()[i] = CColor(RGB(i, 0, 0));
    // Comes after the slots are filled, so that the rulers are given the new values.
    wnd->ApplyRulerColors();
    QImage image(kWidth, 18, QImage::Format_RGB32);
    QPainter p(&image);
    wnd->TopRuler().Render(p);
    p.end();
    // Samples the first two rows and then the left and right edge columns, which each take a
    // different slot. The bottom ruler is checked through its getters, with slots of its own.
    EXPECT_EQ(FromQRgb(image.pixel(50, 0)), RGB(51, 0, 0));
    EXPECT_EQ(FromQRgb(image.pixel(50, 1)), RGB(52, 0, 0));
    EXPECT_EQ(FromQRgb(image.pixel(0, 5)), RGB(68, 0, 0));
    EXPECT_EQ(FromQRgb(image.pixel(kWidth - 1, 5)), RGB(69, 0, 0));
    EXPECT_EQ(wnd->BottomRuler().GetColor(1), RGB(58, 0, 0));
    EXPECT_EQ(wnd->BottomRuler().TickColor(), RGB(64, 0, 0));
}

TEST_F(TimelineWindowTest, MarkEditsReachTheOwnerWithTheTimeAtTheMark)
{
    // A null x means that the mark's position is not known. In the second call x = 422 gives (422
    // - 230) / 64 = 3.0 measures.
    wnd->OnMarkValueEdited(5, 128.0f, nullptr);
    int x = X(3.0);
    wnd->OnMarkValueEdited(6, 130.0f, &x);
    const auto values = owner.Calls("OnItemValueChanged");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].value, 5);
    EXPECT_FLOAT_EQ(values[0].number, 128.0f);
    EXPECT_EQ(values[1].value, 6);
    EXPECT_DOUBLE_EQ(values[1].times[0], 3.0);
    // The owner remembers this for its latest call only, so it speaks for the edit of mark 6, not
    // for the one without a position.
    EXPECT_TRUE(owner.lastTimeGiven);
    EXPECT_EQ(owner.Calls("OnEditsDone").size(), 2u);
}

TEST_F(TimelineWindowTest, StripButtonsAndKnobsBecomeOwnerCalls)
{
    struct Case {
        int command;
        const char* call;
        double number;  // loop length, mark start, or -1
    } cases[] = {
        {kTlCmdLoopOneMeasure, "SetTrackLoop", 1.0},   {kTlCmdLoopTwoMeasures, "SetTrackLoop", 2.0},
        {kTlCmdLoopFourMeasures, "SetTrackLoop", 4.0}, {kTlCmdLoopEightMeasures, "SetTrackLoop", 8.0},
        {kTlCmdLoopOff, "SetTrackLoop", -1.0},         {kTlCmdSolo, "OnSoloTrack", -1.0},
        {kTlCmdMarkLoopStart, "MarkLoopPoint", 1.0},   {kTlCmdMarkLoopEnd, "MarkLoopPoint", 0.0},
    };
    // Exactly one call is expected for each command, always for track 2. A call logged without a
    // time reads as -1, which is how the solo row is met.
    for (const Case& c : cases) {
        owner.log.clear();
        wnd->OnToolbarCommand(c.command, 2);
        ASSERT_EQ(owner.log.size(), 1u) << c.command;
        EXPECT_EQ(owner.log[0].name, c.call);
        EXPECT_EQ(owner.log[0].value, 2);
        EXPECT_DOUBLE_EQ(owner.log[0].times.empty() ? -1.0 : owner.log[0].times[0], c.number) << c.command;
    }
    owner.log.clear();
    // A tab command toggles: it sends the opposite of the present state. The volume tab starts out
    // shown, and the loop tab is hidden first so that both directions are seen. ShowLoopTab and
    // the unknown command 12345 add nothing to the log, hence 2 entries.
    wnd->OnToolbarCommand(kTlCmdVolumeTab, 0);
    wnd->ShowLoopTab(FALSE);
    wnd->OnToolbarCommand(kTlCmdLoopTab, 0);
    wnd->OnToolbarCommand(12345, 0);
    ASSERT_EQ(owner.log.size(), 2u);
    EXPECT_EQ(owner.log[0].value, FALSE) << "the volume tab is shown: hide it";
    EXPECT_EQ(owner.log[1].value, TRUE) << "the loop tab is hidden: show it";

    // A knob of strip 3 (id 3 x 65536 + code) at half scale.
    owner.log.clear();
    CCvKnobCtrl* knob = wnd->Control().Strip(3)->Header()->m_knobs[1].data();
    ASSERT_NE(knob, nullptr);
    // The signal carries the id and a raw position. The handler splits the id into strip 3 and the
    // knob's code, and divides the position by the scale to get 0.5.
    emit knob->knobChanged(knob->Id(), CCvKnobCtrl::kValueScale / 2);
    const auto knobs = owner.Calls("OnKnobChanged");
    ASSERT_EQ(knobs.size(), 1u);
    EXPECT_EQ(knobs[0].value, 3);
    EXPECT_EQ(int(knobs[0].times[0]), kTlKnobTreble);
    EXPECT_FLOAT_EQ(knobs[0].number, 0.5f);
}

TEST_F(TimelineWindowTest, ToolBarCommandsArriveAfterTheClickThatFiredThem)
{
    CCvToolBar* bar = wnd->Control().Strip(1)->Header()->m_solo.data();
    ASSERT_NE(bar, nullptr);
    // The button has to be enabled, and the bar given a size that holds (5, 5), or the click would
    // fire nothing and the queued check would pass for the wrong reason.
    bar->SetButtonEnabled(kTlCmdSolo, TRUE);
    bar->setGeometry(0, 0, 40, 20);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(owner.Calls("OnSoloTrack").empty()) << "queued, not sent";
    QApplication::sendPostedEvents();
    ASSERT_EQ(owner.Calls("OnSoloTrack").size(), 1u);
    EXPECT_EQ(owner.Calls("OnSoloTrack")[0].value, 1);
}

namespace {

// One editing session: the element's kind and first value, the text typed, and the value expected
// after limiting.
struct EditorCase {
    int kind;
    float start;
    const char* typed;
    float value;
};

}  // namespace

TEST_F(TimelineWindowTest, InPlaceEditorRangeDependsOnTheElement)
{
    // Volume is held to -50 .. 10, so "-60" becomes -50 and "20" becomes 10. Effect values are
    // held to 0 .. 1, so the same "5" that is a valid volume becomes 1.
    const EditorCase cases[] = {
        {kTlGainVolume, -6.0f, "5", 5.0f},
        {kTlGainVolume, -6.0f, "-60", -50.0f},
        {kTlGainVolume, -6.0f, "20", 10.0f},
        {kTlGainEffect, 0.5f, "5", 1.0f},   // an effect value is a fraction
        {kTlGainEffect, 0.5f, "0.25", 0.25f},
        {kTlGainEffect, 0.5f, "-1", 0.0f},
    };
    long id = 500;
    for (const EditorCase& c : cases) {
        SCOPED_TRACE(c.typed);
        owner.log.clear();
        // A new window for each case, so no editor or selected element is carried over. It shares
        // the frame and the owner with the fixture's window and is destroyed at the end of the
        // pass, before the frame.
        CCvTimelineCtrlWnd w(&frame);
        w.setGeometry(0, 0, kWidth, kHeight);
        w.show();
        w.SetCallback(&owner);
        w.Control().SetZoomLevel(6.0f);
        w.SetLength(CMusicTime(100.0));
        w.AddTrack(1, 0, QStringLiteral("One"), CMusicTime(0.0), CMusicTime(10.0));
        w.AddSegment(1, 0, 50, CMusicTime(0.0), CMusicTime(10.0), 0);
        // The id is raised inside the record, so id below already names this marker; the first one
        // is 501.
        w.SetMarkers(1, c.kind, {Record(++id, 2.0, c.start)});
        w.Control().UpdateVisibleRange();
        const int which = c.kind == kTlGainEffect ? kTlEnvEffect : kTlEnvVolume;
        CCvTimelineGainMarker* point = w.Control().Strip(0)->Track(1)->Envelope(which)->Points()[0].Get();
        // Clicks on the point's own position. This must come before EditItemValue, which opens an
        // editor just for the element the menu was opened on; that is why id + 1000 is turned away
        // below.
        w.Control().OnContextMenu(0, 0, point->CurrentX(), point->CurrentY());
        ASSERT_EQ(owner.Calls("OnItemContextMenu").size(), 1u);
        ASSERT_EQ(owner.Calls("OnItemContextMenu")[0].value, id);

        w.EditItemValue(id + 1000);
        EXPECT_EQ(w.Editor(), nullptr) << "another element's value opens nothing";
        w.EditItemValue(id);
        CFloatEdit* editor = w.Editor();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->size(), QSize(CCvTimelineCtrlWnd::kEditorWidth, CCvTimelineCtrlWnd::kEditorHeight));
        EXPECT_FLOAT_EQ(editor->Value(), c.start);
        editor->setText(QString::fromLatin1(c.typed));
        EXPECT_FLOAT_EQ(editor->Value(), c.value);
        // Sent by hand in place of a real loss of focus. It commits the limited value once,
        // reports the edits as done and closes the editor.
        emit editor->editingLeft();
        const auto values = owner.Calls("OnItemValueChanged");
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0].value, id);
        EXPECT_FLOAT_EQ(values[0].number, c.value);
        // Unlike a mark edited with a position on the ruler, an element's value reaches the owner
        // without a time.
        EXPECT_FALSE(owner.lastTimeGiven);
        EXPECT_EQ(owner.Calls("OnEditsDone").size(), 1u);
        EXPECT_EQ(w.Editor(), nullptr);
    }
}

TEST_F(TimelineWindowTest, LabelEditorIsWideAndStartsWithTheLabelText)
{
    wnd->AddTrack(1, 0, QStringLiteral("One"), CMusicTime(0.0), CMusicTime(10.0));
    wnd->SetMarkers(1, kTlLabel, {TIMELINE_MARKER_RECORD{900, CMusicTime(3.0), 0.0f, 0, 0, QStringLiteral("drop")}});
    wnd->Control().UpdateVisibleRange();
    const RECT strip = wnd->Control().Strip(0)->GetRect();
    wnd->Control().OnContextMenu(0, 0, X(3.0), strip.top + 5);
    wnd->EditItemValue(900);
    ASSERT_NE(wnd->Editor(), nullptr);
    // A label's text needs more room than a number, so this editor has its own width instead of
    // kEditorWidth.
    EXPECT_EQ(wnd->Editor()->width(), CCvTimelineCtrlWnd::kEditorTextWidth);
    EXPECT_EQ(wnd->Editor()->text(), QStringLiteral("drop"));
    wnd->Editor()->setText(QStringLiteral("build"));
    // A left-button release closes the editor; what was typed is committed, not lost.
    wnd->OnLButtonUp(0, X(8.0), 200);
    EXPECT_EQ(wnd->Editor(), nullptr);
    ASSERT_EQ(owner.Calls("OnItemValueChanged").size(), 1u);
    EXPECT_EQ(owner.lastText, QStringLiteral("build"));
}

TEST_F(TimelineWindowTest, KeysTypedInAnEditorNeverReachTheFramesShortcuts)
{
    int fired = 0;
    for (QKeySequence key : {QKeySequence(Qt::Key_V), QKeySequence(Qt::Key_Backspace),
                             QKeySequence(Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Z)}) {
        auto* action = new QAction(&frame);
        action->setShortcut(key);
        QObject::connect(action, &QAction::triggered, [&fired] { ++fired; });
        frame.addAction(action);
    }
    // Shortcuts and keyboard focus both need an active window; without it the counter would stay 0
    // whatever the editor did.
    ASSERT_TRUE(Activate());
    wnd->AddTrack(1, 0, QStringLiteral("One"), CMusicTime(0.0), CMusicTime(20.0));
    wnd->SetMarkers(1, kRulerMarkFixed, {Record(77, 2.0, 120.0f)});
    QImage image(kWidth, 16, QImage::Format_RGB32);
    QPainter p(&image);
    wnd->BottomRuler().Render(p);
    p.end();

    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* text;  // the editor's text afterwards ("1" was typed first); null: closed
    } cases[] = {
        {Qt::Key_V, {}, "1v"},
        {Qt::Key_Backspace, {}, ""},
        {Qt::Key_Z, Qt::ControlModifier, "1"},
        {Qt::Key_Return, {}, nullptr},  // the editor hands the focus back and commits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        owner.log.clear();
        wnd->EditTempoMark(77);
        CFloatEdit* editor = wnd->BottomRuler().Editor();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(editor->hasFocus());
        editor->SetValue(1.0f);
        // Replaces whatever format SetValue produced, so the text is exactly "1". The caret then
        // goes to the end with nothing selected: V gives "1v" and Backspace gives an empty text.
        editor->setText(QStringLiteral("1"));
        editor->end(false);
        QTest::keyClick(editor, c.key, c.modifiers);
        EXPECT_EQ(fired, 0);
        if (c.text) {
            ASSERT_EQ(wnd->BottomRuler().Editor(), editor);
            // For Ctrl+Z the undone text is not compared; what counts is that the editor stays
            // open and the frame's action does not fire.
            if (c.key != Qt::Key_Z)
                EXPECT_EQ(editor->text().toStdString(), c.text);
            // Closes the editor so the next case opens a new one; after Return it is already
            // closed.
            wnd->BottomRuler().CloseEditor();
        } else {
            EXPECT_EQ(wnd->BottomRuler().Editor(), nullptr);
            EXPECT_EQ(owner.Calls("OnItemValueChanged").size(), 1u);
        }
    }
    // Without an editor the frame's shortcut works.
    wnd->setFocus();
    // The counterpart of the zeros above: the same key does fire its action once the focus is
    // outside an editor, so the shortcuts were live all along.
    QTest::keyClick(wnd, Qt::Key_V);
    EXPECT_EQ(fired, 1);
}

TEST_F(TimelineWindowTest, PaintFillsOnlyTheAreaBetweenTheRulers)
{
    wnd->Palette()[kTlStripEven] = CColor(RGB(20, 40, 60));
    wnd->Palette()[kTlStripOdd] = CColor(RGB(70, 80, 90));
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    // White is used by neither strip colour, so a pixel still white after Render was not painted.
    image.fill(Qt::white);
    QPainter p(&image);
    wnd->Render(p, QRect(0, 0, kWidth, kHeight));
    p.end();
    struct Case {
        int y;
        COLORREF colour;
    } cases[] = {
        {5, RGB(255, 255, 255)},           // the top ruler's place
        {20, RGB(20, 40, 60)},             // strip 0 (18..77), in client coordinates
        {76, RGB(20, 40, 60)},
        {80, RGB(70, 80, 90)},             // strip 1
        {kHeight - 20, RGB(255, 255, 255)},  // the bottom ruler's place
        {kHeight - 5, RGB(255, 255, 255)},   // the scroll bar's place
    };
    // Column 700 lies inside the track area, and no track has been added, so the plain strip
    // colour shows there.
    for (const Case& c : cases)
        EXPECT_EQ(FromQRgb(image.pixel(700, c.y)), c.colour) << c.y;
}

TEST_F(TimelineWindowTest, RulerDoubleClickIsTheWindowsDoubleClick)
{
    wnd->TopRuler().OnLButtonDblClk(0, X(3.5), 5);
    // The control flag selects the other owner call. Each list holds a single entry, so the click
    // with the flag is not reported as a plain double click as well.
    wnd->BottomRuler().OnLButtonDblClk(kTlControl, X(4.5), 5);
    ASSERT_EQ(owner.Calls("OnDoubleClick").size(), 1u);
    EXPECT_DOUBLE_EQ(owner.Calls("OnDoubleClick")[0].times[0], 3.5);
    ASSERT_EQ(owner.Calls("OnCtrlDoubleClick").size(), 1u);
    EXPECT_DOUBLE_EQ(owner.Calls("OnCtrlDoubleClick")[0].times[0], 4.5);
}

TEST_F(TimelineWindowTest, TakingTheFocusTellsTheParent)
{
    ASSERT_TRUE(Activate());
    int received = 0;
    QObject::connect(wnd, &CCvTimelineCtrlWnd::focusReceived, [&received] { ++received; });
    // An empty spot: no track was added, and y = 250 is still above the bottom ruler. The press
    // and release together must announce the focus once, not twice.
    wnd->OnLButtonDown(0, X(50.0), 250);
    wnd->OnLButtonUp(0, X(50.0), 250);
    EXPECT_TRUE(wnd->hasFocus());
    EXPECT_EQ(received, 1);
}

TEST_F(TimelineWindowTest, KeysTypedInTheElementEditorNeverReachTheFramesShortcuts)
{
    int fired = 0;
    for (QKeySequence key : {QKeySequence(Qt::Key_V), QKeySequence(Qt::Key_Return)}) {
        auto* action = new QAction(&frame);
        action->setShortcut(key);
        QObject::connect(action, &QAction::triggered, [&fired] { ++fired; });
        frame.addAction(action);
    }
    ASSERT_TRUE(Activate());
    wnd->AddTrack(1, 0, QStringLiteral("One"), CMusicTime(0.0), CMusicTime(10.0));
    wnd->AddSegment(1, 0, 50, CMusicTime(0.0), CMusicTime(10.0), 0);
    wnd->SetMarkers(1, kTlGainVolume, {Record(600, 2.0, -6.0f)});
    wnd->Control().UpdateVisibleRange();
    CCvTimelineGainMarker* point = wnd->Control().Strip(0)->Track(1)->Envelope(kTlEnvVolume)->Points()[0].Get();
    wnd->Control().OnContextMenu(0, 0, point->CurrentX(), point->CurrentY());
    wnd->EditItemValue(600);
    CFloatEdit* editor = wnd->Editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->hasFocus());
    editor->setText(QStringLiteral("2"));
    editor->end(false);
    QTest::keyClick(editor, Qt::Key_V);
    // The editor accepts letters as text even though it edits a number. The text is replaced by
    // "3" before Return so that the committed value is well defined.
    EXPECT_EQ(editor->text(), QStringLiteral("2v"));
    editor->setText(QStringLiteral("3"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(wnd->Editor(), nullptr) << "Return hands the focus back, which commits";
    ASSERT_EQ(owner.Calls("OnItemValueChanged").size(), 1u);
    EXPECT_FLOAT_EQ(owner.Calls("OnItemValueChanged")[0].number, 3.0f);
}

TEST_F(TimelineWindowTest, HoverKindsChooseTheCursor)
{
    // Five different shapes, so the one that appears shows which entry was used. The handle takes
    // the first of them; the body and the empty area get Qt's I-beam and arrow, which are not in
    // the list.
    QCursor cursors[CCvTimelineCtrlWnd::kCursorCount] = {Qt::PointingHandCursor, Qt::SplitHCursor, Qt::SplitVCursor,
                                                        Qt::CrossCursor, Qt::UpArrowCursor};
    wnd->SetCursors(cursors);
    wnd->AddTrack(1, 0, QStringLiteral("One"), CMusicTime(0.0), CMusicTime(8.0));
    wnd->AddSegment(1, 0, 50, CMusicTime(0.0), CMusicTime(8.0), 0);
    wnd->Control().UpdateVisibleRange();
    const RECT strip = wnd->Control().Strip(0)->GetRect();
    struct Case {
        int x, y;
        int kind;
        Qt::CursorShape shape;
    } cases[] = {
        {X(4.0), strip.top + 6, kTlKindSegmentHandle, Qt::PointingHandCursor},
        {X(4.0), strip.top + 30, kTlKindSegmentBody, Qt::IBeamCursor},
        {X(20.0), 200, kTlKindOther, Qt::ArrowCursor},
    };
    // Both segment points are at measure 4, inside the segment from 0 to 8, and differ only in
    // height: 6 rows below the strip's top is the handle, 30 rows is the body.
    for (const Case& c : cases) {
        wnd->OnMouseMove(c.x, c.y);
        EXPECT_EQ(wnd->Control().HoverKind(), c.kind) << c.y;
        EXPECT_EQ(wnd->cursor().shape(), c.shape) << c.y;
    }
}

TEST_F(TimelineWindowTest, ToolTipTakesTheTextAndRectangle)
{
    wnd->ShowToolTip(QStringLiteral("drag"), RECT{10, 20, 30, 40}, TRUE);
    EXPECT_EQ(wnd->ToolTip().Text(), QStringLiteral("drag"));
    // RECT holds the right and bottom edges while QRect takes a width and height, so 10 .. 30 and
    // 20 .. 40 become 20 by 20.
    EXPECT_EQ(wnd->ToolTip().ToolRect(), QRect(10, 20, 20, 20));
}

TEST_F(TimelineWindowTest, ZoomIsTheLevelAsAFractionAndTheTopRulerDragScrolls)
{
    struct Case {
        float level;
        float zoom;
    } cases[] = {{0.0f, 1.0f}, {7.0f, 0.5f}, {14.0f, 0.0f}};
    // Zoom runs against the level: 1 - level / 14, so level 7 is 0.5 and level 14 is 0. Each row
    // is checked in both directions.
    for (const Case& c : cases) {
        wnd->Control().SetZoomLevel(c.level);
        EXPECT_FLOAT_EQ(wnd->GetZoom(), c.zoom) << c.level;
        wnd->SetZoom(c.zoom);
        EXPECT_FLOAT_EQ(wnd->Control().GetZoomLevel(), c.level) << c.zoom;
    }
    wnd->Control().SetZoomLevel(6.0f);
    wnd->Control().SetScrollPos(100);
    // A drag along the top ruler moves the view with the mouse; the bottom ruler does not zoom.
    wnd->TopRuler().OnLButtonDown(400, 5);
    wnd->TopRuler().OnMouseMove(380, 5);
    wnd->TopRuler().OnLButtonUp(380, 5);
    EXPECT_EQ(wnd->Control().View().scroll, 120);
    EXPECT_FLOAT_EQ(wnd->Control().GetZoomLevel(), 6.0f);
    wnd->BottomRuler().OnLButtonDown(400, 5);
    wnd->BottomRuler().OnMouseMove(380, 5);
    wnd->BottomRuler().OnLButtonUp(380, 5);
    // The same drag on the bottom ruler neither zooms nor scrolls, so the position is still the
    // 120 left by the first drag.
    EXPECT_EQ(wnd->Control().View().scroll, 120);
}
