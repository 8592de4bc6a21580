// Track names come from tag text of music files: whatever the text, the file name made from
// it stays one visible name inside its folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CPlayerOutputWaveFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The bytes as UTF-16 code units, terminated (tag text reaches the output as CCVString).
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.push_back(char16_t(data[i] | data[i + 1] << 8));
    const CCVString name = CPlayerOutputWaveFile::MakeSafeFileName(CCVString(text.c_str()));
    const char16_t* p = name.GetText();
    const int length = name.GetLength();
    if (length > 0 && (p[0] == u'.' || p[0] == u' '))
        std::abort();
    for (int i = 0; i < length; ++i) {
        if (p[i] < 0x20 || p[i] == 0x7F || p[i] == u'/' || p[i] == u'\\')
            std::abort();
    }
    return 0;
}
