/*
 * Pulls float audio from a held engine and finishes it in place for the output. Render is the
 * core: PullEngine fetches the samples, ProcessFloat applies master gain, metering and talk-over
 * in that order, and in 16-bit mode a loop converts the result step by step. Two tokens guard the
 * shared state, m_engineToken the engine pointer and m_talkToken the talk-over settings; the
 * render side uses TryLock on both, while the control methods wait for them. SetSampleFormat
 * chooses the mode through m_ratio, which also scales the byte counts exchanged with the engine.
 */
#include "CFinalMix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CFlushDenormals.h"
#include "SampleKernels.h"

CFinalMix::CFinalMix(IPlayerInput* engine) : m_pEngine(engine)
{
    if (m_pEngine != nullptr) {
        m_pEngine->AddRef();
        (void)m_pEngine->GetFormat(&m_format);
    }
    // Allocated here so that Render needs no allocation. Render and GetLength fail without this
    // buffer, even in float mode, which does not use it.
    m_bufferReady = m_convert.Allocate(kConvertBytes);
}

CFinalMix::~CFinalMix()
{
    if (m_pEngine != nullptr)
        m_pEngine->Release();
}

HRESULT CFinalMix::GetFormat(WAVEFORMATEX* format)
{
    if (format == nullptr)
        return E_POINTER;
    *format = m_format;
    return S_OK;
}

HRESULT CFinalMix::Read(BYTE* buffer, DWORD bytes)
{
    return Render(buffer, bytes, TRUE);
}

HRESULT CFinalMix::SetOutputLatency(ULONGLONG bytes)
{
    // A format that could not be read stays zeroed, so the divisor falls back to 1.
    const DWORD align = m_format.nBlockAlign != 0 ? m_format.nBlockAlign : 1;
    // The meter counts frames and the engine counts float bytes. In 16-bit mode with 4-byte
    // frames, 17640 bytes are 4410 frames for the meter and 35280 bytes for the engine, which is
    // the same time.
    m_meter.SetLatency(LONGLONG(bytes / align));
    CSingleThreadLock lock(&m_engineToken);
    return m_pEngine ? m_pEngine->SetOutputLatency(bytes * ULONGLONG(m_ratio)) : E_FAIL;
}

// The operations the engine answers are forwarded; without engine (after Detach) E_FAIL.
#define CV_FORWARD(call)                              \
    CSingleThreadLock lock(&m_engineToken);           \
    return m_pEngine ? m_pEngine->call : E_FAIL

HRESULT CFinalMix::SetActive(BOOL active)
{
    CV_FORWARD(SetActive(active));
}
HRESULT CFinalMix::ReservedA()
{
    CV_FORWARD(ReservedA());
}
HRESULT CFinalMix::BeginOutput()
{
    CV_FORWARD(BeginOutput());
}
HRESULT CFinalMix::EndOutput()
{
    CV_FORWARD(EndOutput());
}
HRESULT CFinalMix::IsReady()
{
    CV_FORWARD(IsReady());
}
HRESULT CFinalMix::ReservedB()
{
    CV_FORWARD(ReservedB());
}
#undef CV_FORWARD

HRESULT CFinalMix::GetLength(ULONGLONG* bytes)
{
    if (bytes == nullptr)
        return E_POINTER;
    if (!m_bufferReady)
        return E_FAIL;
    CSingleThreadLock lock(&m_engineToken);
    ULONGLONG length = 0;
    if (m_pEngine == nullptr || FAILED(m_pEngine->GetLength(&length)))
        return E_FAIL;
    *bytes = length / ULONGLONG(m_ratio);
    return S_OK;
}

HRESULT CFinalMix::Detach()
{
    IPlayerInput* engine = nullptr;
    HRESULT hr = S_OK;
    {
        // Waits for a pull in progress; later pulls are silence.
        CSingleThreadLock lock(&m_engineToken);
        // Taking the pointer out under the lock makes a second Detach return S_OK without doing
        // anything, and leaves the destructor nothing to release.
        engine = m_pEngine;
        m_pEngine = nullptr;
        if (engine != nullptr)
            hr = engine->Detach();
    }
    if (engine != nullptr)
        engine->Release();
    return hr;
}

