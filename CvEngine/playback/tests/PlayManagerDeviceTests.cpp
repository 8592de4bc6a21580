// The play manager over real devices: a device or sound server that goes away while the mix
// plays (on servers of the tests' own, killed and started again), a device that cannot be
// played on at all, a new output configuration applied while playing, and the position the
// user sees while playing on each kind of device: it never goes back and moves smoothly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include <pulse/simple.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "CMixEngineMgr.h"
#include "MixFileRender.h"
#include "CPlayItem.h"
#include "CPlayManager.h"
#include "CPulseDevice.h"
#include "IPlayerOutput.h"
#include "PlayerTestEngine.h"
#include "PrivateSoundServers.h"
#include "TestPlayItems.h"

using playertest::CTestEngine;
using testservers::CPrivateJackServer;
using testservers::CPrivatePulseServer;
using testservers::ScopedEnv;
using testservers::WaitUntil;

namespace {

namespace fs = std::filesystem;

constexpr LONGLONG kSecondUs = 1000000;

// The index of an ALSA device name in the player's ALSA list; -1 when it is not listed.
int AlsaIndex(const std::string& name)
{
    std::vector<ALSA_PCM_DEVICE> devices;
    AlsaListPlaybackDevices(&devices);
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].name == name)
            return int(i);
    return -1;
}

// Configures the player's main device: driver type and the index in that driver's list.
void Configure(CPlayer* player, LONG driverType, LONG device)
{
    PLAYER_OUTPUTCONFIG config;
    config.mode = 1;
    config.sampleFormat = 1;
    config.bufferBytes = 52480;
    config.driverType = driverType;
    config.mainDevice = device;
    player->SetOutputConfig(&config);
}

