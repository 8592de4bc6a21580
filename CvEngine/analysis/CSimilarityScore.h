// How well two library items mix: the compatibility score the library ranks similar tracks by
// (tempo, key, genre and category), and the key score inside it. The catalog fills an
// SIMILARITY_ITEM from each of its items (tempo from the item's BPM, 0 when none; key and key
// flags as the item keeps them; the genre text) and calls these functions.
//
// Pure functions of their arguments: any thread.
#pragma once

#include "CCVString.h"
#include "WinTypes.h"

// What the score reads of one item.
struct SIMILARITY_ITEM {
    float bpm = 0.0f;     // 0 when the item has no tempo
    WORD key = 0;         // pitch class, 0 = C
    WORD keyFlags = 0;    // bit 0 minor, bit 1 major; 0 = no key known
    CCVString genre;
};

class CSimilarityScore {
public:
    static constexpr WORD kKeyMinor = 0x1;
    static constexpr WORD kKeyMajor = 0x2;

    // key factor x tempo factor x genre factor x category factor:
    //   tempo: 1 - |bpm a - bpm b| / 10, at least 0.1;
    //   key: GetKeyScore;
    //   genre: 1.0 for equal texts (case counts), else 0.5;
    //   category: 1.0 when sameCategory, else 0.2.
    static float GetCompatibilityScore(const SIMILARITY_ITEM& a, const SIMILARITY_ITEM& b, BOOL sameCategory);

    // Symmetric in its two keys. With b' = keyB, or keyB + 12 when keyB < keyA:
    //   same mode (both minor or both major): equal keys 1.0, b' a fourth or fifth above a 0.5;
    //   a minor and b major with b' = a + 3, or a major and b minor with b' = a + 9 (relative
    //   keys): 0.8;
    //   anything else, a missing key (flags 0) included: 0.2.
    static float GetKeyScore(WORD keyA, WORD keyB, WORD flagsA, WORD flagsB);

    // Strict ordering that puts the greater score first (a NaN score last), for sorting
    // similar items.
    static bool ScoreGreaterFirst(float a, float b);
};
