/*
 * Holds the encoding profiles as one constant table, reached by position through GetAt or by
 * profile number through Find. Both return pointers into static storage, so callers never free
 * them and may keep them.
 */
#include "CWmaProfileTable.h"

#include <array>

namespace {

// Codec 0 is WMA 2; the format index counts its formats in the order below.
constexpr DWORD Number(DWORD format)
{
    return format | (0u << 16);
}

// Each number equals its row's index, but Find compares the stored numbers, so changing one makes
// previously saved numbers select another profile. The array size must match the rows: a missing
// row would leave an entry with number 0 and a NULL name.
constexpr std::array<WMA_PROFILE, 16> kProfiles = {{
    {Number(0), u"WMA 2 - 24 kbps, 44 kHz, mono CBR", 24000, 1, 44100},
    {Number(1), u"WMA 2 - 32 kbps, 44 kHz, mono CBR", 32000, 1, 44100},
    {Number(2), u"WMA 2 - 32 kbps, 44 kHz, stereo CBR", 32000, 2, 44100},
    {Number(3), u"WMA 2 - 48 kbps, 44 kHz, mono CBR", 48000, 1, 44100},
    {Number(4), u"WMA 2 - 48 kbps, 44 kHz, stereo CBR", 48000, 2, 44100},
    {Number(5), u"WMA 2 - 64 kbps, 44 kHz, mono CBR", 64000, 1, 44100},
    {Number(6), u"WMA 2 - 64 kbps, 44 kHz, stereo CBR", 64000, 2, 44100},
    {Number(7), u"WMA 2 - 80 kbps, 44 kHz, stereo CBR", 80000, 2, 44100},
    {Number(8), u"WMA 2 - 96 kbps, 44 kHz, mono CBR", 96000, 1, 44100},
    {Number(9), u"WMA 2 - 96 kbps, 44 kHz, stereo CBR", 96000, 2, 44100},
    {Number(10), u"WMA 2 - 128 kbps, 44 kHz, mono CBR", 128000, 1, 44100},
    {Number(11), u"WMA 2 - 128 kbps, 44 kHz, stereo CBR", 128000, 2, 44100},
    {Number(12), u"WMA 2 - 160 kbps, 44 kHz, stereo CBR", 160000, 2, 44100},
    {Number(13), u"WMA 2 - 192 kbps, 44 kHz, stereo CBR", 192000, 2, 44100},
    {Number(14), u"WMA 2 - 256 kbps, 44 kHz, stereo CBR", 256000, 2, 44100},
    {Number(15), u"WMA 2 - 320 kbps, 44 kHz, stereo CBR", 320000, 2, 44100},
}};

} // namespace

namespace WmaProfileTable {

size_t GetCount()
{
    return kProfiles.size();
}

const WMA_PROFILE* GetAt(size_t index)
{
    return index < kProfiles.size() ? &kProfiles[index] : nullptr;
}

const WMA_PROFILE* Find(DWORD number)
{
    if (number == kNoProfile || (number & kVariableBitRateFlag) != 0)
        return nullptr;
    const DWORD format = number & 0xFFFFu;
    // The mask drops only the variable-rate bit; the bits above it still count, so a number with
    // stray high bits matches nothing. 0x0000000B gives format 11, codec 0: 128 kbps stereo.
    // 0x0001000B asks for codec 1 and gives NULL.
    const DWORD codec = (number >> 16) & kCodecMask;
    for (const WMA_PROFILE& profile : kProfiles) {
        if ((profile.number & 0xFFFFu) == format && ((profile.number >> 16) & kCodecMask) == codec)
            return &profile;
    }
    return nullptr;
}

} // namespace WmaProfileTable
