/*
 * Connects to a running JACK server as one client and lets the mixer fill that client's ports. The
 * calls build on each other in the order Open, SetupChannels, Start, Close: ports need a client,
 * and connections need an active one. After Start the server drives Process, which describes each
 * port's buffer in an entry and passes the entries to the mixer. Notices about period, latency and
 * shutdown come in through static functions that recover the object from the self pointer and pass
 * the news on to the mixer.
 */
#include "CAsioDevice.h"

#include <jack/jack.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "CAsioMixer.h"
#include "CLogFile.h"
#include "CPlayerOutputAsio.h"
#include "SoundLibraryLog.h"

CAsioDevice::CAsioDevice() : m_mixer(new CAsioMixer) {}

// The mixer goes last, because Process and the notices use it until the client is closed.
CAsioDevice::~CAsioDevice()
{
    // Close normally ran before the last release; here nothing can keep the object alive
    // for a close left to another thread, so the library is waited for.
    if (m_client) {
        if (m_started && !m_lost.load())
            jack_deactivate(m_client);
        jack_client_close(m_client);
        m_client = nullptr;
    }
    m_mixer->Release();
}

// Process multiplies this by the frame count to size each entry, so a type that answers 0 would
// give an entry without bytes.
DWORD CAsioDevice::SampleSize(int sampleType)
{
    switch (sampleType) {
    case 0:
    case 16:
        return 2;
    case 1:
    case 17:
        return 3;
    case 2: case 3: case 8: case 9: case 10: case 11: case 18: case 19: case 24: case 25: case 26: case 27:
        return 4;
    case 4:
    case 20:
        return 8;
    default:
        return 0;
    }
}

long CAsioDevice::Message(long selector, long value)
{
    switch (selector) {
    case 1:
        return value == 2 || value == 3 || (value >= 5 && value <= 9) ? 1 : 0;
    case 2:
        return 2;
    case 3:
    case 5:
    case 6:
    case 7:
        return 1;
    default:
        return 0;
    }
}

HRESULT CAsioDevice::Open(const std::string& serverName, const char* clientName)
{
    if (m_client)
        return E_FAIL;
    RouteSoundLibraryMessagesToLog();
    jack_status_t status{};
    // With JackNoStartServer a missing server makes the open fail instead of launching one;
    // JackServerName makes the library read the extra serverName argument.
    const auto options = jack_options_t(JackNoStartServer | JackServerName);
    m_client = jack_client_open(clientName, options, &status, serverName.c_str());
    if (!m_client)
        return E_FAIL;
    m_driverName = serverName;
    m_sampleRate = jack_get_sample_rate(m_client);
    m_bufferFrames = jack_get_buffer_size(m_client);
    m_channelNames.clear();
    m_playbackPorts.clear();
    // JACK names directions from the port's own side, so the server's playback ports are its input
    // ports. The list ends with a null pointer and has to be freed with jack_free.
    if (const char** ports = jack_get_ports(m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | JackPortIsPhysical)) {
        for (const char** p = ports; *p; ++p) {
            m_playbackPorts.push_back(*p);
            const std::string full = *p;
            // Drops the client part: "system:playback_1" becomes "playback_1". Without a colon,
            // find gives npos, npos + 1 wraps to 0 and the whole name is kept.
            m_channelNames.push_back(full.substr(full.find(':') + 1));
        }
        jack_free(ports);
    }
    // All callbacks are set while the client is inactive, as JACK requires; Start activates it
    // later.
    jack_set_process_callback(m_client, &CAsioDevice::Process, this);
    jack_set_buffer_size_callback(m_client, &CAsioDevice::OnBufferSize, this);
    jack_set_xrun_callback(m_client, &CAsioDevice::OnXrun, this);
    jack_on_info_shutdown(
        m_client, [](jack_status_t code, const char* reason, void* self) { OnShutdown(int(code), reason, self); }, this);
    jack_set_latency_callback(
        m_client, [](jack_latency_callback_mode_t mode, void* self) { OnLatency(int(mode), self); }, this);
    return S_OK;
}

