#include "KeyProfiles.h"

#include "CPfKeyMap.h"

const float g_minorKeyProfile[12] = {0.352f, 0.0f, 0.114f, 0.176f, 0.0f,  0.073f,
                                     0.0f,   0.066f, 0.034f, 0.0f, 0.183f, 0.0f};

const float g_majorKeyProfile[12] = {0.352f, -0.1f, 0.1f, -0.1f, 0.1f,   0.145f,
                                     -0.1f,  0.1f,  -0.1f, 0.135f, -0.1f, 0.1f};

const float g_majorKeyProfileWeakTonic[12] = {0.16f, -0.1f, 0.1f, -0.1f, 0.1f,   0.145f,
                                              -0.1f, 0.1f,  -0.1f, 0.135f, -0.1f, 0.1f};

void ChooseKey(const CPfKeyMap& histogram, const float minorProfile[12], const float majorProfile[12],
               WORD* key, WORD* mode)
{
    float best = 0.0f;
    WORD bestKey = 0;
    WORD bestMode = kKeyModeNone;
    const float* profiles[2] = {minorProfile, majorProfile};
    const WORD modes[2] = {kKeyModeMinor, kKeyModeMajor};
    for (int m = 0; m < 2; ++m) {
        for (WORD k = 0; k < 12; ++k) {
            CPfKeyMap profile;
            profile.SetTemplate(profiles[m], k);
            const float score = histogram.Correlate(profile);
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
