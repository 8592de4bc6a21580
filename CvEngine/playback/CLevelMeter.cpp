/*
 * Records stereo peaks into two rings of slots on the output thread and turns them into dB
 * readings for the UI. Measure raises the peak of the current slot and moves m_current on when the
 * slot is full; GetLevels steps back from m_current by the latency and takes maxima over recent
 * slots. Slot values use relaxed atomics, and the release store and acquire load of m_current
 * order the clearing of a slot before its use.
 */
#include "CLevelMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "SampleKernels.h"

namespace {

// The second modulo handles negative input, because C++ keeps the sign of the remainder: -3 gives
// -3, then 253.
int Wrap(LONGLONG v)
{
    return int(((v % CLevelMeter::kSlots) + CLevelMeter::kSlots) % CLevelMeter::kSlots);
}

float ToDb(float peak)
{
    return peak > 0.0f ? 20.0f * std::log10(peak) : -std::numeric_limits<float>::infinity();
}

} // namespace

CLevelMeter::CLevelMeter()
{
    const SIZE_T bytes = SIZE_T(kSlots) * sizeof(float);
    // Allocate returns zero-filled memory, so unused slots read as peak 0.
    m_ready.store(m_left.Allocate(bytes) && m_right.Allocate(bytes) ? TRUE : FALSE);
}

CLevelMeter::~CLevelMeter() = default;

float CLevelMeter::Load(int channel, int slot) const
{
    // The rings are raw pages holding plain floats, so atomic_ref supplies the atomic access.
    return std::atomic_ref<float>(Ring(channel)[slot]).load(std::memory_order_relaxed);
}

void CLevelMeter::Store(int channel, int slot, float peak)
{
    std::atomic_ref<float>(Ring(channel)[slot]).store(peak, std::memory_order_relaxed);
}

void CLevelMeter::Raise(int channel, int slot, float peak)
{
    if (peak > Load(channel, slot))
        Store(channel, slot, peak); // the output thread is the only writer
}

float CLevelMeter::GetSlotPeak(int slot, int channel) const
{
    if (!m_ready.load())
        return 0.0f;
    return Load(channel == 0 ? 0 : 1, Wrap(slot));
}

HRESULT CLevelMeter::Measure(DWORD bytes, const float* samples)
{
    if (!m_ready.load() || samples == nullptr)
        return E_FAIL;
    int frames = int(bytes / 8);
    int slot = m_current.load(std::memory_order_relaxed);
    while (frames > 0) {
        // A run stops at the slot boundary. With 100 frames left in the slot, 356 frames are
        // measured as 100 and then 256, completing two slots.
        const int run = std::min(frames, m_framesLeft);
        float l = 0.0f, r = 0.0f;
        CvKernStereoPeakAny(samples, run, &l, &r);
        Raise(0, slot, l);
        Raise(1, slot, r);
        samples += size_t(run) * 2;
        frames -= run;
        m_framesLeft -= run;
        if (m_framesLeft == 0) {
            slot = (slot + 1) % kSlots;
            m_framesLeft = kSlotFrames;
            // The next slot still holds a peak from one turn of the ring earlier. It must be
            // cleared before the index is published, or a reader could report that old peak as
            // current.
            Store(0, slot, 0.0f);
            Store(1, slot, 0.0f);
            m_current.store(slot, std::memory_order_release);
        }
    }
    return S_OK;
}

void CLevelMeter::SetLatency(LONGLONG frames)
{
    m_latency.store(std::max<LONGLONG>(frames, 0));
}

void CLevelMeter::MaxOver(int slot, int count, float* left, float* right) const
{
    // Starting from 0 makes a count of 0 give zero peaks.
    float l = 0.0f, r = 0.0f;
    for (int k = 0; k < count; ++k) {
        const int s = Wrap(LONGLONG(slot) - k);
        l = std::max(l, Load(0, s));
        r = std::max(r, Load(1, s));
    }
    *left = l;
    *right = r;
}

HRESULT CLevelMeter::GetLevels(float* peakL, float* peakR, float* holdL, float* holdR, BOOL measure)
{
    float* outs[4] = {peakL, peakR, holdL, holdR};
    const auto report = [&](const float* values) {
        for (int k = 0; k < 4; ++k)
            if (outs[k] != nullptr)
                *outs[k] = values[k];
    };
    const float silent[4] = {kSilentDb, kSilentDb, kSilentDb, kSilentDb};
    if (!measure) {
        report(silent);
        return S_OK;
    }
    if (!m_ready.load()) {
        report(silent);
        return E_FAIL;
    }
    CSingleThreadLock lock(&m_token);
    // Whole slots of latency: 4410 frames are 17 slots, so with slot 5 current the audible slot is
    // Wrap(-12) = 244.
    const LONGLONG delay = m_latency.load() / kSlotFrames;
    const int audible = Wrap(LONGLONG(m_current.load(std::memory_order_acquire)) - delay);
    // The distance from the last reading, raised to 10 slots if shorter. From slot 240 to 244 the
    // window is 10 slots, so quick successive readings overlap.
    const int since = std::clamp(Wrap(LONGLONG(audible) - m_lastRead), kMinReadSlots, kSlots);
    m_lastRead = audible;
    // A delay of 17 leaves 238 slots. Counting back from the audible slot they end 254 slots
    // behind the current one, short of wrapping round into newer slots.
    const int holdSlots = Wrap(LONGLONG(kSlots - 1) - delay);
    float peaks[4] = {};
    MaxOver(audible, since, &peaks[0], &peaks[1]);
    MaxOver(audible, holdSlots, &peaks[2], &peaks[3]);
    float levels[4];
    for (int k = 0; k < 4; ++k)
        levels[k] = ToDb(peaks[k]);
    report(levels);
    return S_OK;
}

HRESULT CLevelMeter::GetHistogram(float* floorDb, float* topDb)
{
    CSingleThreadLock lock(&m_token);
    m_histogram.GetRange(floorDb, topDb);
    return S_OK;
}
