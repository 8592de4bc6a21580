// Private helpers of the ID3 classes: big-endian and syncsafe integers, unsynchronisation and
// the text encodings of ID3v2 frames. Not part of the analysis subsystem's interface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "WinTypes.h"

// ID3v2 text encodings (the first byte of a text frame).
constexpr BYTE kId3EncodingLatin1 = 0;
constexpr BYTE kId3EncodingUtf16Bom = 1;
constexpr BYTE kId3EncodingUtf16Be = 2; // version 2.4 only
constexpr BYTE kId3EncodingUtf8 = 3;    // version 2.4 only

inline DWORD Id3ReadBe32(const BYTE* p)
{
    return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | DWORD(p[3]);
}

inline void Id3WriteBe32(DWORD value, BYTE* p)
{
    p[0] = BYTE(value >> 24);
    p[1] = BYTE(value >> 16);
    p[2] = BYTE(value >> 8);
    p[3] = BYTE(value);
}

// A 28-bit syncsafe integer (7 bits a byte). FALSE when a byte has its top bit set, which a
// syncsafe integer never has; *value is then unchanged.
inline bool Id3ReadSyncsafe(const BYTE* p, DWORD* value)
{
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80)
        return false;
    *value = (DWORD(p[0]) << 21) | (DWORD(p[1]) << 14) | (DWORD(p[2]) << 7) | DWORD(p[3]);
    return true;
}

// value must be below 2^28.
inline void Id3WriteSyncsafe(DWORD value, BYTE* p)
{
    p[0] = BYTE((value >> 21) & 0x7F);
    p[1] = BYTE((value >> 14) & 0x7F);
    p[2] = BYTE((value >> 7) & 0x7F);
    p[3] = BYTE(value & 0x7F);
}

constexpr DWORD kId3SyncsafeLimit = 0x10000000;

// Undoes unsynchronisation in place: every 0x00 byte that directly follows a 0xFF byte is
// removed. Returns the new size.
DWORD Id3RemoveUnsync(BYTE* data, DWORD size);

// Decodes one string of an ID3v2 frame from [data, data + size), up to its terminator (a 0 byte
// for encodings 0 and 3, a 0x0000 pair for the others) or the end. Encodings: 0 ISO-8859-1,
// 1 UTF-16 with a byte-order mark (a missing mark fails, except for the empty string "00 00"),
// 2 UTF-16 big-endian, 3 UTF-8 (invalid sequences become U+FFFD), 4-255 UTF-16 little-endian.
// U+FEFF characters are dropped and an odd last byte is ignored. *consumed (may be NULL)
// receives the bytes used, terminator included. FALSE for a UTF-16 string without its mark.
bool DecodeId3Text(BYTE encoding, const BYTE* data, size_t size, std::u16string& out,
                   size_t* consumed);

// Appends the text as UTF-16 with a little-endian byte-order mark and a 0x0000 terminator:
// 0xFF 0xFE, each unit's low byte then its high byte, 0x00 0x00.
void EncodeId3Utf16(std::u16string_view text, std::vector<BYTE>& out);

// The ISO-8859-1 text of bytes (each byte is its own code point).
std::u16string Id3Latin1ToWide(const BYTE* data, size_t size);
