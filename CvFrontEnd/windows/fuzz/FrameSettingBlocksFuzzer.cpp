// Feeds arbitrary bytes to the decoders of the frame's stored window rectangle and update-check
// date: each must decode or refuse them, never crash, and what it accepts must be usable.
#include <cstddef>
#include <cstdint>

#include "FrameSettingBlocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray block(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto rect = frame_settings::DecodeWindowLayout(block)) {
        if (rect->width() <= 0 || rect->height() <= 0)
            __builtin_trap();
        if (frame_settings::DecodeWindowLayout(frame_settings::EncodeWindowLayout(*rect)) != rect)
            __builtin_trap();
    }
    const QDateTime when = frame_settings::DecodeSystemTime(block);
    if (when.isValid() && frame_settings::DecodeSystemTime(frame_settings::EncodeSystemTime(when)) != when)
        __builtin_trap();
    return 0;
}
