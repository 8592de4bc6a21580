// The JACK outputs: driver-interface tables, channel pairs, the mixer's distribution, the
// lock-free ring under two threads, and play on the dummy servers (at the stream's rate and at
// 48000 Hz, resampled) with what the server receives checked by a client of the test's own.
// This program's operator new counts the allocations made on the server's callback thread.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>

#include "CAsioDevice.h"
#include "CAsioMixer.h"
#include "CPlayerAsio.h"
#include "CPlayerOutputAsio.h"
#include "CSampleRing.h"
#include "DeviceTestSupport.h"
#include "Utf.h"

using devicetest::MeasurePositionRate;
using devicetest::WaitFor;

// ThreadSanitizer's runtime owns operator new; its build runs only the concurrency suites, so
// there the replacement is left out and the count stays 0.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CV_NO_NEW_REPLACEMENT 1
#endif
#endif

namespace {
std::atomic<pthread_t> g_watchedThread{0};
std::atomic<int> g_callbackAllocations{0};

[[maybe_unused]] void* CountedAllocate(std::size_t size)
{
    const pthread_t watched = g_watchedThread.load(std::memory_order_relaxed);
    if (watched != 0 && pthread_equal(watched, pthread_self()))
        g_callbackAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
} // namespace

#ifndef CV_NO_NEW_REPLACEMENT
void* operator new(std::size_t size)
{
    if (void* p = CountedAllocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return CountedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return CountedAllocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
#endif

namespace {

std::string Utf8(const CCVString& s)
{
    return Utf16ToUtf8(s.GetText());
}

TEST(JackOutput, DriverInterfaceTables)
{
    struct SizeCase {
        int type;
        DWORD bytes;
    };
    static constexpr SizeCase kSizes[] = {{0, 2},  {16, 2}, {1, 3},  {17, 3}, {2, 4},  {3, 4},  {8, 4},  {11, 4},
                                          {18, 4}, {19, 4}, {24, 4}, {27, 4}, {4, 8},  {20, 8}, {5, 0},  {12, 0},
                                          {21, 0}, {28, 0}, {-1, 0}};
    for (const auto& c : kSizes)
        EXPECT_EQ(CAsioDevice::SampleSize(c.type), c.bytes) << c.type;
    struct MessageCase {
        long selector, value, answer;
    };
    static constexpr MessageCase kMessages[] = {{1, 1, 0}, {1, 2, 1}, {1, 3, 1}, {1, 4, 0}, {1, 5, 1}, {1, 9, 1},
                                                {1, 10, 0}, {2, 0, 2}, {3, 0, 1}, {4, 0, 0}, {5, 0, 1}, {7, 0, 1},
                                                {8, 0, 0}};
    for (const auto& c : kMessages)
        EXPECT_EQ(CAsioDevice::Message(c.selector, c.value), c.answer) << c.selector << "/" << c.value;
}

TEST(JackOutput, ChannelPairsFromChannelNames)
{
    struct PairCase {
        std::vector<std::string> channels;
        std::vector<std::string> names;
    };
    const PairCase kCases[] = {
        {{"L", "R"}, {"L - R"}},
        {{"Main", "Main"}, {"Main"}},
        {{"1", "2", "3", "4", "5"}, {"1 - 2", "3 - 4"}}, // the fifth channel is never used
        {{"only"}, {}},
    };
    for (const auto& c : kCases) {
        std::vector<ASIO_CHANNELPAIR> pairs;
        CPlayerAsio::BuildChannelPairs(CCVString(u"srv"), c.channels, &pairs);
        ASSERT_EQ(pairs.size(), c.names.size());
        for (size_t i = 0; i < pairs.size(); ++i) {
            EXPECT_EQ(Utf8(pairs[i].pairName), c.names[i]);
            EXPECT_EQ(pairs[i].pair, int(i));
            EXPECT_EQ(pairs[i].first, int(2 * i));
            EXPECT_EQ(pairs[i].second, int(2 * i + 1));
        }
    }
}

TEST(JackOutput, NoServerMeansNoPairs)
{
    const char* saved = std::getenv("JACK_DEFAULT_SERVER");
    const std::string restore = saved ? saved : "";
    setenv("JACK_DEFAULT_SERVER", "cv-no-such-server", 1);
    CPlayerAsio asio;
    CCVString name;
    int id = -1;
    EXPECT_EQ(asio.GetChannelPairName(0, &id, &name), E_FAIL); // no list read yet
    EXPECT_EQ(asio.LoadDriverList(), S_OK);
    EXPECT_FALSE(asio.IsAvailable());
    EXPECT_EQ(asio.GetChannelPairName(0, &id, &name), S_FALSE);
    EXPECT_EQ(asio.OpenDevice(CCVString(u"cv-no-such-server"), {0}), E_FAIL);
    CTestPlayerInput input;
    CPlayerOutputAsio* out = nullptr;
    EXPECT_EQ(asio.CreateOutput(CCVString(u"cv-no-such-server"), 0, &input, 52480, &out), E_FAIL);
    EXPECT_EQ(out, nullptr);
    if (saved)
        setenv("JACK_DEFAULT_SERVER", restore.c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
}

// Each device list opens a client on a thread of its own; the player's end joins those threads,
// so an engine shut down leaves no thread of the player behind (they closed their clients
// after answering, while the list went on).
TEST(JackOutput, DeviceListsLeaveNoThreadBehind)
{
    CV_USE_TEST_JACK();
    const auto threadCount = [] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
            ++n;
        return n;
    };
    const size_t before = threadCount();
    {
        CPlayerAsio asio;
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(asio.LoadDriverList(), S_OK);
            ASSERT_TRUE(asio.IsAvailable());
            int id = -1;
            CCVString name;
            EXPECT_EQ(asio.GetChannelPairName(0, &id, &name), S_OK);
        }
    }
    EXPECT_EQ(threadCount(), before);
}

// The mixer without a server: two outputs on pairs (0,1) and (2,3), entries for channels 0..4.
TEST(JackOutput, MixerPlacesEachOutputOnItsPairAndSharesOnRequest)
{
    constexpr DWORD kFrames = 256;
    CAsioMixer* mixer = new CAsioMixer;
    ASSERT_EQ(mixer->SetDriverFormat(44100, kAsioSampleFloat32, 0, kFrames), S_OK);
    CTestPlayerInput first(1), second(1);
    second.m_bytesRead.store(8 * 1000); // the second stream starts at frame 1000
    CPlayerOutputAsio* outputs[2] = {new CPlayerOutputAsio(0, 1), new CPlayerOutputAsio(2, 3)};
    CTestPlayerInput* inputs[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        outputs[i]->SetMixer(mixer);
        outputs[i]->SetBufferSize(14112);
        outputs[i]->SetInput(inputs[i], 0);
        ASSERT_EQ(outputs[i]->Open(), S_OK);
        outputs[i]->Play();
        // Rendering before the output's thread has filled its ring would take silence.
        ASSERT_TRUE(WaitFor([&] { return outputs[i]->IsDelivering(); }, 10000));
    }
    std::vector<float> buffers[5];
    ASIO_RENDER_ENTRY entries[5];
    auto render = [&] {
        for (int c = 0; c < 5; ++c) {
            buffers[c].assign(kFrames, 99.0f);
            entries[c].buffer = buffers[c].data();
            entries[c].bytes = kFrames * 4;
            entries[c].frames = kFrames;
            entries[c].channel = c;
            entries[c].sampleType = kAsioSampleFloat32;
        }
        EXPECT_EQ(mixer->Render(entries, 5), S_OK);
    };
    render();
    for (DWORD f = 0; f < kFrames; ++f) {
        EXPECT_EQ(buffers[0][f], CTestPlayerInput::LeftFloat(f));
        EXPECT_EQ(buffers[1][f], -CTestPlayerInput::LeftFloat(f));
        EXPECT_EQ(buffers[2][f], CTestPlayerInput::LeftFloat(1000 + f));
        EXPECT_EQ(buffers[3][f], -CTestPlayerInput::LeftFloat(1000 + f));
        EXPECT_EQ(buffers[4][f], 0.0f); // no output: silence
    }
    EXPECT_EQ(outputs[0]->ToggleSharedRender(), S_OK);
    render();
    for (DWORD f = 0; f < kFrames; ++f) {
        EXPECT_EQ(buffers[0][f], CTestPlayerInput::LeftFloat(kFrames + f));
        EXPECT_EQ(buffers[2][f], CTestPlayerInput::LeftFloat(kFrames + f)); // the first stream on both pairs
        EXPECT_EQ(buffers[3][f], -CTestPlayerInput::LeftFloat(kFrames + f));
    }
    // A stopped output's channels are silent.
    outputs[0]->Stop();
    mixer->ToggleShared();
    render();
    for (DWORD f = 0; f < kFrames; ++f) {
        EXPECT_EQ(buffers[0][f], 0.0f);
        EXPECT_EQ(buffers[2][f], CTestPlayerInput::LeftFloat(1000 + kFrames + f));
    }
    for (CPlayerOutputAsio* out : outputs) {
        EXPECT_EQ(out->GetUnderruns(), 0);
        out->Close();
        out->Release();
    }
    EXPECT_EQ(mixer->Release(), 0u);
    EXPECT_EQ(first.m_refs.load(), 1);
}

TEST(RingConcurrency, WriterAndReaderKeepEverySampleInOrder)
{
    struct RingCase {
        size_t capacity, writeChunk, readChunk;
    };
    static constexpr RingCase kCases[] = {{7, 3, 5}, {1024, 100, 256}, {3528, 512, 1}, {64, 64, 64}};
    for (const auto& c : kCases) {
        CSampleRing ring;
        ASSERT_TRUE(ring.Allocate(c.capacity));
        constexpr int kTotal = 200000;
        std::thread writer([&] {
            std::vector<float> chunk(c.writeChunk);
            int next = 0;
            while (next < kTotal) {
                size_t n = std::min<size_t>(c.writeChunk, size_t(kTotal - next));
                for (size_t i = 0; i < n; ++i)
                    chunk[i] = float(next + int(i));
                const size_t written = ring.Write(chunk.data(), n);
                next += int(written);
                if (written == 0)
                    std::this_thread::yield();
            }
        });
        std::vector<float> chunk(c.readChunk);
        int expected = 0, wrong = 0;
        while (expected < kTotal) {
            const size_t n = ring.Read(chunk.data(), c.readChunk);
            for (size_t i = 0; i < n; ++i)
                wrong += chunk[i] != float(expected++);
            if (n == 0)
                std::this_thread::yield();
        }
        writer.join();
        EXPECT_EQ(wrong, 0) << c.capacity;
        EXPECT_EQ(ring.GetAvailable(), 0u);
    }
}

// A discard drops what was written before it and nothing written after it, whenever the
// reader gets to it, so a restart never waits for the server's callback.
TEST(RingConcurrency, DiscardDropsOnlyWhatCameBeforeIt)
{
    CSampleRing ring;
    ASSERT_TRUE(ring.Allocate(100));
    float samples[40];
    for (int i = 0; i < 40; ++i)
        samples[i] = float(i);
    EXPECT_EQ(ring.Write(samples, 30), 30u);
    EXPECT_FALSE(ring.ServeDiscard()); // nothing asked
    ring.RequestDiscard();
    EXPECT_EQ(ring.Write(samples + 30, 10), 10u); // the new start, written before the reader ran
    std::vector<float> got(40, -1.0f);
    size_t n = 0;
    std::thread reader([&] {
        EXPECT_TRUE(ring.ServeDiscard());
        EXPECT_FALSE(ring.ServeDiscard()); // served once
        n = ring.Read(got.data(), got.size());
    });
    reader.join();
    ASSERT_EQ(n, 10u);
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(got[i], float(30 + i));
    EXPECT_EQ(ring.GetReadCount(), 40u);
    EXPECT_EQ(ring.GetFree(), 100u);
}

// A client of the test's own whose two inputs listen to the output's ports. It checks what
// the output delivered, not how the server paced it: the left channel must carry the counter
// frame after frame and the right its negation; silence (a period the output had nothing for,
// or the counter's own zero) is passed over, so only a frame lost, repeated or stale breaks the
// run. Each cycle's start (the server's frame time) and first value are kept for the latency
// test.
class CListener {
public:
    struct Cycle {
        jack_nframes_t start;
        float first;
    };
    static constexpr size_t kCycles = 1 << 14;

    // Listens to the ports out_1 and out_2 of client.
    bool Open(const std::string& server, const std::string& client)
    {
        jack_status_t status{};
        m_client = jack_client_open("cvlistener", jack_options_t(JackNoStartServer | JackServerName), &status,
                                    server.c_str());
        if (!m_client)
            return false;
        m_left = jack_port_register(m_client, "in_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        m_right = jack_port_register(m_client, "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_client, &CListener::Process, this);
        return m_left && m_right && jack_activate(m_client) == 0 &&
               jack_connect(m_client, (client + ":out_1").c_str(), jack_port_name(m_left)) == 0 &&
               jack_connect(m_client, (client + ":out_2").c_str(), jack_port_name(m_right)) == 0;
    }
    // The server's playback latency (frames from a cycle's buffer to the speaker).
    jack_nframes_t PlaybackLatency() const
    {
        jack_latency_range_t range{0, 0};
        if (jack_port_t* port = jack_port_by_name(m_client, "system:playback_1"))
            jack_port_get_latency_range(port, JackPlaybackLatency, &range);
        return range.max;
    }
    ~CListener()
    {
        if (m_client)
            jack_client_close(m_client);
    }
    static int Process(jack_nframes_t frames, void* self)
    {
        auto* me = static_cast<CListener*>(self);
        const auto* l = static_cast<const float*>(jack_port_get_buffer(me->m_left, frames));
        const auto* r = static_cast<const float*>(jack_port_get_buffer(me->m_right, frames));
        constexpr float kStep = 1.0f / 32768.0f;
        for (jack_nframes_t i = 0; i < frames; ++i) {
            if (r[i] != -l[i])
                me->m_mirrorBreaks.fetch_add(1, std::memory_order_relaxed);
            if (l[i] == 0.0f)
                continue;
            if (!me->m_started) {
                me->m_first.store(l[i]);
                me->m_started = true;
            } else {
                float expected = me->m_previous + kStep;
                if (expected > 1.0f - kStep / 2)
                    expected = kStep; // the counter's zero came between: passed over as silence
                if (std::fabs(l[i] - expected) > 1e-7f)
                    me->m_counterBreaks.fetch_add(1, std::memory_order_relaxed);
            }
            me->m_previous = l[i];
            me->m_frames.fetch_add(1, std::memory_order_relaxed);
        }
        const size_t n = me->m_cycleCount.load(std::memory_order_relaxed);
        me->m_cycles[n % kCycles] = {jack_last_frame_time(me->m_client), l[0]};
        me->m_cycleCount.store(n + 1, std::memory_order_release);
        return 0;
    }
    // The counter value heard at frame time f, with latency frames between a cycle's buffer and
    // the speaker: false when that cycle is not kept or was silent at its start.
    bool HeardAt(jack_nframes_t f, jack_nframes_t latency, jack_nframes_t period, double* counter) const
    {
        const size_t n = m_cycleCount.load(std::memory_order_acquire);
        const jack_nframes_t at = f - latency;
        for (size_t k = 2; k < std::min(n, kCycles - 2); ++k) { // the newest two may be in writing
            const Cycle c = m_cycles[(n - k) % kCycles];
            const jack_nframes_t into = at - c.start;
            if (into < period) {
                if (c.first == 0.0f)
                    return false;
                *counter = double(c.first) * 32768.0 + double(into);
                return true;
            }
        }
        return false;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_left = nullptr;
    jack_port_t* m_right = nullptr;
    bool m_started = false;
    float m_previous = 0;
    std::atomic<float> m_first{0.0f};
    std::atomic<long> m_frames{0};
    std::atomic<long> m_counterBreaks{0};
    std::atomic<long> m_mirrorBreaks{0};
    Cycle m_cycles[kCycles] = {};
    std::atomic<size_t> m_cycleCount{0};
};

struct JackPlayCase {
    const char* name;
    const char* serverVariable; // environment variable naming the server; JACK_DEFAULT_SERVER itself when null
    int sampleKind;
    double seconds;
    double deviceRate;
    bool exactCounter; // no resampling: the counter arrives unchanged
};

// The stream keeps its own rate against the server's: over a span, the stream position moves
// 44100/rate frames for every frame the server processed (counted by the server's callbacks,
// so a server that misses periods on a busy machine changes nothing), the listener hears the
// counter unbroken, and the callback never allocates.
//
// The position at each end of the span is a latency report of the output with the server's
// frame count read by the output thread right after it: no clock lies between the two, so
// neither a test thread nor an output thread that the machine holds up moves them apart (a
// position carried on by the clock from a report some 70 ms old, against a server that had
// stalled, once put the ratio 2% off). What remains is bounded: the report places the stream
// within the server's current cycle and its latency (up to a period plus the port's latency),
// and a callback may fall between the report and the count (a period either way): the two
// ends differ by at most three periods and the latency. The span is made long enough that
// this bound stays within the tolerance.
constexpr double kRateTolerance = 0.005;
TEST(JackOutput, PlaysAtTheServersPaceWithoutUnderrunsAndAllocatesNothingInTheCallback)
{
    CV_USE_TEST_JACK();
    static constexpr JackPlayCase kCases[] = {
        {"float at 44100", nullptr, 1, 10.0, 44100.0, true},
        {"16-bit at 44100", nullptr, 2, 3.0, 44100.0, true},
        {"float resampled to 48000", "CV_TEST_JACK48", 1, 6.0, 48000.0, false},
    };
    const std::string defaultServer = std::getenv("JACK_DEFAULT_SERVER") ? std::getenv("JACK_DEFAULT_SERVER") : "default";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const char* other = c.serverVariable ? std::getenv(c.serverVariable) : nullptr;
        if (c.serverVariable && !other) {
            std::printf("  skipped: %s is unset (test.sh starts the second server)\n", c.serverVariable);
            continue;
        }
        const std::string server = other ? other : defaultServer;
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        CPlayerAsio asio;
        ASSERT_EQ(asio.LoadDriverList(), S_OK);
        ASSERT_TRUE(asio.IsAvailable());
        int id = -1;
        CCVString pairName;
        ASSERT_EQ(asio.GetChannelPairName(0, &id, &pairName), S_OK);
        EXPECT_EQ(Utf8(pairName), server + " - playback_1 - playback_2");
        const CCVString serverName(Utf8ToUtf16(server).c_str());
        ASSERT_EQ(asio.OpenDevice(serverName, {0}), S_OK);
        EXPECT_EQ(asio.GetDevice()->GetSampleRate(), DWORD(c.deviceRate));

        CTestPlayerInput input(c.sampleKind);
        input.m_reportStamp = [device = asio.GetDevice()] { return device->GetProcessedFrames(); };
        CPlayerOutputAsio* out = nullptr;
        ASSERT_EQ(asio.CreateOutput(serverName, 0, &input, CPlayerOutput::RoundBufferSize(52480), &out), S_OK);
        CListener listener;
        ASSERT_TRUE(listener.Open(server, asio.GetDevice()->GetClientName()));
        g_callbackAllocations.store(0);
        g_watchedThread.store(pthread_t(asio.GetDevice()->GetCallbackThread()));
        ASSERT_NE(g_watchedThread.load(), pthread_t(0));

        EXPECT_EQ(out->Play(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return listener.m_frames.load() > c.deviceRate / 2; }, 30000));
        const int xruns0 = asio.GetDevice()->GetXruns();
        const long breaks0 = listener.m_counterBreaks.load();
        const long mirror0 = listener.m_mirrorBreaks.load();
        double p0 = 0, p1 = 0;
        ULONGLONG processed0 = 0, processed1 = 0;
        ASSERT_TRUE(input.LastReport(&p0, &processed0));
        // The span is counted in the server's own frames (however long it takes), and is at
        // least what keeps the bound on the two ends' placement within the tolerance.
        const double period = double(asio.GetDevice()->GetBufferFrames());
        const double bound = 3 * period + double(listener.PlaybackLatency());
        ASSERT_GT(period, 0);
        const ULONGLONG span = ULONGLONG(std::max(c.seconds * c.deviceRate, bound / kRateTolerance));
        ASSERT_TRUE(WaitFor([&] { return input.LastReport(&p1, &processed1) && processed1 - processed0 >= span; },
                            int(double(span) / c.deviceRate * 1000) * 10));
        const double processed = double(processed1 - processed0);
        const double ratio = (p1 - p0) / processed * c.deviceRate;
        std::printf("  %s: stream %.1f frames per second of server frames, output underruns %d, server overruns %d\n",
                    c.name, ratio, out->GetUnderruns(), asio.GetDevice()->GetXruns() - xruns0);
        EXPECT_NEAR(ratio, 44100.0, 44100.0 * kRateTolerance);
        EXPECT_EQ(out->GetUnderruns(), 0);
        EXPECT_EQ(g_callbackAllocations.load(), 0);
        EXPECT_GT(listener.m_frames.load(), long(c.deviceRate * c.seconds * 0.9));
        // A period the server skipped (its overrun) reaches the listener as a repeated, torn or
        // missing buffer: what the listener heard is checked only where the server kept its
        // pace. The output's own count of short periods (underruns) is checked in every case.
        if (asio.GetDevice()->GetXruns() == xruns0) {
            EXPECT_EQ(listener.m_mirrorBreaks.load() - mirror0, 0);
            if (c.exactCounter)
                EXPECT_EQ(listener.m_counterBreaks.load() - breaks0, 0);
        }
        g_watchedThread.store(0);

        EXPECT_EQ(out->Stop(), S_OK);
        EXPECT_FALSE(input.m_active.load());
        EXPECT_EQ(out->Close(), S_OK);
        out->Release();
        asio.CloseDevice();
        EXPECT_TRUE(WaitFor([&] { return input.m_outputRuns.load() == 0; }, 30000));
        EXPECT_EQ(input.m_refs.load(), 1);
    }
    setenv("JACK_DEFAULT_SERVER", defaultServer.c_str(), 1);
}

// The device list of the server and its first pair opened.
::testing::AssertionResult OpenFirstPair(CPlayerAsio& asio, const CCVString& server)
{
    if (FAILED(asio.LoadDriverList()) || FAILED(asio.OpenDevice(server, {0})))
        return ::testing::AssertionFailure() << "the JACK server's first pair did not open";
    return ::testing::AssertionSuccess();
}

// After a stop and a new start, what the server receives is the stream from the first frame
// read after the restart on, nothing of the second the ring held at the stop: counted in what
// the output delivered (the listener's frames), whatever the server's pace.
TEST(JackOutput, RestartPlaysNothingLeftFromBeforeTheStop)
{
    CV_USE_TEST_JACK();
    const std::string server = std::getenv("JACK_DEFAULT_SERVER");
    const CCVString serverName(Utf8ToUtf16(server).c_str());
    CPlayerAsio asio;
    ASSERT_TRUE(OpenFirstPair(asio, serverName));
    CTestPlayerInput input(1);
    CPlayerOutputAsio* out = nullptr;
    // A full second in the ring when it stops.
    ASSERT_EQ(asio.CreateOutput(serverName, 0, &input, 352768, &out), S_OK);
    out->Play();
    ASSERT_TRUE(WaitFor([&] { return out->IsPlaying() == S_OK; }, 30000));
    ASSERT_TRUE(WaitFor([&] { return input.m_bytesRead.load() >= 352768u; }, 30000));
    out->Stop();
    // Nothing is read once Stop has returned: the next frame read is the restart's first.
    ULONGLONG resumeBytes = input.m_bytesRead.load();
    // The counter's zero is silence to the listener: start the restart on a frame that is not.
    if (CTestPlayerInput::CounterOf(resumeBytes / 8) == 0) {
        input.m_bytesRead.fetch_add(8);
        resumeBytes += 8;
    }
    CListener listener;
    ASSERT_TRUE(listener.Open(server, asio.GetDevice()->GetClientName()));
    out->Play();
    ASSERT_TRUE(WaitFor([&] { return listener.m_frames.load() > 0; }, 30000));
    EXPECT_EQ(listener.m_first.load(), CTestPlayerInput::LeftFloat(resumeBytes / 8));
    // A further second delivered, frame after frame (where the server kept its pace: a period
    // it skipped reaches the listener as a repeated or torn buffer).
    const int xruns0 = asio.GetDevice()->GetXruns();
    ASSERT_TRUE(WaitFor([&] { return listener.m_frames.load() > 44100; }, 20000));
    if (asio.GetDevice()->GetXruns() == xruns0) {
        EXPECT_EQ(listener.m_counterBreaks.load(), 0);
        EXPECT_EQ(listener.m_mirrorBreaks.load(), 0);
    }
    out->Close();
    out->Release();
    asio.CloseDevice();
}

// The reported latency is what the server and the ring hold: the stream position the output
// reports, at any moment, is the frame the server's playback port plays then (a cycle's buffer
// plays its latency range later), within 5 ms.
TEST(JackOutput, ReportedPositionIsWhatThePlaybackPortPlays)
{
    CV_USE_TEST_JACK();
    const std::string server = std::getenv("JACK_DEFAULT_SERVER");
    const CCVString serverName(Utf8ToUtf16(server).c_str());
    CPlayerAsio asio;
    ASSERT_TRUE(OpenFirstPair(asio, serverName));
    CTestPlayerInput input(1);
    CPlayerOutputAsio* out = nullptr;
    ASSERT_EQ(asio.CreateOutput(serverName, 0, &input, CPlayerOutput::RoundBufferSize(52480), &out), S_OK);
    CListener listener;
    ASSERT_TRUE(listener.Open(server, asio.GetDevice()->GetClientName()));
    jack_latency_range_t range{};
    jack_port_get_latency_range(jack_port_by_name(listener.m_client, "system:playback_1"), JackPlaybackLatency, &range);
    const jack_nframes_t latency = range.max;
    const jack_nframes_t period = jack_get_buffer_size(listener.m_client);
    ASSERT_GT(latency, 0u);
    out->Play();
    ASSERT_TRUE(WaitFor([&] { return listener.m_frames.load() > 44100; }, 20000));

    std::vector<double> diffs;
    const size_t kSamples = 200;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (diffs.size() < kSamples && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(7)); // sampling cadence, not a wait
        double reported = 0, heard = 0;
        // A period the server skipped around the sample moves its clock: such samples are left.
        const int xruns = asio.GetDevice()->GetXruns();
        const jack_nframes_t now = jack_frame_time(listener.m_client);
        const bool haveReport = input.ReportedPosition(&reported);
        // A sample the test thread was held up in (a busy machine) is left: its two readings
        // would not be of one moment.
        if (jack_frame_time(listener.m_client) - now > 22 || !haveReport ||
            !listener.HeardAt(now, latency, period, &heard))
            continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(12)); // past the next two periods
        if (asio.GetDevice()->GetXruns() != xruns)
            continue;
        double diff = std::fmod(reported - heard, 32768.0);
        if (diff > 16384)
            diff -= 32768;
        if (diff < -16384)
            diff += 32768;
        diffs.push_back(diff / 44.1); // ms
    }
    ASSERT_EQ(diffs.size(), kSamples);
    std::sort(diffs.begin(), diffs.end());
    const double median = diffs[kSamples / 2];
    const size_t within = size_t(std::count_if(diffs.begin(), diffs.end(), [](double d) { return std::fabs(d) <= 5.0; }));
    std::printf("  reported minus played: median %.2f ms, from %.2f to %.2f ms, %zu of %zu within 5 ms (server "
                "latency %u frames)\n",
                median, diffs.front(), diffs.back(), within, kSamples, latency);
    // Nearly every sample: a sample taken while a busy machine held up the dummy server may
    // fall outside.
    EXPECT_LE(std::fabs(median), 5.0);
    EXPECT_GE(within, kSamples * 95 / 100);
    out->Close();
    out->Release();
    asio.CloseDevice();
}

} // namespace
