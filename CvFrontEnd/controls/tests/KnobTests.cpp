/*
 * Checks a rotary knob from its number conversions to its pixels and its mouse handling. A
 * generated strip encodes frame, row and position in the pixel colours, so a rendered knob reveals
 * which frame it chose and where it drew it. Drags are sent as global pointer positions measured
 * from the park position of a fake pointer service, and the signal spy shows which changes are
 * reported to the owner.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ControlFixtures.h"
#include "KnobCtrl.h"

namespace {

constexpr int kSide = 24;

// A strip of square frames whose pixels tell the frame, the row and the place in the frame.
CBitmapDraw MarkedStrip(int width, int height)
{
    // Red holds the frame number, green the row times 40 plus the line within the row, blue the
    // column within the frame times 10. For 2328 by 144 the peaks are 96, 5 x 40 + 23 = 223 and
    // 230, so no channel overflows.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba((x / kSide) & 0xFF, (y / kSide) * 40 + y % kSide, (x % kSide) * 10, 255));
    return CBitmapDraw(image);
}

// COLORREF keeps red in the low byte, so this is red 0x40, green 0x30, blue 0x20.
constexpr COLORREF kBack = 0x203040;
constexpr COLORREF kText = 0x00FF00;

struct KnobFixture {
    explicit KnobFixture(int height = 45)
    {
        // 2328 / 24 gives 97 frames across and 144 / 24 gives 6 rows.
        const CBitmapDraw strip = MarkedStrip(2328, 144);
        knob.SetBitmaps(&strip, nullptr);
        knob.SetFrameColours(kBack, kBack, kBack, kBack);
        knob.SetTextStyle(kText, QStringLiteral("Verdana"));
        knob.resize(40, height);
        knob.Drag().SetPointerService(&pointer);
    }
    // Declared before the knob so that it is destroyed after it; the knob holds its address.
    FakePointerService pointer;
    CCvKnobCtrl knob;
};

// The local point stays fixed, so a turn seen in a test can come only from the global position.
void Move(CCvKnobCtrl& knob, QPoint global)
{
    SendMouse(&knob, QEvent::MouseMove, {5, 5}, global);
}

}  // namespace

TEST(Knob, RowCountMakesFramesNoTallerThan27)
{
    struct Case {
        int height;
        int rows;
    };
    // The count is the smallest one whose whole-number frame height is at most 27: 144 / 5 = 28 is
    // too tall, so 6 rows of 24; 55 / 2 = 27 still fits, 56 / 2 = 28 does not.
    for (const Case c : {Case{144, 6}, Case{27, 1}, Case{28, 2}, Case{54, 2}, Case{55, 2}, Case{56, 3}}) {
        CCvKnobCtrl knob;
        const CBitmapDraw strip = MarkedStrip(100, c.height);
        knob.SetBitmaps(&strip, nullptr);
        EXPECT_EQ(knob.RowCount(), c.rows) << c.height;
    }
}

TEST(Knob, TaperMapsDecibelsToFractionAndBack)
{
    struct Case {
        float decibels;
        float fraction;
    };
    // The scale is uneven: the first fifth of the turn covers 40 dB, from -50 to -10, while around
    // 0 dB a tenth of the turn covers 4 dB.
    for (const Case c : {Case{-50, 0}, Case{-10, 0.2f}, Case{-7, 0.3f}, Case{-4, 0.4f}, Case{0, 0.5f}, Case{4, 0.6f}, Case{10, 1}}) {
        EXPECT_NEAR(CCvKnobCtrl::ToFraction(c.decibels), c.fraction, 1e-6) << c.decibels;
        EXPECT_NEAR(CCvKnobCtrl::ToDecibels(c.fraction), c.decibels, 1e-5) << c.fraction;
    }
    EXPECT_EQ(CCvKnobCtrl::ToFraction(-80), 0.0f);
    EXPECT_EQ(CCvKnobCtrl::ToFraction(30), 1.0f);
    // NaN goes to the low end in both directions, so it cannot reach the drawing or the owner.
    EXPECT_EQ(CCvKnobCtrl::ToFraction(std::nanf("")), 0.0f);
    EXPECT_EQ(CCvKnobCtrl::ToDecibels(-1), -50.0f);
    EXPECT_EQ(CCvKnobCtrl::ToDecibels(2), 10.0f);
    EXPECT_EQ(CCvKnobCtrl::ToDecibels(std::nanf("")), -50.0f);
}

TEST(Knob, NotifiedNumberIsTheValueIn12Dot20TruncatedTowardZero)
{
    EXPECT_EQ(CCvKnobCtrl::ToFixed(-6.5), -6815744);
    EXPECT_EQ(CCvKnobCtrl::ToFixed(10.0), 10485760);
    EXPECT_EQ(CCvKnobCtrl::ToFixed(0.5), 524288);
    // Scaled, this is -0.5; truncation gives 0 where rounding down would give -1.
    EXPECT_EQ(CCvKnobCtrl::ToFixed(-0.5 / 1048576), 0);
}

TEST(Knob, ValueChoosesTheStripFrameDrawnPixelEqual)
{
    const QImage strip = MarkedStrip(2328, 144).Image();
    struct Case {
        float decibels;
        int frame;
        int row;
    };
    // The frame is the fraction times 97, cut to a whole number: 0 dB is 0.5, so 48.5 gives 48. A
    // full turn would give 97 and is held at the last frame, 96.
    for (const Case c : {Case{-50, 0, 0}, Case{0, 48, 0}, Case{10, 96, 0}, Case{0, 48, 2}, Case{-60, 0, 5}, Case{20, 96, 5}}) {
        KnobFixture f;
        if (c.row != 0)
            f.knob.SetStripRow(c.row);
        f.knob.SetValue(c.decibels);
        const QImage image = RenderControl(f.knob);
        // Centred: x = (40 - 24) / 2, y 17 below the value text.
        const QImage drawn = image.copy(8, 17, kSide, kSide);
        // QImage equality also compares the pixel format, so the expected piece is converted
        // first.
        const QImage expected = strip.copy(c.frame * kSide, c.row * kSide, kSide, kSide).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(drawn, expected) << c.decibels << " row " << c.row;
    }
}

TEST(Knob, ShortKnobHasNoValueTextAndTheFrameAtTheBottom)
{
    struct Case {
        int height;
        bool text;
        int pictureY;
    };
    // Below 38 pixels the frame sits at the bottom, 30 - 24 = 6 and 37 - 24 = 13; from 38 on it
    // stays at 17, under the text.
    for (const Case c : {Case{30, false, 6}, Case{37, false, 13}, Case{38, true, 17}, Case{45, true, 17}}) {
        KnobFixture f(c.height);
        f.knob.SetValue(-12.5f);
        EXPECT_EQ(f.knob.PictureY(), c.pictureY) << c.height;
        const QImage image = RenderControl(f.knob);
        // The frame starts at its row: its first pixel is frame 19's (x 0, y 0).
        EXPECT_EQ(image.pixel(8, c.pictureY), qRgb(CCvKnobCtrl::ToFraction(-12.5f) * 97, 0, 0)) << c.height;
        // Text pixels are green (the background is brown) above the picture.
        bool textSeen = false;
        // The background has green 48 against red 64, so the margin of 20 keeps it from counting
        // as text.
        for (int y = 0; y < c.pictureY; ++y)
            for (int x = 0; x < 40; ++x)
                textSeen |= qGreen(image.pixel(x, y)) > qRed(image.pixel(x, y)) + 20;
        EXPECT_EQ(textSeen, c.text) << c.height;
    }
}

TEST(Knob, DragHidesAndParksThePointerAndTurnsByPixels)
{
    struct Case {
        const char* name;
        int up;
        float decibels;
    };
    // One pixel is worth 1/200 of the turn, starting from 0.5: 20 up adds 0.1, and 0.6 is 4 dB.
    const Case cases[] = {
        {"100 up: 0.5 + 0.5", 100, 10.0f},
        {"20 up: 0.6", 20, 4.0f},
        {"40 down: 0.3", -40, -7.0f},
        {"beyond the end", 300, 10.0f},
    };
    for (const Case& c : cases) {
        KnobFixture f;
        f.knob.SetId(863);
        QSignalSpy spy(&f.knob, &CCvKnobCtrl::knobChanged);
        SendMouse(&f.knob, QEvent::MouseButtonPress, {20, 30}, {120, 80});
        EXPECT_TRUE(f.knob.IsDragging());
        EXPECT_TRUE(f.pointer.hidden);
        EXPECT_EQ(f.pointer.parks, 1);
        // A move that only reports the pointer at its park position changes nothing.
        Move(f.knob, f.pointer.park);
        EXPECT_EQ(spy.count(), 0);
        // Screen y grows downward, so moving up subtracts from the park position.
        Move(f.knob, f.pointer.park - QPoint(0, c.up));
        EXPECT_NEAR(f.knob.Value(), c.decibels, 1e-4) << c.name;
        EXPECT_EQ(f.pointer.parks, 2) << "parked again after the move";
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy[0][0].toInt(), 863);
        EXPECT_EQ(spy[0][1].toInt(), CCvKnobCtrl::ToFixed(f.knob.Value()));
        // The owner's timer cannot overwrite the user's drag.
        f.knob.SetValue(-30.0f);
        EXPECT_NEAR(f.knob.Value(), c.decibels, 1e-4);
        SendMouse(&f.knob, QEvent::MouseButtonRelease, {20, 30}, f.pointer.park);
        EXPECT_FALSE(f.knob.IsDragging());
        EXPECT_FALSE(f.pointer.hidden);
        EXPECT_EQ(f.pointer.restores, 1);
        // With the drag over, values from the owner are accepted again.
        f.knob.SetValue(-30.0f);
        EXPECT_EQ(f.knob.Value(), -30.0f);
    }
}

TEST(Knob, WithoutWarpingTheDragReadsRelativeMotion)
{
    KnobFixture f;
    f.pointer.canWarp = false;
    SendMouse(&f.knob, QEvent::MouseButtonPress, {20, 30}, {120, 80});
    Move(f.knob, {120, 70});
    // Each move counts from the previous position: 10 and 10 make 20 pixels. Measuring both from
    // the press would add 10 and 20.
    Move(f.knob, {120, 60});
    EXPECT_NEAR(f.knob.Value(), 4.0f, 1e-4);  // 20 up in two moves
    SendMouse(&f.knob, QEvent::MouseButtonRelease, {20, 30}, {120, 60});
    EXPECT_FALSE(f.pointer.hidden);
}

TEST(Knob, HidingTheKnobEndsTheDrag)
{
    KnobFixture f;
    f.knob.show();
    SendMouse(&f.knob, QEvent::MouseButtonPress, {20, 30}, {120, 80});
    // No release is sent, so hiding alone has to end the drag and give the pointer back.
    f.knob.hide();
    EXPECT_FALSE(f.knob.IsDragging());
    EXPECT_EQ(f.pointer.restores, 1);
}

TEST(Knob, RightClickStepsOnePixelAndDoubleClickResets)
{
    KnobFixture f;
    QSignalSpy spy(&f.knob, &CCvKnobCtrl::knobChanged);
    // The step happens on the release of the right button; no press is sent. The upper half turns
    // up by 1/200.
    SendMouse(&f.knob, QEvent::MouseButtonRelease, {20, 10}, Qt::RightButton);
    EXPECT_NEAR(f.knob.Value(), 0.2f, 1e-4);  // fraction 0.505
    SendMouse(&f.knob, QEvent::MouseButtonRelease, {20, 22}, Qt::RightButton);  // lower half of 45
    // Two steps down from 0.505 reach 0.495, which is -0.2 dB.
    SendMouse(&f.knob, QEvent::MouseButtonRelease, {20, 40}, Qt::RightButton);
    EXPECT_NEAR(f.knob.Value(), -0.2f, 1e-4);
    EXPECT_EQ(spy.count(), 3);
    SendMouse(&f.knob, QEvent::MouseButtonDblClick, {20, 40});
    EXPECT_EQ(f.knob.Value(), 0.0f);
    ASSERT_EQ(spy.count(), 4);
    EXPECT_EQ(spy[3][1].toInt(), 0);

    // In fraction mode a double click does nothing.
    f.knob.SetDecibelMode(FALSE);
    // Setting the fraction from code is not reported; the count stays at 4 below.
    f.knob.SetFraction(0.25f, nullptr, nullptr);
    SendMouse(&f.knob, QEvent::MouseButtonDblClick, {20, 40});
    EXPECT_EQ(f.knob.Fraction(), 0.25f);
    EXPECT_EQ(spy.count(), 4);
}

TEST(Knob, FractionModeClampsAndReportsTheFraction)
{
    KnobFixture f;
    f.knob.SetDecibelMode(FALSE);
    QSignalSpy spy(&f.knob, &CCvKnobCtrl::knobChanged);
    struct Case {
        float in;
        float stored;
    };
    for (const Case c : {Case{-1.0f, 0.0f}, Case{2.0f, 1.0f}, Case{std::nanf(""), 0.0f}, Case{0.3f, 0.3f}}) {
        f.knob.SetFraction(c.in, nullptr, nullptr);
        EXPECT_EQ(f.knob.Fraction(), c.stored) << c.in;
    }
    f.knob.SetFraction(0.5f, nullptr, nullptr);
    SendMouse(&f.knob, QEvent::MouseButtonPress, {20, 30}, {120, 80});
    // 150 pixels would add 0.75 to 0.5, so the fraction stops at 1 and is reported as exactly one
    // kValueScale.
    Move(f.knob, f.pointer.park - QPoint(0, 150));
    EXPECT_EQ(f.knob.Fraction(), 1.0f);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][1].toInt(), CCvKnobCtrl::kValueScale);
    // Frame 96 of 97 at the top.
    const QImage image = RenderControl(f.knob);
    EXPECT_EQ(qRed(image.pixel(8, 17)), 96);
}

TEST(Knob, WindowlessPaintUsesTheOwnersRectangleWithFrameAndOverlay)
{
    KnobFixture f;
    f.knob.SetWindowlessRect(RECT{10, 20, 50, 65});
    f.knob.SetShowOverlay(TRUE);
    const CBitmapDraw overlay(QImage(5, 4, QImage::Format_RGB32));
    // A QImage created by size has undefined pixels until it is filled.
    const_cast<QImage&>(overlay.Image()).fill(qRgb(1, 2, 3));
    QImage image(80, 80, QImage::Format_RGB32);
    image.fill(qRgb(255, 255, 255));
    QPainter painter(&image);
    f.knob.Paint(&painter, &overlay, TRUE, RGB(200, 0, 0));
    painter.end();
    EXPECT_EQ(image.pixel(9, 30), qRgb(255, 255, 255)) << "outside the rectangle";
    // The right and bottom of the RECT are exclusive: one pixel inside the edges means x 11 to 48
    // and y 21 to 63.
    EXPECT_EQ(image.pixel(11, 40), qRgb(200, 0, 0)) << "frame one pixel inside";
    EXPECT_EQ(image.pixel(48, 63), qRgb(200, 0, 0));
    EXPECT_EQ(image.pixel(50 - 5 - 1, 22), qRgb(1, 2, 3)) << "overlay at the top right";
    EXPECT_EQ(image.pixel(50 - 1, 22), qRgb(0x40, 0x30, 0x20)) << "one pixel in from the right";
    EXPECT_EQ(image.pixel(18, 37), qRgb(48, 0, 0)) << "frame 48 at (10 + 8, 20 + 17)";
}

TEST(Knob, BackgroundStretchesOrKeepsATallerPictureAtTheBottom)
{
    // Rows numbered in green; 45-pixel knob.
    const auto picture = [](int height) {
        QImage image(10, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 10; ++x)
                image.setPixel(x, y, qRgb(0, y, 200));
        return CBitmapDraw(image);
    };
    struct Case {
        int height;
        int topRow;  // picture row shown at the knob's top
        int bottomRow;
    };
    // A 60-pixel picture loses its top 60 - 45 = 15 rows; a 9-pixel one is stretched so that its
    // rows 0 to 8 span the knob.
    for (const Case c : {Case{45, 0, 44}, Case{60, 15, 59}, Case{9, 0, 8}}) {
        KnobFixture f;
        const CBitmapDraw strip = MarkedStrip(2328, 144);
        const CBitmapDraw background = picture(c.height);
        f.knob.SetBitmaps(&strip, &background);
        const QImage image = RenderControl(f.knob);
        EXPECT_EQ(image.pixel(0, 0), qRgb(0, c.topRow, 200)) << c.height;
        EXPECT_EQ(image.pixel(39, 44), qRgb(0, c.bottomRow, 200)) << c.height;
    }
}
