#include "CAnalysisSignalConverter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Output frames a step may write beyond its share of the input (phase carried between calls).
constexpr UINT64 kStepMargin = 32;
// Silence each resampling step starts on: the 69.5 frames its output leads its input, rounded
// up (CResampler's 2x window centre plus half its polyphase window).
constexpr int kLeadFrames = 70;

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

// Grows buffer to floats; FALSE when memory runs out.
bool Reserve(std::vector<float>& buffer, UINT64 floats)
{
    try {
        if (buffer.size() < floats)
            buffer.resize(static_cast<size_t>(floats));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace

CAnalysisSignalConverter::CAnalysisSignalConverter() = default;

CAnalysisSignalConverter::~CAnalysisSignalConverter() = default;

HRESULT CAnalysisSignalConverter::AddStep(DWORD fromRate, DWORD toRate)
{
    Step step;
    step.fromRate = fromRate;
    step.toRate = toRate;
    step.converter.reset(new (std::nothrow) CPcmFmtConverter());
    if (!step.converter)
        return E_OUTOFMEMORY;
    const WAVEFORMATEX from = MonoFloat(fromRate);
    const WAVEFORMATEX to = MonoFloat(toRate);
    step.converter->SetInputFormat(&from);
    step.converter->SetOutputFormat(&to);
    const HRESULT hr = step.converter->Prepare();
    if (FAILED(hr))
        return hr;
    // The lead-in: fewer frames than the resampler takes before its first output, so nothing
    // comes out yet.
    const float silence[kLeadFrames] = {};
    float none[1];
    step.converter->Convert(silence, sizeof(silence), none, sizeof(none), FALSE);
    if (FAILED(step.converter->GetLastResult()))
        return step.converter->GetLastResult();
    try {
        m_steps.push_back(std::move(step));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CAnalysisSignalConverter::SetInputFormat(const WAVEFORMATEX* format)
{
    m_ready = false;
    m_format.reset();
    m_steps.clear();
    m_middleRate = kOutputRate;
    if (format == nullptr)
        return E_POINTER;
    const WAVEFORMATEX& f = *format;
    if (f.nSamplesPerSec < kLowestInputRate || f.nSamplesPerSec > kHighestInputRate)
        return kHrRateUnsupported;
    const bool pcm = f.wFormatTag == WAVE_FORMAT_PCM &&
                     (f.wBitsPerSample == 8 || f.wBitsPerSample == 16 || f.wBitsPerSample == 24 ||
                      f.wBitsPerSample == 32);
    const bool ieee = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && (f.wBitsPerSample == 32 || f.wBitsPerSample == 64);
    if (!pcm && !ieee)
        return E_NOTIMPL;
    if (f.nChannels == 0 || f.nBlockAlign != f.nChannels * (f.wBitsPerSample / 8))
        return E_INVALIDARG;

    const DWORD rate = f.nSamplesPerSec;
    m_format.reset(new (std::nothrow) CPcmFmtConverter());
    if (!m_format)
        return E_OUTOFMEMORY;
    const WAVEFORMATEX mono = MonoFloat(rate);
    // 64-bit float is narrowed to 32-bit float first (Convert); the format conversion takes
    // the rest from there.
    m_doubles = ieee && f.wBitsPerSample == 64;
    WAVEFORMATEX input = f;
    if (m_doubles) {
        input.wBitsPerSample = 32;
        input.nBlockAlign = WORD(f.nChannels * 4);
        input.nAvgBytesPerSec = rate * input.nBlockAlign;
    }
    m_format->SetInputFormat(&input);
    m_format->SetOutputFormat(&mono);
    HRESULT hr = S_OK;
    // One step where the resampler reaches; else two, meeting at the geometric mean.
    if (rate != kOutputRate && RatioInRange(rate, kOutputRate)) {
        hr = AddStep(rate, kOutputRate);
    } else if (rate != kOutputRate) {
        m_middleRate = static_cast<DWORD>(std::lround(std::sqrt(double(rate) * double(kOutputRate))));
        hr = AddStep(rate, m_middleRate);
        if (SUCCEEDED(hr))
            hr = AddStep(m_middleRate, kOutputRate);
    }
    if (FAILED(hr)) {
        m_format.reset();
        m_steps.clear();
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
    UINT64 frames = bytes / m_input.nBlockAlign;
    for (const Step& step : m_steps)
        frames = StepFrames(frames, step.fromRate, step.toRate);
    return static_cast<DWORD>(std::min<UINT64>(frames, INT_MAX));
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

    // Format and channels. The converter's scratch buffers hold 4 x its output bytes as floats:
    // enough for every input sample of every channel.
    const UINT64 monoFloats = std::max<UINT64>(frames, (frames * m_input.nChannels + 3) / 4);
    if (monoFloats * 4 > UINT_MAX) {
        m_lastResult = E_INVALIDARG;
        return 0;
    }
    if (!Reserve(m_mono, monoFloats)) {
        m_lastResult = E_OUTOFMEMORY;
        return 0;
    }
    const void* input = data;
    DWORD inputBytes = bytes;
    if (m_doubles) {
        const UINT64 samples = frames * m_input.nChannels;
        if (!Reserve(m_narrowed, samples)) {
            m_lastResult = E_OUTOFMEMORY;
            return 0;
        }
        const BYTE* source = static_cast<const BYTE*>(data);
        for (UINT64 i = 0; i < samples; ++i) {
            double value = 0.0;
            std::memcpy(&value, source + i * sizeof(double), sizeof(double)); // any alignment
            m_narrowed[size_t(i)] = static_cast<float>(value);
        }
        input = m_narrowed.data();
        inputBytes = static_cast<DWORD>(samples * sizeof(float));
    }
    int produced = m_format->Convert(input, inputBytes, m_mono.data(), static_cast<DWORD>(monoFloats * 4), FALSE);
    if (produced == 0) {
        m_lastResult = m_format->GetLastResult();
        return 0;
    }

    // The rate steps, the last one into out.
    const float* samples = m_mono.data();
    for (size_t k = 0; k < m_steps.size(); ++k) {
        Step& step = m_steps[k];
        const bool last = k + 1 == m_steps.size();
        const UINT64 capacity = last ? outFrames : StepFrames(UINT64(produced), step.fromRate, step.toRate);
        if (!last && !Reserve(step.output, capacity)) {
            m_lastResult = E_OUTOFMEMORY;
            return 0;
        }
        float* target = last ? out : step.output.data();
        produced = step.converter->Convert(samples, static_cast<DWORD>(produced) * 4, target,
                                           static_cast<DWORD>(std::min<UINT64>(capacity * 4, UINT_MAX)), FALSE);
        if (produced == 0) {
            m_lastResult = step.converter->GetLastResult();
            return 0;
        }
        samples = target;
    }
    if (m_steps.empty())
        std::copy_n(m_mono.data(), produced, out);
    return produced;
}
