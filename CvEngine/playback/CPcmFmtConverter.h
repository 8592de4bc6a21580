// Converts PCM between two stream formats in up to three stages, each present only when the
// formats differ in it:
//   format   integer PCM (8, 16, 24 or 32 bits) -> 32-bit float (full scale 1.0 = 32768);
//   channels mono -> n channels (copied into each) or n channels -> mono (averaged), in float;
//   rate     one CResampler per output channel, ratio output rate / input rate in [0.25, 4].
// Formats are PCM (tag 1) or IEEE float (tag 3); sample data is interleaved and aligned to its
// sample size. Any other conversion is unsupported: Convert returns 0 frames (nothing converted)
// and GetLastResult says why.
//
// Threads and memory: one thread at a time (the owner's lock). Prepare and ReserveScratch
// allocate. Convert allocates only when a stage needs a scratch buffer larger than any before
// (4 x outBytes bytes for each of the two scratch buffers); a caller on the audio thread calls
// ReserveScratch with its largest outBytes beforehand, after which Convert allocates nothing.
// An allocation failure is reported (E_OUTOFMEMORY), never a crash.
#pragma once

#include <vector>

#include "CMemBuffer.h"
#include "CResampler.h"
#include "CSmartPtr.h"
#include "WaveFormat.h"
#include "WinTypes.h"

class CPcmFmtConverter {
public:
    // The step range each resampler is prepared for, and the clamp of the rate ratio.
    static constexpr double kMinRatio = 0.25;
    static constexpr double kMaxRatio = 4.0;

    CPcmFmtConverter();
    virtual ~CPcmFmtConverter();

    // Copy the format (the 18-byte header fields). TRUE when the tag is PCM or IEEE float; the
    // format is copied either way. NULL: FALSE, nothing copied.
    BOOL SetInputFormat(const WAVEFORMATEX* format);
    BOOL SetOutputFormat(const WAVEFORMATEX* format);

    // Replaces the resamplers by one new CResampler per output channel, each initialised for
    // steps 0.25..4. S_OK; E_OUTOFMEMORY when an object or its buffers cannot be had (the list
    // is then left empty, and a conversion that changes the rate fails until the next Prepare).
    HRESULT Prepare();

    // Grows both scratch buffers for conversions with up to outBytes of output, so that Convert
    // then allocates nothing. S_OK or E_OUTOFMEMORY.
    HRESULT ReserveScratch(DWORD outBytes);

    // Converts bytes of input (whole input frames count) into out, outBytes long. Returns the
    // output frames written. No stage: copies min(bytes, outBytes) bytes and returns that count
    // / input block align. 0 when nothing was converted; GetLastResult then holds E_POINTER (NULL
    // data or out), E_INVALIDARG (a block align that does not match channels and bits, or
    // misaligned data), E_NOTIMPL (an unsupported conversion), E_UNEXPECTED (a rate conversion
    // without prepared resamplers) or E_OUTOFMEMORY (a scratch buffer could not grow). With
    // flush the resamplers drop their state after this call.
    int Convert(const void* data, DWORD bytes, void* out, DWORD outBytes, BOOL flush);

    // The result of the last Convert (S_OK when it converted, or converted nothing for lack of
    // input or room).
    HRESULT GetLastResult() const { return m_lastResult; }

    // A new input rate (a device that changed its rate); ignored when 0 or unchanged. The
    // resamplers keep their state.
    void SetInputRate(DWORD rate);

    // 0 when the rates are equal, else 2 x CResampler::GetLatency (304 frames).
    int GetLatency() const;

    // Byte positions between the two streams. Equal rates: pos x the block align ratio;
    // otherwise whole frames, scaled by the rate ratio, times the other block align. Truncating.
    LONGLONG OutputToInputBytes(LONGLONG pos) const;
    LONGLONG InputToOutputBytes(LONGLONG pos) const;

    // The format fields; 1 for a zero field.
    DWORD GetInputRate() const;
    DWORD GetOutputRate() const;
    WORD GetInputBlockAlign() const;
    WORD GetOutputBlockAlign() const;
    WORD GetInputChannels() const;
    WORD GetOutputChannels() const;

    CPcmFmtConverter(const CPcmFmtConverter&) = delete;
    CPcmFmtConverter& operator=(const CPcmFmtConverter&) = delete;

protected:
    [[nodiscard]] static bool BlockAlignMatches(const WAVEFORMATEX& format);

    WAVEFORMATEX m_inputFormat{};
    WAVEFORMATEX m_outputFormat{};
    std::vector<CSmartPtr<CResampler>> m_resamplers;
    CMemBuffer m_scratchA; // format stage output when another stage follows
    CMemBuffer m_scratchB; // channel stage output when the rate stage follows
    HRESULT m_lastResult = S_OK;

private:
    [[nodiscard]] HRESULT EnsureScratch(CMemBuffer& buffer, DWORD outBytes);
    int ConvertFormat(const void* data, DWORD bytes, float* dst, SIZE_T capacityFloats);
    int ConvertChannels(const float* src, int frames, float* dst, SIZE_T capacityFrames);
    int ConvertRate(const float* src, int frames, void* out, DWORD outBytes, BOOL flush);
};