bool Has(const std::vector<LONG>& codes, LONG code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// A play manager on the main stream of a test engine, with a 60 s mix of bare items, ticked
// like the engine's 25 ms timer while a test waits.
class DeviceRig {
public:
    explicit DeviceRig(const std::string& name)
    {
        playertest::OpenScratchSettings(name);
        m_engine.Player()->LoadOutputConfig(nullptr);
    }
    ~DeviceRig()
    {
        if (m_pm) {
            m_pm->Shutdown();
            m_pm->NondelegatingRelease();
        }
    }
    void Start()
    {
        m_pm = new CPlayManager(&m_engine, 0, nullptr);
        CVectorArray<CSmartPtr<CPlayItem>> items;
        items.Add(playertest::BareItem(0, 30 * kSecondUs));
        items.Add(playertest::BareItem(30 * kSecondUs, 60 * kSecondUs));
        m_pm->SetPlayItems(items);
    }
    // Ticks the play manager (every 25 ms at most) until cond holds or ms have passed.
    bool TickUntil(const std::function<bool()>& cond, int ms)
    {
        return WaitUntil(
            [&] {
                m_pm->Update();
                return cond();
            },
            ms);
    }
    LONGLONG Position()
    {
        LONGLONG p = 0;
        m_pm->GetPlayPosition(&p);
        return p;
    }
    // The stream plays on its output: the position moves on by half a second.
    bool Advances()
    {
        const LONGLONG from = Position();
        return TickUntil([&] { return Position() > from + kSecondUs / 2; }, 20000);
    }
    IPlayerOutput* Output()
    {
        PLAYERSTREAM_MAPITEM item;
        return m_engine.Player()->FindStream(0, &item) ? item.output : nullptr;
    }

    CTestEngine m_engine;
    CPlayManager* m_pm = nullptr;
};

struct LossCase {
    const char* name;
    LONG driverType;
    enum Fault { kKillPulse, kRemoveSink, kKillJack } fault;
};

// The device goes away while the mix plays: within a few ticks the play manager stops
// (UIUPDATE_PLAY_STOPPED, the cursor where it was heard) and says the outputs changed
// (UIUPDATE_OUTPUT_LIST_CHANGED); the position stands still. Once the server or sink is back,
// playing again works without restarting anything.
TEST(PlayManagerDeviceTest, LostDeviceStopsTheMixAndPlayWorksAgainWhenItIsBack)
{
    if (!testtools::RunProgram({"pulseaudio", "--version"}))
        GTEST_SKIP() << "pulseaudio is not installed";
    static constexpr LossCase kCases[] = {
        {"PulseAudio server killed", 1, LossCase::kKillPulse},
        {"PulseAudio sink removed", 1, LossCase::kRemoveSink},
        {"ALSA through the PulseAudio plug-in, server killed", 2, LossCase::kKillPulse},
        {"JACK server killed", 3, LossCase::kKillJack},
    };
    for (const LossCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = playertest::Scratch(std::string("loss-") + std::to_string(&c - kCases));
        CPrivatePulseServer pulse(folder / "pulse", {"sink_name=only norewinds=1"});
        CPrivateJackServer jack(folder / "jack", "cvpm" + std::to_string(getpid()), 44100);
        ASSERT_TRUE(pulse.Start());
        if (c.fault == LossCase::kKillJack) {
            if (!testtools::RunProgram({"jackd", "--version"}))
                continue;
            if (!jack.Start()) {
                std::printf("  %s: a JACK server of the test's own did not start (the machine may hold as many as "
                            "libjack allows): left out\n",
                            c.name);
                continue;
            }
        }
        ScopedEnv pulseEnv("PULSE_SERVER", pulse.Address());
        ScopedEnv jackEnv("JACK_DEFAULT_SERVER", jack.Name());
        DeviceRig rig(std::string("loss") + std::to_string(&c - kCases));
        CPlayer* player = rig.m_engine.Player();
        const LONG device = c.driverType == 1 ? 1 : c.driverType == 2 ? AlsaIndex("pulse") : 0;
        ASSERT_GE(device, 0);
        Configure(player, c.driverType, device);
        rig.Start();
        ASSERT_NE(rig.Output(), nullptr);
        ASSERT_EQ(rig.m_pm->PlayFrom(5 * kSecondUs), S_OK);
        ASSERT_TRUE(rig.Advances());
        rig.m_engine.TakeCodes();

        switch (c.fault) {
        case LossCase::kKillPulse: pulse.Kill(); break;
        case LossCase::kRemoveSink: ASSERT_TRUE(pulse.Pactl({"unload-module", "module-null-sink"})); break;
        case LossCase::kKillJack: jack.Kill(); break;
        }
        ASSERT_TRUE(rig.TickUntil([&] { return rig.m_pm->IsPlaying(TRUE) == S_FALSE; }, 5000));
        EXPECT_EQ(rig.m_pm->GetState(), CPlayManager::kStopped);
        const std::vector<LONG> codes = rig.m_engine.TakeCodes();
        EXPECT_TRUE(Has(codes, UIUPDATE_PLAY_STOPPED));
        EXPECT_TRUE(Has(codes, UIUPDATE_OUTPUT_LIST_CHANGED));
        LONGLONG cursor = 0;
        rig.m_pm->GetCursor(&cursor);
        EXPECT_GT(cursor, 5 * kSecondUs);
        // Reported once: further ticks post nothing more.
        for (int i = 0; i < 5; ++i)
            rig.m_pm->Update();
        EXPECT_TRUE(rig.m_engine.TakeCodes().empty());

        // Playing while the device is still gone: refused the same way, not "playing at 0".
        rig.m_pm->PlayFrom(cursor);
        EXPECT_TRUE(rig.TickUntil([&] { return rig.m_pm->IsPlaying(TRUE) == S_FALSE; }, 5000));
        rig.m_engine.TakeCodes();

        // Back again: playing works.
        switch (c.fault) {
        case LossCase::kKillPulse: ASSERT_TRUE(pulse.Start()); break;
        case LossCase::kRemoveSink: ASSERT_TRUE(pulse.Pactl({"load-module", "module-null-sink", "sink_name=only"})); break;
        case LossCase::kKillJack: ASSERT_TRUE(jack.Start()); break;
        }
        ASSERT_EQ(rig.m_pm->PlayFrom(cursor), S_OK);
        ASSERT_NE(rig.Output(), nullptr);
        EXPECT_EQ(rig.Output()->IsOpen(), S_OK);
        EXPECT_TRUE(rig.Advances());
        EXPECT_EQ(rig.m_pm->IsPlaying(TRUE), S_OK);
        EXPECT_TRUE(Has(rig.m_engine.TakeCodes(), UIUPDATE_PLAY_STARTED));
        rig.m_pm->Stop();
    }
}

// A new output configuration applied while the mix plays: the new output starts at once and
// the mix plays on there.
TEST(PlayManagerDeviceTest, NewConfigurationWhilePlayingPlaysOn)
{
    DeviceRig rig("reconfigure");
    const int alsaNull = playertest::AlsaNullIndex();
    ASSERT_GE(alsaNull, 0);
    Configure(rig.m_engine.Player(), 2, alsaNull);
    rig.Start();
    ASSERT_EQ(rig.m_pm->PlayFrom(kSecondUs), S_OK);
    ASSERT_TRUE(rig.Advances());
    const IPlayerOutput* before = rig.Output();
    // Another device (the PulseAudio null sink when a server runs, else ALSA's null device
    // again with another buffer size).
    if (std::getenv("CV_TEST_PULSE")) {
        Configure(rig.m_engine.Player(), 1, 1);
    } else {
        PLAYER_OUTPUTCONFIG config;
        rig.m_engine.Player()->GetOutputConfig(&config);
        config.bufferBytes = 28672;
        rig.m_engine.Player()->SetOutputConfig(&config);
    }
    ASSERT_NE(rig.Output(), nullptr);
    EXPECT_NE(rig.Output(), before);
    EXPECT_TRUE(rig.TickUntil([&] { return rig.Output()->IsPlaying() == S_OK; }, 5000));
    EXPECT_TRUE(rig.Advances());
    EXPECT_EQ(rig.m_pm->IsPlaying(TRUE), S_OK);
}

struct SmoothCase {
    const char* name;
    LONG driverType;
    const char* device; // ALSA device or PulseAudio sink name; JACK: the first pair
    const char* server; // environment variable of the server it needs, or null
};

// The position the user sees, read every 2 ms for three seconds while playing: never less than
// the reading before, and moving on at nearly every 25-ms tick (no steps of a device's buffer
// size) with no step more than 40 ms beyond the time between two readings.
TEST(PlayManagerDeviceTest, PositionNeverGoesBackAndMovesSmoothly)
{
    static constexpr SmoothCase kCases[] = {
        {"PulseAudio null sink", 1, "null", "CV_TEST_PULSE"},
        {"PulseAudio sink that rewinds", 1, "rewinding", "CV_TEST_PULSE"},
        {"ALSA null device", 2, "null", nullptr},
        {"ALSA through the PulseAudio plug-in", 2, "pulse", "CV_TEST_PULSE"},
        {"JACK", 3, nullptr, "CV_TEST_JACK"},
    };
    for (const SmoothCase& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.server && !std::getenv(c.server)) {
            std::printf("  %s: %s is not running (test.sh starts it): left out\n", c.name, c.server);
            continue;
        }
        if (c.driverType == 3)
            setenv("JACK_DEFAULT_SERVER", std::getenv(c.server), 1); // CV_TEST_JACK names the test server
        DeviceRig rig(std::string("smooth") + std::to_string(&c - kCases));
        CPlayer* player = rig.m_engine.Player();
        LONG device = 0;
        if (c.driverType == 1) {
            device = -1;
            std::vector<PULSE_SINK> sinks;
            PulseListSinks(&sinks);
            for (size_t i = 0; i < sinks.size(); ++i)
                if (sinks[i].name == c.device)
                    device = LONG(i) + 1; // after the default entry
            if (device < 0) {
                std::printf("  %s: the sink is not on the server: left out\n", c.name);
                continue;
            }
        } else if (c.driverType == 2) {
            device = AlsaIndex(c.device);
            ASSERT_GE(device, 0);
        }
        Configure(player, c.driverType, device);
        rig.Start();
        ASSERT_NE(rig.Output(), nullptr);
        ASSERT_EQ(rig.m_pm->PlayFrom(2 * kSecondUs), S_OK);
        ASSERT_TRUE(rig.Advances());

        using clock = std::chrono::steady_clock;
        std::vector<std::pair<double, LONGLONG>> readings; // seconds, position
        const auto t0 = clock::now();
        while (std::chrono::duration<double>(clock::now() - t0).count() < 3.0) {
            readings.emplace_back(std::chrono::duration<double>(clock::now() - t0).count(), rig.Position());
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // reading cadence
        }
        // A step beyond the time between two readings is a jump the user sees.
        int backwards = 0;
        double longestStep = 0;
        for (size_t i = 1; i < readings.size(); ++i) {
            backwards += readings[i].second < readings[i - 1].second;
            const double step = double(readings[i].second - readings[i - 1].second) / 1000 -
                                (readings[i].first - readings[i - 1].first) * 1000;
            longestStep = std::max(longestStep, step);
        }
        // The 25-ms ticks: a reading every 25 ms, counted when it equals the one before.
        int ticks = 0, still = 0;
        LONGLONG last = -1;
        double nextTick = 0;
        for (const auto& [t, p] : readings) {
            if (t < nextTick)
                continue;
            nextTick += 0.025;
            still += p == last;
            last = p;
            ++ticks;
        }
        std::printf("  %s: %zu readings, %d backwards, longest step %.1f ms beyond the time between readings, "
                    "unchanged on %d of %d ticks\n",
                    c.name, readings.size(), backwards, longestStep, still, ticks);
        EXPECT_EQ(backwards, 0);
        EXPECT_LE(still, ticks / 10);
        EXPECT_LE(longestStep, 40.0);
        rig.m_pm->Stop();
    }
}

