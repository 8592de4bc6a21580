// The last stage of a play stream and the IPlayerInput every output pulls from: wraps the
// stream's mix engine, applies the master gain, measures the levels for the meters (after the
// master gain, before the talk-over), applies the talk-over attenuation with its ramp and, for
// outputs that ask for it, converts the float stream to 16-bit PCM (sample format 2).
//
// Talk-over: off -> ramping on -> on -> ramping off -> off. A ramp runs linearly in dB over
// 22000 frames, from 0 dB to the level when switching on, back when switching off. Reversing a
// ramp that is still running continues from the gain reached (no jump).
//
// Threads: Render (Read) runs on the output's thread and never waits: it only tries the
// talk-over lock (while the UI holds it, the block gets the gain the last block ended with)
// and the engine lock (while Detach holds it the pull is silence). SetAttenuation,
// StartTalkOverRamp and GetLevels come from the UI thread; the master gain is a plain float
// store. Detach and the destructor release the engine outside the render path's lock.
#pragma once

#include <atomic>

#include "CLevelMeter.h"
#include "CMemBuffer.h"
#include "CPlayerInput.h"
#include "CSingleThreadToken.h"
#include "WaveFormat.h"

class CFinalMix : public CPlayerInput {
public:
    // Float bytes one render converts at most in 16-bit mode (2 s of stereo).
    static constexpr DWORD kConvertBytes = 705600;
    static constexpr int kTalkOverRampFrames = 22000;
    static constexpr float kDefaultTalkOverDb = -12.0f;

    // Holds engine (counted; may be NULL) and copies its format.
    explicit CFinalMix(IPlayerInput* engine);

    // IPlayerInput.
    HRESULT GetFormat(WAVEFORMATEX* format) override;
    HRESULT Read(BYTE* buffer, DWORD bytes) override;
    HRESULT SetOutputLatency(ULONGLONG bytes) override;
    HRESULT SetActive(BOOL active) override;
    HRESULT ReservedA() override;
    HRESULT BeginOutput() override;
    HRESULT EndOutput() override;
    HRESULT GetLength(ULONGLONG* bytes) override;
    HRESULT IsReady() override;
    HRESULT Detach() override;
    HRESULT ReservedB() override;
    HRESULT ReservedC() override { return S_FALSE; }
    HRESULT ReservedD() override { return E_FAIL; }
    HRESULT GetRestartState() override { return S_OK; }
    HRESULT SetSampleFormat(int kind) override;
    HRESULT GetMasterGain(float* gainDb) override;
    HRESULT SetMasterGain(float gainDb) override;

    // E_FAIL without conversion buffer or for a NULL buffer; S_FALSE when the engine fails
    // (float mode: buffer unchanged; 16-bit mode: not written) or is detached; else S_OK.
    HRESULT Render(BYTE* buffer, DWORD bytes, BOOL applyMasterGain) override;

    // Talk-over level in dB (a positive value is negated).
    void SetAttenuation(float db);
    // Restarts the ramp when immediate (with no ramp at all) or when on differs from the
    // current state; the state becomes on.
    void StartTalkOverRamp(BOOL on, BOOL immediate);
    HRESULT GetLevels(float* peakL, float* peakR, float* holdL, float* holdR, BOOL measure);
    HRESULT GetHistogram(float* floorDb, float* topDb) { return m_meter.GetHistogram(floorDb, topDb); }

    float GetAttenuation() const;
    // Samples clipped by the 16-bit conversion since construction.
    LONGLONG GetClippedCount() const { return m_clipped.load(); }
    CLevelMeter& GetMeter() { return m_meter; }

protected:
    ~CFinalMix() override;

private:
    void ApplyMasterGain(float* samples, int n) const;
    void ApplyTalkOver(float* samples, int frames);
    // Pulls frames of float audio from the engine into samples; FALSE on failure.
    BOOL PullEngine(BYTE* buffer, DWORD bytes);
    void ProcessFloat(float* samples, DWORD bytes, BOOL applyMasterGain);

    IPlayerInput* m_pEngine = nullptr; // counted
    CSingleThreadToken m_engineToken;  // Render against Detach
    WAVEFORMATEX m_format{};
    CMemBuffer m_convert;
    int m_ratio = 1; // 1 float, 2 16-bit
    float m_talkOverGain = 0.25118864f; // -12 dB
    float m_talkOverDb = kDefaultTalkOverDb;
    std::atomic<float> m_masterDb{0.0f};
    std::atomic<float> m_masterGain{1.0f};
    BOOL m_bufferReady = FALSE;
    BOOL m_talkOver = FALSE;
    int m_rampLeft = 0;
    CSingleThreadToken m_talkToken; // the talk-over fields above
    float m_lastTalkGain = 1.0f;    // output thread: the gain the last frame got
    std::atomic<LONGLONG> m_clipped{0};
    CLevelMeter m_meter;
};
