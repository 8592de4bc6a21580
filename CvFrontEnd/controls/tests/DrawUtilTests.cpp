/*
 * Draws on small canvases in memory and checks exact pixel values, since rounding, left-out end
 * pixels and rectangle edges are what these tests pin down. Inner blocks end the painter and its
 * helper before the canvas is read; for CMemDC the end of the block is also what copies the buffer
 * back. The remaining tests count created pens and fonts and check how formatted text is cut.
 */
#include <gtest/gtest.h>

#include "BitmapDraw.h"
#include "DrawUtil.h"

namespace {

// An RGB32 canvas reads back as opaque, so an untouched pixel filled with 0 is 0xFF000000. Tests
// that look at alpha pass the premultiplied format instead.
QImage Canvas(int w, int h, QRgb fill, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(w, h, format);
    image.fill(fill);
    return image;
}

// A COLORREF keeps red in its lowest byte and a QRgb keeps blue there, so the two can't be
// compared directly: RGB(200, 100, 50) is 0x003264C8 but qRgb gives 0xFFC86432.
QRgb Px(COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); }

}  // namespace

TEST(DrawUtilPixels, LinesLeaveOutTheirEndPixel)
{
    struct Case {
        QPoint from;
        QPoint to;
        std::vector<QPoint> drawn;
    };
    // Direction matters: from 1 to 5 pixel 5 is left out, from 5 to 1 it is pixel 1. A line to its
    // own start draws nothing.
    const Case cases[] = {
        {{1, 2}, {5, 2}, {{1, 2}, {2, 2}, {3, 2}, {4, 2}}},
        {{5, 2}, {1, 2}, {{5, 2}, {4, 2}, {3, 2}, {2, 2}}},
        {{3, 0}, {3, 3}, {{3, 0}, {3, 1}, {3, 2}}},
        {{0, 0}, {4, 4}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {{2, 2}, {2, 2}, {}},
    };
    for (const Case& c : cases) {
        QImage image = Canvas(8, 8, 0xFFFFFFFF);
        {
            QPainter p(&image);
            CDrawUtil util(&p);
            util.SetPen(RGB(255, 0, 0));
            util.MoveTo(c.from.x(), c.from.y());
            util.LineTo(c.to.x(), c.to.y());
        }
        // The count rules out extra pixels, and the loop after it proves that the right ones were
        // set.
        int red = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                red += image.pixel(x, y) == qRgb(255, 0, 0);
        EXPECT_EQ(red, int(c.drawn.size())) << c.from.x() << "," << c.from.y() << " to " << c.to.x() << "," << c.to.y();
        for (const QPoint& p : c.drawn)
            EXPECT_EQ(image.pixel(p), qRgb(255, 0, 0)) << p.x() << "," << p.y();
        EXPECT_EQ(image.pixel(c.to), 0xFFFFFFFFu);
    }
}

TEST(DrawUtilPixels, AnInvertingLineDrawnTwiceRestoresThePicture)
{
    QImage image = Canvas(10, 10, qRgb(10, 200, 30));
    image.setPixel(3, 3, qRgb(250, 5, 128));
    const QImage before = image;
    // The two lines cross at (3, 2), which is inverted twice in one pass. The pixels checked
    // below, (0, 0) and (3, 3), are each hit once.
    auto drawInverted = [&image] {
        QPainter p(&image);
        CDrawUtil util(&p);
        util.SetInvertPen();
        util.MoveTo(0, 0);
        util.LineTo(9, 6);
        util.MoveTo(3, 0);
        util.LineTo(3, 9);
    };
    drawInverted();
    // Each channel becomes 255 minus itself: 10, 200, 30 turn into 245, 55, 225.
    EXPECT_EQ(image.pixel(0, 0), qRgb(245, 55, 225));
    EXPECT_EQ(image.pixel(3, 3), qRgb(5, 250, 127));
    drawInverted();
    EXPECT_EQ(image, before);
}

TEST(DrawUtilPixels, GradientsMixWithTruncation)
{
    const COLORREF from = RGB(0, 100, 255);
    const COLORREF to = RGB(255, 0, 10);
    const RECT whole{0, 0, 4, 10};
    QImage plain = Canvas(4, 10, 0);
    QImage part = Canvas(4, 10, 0);
    {
        QPainter p(&plain);
        CDrawUtil(&p).GradientFill(from, whole, to);
        // A second painter may be open at the same time because it works on a different image.
        QPainter q(&part);
        CDrawUtil(&q).GradientFillPart(whole, whole, from, to);
    }
    EXPECT_EQ(plain, part);
    EXPECT_EQ(plain.pixel(0, 0), Px(from));
    // Row 3 of 10: 0.3 x 255 = 76.5 -> 76; 0.7 x 100 = 70; 0.3 x 10 + 0.7 x 255 = 181.5 -> 181.
    EXPECT_EQ(plain.pixel(2, 3), qRgb(76, 70, 181));
    // The mix is the row divided by the height, so the last row stands at 9/10 and the end colour
    // itself isn't reached.
    EXPECT_EQ(plain.pixel(3, 9), Px(MixColor(from, to, 0.9)));

    // A part: the slice of the whole's gradient.
    QImage slice = Canvas(4, 10, 0);
    {
        QPainter p(&slice);
        CDrawUtil(&p).GradientFillPart(RECT{0, 5, 4, 10}, whole, from, to);
    }
    // Row 5 is measured from the top of the whole, not of the part: 5/10 = 0.5.
    EXPECT_EQ(slice.pixel(0, 5), Px(MixColor(from, to, 0.5)));
    EXPECT_EQ(slice.pixel(0, 4), 0xFF000000u);

    // A whole of zero height: the part runs from one colour to the other.
    QImage flat = Canvas(4, 10, 0);
    {
        QPainter p(&flat);
        CDrawUtil(&p).GradientFillPart(RECT{0, 0, 4, 2}, RECT{0, 5, 4, 5}, from, to);
    }
    EXPECT_EQ(flat.pixel(0, 0), Px(from));
    // Here the part's own height counts: row 1 of 2 is 0.5.
    EXPECT_EQ(flat.pixel(0, 1), Px(MixColor(from, to, 0.5)));
}

TEST(DrawUtilPixels, CornerShadeOfTenByTen)
{
    const COLORREF colour = RGB(200, 100, 50);
    QImage image = Canvas(10, 10, 0, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&image);
        CDrawUtil2 util(&p);
        util.DrawCornerShade(TRUE, TRUE, RECT{0, 0, 10, 10}, colour);
    }
    // Reads the stored premultiplied value; pixel() would divide the colours by alpha again.
    auto raw = [&image](int x, int y) { return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x]; };
    EXPECT_EQ(raw(0, 0), qRgba(200, 100, 50, 255));
    // 1 - 9/11 = 0.1818...: 36, 18, 9 and alpha 46.
    EXPECT_EQ(raw(9, 0), qRgba(36, 18, 9, 46));
    EXPECT_EQ(raw(0, 9), qRgba(36, 18, 9, 46));
    // Half strength: 200, 100, 50 become 100, 50, 25, and alpha 127.5 is cut to 127.
    EXPECT_EQ(raw(1, 1), qRgba(100, 50, 25, 127));
    EXPECT_EQ(raw(5, 5), 0u);

    // The opposite corner mirrors it.
    QImage mirrored = Canvas(10, 10, 0, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&mirrored);
        CDrawUtil(&p).DrawCornerShade(FALSE, FALSE, RECT{0, 0, 10, 10}, colour);
    }
    // Mirroring maps (x, y) to (9 - x, 9 - y). Both sides go through pixel(), so its conversion
    // cancels out.
    EXPECT_EQ(mirrored.pixel(9, 9), image.pixel(0, 0));
    EXPECT_EQ(mirrored.pixel(8, 8), image.pixel(1, 1));

    // Under 3 by 3 nothing is drawn; at 3 by 3 the corner is.
    for (const RECT r : {RECT{0, 0, 2, 10}, RECT{0, 0, 10, 2}, RECT{0, 0, 3, 3}}) {
        QImage small = Canvas(10, 10, 0, QImage::Format_ARGB32_Premultiplied);
        {
            QPainter p(&small);
            CDrawUtil(&p).DrawCornerShade(TRUE, TRUE, r, colour);
        }
        // Compares two truth values: whether the corner was painted and whether both sides are at
        // least 3.
        EXPECT_EQ(small.pixel(0, 0) != 0u, r.Width() >= 3 && r.Height() >= 3) << r.right << "x" << r.bottom;
    }
}

