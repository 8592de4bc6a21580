// The pitch-class energy of a track, for the key estimate: a harmonic pitch-class profile of the
// analysis signal (mono float at 44100 Hz, fed in blocks like the note detector).
//
// The signal is cut into frames of 16384 samples (0.37 s, 2.7 Hz per bin), each Hann-windowed
// and transformed (FFTW). The spectral peaks between 80 Hz and 4 kHz (by default), located by
// parabolic interpolation, are mapped to a pitch scale of 10-cent bins, each with its magnitude
// (the harmonic weighting in the source was measured and kept to the octave). Each frame's share is scaled
// by its tonality (one minus the spectral flatness of its power spectrum), so that noise and
// drum-heavy frames count for little and silence for nothing. Finish estimates the tuning
// reference as the circular mean of where the energy sits inside the semitone, and folds the
// fine bins into twelve pitch classes around that reference, each counting for its nearest
// class less the further it lies from the tuned centre (energy between semitones is dropped).
//
// Lifecycle: construct, AddSamples for every block, Finish once, read. Analysis worker thread
// only; creating and destroying builders on several threads at once is safe (the FFTW planner
// is serialised).
#pragma once

#include <vector>

#include "WinTypes.h"

class CPfKeyMap;

class CPfChromaBuilder {
public:
    static constexpr UINT kSampleRate = 44100;
    static constexpr int kFrameSamples = 16384;
    static constexpr int kFineBins = 120; // 10 cents each; bin 0 is C at the 440 Hz reference
    // The band whose spectral peaks count, for the key estimate.
    static constexpr double kDefaultMinHz = 80.0;
    static constexpr double kDefaultMaxHz = 4000.0;

    // A builder over the band minHz .. maxHz (other bands, such as the bass register, serve
    // measurements of other key evidence); the band is kept inside 8 Hz .. 20 kHz, and an
    // empty band becomes the default one.
    explicit CPfChromaBuilder(double minHz = kDefaultMinHz, double maxHz = kDefaultMaxHz);
    virtual ~CPfChromaBuilder();

    CPfChromaBuilder(const CPfChromaBuilder&) = delete;
    CPfChromaBuilder& operator=(const CPfChromaBuilder&) = delete;

    // Collects n samples (a NULL block with n > 0 is E_INVALIDARG); every full frame is
    // analysed. S_OK; E_FAIL when the transform could not be set up (IsReady FALSE).
    HRESULT AddSamples(int n, const float* block);
    // Analyses the last partial frame (zero-padded) when it holds at least half a frame, then
    // estimates the tuning and folds the pitch classes. S_OK; E_FAIL when not ready.
    HRESULT Finish();

    BOOL IsReady() const { return m_ready; }
    // Energy of pitch class 0 (C) .. 11 (B) after Finish; all 0 for silence.
    float GetPitchClass(int pitchClass) const;
    BOOL HasEnergy() const;
    // Adds the twelve pitch-class energies to map as weights (then Normalize gives shares).
    void FillKeyMap(CPfKeyMap* map) const;
    // The tuning reference's distance from 440 Hz in cents (-50 .. 50) found by Finish.
    float GetTuningCents() const { return m_tuningCents; }

private:
    void AnalyseFrame();
    void AddPitch(double frequency, float weight, float* fine) const;

    BOOL m_ready = FALSE;
    float* m_frame = nullptr;    // kFrameSamples, FFTW-aligned
    void* m_spectrum = nullptr;  // kFrameSamples / 2 + 1 complex values
    void* m_plan = nullptr;
    std::vector<float> m_window;
    std::vector<float> m_power;
    std::vector<double> m_fine; // accumulated 10-cent pitch bins
    int m_filled = 0;
    int m_lowBin = 0;  // spectrum bins of the band, ends included
    int m_highBin = 0;
    float m_pitchClasses[12] = {};
    float m_tuningCents = 0.0f;
};
