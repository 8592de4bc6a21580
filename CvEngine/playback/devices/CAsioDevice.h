// The one open JACK server connection: a client with one output port per configured channel,
// each connected to the server's playback port of that channel number, and the callbacks. It
// stands where an ASIO driver stood: the server owns the callback thread and calls Process
// once per period; Process hands the mixer one entry per port and returns.
//
// The server's rate is its own (a JACK server cannot be asked for 44100 or 48000); the mixer's
// mix format takes it, and the outputs resample to it. The sample type is always 32-bit float.
//
// Latency: the server's own (the frames between a period written to our ports and the
// speaker) is known only once the ports are connected; the server's latency notice gives it
// to the mixer whenever it changes.
//
// Lost: when the server shuts down or drops the client (jackd killed, crashed), the shutdown
// notice marks the device and its mixer lost; the outputs see it and stop. A lost device
// stays lost; the player opens a new one (a new client) to play again. Close never waits more
// than kCloseWaitMs for the library: a client close that hangs (libjack can, on a server that
// stopped answering) is left to a thread of its own, which keeps the device alive until the
// library lets go.
//
// Threads: Open, SetupChannels, Start, Close and AttachOutput on the UI thread; Process on the
// server's thread (no allocation, lock or wait); the buffer-size, latency and shutdown notices
// on the server's notification thread.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "AsioTypes.h"
#include "CUnknownStandAlone.h"

struct _jack_client;
struct _jack_port;
class CAsioMixer;
class CPlayerOutputAsio;

class CAsioDevice : public IUnknown, public CUnknownStandAlone {
public:
    static constexpr int kMaxBuffers = 32;
    // The driver-call result without a loaded driver.
    static constexpr int kNotPresent = -1000;
    // Bound of Close's wait for the library to close the client.
    static constexpr DWORD kCloseWaitMs = 2000;

    CAsioDevice();
    ~CAsioDevice() override;

    DECLARE_CV_STANDALONE_IUNKNOWN

    // Connects to the server serverName without starting one and reads its rate, period,
    // output channels (the server's physical playback ports, in its order). S_OK or E_FAIL.
    HRESULT Open(const std::string& serverName, const char* clientName);
    // Registers one port per channel (at most 32, ascending) and sizes the mixer for the
    // period. S_OK; E_FAIL when a port cannot be made (the device stays open without buffers).
    HRESULT SetupChannels(const std::vector<int>& channels);
    // Activates the client and connects each port to its playback port. S_OK or E_FAIL.
    HRESULT Start();
    // Deactivates and closes the client (bounded, see above). S_OK; E_FAIL when the library
    // did not finish in time (a thread of its own finishes it later).
    HRESULT Close();
    // TRUE once the server shut down or dropped the client.
    BOOL IsLost() const { return m_lost.load() ? TRUE : FALSE; }

    // output->SetMixer(this device's mixer).
    HRESULT AttachOutput(CPlayerOutputAsio* output);
    CAsioMixer* GetMixer() const { return m_mixer; }

    const std::string& GetDriverName() const { return m_driverName; }
    // The name the server gave this client (it numbers a name that is taken); empty when closed.
    std::string GetClientName() const;
    // Output channel names (short port names).
    const std::vector<std::string>& GetOutputChannelNames() const { return m_channelNames; }
    DWORD GetSampleRate() const { return m_sampleRate; }
    DWORD GetBufferFrames() const { return m_bufferFrames; }
    // Periods the server ran over the device's life; server overruns reported to the client.
    ULONGLONG GetProcessedFrames() const { return m_processedFrames.load(); }
    int GetXruns() const { return m_xruns.load(); }
    // The system id of the server's callback thread for this client (0 before Start).
    unsigned long GetCallbackThread() const;

    // Bytes of one sample of a driver sample type (0 for unknown types).
    static DWORD SampleSize(int sampleType);
    // The driver's message answers: selector 1 asks whether a selector is supported (1 for 2,
    // 3, 5, 6, 7, 8, 9), 2 the engine version (2), 3, 5, 6 and 7 are acknowledged (1).
    static long Message(long selector, long value);

    CAsioDevice(const CAsioDevice&) = delete;
    CAsioDevice& operator=(const CAsioDevice&) = delete;

private:
    static int Process(unsigned frames, void* self);
    static int OnBufferSize(unsigned frames, void* self);
    static int OnXrun(void* self);
    static void OnShutdown(int code, const char* reason, void* self);
    static void OnLatency(int mode, void* self);
    // The playback latency of the first port (frames to the speaker), to the mixer.
    void ReadOutputLatency();

    _jack_client* m_client = nullptr;
    CAsioMixer* m_mixer = nullptr;
    std::string m_driverName;
    std::vector<std::string> m_channelNames;
    std::vector<std::string> m_playbackPorts;
    DWORD m_sampleRate = 0;
    DWORD m_bufferFrames = 0;
    int m_outputLatency = 0;
    _jack_port* m_ports[kMaxBuffers] = {};
    int m_channels[kMaxBuffers] = {};
    ASIO_RENDER_ENTRY m_entries[kMaxBuffers];
    int m_bufferCount = 0;
    int m_buffersCreated = 0;
    int m_started = 0;
    std::atomic<ULONGLONG> m_processedFrames{0};
    std::atomic<int> m_xruns{0};
    std::atomic<int> m_lost{0};
};
