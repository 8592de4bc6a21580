/*
 * Drives the slider and the scroll bar with direct calls and synthetic mouse events, then checks
 * geometry, signals and painted pixels. Two fixtures build the controls at sizes for which the
 * expected numbers can be worked out by hand, and signal spies record what a control tells its
 * owner. Two of the painting tests use the generated skin instead of solid colours. Those two need
 * the skin files beside the test program and must call the free LoadSkin before they read pieces
 * or colours.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ControlFixtures.h"
#include "ResourcePictures.h"
#include "ScrollBar.h"
#include "Skin.h"
#include "SliderCtrl.h"

namespace {

CBitmapDraw Solid(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return CBitmapDraw(image);
}

struct SliderFixture {
    // Ends and thumb widths; the control's width.
    SliderFixture(int left, int right, int thumb, int width)
    {
        // The red values 10, 20, 30 and 40 tell the left end, middle, right end and thumb apart in
        // a rendered image.
        const CBitmapDraw l = Solid(left, 17, qRgb(10, 0, 0));
        const CBitmapDraw m = Solid(7, 17, qRgb(20, 0, 0));
        const CBitmapDraw r = Solid(right, 17, qRgb(30, 0, 0));
        CBitmapDraw t = Solid(thumb, 17, qRgb(40, 0, 0));
        t.Image().setPixel(0, 0, qRgb(255, 255, 255));  // white is transparent
        // The four pictures are locals that end with this constructor, while the slider is painted
        // later, so the fixture depends on SetBitmaps not holding on to these addresses.
        slider.SetBitmaps(&l, &m, &r, &t);
        slider.resize(width, 17);
    }
    CCvSliderCtrl slider;
};

}  // namespace

TEST(Slider, SetPosPlacesTheThumbCentreAndNotifies16Dot16)
{
    // Travel: 20 / 2 + 78 - 78 = 10 to 120 - 10 - 78 + 78 = 110.
    SliderFixture f(78, 78, 20, 120);
    EXPECT_EQ(f.slider.TravelMin(), 10);
    EXPECT_EQ(f.slider.TravelMax(), 110);
    QSignalSpy spy(&f.slider, &CCvSliderCtrl::sliderChanged);
    struct Case {
        float position;
        int centre;
        int value;
    };
    // The centre is 10 plus 100 times the position, held within 10 to 110; the value is the
    // position times 65536 and isn't held. So 1.5 gives centre 110 but value 98304, and -0.25
    // gives centre 10 but value -16384.
    for (const Case c : {Case{0.5f, 60, 32768}, Case{0.0f, 10, 0}, Case{1.0f, 110, 65536}, Case{1.5f, 110, 98304}, Case{-0.25f, 10, -16384}}) {
        spy.clear();
        f.slider.SetPos(c.position);
        EXPECT_EQ((f.slider.ThumbRect().left + f.slider.ThumbRect().right) / 2, c.centre) << c.position;
        EXPECT_EQ(f.slider.ThumbRect().Width(), 20);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy[0][0].toInt(), c.value) << "the position as passed, not clamped";
    }
}

TEST(Slider, OwnerSettingThePositionFromTheNotificationDoesNotLoop)
{
    SliderFixture f(78, 78, 20, 120);
    int calls = 0;
    QObject::connect(&f.slider, &CCvSliderCtrl::sliderChanged, [&] {
        ++calls;
        f.slider.SetPos(0.25f);
    });
    f.slider.SetPos(0.5f);
    EXPECT_EQ(calls, 1);
    // The nested SetPos(0.25f) is expected to have no effect: it would have put the centre at 35
    // and the left edge at 25, but the outer call's centre of 60 stands.
    EXPECT_EQ(f.slider.ThumbRect().left, 50);
}

// With a right end of 3, the travel sum of the first slider test would reach 200 - 5 - 3 + 78 =
// 270, outside a control 200 wide. The thumb is therefore checked against the control's edges
// rather than against that sum.
TEST(Slider, ZoomPiecesKeepTheThumbInsideAtBothEnds)
{
    // The zoom slider's pieces: left end 81, right end 3, thumb 11 wide.
    SliderFixture f(81, 3, 11, 200);
    QSignalSpy spy(&f.slider, &CCvSliderCtrl::sliderChanged);
    for (const float p : {0.0f, 1.0f}) {
        f.slider.SetPos(p);
        EXPECT_GE(f.slider.ThumbRect().left, 0) << p;
        EXPECT_LE(f.slider.ThumbRect().right, 200) << p;
    }
    // The right end of the travel can be grabbed and dragged to: it reports the full position.
    const RECT thumb = f.slider.ThumbRect();
    SendMouse(&f.slider, QEvent::MouseButtonPress, {thumb.left + 2, 5});
    ASSERT_TRUE(f.slider.IsDragging());
    spy.clear();
    SendMouse(&f.slider, QEvent::MouseMove, {400, 5});
    EXPECT_LE(f.slider.ThumbRect().right, 200);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 65536);
    SendMouse(&f.slider, QEvent::MouseMove, {f.slider.TravelMin() - 50, 5});
    EXPECT_EQ(spy.last()[0].toInt(), 0);
    SendMouse(&f.slider, QEvent::MouseButtonRelease, {0, 5});
    EXPECT_FALSE(f.slider.IsDragging());
}

TEST(Slider, PressBesideTheThumbDoesNothing)
{
    SliderFixture f(78, 78, 20, 120);
    f.slider.SetPos(0.5f);
    // The spy is created after SetPos so that only signals caused by the mouse count. At 0.5 the
    // thumb covers 50 to 70, and x 20 misses it.
    QSignalSpy spy(&f.slider, &CCvSliderCtrl::sliderChanged);
    SendMouse(&f.slider, QEvent::MouseButtonPress, {20, 5});
    SendMouse(&f.slider, QEvent::MouseMove, {90, 5});
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(f.slider.ThumbRect().left, 50);
}

TEST(Slider, PaintsEndsTilesAndATransparentThumb)
{
    SliderFixture f(10, 5, 20, 60);
    f.slider.SetPos(0.5f);
    const QImage image = RenderControl(f.slider);
    // The left end covers x 0 to 9, the middle tiles start at 10, and the right end covers 55 to
    // 59.
    EXPECT_EQ(image.pixel(3, 8), qRgb(10, 0, 0));
    EXPECT_EQ(image.pixel(12, 8), qRgb(20, 0, 0));
    EXPECT_EQ(image.pixel(57, 8), qRgb(30, 0, 0));
    const RECT t = f.slider.ThumbRect();
    EXPECT_EQ(image.pixel(t.left + 1, 8), qRgb(40, 0, 0));
    EXPECT_NE(image.pixel(t.left, 0), qRgb(255, 255, 255)) << "white shows the track";

    // Without pictures nothing is painted.
    CCvSliderCtrl empty;
    empty.resize(60, 17);
    EXPECT_EQ(RenderControl(empty, 0xFF123456u).pixel(5, 5), 0xFF123456u);
}

// The timeline pane gives the zoom slider its thumb's height and 280 pixels of width. The track
// pictures are drawn at their own height over a black buffer, so a thumb taller than the track
// would leave black rows under it (and cover the pane's tick scale below the slider).
TEST(Slider, GeneratedZoomPiecesPaintEveryRowAtThePaneSize)
{
    const QString folder = QCoreApplication::applicationDirPath();
    LoadSkin(folder);
    QImage left;
    QImage middle;
    QImage right;
    GetSkinBitmap(98, left);
    GetSkinBitmap(99, middle);
    GetSkinBitmap(101, right);
    const CBitmapDraw l(left);
    const CBitmapDraw m(middle);
    const CBitmapDraw r(right);
    const CBitmapDraw thumb(respic::LoadPicture(folder, 121));
    ASSERT_FALSE(thumb.Image().isNull());
    CCvSliderCtrl slider;
    slider.SetBitmaps(&l, &m, &r, &thumb);
    slider.resize(280, slider.GetThumbHeight());
    for (const float position : {0.0f, 0.5f, 1.0f}) {
        slider.SetPos(position);
        const QImage image = RenderControl(slider);
        for (int y = 0; y < image.height(); ++y) {
            // Pure black stands for an unpainted pixel, so the test also relies on the pictures
            // holding no pure black themselves.
            int black = 0;
            for (int x = 0; x < image.width(); ++x)
                black += image.pixel(x, y) == qRgb(0, 0, 0) ? 1 : 0;
            EXPECT_EQ(black, 0) << "row " << y << " at " << position;
        }
    }
}

namespace {

struct BarFixture {
    explicit BarFixture(Qt::Orientation orientation = Qt::Vertical, int length = 132)
        : bar(orientation)
    {
        if (orientation == Qt::Vertical)
            bar.resize(16, length);
        else
            bar.resize(length, 16);
    }
    void Set(int minimum, int maximum, int page, int position)
    {
        bar.SetScrollInfo(CScrollInfo{SIF_ALL, minimum, maximum, page, position});
    }
    CCvScrollBar bar;
};

}  // namespace

TEST(ScrollBar, ThumbFollowsPageAndPosition)
{
    // A 132-pixel vertical bar: buttons of 15, a track of 100 from y 15.
    struct Case {
        const char* name;
        int minimum, maximum, page, position;
        int top, length;  // length 0: no thumb
    };
    // The length is the page's share of maximum - minimum + 1 on the 100-pixel track, at least 20.
    // The top is 15 plus the position's share of maximum - page + 1 on the room left. For 0..999
    // with page and position 500, the length is 50 and the top 15 + 500 / 500 x 50 = 65. A page
    // that covers the whole range leaves no thumb.
    const Case cases[] = {
        {"everything visible", 0, 999, 1000, 0, 0, 0},
        {"no page", 0, 999, 0, 0, 0, 0},
        {"a negative range", 10, 5, 1, 0, 0, 0},
        {"1000 rows, a page of 1: at least 20", 0, 999, 1, 0, 15, 20},
        {"a half page at the top", 0, 999, 500, 0, 15, 50},
        {"a half page at the end", 0, 999, 500, 500, 65, 50},
        {"a position past the end stays in the track", 0, 999, 500, 900, 65, 50},
        {"a quarter of the way", 0, 99, 20, 20, 15 + 20, 20},
    };
    for (const Case& c : cases) {
        BarFixture f;
        f.Set(c.minimum, c.maximum, c.page, c.position);
        const RECT t = f.bar.Thumb();
        if (c.length == 0) {
            EXPECT_TRUE(t.IsEmpty()) << c.name;
            continue;
        }
        EXPECT_EQ(t.top, c.top) << c.name;
        EXPECT_EQ(t.Height(), c.length) << c.name;
        EXPECT_EQ(t.left, 0);
        EXPECT_EQ(t.right, 15);
    }
}

TEST(ScrollBar, SettingTheStateSendsNothing)
{
    BarFixture f;
    QSignalSpy spy(&f.bar, &CCvScrollBar::scrolled);
    f.Set(0, 99, 10, 50);
    // Only SIF_POS is set, so the zeros given for the range and the page must be ignored.
    f.bar.SetScrollInfo(CScrollInfo{SIF_POS, 0, 0, 0, 20});
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(f.bar.ScrollInfo().maximum, 99) << "only the masked parts change";
    EXPECT_EQ(f.bar.ScrollInfo().position, 20);
}

TEST(ScrollBar, HoldingRepeatsAfter300MsThenEvery50)
{
    BarFixture f;
    f.Set(0, 99, 10, 50);
    QSignalSpy spy(&f.bar, &CCvScrollBar::scrolled);
    SendMouse(&f.bar, QEvent::MouseButtonPress, {7, 125});  // the second button
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), CCvScrollBar::kLineDown);
    EXPECT_TRUE(f.bar.RepeatTimer().isActive());
    // The ticks are called by hand and no event loop runs here, so the test doesn't depend on real
    // time: six ticks of 50 ms stand for 300 ms.
    EXPECT_EQ(f.bar.RepeatTimer().interval(), 50);
    // Ticks 1 to 5 (50..250 ms) repeat nothing; tick 6 (300 ms) and every later one do.
    for (int tick = 1; tick <= 5; ++tick)
        f.bar.OnTimerTick();
    EXPECT_EQ(spy.count(), 1);
    f.bar.OnTimerTick();
    EXPECT_EQ(spy.count(), 2);
    f.bar.OnTimerTick();
    EXPECT_EQ(spy.count(), 3);
    SendMouse(&f.bar, QEvent::MouseButtonRelease, {7, 125});
    EXPECT_FALSE(f.bar.RepeatTimer().isActive());
    f.bar.OnTimerTick();
    EXPECT_EQ(spy.count(), 3);
}

TEST(ScrollBar, PressesGiveLineAndPageCodes)
{
    struct Case {
        const char* name;
        QPoint at;
        int code;  // -1: nothing
    };
    // Page 10 of 100 at position 50: the thumb covers y 60..79 of the track 15..114.
    const Case cases[] = {
        {"first button", {7, 5}, CCvScrollBar::kLineUp},
        {"second button", {7, 125}, CCvScrollBar::kLineDown},
        {"track above the thumb", {7, 30}, CCvScrollBar::kPageUp},
        {"track below the thumb", {7, 100}, CCvScrollBar::kPageDown},
    };
    for (const Case& c : cases) {
        BarFixture f;
        f.Set(0, 99, 10, 50);
        // The page of 10 gives a length of 10, raised to 20, which leaves 80 pixels of travel.
        // Position 50 of 90 gives 44 of them, so the top is 15 + 44 = 59.
        ASSERT_EQ(f.bar.Thumb().top, 59);
        QSignalSpy spy(&f.bar, &CCvScrollBar::scrolled);
        SendMouse(&f.bar, QEvent::MouseButtonPress, c.at);
        ASSERT_EQ(spy.count(), 1) << c.name;
        EXPECT_EQ(spy[0][0].toInt(), c.code) << c.name;
        // The position sent is still 50: the bar reports the code and leaves the choice of a new
        // position to its owner.
        EXPECT_EQ(spy[0][1].toInt(), 50) << c.name;
        SendMouse(&f.bar, QEvent::MouseButtonRelease, c.at);
    }
    // Without a thumb the track does nothing.
    BarFixture f;
    f.Set(0, 9, 10, 0);
    QSignalSpy spy(&f.bar, &CCvScrollBar::scrolled);
    SendMouse(&f.bar, QEvent::MouseButtonPress, {7, 50});
    EXPECT_EQ(spy.count(), 0);
}

TEST(ScrollBar, DraggingTheThumbTracksToRangeMinusPagePlusOne)
{
    BarFixture f;
    f.Set(0, 999, 10, 0);
    QSignalSpy spy(&f.bar, &CCvScrollBar::scrolled);
    // The thumb covers y 15 to 34, so y 20 grabs it. Grabbing alone sends no signal and starts no
    // repeat timer.
    SendMouse(&f.bar, QEvent::MouseButtonPress, {7, 20});
    EXPECT_TRUE(f.bar.IsDragging());
    EXPECT_FALSE(f.bar.RepeatTimer().isActive());
    EXPECT_EQ(spy.count(), 0);
    SendMouse(&f.bar, QEvent::MouseMove, {7, 500});
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), CCvScrollBar::kThumbTrack);
    // 999 - 10 + 1 = 990 is the last position that still fills a page. The bar moves its own thumb
    // to the end, at 115, without a call from the owner.
    EXPECT_EQ(spy[0][1].toInt(), 990);
    EXPECT_EQ(f.bar.Thumb().bottom, 115);
    SendMouse(&f.bar, QEvent::MouseMove, {7, -100});
    EXPECT_EQ(spy.last()[1].toInt(), 0);
    SendMouse(&f.bar, QEvent::MouseButtonRelease, {7, -100});
    EXPECT_FALSE(f.bar.IsDragging());
}

TEST(ScrollBar, HugeRangesTrackWithoutOverflow)
{
    // A horizontal bar of 2032 pixels: buttons of 15, track 15..2016, thumb 20.
    BarFixture f(Qt::Horizontal, 2032);
    const int maximum = 4000000;
    const int page = 1000;
    f.Set(0, maximum, page, 0);
    ASSERT_EQ(f.bar.Thumb().Width(), 20);
    QSignalSpy spy(&f.bar, &CCvScrollBar::scrolled);
    // Pressing exactly on the thumb's left edge makes the grab offset 0, so the pointer's x equals
    // the wanted left edge during the drag.
    SendMouse(&f.bar, QEvent::MouseButtonPress, {15, 8});
    const int travel = 2016 - 20 - 15;
    SendMouse(&f.bar, QEvent::MouseMove, {15 + travel / 2, 8});
    ASSERT_EQ(spy.count(), 1);
    const double span = maximum - page + 1;
    // Half the travel is 990 pixels, and 3999001 positions times 990 is about 3.96 billion, more
    // than a 32-bit int holds. The tolerance is one pixel's worth, about 2019 positions, since a
    // travel of 1981 has no exact half.
    EXPECT_NEAR(spy[0][1].toInt(), span / 2, span / travel);
}

TEST(ScrollBar, PaintsSkinColours)
{
    LoadSkin(QCoreApplication::applicationDirPath());
    BarFixture f;
    f.Set(0, 99, 10, 50);
    const QImage image = RenderControl(f.bar);
    // Skin colours are COLORREFs with red in the low byte, so they are converted before they are
    // compared with a QRgb pixel.
    const auto colour = [](int index) { return ToQColor(GetSkinColor(index)).rgb(); };
    EXPECT_EQ(image.pixel(0, 40), colour(131)) << "frame along the long edge";
    EXPECT_EQ(image.pixel(7, 40), colour(132)) << "track";
    const RECT t = f.bar.Thumb();
    EXPECT_EQ(image.pixel(7, t.top + 1), colour(137)) << "thumb highlight";
    EXPECT_EQ(image.pixel(7, (t.top + t.bottom) / 2 - 3), colour(140)) << "grip";
    EXPECT_EQ(image.pixel(7, 5), colour(136)) << "the up arrow's tip";
    EXPECT_EQ(image.pixel(3, 8), colour(136)) << "the up arrow's base, 8 long";
    EXPECT_NE(image.pixel(2, 8), colour(136));
}

TEST(ScrollBar, HorizontalBarsUseTheArrowLengthAndDoubleClicksActOnce)
{
    // The second button starts at 200 - 1 - 15 = 184, or at 200 - 1 - 30 = 169 with the longer
    // arrows; length 0 selects the square buttons.
    struct Case {
        int arrowLength;
        int firstRight;
        int secondLeft;
    };
    // A 200 by 16 bar: square buttons of 15, or the given length.
    for (const Case c : {Case{0, 15, 184}, Case{30, 30, 169}}) {
        BarFixture f(Qt::Horizontal, 200);
        f.bar.SetArrowLength(c.arrowLength);
        f.Set(0, 99, 10, 0);
        EXPECT_EQ(f.bar.Track().left, c.firstRight) << c.arrowLength;
        EXPECT_EQ(f.bar.Track().right, c.secondLeft) << c.arrowLength;
        EXPECT_EQ(f.bar.Thumb().left, c.firstRight);
        EXPECT_EQ(f.bar.Thumb().Height(), 15);
    }
    BarFixture f(Qt::Horizontal, 200);
    f.Set(0, 99, 10, 0);
    QSignalSpy spy(&f.bar, &CCvScrollBar::scrolled);
    // Qt sends the double-click event in place of the second press, so a bar that handled only
    // presses would lose clicks in a fast series. It acts like a press here but starts no repeat.
    SendMouse(&f.bar, QEvent::MouseButtonDblClick, {190, 8});
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), CCvScrollBar::kLineDown);
    EXPECT_FALSE(f.bar.RepeatTimer().isActive());
}
