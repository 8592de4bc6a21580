// The profiles the webcast offers: every audio profile of the system table, highest bit rate
// first, each under a short display name; then, when the table also holds profiles below
// kCombinedBelowBitRate, combined entries that serve a high-rate stream on the port and a
// low-rate one on the port after it.
//
// Profile number: bits 0-15 the table index of the main stream, bits 16-31 the table index of
// the second stream or 0xFFFF for none.
//
// Threads: any (pure functions).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "CWmaProfileTable.h"

struct WEBCAST_PROFILE {
    std::u16string name;
    DWORD number = 0;
    DWORD bitRate = 0; // bits per second of the main stream
};

namespace WebcastProfileList {

constexpr DWORD kNoSecondStream = 0xFFFFu;
constexpr DWORD kCombinedBelowBitRate = 24000;

// The short name of a table profile: the text in its first parentheses, a "a, b" inside them
// turned round into "b, a"; a name without parentheses stays whole.
std::u16string DisplayName(std::u16string_view name);
// The offered list from system profiles given by table index.
std::vector<WEBCAST_PROFILE> Build(const std::vector<const WMA_PROFILE*>& system);
// The list of the system table.
std::vector<WEBCAST_PROFILE> BuildFromTable();

inline DWORD MainIndex(DWORD number)
{
    return number & 0xFFFFu;
}
inline DWORD SecondIndex(DWORD number)
{
    return number >> 16;
}

} // namespace WebcastProfileList
