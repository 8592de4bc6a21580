// The stored output records read back from the settings file: the player's output configuration
// (any length; a shorter one keeps defaults) and the CD write properties (exactly 540 bytes).
// Input: one selector byte (bit 0: the CD record), then the record's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CPlayer.h"
#include "CPlayerOutputCdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const BYTE* record = data + 1;
    const ULONG length = ULONG(size - 1);
    if (data[0] & 1) {
        CDR_WRITEPROPERTIES props;
        if (CPlayerOutputCdr::ParseProperties(record, length, &props)) {
            const CCVString folder(props.tempFolder);
            if (folder.GetLength() > 260)
                std::abort();
        }
    } else {
        PLAYER_STOREDCONFIG config;
        CPlayer::ParseStoredConfig(record, length, &config);
        if (CCVString(config.mainAsioName).GetLength() > 255 || CCVString(config.previewAsioName).GetLength() > 255)
            std::abort();
        if (length < 8 && config.driverType != 1)
            std::abort();
    }
    return 0;
}