HRESULT CAsioDevice::SetupChannels(const std::vector<int>& channels)
{
    if (!m_client || m_buffersCreated)
        return E_FAIL;
    // Sorted ascending, so a list longer than kMaxBuffers keeps its lowest channel numbers.
    // Channels count from 0 and port names from 1: {3, 2} registers out_3 for channel 2, then
    // out_4 for channel 3.
    std::vector<int> sorted(channels);
    std::sort(sorted.begin(), sorted.end());
    m_bufferCount = int(std::min<size_t>(sorted.size(), kMaxBuffers));
    for (int i = 0; i < m_bufferCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "out_%d", sorted[size_t(i)] + 1);
        m_channels[i] = sorted[size_t(i)];
        m_ports[i] = jack_port_register(m_client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!m_ports[i]) {
            // Takes back the ports made so far, so a failed call leaves none registered and
            // SetupChannels can be tried again.
            for (int j = 0; j < i; ++j)
                jack_port_unregister(m_client, m_ports[j]);
            m_bufferCount = 0;
            return E_FAIL;
        }
    }
    m_buffersCreated = 1;
    return m_mixer->SetDriverFormat(m_sampleRate, kAsioSampleFloat32, m_outputLatency, m_bufferFrames);
}

HRESULT CAsioDevice::Start()
{
    // Activation comes before the connections, since JACK connects only ports of an active client.
    if (!m_client || jack_activate(m_client) != 0)
        return E_FAIL;
    m_started = 1;
    for (int i = 0; i < m_bufferCount; ++i) {
        const size_t channel = size_t(m_channels[i]);
        // A channel beyond the server's physical ports keeps its registered port, which is still
        // rendered but not connected here.
        if (channel < m_playbackPorts.size())
            jack_connect(m_client, jack_port_name(m_ports[i]), m_playbackPorts[channel].c_str());
    }
    // Connected now: the latency notice follows; what is known already counts at once.
    ReadOutputLatency();
    return S_OK;
}

void CAsioDevice::ReadOutputLatency()
{
    // Without ports there is nothing to ask; m_ports[0] would be null or left over from a closed
    // client.
    if (m_bufferCount == 0)
        return;
    jack_latency_range_t range{};
    jack_port_get_latency_range(m_ports[0], JackPlaybackLatency, &range);
    // The range covers all paths to the outputs; its maximum is the longest one.
    m_outputLatency = int(range.max);
    m_mixer->SetOutputLatency(m_outputLatency);
}

void CAsioDevice::OnLatency(int mode, void* self)
{
    // The library also announces capture latency, which has no bearing on playback.
    if (mode == int(JackPlaybackLatency))
        static_cast<CAsioDevice*>(self)->ReadOutputLatency();
}

// Only marks the loss and logs it. The client handle stays until Close, which sees m_lost and
// skips the deactivation.
void CAsioDevice::OnShutdown(int, const char* reason, void* self)
{
    auto* device = static_cast<CAsioDevice*>(self);
    device->m_lost.store(1);
    device->m_mixer->SetDeviceLost();
    LogLine("JACK server \"%s\" went away (%s); its outputs stop", device->m_driverName.c_str(), reason ? reason : "");
}

namespace {

// What a close left to a thread of its own tells the waiting caller.
struct CloseWait {
    std::mutex lock;
    std::condition_variable closed;
    bool done = false;
};

} // namespace

