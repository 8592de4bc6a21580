// Peak meter of a play stream (and of a recording input): the peak magnitude of every
// 256-frame slot of left and right is kept in two rings of 256 slots (about 1.5 s). A reading
// reports the peaks since the last reading (at least 10 slots) and the hold peaks over the
// ring, both delayed by the output's latency so that the meter shows what is heard.
//
// Threads: Measure runs on the output thread and is the only writer of the rings and the slot
// index; it takes no lock (ring entries and the index are read atomically by the readers), so
// the output thread never waits for the UI. GetLevels, SetLatency and GetHistogram run on the
// UI thread and share the meter's lock among themselves.
#pragma once

#include <atomic>

#include "CMemBuffer.h"
#include "CSingleThreadToken.h"
#include "CVuHistogram.h"
#include "WinTypes.h"

class CLevelMeter {
public:
    static constexpr int kSlots = 256;
    static constexpr int kSlotFrames = 256;
    static constexpr int kMinReadSlots = 10;
    static constexpr float kSilentDb = -144.0f;

    // Allocates and zeroes the rings; the meter is not ready when that fails.
    CLevelMeter();
    virtual ~CLevelMeter();

    // Output thread. Measures bytes / 8 stereo float frames into the current slots. E_FAIL when
    // the meter is not ready.
    HRESULT Measure(DWORD bytes, const float* samples);
    // Frames between the measurement and the speaker (negative: 0).
    void SetLatency(LONGLONG frames);
    // Levels in dB (minus infinity for a zero peak). Without measure all four are -144 (S_OK);
    // when the meter is not ready all four are -144 and E_FAIL.
    HRESULT GetLevels(float* peakL, float* peakR, float* holdL, float* holdR, BOOL measure);
    // The histogram's range under the meter's lock.
    HRESULT GetHistogram(float* floorDb, float* topDb);

    BOOL IsReady() const { return m_ready.load(); }
    int GetCurrentSlot() const { return m_current.load(std::memory_order_acquire); }
    // Peak of one slot (channel 0 left, 1 right).
    float GetSlotPeak(int slot, int channel) const;

    CLevelMeter(const CLevelMeter&) = delete;
    CLevelMeter& operator=(const CLevelMeter&) = delete;

private:
    float* Ring(int channel) const { return static_cast<float*>((channel == 0 ? m_left : m_right).m_pData); }
    void Raise(int channel, int slot, float peak);
    void Store(int channel, int slot, float peak);
    float Load(int channel, int slot) const;
    // The larger of the slots count back from slot (inclusive), per channel.
    void MaxOver(int slot, int count, float* left, float* right) const;

    CMemBuffer m_left;
    CMemBuffer m_right;
    std::atomic<BOOL> m_ready{FALSE};
    int m_framesLeft = kSlotFrames; // output thread only
    std::atomic<int> m_current{0};
    int m_lastRead = 0; // under m_token
    std::atomic<LONGLONG> m_latency{0};
    CSingleThreadToken m_token;
    CVuHistogram m_histogram;
};
