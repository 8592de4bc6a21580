/*
 * Loads the skin from the program folder and from damaged or absent folders, and checks the
 * colours, pieces and icons that CSkin hands out. Requests go through tables: a piece id leads to
 * a source picture and a rectangle, a colour index to a sampled pixel or a literal value. The
 * damaged cases write their own BMP files and check what a request falls back to. Tests that use
 * ProgramFolder() need the generated pictures beside the test program; no CSkin is shared between
 * tests, so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "BmpFixtures.h"
#include "ResourcePictures.h"
#include "Skin.h"
#include "SkinDesign.h"
#include "SkinTables.h"

namespace {

// The program folder, where the build put the generated skin beside the test program.
QString ProgramFolder() { return QCoreApplication::applicationDirPath(); }

const skin::SKIN_BITMAPDEF& Row(int id)
{
    for (const auto& row : skin::kBitmapDefs)
        if (row.id == id)
            return row;
    // An id without a row gives this zeroed row, so a size comparison against it fails instead of
    // reading past the table. It is static because the function returns a reference.
    static const skin::SKIN_BITMAPDEF none{};
    return none;
}

}  // namespace

TEST(SkinLint, GeneratedPicturesHoldEveryPieceAndTheDesignedColours)
{
    CSkin s;
    s.LoadSkin(ProgramFolder());
    // Sources 0 to 4 are the five state pictures; the knob strip is a further source with its own
    // size and is checked below.
    for (int source = 0; source < 5; ++source) {
        ASSERT_FALSE(s.Source(source).isNull()) << skin::kSourceFiles[source];
        EXPECT_GE(s.Source(source).width(), skindesign::kSkinWidth);
        EXPECT_GE(s.Source(source).height(), skindesign::kSkinHeight);
    }
    for (const auto& row : skin::kBitmapDefs) {
        if (row.source == skin::kSourceKnobStrip)
            continue;
        const QImage& source = s.Source(row.source);
        EXPECT_TRUE(source.rect().contains(QRect(row.x, row.y, row.width, row.height))) << "piece " << row.id;
    }
    int sampled = 0;
    for (const auto& row : skin::kColorDefs) {
        if (row.kind == skin::kColorFromPixel) {
            ++sampled;
            EXPECT_EQ(s.GetSkinColor(row.index), skindesign::DesignColor(row.index)) << "colour " << row.index;
        } else {
            EXPECT_EQ(s.GetSkinColor(row.index), COLORREF(row.value)) << "colour " << row.index;
        }
    }
    // Notices rows that change their kind: a pixel row turned into a literal could still pass the
    // loop above, but the count would drop to 177.
    EXPECT_EQ(sampled, 178);

    // The knob strip: six rows of 97 frames of 24 pixels, premultiplied (no channel above alpha).
    const QImage& strip = s.Source(skin::kSourceKnobStrip);
    ASSERT_EQ(strip.size(), QSize(skindesign::kKnobFrames * skindesign::kKnobFrame, skindesign::kKnobRows * skindesign::kKnobFrame));
    EXPECT_EQ(strip.size(), QSize(Row(168).width, Row(168).height));
    EXPECT_EQ(strip.format(), QImage::Format_ARGB32_Premultiplied);
    int transparent = 0;
    for (int y = 0; y < strip.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(strip.constScanLine(y));
        for (int x = 0; x < strip.width(); ++x) {
            const QRgb p = line[x];
            // A premultiplied pixel with alpha 128 can't hold a channel of 200. ASSERT ends the
            // test at the first bad pixel, where EXPECT could print a message for each of 2328 x
            // 144 pixels.
            ASSERT_LE(std::max({qRed(p), qGreen(p), qBlue(p)}), qAlpha(p)) << x << "," << y;
            transparent += qAlpha(p) == 0;
        }
    }
    EXPECT_GT(transparent, 0);
}

TEST(SkinLint, ColoursPiecesAndKeyIconsOfTheGeneratedSkin)
{
    CSkin s;
    s.LoadSkin(ProgramFolder());

    EXPECT_EQ(s.GetSkinColor(186), 0u);
    EXPECT_EQ(s.GetSkinColor(10), 0x888888u);

    QImage piece;
    s.GetSkinBitmap(168, piece);
    EXPECT_EQ(piece.size(), QSize(2328, 144));
    EXPECT_EQ(piece, s.Source(skin::kSourceKnobStrip));
    // An unknown piece empties an image that held a picture.
    s.GetSkinBitmap(173, piece);
    EXPECT_TRUE(piece.isNull());
    s.GetSkinBitmap(-1, piece);
    EXPECT_TRUE(piece.isNull());

    // Piece 160 comes from the active picture and 161 from the normal one, same rectangle.
    QImage active;
    QImage normal;
    s.GetSkinBitmap(160, active);
    s.GetSkinBitmap(161, normal);
    EXPECT_EQ(active, s.Source(skin::kSourceActive).copy(968, 413, 8, 213));
    EXPECT_EQ(normal, s.Source(skin::kSourceNormal).copy(968, 413, 8, 213));
    // If the two pictures were alike in this rectangle, a mix-up of the sources would go unnoticed
    // above.
    EXPECT_NE(active, normal);

    // A state set: five pieces of one rectangle from the five sources.
    const CStateBitmaps set = s.GetStateBitmaps(24);
    // The order must follow the source numbers 0 to 4, because i picks both the part and the
    // source it is compared with.
    const QImage* parts[5] = {&set.normal, &set.pressed, &set.hover, &set.disabled, &set.active};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(*parts[i], s.Source(i).copy(100, 800, 588, 36)) << i;

    struct KeyCase {
        const char* text;
        bool found;
        bool rowA;
        int entry;
    };
    // Valid text is a number from 1 to 12 followed by the row letter. A leading zero, a leading
    // space and a small letter are accepted, and entry is the number less one.
    const KeyCase keys[] = {{"1A", true, true, 0},   {"01A", true, true, 0}, {"12B", true, false, 11},
                            {"13A", false, false, 0}, {"0B", false, false, 0}, {"A", false, false, 0},
                            {"", false, false, 0},    {"5a", true, false, 4},  {" 7A", true, true, 6}};
    // The first icon of a row serves as its base address: "12B" must be oneB + 11, so the icons of
    // a row have to lie next to each other in one array.
    CBitmapDraw* oneA = s.GetSkinKeyBitmap("1A");
    CBitmapDraw* oneB = s.GetSkinKeyBitmap("1B");
    ASSERT_NE(oneA, oneB);
    for (const KeyCase& k : keys) {
        CBitmapDraw* icon = s.GetSkinKeyBitmap(QString::fromLatin1(k.text));
        if (!k.found) {
            EXPECT_EQ(icon, nullptr) << k.text;
            continue;
        }
        EXPECT_EQ(icon, (k.rowA ? oneA : oneB) + k.entry) << k.text;
        ASSERT_NE(icon, nullptr);
        EXPECT_FALSE(icon->HasBitmap()) << k.text;  // the icons stay empty
    }
}

// Builds without NDEBUG are expected to die on a bad index, builds with it to return 0. The empty
// pattern accepts any output from the dying process.
TEST(SkinDeathTest, ColourIndexOutsideTheTable)
{
    CSkin s;
#ifdef NDEBUG
    EXPECT_EQ(s.GetSkinColor(187), 0u);
    EXPECT_EQ(s.GetSkinColor(-1), 0u);
#else
    EXPECT_DEATH(s.GetSkinColor(187), "");
    EXPECT_DEATH(s.GetSkinColor(-1), "");
#endif
}

TEST(SkinDamaged, MissingTruncatedOversizedAndEightBitPictures)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto plain = [](int, int) { return 0xFF336699u; };
    // skin.bmp too small for most sampled pixels: those colours are 0, the rest read the picture.
    ASSERT_TRUE(bmpfixture::Write(dir.filePath("skin.bmp"), bmpfixture::Make(40, 80, 24, false, plain)));
    // skindown.bmp truncated.
    QByteArray cut = bmpfixture::Make(64, 64, 24, false, plain);
    ASSERT_TRUE(bmpfixture::Write(dir.filePath("skindown.bmp"), cut.left(cut.size() - 10)));
    // skinhover.bmp claims a height past its end.
    QByteArray tall = bmpfixture::Make(8, 8, 24, false, plain);
    // Offsets 22 and 23 are the low bytes of the header's little-endian height. 0x1F40 claims 8000
    // rows, while the file holds data for 8.
    tall[22] = char(0x40);
    tall[23] = char(0x1F);
    ASSERT_TRUE(bmpfixture::Write(dir.filePath("skinhover.bmp"), tall));
    // skindisabled.bmp is 8-bit.
    QByteArray eight = bmpfixture::Make(8, 8, 24, false, plain);
    // Offset 28 holds the bits per pixel, so the header now says 8 although the pixel data is
    // still 24-bit.
    eight[28] = 8;
    ASSERT_TRUE(bmpfixture::Write(dir.filePath("skindisabled.bmp"), eight));
    // skinactive.bmp and knobstrip.bmp are missing.

    CSkin s;
    s.LoadSkin(dir.path());
    EXPECT_FALSE(s.Source(skin::kSourceNormal).isNull());
    for (int source = 1; source < skin::kSourceCount; ++source)
        EXPECT_TRUE(s.Source(source).isNull()) << source;

    for (const auto& row : skin::kColorDefs) {
        // A literal needs no picture, a point inside the 40 by 80 picture gives its one colour,
        // and a point outside gives 0. Column 39 and row 79 are the last ones inside.
        const COLORREF expected = row.kind == skin::kColorLiteral ? COLORREF(row.value)
                                  : (row.x < 40 && row.y < 80) ? RGB(0x33, 0x66, 0x99)
                                                                : 0u;
        EXPECT_EQ(s.GetSkinColor(row.index), expected) << "colour " << row.index;
    }
    // Colour 9 (14, 57) lies inside the small picture; colour 0 (32, 75) too; colour 1 does not.
    EXPECT_EQ(s.GetSkinColor(9), RGB(0x33, 0x66, 0x99));
    EXPECT_EQ(s.GetSkinColor(1), 0u);

    // Pieces from missing sources have their listed size and no content; a piece reaching past
    // a smaller source is black where the source has no pixels.
    QImage piece;
    s.GetSkinBitmap(25, piece);  // pressed source: truncated file
    EXPECT_EQ(piece.size(), QSize(588, 36));
    EXPECT_EQ(piece.pixel(0, 0), 0xFF000000u);
    s.GetSkinBitmap(0, piece);  // 7x7 at (7, 8) of the small skin.bmp
    EXPECT_EQ(piece.pixel(0, 0), 0xFF336699u);
    s.GetSkinBitmap(9, piece);  // at (995, 8): outside the small picture
    EXPECT_EQ(piece.size(), QSize(19, 20));
    EXPECT_EQ(piece.pixel(0, 0), 0xFF000000u);
    // The strip's piece is the exception: with its file missing the image is left null, not black
    // at the listed size.
    s.GetSkinBitmap(168, piece);
    EXPECT_TRUE(piece.isNull());
}

TEST(SkinDamaged, NoPicturesAtAll)
{
    QTemporaryDir dir;
    CSkin s;
    s.LoadSkin(dir.filePath("missing-folder"));
    for (int i = 0; i < skin::kColorCount; ++i) {
        bool literal = false;
        for (const auto& row : skin::kColorDefs)
            literal |= row.index == i && row.kind == skin::kColorLiteral;
        if (!literal)
            EXPECT_EQ(s.GetSkinColor(i), 0u) << i;
    }
    EXPECT_EQ(s.GetSkinColor(84), 0x1DE492u);
    QImage piece;
    s.GetSkinBitmap(171, piece);
    EXPECT_EQ(piece.size(), QSize(49, 20));
}

TEST(SkinLint, ProgramPicturesAndCursorsAreInTheProgramFolder)
{
    for (const respic::PictureDef& def : respic::kPictures) {
        const QImage image = respic::LoadPicture(ProgramFolder(), def.id);
        EXPECT_EQ(image.size(), def.size) << def.id;
        EXPECT_EQ(image.format(), def.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32) << def.id;
    }
    for (const respic::CursorDef& def : respic::kCursors) {
        const QCursor cursor = respic::LoadCursor(ProgramFolder(), def.id);
        // A bitmap shape shows that the file was read, since a cursor whose file is missing comes
        // back as the arrow, as checked below.
        EXPECT_EQ(cursor.shape(), Qt::BitmapCursor) << def.id;
        EXPECT_EQ(cursor.hotSpot(), def.hotSpot) << def.id;
        EXPECT_EQ(cursor.pixmap().size(), QSize(respic::kCursorSize, respic::kCursorSize)) << def.id;
    }
    QTemporaryDir empty;
    EXPECT_EQ(respic::LoadCursor(empty.path(), 1074).shape(), Qt::ArrowCursor);
    EXPECT_TRUE(respic::LoadPicture(empty.path(), 149).isNull());
}
