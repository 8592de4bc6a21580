// Bitmap files built byte by byte from the format's layout, for the reader's and the skin's
// tests.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>

namespace bmpfixture {

inline void PutU16(QByteArray& b, int v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}
inline void PutU32(QByteArray& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// A file of width by height at bitCount bits; pixel(x, y) gives 0xAARRGGBB of the picture's
// row y counted from the top. topDown stores rows top first (negative height).
inline QByteArray Make(int width, int height, int bitCount, bool topDown, const std::function<uint32_t(int, int)>& pixel)
{
    const int bytesPerPixel = bitCount / 8;
    const int stride = (width * bytesPerPixel + 3) & ~3;
    QByteArray b;
    b.append("BM");
    PutU32(b, uint32_t(54 + stride * height));
    PutU32(b, 0);
    PutU32(b, 54);
    PutU32(b, 40);
    PutU32(b, uint32_t(width));
    PutU32(b, uint32_t(topDown ? -height : height));
    PutU16(b, 1);
    PutU16(b, bitCount);
    PutU32(b, 0);
    PutU32(b, uint32_t(stride * height));
    PutU32(b, 0);
    PutU32(b, 0);
    PutU32(b, 0);
    PutU32(b, 0);
    for (int row = 0; row < height; ++row) {
        const int y = topDown ? row : height - 1 - row;
        QByteArray line;
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixel(x, y);
            line.append(char(p & 0xFF));
            line.append(char((p >> 8) & 0xFF));
            line.append(char((p >> 16) & 0xFF));
            if (bitCount == 32)
                line.append(char((p >> 24) & 0xFF));
        }
        line.append(QByteArray(stride - line.size(), '\0'));
        b.append(line);
    }
    return b;
}

inline bool Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace bmpfixture
