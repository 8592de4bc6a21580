/*
 * Pulls PCM blocks from the input on a paced thread, encodes each block once per writer and hands
 * the finished packets to that writer's server. The setters only store values; Open reads them,
 * builds the writers through SetUpWriter and starts Run last. Run then owns the pacing and calls
 * WriteBlock, while Play and Stop steer it through atomic flags, and Wake cuts its sleep short.
 * The writer list has no lock: it is filled before the thread starts and cleared only after Close
 * has joined it.
 */
#include "CPlayerOutputAsfCast.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "CWmaFileEncoder.h"

namespace {

using Clock = std::chrono::steady_clock;

// A thread held up longer than this (in seconds of stream) skips ahead instead of bursting.
constexpr ULONGLONG kResyncSeconds = 1;

// Each UTF-16 unit outside ASCII becomes '?', so such an address is not silently shortened into a
// different one; the server's numeric address lookup refuses it at Open.
std::string Narrow(const CCVString& text)
{
    std::string out;
    for (char16_t c : text.View())
        out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

// The host part of the address listeners use: the machine's name for every interface.
std::string UrlHost(const std::string& bindAddress)
{
    if (bindAddress == "0.0.0.0" || bindAddress == "::") {
        // The zeroed buffer and the length of one less keep the name terminated even if
        // gethostname cuts it.
        char name[256] = {};
        if (::gethostname(name, sizeof(name) - 1) == 0 && name[0] != '\0')
            return name;
        return "localhost";
    }
    // A colon means an IPv6 address, which needs brackets to keep its own colons apart from the
    // port: "::1" gives "[::1]".
    if (bindAddress.find(':') != std::string::npos)
        return "[" + bindAddress + "]";
    return bindAddress;
}

} // namespace

std::atomic<long> CPlayerOutputAsfCast::s_liveObjects{0};

CPlayerOutputAsfCast::CPlayerOutputAsfCast() : CUnknown(nullptr)
{
    s_liveObjects.fetch_add(1);
}

CPlayerOutputAsfCast::~CPlayerOutputAsfCast()
{
    // The thread uses m_input until it is joined, so Close must come before the Release.
    Close();
    if (m_input != nullptr)
        m_input->Release();
    s_liveObjects.fetch_sub(1);
}

HRESULT CPlayerOutputAsfCast::NondelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    // Each cast picks the base whose vtable the caller expects; the two interface bases have
    // different addresses inside the object.
    if (IsEqualGUID(riid, IID_IPlayerOutput))
        return FinishQI(static_cast<IPlayerOutput*>(this), ppv);
    if (IsEqualGUID(riid, IID_IPlayerOutputAsfCast))
        return FinishQI(static_cast<IPlayerOutputAsfCast*>(this), ppv);
    return CUnknown::NondelegatingQueryInterface(riid, ppv);
}

HRESULT CPlayerOutputAsfCast::IsOpen()
{
    // S_FALSE passes SUCCEEDED, so callers must compare with S_OK, here and in IsPlaying.
    return m_inputReady.load() ? S_OK : S_FALSE;
}

HRESULT CPlayerOutputAsfCast::IsPlaying()
{
    return m_delivering.load() ? S_OK : S_FALSE;
}

HRESULT CPlayerOutputAsfCast::SetBufferSize(DWORD)
{
    return S_FALSE;
}

HRESULT CPlayerOutputAsfCast::SetProfile(DWORD profile)
{
    // Any number is accepted here; Open looks it up, so a change leaves running writers as they
    // are.
    m_profile = profile;
    return S_OK;
}

HRESULT CPlayerOutputAsfCast::AddTrack(ULONGLONG, const CCVString*, const CCVString*, const CCVString*)
{
    return S_FALSE;
}

HRESULT CPlayerOutputAsfCast::OpenFile(const CCVString*, BOOL)
{
    return S_FALSE;
}

HRESULT CPlayerOutputAsfCast::RemoveInput(IPlayerInput*)
{
    return S_FALSE;
}

HRESULT CPlayerOutputAsfCast::SetCallback(IProgressStatus*)
{
    return S_FALSE;
}

HRESULT CPlayerOutputAsfCast::ToggleSharedRender()
{
    return E_NOTIMPL;
}

HRESULT CPlayerOutputAsfCast::SetInput(IPlayerInput* input, int)
{
    if (m_input != nullptr)
        return E_FAIL;
    if (input == nullptr)
        return E_INVALIDARG;
    // This reference is held until the destructor. RemoveInput does not give it up, so an object
    // keeps one input for life.
    input->AddRef();
    m_input = input;
    return S_OK;
}

HRESULT CPlayerOutputAsfCast::GetProfile(int index, DWORD* profile, CCVString* name, DWORD* extra)
{
    // The list is built on the first call and kept. There is no lock, so calls must stay on the
    // owner's thread.
    if (!m_profilesBuilt) {
        m_profiles = WebcastProfileList::BuildFromTable();
        m_profilesBuilt = true;
    }
    // The negative test comes first because the cast would turn -1 into a huge index.
    if (index < 0 || size_t(index) >= m_profiles.size())
        return E_FAIL;
    const WEBCAST_PROFILE& entry = m_profiles[size_t(index)];
    if (profile != nullptr)
        *profile = entry.number;
    if (name != nullptr)
        *name = CCVString(std::u16string_view(entry.name));
    if (extra != nullptr)
        *extra = entry.bitRate;
    return S_OK;
}

