// Noise gate of the recording's finishing pass: samples whose magnitude stays at or below the
// threshold for long are faded out, louder passages pass unchanged. The gate looks ahead: every
// sample leaves with the gain reached kDelaySamples later in the stream, so it opens before a
// loud passage and closes only after a long quiet one.
//
// Gain (dB) per new sample v, channels not told apart:
//   |v| > threshold          quiet count 0, gain rises by kAttackStepDb (at most 0 dB);
//   otherwise quiet count +1, then by the new count:
//     below kOpenSamples     gain rises as above (short pauses keep the gate open);
//     up to kHoldSamples     gain holds;
//     above kHoldSamples     gain falls by kReleaseStepDb while above kClosedDb (it may end one
//                            step below).
// The gain starts closed (kClosedDb); rising from closed to 0 dB takes 5292 samples, falling
// back about 44100.
//
// One object per finishing pass, one thread.
#pragma once

#include <vector>

#include "WinTypes.h"

class CNoiseGate {
public:
    static constexpr float kClosedDb = -144.0f;
    static constexpr float kAttackStepDb = 1.2f / 44.1f;   // 0.027210884 dB per sample
    static constexpr float kReleaseStepDb = 0.144f / 44.1f; // 0.0032653061 dB per sample
    static constexpr LONGLONG kOpenSamples = 882;
    static constexpr LONGLONG kHoldSamples = 8820;
    static constexpr int kDelaySamples = 8820;

    CNoiseGate();

    // threshold = 10^(dB / 20) on the float sample scale (full scale 1.0).
    void SetThreshold(float thresholdDb);
    // Takes count samples from samples and gives back in the same array the samples whose gain
    // is now known: *outCount of them (fewer than count while the delay fills). count 0 flushes:
    // every held sample comes out with the current gain, so the array must then hold
    // kDelaySamples samples. E_POINTER for NULL arguments (with count > 0); E_OUTOFMEMORY when
    // the hold buffer cannot grow (*outCount 0, nothing taken); else S_OK.
    HRESULT Process(float* samples, int count, int* outCount);

    float GetThreshold() const { return m_threshold; }
    float GetGainDb() const { return m_gainDb; }
    LONGLONG GetReceived() const { return m_received; }
    LONGLONG GetGivenOut() const { return m_givenOut; }
    int GetHeld() const { return m_held; }

private:
    void Raise();
    // 10^(gain / 20).
    float Factor();
    // Applies the current gain to the held sample at stream position p.
    void Apply(LONGLONG p, float factor);

    float m_threshold = 1.0f;
    float m_gainDb = kClosedDb;
    float m_attackDb = kAttackStepDb;
    float m_releaseDb = kReleaseStepDb;
    LONGLONG m_quiet = 0;
    LONGLONG m_received = 0;
    LONGLONG m_givenOut = 0;
    int m_held = 0;
    int m_delay = kDelaySamples;
    std::vector<float> m_buffer;
    float m_factorDb = 1.0f; // no gain of the gate is ever above 0 dB: the first Factor computes
    float m_factor = 1.0f;
};
