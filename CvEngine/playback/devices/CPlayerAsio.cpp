#include "CPlayerAsio.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "CAsioDevice.h"
#include "CLogFile.h"
#include "CPlayerOutputAsio.h"
#include "Utf.h"

namespace {

constexpr const char* kClientName = "Corvantide Mix";

CCVString ToCv(const std::string& utf8)
{
    const std::u16string text = Utf8ToUtf16(utf8);
    return CCVString(text.c_str());
}

std::string ToUtf8(const CCVString& text)
{
    return Utf16ToUtf8(std::u16string_view(text.GetText(), size_t(text.GetLength())));
}

// How long a device list waits for a JACK server to take a client and name its ports.
constexpr auto kProbeWait = std::chrono::seconds(5);
// How long the player's end waits for its probes to close their clients before it leaves a
// probe whose close blocks to end on its own.
constexpr auto kProbeEndWait = std::chrono::seconds(10);

} // namespace

// What one look at a server found: whether a client could be opened, and its output ports;
// and whether the probe's thread has closed its client and is about to return.
struct CPlayerAsio::ServerProbe {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    bool open = false;
    bool finished = false;
    std::vector<std::string> channelNames;
    std::thread thread;
};

// Opens a client on the server on a thread of its own and reads its output port names. The
// caller waits for the answer only, never for the client's close: libjack's close can block
// for good on a server that stopped answering, and a device list must not hang the program
// with it. A probe that does not answer in time counts as no server. Finished probes are
// joined at the next probe and at the player's end, so no thread of ours outlives the player
// unless libjack holds it.
bool CPlayerAsio::ProbeServer(const std::string& server, std::vector<std::string>* channelNames)
{
    JoinFinishedProbes();
    auto probe = std::make_shared<ServerProbe>();
    try {
        probe->thread = std::thread([probe, server] {
            CAsioDevice* device = new CAsioDevice;
            const bool open = SUCCEEDED(device->Open(server, "Corvantide device list"));
            {
                std::lock_guard<std::mutex> guard(probe->lock);
                probe->open = open;
                if (open)
                    probe->channelNames = device->GetOutputChannelNames();
                probe->done = true;
            }
            probe->changed.notify_all();
            device->Release();
            {
                std::lock_guard<std::mutex> guard(probe->lock);
                probe->finished = true;
            }
            probe->changed.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    m_probes.push_back(probe);
    std::unique_lock<std::mutex> guard(probe->lock);
    if (!probe->changed.wait_for(guard, kProbeWait, [&] { return probe->done; })) {
        LogLine("JACK server \"%s\" did not answer the device list in time", server.c_str());
        return false;
    }
    if (channelNames != nullptr)
        *channelNames = probe->channelNames;
    return probe->open;
}

void CPlayerAsio::JoinFinishedProbes()
{
    for (auto it = m_probes.begin(); it != m_probes.end();) {
        bool finished;
        {
            std::lock_guard<std::mutex> guard((*it)->lock);
            finished = (*it)->finished;
        }
        if (finished) {
            (*it)->thread.join();
            it = m_probes.erase(it);
        } else {
            ++it;
        }
    }
}

void CPlayerAsio::EndProbes()
{
    const auto deadline = std::chrono::steady_clock::now() + kProbeEndWait;
    for (const std::shared_ptr<ServerProbe>& probe : m_probes) {
        bool finished;
        {
            std::unique_lock<std::mutex> guard(probe->lock);
            finished = probe->changed.wait_until(guard, deadline, [&] { return probe->finished; });
        }
        if (finished) {
            probe->thread.join();
        } else {
            LogLine("a JACK device-list probe is still closing its client; it ends on its own");
            probe->thread.detach();
        }
    }
    m_probes.clear();
}


CPlayerAsio::CPlayerAsio() = default;

CPlayerAsio::~CPlayerAsio()
{
    CloseDevice();
    EndProbes();
}

std::string CPlayerAsio::DefaultServerName()
{
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name && *name ? name : "default";
}

void CPlayerAsio::CloseIfLost()
{
    // libjack keeps state of the whole process: a client the server dropped is closed before
    // any new client is opened (a probe or a device), or its close would touch what the new
    // one set up.
    if (IsDeviceLost())
        CloseDevice();
}

HRESULT CPlayerAsio::LoadDriverList()
{
    CloseIfLost();
    m_drivers.clear();
    const std::string server = DefaultServerName();
    if (ProbeServer(server, nullptr))
        m_drivers.push_back(server);
    m_listLoaded = true;
    m_rebuild = 1;
    return S_OK;
}

void CPlayerAsio::BuildChannelPairs(const CCVString& driverName, const std::vector<std::string>& channelNames,
                                    std::vector<ASIO_CHANNELPAIR>* pairs)
{
    int pair = 0;
    for (size_t k = 0; k + 1 < channelNames.size(); k += 2) {
        ASIO_CHANNELPAIR entry;
        entry.driverName = driverName;
        const std::string& first = channelNames[k];
        const std::string& second = channelNames[k + 1];
        if (first == second)
            entry.pairName = ToCv(first);
        else
            entry.pairName.Format(u"%s - %s", ToCv(first).GetText(), ToCv(second).GetText());
        entry.pair = pair++;
        entry.first = int(k);
        entry.second = int(k + 1);
        pairs->push_back(entry);
    }
}

void CPlayerAsio::RebuildIfFlagged()
{
    if (!m_rebuild)
        return;
    CloseIfLost();
    m_rebuild = 0;
    m_pairs.clear();
    for (const std::string& driver : m_drivers) {
        std::vector<std::string> channelNames;
        if (ProbeServer(driver, &channelNames))
            BuildChannelPairs(ToCv(driver), channelNames, &m_pairs);
    }
}

HRESULT CPlayerAsio::GetChannelPairName(int index, int* id, CCVString* name)
{
    if (!m_listLoaded)
        return E_FAIL;
    RebuildIfFlagged();
    if (index < 0 || size_t(index) >= m_pairs.size())
        return S_FALSE;
    *id = index;
    name->Format(u"%s - %s", m_pairs[size_t(index)].driverName.GetText(), m_pairs[size_t(index)].pairName.GetText());
    return S_OK;
}

int CPlayerAsio::GetOutputName(int index, CCVString* name, WORD* pair)
{
    RebuildIfFlagged();
    if (index < 0 || size_t(index) >= m_pairs.size())
        return 1;
    *name = m_pairs[size_t(index)].driverName;
    *pair = WORD(m_pairs[size_t(index)].pair);
    return 0;
}

int CPlayerAsio::FindOutput(const CCVString& name, WORD pair, int* index)
{
    RebuildIfFlagged();
    for (size_t i = 0; i < m_pairs.size(); ++i) {
        if (m_pairs[i].driverName.Equals(name.GetText()) && m_pairs[i].pair == pair) {
            *index = int(i);
            return 0;
        }
    }
    *index = 0;
    return 1;
}

HRESULT CPlayerAsio::OpenDevice(const CCVString& name, const std::vector<WORD>& pairs)
{
    RebuildIfFlagged();
    CloseDevice();
    std::vector<int> channels;
    for (const ASIO_CHANNELPAIR& entry : m_pairs) {
        if (!entry.driverName.Equals(name.GetText()))
            continue;
        for (WORD p : pairs) {
            if (entry.pair == p) {
                channels.push_back(entry.first);
                channels.push_back(entry.second);
            }
        }
    }
    m_device = new CAsioDevice;
    bool known = false;
    for (const std::string& driver : m_drivers)
        known = known || ToCv(driver).Equals(name.GetText());
    if (!known || FAILED(m_device->Open(ToUtf8(name), kClientName))) {
        CloseDevice(); // no device rather than one that is not open
        return E_FAIL;
    }
    // Without buffers the device still starts; no callback then renders.
    m_device->SetupChannels(channels);
    const HRESULT started = m_device->Start();
    if (FAILED(started))
        CloseDevice();
    return started;
}

BOOL CPlayerAsio::IsDeviceLost() const
{
    return m_device && m_device->IsLost() ? TRUE : FALSE;
}

void CPlayerAsio::CloseDevice()
{
    if (m_device) {
        m_device->Close();
        m_device->Release();
        m_device = nullptr;
    }
}

HRESULT CPlayerAsio::CreateOutput(const CCVString& name, WORD pair, IPlayerInput* input, DWORD bufferBytes,
                                  CPlayerOutputAsio** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    RebuildIfFlagged();
    const ASIO_CHANNELPAIR* found = nullptr;
    for (const ASIO_CHANNELPAIR& entry : m_pairs) {
        if (entry.driverName.Equals(name.GetText()) && entry.pair == pair)
            found = &entry;
    }
    if (!found || found->first < 0 || found->second < 0 || !m_device)
        return E_FAIL;
    auto* output = new CPlayerOutputAsio(found->first, found->second);
    m_device->AttachOutput(output);
    output->SetBufferSize(bufferBytes);
    output->SetInput(input, 0);
    output->Open();
    if (output->IsOpen() != S_OK) {
        output->Close(); // detaches from the mixer
        output->Release();
        return E_FAIL;
    }
    *out = output;
    return S_OK;
}
