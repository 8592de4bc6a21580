/*
 * Converts audio blocks to 32-bit float through up to three stages in fixed order: sample format,
 * channel count, sample rate. Convert runs only the stages the two formats call for; the last one
 * writes to the caller's buffer, earlier ones to scratch A (format) and scratch B (channels).
 * Stages report failure through m_lastResult, which Convert resets on entry. For a rate change,
 * SetOutputFormat must come before Prepare, which makes one resampler per output channel.
 */
#include "CPcmFmtConverter.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "SampleKernels.h"

namespace {

bool AlignedTo(const void* p, size_t alignment)
{
    return (reinterpret_cast<std::uintptr_t>(p) % alignment) == 0;
}

// value x mul / div without intermediate overflow, truncated toward zero and held within the
// 64-bit range (header fields can make the factors extreme).
LONGLONG MulDivSaturated(LONGLONG value, DWORD mul, DWORD div)
{
    // A 64-bit value times a 32-bit factor always fits in 128 bits, so only the final result needs
    // limiting.
    const __int128 r = __int128(value) * mul / div;
    if (r > __int128(LLONG_MAX))
        return LLONG_MAX;
    if (r < __int128(LLONG_MIN))
        return LLONG_MIN;
    return LONGLONG(r);
}

bool IsFloat32(const WAVEFORMATEX& f)
{
    return f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32;
}

} // namespace

CPcmFmtConverter::CPcmFmtConverter() = default;

CPcmFmtConverter::~CPcmFmtConverter() = default;

BOOL CPcmFmtConverter::SetInputFormat(const WAVEFORMATEX* format)
{
    if (format == nullptr)
        return FALSE;
    // The format is stored even when the tag is then refused with FALSE, so the previous format is
    // gone either way.
    m_inputFormat = *format;
    return format->wFormatTag == WAVE_FORMAT_PCM || format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
}

BOOL CPcmFmtConverter::SetOutputFormat(const WAVEFORMATEX* format)
{
    if (format == nullptr)
        return FALSE;
    m_outputFormat = *format;
    return format->wFormatTag == WAVE_FORMAT_PCM || format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
}

