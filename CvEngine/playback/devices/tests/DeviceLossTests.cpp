// Outputs whose device goes away while they play, on servers of the tests' own: a PulseAudio
// server killed or its only sink removed, the same server stopped (hung) under a Stop and a
// Close, ALSA playing through the PulseAudio plug-in when the server is killed, a device that
// cannot be played on at all, and a JACK server killed. Each output must notice the loss, stop
// and end its thread (nothing left polling a dead stream), say nothing on stderr (the libraries'
// messages go to the log), and a new output must play once the server is back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "CAsioDevice.h"
#include "CLogFile.h"
#include "CPlayerAsio.h"
#include "CPlayerOutputAsio.h"
#include "CPlayerOutputDSound.h"
#include "CPlayerOutputWaveOut.h"
#include "DeviceTestSupport.h"
#include "PrivateSoundServers.h"
#include "Utf.h"

using testservers::CPrivateJackServer;
using testservers::CPrivatePulseServer;
using testservers::ScopedEnv;
using testservers::StderrCapture;
using testservers::WaitUntil;

namespace {

namespace fs = std::filesystem;

// How long an output may take to notice a loss here. The goal is well under a second (the
// note gives the figures); the bound leaves room for a loaded machine.
constexpr int kNoticeBoundMs = 5000;

fs::path Scratch(const std::string& name)
{
    return testservers::ServerFolder("DeviceLoss", name);
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

double SecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The log file of the engine, opened on a scratch file for one test.
class ScopedLog {
public:
    explicit ScopedLog(const fs::path& path) : m_path(path)
    {
        GetLogFile().Close();
        EXPECT_EQ(GetLogFile().Open(path.string()), S_OK);
    }
    ~ScopedLog() { GetLogFile().Close(); }
    std::string Text() const { return ReadText(m_path); }

private:
    fs::path m_path;
};

bool PulseAvailable()
{
    return testtools::RunProgram({"pulseaudio", "--version"});
}

// Plays on the private server's sink until the stream is heard: the input has delivered more
// than the ring holds, so the server has taken some of it.
::testing::AssertionResult PlayUntilHeard(CPlayerOutputDSound* out, CTestPlayerInput& input)
{
    if (out->Play() != S_OK)
        return ::testing::AssertionFailure() << "Play refused";
    if (!WaitUntil([&] { return out->IsPlaying() == S_OK; }, 10000))
        return ::testing::AssertionFailure() << "the play request was not granted";
    if (!WaitUntil([&] { return input.m_bytesRead.load() > 2ull * out->GetRingBytes(); }, 20000))
        return ::testing::AssertionFailure() << "the server took nothing";
    return ::testing::AssertionSuccess();
}

struct PulseLossCase {
    const char* name;
    bool killServer; // else the only sink is removed
};

TEST(DeviceLoss, PulseOutputNoticesTheServerOrSinkGoingAwayStopsAndPlaysAgainWhenBack)
{
    if (!PulseAvailable())
        GTEST_SKIP() << "pulseaudio is not installed";
    static constexpr PulseLossCase kCases[] = {{"server killed", true}, {"only sink removed", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = Scratch(std::string("pulse-") + (c.killServer ? "kill" : "unload"));
        CPrivatePulseServer server(folder / "server", {"sink_name=only"});
        ASSERT_TRUE(server.Start()) << ReadText(folder / "server" / "pulseaudio.log");
        ScopedEnv pulse("PULSE_SERVER", server.Address());
        ScopedLog log(folder / "engine.log");

        CTestPlayerInput input(1);
        auto* out = new CPlayerOutputDSound;
        out->SetBufferSize(52480);
        out->SetInput(&input, 0);
        out->SetDevice(PulseSinkId("only"));
        ASSERT_EQ(out->Open(), S_OK);
        ASSERT_TRUE(PlayUntilHeard(out, input));

        StderrCapture stderrText(folder / "stderr.txt");
        const auto t0 = std::chrono::steady_clock::now();
        if (c.killServer)
            server.Kill();
        else
            ASSERT_TRUE(server.Pactl({"unload-module", "module-null-sink"}));
        ASSERT_TRUE(WaitUntil([&] { return out->IsLost() == TRUE; }, kNoticeBoundMs));
        const double noticed = SecondsSince(t0);
        EXPECT_EQ(out->IsOpen(), S_FALSE);
        EXPECT_EQ(out->IsPlaying(), S_FALSE);
        // The thread has ended: nothing polls the dead stream any more.
        EXPECT_TRUE(WaitUntil([&] { return input.m_outputRuns.load() == 0; }, kNoticeBoundMs));
        EXPECT_EQ(stderrText.Stop(), "");
        EXPECT_NE(log.Text().find("PulseAudio output"), std::string::npos) << log.Text();
        std::printf("  %s: loss noticed after %.0f ms\n", c.name, noticed * 1000);
        EXPECT_EQ(out->Close(), S_OK);
        out->Release();

        // Back again: a new output (a new connection) plays.
        if (c.killServer)
            ASSERT_TRUE(server.Start());
        else
            ASSERT_TRUE(server.Pactl({"load-module", "module-null-sink", "sink_name=only"}));
        auto* again = new CPlayerOutputDSound;
        again->SetBufferSize(52480);
        again->SetInput(&input, 0);
        again->SetDevice(PulseSinkId("only"));
        ASSERT_EQ(again->Open(), S_OK);
        EXPECT_TRUE(PlayUntilHeard(again, input));
        EXPECT_EQ(again->IsLost(), FALSE);
        again->Close();
        again->Release();
        EXPECT_EQ(input.m_refs.load(), 1);
    }
}

// A server that stops answering (SIGSTOP) must not hold up the UI thread: Stop and Close
// return while it is still stopped; the output's own thread finishes the rest.
TEST(DeviceLoss, StopAndCloseReturnWhileTheServerHangs)
{
    if (!PulseAvailable())
        GTEST_SKIP() << "pulseaudio is not installed";
    const fs::path folder = Scratch("pulse-hang");
    CPrivatePulseServer server(folder / "server", {"sink_name=only"});
    ASSERT_TRUE(server.Start());
    ScopedEnv pulse("PULSE_SERVER", server.Address());
    CTestPlayerInput input(1);
    auto* out = new CPlayerOutputDSound;
    out->SetBufferSize(52480);
    out->SetInput(&input, 0);
    ASSERT_EQ(out->Open(), S_OK);
    ASSERT_TRUE(PlayUntilHeard(out, input));

    server.Suspend();
    // Each call runs on a thread of its own so that a call that hangs fails the test instead
    // of the run; the bound is far above the goal (well under a second) and far below the
    // server waits (5 s each) a call must not make.
    for (const char* call : {"Stop", "Close"}) {
        SCOPED_TRACE(call);
        std::atomic<bool> returned{false};
        const auto t0 = std::chrono::steady_clock::now();
        std::thread caller([&] {
            if (std::string(call) == "Stop")
                EXPECT_EQ(out->Stop(), S_OK);
            else
                EXPECT_EQ(out->Close(), S_OK);
            returned.store(true);
        });
        const bool inTime = WaitUntil([&] { return returned.load(); }, 3000);
        const double took = SecondsSince(t0);
        if (!inTime)
            server.Resume(); // lets the call finish so that the thread can be joined
        caller.join();
        EXPECT_TRUE(inTime) << call << " waited for the hung server (" << took << " s)";
        std::printf("  %s on a hung server returned after %.1f ms\n", call, took * 1000);
        if (std::string(call) == "Stop")
            EXPECT_FALSE(input.m_active.load());
    }
    server.Resume();
    out->Release();
    EXPECT_TRUE(WaitUntil([&] { return input.m_refs.load() == 1; }, kNoticeBoundMs));
}

// The id of an ALSA device name in the list the ids count; -1 when it is not listed.
int AlsaDeviceId(const std::string& name)
{
    std::vector<ALSA_PCM_DEVICE> devices;
    if (FAILED(AlsaListPlaybackDevices(&devices)))
        return -1;
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].name == name)
            return int(i);
    return -1;
}

TEST(DeviceLoss, AlsaOutputThroughThePulsePlugInNoticesAKilledServerQuietly)
{
    if (!PulseAvailable())
        GTEST_SKIP() << "pulseaudio is not installed";
    const int id = AlsaDeviceId("pulse");
    if (id < 0)
        GTEST_SKIP() << "ALSA's PulseAudio plug-in device is not listed";
    const fs::path folder = Scratch("alsa-pulse");
    CPrivatePulseServer server(folder / "server", {"sink_name=only norewinds=1"});
    ASSERT_TRUE(server.Start());
    ScopedEnv pulse("PULSE_SERVER", server.Address());
    ScopedLog log(folder / "engine.log");

    CTestPlayerInput input(1);
    auto* out = new CPlayerOutputWaveOut;
    out->SetBufferSize(52480);
    out->SetInput(&input, 0);
    out->SetDeviceId(UINT(id));
    ASSERT_EQ(out->Open(), S_OK);
    ASSERT_EQ(out->IsOpen(), S_OK);
    ASSERT_EQ(out->Play(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return input.m_bytesRead.load() > 4ull * out->GetQuarterBytes(); }, 20000));