HRESULT CFinalMix::SetSampleFormat(int kind)
{
    // Reloading the engine's format first keeps a repeated call with kind 2 from halving it twice.
    // From CMixEngine's format, block align 8 becomes 4, 352800 bytes per second become 176400,
    // and 32 bits become 16.
    CSingleThreadLock lock(&m_engineToken);
    if (m_pEngine != nullptr)
        (void)m_pEngine->GetFormat(&m_format);
    m_ratio = 1;
    if (kind == 2) {
        m_format.nAvgBytesPerSec /= 2;
        m_format.nBlockAlign /= 2;
        m_format.wBitsPerSample /= 2;
        m_format.wFormatTag = WAVE_FORMAT_PCM;
        m_ratio = 2;
    }
    return S_OK;
}

HRESULT CFinalMix::GetMasterGain(float* gainDb)
{
    if (gainDb == nullptr)
        return E_POINTER;
    *gainDb = m_masterDb.load();
    return S_OK;
}

HRESULT CFinalMix::SetMasterGain(float gainDb)
{
    // The dB value is kept for GetMasterGain, and rendering reads just the linear factor: -6 dB
    // gives about 0.501.
    m_masterDb.store(gainDb);
    m_masterGain.store(std::pow(10.0f, gainDb / 20.0f));
    return S_OK;
}

void CFinalMix::SetAttenuation(float db)
{
    // Both 12 and -12 end up as -12 dB, a factor of about 0.251. The lock lets ApplyTalkOver see
    // the level and its factor change together.
    const float level = db > 0.0f ? -db : db;
    CSingleThreadLock lock(&m_talkToken);
    m_talkOverDb = level;
    m_talkOverGain = std::pow(10.0f, level / 20.0f);
}

float CFinalMix::GetAttenuation() const
{
    CSingleThreadLock lock(const_cast<CSingleThreadToken*>(&m_talkToken));
    return m_talkOverDb;
}

// Without immediate, a call that repeats the current state leaves a running ramp alone. Reversal
// mirrors the remaining count: switching off with 15000 of 22000 frames left sets 7000, and both
// stand at 7000/22000 of the level in dB.
void CFinalMix::StartTalkOverRamp(BOOL on, BOOL immediate)
{
    CSingleThreadLock lock(&m_talkToken);
    const BOOL wasOn = m_talkOver ? TRUE : FALSE;
    const BOOL nowOn = on ? TRUE : FALSE;
    if (immediate)
        m_rampLeft = 0;
    else if (nowOn != wasOn)
        // A ramp still running turns round where it stands instead of jumping to its far end.
        m_rampLeft = m_rampLeft > 0 ? kTalkOverRampFrames - m_rampLeft : kTalkOverRampFrames;
    m_talkOver = nowOn;
}

HRESULT CFinalMix::GetLevels(float* peakL, float* peakR, float* holdL, float* holdR, BOOL measure)
{
    return m_meter.GetLevels(peakL, peakR, holdL, holdR, measure);
}

void CFinalMix::ApplyMasterGain(float* samples, int n) const
{
    // Relaxed order is enough because no other data depends on this value. Unity gain skips the
    // pass over the samples.
    const float gain = m_masterGain.load(std::memory_order_relaxed);
    if (gain == 1.0f)
        return;
    CvKernScale(samples, samples, n, gain);
}