HRESULT CPcmFmtConverter::Prepare()
{
    // The old resamplers go before anything can fail. After a failure the set is empty, and
    // ConvertRate answers with E_UNEXPECTED rather than using a stale one.
    m_resamplers.clear();
    const int channels = GetOutputChannels();
    try {
        m_resamplers.reserve(size_t(channels));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (int c = 0; c < channels; ++c) {
        CSmartPtr<CResampler> resampler(new (std::nothrow) CResampler());
        if (!resampler || !resampler->Init(kMinRatio, kMaxRatio)) {
            // A partial set would convert some channels and not others.
            m_resamplers.clear();
            return E_OUTOFMEMORY;
        }
        m_resamplers.push_back(std::move(resampler)); // capacity reserved: cannot throw
    }
    return S_OK;
}

HRESULT CPcmFmtConverter::EnsureScratch(CMemBuffer& buffer, DWORD outBytes)
{
    // Widened before multiplying, so a large outBytes cannot wrap in 32 bits. The result is room
    // for outBytes floats, a count Convert relies on.
    const SIZE_T needed = SIZE_T(outBytes) * 4;
    if (buffer.m_pData != nullptr && buffer.m_size >= needed)
        return S_OK;
    if (needed == 0)
        return S_OK;
    return buffer.Allocate(needed) ? S_OK : E_OUTOFMEMORY;
}

// Sizes both buffers ahead of time, so later Convert calls with the same or a smaller outBytes
// find them large enough and allocate no scratch.
HRESULT CPcmFmtConverter::ReserveScratch(DWORD outBytes)
{
    HRESULT hr = EnsureScratch(m_scratchA, outBytes);
    if (SUCCEEDED(hr))
        hr = EnsureScratch(m_scratchB, outBytes);
    return hr;
}

bool CPcmFmtConverter::BlockAlignMatches(const WAVEFORMATEX& f)
{
    // Convert divides by the block align and channel count, so zeros must be refused here. Stereo
    // 24-bit needs 2 x 3 = 6; a 12-bit width fails.
    return f.nChannels != 0 && f.wBitsPerSample != 0 && f.wBitsPerSample % 8 == 0 &&
           f.nBlockAlign == f.nChannels * (f.wBitsPerSample / 8);
}

int CPcmFmtConverter::Convert(const void* data, DWORD bytes, void* out, DWORD outBytes, BOOL flush)
{
    m_lastResult = S_OK;
    if (data == nullptr || out == nullptr) {
        m_lastResult = E_POINTER;
        return 0;
    }
    const WAVEFORMATEX& in = m_inputFormat;
    const WAVEFORMATEX& o = m_outputFormat;
    const bool formatStage = in.wFormatTag != o.wFormatTag || in.wBitsPerSample != o.wBitsPerSample;
    const bool channelStage = in.nChannels != o.nChannels;
    const bool rateStage = in.nSamplesPerSec != o.nSamplesPerSec;

    // Identical formats are copied whatever they are, so integer PCM passes through here although
    // the stages below give only float.
    if (!formatStage && !channelStage && !rateStage) {
        const DWORD n = std::min(bytes, outBytes);
        std::memmove(out, data, n);
        return int(std::min<DWORD>(n / GetInputBlockAlign(), INT_MAX));
    }
    // The result stays S_OK: an empty output is not an error.
    if (outBytes == 0)
        return 0; // no room: nothing to convert into
    // Every stage works on floats: the output is float, and sizes follow channels and bits.
    if (!IsFloat32(o)) {
        m_lastResult = E_NOTIMPL;
        return 0;
    }
    if (!BlockAlignMatches(in) || !BlockAlignMatches(o) || !AlignedTo(out, alignof(float))) {
        m_lastResult = E_INVALIDARG;
        return 0;
    }

    // The format stage's output, or the float input itself.
    const float* floats = nullptr;
    int frames = 0;
    if (formatStage) {
        float* dst = static_cast<float*>(out);
        SIZE_T capacity = outBytes / sizeof(float);
        // Another stage follows, so the floats go to scratch A and the caller's buffer stays free
        // for the last stage.
        if (channelStage || rateStage) {
            m_lastResult = EnsureScratch(m_scratchA, outBytes);
            if (FAILED(m_lastResult))
                return 0;
            dst = static_cast<float*>(m_scratchA.m_pData);
            capacity = outBytes; // 4 x outBytes bytes of floats
        }
        frames = ConvertFormat(data, bytes, dst, capacity);
        if (FAILED(m_lastResult))
            return 0;
        floats = dst;
    } else {
        if (!AlignedTo(data, alignof(float))) {
            m_lastResult = E_INVALIDARG;
            return 0;
        }
        floats = static_cast<const float*>(data);
        // A float32 block align is at least 4, so the quotient fits in an int.
        frames = int(bytes / in.nBlockAlign);
    }
    if (!channelStage && !rateStage)
        return frames;

    if (channelStage) {
        float* dst = static_cast<float*>(out);
        // For 4096 bytes of stereo float output this is 512 frames; with scratch B in use it is
        // 2048.
        SIZE_T capacityFrames = outBytes / o.nBlockAlign;
        if (rateStage) {
            m_lastResult = EnsureScratch(m_scratchB, outBytes);
            if (FAILED(m_lastResult))
                return 0;
            dst = static_cast<float*>(m_scratchB.m_pData);
            capacityFrames = SIZE_T(outBytes) / o.nChannels; // 4 x outBytes bytes of floats
        }
        frames = ConvertChannels(floats, frames, dst, capacityFrames);
        // On failure frames is already 0, so one return serves both cases.
        if (FAILED(m_lastResult) || !rateStage)
            return frames;
        floats = dst;
    }
    return ConvertRate(floats, frames, out, outBytes, flush);
}

int CPcmFmtConverter::ConvertFormat(const void* data, DWORD bytes, float* dst, SIZE_T capacityFloats)
{
    const WAVEFORMATEX& in = m_inputFormat;
    // Only integer PCM to float. Two integer widths, or two float widths, are not converted.
    if (in.wFormatTag != WAVE_FORMAT_PCM) {
        m_lastResult = E_NOTIMPL;
        return 0;
    }
    const int channels = in.nChannels;
    // Sample counts are int: a block beyond that is converted in part.
    const SIZE_T capacityFrames = std::min<SIZE_T>(capacityFloats, INT_MAX) / SIZE_T(channels);
    // Only whole frames are converted: trailing bytes of a partial frame and frames beyond the
    // capacity are left out.
    const int frames = int(std::min<SIZE_T>(bytes / in.nBlockAlign, capacityFrames));
    const int samples = frames * channels;
    switch (in.wBitsPerSample) {
    case 8:
        CvKernUInt8ToFloat(dst, static_cast<const BYTE*>(data), samples);
        break;
    case 16:
        if (!AlignedTo(data, alignof(SHORT))) {
            m_lastResult = E_INVALIDARG;
            return 0;
        }
        // The common case in one pass (the same exact power-of-two scaling as below).
        CvKernScaleFromInt16(dst, static_cast<const SHORT*>(data), samples, 1.0f / 32768.0f);
        // Returns at once because this kernel has already scaled to 1.0; going on to the common
        // scaling would divide by 32768 twice.
        return frames;
    case 24:
        // Read byte by byte, so 24-bit input needs no alignment check.
        CvKernInt24ToFloat(dst, static_cast<const BYTE*>(data), samples);
        break;
    case 32:
        if (!AlignedTo(data, alignof(INT))) {
            m_lastResult = E_INVALIDARG;
            return 0;
        }
        CvKernInt32ToFloat(dst, static_cast<const INT*>(data), samples);
        break;
    default:
        m_lastResult = E_NOTIMPL;
        return 0;
    }
    // The kernels leave the 16-bit range; the engine's full scale is 1.0.
    CvKernScalePow2(dst, dst, samples, -15);
    return frames;
}

int CPcmFmtConverter::ConvertChannels(const float* src, int frames, float* dst, SIZE_T capacityFrames)
{
    const int inChannels = m_inputFormat.nChannels;
    const int outChannels = m_outputFormat.nChannels;
    // Frames that do not fit the target are dropped, not kept for the next call.
    frames = int(std::min<SIZE_T>(SIZE_T(frames), capacityFrames));
    // Mono is copied into every output channel: each pass fills one channel, stepping outChannels
    // floats in the target.
    if (inChannels == 1) {
        for (int c = 0; c < outChannels; ++c)
            CvKernCopy32Strided(dst + c, outChannels, src, 1, frames);
        return frames;
    }
    if (outChannels == 1) {
        // Averaging keeps full-scale input within full scale: 0.5 and 1.0 give 0.75, where a plain
        // sum would give 1.5.
        const float scale = 1.0f / float(inChannels);
        for (int f = 0; f < frames; ++f) {
            const float* frame = src + std::ptrdiff_t(f) * inChannels;
            float sum = 0.0f;
            for (int c = 0; c < inChannels; ++c)
                sum += frame[c];
            dst[f] = sum * scale;
        }
        return frames;
    }
    // Neither side is mono, such as 6 channels to 2: no mix is defined for that.
    m_lastResult = E_NOTIMPL;
    return 0;
}

int CPcmFmtConverter::ConvertRate(const float* src, int frames, void* out, DWORD outBytes, BOOL flush)
{
    const int channels = m_outputFormat.nChannels;
    // Catches a Prepare that was skipped, failed, or ran for another channel count.
    if (int(m_resamplers.size()) != channels) {
        m_lastResult = E_UNEXPECTED;
        return 0;
    }
    // Output rate over input rate: 48000 to 44100 gives 0.91875. The limits are those the
    // resamplers were initialised with in Prepare.
    const double ratio = std::clamp(double(GetOutputRate()) / double(GetInputRate()), kMinRatio, kMaxRatio);
    const int capacity = int(outBytes / m_outputFormat.nBlockAlign);
    float* dst = static_cast<float*>(out);
    int produced = 0;
    for (int c = 0; c < channels; ++c)
        produced = m_resamplers[size_t(c)]->Process(ratio, src + c, frames, channels, flush, dst + c, capacity, channels);
    // Each channel got the same ratio, frame count and capacity, so the last channel's count
    // stands for all of them.
    return produced;
}

void CPcmFmtConverter::SetInputRate(DWORD rate)
{
    // Rate 0 is ignored and the old rate stays. A change needs no new Prepare, since ConvertRate
    // works out the ratio on each call.
    if (rate == 0 || rate == m_inputFormat.nSamplesPerSec)
        return;
    m_inputFormat.nSamplesPerSec = rate;
    m_inputFormat.nAvgBytesPerSec = rate * m_inputFormat.nBlockAlign;
}

int CPcmFmtConverter::GetLatency() const
{
    // With equal rates Convert skips the resamplers, so they add no delay.
    if (GetInputRate() == GetOutputRate())
        return 0;
    return 2 * (CResampler::kHistoryLength + CResampler::kPolyphaseTaps);
}

LONGLONG CPcmFmtConverter::OutputToInputBytes(LONGLONG pos) const
{
    if (GetInputRate() == GetOutputRate())
        return MulDivSaturated(pos, GetInputBlockAlign(), GetOutputBlockAlign());
    // Cut to whole frames first, so the result falls on an input frame. From 8-byte frames at
    // 44100 to 4-byte frames at 48000, byte 800 is frame 100, which becomes 108.8, cut to 108, or
    // byte 432.
    const LONGLONG frames = pos / GetOutputBlockAlign();
    return MulDivSaturated(MulDivSaturated(frames, GetInputRate(), GetOutputRate()), GetInputBlockAlign(), 1);
}

LONGLONG CPcmFmtConverter::InputToOutputBytes(LONGLONG pos) const
{
    if (GetInputRate() == GetOutputRate())
        return MulDivSaturated(pos, GetOutputBlockAlign(), GetInputBlockAlign());
    // Truncates as well, so going there and back can land a frame earlier: in that example byte
    // 432 is frame 108, which becomes 99.2, cut to 99, or byte 792.
    const LONGLONG frames = pos / GetInputBlockAlign();
    return MulDivSaturated(MulDivSaturated(frames, GetOutputRate(), GetInputRate()), GetOutputBlockAlign(), 1);
}

DWORD CPcmFmtConverter::GetInputRate() const
{
    // These getters turn 0 into 1, so the divisions by rate and block align work even before a
    // format is set.
    return m_inputFormat.nSamplesPerSec ? m_inputFormat.nSamplesPerSec : 1;
}

DWORD CPcmFmtConverter::GetOutputRate() const
{
    return m_outputFormat.nSamplesPerSec ? m_outputFormat.nSamplesPerSec : 1;
}

WORD CPcmFmtConverter::GetInputBlockAlign() const
{
    return m_inputFormat.nBlockAlign ? m_inputFormat.nBlockAlign : 1;
}

WORD CPcmFmtConverter::GetOutputBlockAlign() const
{
    return m_outputFormat.nBlockAlign ? m_outputFormat.nBlockAlign : 1;
}

WORD CPcmFmtConverter::GetInputChannels() const
{
    return m_inputFormat.nChannels ? m_inputFormat.nChannels : 1;
}

WORD CPcmFmtConverter::GetOutputChannels() const
{
    // At least 1, so Prepare makes a resampler even when no output format has been set.
    return m_outputFormat.nChannels ? m_outputFormat.nChannels : 1;
}
