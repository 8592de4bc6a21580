/*
 * Scores a twelve-bin pitch-class histogram against key profiles and picks the best of 24 keys.
 * ChooseKey turns the profile pair it is given to each tonic, correlates it with the histogram
 * and, when a penalty is set, subtracts a multiple of OutsideScaleShare. The chroma profiles are
 * centred copies built on first use, whereas the bass-note tables are exposed as they stand. The
 * only state is constant tables and those two copies.
 */
#include "KeyProfiles.h"

#include "CPfKeyMap.h"

#include <algorithm>
#include <cmath>
#include <limits>

const float g_minorKeyProfile[12] = {0.352f, 0.0f, 0.114f, 0.176f, 0.0f,  0.073f,
                                     0.0f,   0.066f, 0.034f, 0.0f, 0.183f, 0.0f};

const float g_majorKeyProfile[12] = {0.352f, -0.1f, 0.1f, -0.1f, 0.1f,   0.145f,
                                     -0.1f,  0.1f,  -0.1f, 0.135f, -0.1f, 0.1f};

const float g_majorKeyProfileWeakTonic[12] = {0.16f, -0.1f, 0.1f, -0.1f, 0.1f,   0.145f,
                                              -0.1f, 0.1f,  -0.1f, 0.135f, -0.1f, 0.1f};

namespace {

// Steps of the major, natural minor and harmonic minor scales above the tonic.
constexpr int kMajorScale[7] = {0, 2, 4, 5, 7, 9, 11};
constexpr int kNaturalMinorScale[7] = {0, 2, 3, 5, 7, 8, 10};
constexpr int kHarmonicMinorScale[7] = {0, 2, 3, 5, 7, 8, 11};

// Bins are absolute pitch classes and scale steps are relative to key, hence the wrap: key 9 with
// step 4 reads bin 1. An empty histogram gives 0 instead of a division by zero.
float ShareOutside(const CPfKeyMap& histogram, WORD key, const int (&scale)[7])
{
    float inside = 0.0f;
    float total = 0.0f;
    for (int pc = 0; pc < 12; ++pc)
        total += histogram.GetBin(pc);
    for (const int step : scale)
        inside += histogram.GetBin((key + step) % 12);
    return total > 0.0f ? (total - inside) / total : 0.0f;
}

} // namespace

float OutsideScaleShare(const CPfKeyMap& histogram, WORD key, WORD mode)
{
    if (mode == kKeyModeMajor)
        return ShareOutside(histogram, key, kMajorScale);
    // The two minor scales differ only in their seventh, step 10 or 11, and each is measured
    // alone. With equal weight on both sevenths and on the six shared steps, one seventh always
    // falls outside, so the share is 1/8. Every mode other than major is treated as minor here.
    return std::min(ShareOutside(histogram, key, kNaturalMinorScale), ShareOutside(histogram, key, kHarmonicMinorScale));
}

void ChooseKey(const CPfKeyMap& histogram, const float minorProfile[12], const float majorProfile[12],
               WORD* key, WORD* mode, float outsideScalePenalty)
{
    // The penalty can take every score below 0: then any histogram with weight has a key.
    float weight = 0.0f;
    for (int pc = 0; pc < 12; ++pc)
        weight += histogram.GetBin(pc);
    float best = outsideScalePenalty != 0.0f && weight > 0.0f ? -std::numeric_limits<float>::infinity() : 0.0f;
    WORD bestKey = 0;
    WORD bestMode = kKeyModeNone;
    // The two arrays are paired by index and must keep the same order. Minor comes first, which
    // together with the strict comparison below settles ties.
    const float* profiles[2] = {minorProfile, majorProfile};
    const WORD modes[2] = {kKeyModeMinor, kKeyModeMajor};
    for (int m = 0; m < 2; ++m) {
        for (WORD k = 0; k < 12; ++k) {
            CPfKeyMap profile;
            profile.SetTemplate(profiles[m], k);
            float score = histogram.Correlate(profile);
            // A correlation of 0.2 with a share of 0.6 and a penalty of 0.5 scores -0.1. That can
            // still win, since the starting value is then minus infinity and not 0.
            if (outsideScalePenalty != 0.0f)
                score -= outsideScalePenalty * OutsideScaleShare(histogram, k, modes[m]);
            if (score > best) {
                best = score;
                bestKey = k;
                bestMode = modes[m];
            }
        }
    }
    if (key != nullptr)
        *key = bestKey;
    if (mode != nullptr)
        *mode = bestMode;
}

// Krumhansl and Kessler's probe-tone ratings (1982).
const KeyProfilePair g_krumhanslKesslerProfiles = {
    "Krumhansl-Kessler",
    {6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f, 2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f},
    {6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f, 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f},
};

// Temperley's profiles from the Kostka-Payne corpus (1999).
const KeyProfilePair g_temperleyProfiles = {
    "Temperley",
    {5.0f, 2.0f, 3.5f, 4.5f, 2.0f, 4.0f, 2.0f, 4.5f, 3.5f, 2.0f, 1.5f, 4.0f},
    {5.0f, 2.0f, 3.5f, 2.0f, 4.5f, 4.0f, 2.0f, 4.5f, 2.0f, 3.5f, 1.5f, 4.0f},
};

// Aarden's profiles from the Essen folksong collection (2003).
const KeyProfilePair g_aardenEssenProfiles = {
    "Aarden-Essen",
    {18.2648f, 0.737619f, 14.0499f, 16.8599f, 0.702494f, 14.4362f, 0.702494f, 18.6161f, 4.56621f,
     1.93186f, 7.37619f, 1.75623f},
    {17.7661f, 0.145624f, 14.9265f, 0.160186f, 19.8049f, 11.3587f, 0.291248f, 22.062f, 0.145624f,
     8.15494f, 0.232998f, 4.95122f},
};

// Sapp's simple profiles (2011): tonic and fifth 2, the other scale steps 1 (the minor's sixth
// 1, its two sevenths a half each), everything else 0.
const KeyProfilePair g_sappProfiles = {
    "Sapp",
    {2.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 2.0f, 1.0f, 0.0f, 0.5f, 0.5f},
    {2.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 2.0f, 0.0f, 1.0f, 0.0f, 1.0f},
};

// For the raw Sapp major profile the mean is 0.75 and the length 2.5, so the tonic and fifth
// become 0.5, the other scale steps 0.1 and the rest -0.3. The squares of these twelve values add
// up to 1.
void CentreKeyProfile(const float profile[12], float out[12])
{
    double mean = 0.0;
    for (int i = 0; i < 12; ++i)
        mean += profile[i];
    mean /= 12.0;
    double length = 0.0;
    for (int i = 0; i < 12; ++i)
        length += (profile[i] - mean) * (profile[i] - mean);
    length = std::sqrt(length);
    // A profile with twelve equal values has length 0 and comes out as all zeros.
    for (int i = 0; i < 12; ++i)
        out[i] = length > 0.0 ? static_cast<float>((profile[i] - mean) / length) : 0.0f;
}

namespace {

// Centring in the constructor lets a static local be filled completely by its own initialisation.
struct CentredProfile {
    float values[12];
    explicit CentredProfile(const float raw[12]) { CentreKeyProfile(raw, values); }
};

} // namespace

// The profile is centred on the first call, once even if several threads call together, and the
// returned pointer stays valid for later calls.
const float* ChromaMinorKeyProfile()
{
    static const CentredProfile profile(g_sappProfiles.minor);
    return profile.values;
}

const float* ChromaMajorKeyProfile()
{
    static const CentredProfile profile(g_sappProfiles.major);
    return profile.values;
}