// m_lastTalkGain belongs to the rendering side and can be read without the lock. A block that
// misses the lock does not advance m_rampLeft, so the ramp later resumes where it stopped.
void CFinalMix::ApplyTalkOver(float* samples, int frames)
{
    if (!m_talkToken.TryLock()) {
        // The UI is changing the settings: hold the gain the last block ended with.
        if (m_lastTalkGain != 1.0f)
            CvKernScale(samples, samples, frames * 2, m_lastTalkGain);
        return;
    }
    int f = 0;
    for (; m_rampLeft > 0 && f < frames; ++f, --m_rampLeft) {
        // w is the share of the level in effect. Switching on to -12 dB with 11000 frames left
        // gives r 0.5, w 0.5, and so -6 dB or a gain of about 0.501.
        const float r = float(m_rampLeft) / float(kTalkOverRampFrames);
        const float w = m_talkOver ? 1.0f - r : r;
        const float gain = std::pow(10.0f, m_talkOverDb * w / 20.0f);
        samples[2 * f] *= gain;
        samples[2 * f + 1] *= gain;
        m_lastTalkGain = gain;
    }
    // Frames after the ramp's end, or the whole block without a ramp, get the flat gain. When
    // talk-over is off they stay untouched and count as gain 1.
    if (f < frames) {
        if (m_talkOver) {
            CvKernScale(samples + 2 * f, samples + 2 * f, (frames - f) * 2, m_talkOverGain);
            m_lastTalkGain = m_talkOverGain;
        } else {
            m_lastTalkGain = 1.0f;
        }
    }
    m_talkToken.Unlock();
}

BOOL CFinalMix::PullEngine(BYTE* buffer, DWORD bytes)
{
    // Other methods that take m_engineToken, such as GetLength, also make this fail while they
    // hold it on another thread.
    if (!m_engineToken.TryLock())
        return FALSE; // Detach in progress
    const BOOL ok = m_pEngine != nullptr && SUCCEEDED(m_pEngine->Read(buffer, bytes));
    m_engineToken.Unlock();
    return ok;
}

void CFinalMix::ProcessFloat(float* samples, DWORD bytes, BOOL applyMasterGain)
{
    const int n = int(bytes / 4);
    if (applyMasterGain)
        ApplyMasterGain(samples, n);
    (void)m_meter.Measure(bytes, samples);
    ApplyTalkOver(samples, n / 2);
}

HRESULT CFinalMix::Render(BYTE* buffer, DWORD bytes, BOOL applyMasterGain)
{
    if (!m_bufferReady || buffer == nullptr)
        return E_FAIL;
    const CFlushDenormals flush;
    if (m_ratio == 1) {
        if (!PullEngine(buffer, bytes))
            return S_FALSE;
        // Rounded down to whole 8-byte stereo frames: of 20 bytes, 16 are processed.
        ProcessFloat(reinterpret_cast<float*>(buffer), bytes & ~DWORD(7), applyMasterGain);
        return S_OK;
    }
    // 16-bit: whole stereo frames (4 bytes) through the conversion buffer, at most its size of
    // float bytes per step, until the caller's buffer is full.
    float* floats = static_cast<float*>(m_convert.m_pData);
    const DWORD frames = bytes / 4;
    DWORD done = 0;
    while (done < frames) {
        // Each step is at most 705600 / 8 = 88200 frames, so the float data fits in m_convert.
        const DWORD step = std::min<DWORD>(frames - done, kConvertBytes / 8);
        if (!PullEngine(reinterpret_cast<BYTE*>(floats), step * 8))
            return S_FALSE;
        ProcessFloat(floats, step * 8, applyMasterGain);
        const int n = int(step * 2);
        // Full scale 1.0 becomes 32768, one above the largest 16-bit value, so samples there can
        // clip and are counted.
        CvKernScale(floats, floats, n, 32768.0f);
        const int clipped = CvKernFloatToInt16(reinterpret_cast<SHORT*>(buffer) + size_t(done) * 2, floats, n);
        if (clipped > 0)
            m_clipped.fetch_add(clipped, std::memory_order_relaxed);
        done += step;
    }
    // A tail too short for a stereo frame is zeroed so that the caller gets no stale bytes.
    if (bytes % 4 != 0)
        std::memset(buffer + size_t(frames) * 4, 0, bytes % 4);
    return S_OK;
}