HRESULT CPlayerOutputAsfCast::SetPort(unsigned port)
{
    m_port = port;
    return S_OK;
}

HRESULT CPlayerOutputAsfCast::GetPort(unsigned* port)
{
    if (port == nullptr)
        return E_POINTER;
    *port = m_port;
    return S_OK;
}

HRESULT CPlayerOutputAsfCast::GetURL(CCVString* url)
{
    if (url == nullptr)
        return E_POINTER;
    *url = CCVString(m_url.c_str(), int(m_url.size()));
    return S_OK;
}

HRESULT CPlayerOutputAsfCast::SetBindAddress(const CCVString* address)
{
    if (address == nullptr)
        return E_INVALIDARG;
    m_bindAddress = Narrow(*address);
    return S_OK;
}

std::string CPlayerOutputAsfCast::ListenerUrl(const std::string& hostUrl)
{
    std::string head = hostUrl.substr(0, 4);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return head == "http" ? "mms" + hostUrl.substr(4) : hostUrl;
}

HRESULT CPlayerOutputAsfCast::SetUpWriter(const WMA_PROFILE* profile, unsigned portOffset,
                                          std::unique_ptr<WEBCAST_WRITER>* result)
{
    if (profile == nullptr)
        return E_FAIL;
    auto writer = std::make_unique<WEBCAST_WRITER>();
    HRESULT hr = writer->encoder.Open(*profile, m_format);
    // A format the encoder refuses is reported as E_FAIL, which leaves E_INVALIDARG from this
    // method to mean a bad address or port from the server.
    if (FAILED(hr))
        return hr == E_INVALIDARG ? E_FAIL : hr;
    if (portOffset == 0)
        m_inputReady.store(true);
    // About kBacklogSeconds of stream: the data packets' rate is set by the codec frames each
    // packet holds.
    const ULONGLONG packetsPerSecond =
        (ULONGLONG(profile->sampleRate) + CWmaFileEncoder::kFramesPerPacket * 2048 - 1) /
        (CWmaFileEncoder::kFramesPerPacket * 2048);
    const size_t chunkBytes = writer->encoder.GetPacketSize() + 12;
    // The header is counted because it waits in the same listener queue as the packets. At 3
    // packets a second the queue has room for 6; at 1 a second it would be 2, so the floor of 4
    // applies.
    const size_t backlog = writer->encoder.GetHeader().size() + 64 +
                           size_t(std::max<ULONGLONG>(4, kBacklogSeconds * packetsPerSecond)) * chunkBytes;
    // With 7007 the second writer gets 7008. With 0 it must ask for 0 again, since adding the
    // offset would request port 1. With 65535 it gets 65536, which the server refuses.
    const unsigned port = m_port == 0 && portOffset != 0 ? 0 : m_port + portOffset;
    hr = writer->server.Open(m_bindAddress, port, writer->encoder.GetHeader(), backlog);
    if (FAILED(hr))
        return hr;
    // Open clears the URL beforehand, so the first writer sets it and the second leaves it alone.
    // The port comes from the server because m_port may be 0.
    if (m_url.empty())
        m_url = ListenerUrl("http://" + UrlHost(m_bindAddress) + ":" + std::to_string(writer->server.GetPort()));
    *result = std::move(writer);
    return S_OK;
}

HRESULT CPlayerOutputAsfCast::Open()
{
    if (m_thread.joinable())
        return E_UNEXPECTED;
    if (m_input == nullptr)
        return E_FAIL;
    WAVEFORMATEX format{};
    // Zero values are refused because Run divides by both the block alignment and the sample rate.
    if (FAILED(m_input->GetFormat(&format)) || format.nBlockAlign == 0 || format.nSamplesPerSec == 0)
        return E_FAIL;
    m_format = format;
    m_url.clear();

    std::unique_ptr<WEBCAST_WRITER> main;
    HRESULT hr = SetUpWriter(WmaProfileTable::GetAt(WebcastProfileList::MainIndex(m_profile)), 0, &main);
    if (FAILED(hr)) {
        // SetUpWriter sets the flag before the server has started to listen, so a failure after
        // that point has to take it back.
        m_inputReady.store(false);
        m_url.clear();
        return hr;
    }
    m_writers.push_back(std::move(main));
    const DWORD second = WebcastProfileList::SecondIndex(m_profile);
    if (second != WebcastProfileList::kNoSecondStream) {
        std::unique_ptr<WEBCAST_WRITER> extra;
        // If this fails, the thread below still starts with one writer and the failure is
        // returned. The output is then open, and another Open gives E_UNEXPECTED until Close.
        hr = SetUpWriter(WmaProfileTable::GetAt(second), 1, &extra);
        if (SUCCEEDED(hr))
            m_writers.push_back(std::move(extra));
    }
    m_stop.store(false);
    m_thread = std::thread(&CPlayerOutputAsfCast::Run, this);
    return hr;
}

