/*
 * Paints the two combo boxes into images in memory and judges them by single pixels. The pieces
 * and backgrounds are plain colours, so a pixel that differs from the expected background counts
 * as text. List items are painted by calling PaintItem directly with a rectangle and an index,
 * which tests them without opening a list.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ComboBoxWithIcon.h"
#include "ControlFixtures.h"
#include "CustomComboBoxControl.h"
#include "ResourcePictures.h"
#include "Skin.h"

namespace {

CBitmapDraw Solid(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return CBitmapDraw(image);
}

// The alpha byte must be 0xFF, because pixel() on an RGB32 image returns opaque values and the
// comparisons are exact.
constexpr QRgb kLeft = 0xFF102030;
constexpr QRgb kMiddle = 0xFF203040;
constexpr QRgb kButton = 0xFF304050;

struct ComboFixture {
    explicit ComboFixture(QStringList items)
    {
        const CBitmapDraw l = Solid(6, 22, kLeft);
        const CBitmapDraw m = Solid(4, 22, kMiddle);
        const CBitmapDraw b = Solid(18, 22, kButton);
        // In the 120 pixel wide box the left piece takes columns 0 to 5 and the button 102 to 119,
        // which leaves 6 to 101 for the stretched middle.
        combo.SetBitmaps(&l, &m, &b);
        combo.addItems(items);
        combo.resize(120, 22);
    }
    CCustomComboBoxControl combo;
};

// The area must lie inside the image and have one background colour. QRect's bottom() and right()
// are the last row and column inside it, hence the <= in the loops.
bool HasTextPixels(const QImage& image, QRect area, QRgb background)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != background)
                return true;
    return false;
}

}  // namespace

TEST(CustomCombo, ClosedBoxShowsANewSelectionAtOnce)
{
    ComboFixture f({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    // Attached after the fixture has added its items, so the count covers the index change alone.
    QSignalSpy spy(&f.combo, &CCustomComboBoxControl::selectionChanged);
    const QImage alpha = RenderControl(f.combo);
    f.combo.setCurrentIndex(1);
    EXPECT_EQ(f.combo.CurrentText(), QStringLiteral("Beta"));
    EXPECT_EQ(spy.count(), 1);
    const QImage beta = RenderControl(f.combo);
    // A fresh box that never held "Alpha" is the reference: equal images prove that nothing of the
    // old text is left behind.
    ComboFixture only({QStringLiteral("Beta")});
    EXPECT_EQ(beta, RenderControl(only.combo));
    EXPECT_NE(beta, alpha);
    f.combo.ResetContent();
    EXPECT_TRUE(f.combo.CurrentText().isEmpty());
}

TEST(CustomCombo, ClosedBoxPiecesAndTextPlace)
{
    ComboFixture f({QStringLiteral("Category")});
    const QImage image = RenderControl(f.combo);
    EXPECT_EQ(image.pixel(2, 2), kLeft);
    EXPECT_EQ(image.pixel(50, 2), kMiddle) << "the middle is stretched between the ends";
    // Column 102, the first one of the button.
    EXPECT_EQ(image.pixel(119 - 17, 2), kButton);
    EXPECT_FALSE(HasTextPixels(image, QRect(6, 0, 4, 22), kMiddle)) << "the text starts 10 in";
    EXPECT_FALSE(HasTextPixels(image, QRect(6, 0, 90, 6), kMiddle)) << "and 6 down";
    EXPECT_TRUE(HasTextPixels(image, QRect(10, 6, 60, 16), kMiddle));
}

TEST(CustomCombo, DisabledBoxUsesDisabledPicturesOnlyWhenThereAreSome)
{
    ComboFixture f({QStringLiteral("A")});
    f.combo.setEnabled(false);
    EXPECT_EQ(RenderControl(f.combo).pixel(50, 2), kMiddle) << "no disabled pictures: the normal ones";
    const CBitmapDraw grey = Solid(6, 22, 0xFF808080);
    // One grey picture serves as all three pieces, so the stretched middle at column 50 shows
    // whether the disabled set is in use.
    f.combo.SetDisabledBitmaps(&grey, &grey, &grey);
    EXPECT_EQ(RenderControl(f.combo).pixel(50, 2), 0xFF808080u);
    f.combo.setEnabled(true);
    EXPECT_EQ(RenderControl(f.combo).pixel(50, 2), kMiddle);
}

TEST(CustomCombo, ListItemsPaintTheirSliceOfTheBackgroundOrTheSelectedColour)
{
    ComboFixture f({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    // A 12 by 64 background whose rows are numbered in red; stretched to a 120 by 128 list.
    QImage background(12, 64, QImage::Format_RGB32);
    // Row y has red y x 4, at most 252, so a painted pixel tells which picture row it came from.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 12; ++x)
            background.setPixel(x, y, qRgb(y * 4, 0, 0));
    f.combo.SetListBackground(background);
    f.combo.SetSelectedColor(RGB(1, 2, 3));
    QImage image(120, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The list size is passed in full because the background is stretched over the whole list,
    // twofold in height here, and each item cuts its slice out of that. The slice depends on the
    // distance from the top item: (2 - 1) x 20 = 20 rows.
    f.combo.PaintItem(&painter, QRect(0, 0, 120, 20), 2, 1, false, QSize(120, 128));
    f.combo.PaintItem(&painter, QRect(0, 20, 120, 20), 1, 1, true, QSize(120, 128));
    f.combo.PaintItem(&painter, QRect(0, 40, 120, 20), 5, 1, false, QSize(120, 128));
    painter.end();
    // Item 2 with item 1 on top: its slice starts 20 rows down the stretched picture (row 10).
    EXPECT_EQ(image.pixel(2, 0), qRgb(40, 0, 0));
    EXPECT_EQ(image.pixel(2, 21), qRgb(1, 2, 3));
    EXPECT_TRUE(HasTextPixels(image, QRect(8, 20, 20, 20), qRgb(1, 2, 3)));
    EXPECT_FALSE(HasTextPixels(image, QRect(0, 20, 8, 20), qRgb(1, 2, 3))) << "text 8 pixels in";
    // Item 5: 80 rows down, 5 into the item: row 42 of the picture.
    EXPECT_EQ(image.pixel(60, 45), qRgb(168, 0, 0)) << "an index past the items gets its slice but no text";
}

TEST(CustomCombo, ListBackgroundDefaultsToTheProgramsPicture)
{
    LoadSkin(QCoreApplication::applicationDirPath());
    const QImage picture = respic::LoadPicture(QCoreApplication::applicationDirPath(), 170);
    ASSERT_EQ(picture.size(), QSize(12, 64));
    ComboFixture f({QStringLiteral("A")});
    QImage image(12, 64, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The index equals the top index and the list has the picture's own size, so there is neither
    // offset nor scaling and each pixel maps to itself. Index 3 is past the single item, so no
    // text can cover the pixel compared.
    f.combo.PaintItem(&painter, QRect(0, 0, 12, 64), 3, 3, false, QSize(12, 64));
    painter.end();
    EXPECT_EQ(image.pixel(11, 40), picture.pixel(11, 40));
}

namespace {

// Scans column by column, so the first hit is the leftmost one. An image without ink gives -1,
// which fails the range check in the test below.
int FirstInkColumn(const QImage& image, QRgb background)
{
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(x, y) != background)
                return x;
    return -1;
}

int InkCount(const QImage& image, QRgb background)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) != background;
    return n;
}

}  // namespace

TEST(IconCombo, ItemsShowIconAndTextAt17PixelsWithOrWithoutMapEntry)
{
    CComboBoxWithIcon combo;
    // The same text three times, so that differences between the painted items come only from
    // their icon or bold flag. Item 0 gets no map entry.
    combo.addItems({QStringLiteral("Plain"), QStringLiteral("Plain"), QStringLiteral("Plain")});
    // Fixed colours keep the ink tests independent of the desktop's theme.
    QPalette p = combo.palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    combo.setPalette(p);
    const CBitmapDraw icon = Solid(16, 16, 0xFFFF0000);
    combo.ItemData()[1] = ITEMDATA{false, &icon};
    combo.ItemData()[2] = ITEMDATA{true, nullptr};
    const auto paint = [&](int index) {
        QImage image(120, 18, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QPainter painter(&image);
        combo.PaintItem(&painter, image.rect(), index, false);
        return image;
    };
    const QImage plain = paint(0);
    // The copy starts at column 1, so 1 is added to get back to a column of the full image.
    const int ink = FirstInkColumn(plain.copy(1, 0, 119, 18), qRgb(255, 255, 255)) + 1;
    EXPECT_GE(ink, 1 + CComboBoxWithIcon::kTextIndent);
    // A glyph may begin slightly right of its origin, so two extra columns are allowed.
    EXPECT_LE(ink, 1 + CComboBoxWithIcon::kTextIndent + 2);
    EXPECT_EQ(plain.pixel(0, 5), qRgb(255, 255, 255)) << "the whole rectangle is filled";

    const QImage withIcon = paint(1);
    EXPECT_EQ(withIcon.pixel(1, 0), qRgb(255, 0, 0));
    // The 16 pixel icon covers columns 1 to 16; from 17 on the two items must match exactly.
    EXPECT_EQ(withIcon.copy(17, 0, 103, 18), plain.copy(17, 0, 103, 18)) << "the same text column";

    const QImage bold = paint(2);
    EXPECT_GT(InkCount(bold, qRgb(255, 255, 255)), InkCount(plain, qRgb(255, 255, 255)));

    QImage untouched(20, 18, QImage::Format_RGB32);
    untouched.fill(Qt::gray);
    QPainter painter(&untouched);
    combo.PaintItem(&painter, untouched.rect(), 7, false);
    painter.end();
    EXPECT_EQ(untouched.pixel(5, 5), QColor(Qt::gray).rgb()) << "an index past the items paints nothing";
}