TEST(DrawUtilPixels, ShadingBlendingAndWhiteKeyedCopies)
{
    QImage white = Canvas(6, 6, 0xFFFFFFFF);
    {
        QPainter p(&white);
        CDrawUtil(&p).ShadeRect(RECT{1, 1, 3, 3}, 0.5f);
    }
    // 0.5 x 255 = 127 of black: 255 x 128 / 255.
    EXPECT_EQ(white.pixel(1, 1), qRgb(128, 128, 128));
    // Right and bottom are exclusive, so the rectangle shades rows and columns 1 and 2 only.
    EXPECT_EQ(white.pixel(3, 3), 0xFFFFFFFFu);

    // DrawBlended at 0.5 over black, and a source size of 0 taking the destination size.
    QImage source = Canvas(4, 4, qRgb(200, 100, 0));
    // Source and destination both start at (2, 2), so this odd pixel must land at (3, 3) of the
    // target. A wrong source origin would show there.
    source.setPixel(3, 3, qRgb(0, 0, 250));
    const CBitmapDraw picture(source);
    QImage target = Canvas(8, 8, 0xFF000000u);
    {
        QPainter p(&target);
        picture.DrawBlended(&p, 2, 2, 2, 2, 2, 2, 0, 0, 0.5f);
    }
    // Constant alpha 127 (0.5 x 255 truncated): 200, 100 and 250 give 99.6, 49.8 and 124.5.
    EXPECT_EQ(target.pixel(2, 2), qRgb(99, 49, 0));
    EXPECT_EQ(target.pixel(3, 3), qRgb(0, 0, 124));
    EXPECT_EQ(target.pixel(4, 4), 0xFF000000u);

    // White pixels of a picture are left out.
    QImage keyed = Canvas(2, 1, 0xFFFFFFFF);
    // One step away from white in a single channel, to show that only exact white is left out.
    keyed.setPixel(1, 0, qRgb(254, 255, 255));
    QImage under = Canvas(2, 1, qRgb(1, 2, 3));
    {
        QPainter p(&under);
        CBitmapDraw(keyed).DrawTransparent(&p, 0, 0);
    }
    EXPECT_EQ(under.pixel(0, 0), qRgb(1, 2, 3));
    EXPECT_EQ(under.pixel(1, 0), qRgb(254, 255, 255));

    // A stretch copies the nearest pixel.
    QImage two = Canvas(2, 1, qRgb(255, 0, 0));
    two.setPixel(1, 0, qRgb(0, 0, 255));
    QImage wide = Canvas(4, 1, 0);
    {
        QPainter p(&wide);
        CBitmapDraw(two).DrawStretched(&p, 0, 0, 4, 1);
    }
    // Columns 1 and 2 meet at the colour change; smooth scaling would mix red and blue there.
    EXPECT_EQ(wide.pixel(1, 0), qRgb(255, 0, 0));
    EXPECT_EQ(wide.pixel(2, 0), qRgb(0, 0, 255));
}

