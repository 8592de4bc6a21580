// Feeds arbitrary bytes to the bitmap reader: it must refuse or read them, never crash.
#include <cstddef>
#include <cstdint>

#include "BmpReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bmp::BmpResult r = bmp::ReadBmp(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (r.error == bmp::BmpError::None && (r.image.width() <= 0 || r.image.height() <= 0))
        __builtin_trap();
    return 0;
}
