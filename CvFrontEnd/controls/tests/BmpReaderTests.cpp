/*
 * Feeds bitmaps held in memory to the reader and compares the error code and the decoded pixels
 * with what went in. Readable input comes from bmpfixture::Make or from Qt's own encoder; damaged
 * input is one good file that is cut or has a single field overwritten. One last case goes through
 * the file system, to reach the error for a file that can't be opened.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QTemporaryDir>

#include "BmpFixtures.h"
#include "BmpReader.h"

using bmp::BmpError;

namespace {

// Opaque, so premultiplied and plain formats read back the same value, and different at each
// pixel, so swapped rows or channels show. Pixel (2, 3) is 0xFF509605: 80, 150 and 5. A channel
// stays within its byte up to x = 6 and y = 5.
uint32_t Pattern(int x, int y) { return 0xFF000000u | uint32_t(x * 40) << 16 | uint32_t(y * 50) << 8 | uint32_t(x + y); }

}  // namespace

TEST(BmpReader, ReadsBothRowOrdersAndBothDepths)
{
    struct Case {
        int bitCount;
        bool topDown;
    };
    for (const Case c : {Case{24, false}, Case{24, true}, Case{32, false}, Case{32, true}}) {
        SCOPED_TRACE(testing::Message() << c.bitCount << (c.topDown ? " top-down" : " bottom-up"));
        // Width 3 makes 24-bit rows need padding.
        const bmp::BmpResult r = bmp::ReadBmp(bmpfixture::Make(3, 4, c.bitCount, c.topDown, Pattern));
        ASSERT_EQ(r.error, BmpError::None);
        EXPECT_EQ(r.image.format(), c.bitCount == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        // Stops the case here on a wrong size, since the loops below would read outside the image.
        ASSERT_EQ(r.image.size(), QSize(3, 4));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(r.image.pixel(x, y), Pattern(x, y)) << x << "," << y;
    }
}

TEST(BmpReader, KeepsPremultipliedAlphaAsStored)
{
    // Half-transparent red, stored premultiplied: 0x80 alpha, 0x80 red.
    const bmp::BmpResult r = bmp::ReadBmp(bmpfixture::Make(2, 1, 32, false, [](int x, int) {
        return x == 0 ? 0x80800000u : 0x00000000u;
    }));
    ASSERT_EQ(r.error, BmpError::None);
    // Read from the scan line because QImage::pixel() undoes the premultiplication and would give
    // 0x80FF0000.
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(r.image.constScanLine(0))[0], 0x80800000u);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(r.image.constScanLine(0))[1], 0u);
}

TEST(BmpReader, ReadsAFileWrittenByAnotherEncoder)
{
    QImage source(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            source.setPixel(x, y, Pattern(x, y));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.save(&buffer, "BMP"));
    const bmp::BmpResult r = bmp::ReadBmp(bytes);
    ASSERT_EQ(r.error, BmpError::None);
    // QImage equality also compares formats, so the result is brought to the source's format
    // first.
    EXPECT_EQ(r.image.convertToFormat(QImage::Format_RGB32), source);
}

TEST(BmpReader, RefusesDamagedFiles)
{
    // Four pixels of 3 bytes make rows of 12 without padding, so the file is 54 + 48 = 102 bytes.
    // The Truncated cases below are measured against that.
    const QByteArray good = bmpfixture::Make(4, 4, 24, false, Pattern);
    // Overwrites one little-endian field in a copy, leaving the good file intact for the next
    // case. Offsets follow Make: 10 pixel offset, 14 header size, 18 width, 22 height, 28 bit
    // count, 30 compression.
    auto withU32 = [&](int offset, uint32_t v) {
        QByteArray b = good;
        for (int i = 0; i < 4; ++i)
            b[offset + i] = char((v >> (8 * i)) & 0xFF);
        return b;
    };
    auto withU16 = [&](int offset, int v) {
        QByteArray b = good;
        b[offset] = char(v & 0xFF);
        b[offset + 1] = char((v >> 8) & 0xFF);
        return b;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        BmpError error;
    };
    // Against the 102 bytes present, height 5 needs 54 + 60 = 114, width 5 needs 54 + 4 x 16 = 118
    // and pixel offset 60 needs 60 + 48 = 108. The height 0x80000000 is refused as a size because
    // its negation doesn't fit in 32 bits.
    const Case cases[] = {
        {"empty", QByteArray(), BmpError::NotBitmap},
        {"no signature", QByteArray("XM") + good.mid(2), BmpError::NotBitmap},
        {"header cut", good.left(30), BmpError::Truncated},
        {"last row cut", good.left(good.size() - 1), BmpError::Truncated},
        {"height past the file", withU32(22, 5), BmpError::Truncated},
        {"width past the file", withU32(18, 5), BmpError::Truncated},
        {"pixel offset past the file", withU32(10, 60), BmpError::Truncated},
        {"zero width", withU32(18, 0), BmpError::BadSize},
        {"negative width", withU32(18, uint32_t(-4)), BmpError::BadSize},
        {"most negative height", withU32(22, 0x80000000u), BmpError::BadSize},
        {"huge width", withU32(18, bmp::kMaxDimension + 1), BmpError::BadSize},
        {"8-bit", withU16(28, 8), BmpError::Unsupported},
        {"run-length compressed", withU32(30, 1), BmpError::Unsupported},
        {"core header", withU32(14, 12), BmpError::Unsupported},
    };
    for (const Case& c : cases) {
        const bmp::BmpResult r = bmp::ReadBmp(c.bytes);
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_TRUE(r.image.isNull()) << c.name;
    }
    // At the largest accepted width the size check, not the dimension limit, decides.
    EXPECT_EQ(bmp::ReadBmp(withU32(18, bmp::kMaxDimension)).error, BmpError::Truncated);
}

TEST(BmpReader, ReportsAMissingFile)
{
    QTemporaryDir dir;
    // The temporary folder is new and empty, so the name can't exist.
    EXPECT_EQ(bmp::ReadBmpFile(dir.filePath("none.bmp")).error, BmpError::Unreadable);
}
