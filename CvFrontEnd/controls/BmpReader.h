// Reads Windows bitmap files (uncompressed 24-bit and 32-bit, bottom-up or top-down rows) into
// QImages: RGB32 for 24-bit pictures, ARGB32_Premultiplied for 32-bit ones, whose alpha bytes
// are kept as stored (the files hold colours already multiplied by their alpha, as alpha
// blending takes them). Every size is checked against the file before a byte is read.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace bmp {

enum class BmpError {
    None,
    Unreadable,     // the file could not be opened or read
    NotBitmap,      // no "BM" signature or a header too short
    Unsupported,    // a depth, compression or header kind this reader does not take
    BadSize,        // zero, negative or implausibly large dimensions
    Truncated,      // the pixel rows reach past the end of the file
};

struct BmpResult {
    QImage image;  // null unless error == None
    BmpError error = BmpError::None;
};

// The largest width or height accepted; pictures of the front end are far smaller.
constexpr int kMaxDimension = 16384;

BmpResult ReadBmp(const QByteArray& bytes);
BmpResult ReadBmpFile(const QString& path);

}  // namespace bmp
