// Helpers of the webcast tests: a fake mix input with clicks, a client of libavformat's mmsh
// protocol that decodes the stream in-process, plain TCP clients, and free loopback ports.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "IPlayerInput.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace AsfCasterTest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr DWORD kBytesPerSecond = kRate * 4;

// 16-bit stereo 44100 Hz: silence with a click (kClickFrames of full-ish scale) every
// clickSpacing frames of its own stream, first at frame clickSpacing / 2.
class FakeInput final : public IPlayerInput {
public:
    static constexpr int kClickFrames = 8;

    explicit FakeInput(int clickSpacing = kRate / 4) : m_spacing(clickSpacing) {}

    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override { return ULONG(--m_refs); }

    HRESULT GetFormat(WAVEFORMATEX* format) override;
    HRESULT Read(BYTE* buffer, DWORD bytes) override;
    HRESULT SetOutputLatency(ULONGLONG) override { return S_OK; }
    HRESULT SetActive(BOOL active) override;
    HRESULT ReservedA() override { return S_OK; }
    HRESULT BeginOutput() override { ++m_begun; return S_OK; }
    HRESULT EndOutput() override { ++m_ended; return S_OK; }
    HRESULT GetLength(ULONGLONG* bytes) override { *bytes = 0; return S_OK; }
    HRESULT IsReady() override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_readyQuestions;
        m_changed.notify_all();
        return m_ready.load() ? S_OK : S_FALSE;
    }
    HRESULT Detach() override { return S_OK; }
    HRESULT ReservedB() override { return S_OK; }
    HRESULT ReservedC() override { return S_OK; }
    HRESULT ReservedD() override { return S_OK; }
    HRESULT GetRestartState() override { return S_OK; }
    HRESULT SetSampleFormat(int) override { return S_OK; }
    HRESULT GetMasterGain(float* gain) override { *gain = 0; return S_OK; }
    HRESULT SetMasterGain(float) override { return S_OK; }

    void SetReady(bool ready) { m_ready.store(ready); }
    // Waits until predicate (called under the input's lock) holds; false at the timeout.
    bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

    struct READ {
        Clock::time_point at;
        ULONGLONG before; // bytes read before this read
        DWORD bytes;
        bool active;
    };
    std::vector<READ> Reads();
    // These do not lock: WaitFor predicates use them.
    ULONGLONG BytesRead() const { return m_bytes.load(); }
    bool LastReadActive() const { return m_lastReadActive.load(); }
    int ActivationCount() const { return m_activations.load(); }
    long Refs() const { return m_refs.load(); }
    int EndCount() const { return m_ended.load(); }
    int ReadyQuestions() const { return m_readyQuestions.load(); }

private:
    const int m_spacing;
    std::atomic<long> m_refs{1};
    std::atomic<bool> m_ready{true};
    std::atomic<int> m_begun{0}, m_ended{0};
    std::mutex m_lock;
    std::condition_variable m_changed;
    ULONGLONG m_frames = 0; // frames produced
    bool m_active = false;
    std::atomic<ULONGLONG> m_bytes{0};
    std::atomic<bool> m_lastReadActive{false};
    std::atomic<int> m_activations{0};
    std::atomic<int> m_readyQuestions{0};
    std::vector<READ> m_reads;
};

// Decodes a webcast with libavformat's mmsh client, on the calling thread.
class MmshClient {
public:
    MmshClient();
    ~MmshClient();
    MmshClient(const MmshClient&) = delete;
    MmshClient& operator=(const MmshClient&) = delete;

    // Connects and reads the stream header; false on failure or timeout.
    bool Open(unsigned port, std::chrono::milliseconds timeout);
    // Decodes until done() holds (checked after each decoded frame) or the timeout; false at
    // the timeout or a failure.
    bool DecodeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Decodes until at least seconds more of audio arrived.
    bool DecodeSeconds(double seconds, std::chrono::milliseconds timeout);

    int Channels() const;
    int SampleRate() const;
    long long BitRate() const;
    const char* CodecName() const;
    // Decoded left channel (or mono), with the wall time each decoded frame arrived.
    std::vector<float> samples;
    std::vector<std::pair<size_t, Clock::time_point>> arrivals;

private:
    static int Interrupt(void* opaque);

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_stream = -1;
    Clock::time_point m_deadline;
};

// Positions (in frames) of clicks: runs of |x| above threshold at least minGap apart, each at
// its largest sample.
std::vector<size_t> FindClicks(const std::vector<float>& samples, float threshold, size_t minGap);

// A loopback port p with p + 1 also free at the time of the call.
unsigned FreePortPair();

// A blocking TCP connection to 127.0.0.1:port; -1 on failure.
int ConnectLoopback(unsigned port, int receiveBuffer = 0);
bool SendAll(int fd, const std::string& bytes);
// Reads until predicate(received) holds, the peer closes or the timeout; returns predicate's
// last answer.
bool ReceiveUntil(int fd, std::string& received, const std::function<bool(const std::string&)>& predicate,
                  std::chrono::milliseconds timeout);
// True when the peer closed (end of stream or reset) within the timeout; what it sent before is
// appended to received.
bool WaitClosed(int fd, std::chrono::milliseconds timeout, std::string* received = nullptr);

} // namespace AsfCasterTest
