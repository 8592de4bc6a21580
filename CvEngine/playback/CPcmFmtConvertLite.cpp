/*
 * Turns a block of engine floats into integer PCM in one call: it checks formats and alignment,
 * scales the input in place, then lets a kernel clip and store the samples. A refused call returns
 * 0 and leaves its reason in m_lastResult.
 */
#include "CPcmFmtConvertLite.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "SampleKernels.h"

int CPcmFmtConvertLite::Convert(DWORD bytes, float* data, void* out, DWORD outBytes)
{
    m_lastResult = S_OK;
    m_lastClipCount = 0;
    if (data == nullptr || out == nullptr) {
        m_lastResult = E_POINTER;
        return 0;
    }
    const WAVEFORMATEX& in = m_inputFormat;
    const WAVEFORMATEX& o = m_outputFormat;
    // Only the tags are compared here, not bits or channels. memmove allows the two blocks to
    // overlap.
    if (in.wFormatTag == o.wFormatTag) {
        const DWORD n = std::min(bytes, outBytes);
        std::memmove(out, data, n);
        return int(n / GetOutputBlockAlign());
    }
    if (in.wFormatTag != WAVE_FORMAT_IEEE_FLOAT || in.wBitsPerSample != 32 || o.wFormatTag != WAVE_FORMAT_PCM) {
        m_lastResult = E_NOTIMPL;
        return 0;
    }
    const int bits = o.wBitsPerSample;
    if (bits != 16 && bits != 24 && bits != 32) {
        m_lastResult = E_NOTIMPL;
        return 0;
    }
    // The same layout on both sides: sample i of the input is sample i of the output.
    if (!BlockAlignMatches(in) || !BlockAlignMatches(o) || in.nChannels != o.nChannels) {
        m_lastResult = E_INVALIDARG;
        return 0;
    }
    // 16- and 32-bit samples are stored as whole integers and need their alignment; 24-bit ones
    // are written as bytes.
    const size_t outAlignment = bits == 16 ? alignof(SHORT) : bits == 32 ? alignof(INT) : 1;
    if (reinterpret_cast<std::uintptr_t>(out) % outAlignment != 0) {
        m_lastResult = E_INVALIDARG;
        return 0;
    }
    const int channels = in.nChannels;
    // The checks above rule out a zero block align. For stereo 16-bit output, 4096 input bytes
    // hold 512 frames, but 1024 output bytes take only 256.
    const DWORD frames = std::min<DWORD>(bytes / in.nBlockAlign, outBytes / o.nBlockAlign);
    const int samples = int(frames) * channels;

    // Passing the same block again would scale it twice, so the caller must refill it between
    // calls.
    CvKernScale(data, data, samples, 32768.0f);
    switch (bits) {
    case 16:
        m_lastClipCount = CvKernFloatToInt16(static_cast<SHORT*>(out), data, samples);
        break;
    case 24:
        m_lastClipCount = CvKernFloatToInt24(static_cast<BYTE*>(out), data, samples);
        break;
    default:
        m_lastClipCount = CvKernFloatToInt32(static_cast<INT*>(out), data, samples);
        break;
    }
    return samples / channels;
}
