// A cascade of second-order filter sections run in place over blocks of float samples, each
// section in direct form II with its state carried from block to block. The only section type
// designed is the low-pass: the analog prototype w^2 / (s^2 + damping w s + w^2), w = tan(pi f /
// rate), mapped to z by the bilinear transform (the cookbook low-pass with Q = 1 / damping).
//
// Coefficients and state are kept in double: at 120 Hz and 44100 Hz the poles sit close to
// z = 1, where a float state loses the low end. Not thread-safe; one owner.
#pragma once

#include "WinTypes.h"

class CPfFilterBank {
public:
    static constexpr int kMaxSections = 32;
    static constexpr int kLowPass = 0;

    CPfFilterBank();
    virtual ~CPfFilterBank();

    // Sets the rate (0 is taken as 1), removes every section and marks the bank not designed.
    void Init(UINT rate);
    // Appends a section (frequency in Hz, damping, gain in dB; the low-pass ignores the gain).
    // E_FAIL when the bank already holds kMaxSections.
    HRESULT AddSection(int type, float frequencyHz, float damping, float gainDb);
    // Computes every section's coefficients and clears the state. TRUE when every section was
    // designed and stable (|a1| and |a2| at most 2); otherwise FALSE with the error code E_FAIL,
    // and the sections still run with the coefficients they got.
    BOOL Design();
    // Filters n samples in place through every section in turn.
    void Process(float* block, int n);
    // Zeroes every section's state.
    void ClearState();
    // Removes every section.
    void Free();

    int GetSectionCount() const { return m_count; }
    BOOL IsDesigned() const { return m_designed; }
    HRESULT GetError() const { return m_error; }

private:
    struct Section {
        int type = kLowPass;
        float frequency = 0.0f;
        float damping = 0.0f;
        float gainDb = 0.0f;
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double w1 = 0.0, w2 = 0.0;
    };

    Section m_sections[kMaxSections];
    int m_count = 0;
    double m_period = 1.0; // 1 / rate
    BOOL m_designed = FALSE;
    HRESULT m_error = S_OK;
};