TEST(DrawUtilPixels, FramesLeaveOutTheirEndPixels)
{
    QImage image = Canvas(8, 8, 0);
    {
        QPainter p(&image);
        CDrawUtil(&p).DrawDoubleFrame(RECT{0, 0, 6, 6}, RGB(255, 0, 0), RGB(0, 255, 0));
    }
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    // Unlike in ShadeRect, the right and bottom coordinates are drawn on, so the outer frame
    // reaches row and column 6.
    EXPECT_EQ(image.pixel(6, 6), qRgb(255, 0, 0));  // the path turns at (6, 6)
    EXPECT_EQ(image.pixel(1, 1), qRgb(0, 255, 0));
    EXPECT_EQ(image.pixel(2, 2), 0xFF000000u);
}

TEST(DrawUtilCaches, OnePenPerColourAndANewFontForANewColour)
{
    QImage image = Canvas(4, 4, 0);
    QPainter p(&image);
    CDrawUtil util(&p);
    util.SetPen(RGB(1, 2, 3));
    util.SetPen(RGB(1, 2, 3));
    EXPECT_EQ(util.PensCreated(), 1);
    util.SetPen(RGB(1, 2, 4));
    EXPECT_EQ(util.PensCreated(), 2);
    util.SetInvertPen();
    util.SetPen(RGB(1, 2, 4));  // after the inverting pen the same colour needs a new pen
    // The inverting pen was the third and replaced the current one, so going back to the colour
    // makes the fourth.
    EXPECT_EQ(util.PensCreated(), 4);

    // Sizes are in tenths of a point: 80 is 8 pt, and 8 x 96 / 72 = 10.67 rounds to 11 pixels.
    util.SetFont("Arial", 80, RGB(255, 255, 255));
    util.SetFont("Arial", 80, RGB(255, 255, 255));
    EXPECT_EQ(util.FontsCreated(), 1);
    util.SetFont("Arial", 80, RGB(255, 0, 0));
    EXPECT_EQ(util.FontsCreated(), 2);
    util.SetFont("Arial", 90, RGB(255, 0, 0));
    EXPECT_EQ(util.FontsCreated(), 3);
    EXPECT_EQ(p.font().family(), "Liberation Sans");
    EXPECT_EQ(p.font().pixelSize(), 12);  // 9 pt at 96 DPI
    EXPECT_EQ(PointSizeToPixels(80), 11);
}

