// One MP3 stream encoded by LAME: joint stereo at 44100 Hz in one of the export profiles, from
// interleaved stereo frames (16-bit or float).
//
// The stream begins with an empty frame that LAME reserves for its info tag; after Flush,
// GetInfoTag gives the finished tag frame (frame count, byte count, seek table, encoder delay
// and padding) that must replace it, so that decoders drop the encoder's delay at the start
// and the padding at the end and give back exactly the frames that went in (gapless).
//
// States: empty --Init--> encoding --Encode*--> --Flush--> flushed (GetInfoTag) ; Init again
// starts a new stream. Not locked: one thread at a time.
#pragma once

#include <functional>
#include <vector>

#include "Mp3Profiles.h"
#include "WinTypes.h"

struct lame_global_struct;

class CMp3Encoder {
public:
    // The steps a test can make fail (the encoder's own failures are rare to provoke).
    enum class Step { Init, Encode, Flush };
    using FaultHook = std::function<bool(Step)>;

    // HRESULTs of the encoder's failures.
    static constexpr HRESULT kHrEncoderInit = static_cast<HRESULT>(0x80040A01u);  // LAME refused the settings
    static constexpr HRESULT kHrEncode = static_cast<HRESULT>(0x80040A02u);      // LAME failed on a block
    static constexpr HRESULT kHrFlush = static_cast<HRESULT>(0x80040A03u);       // the last frames failed
    static constexpr HRESULT kHrNoInfoTag = static_cast<HRESULT>(0x80040A04u);   // no tag frame after Flush

    CMp3Encoder();
    ~CMp3Encoder();
    CMp3Encoder(const CMp3Encoder&) = delete;
    CMp3Encoder& operator=(const CMp3Encoder&) = delete;

    // The one input and output rate.
    static constexpr DWORD kSampleRate = 44100;

    // Starts a new stream (any earlier one is dropped). S_OK, kHrEncoderInit, E_OUTOFMEMORY.
    HRESULT Init(const MP3_PROFILE& profile);
    // Encodes frames interleaved 16-bit stereo frames and appends what LAME produced to out.
    // S_OK or kHrEncode.
    HRESULT Encode(const short* pcm, DWORD frames, std::vector<BYTE>& out);
    // Float frames of nominal full scale 1.0.
    HRESULT Encode(const float* pcm, DWORD frames, std::vector<BYTE>& out);
    // Encodes what LAME still holds (the last frames, padded) and appends it. S_OK or kHrFlush.
    HRESULT Flush(std::vector<BYTE>& out);
    // The finished info tag frame (after Flush), as long as the reserved frame. S_OK or
    // kHrNoInfoTag.
    HRESULT GetInfoTag(std::vector<BYTE>& frame) const;

    // Samples per channel that LAME puts before the input (its encoder delay).
    int GetEncoderDelay() const;

    // Test hook: asked before each step; true makes the step fail.
    void SetFaultHook(FaultHook hook) { m_fault = std::move(hook); }

private:
    bool Fails(Step step) const { return m_fault && m_fault(step); }
    // Encodes with LAME's encode function for the sample type.
    template <class Sample, class EncodeFn>
    HRESULT EncodeWith(const Sample* pcm, DWORD frames, std::vector<BYTE>& out, EncodeFn encode);
    void Close();

    lame_global_struct* m_lame = nullptr;
    FaultHook m_fault;
};
