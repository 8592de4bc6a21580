// Feeds arbitrary bytes to the settings file parser, as they are and once more with their last
// four bytes replaced by the right checksum (random bytes almost never carry one, and the
// record parser behind the check is the part worth exploring). An image the parser accepts
// must format back to exactly the same bytes (the format has one spelling per content), and
// every value must be found again by its name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SettingsFile.h"

namespace {

void Check(const BYTE* data, size_t size)
{
    std::vector<SETTINGS_VALUE> values;
    if (SettingsFileParse(data, size, &values) != SETTINGSFILE_OK) {
        if (!values.empty())
            __builtin_trap();
        return;
    }
    const std::vector<BYTE> image = SettingsFileFormat(values);
    if (image.size() != size || std::memcmp(image.data(), data, size) != 0)
        __builtin_trap();
    for (const SETTINGS_VALUE& value : values) {
        if (SettingsFileFind(values, value.name) != &value)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Check(data, size);
    if (size >= kSettingsHeaderBytes + kSettingsTrailerBytes) {
        std::vector<BYTE> sealed(data, data + size);
        const size_t end = size - kSettingsTrailerBytes;
        const DWORD crc = SettingsFileCrc32(sealed.data(), end);
        for (size_t i = 0; i < 4; ++i)
            sealed[end + i] = BYTE(crc >> (8 * i));
        Check(sealed.data(), sealed.size());
    }
    return 0;
}
