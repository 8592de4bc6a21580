// The encoding profiles of the MP3 export, in the order the export dialog lists them. Each
// profile's number is stable (stored in settings as the chosen export format): 8 is CBR
// 128 kbit/s, the podcast format that a fresh settings file names.
#pragma once

#include "WinTypes.h"

struct MP3_PROFILE {
    DWORD number;         // the profile number that GetProfile reports and SetProfile takes
    const char16_t* name; // shown in the export dialog
    bool vbr;
    int kbps;             // CBR: the bit rate; VBR: 0
    int vbrQuality;       // VBR: LAME's V level (0 best); CBR: unused
    DWORD bitsPerSecond;  // the size estimate's bit rate (VBR: the level's typical average)
};

inline constexpr MP3_PROFILE kMp3Profiles[] = {
    {8, u"MP3 128 kbit/s (CBR)", false, 128, 0, 128000},
    {9, u"MP3 192 kbit/s (CBR)", false, 192, 0, 192000},
    {10, u"MP3 256 kbit/s (CBR)", false, 256, 0, 256000},
    {11, u"MP3 320 kbit/s (CBR)", false, 320, 0, 320000},
    {12, u"MP3 VBR V2 (about 190 kbit/s)", true, 0, 2, 190000},
    {13, u"MP3 VBR V0 (about 245 kbit/s)", true, 0, 0, 245000},
};
inline constexpr int kMp3ProfileCount = int(sizeof(kMp3Profiles) / sizeof(kMp3Profiles[0]));
// The profile an output uses until SetProfile names another.
inline constexpr DWORD kMp3DefaultProfile = 9;

// The profile with that number; NULL when there is none.
inline const MP3_PROFILE* FindMp3Profile(DWORD number)
{
    for (const MP3_PROFILE& p : kMp3Profiles)
        if (p.number == number)
            return &p;
    return nullptr;
}
