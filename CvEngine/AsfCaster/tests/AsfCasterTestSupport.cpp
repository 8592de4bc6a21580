/*
 * Implements both ends of a webcast test. FakeInput produces a click signal from a running frame
 * count and logs its reads, while MmshClient connects over loopback and collects decoded samples
 * with arrival times; FindClicks then locates the clicks in those samples. FakeInput's log and
 * frame count are guarded by its lock, and its changes wake WaitFor. The socket helpers work on
 * plain descriptors that the caller closes.
 */
#include "AsfCasterTestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace AsfCasterTest {

HRESULT FakeInput::GetFormat(WAVEFORMATEX* format)
{
    *format = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, kRate, kBytesPerSecond, 4, 16, 0};
    return S_OK;
}

HRESULT FakeInput::Read(BYTE* buffer, DWORD bytes)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const ULONGLONG before = m_bytes.load();
    m_reads.push_back({Clock::now(), before, bytes, m_active});
    for (DWORD i = 0; i + 4 <= bytes; i += 4, ++m_frames) {
        // The frame count runs on across reads, so click positions do not depend on block sizes.
        // With a spacing of 44100 the phase reaches zero at frame 22050, and frames 22050 to 22057
        // carry the click.
        const ULONGLONG phase = (m_frames + ULONGLONG(m_spacing) / 2) % ULONGLONG(m_spacing);
        const int16_t v = phase < kClickFrames ? int16_t(29000) : int16_t(0);
        for (int c = 0; c < 2; ++c) {
            buffer[i + DWORD(c) * 2] = BYTE(v & 0xFF);
            buffer[i + DWORD(c) * 2 + 1] = BYTE((v >> 8) & 0xFF);
        }
    }
    // Published after the buffer is filled and while the lock is held, so a WaitFor predicate sees
    // the byte count and the active flag of the same read.
    m_bytes.store(before + bytes);
    m_lastReadActive.store(m_active);
    m_changed.notify_all();
    return S_OK;
}

HRESULT FakeInput::SetActive(BOOL active)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_active = active != FALSE;
    // Counts activating calls, including one made while already active.
    if (m_active)
        ++m_activations;
    m_changed.notify_all();
    return S_OK;
}

// The predicate runs with m_lock held, so it must not call Reads, which would lock the same
// non-recursive mutex again.
bool FakeInput::WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, timeout, predicate);
}

std::vector<FakeInput::READ> FakeInput::Reads()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_reads;
}

MmshClient::MmshClient()
{
    avformat_network_init();
}

MmshClient::~MmshClient()
{
    // These calls accept null pointers, so destruction also works when Open was not called or
    // stopped halfway; a failed avformat_open_input has already freed the context and cleared
    // m_format.
    avcodec_free_context(&m_codec);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avformat_close_input(&m_format);
}

// libavformat polls this during blocking network calls, and a nonzero result aborts them. Open and
// DecodeUntil must therefore renew m_deadline before they start reading.
int MmshClient::Interrupt(void* opaque)
{
    return Clock::now() > static_cast<MmshClient*>(opaque)->m_deadline ? 1 : 0;
}

