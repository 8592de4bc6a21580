// The Windows Media audio profiles the system encodes with: WMA 2 (libavcodec's wmav2, the one
// Windows Media encoder at hand) at constant bit rate, 44100 Hz, 16-bit, mono and stereo, from
// 24 kbit/s up. The file writer lists them for export and the webcast component streams with
// them, so both use this one table.
//
// A profile number holds the format index in bits 0-15 and the codec index in bits 16-23; bit
// 24 (variable bit rate) is never set, since the encoder has no variable mode. The table is in
// ascending order of bit rate (mono before stereo at the same rate).
//
// Threads: any; the table is constant.
#pragma once

#include <cstddef>

#include "WinTypes.h"

struct WMA_PROFILE {
    DWORD number;
    const char16_t* name;
    DWORD bitRate;   // bits per second
    WORD channels;
    DWORD sampleRate;
};

namespace WmaProfileTable {

constexpr DWORD kVariableBitRateFlag = 1u << 24;
constexpr DWORD kCodecMask = 0xFEFFu;
// The number of a profile not chosen yet.
constexpr DWORD kNoProfile = 0xFFFFFFFFu;

size_t GetCount();
// The index-th profile; NULL at or past the end.
const WMA_PROFILE* GetAt(size_t index);
// The profile of a number; NULL for an unset number, one with the variable flag, or one that is
// not in the table.
const WMA_PROFILE* Find(DWORD number);

} // namespace WmaProfileTable
