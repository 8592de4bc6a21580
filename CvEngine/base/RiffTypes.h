// Shared types of the RIFF container: the chunk table entry and four-character codes.
#pragma once

#include "WinTypes.h"

// A four-character code as it lies in a little-endian file: the first character in the low
// byte, so CvFourCC("RIFF") written as a DWORD gives the bytes 'R' 'I' 'F' 'F'.
constexpr DWORD CvFourCC(const char (&s)[5])
{
    return DWORD(BYTE(s[0])) | DWORD(BYTE(s[1])) << 8 | DWORD(BYTE(s[2])) << 16 | DWORD(BYTE(s[3])) << 24;
}

constexpr DWORD kRiffIdRiff = CvFourCC("RIFF");
constexpr DWORD kRiffIdList = CvFourCC("LIST");

// One entry of a RIFF file's chunk table, in file order.
struct RIFF_CHUNKITEM {
    // The chunk id, or for a "RIFF" or "LIST" header the form or list type.
    DWORD id;
    // The size the entry covers after its 8-byte header: the header's size field, cut back to
    // the end of the enclosing list and of the file when the file is damaged; 0 while a chunk
    // or list is being written, until its header is patched.
    DWORD size;
    // File offset of the 8-byte header.
    DWORD offset;
    // 0 for the form (and any other top-level chunk), +1 for each enclosing list.
    WORD depth;
};