TEST(DrawUtilText, TextIsDrawnBelowItsTopInTheTextColour)
{
    QImage image = Canvas(60, 20, 0);
    {
        QPainter p(&image);
        CDrawUtil util(&p);
        util.SetTransparent();
        util.SetFont("Verdana", 80, RGB(255, 255, 255));
        int cx = 0;
        int cy = 0;
        EXPECT_TRUE(util.GetTextExtent("Mix", &cx, &cy));
        EXPECT_GT(cx, 10);
        EXPECT_GE(cy, 11);
        // The clip rectangle ends at column 8, inside the text, which the loop below relies on.
        util.DrawTextClipped(2, 4, "Mix", RECT{0, 0, 8, 20});
    }
    int lit = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x)
            if (qRed(image.pixel(x, y)) > 128) {
                ++lit;
                EXPECT_LT(x, 8);
                EXPECT_GE(y, 4);
            }
    // Without this the test would pass on an empty canvas, as the checks in the loop run only for
    // lit pixels.
    EXPECT_GT(lit, 0);

    CDrawUtil none(nullptr);
    // Starts at 5 to show that a failed call writes 0. The null height pointer is accepted.
    int cx = 5;
    EXPECT_FALSE(none.GetTextExtent("x", &cx, nullptr));
    EXPECT_EQ(cx, 0);
}

TEST(MemDC, BuffersTheAreaAndCopiesBackOnce)
{
    QImage target = Canvas(10, 10, 0xFFFFFFFF);
    QPainter p(&target);
    {
        const RECT area{2, 2, 6, 6};
        CMemDC mem(&p, &area);
        ASSERT_NE(mem.GetDC(), nullptr);
        // The buffer has its own origin: its (0, 0) is the target's (2, 2).
        mem.GetDC()->fillRect(QRect(0, 0, 1, 1), Qt::red);
        EXPECT_EQ(target.pixel(2, 2), 0xFFFFFFFFu);  // nothing copied before the end
    }
    EXPECT_EQ(target.pixel(2, 2), qRgb(255, 0, 0));
    // The whole buffer is copied back, so a pixel of the area left unpainted turns black on the
    // target.
    EXPECT_EQ(target.pixel(3, 3), 0xFF000000u);  // the buffer starts black
    EXPECT_EQ(target.pixel(6, 6), 0xFFFFFFFFu);
    {
        // An empty area stands for the painter's clip bounds: 3 by 2 at (5, 5) gives right 8 and
        // bottom 7.
        p.setClipRect(QRect(5, 5, 3, 2));
        const RECT empty{};
        CMemDC mem(&p, &empty);
        EXPECT_EQ(mem.Area(), (RECT{5, 5, 8, 7}));
    }
    p.end();
    CBitmapEyeDrop eye;
    // Setting the image isn't enough: GetPixel gives 0 until Select is called.
    eye.Image() = target;
    EXPECT_EQ(eye.GetPixel(2, 2), 0u);  // not selected
    eye.Select();
    EXPECT_EQ(eye.GetPixel(2, 2), RGB(255, 0, 0));
}

TEST(FormatString, CutsLongOutputAndKeepsWholeCharacters)
{
    QString out;
    FormatString(out, "%s: %d", "Track", 7);
    EXPECT_EQ(out, "Track: 7");
    const std::string longText(2000, 'x');
    FormatString(out, "%s", longText.c_str());
    // The limit is 1023 bytes of UTF-8, which for plain ASCII equals the number of characters.
    EXPECT_EQ(out.size(), 1023);
    // The two-byte character would need bytes 1023 and 1024. Cutting at 1023 would split it, so it
    // is dropped whole and 1022 remain.
    FormatString(out, "%s", std::string(1022, 'y').append("\xC3\xA9").c_str());  // é would end at 1024
    EXPECT_EQ(out.size(), 1022);
    // A user text holding a format directive is an argument, printed as it stands.
    FormatString(out, "%s", "100%s %n");
    EXPECT_EQ(out, "100%s %n");
}
