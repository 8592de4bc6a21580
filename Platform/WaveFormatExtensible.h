// The extended wave format record: the classic header followed by the valid-bit count, the
// speaker mask and the subformat id. In-memory only, like WAVEFORMATEX: stored forms are read
// and written field by field (40 bytes in a file: 18 + 22 of extension).
#pragma once

#include "Guid.h"
#include "WaveFormat.h"

// Bytes the extension adds after the 18-byte header; cbSize of an extensible record.
constexpr WORD kWaveFormatExtensionBytes = 22;
// Stored size of the whole extensible record.
constexpr UINT kWaveFormatExtensibleBytes = 40;
// Stored size of the classic header (without cbSize's extension).
constexpr UINT kWaveFormatExBytes = 18;

struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample; // bits of precision in each sample container
        WORD wSamplesPerBlock;    // compressed formats: samples in one block
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask; // speaker positions of the channels
    GUID SubFormat;      // the format proper (kWaveSubFormatPcm, kWaveSubFormatIeeeFloat)
};

// Subformat of integer PCM: {00000001-0000-0010-8000-00AA00389B71}.
constexpr GUID kWaveSubFormatPcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// Subformat of IEEE floating point: {00000003-0000-0010-8000-00AA00389B71}.
constexpr GUID kWaveSubFormatIeeeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
