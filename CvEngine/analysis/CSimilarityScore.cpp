/*
 * Multiplies four independent factors into one mixing score, so a single poor factor pulls the
 * whole result down while none can bring it to zero. The key factor comes from interval tests, and
 * a separate comparison orders finished scores.
 */
#include "CSimilarityScore.h"

#include <cmath>

float CSimilarityScore::GetCompatibilityScore(const SIMILARITY_ITEM& a, const SIMILARITY_ITEM& b,
                                              BOOL sameCategory)
{
    float tempo = 1.0f - std::fabs(a.bpm - b.bpm) / 10.0f;
    // Also catches a NaN tempo, which would otherwise poison the whole score.
    if (!(tempo > 0.1f))
        tempo = 0.1f;
    const float key = GetKeyScore(a.key, b.key, a.keyFlags, b.keyFlags);
    const float genre = a.genre == b.genre ? 1.0f : 0.5f;
    const float category = sameCategory ? 1.0f : 0.2f;
    return key * tempo * genre * category;
}

float CSimilarityScore::GetKeyScore(WORD keyA, WORD keyB, WORD flagsA, WORD flagsB)
{
    const bool minorA = (flagsA & kKeyMinor) != 0;
    const bool majorA = (flagsA & kKeyMajor) != 0;
    const bool minorB = (flagsB & kKeyMinor) != 0;
    const bool majorB = (flagsB & kKeyMajor) != 0;
    const int a = keyA;
    // Raising a lower second key by an octave keeps the interval upward: A minor (9) with C major
    // (0) gives b = 12 = a + 3, so 0.8.
    const int b = keyB < keyA ? keyB + 12 : keyB;

    if ((minorA && minorB) || (majorA && majorB)) {
        if (keyA == keyB)
            return 1.0f;
        if (b == a + 5 || b == a + 7)
            return 0.5f;
    }
    if ((minorA && majorB && b == a + 3) || (majorA && minorB && b == a + 9))
        return 0.8f;
    return 0.2f;
}

bool CSimilarityScore::ScoreGreaterFirst(float a, float b)
{
    // Two NaN scores count as equal, which keeps the ordering valid for a sort.
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a > b;
}
