// Twelve pitch-class weights (0 = C) with a count: the histogram of a track's pitch-class energy
// or bass notes, or a key profile rotated to one tonic. Correlating the two scores the key.
#pragma once

#include "WinTypes.h"

class CPfKeyMap {
public:
    static constexpr int kPitchClasses = 12;

    // All bins and the count 0.
    CPfKeyMap();
    virtual ~CPfKeyMap();

    // Bin note mod 12 += 1, count += 1.
    void AddNote(WORD note);
    // Bin pitchClass mod 12 += weight (an energy, >= 0); count += 1. Normalize then divides by
    // the sum of the weights instead of the count.
    void AddWeight(WORD pitchClass, float weight);
    // When the count is not 0: every bin /= the total added (the note count, or the sum of
    // the weights) and the count becomes 1.
    void Normalize();
    // Bin i = profile[(12 - key + i) mod 12] (bin key gets the profile's tonic weight), count 1.
    void SetTemplate(const float profile[12], WORD key);
    // Sum of the products of the twelve bins.
    float Correlate(const CPfKeyMap& other) const;

    float GetBin(int pitchClass) const;
    UINT GetCount() const { return m_count; }

private:
    float m_bins[kPitchClasses];
    UINT m_count = 0;
    double m_total = 0.0; // what AddNote and AddWeight added
};
