// Converts a reader's PCM into the analysis signal: mono 32-bit float at 44100 Hz, nominal full
// scale 1.0 (a 16-bit sample value / 32768).
//
// A CPcmFmtConverter resamples only by ratios of 1/4 .. 4 (input 11025 .. 176400 Hz) and clamps
// anything further out, which would give the analysis a signal of the wrong length and tempo.
// So the conversion runs in stages: a CPcmFmtConverter turns the input into mono float at its
// own rate, then one resampling step (mono float) takes it to 44100 Hz, or two where one cannot
// reach, meeting at the geometric mean of the two rates so that each step stays within the
// resampler's range. Input rates from 8000 to 384000 Hz are converted; others are refused.
//
// Timing: a resampler's output frame m is its input at frame 69.5 + m d, so on its own each step
// would move the signal 69.5 of its input frames early (12 ms at 8000 Hz over two steps). Each
// step is started on 70 frames of silence instead, which leaves its output half an input frame
// late at most: positions found in the analysis signal are those of the file.
//
// Memory and threads: SetInputFormat and Convert allocate (the analysis worker thread, never
// the audio thread). One thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "CPcmFmtConverter.h"
#include "WaveFormat.h"
#include "WinTypes.h"

class CAnalysisSignalConverter {
public:
    static constexpr DWORD kOutputRate = 44100;
    static constexpr DWORD kLowestInputRate = 8000;
    static constexpr DWORD kHighestInputRate = 384000;
    // SetInputFormat: the input rate lies outside kLowestInputRate .. kHighestInputRate.
    static constexpr HRESULT kHrRateUnsupported = static_cast<HRESULT>(0x80040310u);

    CAnalysisSignalConverter();
    ~CAnalysisSignalConverter();

    // Prepares the conversion of format (PCM of 8, 16, 24 or 32 bits, or 32- or 64-bit float, any
    // channel count, block align = channels x bytes per sample). S_OK; E_POINTER for NULL;
    // kHrRateUnsupported for a rate outside 8000 .. 384000 Hz; E_NOTIMPL for another encoding
    // or sample size; E_INVALIDARG for an inconsistent block align; E_OUTOFMEMORY. After a
    // failure Convert converts nothing until a format is accepted.
    HRESULT SetInputFormat(const WAVEFORMATEX* format);

    // The output frames Convert may write for bytes of input: out must hold at least this many.
    DWORD GetMaxOutputFrames(DWORD bytes) const;

    // Converts the whole input frames of data (bytes long) into out (room for outFrames floats)
    // and returns the frames written. The stream continues from call to call (resampler history
    // is kept). 0 when nothing was converted; GetLastResult then holds E_POINTER (NULL data or
    // out), E_UNEXPECTED (no accepted format), E_INVALIDARG (outFrames below
    // GetMaxOutputFrames(bytes)) or the converter's error.
    int Convert(const void* data, DWORD bytes, float* out, DWORD outFrames);

    HRESULT GetLastResult() const { return m_lastResult; }
    // The rate between the two steps; 44100 when one step does it all (or before a format).
    DWORD GetIntermediateRate() const { return m_middleRate; }

    CAnalysisSignalConverter(const CAnalysisSignalConverter&) = delete;
    CAnalysisSignalConverter& operator=(const CAnalysisSignalConverter&) = delete;

private:
    // One resampling step, mono float from one rate to another, and the buffer of its output
    // when another step follows.
    struct Step {
        std::unique_ptr<CPcmFmtConverter> converter;
        DWORD fromRate = 0;
        DWORD toRate = 0;
        std::vector<float> output;
    };

    HRESULT AddStep(DWORD fromRate, DWORD toRate);

    WAVEFORMATEX m_input{};
    DWORD m_middleRate = kOutputRate;
    bool m_ready = false;
    std::unique_ptr<CPcmFmtConverter> m_format; // format and channels, at the input rate
    bool m_doubles = false;                     // 64-bit float input, narrowed into m_narrowed
    std::vector<float> m_narrowed;
    std::vector<float> m_mono;                  // its output
    std::vector<Step> m_steps;                  // 0, 1 or 2 resampling steps
    HRESULT m_lastResult = S_OK;
};
