#include "CAnalysisSignalConverter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

namespace {

// Output frames a step may write beyond its share of the input (phase carried between calls).
constexpr DWORD kStepMargin = 32;

WAVEFORMATEX MonoFloat(DWORD rate)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = 1;
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = rate * 4;
    f.nBlockAlign = 4;
    f.wBitsPerSample = 32;
    return f;
}

bool RatioInRange(double from, double to)
{
    const double ratio = to / from;
    return ratio >= CPcmFmtConverter::kMinRatio && ratio <= CPcmFmtConverter::kMaxRatio;
}

// frames x to / from, rounded up, plus the margin.
UINT64 StepFrames(UINT64 frames, DWORD from, DWORD to)
{
    return (frames * to + from - 1) / from + kStepMargin;
}

} // namespace

CAnalysisSignalConverter::CAnalysisSignalConverter() = default;

CAnalysisSignalConverter::~CAnalysisSignalConverter() = default;

HRESULT CAnalysisSignalConverter::SetInputFormat(const WAVEFORMATEX* format)
{
    m_ready = false;
    m_first.reset();
    m_second.reset();
    m_middleRate = kOutputRate;
    if (format == nullptr)
        return E_POINTER;
    const WAVEFORMATEX& f = *format;
    if (f.nSamplesPerSec < kLowestInputRate || f.nSamplesPerSec > kHighestInputRate)
        return kHrRateUnsupported;
    const bool pcm = f.wFormatTag == WAVE_FORMAT_PCM &&
                     (f.wBitsPerSample == 8 || f.wBitsPerSample == 16 || f.wBitsPerSample == 24 ||
                      f.wBitsPerSample == 32);
    const bool ieee = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32;
    if (!pcm && !ieee)
        return E_NOTIMPL;
    if (f.nChannels == 0 || f.nBlockAlign != f.nChannels * (f.wBitsPerSample / 8))
        return E_INVALIDARG;

    // One step where the resampler reaches; else two, meeting at the geometric mean.
    const DWORD rate = f.nSamplesPerSec;
    if (!RatioInRange(rate, kOutputRate))
        m_middleRate = static_cast<DWORD>(std::lround(std::sqrt(double(rate) * double(kOutputRate))));
    const WAVEFORMATEX middle = MonoFloat(m_middleRate);
    const WAVEFORMATEX output = MonoFloat(kOutputRate);

    m_first.reset(new (std::nothrow) CPcmFmtConverter());
    if (!m_first)
        return E_OUTOFMEMORY;
    m_first->SetInputFormat(&f);
    m_first->SetOutputFormat(&middle);
    HRESULT hr = m_first->Prepare();
    if (SUCCEEDED(hr) && m_middleRate != kOutputRate) {
        m_second.reset(new (std::nothrow) CPcmFmtConverter());
        if (!m_second)
            hr = E_OUTOFMEMORY;
        else {
            m_second->SetInputFormat(&middle);
            m_second->SetOutputFormat(&output);
            hr = m_second->Prepare();
        }
    }
    if (FAILED(hr)) {
        m_first.reset();
        m_second.reset();
        m_middleRate = kOutputRate;
        return hr;
    }
    m_input = f;
    m_ready = true;
    return S_OK;
}

DWORD CAnalysisSignalConverter::GetMaxOutputFrames(DWORD bytes) const
{
    if (!m_ready)
        return 0;
    const UINT64 frames = bytes / m_input.nBlockAlign;
    UINT64 out = StepFrames(frames, m_input.nSamplesPerSec, m_middleRate);
    if (m_second)
        out = StepFrames(out, m_middleRate, kOutputRate);
    return static_cast<DWORD>(std::min<UINT64>(out, INT_MAX));
}

int CAnalysisSignalConverter::Convert(const void* data, DWORD bytes, float* out, DWORD outFrames)
{
    m_lastResult = S_OK;
    if (data == nullptr || out == nullptr) {
        m_lastResult = E_POINTER;
        return 0;
    }
    if (!m_ready) {
        m_lastResult = E_UNEXPECTED;
        return 0;
    }
    // Too little room would make the resamplers drop input without a word.
    if (outFrames < GetMaxOutputFrames(bytes)) {
        m_lastResult = E_INVALIDARG;
        return 0;
    }
    const UINT64 frames = bytes / m_input.nBlockAlign;
    if (frames == 0)
        return 0;
    // The first step's scratch buffers hold 4 x its output bytes as floats: enough for every
    // input sample of every channel.
    const UINT64 middleFloats = std::max<UINT64>(StepFrames(frames, m_input.nSamplesPerSec, m_middleRate),
                                                 (frames * m_input.nChannels + 3) / 4);
    if (middleFloats * 4 > UINT_MAX) {
        m_lastResult = E_INVALIDARG;
        return 0;
    }
    try {
        if (m_middle.size() < middleFloats)
            m_middle.resize(static_cast<size_t>(middleFloats));
    } catch (const std::bad_alloc&) {
        m_lastResult = E_OUTOFMEMORY;
        return 0;
    }
    const DWORD middleBytes = static_cast<DWORD>(middleFloats * 4);
    const int produced = m_first->Convert(data, bytes, m_middle.data(), middleBytes, FALSE);
    if (produced == 0) {
        m_lastResult = m_first->GetLastResult();
        return 0;
    }
    if (!m_second) {
        std::copy_n(m_middle.data(), produced, out);
        return produced;
    }
    const int converted = m_second->Convert(m_middle.data(), static_cast<DWORD>(produced) * 4, out,
                                            static_cast<DWORD>(std::min<UINT64>(UINT64(outFrames) * 4, UINT_MAX)),
                                            FALSE);
    m_lastResult = m_second->GetLastResult();
    return converted;
}
