// Feeds arbitrary bytes to the mix-file reader: it must fail cleanly or read, never crash,
// and leave nothing behind when it fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CTrackInfoContainer.h"
#include "MixFile.h"
#include "MixGlobals.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1u << 20)
        return 0;
    CTrackInfoContainer tracks;
    MIX_GLOBALS globals;
    MIXFILE_VERSIONINFO version{};
    DWORD fileVersion = 0;
    const BOOL ok = ReadMixFileFromMemory(&version, data, UINT(size), &tracks, &globals, nullptr, &fileVersion);
    if (!ok && tracks.GetCount() != 0)
        std::abort();
    return 0;
}
