/*
 * Checks the header, the picture size and the data length before touching a pixel, then copies the
 * rows into an RGB32 image from top to bottom.
 */
#include "PackedBitmap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Copying the bytes avoids an unaligned read, as the data pointer may have any alignment. The
// bytes are taken in the machine's own order.
int32_t ReadInt32(const BYTE* p)
{
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return int32_t(v);
}

uint16_t ReadUInt16(const BYTE* p)
{
    uint16_t v = 0;
    std::memcpy(&v, p, 2);
    return v;
}

constexpr size_t kInfoHeaderSize = 40;
constexpr int kMaxBitmapSide = 1 << 16;

}  // namespace

QImage DecodePackedBitmap(const BYTE* data, size_t length)
{
    if (!data || length < kInfoHeaderSize)
        return QImage();
    const uint32_t headerSize = uint32_t(ReadInt32(data));
    const int32_t width = ReadInt32(data + 4);
    const int32_t height = ReadInt32(data + 8);
    const uint16_t bitCount = ReadUInt16(data + 14);
    const uint32_t compression = uint32_t(ReadInt32(data + 16));
    const uint32_t coloursUsed = uint32_t(ReadInt32(data + 32));
    // 0 = BI_RGB; 3 = BI_BITFIELDS, which 32-bit pictures may name with three masks after the header.
    if (headerSize < kInfoHeaderSize || headerSize > length)
        return QImage();
    // The smallest 32-bit value is excluded before std::abs, since its positive counterpart does
    // not fit in an int.
    if ((bitCount != 24 && bitCount != 32) || width <= 0 || height == 0 || width > kMaxBitmapSide ||
        height == std::numeric_limits<int32_t>::min() || std::abs(height) > kMaxBitmapSide)
        return QImage();
    uint64_t offset = headerSize;
    if (compression == 3 && bitCount == 32 && headerSize == kInfoHeaderSize)
        offset += 12;
    else if (compression != 0)
        return QImage();
    // A colour table may follow the header even for true-colour pictures.
    offset += uint64_t(coloursUsed) * 4;
    const uint64_t rows = uint64_t(std::abs(int64_t(height)));
    // Rounds each row up to whole 4-byte units: 5 pixels of 24 bits are 120 bits, which gives 16
    // bytes.
    const uint64_t stride = (uint64_t(width) * bitCount + 31) / 32 * 4;
    // Testing offset first keeps the subtraction from wrapping below zero.
    if (offset > length || stride * rows > length - offset)
        return QImage();
    QImage image(width, int(rows), QImage::Format_RGB32);
    if (image.isNull())
        return QImage();
    const BYTE* bits = data + offset;
    const bool bottomUp = height > 0;
    const int bytesPerPixel = bitCount / 8;
    for (uint64_t row = 0; row < rows; ++row) {
        // For a bottom-up picture of 10 rows, image row 0 comes from stored row 9.
        const BYTE* src = bits + (bottomUp ? rows - 1 - row : row) * stride;
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(int(row)));
        // Stored pixels run blue, green, red; a fourth byte is skipped.
        for (int x = 0; x < width; ++x, src += bytesPerPixel)
            dst[x] = qRgb(src[2], src[1], src[0]);
    }
    return image;
}