HRESULT CAsioDevice::Close()
{
    if (!m_client)
        return S_OK;
    // The handle and the started state are copied first, because the members are cleared before
    // the closing thread uses them. From here on a second Close finds no client and returns S_OK,
    // even if this one times out.
    jack_client_t* client = m_client;
    // A client the server dropped may only be closed: deactivating it touches what is gone.
    const int started = m_started && !m_lost.load();
    m_client = nullptr;
    m_started = 0;
    m_bufferCount = 0;
    m_buffersCreated = 0;
    // The closing thread keeps this object (whose callbacks the library may still call until
    // the client is closed) alive until the library has let go of it.
    auto wait = std::make_shared<CloseWait>();
    // Taken before the thread exists: after a timeout the caller may drop its own reference while
    // the thread still needs the object.
    AddRef();
    try {
        std::thread([this, client, started, wait] {
            if (started)
                jack_deactivate(client);
            jack_client_close(client);
            {
                std::lock_guard<std::mutex> guard(wait->lock);
                wait->done = true;
            }
            wait->closed.notify_all();
            // Comes last, as it may destroy the device; nothing after it touches a member.
            Release();
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be started, so the close runs on the caller and the reference meant for
        // the thread is given back here.
        if (started)
            jack_deactivate(client);
        jack_client_close(client);
        Release();
        return S_OK;
    }
    std::unique_lock<std::mutex> guard(wait->lock);
    // The predicate covers a thread that finished before the wait began, as well as spurious
    // wakeups.
    if (!wait->closed.wait_for(guard, std::chrono::milliseconds(kCloseWaitMs), [&] { return wait->done; })) {
        LogLine("JACK server \"%s\": the client did not close within %u ms; it closes later", m_driverName.c_str(),
                unsigned(kCloseWaitMs));
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CAsioDevice::AttachOutput(CPlayerOutputAsio* output)
{
    return output ? output->SetMixer(m_mixer) : E_INVALIDARG;
}

std::string CAsioDevice::GetClientName() const
{
    return m_client ? jack_get_client_name(m_client) : "";
}

unsigned long CAsioDevice::GetCallbackThread() const
{
    return m_client && m_started ? static_cast<unsigned long>(jack_client_thread_id(m_client)) : 0;
}

int CAsioDevice::Process(unsigned frames, void* self)
{
    auto* device = static_cast<CAsioDevice*>(self);
    const DWORD size = SampleSize(kAsioSampleFloat32);
    for (int i = 0; i < device->m_bufferCount; ++i) {
        ASIO_RENDER_ENTRY& entry = device->m_entries[i];
        // Fetched anew in every cycle, because JACK does not promise the same buffer address from
        // one cycle to the next.
        entry.buffer = jack_port_get_buffer(device->m_ports[i], frames);
        entry.frames = frames;
        // A period of 256 frames at 4 bytes per float sample gives 1024 bytes.
        entry.bytes = frames * size;
        entry.channel = device->m_channels[i];
        entry.done = 0;
        entry.sampleType = kAsioSampleFloat32;
    }
    jack_nframes_t cycleFrames = 0;
    jack_time_t startUs = 0, nextUs = 0;
    float periodUs = 0;
    // Set before Render, since the outputs read the times while it runs. If the query fails, the
    // mixer keeps the times of an earlier cycle.
    if (jack_get_cycle_times(device->m_client, &cycleFrames, &startUs, &nextUs, &periodUs) == 0)
        device->m_mixer->SetCycleTimes(startUs, nextUs);
    device->m_mixer->Render(device->m_entries, device->m_bufferCount);
    // Relaxed is enough for a plain counter that orders no other data.
    device->m_processedFrames.fetch_add(frames, std::memory_order_relaxed);
    return 0;
}

// The mixer's blocks must grow with the period, or Render would find them too small and play
// silence.
int CAsioDevice::OnBufferSize(unsigned frames, void* self)
{
    auto* device = static_cast<CAsioDevice*>(self);
    device->m_bufferFrames = frames;
    device->m_mixer->SetDriverFormat(device->m_sampleRate, kAsioSampleFloat32, device->m_outputLatency, frames);
    return 0;
}

int CAsioDevice::OnXrun(void* self)
{
    static_cast<CAsioDevice*>(self)->m_xruns.fetch_add(1);
    return 0;
}
