// Feeds arbitrary bytes to the packed-bitmap reader: it must refuse or read them, never crash,
// and a picture it reads is never larger than the bytes could hold.
#include <cstddef>
#include <cstdint>

#include "PackedBitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QImage image = DecodePackedBitmap(data, size);
    if (!image.isNull() && uint64_t(image.width()) * uint64_t(image.height()) * 3 > size)
        __builtin_trap();
    return 0;
}