// A short mix played through the play manager on a null sink (of a server of the test's own,
// so that nothing else plays there) and recorded from the sink's monitor is the mix the render
// tool makes of the same tracks: past the offset between the two (found by correlation) and the
// start's fade-in, the difference stays at the level of 16-bit rounding. Two seconds in, the
// play list is marked modified (as the mix manager does after every edit): the stream restarts
// on the unchanged schedule, and that restart's crossfade leaves the mix as it was.
TEST(PlayManagerDeviceTest, PlayedMixIsTheRenderedMix)
{
    if (!testtools::RunProgram({"pulseaudio", "--version"}))
        GTEST_SKIP() << "pulseaudio is not installed";
    const fs::path folder = playertest::Scratch("capture");
    CPrivatePulseServer pulse(folder / "pulse", {"sink_name=only norewinds=1"});
    ASSERT_TRUE(pulse.Start());
    ScopedEnv pulseEnv("PULSE_SERVER", pulse.Address());

    // Two tracks of noise that never repeats, so that the correlation has one peak.
    CTrackInfoContainer tracks;
    const CVectorArray<CSmartPtr<CPlayItem>> items =
        playertest::WaveTrackItems(folder, tracks, [](int track, uint32_t n, int c) {
            uint32_t x = n * 2654435761u + uint32_t(track * 97 + c * 13) * 40503u;
            x ^= x >> 15;
            x *= 2246822519u;
            x ^= x >> 13;
            return (double(x % 20001) / 10000.0 - 1.0) * 0.3;
        });
    MIXRENDER_RESULT result;
    ASSERT_EQ(RenderTracks(tracks, playertest::ToCv((folder / "render.wav").string()), &result), S_OK);
    std::ifstream wave(folder / "render.wav", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(wave)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 44u + 6u * 44100 * 4);
    std::vector<int16_t> rendered((bytes.size() - 44) / 2);
    std::memcpy(rendered.data(), bytes.data() + 44, rendered.size() * 2);
    const size_t frames = rendered.size() / 2;

    DeviceRig rig("capture");
    Configure(rig.m_engine.Player(), 1, 1); // the one sink, after the default entry
    rig.Start();
    rig.m_pm->SetPlayItems(items);
    rig.m_pm->SetModified(); // as the mix manager does after it filled the play list
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, 44100, 2};
    int error = 0;
    pa_simple* rec = pa_simple_new(nullptr, "Corvantide test", PA_STREAM_RECORD, "only.monitor", "capture",
                                   &sampleFormat, nullptr, nullptr, &error);
    ASSERT_NE(rec, nullptr) << error;
    std::vector<int16_t> captured((frames + 2 * 44100) * 2);
    std::atomic<int> recorded{-1};
    std::thread recorder([&] { recorded.store(pa_simple_read(rec, captured.data(), captured.size() * 2, &error)); });
    ASSERT_EQ(rig.m_pm->PlayFrom(0), S_OK);
    ASSERT_TRUE(rig.TickUntil([&] { return rig.Position() > 2 * kSecondUs; }, 20000));
    rig.m_pm->SetModified();
    // The engine's ticks until the recording is complete (the mix has run out by then).
    EXPECT_TRUE(rig.TickUntil([&] { return recorded.load() >= 0; }, 60000));
    recorder.join();
    pa_simple_free(rec);
    ASSERT_EQ(recorded.load(), 0);
    EXPECT_EQ(rig.m_pm->GetState(), CPlayManager::kStopped);

    // The offset: where the capture's first sound lies, refined by correlation over a second.
    size_t first = 0;
    while (first < captured.size() / 2 && captured[2 * first] == 0 && captured[2 * first + 1] == 0)
        ++first;
    ASSERT_LT(first + frames, captured.size() / 2 + 512) << "the mix did not arrive whole";
    constexpr size_t kFrom = 4096, kSpan = 44100;
    double best = -1;
    long offset = 0;
    for (long o = std::max(0L, long(first) - 1024); o <= long(first) + 1024; ++o) {
        double sum = 0;
        for (size_t k = kFrom; k < kFrom + kSpan; ++k)
            sum += double(rendered[2 * k]) * double(captured[2 * (size_t(o) + k)]);
        if (sum > best) {
            best = sum;
            offset = o;
        }
    }
    // The difference past the start's fade-in (1024 frames) to the end.
    double signal = 0, residual = 0;
    long largest = 0;
    for (size_t k = 1024; k < frames && size_t(offset) + k < captured.size() / 2; ++k)
        for (size_t c = 0; c < 2; ++c) {
            const double r = rendered[2 * k + c];
            const double d = double(captured[2 * (size_t(offset) + k) + c]) - r;
            signal += r * r;
            residual += d * d;
            largest = std::max(largest, long(std::fabs(d)));
        }
    const double residualDb = 10 * std::log10(std::max(residual, 1e-9) / signal);
    std::printf("  capture against render: offset %ld frames (first sound at %zu), residual %.1f dB, largest "
                "difference %ld\n",
                offset, first, residualDb, largest);
    EXPECT_LE(residualDb, -80.0);
    EXPECT_LE(largest, 2);
}

} // namespace
