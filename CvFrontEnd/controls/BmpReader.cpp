/*
 * Decodes an uncompressed Windows bitmap from memory into a QImage. ReadBmpFile limits the file's
 * size, loads it whole and passes the bytes to ReadBmp, which checks the headers, the dimensions
 * and the extent of the pixel rows and stops at the first failure with an error and a null image.
 * The rows are copied only after these checks, so the copy loops have no bounds checks and depend
 * on their order.
 */
#include "BmpReader.h"

#include <QFile>

#include <cstdint>
#include <cstring>

namespace bmp {
namespace {

constexpr int kFileHeaderSize = 14;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

// Putting the value together byte by byte works for any alignment and host byte order. The caller
// must have checked that the four bytes exist.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

BmpResult Fail(BmpError e) { return BmpResult{QImage(), e}; }

}  // namespace

BmpResult ReadBmp(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const int64_t size = bytes.size();
    // 18 bytes are the least that lets both fields below be read: the pixel offset at 10 and the
    // header size at 14.
    if (size < kFileHeaderSize + 4 || data[0] != 'B' || data[1] != 'M')
        return Fail(BmpError::NotBitmap);
    const uint32_t pixelOffset = U32(data + 10);
    const uint32_t infoSize = U32(data + kFileHeaderSize);
    // BITMAPINFOHEADER and its later extensions (V4, V5) share the first 40 bytes.
    if (infoSize < 40)
        return infoSize == 12 ? Fail(BmpError::Unsupported) : Fail(BmpError::NotBitmap);
    // Added in 64 bits, since a huge infoSize would wrap in 32. Past this check the 40 common
    // header bytes can be read.
    if (kFileHeaderSize + int64_t(infoSize) > size)
        return Fail(BmpError::Truncated);
    const uint8_t* info = data + kFileHeaderSize;
    const int32_t width = int32_t(U32(info + 4));
    const int32_t rawHeight = int32_t(U32(info + 8));
    const uint16_t planes = U16(info + 12);
    const uint16_t bitCount = U16(info + 14);
    const uint32_t compression = U32(info + 16);
    if (planes != 1 || (bitCount != 24 && bitCount != 32))
        return Fail(BmpError::Unsupported);
    if (compression != kBiRgb && !(compression == kBiBitfields && bitCount == 32))
        return Fail(BmpError::Unsupported);
    if (compression == kBiBitfields) {
        // Only the standard layout (blue, green, red bytes in that order) is taken.
        const uint8_t* masks = info + 40;
        // The masks take bytes 54 to 65. With a 40-byte header the check above has only covered
        // the first 54, so the file's size is tested again before they are read.
        if (kFileHeaderSize + 40 + 12 > size)
            return Fail(BmpError::Truncated);
        if (U32(masks) != 0x00FF0000u || U32(masks + 4) != 0x0000FF00u || U32(masks + 8) != 0x000000FFu)
            return Fail(BmpError::Unsupported);
    }
    // This value has no positive counterpart in 32 bits, so it must be rejected before the
    // negation below.
    if (rawHeight == INT32_MIN)
        return Fail(BmpError::BadSize);
    const bool topDown = rawHeight < 0;
    const int32_t height = topDown ? -rawHeight : rawHeight;
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension)
        return Fail(BmpError::BadSize);

    const int bytesPerPixel = bitCount / 8;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, and (15 + 3) &
    // ~3 gives 16.
    const int64_t stride = (int64_t(width) * bytesPerPixel + 3) & ~int64_t(3);
    // The rows may not start inside the headers, and the last one must end within the file. The
    // sum is made in 64 bits so that it cannot wrap.
    if (int64_t(pixelOffset) < kFileHeaderSize + 40 || int64_t(pixelOffset) + stride * height > size)
        return Fail(BmpError::Truncated);

    QImage image(width, height, bitCount == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.isNull())
        return Fail(BmpError::BadSize);
    for (int32_t y = 0; y < height; ++y) {
        // Bottom-up files store the lowest row first: with a height of 3, picture row 0 comes from
        // file row 2.
        const int32_t fileRow = topDown ? y : height - 1 - y;
        const uint8_t* src = data + pixelOffset + stride * fileRow;
        auto* dst = reinterpret_cast<uint32_t*>(image.scanLine(y));
        if (bitCount == 32) {
            for (int32_t x = 0; x < width; ++x, src += 4)
                dst[x] = U32(src);  // B, G, R, A bytes = 0xAARRGGBB
        } else {
            // The missing alpha is set to 0xFF, as RGB32 expects. Padding needs no skipping here
            // because src is computed anew from the stride for each row.
            for (int32_t x = 0; x < width; ++x, src += 3)
                dst[x] = 0xFF000000u | uint32_t(src[2]) << 16 | uint32_t(src[1]) << 8 | src[0];
        }
    }
    return BmpResult{image, BmpError::None};
}

BmpResult ReadBmpFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(BmpError::Unreadable);
    // Skin pictures are a few MiB; anything far larger is not one of ours.
    constexpr qint64 kMaxFileSize = 256 * 1024 * 1024;
    if (file.size() > kMaxFileSize)
        return Fail(BmpError::BadSize);
    const QByteArray bytes = file.readAll();
    // readAll has no error result of its own, so a failed read is detected here instead of being
    // reported as a damaged bitmap.
    if (file.error() != QFileDevice::NoError)
        return Fail(BmpError::Unreadable);
    return ReadBmp(bytes);
}

}  // namespace bmp
