// A connection to the PulseAudio server for one output: its own main loop and context, and
// the sink the output plays to. It stands where a DirectSound device object stood: made by the
// output's Open on the UI thread, then used by the output thread alone (never at the same time
// by two threads), freed by the output's destructor.
//
// Sinks are identified by a 16-byte id made from the sink's name by a hash, so a stored
// configuration finds the same sink again; GUID_NULL means the server's default sink.
// The main loop is never left blocking: Iterate dispatches what is pending and returns, and
// the waits for the server are bounded; an abort flag (SetAbortFlag) ends them early, so an
// output that closes never waits out a server that stopped answering.
//
// A connection is lost when the server goes away (killed, crashed, restarted): the context
// then fails for good (IsLost) and everything made over it must be made again over a new one.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "Guid.h"
#include "WaveFormat.h"
#include "WinTypes.h"

struct pa_mainloop;
struct pa_context;
struct pa_operation;
struct pa_channel_map;
struct pa_sample_spec;
struct pa_stream;

struct PULSE_SINK {
    std::string name;        // the server's sink name
    std::string description; // what a device list shows
    GUID id;                 // PulseSinkId(name)
};

class CPulseDevice {
public:
    // Bound of each wait for the server (connect, sink list, stream operations).
    static constexpr DWORD kServerWaitMs = 5000;

    CPulseDevice() = default;
    ~CPulseDevice();

    // Connects to the server (no autospawn) and, for an id other than GUID_NULL, finds the
    // sink whose name hashes to it. S_OK; E_FAIL when no server answers in time or no sink has
    // the id.
    HRESULT Connect(const GUID& sinkId, const char* clientName);
    void Disconnect();

    // Dispatches the events that are pending, without waiting.
    void Iterate();
    // TRUE once the connection failed or ended (the server went away); it never comes back.
    BOOL IsLost() const;
    // A flag that, once non-zero, ends every wait for the server at once (it answers as a
    // time-out). NULL: none. Set before the waits it is to end; the flag outlives them.
    void SetAbortFlag(const std::atomic<int>* abort) { m_abort = abort; }
    // Runs the loop in steps of at most 10 ms until done() holds or ms have passed. TRUE when
    // done() held.
    template <class Done> BOOL IterateUntil(Done done, DWORD ms);

    // Waits (bounded) for an operation of this connection to end and drops it. TRUE when it
    // completed; FALSE for a null operation, a failure or a time-out (then it is cancelled).
    BOOL FinishOperation(pa_operation* op);
    // Waits (bounded) for a new stream to become ready. TRUE when it is.
    BOOL WaitStreamReady(pa_stream* stream);
    // The server's sample format for 16-bit integer or 32-bit float samples. FALSE for any other
    // format or an invalid rate or channel count.
    static BOOL SampleSpecOf(const WAVEFORMATEX& format, pa_sample_spec* spec);
    // The map of four-channel streams: front left, front right, rear left, rear right (the
    // pair output's two pairs).
    static void FourChannelMap(pa_channel_map* map);

    pa_context* GetContext() const { return m_context; }
    // Empty for the default sink.
    const std::string& GetSinkName() const { return m_sinkName; }

    // The sinks of the server, read over this connection. S_OK or E_FAIL.
    HRESULT ListSinks(std::vector<PULSE_SINK>* sinks);

    CPulseDevice(const CPulseDevice&) = delete;
    CPulseDevice& operator=(const CPulseDevice&) = delete;

private:
    // Waits at most 10 ms for events and dispatches them.
    void IterateStep();

    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::string m_sinkName;
    const std::atomic<int>* m_abort = nullptr;
};

template <class Done> BOOL CPulseDevice::IterateUntil(Done done, DWORD ms)
{
    for (DWORD waited = 0; !done(); waited += 10) {
        if (waited >= ms || (m_abort && m_abort->load()))
            return FALSE;
        IterateStep();
    }
    return TRUE;
}

// The stable 16-byte id of a sink name (two 64-bit FNV-1a hashes of the UTF-8 name).
GUID PulseSinkId(const std::string& sinkName);
// The server's sinks through a short connection of its own. S_OK or E_FAIL (no server).
HRESULT PulseListSinks(std::vector<PULSE_SINK>* sinks);
