// Formats arbitrary text as a format text. Format texts come from string tables, so the
// formatter must survive any of them; only texts whose conversions consume nothing but ints
// are formatted, since the fuzzer can supply no other argument safely.
#include <cstddef>
#include <cstdint>
#include <string>

#include "AnsiText.h"
#include "WideFormat.h"

namespace {
constexpr int kIntArgs = 16;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An input starting with 0xFF is raw UTF-16LE (to reach unpaired surrogates and other
    // code units ANSI decoding never yields); any other is ANSI text.
    std::u16string format;
    if (size > 0 && data[0] == 0xFF) {
        for (size_t i = 1; i + 1 < size; i += 2)
            format += char16_t(data[i] | (data[i + 1] << 8));
    } else {
        format = CvAnsiToWide(reinterpret_cast<const char*>(data), size);
    }
    if (!CvFormatUsesOnlyIntArgs(format.c_str(), kIntArgs))
        return 0;
    const std::u16string out =
        CvFormatWide(format.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    (void)CvWideToAnsi(out);
    return 0;
}