bool MmshClient::Open(unsigned port, std::chrono::milliseconds timeout)
{
    m_deadline = Clock::now() + timeout;
    m_format = avformat_alloc_context();
    // The context is allocated by hand because the callback has to be in place before
    // avformat_open_input connects.
    m_format->interrupt_callback = {&MmshClient::Interrupt, this};
    const std::string url = "mmsh://127.0.0.1:" + std::to_string(port) + "/";
    if (avformat_open_input(&m_format, url.c_str(), nullptr, nullptr) < 0)
        return false;
    for (unsigned i = 0; i < m_format->nb_streams; ++i)
        if (m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            m_stream = int(i);
    if (m_stream < 0)
        return false;
    const AVCodecParameters* parameters = m_format->streams[m_stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    m_codec = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    return m_codec != nullptr && avcodec_parameters_to_context(m_codec, parameters) >= 0 &&
           avcodec_open2(m_codec, codec, nullptr) >= 0;
}

bool MmshClient::DecodeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    m_deadline = Clock::now() + timeout;
    // Tested before a packet is read, so a condition that already holds returns true without
    // reading, and the frames of one packet are collected together before the next test.
    while (!done()) {
        if (Clock::now() > m_deadline || av_read_frame(m_format, m_packet) < 0)
            return false;
        if (m_packet->stream_index == m_stream && avcodec_send_packet(m_codec, m_packet) >= 0) {
            while (avcodec_receive_frame(m_codec, m_frame) >= 0) {
                // Relies on the decoder delivering planar float, where plane 0 holds just the
                // first channel; interleaved output would mix channels here.
                const auto* left = reinterpret_cast<const float*>(m_frame->data[0]);
                samples.insert(samples.end(), left, left + m_frame->nb_samples);
                // Stores the sample total including this frame: two frames of 2048 samples give
                // entries 2048 and 4096.
                arrivals.emplace_back(samples.size(), Clock::now());
            }
        }
        av_packet_unref(m_packet);
    }
    return true;
}

bool MmshClient::DecodeSeconds(double seconds, std::chrono::milliseconds timeout)
{
    // Counts from what is already decoded: at 44100 Hz, half a second asks for 22050 further
    // samples.
    const size_t target = samples.size() + size_t(seconds * SampleRate());
    return DecodeUntil([&] { return samples.size() >= target; }, timeout);
}

int MmshClient::Channels() const
{
    return m_codec != nullptr ? m_codec->ch_layout.nb_channels : 0;
}

int MmshClient::SampleRate() const
{
    return m_codec != nullptr ? m_codec->sample_rate : 0;
}

long long MmshClient::BitRate() const
{
    return m_codec != nullptr ? m_codec->bit_rate : 0;
}

const char* MmshClient::CodecName() const
{
    return m_codec != nullptr ? m_codec->codec->name : "";
}

std::vector<size_t> FindClicks(const std::vector<float>& samples, float threshold, size_t minGap)
{
    std::vector<size_t> clicks;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) < threshold)
            continue;
        // The gap is measured from the current peak, which moves when a larger sample replaces it.
        // With threshold 0.5 and minGap 100, values 0.6 at 50, 0.9 at 52 and 0.7 at 200 give
        // clicks at 52 and 200.
        if (!clicks.empty() && i < clicks.back() + minGap) {
            if (std::fabs(samples[i]) > std::fabs(samples[clicks.back()]))
                clicks.back() = i;
            continue;
        }
        clicks.push_back(i);
    }
    return clicks;
}

namespace {

// Port 0 lets the system choose. The returned socket is bound but not listening, and holds the
// port until the caller closes it.
int BindLoopback(unsigned port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

unsigned FreePortPair()
{
    // The first socket stays open while the next port is tried, and 65535 is skipped because it
    // has no successor. Both are closed before returning, so nothing reserves the pair afterwards;
    // 0 means that 50 attempts found none.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int first = BindLoopback(0);
        sockaddr_in bound{};
        socklen_t length = sizeof(bound);
        ::getsockname(first, reinterpret_cast<sockaddr*>(&bound), &length);
        const unsigned port = ntohs(bound.sin_port);
        const int second = port < 0xFFFF ? BindLoopback(port + 1) : -1;
        ::close(first);
        if (second >= 0) {
            ::close(second);
            return port;
        }
    }
    return 0;
}

int ConnectLoopback(unsigned port, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, because TCP settles its window scaling during the handshake.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        // send may take part of the data, hence the loop; MSG_NOSIGNAL makes a closed peer an
        // error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool ReceiveUntil(int fd, std::string& received, const std::function<bool(const std::string&)>& predicate,
                  std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    char buffer[8192];
    while (!predicate(received)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // A timeout and an interrupted poll both go back to the top, where the deadline decides.
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return predicate(received);
        received.append(buffer, size_t(n));
    }
    return true;
}

bool WaitClosed(int fd, std::chrono::milliseconds timeout, std::string* received)
{
    const auto deadline = Clock::now() + timeout;
    char buffer[8192];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        // End of stream shows up after buffered data has been read, so the loop keeps draining. A
        // reset counts as closed, while EINTR and EAGAIN just retry.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return true;
        if (n > 0 && received != nullptr)
            received->append(buffer, size_t(n));
    }
}

} // namespace AsfCasterTest
