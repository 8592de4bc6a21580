// Key profiles, indexed by semitones above the tonic, and the key choice over both modes in all
// twelve transpositions.
//
// Pitch-class energy (CPfChromaBuilder) is scored with an established pair of profiles, centred
// and scaled to unit length so that the correlation ranks keys as Pearson's coefficient does
// and neither mode is favoured by its profile's size. ChooseKey can also subtract a penalty for
// the share of the energy outside the key's scale (major; natural or harmonic minor, whichever
// holds more). The pair and the penalty in use were chosen by measuring the candidates below on
// generated tracks in all 24 keys, among them progressions that dwell on IV and V
// (DanceTrackTests and KeyRemedyTests hold that measurement): profiles whose fifth outweighs
// the tonic answer such tracks with their subdominant, whose scale lacks only the leading tone
// that the V chord sounds. The penalty kept those tracks on their tonic while the pitch classes
// were folded broadly; since they fold narrowly onto the tuned semitones, no generated answer
// needs it, and penalties of 0.5 and more agree with reference key estimates of real
// recordings on fewer tracks (17 and 16 of 27 against 21), so none is used.
//
// The bass-note profiles below score the histogram of bass-note detections, which the key
// estimate falls back on when a track has no pitch-class energy above 80 Hz.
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

// Published minor/major profile pairs, raw.
struct KeyProfilePair {
    const char* name;
    float minor[12];
    float major[12];
};
extern const KeyProfilePair g_krumhanslKesslerProfiles;
extern const KeyProfilePair g_temperleyProfiles;
extern const KeyProfilePair g_aardenEssenProfiles;
extern const KeyProfilePair g_sappProfiles;

// The weight of the energy outside a key's scale against the profile correlation: none (see
// above).
constexpr float kOutsideScalePenalty = 0.0f;

// profile minus its mean, scaled to unit length (all zeros stay zeros).
void CentreKeyProfile(const float profile[12], float out[12]);

// The pitch-class energy profiles in use (g_sappProfiles, centred); 12 values each.
const float* ChromaMinorKeyProfile();
const float* ChromaMajorKeyProfile();

extern const float g_minorKeyProfile[12];
extern const float g_majorKeyProfile[12];
extern const float g_majorKeyProfileWeakTonic[12];

// The best of the minor profile in keys 0..11, then the major profile in keys 0..11, by
// correlation with histogram; a later candidate wins only with a strictly higher score, so
// ties keep minor before major and the lower key. *key = 0 and *mode = kKeyModeNone when no
// score is above 0 (an empty histogram). Each score is lowered by outsideScalePenalty times
// OutsideScaleShare; with a penalty, every histogram with weight gets the best key whatever
// its score.
void ChooseKey(const CPfKeyMap& histogram, const float minorProfile[12], const float majorProfile[12],
               WORD* key, WORD* mode, float outsideScalePenalty = 0.0f);

// The share of the histogram's weight outside the scale of key in mode: the major scale, or
// for minor the natural or the harmonic minor scale, whichever leaves less outside. 0 for an
// empty histogram.
float OutsideScaleShare(const CPfKeyMap& histogram, WORD key, WORD mode);
