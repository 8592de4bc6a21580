// The JACK outputs: driver-interface tables, channel pairs, the mixer's distribution, the
// lock-free ring under two threads, and play on the dummy servers (at the stream's rate and at
// 48000 Hz, resampled) with what the server receives checked by a client of the test's own.
// This program's operator new counts the allocations made on the server's callback thread.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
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
        ASSERT_TRUE(WaitFor([&] { return outputs[i]->IsPlaying() == S_OK; }, 2000));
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

TEST(RingConcurrency, DiscardIsServedByTheReader)
{
    CSampleRing ring;
    ASSERT_TRUE(ring.Allocate(100));
    const float samples[40] = {};
    EXPECT_EQ(ring.Write(samples, 40), 40u);
    EXPECT_FALSE(ring.ServeDiscard()); // nothing asked
    ring.RequestDiscard();
    EXPECT_FALSE(ring.IsDiscardDone());
    std::thread reader([&] { EXPECT_TRUE(ring.ServeDiscard()); });
    reader.join();
    EXPECT_TRUE(ring.IsDiscardDone());
    EXPECT_EQ(ring.GetAvailable(), 0u);
    EXPECT_EQ(ring.GetFree(), 100u);
}

// A client of the test's own whose two inputs listen to the output's ports and check the
// counter frame by frame.
class CListener {
public:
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
        for (jack_nframes_t i = 0; i < frames; ++i) {
            if (!me->m_started && l[i] == 0.0f)
                continue;
            if (!me->m_started)
                me->m_first.store(l[i]);
            me->m_started = true;
            me->m_frames.fetch_add(1, std::memory_order_relaxed);
            if (r[i] != -l[i])
                me->m_mirrorBreaks.fetch_add(1, std::memory_order_relaxed);
            if (me->m_havePrevious) {
                float step = l[i] - me->m_previous;
                if (step < 0)
                    step += 1.0f;
                if (std::fabs(step - 1.0f / 32768.0f) > 1e-7f)
                    me->m_counterBreaks.fetch_add(1, std::memory_order_relaxed);
            }
            me->m_previous = l[i];
            me->m_havePrevious = true;
        }
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_left = nullptr;
    jack_port_t* m_right = nullptr;
    bool m_started = false;
    bool m_havePrevious = false;
    float m_previous = 0;
    std::atomic<float> m_first{0.0f};
    std::atomic<long> m_frames{0};
    std::atomic<long> m_counterBreaks{0};
    std::atomic<long> m_mirrorBreaks{0};
};

struct JackPlayCase {
    const char* name;
    const char* serverVariable; // environment variable naming the server; JACK_DEFAULT_SERVER itself when null
    int sampleKind;
    double seconds;
    double deviceRate;
    bool exactCounter; // no resampling: the counter arrives unchanged
};

