// The outputs attached to the open JACK device, and what the server's callback does with
// them: for each attached output, in the order of attachment, take its stereo block (copied
// from the output's ring, never rendered here) and place left and right into the buffers of
// that output's channel pair, converted to the server's sample type; channels no output
// filled get silence. With the shared-render flag only the first output's block is taken and
// it goes to the channels of every output.
//
// Threads: Attach, Detach, ToggleShared and SetDriverFormat on the UI thread (or the
// server's buffer-size notice), under the mixer's lock. Render on the server's callback
// thread: it only tries the lock (a callback that finds it taken plays silence), allocates
// nothing and never waits. The blocks are sized for the server's period beforehand.
#pragma once

#include <atomic>
#include <vector>

#include "AsioTypes.h"
#include "CPcmFmtConvertLite.h"
#include "CSingleThreadToken.h"
#include "CUnknownStandAlone.h"
#include "WaveFormat.h"

class CPlayerOutputAsio;

class CAsioMixer : public IUnknown, public CUnknownStandAlone {
public:
    static constexpr int kMaxOutputs = 8;

    CAsioMixer();
    ~CAsioMixer() override;

    DECLARE_CV_STANDALONE_IUNKNOWN

    // Keeps output counted at the end of the list. E_FAIL when the list is full.
    HRESULT Attach(CPlayerOutputAsio* output);
    // Drops output from the list (released). S_OK, S_FALSE when it was not attached.
    HRESULT Detach(CPlayerOutputAsio* output);
    // Flips the shared-render flag. S_OK.
    HRESULT ToggleShared();
    BOOL IsShared() const { return m_shared.load(); }

    // Float stereo at the server's rate: what the outputs put into their rings.
    void GetMixFormat(WAVEFORMATEX* format) const;
    // The server's rate, sample type, output latency and period (frames): configures the
    // per-channel converter and sizes the blocks. S_OK; E_OUTOFMEMORY.
    HRESULT SetDriverFormat(DWORD rate, int sampleType, int latencyFrames, DWORD maxFrames);
    // Per-channel output format for a sample type; nothing changes for an unknown type or
    // when rate and type are those already set. S_OK, or S_FALSE for an unknown type.
    HRESULT Configure(DWORD rate, int sampleType);
    int GetSampleType() const { return m_sampleType; }
    DWORD GetRate() const { return m_rate; }
    int GetOutputLatencyFrames() const { return m_outputLatency.load(); }
    // The server's playback latency of the ports (frames), once they are connected. Any thread.
    void SetOutputLatency(int frames) { m_outputLatency.store(frames); }
    // The device went away (the server's shutdown notice); the outputs stop. Any thread.
    void SetDeviceLost() { m_deviceLost.store(1); }
    BOOL IsDeviceLost() const { return m_deviceLost.load() ? TRUE : FALSE; }

    // The server's times of the cycle being rendered (its clock, microseconds): when it began
    // and when the next one begins. Set by the callback before Render, read by the outputs
    // within it.
    void SetCycleTimes(ULONGLONG startUs, ULONGLONG nextUs)
    {
        m_cycleStartUs = startUs;
        m_cycleNextUs = nextUs;
    }
    ULONGLONG GetCycleStartUs() const { return m_cycleStartUs; }
    ULONGLONG GetCycleNextUs() const { return m_cycleNextUs; }

    // The callback's work (see above). S_OK; E_FAIL when the blocks are too small for the
    // entries (they then get silence).
    HRESULT Render(ASIO_RENDER_ENTRY* entries, int count);

private:
    CSingleThreadToken m_lock;
    WAVEFORMATEX m_mixFormat{};
    int m_sampleType = -1;
    DWORD m_rate = 44100;
    CPcmFmtConvertLite m_channelConverter;
    std::atomic<int> m_shared{0};
    std::atomic<int> m_outputLatency{0};
    std::atomic<int> m_deviceLost{0};
    ULONGLONG m_cycleStartUs = 0; // callback thread only
    ULONGLONG m_cycleNextUs = 0;
    std::vector<BYTE> m_stereo;
    std::vector<BYTE> m_mono;
    CPlayerOutputAsio* m_outputs[kMaxOutputs] = {};
    int m_outputCount = 0;
};