    StderrCapture stderrText(folder / "stderr.txt");
    const auto t0 = std::chrono::steady_clock::now();
    server.Kill();
    ASSERT_TRUE(WaitUntil([&] { return out->IsLost() == TRUE; }, kNoticeBoundMs));
    const double noticed = SecondsSince(t0);
    EXPECT_EQ(out->IsOpen(), S_FALSE);
    EXPECT_EQ(out->IsPlaying(), S_FALSE);
    EXPECT_TRUE(WaitUntil([&] { return input.m_outputRuns.load() == 0; }, kNoticeBoundMs));
    const int underruns = out->GetUnderruns();
    EXPECT_LE(underruns, 2) << "a dead device is not an underrun a hundred times a second";
    EXPECT_EQ(stderrText.Stop(), "");
    EXPECT_NE(log.Text().find("ALSA"), std::string::npos) << log.Text();
    std::printf("  loss noticed after %.0f ms, %d underruns counted\n", noticed * 1000, underruns);
    out->Close();
    out->Release();

    // With the server gone the device cannot be played on: that shows right after Open, not
    // as an output that looks open and never plays.
    StderrCapture quiet(folder / "stderr-open.txt");
    auto* unusable = new CPlayerOutputWaveOut;
    unusable->SetBufferSize(52480);
    unusable->SetInput(&input, 0);
    unusable->SetDeviceId(UINT(id));
    EXPECT_EQ(unusable->Open(), S_OK);
    EXPECT_EQ(unusable->IsOpen(), S_FALSE);
    unusable->Close();
    unusable->Release();
    EXPECT_EQ(quiet.Stop(), "");
    EXPECT_EQ(input.m_refs.load(), 1);
}

