// Key profiles of bass-note pitch classes, indexed by semitones above the tonic, and the key
// choice over both modes in all twelve transpositions.
//
// The minor profile is a distribution of bass notes in minor keys (it sums to about 1, with
// 0.352 on the tonic). The major profile scores the diatonic fit of a major key (+0.1 on the
// scale, -0.1 off it) with extra weight on the tonic, fourth and sixth. Its tonic weight was
// 0.16 at first (g_majorKeyProfileWeakTonic): bass lines dwell on their tonic, and against the
// minor profile's 0.352 that made every track minor, a plain major scale or a major chord
// included. The major profile in use gives the tonic the same weight as the minor profile, so
// that how much the tonic sounds no longer decides the mode; every other weight is unchanged,
// and so is the choice of tonic within each mode.
#pragma once

#include "WinTypes.h"

class CPfKeyMap;

constexpr WORD kKeyModeNone = 0;
constexpr WORD kKeyModeMinor = 1;
constexpr WORD kKeyModeMajor = 2;

extern const float g_minorKeyProfile[12];
extern const float g_majorKeyProfile[12];
extern const float g_majorKeyProfileWeakTonic[12];

// The best of the minor profile in keys 0..11, then the major profile in keys 0..11, by
// correlation with histogram; a later candidate wins only with a strictly higher score, so
// ties keep minor before major and the lower key. *key = 0 and *mode = kKeyModeNone when no
// score is above 0 (an empty histogram).
void ChooseKey(const CPfKeyMap& histogram, const float minorProfile[12], const float majorProfile[12],
               WORD* key, WORD* mode);
