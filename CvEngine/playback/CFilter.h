// A biquad equaliser band of the mix channel: low shelf, high shelf or peaking filter over
// interleaved stereo float blocks, designed with the Audio EQ Cookbook formulas (R. Bristow-
// Johnson) at 44100 Hz. Coefficients are stored normalised (a0 = 1) as floats; the filter
// state keeps three floats (w0, w1, w2) per channel and section, channel c of section s at
// (s x 4 + c), and carries over from block to block.
//
// Threads: one owner (the output thread for a channel's filters). Design recomputes only when
// a parameter changed; Process allocates nothing.
#pragma once

#include <vector>

#include "WinTypes.h"

enum : int {
    FILTER_NONE = 0,
    FILTER_LOW_SHELF = 1,
    FILTER_HIGH_SHELF = 2,
    FILTER_PEAKING = 3,
};

class CFilter {
public:
    static constexpr int kMaxChannels = 4;
    static constexpr int kStatePerChannel = 3;

    CFilter();
    virtual ~CFilter();

    // Type (FILTER_*), rate 44100, one section; the coefficient vectors get 3 floats each and
    // the state 12 (zeroed).
    void Setup(int type);
    // Designs the section for frequency f (Hz), gain (dB) and q; nothing is recomputed when all
    // three equal the last design. 0 without type, else 1.
    int Design(float frequency, float gainDb, float q);
    // Runs every section over channel (0 or 1) of frames interleaved stereo frames, in place.
    void Process(float* samples, int frames, int channel);
    // Zeroes the state of every channel (a filter resuming after it was bypassed).
    void ClearState();

    int GetType() const { return m_type; }
    double GetSampleRate() const { return m_sampleRate; }
    // b0, b1, b2 and 1, a1, a2 of section 0 (normalised).
    const std::vector<float>& GetNumerator() const { return m_numerator; }
    const std::vector<float>& GetDenominator() const { return m_denominator; }
    // How many times the coefficients were computed (a filter redesigns only on a change).
    int GetDesignCount() const { return m_designCount; }

    CFilter(const CFilter&) = delete;
    CFilter& operator=(const CFilter&) = delete;

private:
    int m_sections = 1;
    std::vector<float> m_denominator; // 1, a1, a2
    std::vector<float> m_numerator;   // b0, b1, b2
    std::vector<float> m_state;       // w0, w1, w2 per channel of each section
    float* m_pDenominator = nullptr;
    float* m_pNumerator = nullptr;
    float* m_pState = nullptr;
    int m_type = FILTER_NONE;
    double m_sampleRate = 1.0;
    float m_lastFrequency = 0.0f;
    float m_lastGain = 0.0f;
    float m_lastQ = 0.0f;
    int m_designCount = 0;
};