TEST(DeviceLoss, JackOutputNoticesAKilledServerAndPlaysAgainOnANewClient)
{
    if (!testtools::RunProgram({"jackd", "--version"}))
        GTEST_SKIP() << "jackd is not installed";
    const fs::path folder = Scratch("jack");
    CPrivateJackServer server(folder, "cvloss" + std::to_string(getpid()), 44100);
    if (!server.Start())
        GTEST_SKIP() << "a JACK server of the test's own did not start (the machine may hold as many as libjack "
                        "allows): "
                     << ReadText(folder / ("jackd-" + server.Name() + ".log"));
    ScopedEnv jack("JACK_DEFAULT_SERVER", server.Name());
    ScopedLog log(folder / "engine.log");
    const CCVString name(Utf8ToUtf16(server.Name()).c_str());

    CPlayerAsio asio;
    ASSERT_EQ(asio.LoadDriverList(), S_OK);
    ASSERT_EQ(asio.OpenDevice(name, {0}), S_OK);
    CTestPlayerInput input(1);
    CPlayerOutputAsio* out = nullptr;
    ASSERT_EQ(asio.CreateOutput(name, 0, &input, 52480, &out), S_OK);
    ASSERT_EQ(out->Play(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return asio.GetDevice()->GetProcessedFrames() > 44100; }, 20000));

    StderrCapture stderrText(folder / "stderr.txt");
    const auto t0 = std::chrono::steady_clock::now();
    server.Kill();
    ASSERT_TRUE(WaitUntil([&] { return out->IsLost() == TRUE; }, kNoticeBoundMs));
    const double noticed = SecondsSince(t0);
    EXPECT_TRUE(asio.IsDeviceLost());
    EXPECT_EQ(out->IsOpen(), S_FALSE);
    EXPECT_EQ(out->IsPlaying(), S_FALSE);
    EXPECT_TRUE(WaitUntil([&] { return input.m_outputRuns.load() == 0; }, kNoticeBoundMs));
    out->Close();
    out->Release();
    asio.CloseDevice();
    EXPECT_EQ(stderrText.Stop(), "");
    EXPECT_NE(log.Text().find("JACK"), std::string::npos) << log.Text();
    std::printf("  loss noticed after %.0f ms\n", noticed * 1000);

    // The server is back: a new client plays.
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(asio.LoadDriverList(), S_OK);
    ASSERT_EQ(asio.OpenDevice(name, {0}), S_OK);
    ASSERT_EQ(asio.CreateOutput(name, 0, &input, 52480, &out), S_OK);
    ASSERT_EQ(out->Play(), S_OK);
    const ULONGLONG before = input.m_bytesRead.load();
    EXPECT_TRUE(WaitUntil([&] { return asio.GetDevice()->GetProcessedFrames() > 44100; }, 20000));
    EXPECT_GT(input.m_bytesRead.load(), before);
    out->Close();
    out->Release();
    asio.CloseDevice();
    EXPECT_EQ(input.m_refs.load(), 1);
}

} // namespace
