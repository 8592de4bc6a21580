// The webcast output end to end: the component encodes what it pulls from a fake input and
// serves it; libavformat's mmsh client decodes it in-process on 127.0.0.1.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AsfCasterTestSupport.h"
#include "CPlayerOutputAsfCast.h"

namespace {

using namespace AsfCasterTest;

// Table index 6: 64 kbit/s stereo; 2: 32 kbit/s stereo.
constexpr DWORD kStereo64 = 6u | 0xFFFF0000u;
constexpr DWORD kStereo32Index = 2;

struct Releaser {
    void operator()(CPlayerOutputAsfCast* output) const
    {
        output->Close();
        output->Release();
    }
};
using OutputPtr = std::unique_ptr<CPlayerOutputAsfCast, Releaser>;

OutputPtr MakeOutput(FakeInput& input, unsigned port, DWORD profile)
{
    OutputPtr output(new CPlayerOutputAsfCast);
    output->SetPort(port);
    output->SetProfile(profile);
    output->SetInput(&input, 0);
    return output;
}

float Peak(const std::vector<float>& samples, size_t from, size_t to)
{
    float peak = 0;
    for (size_t i = from; i < to && i < samples.size(); ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

TEST(WebcastStream, Stereo64kDecodesInTheClient)
{
    FakeInput input;
    const unsigned port = FreePortPair();
    OutputPtr output = MakeOutput(input, port, kStereo64);
    ASSERT_EQ(output->Open(), S_OK);
    EXPECT_EQ(output->IsOpen(), S_OK);
    EXPECT_EQ(output->IsPlaying(), S_FALSE);

    MmshClient client;
    ASSERT_TRUE(client.Open(port, 20s));
    EXPECT_STREQ(client.CodecName(), "wmav2");
    EXPECT_EQ(client.Channels(), 2);
    EXPECT_EQ(client.SampleRate(), 44100);
    EXPECT_EQ(client.BitRate(), 64000);
    ASSERT_TRUE(client.DecodeSeconds(1.0, 20s));
    // Before Play the stream is silence.
    EXPECT_LT(Peak(client.samples, 0, client.samples.size()), 0.01f);

    CCVString url;
    ASSERT_EQ(output->GetURL(&url), S_OK);
    EXPECT_EQ(std::u16string(url.View()), u"mms://127.0.0.1:" + std::u16string(CCVString(std::to_string(port).c_str(), -1).View()));
    output->Close();
    EXPECT_EQ(output->IsOpen(), S_FALSE);
    EXPECT_EQ(input.Refs(), 2); // the output still holds the input until it is released
}

TEST(WebcastStream, ClicksPlayStopPlayConcurrency)
{
    const int spacing = kRate / 4;
    FakeInput input(spacing);
    const unsigned port = FreePortPair();
    OutputPtr output = MakeOutput(input, port, kStereo64);
    ASSERT_EQ(output->Open(), S_OK);
    ASSERT_EQ(output->Play(), S_OK);
    ASSERT_TRUE(input.WaitFor([&] { return input.LastReadActive(); }, 20s));
    EXPECT_EQ(output->IsPlaying(), S_OK);

    MmshClient client;
    ASSERT_TRUE(client.Open(port, 20s));
    const size_t minGap = size_t(spacing) / 2;
    ASSERT_TRUE(client.DecodeUntil([&] { return FindClicks(client.samples, 0.3f, minGap).size() >= 6; }, 30s));
    const std::vector<size_t> clicks = FindClicks(client.samples, 0.3f, minGap);
    // The clicks keep their spacing to the millisecond (44 frames).
    for (size_t i = 1; i < clicks.size(); ++i)
        EXPECT_NEAR(double(clicks[i] - clicks[i - 1]), double(spacing), 44.0) << i;

    // Stop: the input is no longer read (beyond a block in flight) and the stream goes on silent.
    ASSERT_EQ(output->Stop(), S_OK);
    EXPECT_EQ(output->IsPlaying(), S_FALSE);
    const ULONGLONG atStop = input.BytesRead();
    const size_t decodedAtStop = client.samples.size();
    ASSERT_TRUE(client.DecodeSeconds(3.0, 30s));
    EXPECT_LE(input.BytesRead() - atStop, CPlayerOutputAsfCast::kBlockBytes);
    const size_t silentFrom = client.samples.size() - size_t(1.5 * kRate);
    EXPECT_LT(Peak(client.samples, silentFrom, client.samples.size()), 0.01f);
    EXPECT_GT(silentFrom, decodedAtStop);

    // A second Play resumes: clicks come again after the silence.
    ASSERT_EQ(output->Play(), S_OK);
    ASSERT_TRUE(input.WaitFor([&] { return input.ActivationCount() == 2; }, 20s));
    ASSERT_TRUE(client.DecodeUntil([&] { return Peak(client.samples, silentFrom, client.samples.size()) > 0.3f; }, 30s));
}

TEST(WebcastStream, PlayTwiceBeforeReadyRequestsOneStartConcurrency)
{
    FakeInput input;
    input.SetReady(false);
    const unsigned port = FreePortPair();
    OutputPtr output = MakeOutput(input, port, kStereo64);
    ASSERT_EQ(output->Open(), S_OK);
    output->Play();
    output->Play();
    // The thread asks whether the input is ready and does not start it while it is not.
    ASSERT_TRUE(input.WaitFor([&] { return input.ReadyQuestions() >= 2; }, 20s));
    EXPECT_EQ(input.ActivationCount(), 0);
    EXPECT_EQ(output->IsPlaying(), S_FALSE);
    input.SetReady(true);
    output->Play(); // wakes the thread; the request is still the one
    ASSERT_TRUE(input.WaitFor([&] { return input.ActivationCount() >= 1; }, 20s));
    output->Close();
    EXPECT_EQ(input.ActivationCount(), 1);
}

TEST(WebcastStream, PacedByTheClockConcurrency)
{
    FakeInput input;
    const unsigned port = FreePortPair();
    OutputPtr output = MakeOutput(input, port, kStereo64);
    ASSERT_EQ(output->Open(), S_OK);
    ASSERT_EQ(output->Play(), S_OK);
    ASSERT_TRUE(input.WaitFor([&] { return input.LastReadActive(); }, 20s));
    const long long cpuStart = output->GetEncoderCpuNanosForTest();
    const auto wallStart = Clock::now();
    const ULONGLONG first = input.BytesRead();
    const ULONGLONG tenSeconds = 10ull * kBytesPerSecond;
    ASSERT_TRUE(input.WaitFor([&] { return input.BytesRead() >= first + tenSeconds; }, 60s));
    const long long cpuEnd = output->GetEncoderCpuNanosForTest();
    const auto wallEnd = Clock::now();

    const std::vector<FakeInput::READ> reads = input.Reads();
    const FakeInput::READ* start = nullptr;
    for (const FakeInput::READ& read : reads)
        if (start == nullptr && read.before >= first)
            start = &read;
    ASSERT_NE(start, nullptr);
    const FakeInput::READ& end = reads.back();
    const double elapsed = std::chrono::duration<double>(end.at - start->at).count();
    const double pulled = double(end.before - start->before);
    // The stream keeps to the clock: within two blocks of elapsed time at 176400 bytes/s.
    EXPECT_NEAR(pulled, elapsed * kBytesPerSecond, double(0x20000));
    // The thread sleeps between blocks: its CPU time is a small part of the wall time.
    ASSERT_GE(cpuStart, 0);
    const double wall = std::chrono::duration<double>(wallEnd - wallStart).count();
    EXPECT_LT(double(cpuEnd - cpuStart) / 1e9, 0.25 * wall);
}

TEST(WebcastStream, TwoWritersOnTwoPorts)
{
    FakeInput input;
    const unsigned port = FreePortPair();
    OutputPtr output = MakeOutput(input, port, (kStereo32Index << 16) | 6u);
    ASSERT_EQ(output->Open(), S_OK);
    MmshClient main, second;
    ASSERT_TRUE(main.Open(port, 20s));
    ASSERT_TRUE(second.Open(port + 1, 20s));
    EXPECT_EQ(main.BitRate(), 64000);
    EXPECT_EQ(second.BitRate(), 32000);
    ASSERT_TRUE(second.DecodeSeconds(0.5, 20s));
    ASSERT_TRUE(main.DecodeSeconds(0.5, 20s));
    CCVString url;
    ASSERT_EQ(output->GetURL(&url), S_OK);
    const std::string expected = "mms://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(std::u16string(url.View()), std::u16string(expected.begin(), expected.end()));
}

TEST(WebcastOpen, Failures)
{
    const unsigned port = FreePortPair();
    {
        FakeInput input;
        OutputPtr output = MakeOutput(input, port, WmaProfileTable::kNoProfile);
        EXPECT_TRUE(FAILED(output->Open()));
        EXPECT_EQ(output->IsOpen(), S_FALSE);
    }
    {
        OutputPtr output(new CPlayerOutputAsfCast);
        output->SetProfile(kStereo64);
        output->SetPort(port);
        EXPECT_EQ(output->Open(), E_FAIL); // no input
    }
    {
        FakeInput input;
        OutputPtr output = MakeOutput(input, port, kStereo64);
        EXPECT_EQ(output->SetInput(&input, 0), E_FAIL); // one is set
        EXPECT_EQ(output->Open(), S_OK);
        // A second output on the same port gets the bind error.
        FakeInput other;
        OutputPtr busy = MakeOutput(other, port, kStereo64);
        EXPECT_EQ(busy->Open(), CWebcastServer::kHrAddressInUse);
        EXPECT_EQ(busy->IsOpen(), S_FALSE);
    }
    {
        // The second stream's port taken: the first runs on and the failure is returned.
        const unsigned base = FreePortPair();
        const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(base + 1));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(holder, 1), 0);
        FakeInput input;
        OutputPtr output = MakeOutput(input, base, (kStereo32Index << 16) | 6u);
        EXPECT_EQ(output->Open(), CWebcastServer::kHrAddressInUse);
        EXPECT_EQ(output->IsOpen(), S_OK);
        ASSERT_NE(output->GetServerForTest(0), nullptr);
        EXPECT_EQ(output->GetServerForTest(1), nullptr);
        MmshClient client;
        EXPECT_TRUE(client.Open(base, 20s));
        ::close(holder);
    }
}

TEST(WebcastStream, CloseWithFiveListenersConcurrency)
{
    FakeInput input;
    const unsigned port = FreePortPair();
    OutputPtr output = MakeOutput(input, port, kStereo64);
    ASSERT_EQ(output->Open(), S_OK);
    std::vector<int> fds;
    for (int i = 0; i < 5; ++i) {
        const int fd = ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        std::string received;
        ASSERT_TRUE(SendAll(fd, "GET / HTTP/1.0\r\n\r\n"));
        ASSERT_TRUE(ReceiveUntil(fd, received, [](const std::string& r) { return r.find("$H") != std::string::npos; }, 20s));
    }
    ASSERT_EQ(output->GetServerForTest(0)->GetListenerCount(), 5u);
    const auto start = Clock::now();
    ASSERT_EQ(output->Close(), S_OK);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(input.EndCount(), 1);
    for (int fd : fds) {
        EXPECT_TRUE(WaitClosed(fd, 10s));
        ::close(fd);
    }
    // The port is free again.
    FakeInput again;
    OutputPtr reopened = MakeOutput(again, port, kStereo64);
    EXPECT_EQ(reopened->Open(), S_OK);
}

TEST(WebcastStream, StalledListenerDoesNotHoldOthersConcurrency)
{
    FakeInput input;
    const unsigned port = FreePortPair();
    OutputPtr output = MakeOutput(input, port, kStereo64);
    ASSERT_EQ(output->Open(), S_OK);
    ASSERT_EQ(output->Play(), S_OK);
    // Asks for the stream and never reads it.
    const int stalled = ConnectLoopback(port, 4096);
    ASSERT_GE(stalled, 0);
    ASSERT_TRUE(SendAll(stalled, "GET / HTTP/1.0\r\n\r\n"));
    MmshClient client;
    ASSERT_TRUE(client.Open(port, 20s));
    ASSERT_TRUE(client.DecodeSeconds(4.0, 30s));
    // The listener that fell behind is dropped; the reading one stays.
    ASSERT_TRUE(client.DecodeUntil([&] { return output->GetServerForTest(0)->GetListenerCount() == 1; }, 60s));
    ASSERT_TRUE(client.DecodeSeconds(1.0, 20s));
    ::close(stalled);
}

} // namespace