TEST(JackOutput, PlaysWithoutUnderrunsAtTheDeviceRateAndAllocatesNothingInTheCallback)
{
    CV_REQUIRE_SERVER("CV_TEST_JACK", "the JACK dummy server");
    static constexpr JackPlayCase kCases[] = {
        {"float at 44100", nullptr, 1, 10.0, 44100.0, true},
        {"16-bit at 44100", nullptr, 2, 3.0, 44100.0, true},
        {"float resampled to 48000", "CV_TEST_JACK48", 1, 3.0, 48000.0, false},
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
        CPlayerOutputAsio* out = nullptr;
        ASSERT_EQ(asio.CreateOutput(serverName, 0, &input, CPlayerOutput::RoundBufferSize(52480), &out), S_OK);
        CListener listener;
        ASSERT_TRUE(listener.Open(server, asio.GetDevice()->GetClientName()));
        g_callbackAllocations.store(0);
        g_watchedThread.store(pthread_t(asio.GetDevice()->GetCallbackThread()));
        ASSERT_NE(g_watchedThread.load(), pthread_t(0));

        EXPECT_EQ(out->Play(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return out->IsPlaying() == S_OK; }, 2000));
        const ULONGLONG processed0 = asio.GetDevice()->GetProcessedFrames();
        const int xruns0 = asio.GetDevice()->GetXruns();
        const long breaks0 = listener.m_counterBreaks.load();
        const auto t0 = std::chrono::steady_clock::now();
        const double rate = MeasurePositionRate(input, 0.5, c.seconds);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double deviceRate = double(asio.GetDevice()->GetProcessedFrames() - processed0) / seconds;
        EXPECT_NEAR(rate, 44100.0, 44100.0 * 0.005); // the stream keeps its own rate
        EXPECT_NEAR(deviceRate, c.deviceRate, c.deviceRate * 0.005);
        EXPECT_EQ(out->GetUnderruns(), 0);
        // The server's own overruns are the machine's (a dummy server misses a period now and
        // then on a busy machine, more often without realtime scheduling): they are reported,
        // and the listener below may lose a frame to each, but the output must not underrun.
        const int serverXruns = asio.GetDevice()->GetXruns() - xruns0;
        std::printf("  %s: stream position %.1f frames/s, device %.1f frames/s, output underruns %d, "
                    "server overruns %d\n", c.name, rate, deviceRate, out->GetUnderruns(), serverXruns);
        EXPECT_EQ(g_callbackAllocations.load(), 0);
        EXPECT_GT(listener.m_frames.load(), long(c.deviceRate * c.seconds * 0.9));
        EXPECT_EQ(listener.m_mirrorBreaks.load(), 0);
        // Each period the server misses can cost the listener a break; none other is allowed.
        if (c.exactCounter)
            EXPECT_LE(listener.m_counterBreaks.load() - breaks0, long(serverXruns));
        g_watchedThread.store(0);

        EXPECT_EQ(out->Stop(), S_OK);
        EXPECT_FALSE(input.m_active.load());
        EXPECT_EQ(out->Close(), S_OK);
        out->Release();
        asio.CloseDevice();
        EXPECT_TRUE(WaitFor([&] { return input.m_outputRuns.load() == 0; }, 1000));
        EXPECT_EQ(input.m_refs.load(), 1);
    }
    setenv("JACK_DEFAULT_SERVER", defaultServer.c_str(), 1);
}

TEST(JackOutput, RestartPlaysNothingLeftFromBeforeTheStop)
{
    CV_REQUIRE_SERVER("CV_TEST_JACK", "the JACK dummy server");
    const std::string server = std::getenv("JACK_DEFAULT_SERVER");
    const CCVString serverName(Utf8ToUtf16(server).c_str());
    CPlayerAsio asio;
    asio.LoadDriverList();
    ASSERT_EQ(asio.OpenDevice(serverName, {0}), S_OK);
    CTestPlayerInput input(1);
    CPlayerOutputAsio* out = nullptr;
    // A full second in the ring when it stops.
    ASSERT_EQ(asio.CreateOutput(serverName, 0, &input, 352768, &out), S_OK);
    out->Play();
    ASSERT_TRUE(WaitFor([&] { return out->IsPlaying() == S_OK; }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    out->Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CListener listener;
    ASSERT_TRUE(listener.Open(server, asio.GetDevice()->GetClientName()));
    const ULONGLONG resumeFrame = input.m_bytesRead.load() / 8;
    out->Play();
    ASSERT_TRUE(WaitFor([&] { return listener.m_frames.load() > 0; }, 2000));
    // The first frame heard after the restart is the first one read after it: the second of
    // samples the ring held at the stop was dropped.
    EXPECT_EQ(listener.m_first.load(), CTestPlayerInput::LeftFloat(resumeFrame));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(listener.m_counterBreaks.load(), 0);
    EXPECT_EQ(out->GetUnderruns(), 0);
    out->Close();
    out->Release();
    asio.CloseDevice();
}

} // namespace