HRESULT CPlayerOutputAsfCast::Play()
{
    // Only a request is recorded; Run grants it once the input reports ready and tests again on
    // each pass until then.
    if (!m_delivering.load())
        m_startRequested.store(true);
    Wake();
    return S_OK;
}

HRESULT CPlayerOutputAsfCast::Stop()
{
    // Run goes on after this: WriteBlock sees the cleared flag and encodes silence, so listeners
    // stay connected.
    m_delivering.store(false);
    if (m_input != nullptr)
        m_input->SetActive(FALSE);
    return S_OK;
}

HRESULT CPlayerOutputAsfCast::Close()
{
    // The stop flag is set before Wake so that the woken thread sees it. A second Close finds
    // nothing to join and no writers, and does no harm.
    if (m_thread.joinable()) {
        m_stop.store(true);
        Wake();
        m_thread.join();
    }
    for (auto& writer : m_writers)
        writer->server.Close();
    m_writers.clear();
    m_inputReady.store(false);
    m_delivering.store(false);
    return S_OK;
}

void CPlayerOutputAsfCast::Wake()
{
    {
        std::lock_guard<std::mutex> hold(m_wakeLock);
        // The flag outlives the notification: a wake that comes while the thread is encoding makes
        // its next wait return at once instead of being lost.
        m_kicked = true;
    }
    m_wake.notify_all();
}

CWebcastServer* CPlayerOutputAsfCast::GetServerForTest(size_t writer)
{
    // The pointer is valid until Close, which destroys the writers.
    return writer < m_writers.size() ? &m_writers[writer]->server : nullptr;
}

long long CPlayerOutputAsfCast::GetEncoderCpuNanosForTest()
{
    clockid_t clock;
    timespec now{};
    if (!m_thread.joinable() || pthread_getcpuclockid(m_thread.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &now) != 0)
        return -1;
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void CPlayerOutputAsfCast::WriteBlock(std::vector<BYTE>& block, std::vector<std::string>& packets)
{
    // A failed read is replaced by silence as well, so the stream never has a gap. Zero bytes are
    // silence in both 16-bit PCM and float.
    if (!m_delivering.load() || FAILED(m_input->Read(block.data(), DWORD(block.size()))))
        std::memset(block.data(), 0, block.size());
    // Each block is rendered once; every writer encodes the same bytes.
    for (auto& writer : m_writers) {
        packets.clear();
        // A writer that fails misses this block, but the others still get it.
        if (FAILED(writer->encoder.Write(block.data(), DWORD(block.size()), packets)))
            continue;
        for (const std::string& packet : packets)
            writer->server.Publish(packet);
    }
}

void CPlayerOutputAsfCast::Run()
{
    // Run has a single way out of its loop, so this call is matched by EndOutput, on the same
    // thread.
    m_input->BeginOutput();
    const ULONGLONG align = m_format.nBlockAlign;
    const ULONGLONG bytesPerSecond = ULONGLONG(m_format.nSamplesPerSec) * align;
    std::vector<BYTE> block(size_t(std::max<ULONGLONG>(align, kBlockBytes / align * align)));
    std::vector<std::string> packets;
    const Clock::time_point start = Clock::now();
    // Stream bytes due by a time: whole frames since the start.
    auto dueBytes = [&](Clock::time_point at) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at - start).count();
        return ULONGLONG(ns) * m_format.nSamplesPerSec / 1000000000ull * align;
    };
    ULONGLONG position = 0;
    while (!m_stop.load()) {
        const ULONGLONG due = dueBytes(Clock::now());
        // At 44100 Hz with 4-byte frames the limit is 176400 bytes. Beyond that the missed stretch
        // is skipped and a single block follows.
        if (due > position + kResyncSeconds * bytesPerSecond)
            position = due;
        // A 65536-byte block at that rate lasts about 371 ms. Two go out almost at once after the
        // start, then one for each block's worth of time.
        if (position <= due + kLeadBytes) {
            WriteBlock(block, packets);
            position += block.size();
        }
        if (m_delivering.load()) {
            // The branches exclude each other and come after the write, so a granted Play is first
            // heard in the next block.
            m_input->SetOutputLatency(0);
        } else if (m_startRequested.load() && m_input->IsReady() == S_OK) {
            m_startRequested.store(false);
            m_delivering.store(true);
            m_input->SetActive(TRUE);
        }
        if (position > dueBytes(Clock::now()) + kLeadBytes) {
            // Sleep until the stream is due again (or a Play or Close wakes the thread).
            const ULONGLONG frames = (position - kLeadBytes) / align;
            const Clock::time_point next =
                start + std::chrono::nanoseconds(frames * 1000000000ull / m_format.nSamplesPerSec + 1);
            std::unique_lock<std::mutex> hold(m_wakeLock);
            m_wake.wait_until(hold, next, [this] { return m_kicked || m_stop.load(); });
            m_kicked = false;
        }
    }
    m_input->EndOutput();
}
