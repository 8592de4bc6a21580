// The webcast server on its own, driven by packets the test publishes: what a listener gets,
// and the limits that keep listeners from holding the server (all on 127.0.0.1).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "AsfCasterTestSupport.h"
#include "CWebcastServer.h"
#include "MmsFraming.h"

namespace {

using namespace AsfCasterTest;

const std::string kHeader(600, 'H');
const std::string kGet = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
// The 12 is the chunk's four-byte head plus its eight-byte extension. This constant must stay
// below kHeader, since objects in one file are initialised in the order of their definitions.
const size_t kHeadAndHeaderBytes = MmsFraming::ResponseHead().size() + 12 + kHeader.size();

// Tests for at least this many bytes, because one read from a TCP stream can also bring bytes that
// follow the header chunk.
bool HasHeaderChunk(const std::string& received)
{
    return received.size() >= kHeadAndHeaderBytes;
}

class WebcastServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, so tests do not collide; GetPort tells which one
    // it was. The last argument is the backlog limit that the stalled listener test runs into.
    void SetUp() override { ASSERT_EQ(m_server.Open("127.0.0.1", 0, kHeader, 64 * 1024), S_OK); }
    void TearDown() override
    {
        m_server.Close();
        for (int fd : m_fds)
            ::close(fd);
    }
    int Connect(int receiveBuffer = 0)
    {
        const int fd = ConnectLoopback(m_server.GetPort(), receiveBuffer);
        // Only sockets that opened are kept, in the order of connecting. TearDown closes them, so
        // a test must not close one itself or the descriptor would be closed twice.
        if (fd >= 0)
            m_fds.push_back(fd);
        return fd;
    }
    // A listener that sent GET and got the response head and the header chunk.
    int Listener()
    {
        const int fd = Connect();
        std::string received;
        // The order matters: a failed connect ends the condition before its negative descriptor is
        // used. The received bytes are thrown away on return, so a test should publish only after
        // this, or a listener could lose data that came in with the header.
        if (fd < 0 || !SendAll(fd, kGet) || !ReceiveUntil(fd, received, HasHeaderChunk, 10s))
            return -1;
        return fd;
    }
    // The server updates its count in its own time, so the tests poll for it. The deadline is
    // looked at only while the count is wrong; a right count is accepted at once.
    bool ListenerCountBecomes(size_t count, std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (m_server.GetListenerCount() != count) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    CWebcastServer m_server;
    std::vector<int> m_fds;
};

TEST_F(WebcastServerTest, GetIsAnsweredWithHeaderThenLiveData)
{
    const int fd = Connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, kGet));
    std::string received;
    ASSERT_TRUE(ReceiveUntil(fd, received, HasHeaderChunk, 10s));
    EXPECT_EQ(received.substr(0, 17), "HTTP/1.0 200 OK\r\n");
    const size_t chunk = MmsFraming::ResponseHead().size();
    EXPECT_EQ(received.substr(chunk, 2), "$H");
    // The comparison runs to the end of what arrived, so it also shows that nothing follows the
    // header before the first Publish.
    EXPECT_EQ(received.substr(chunk + 12), kHeader);

    m_server.Publish(std::string(100, 'D'));
    // Emptied so that the offsets below count from the data chunk, which is 12 + 100 = 112 bytes
    // long.
    received.clear();
    ASSERT_TRUE(ReceiveUntil(fd, received, [](const std::string& r) { return r.size() >= 112; }, 10s));
    EXPECT_EQ(received.substr(0, 2), "$D");
    EXPECT_EQ(received.substr(12), std::string(100, 'D'));
}

TEST_F(WebcastServerTest, BoundToTheSetAddressOnly)
{
    // The listener's own address, as the system reports it.
    CWebcastServer other;
    ASSERT_EQ(other.Open("127.0.0.1", 0, kHeader, 4096), S_OK);
    const int fd = ConnectLoopback(other.GetPort());
    ASSERT_GE(fd, 0);
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    ASSERT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length), 0);
    // The socket address is in network byte order and INADDR_LOOPBACK in host order, hence the
    // conversion.
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);
    ::close(fd);
    EXPECT_EQ(other.GetBoundAddress(), "127.0.0.1");
    other.Close();
    CWebcastServer every;
    ASSERT_EQ(every.Open("0.0.0.0", 0, kHeader, 4096), S_OK);
    EXPECT_EQ(every.GetBoundAddress(), "0.0.0.0");
}

TEST_F(WebcastServerTest, RefusesAddressesThatAreNotNumeric)
{
    CWebcastServer other;
    // A host name would need a lookup; the server takes numeric addresses only.
    EXPECT_EQ(other.Open("localhost", 0, kHeader, 4096), E_INVALIDARG);
    EXPECT_EQ(other.Open("", 0, kHeader, 4096), E_INVALIDARG);
    EXPECT_FALSE(other.IsOpen());
}

TEST_F(WebcastServerTest, BusyPortIsTheBindError)
{
    CWebcastServer other;
    // The fixture's server is already listening on this port, so the bind of the second one must
    // fail.
    EXPECT_EQ(other.Open("127.0.0.1", m_server.GetPort(), kHeader, 4096), CWebcastServer::kHrAddressInUse);
    EXPECT_FALSE(other.IsOpen());
}

TEST_F(WebcastServerTest, ServesTwentyListenersAndRefusesTheNext)
{
    // Listener returns only after the header has arrived, so each one has been served before the
    // next connects.
    for (size_t i = 0; i < CWebcastServer::kMaxListeners; ++i)
        ASSERT_GE(Listener(), 0) << i;
    // This connection sends no request: the 503 comes from the full server and not as an answer to
    // a GET.
    const int refused = Connect();
    ASSERT_GE(refused, 0);
    std::string received;
    EXPECT_TRUE(WaitClosed(refused, 10s, &received));
    EXPECT_EQ(received.substr(0, 12), "HTTP/1.0 503");
    EXPECT_EQ(m_server.GetListenerCount(), CWebcastServer::kMaxListeners);

    // Every one of the twenty still gets the stream.
    m_server.Publish("data");
    for (size_t i = 0; i < CWebcastServer::kMaxListeners; ++i) {
        // The listeners hold the first places in m_fds and the refused socket comes after them.
        // Each one waits for 12 + 4 = 16 bytes.
        std::string data;
        EXPECT_TRUE(ReceiveUntil(m_fds[i], data, [](const std::string& r) { return r.size() >= 16; }, 10s)) << i;
    }
}

TEST_F(WebcastServerTest, BadRequestsAreClosedWithinASecond)
{
    const struct {
        const char* name;
        std::string bytes;
        const char* status;
    } cases[] = {
        {"garbage", std::string("\x16\x03\x01\x00\xff", 5), "HTTP/1.0 400"},
        {"post", "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 405"},
        {"100 KB head without a blank line", "GET / HTTP/1.0\r\nX: " + std::string(100000, 'a'), "HTTP/1.0 431"},
    };
    for (const auto& c : cases) {
        const int fd = Connect();
        ASSERT_GE(fd, 0);
        // The server may close before taking all of a long head.
        ::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        std::string received;
        EXPECT_TRUE(WaitClosed(fd, 1s, &received)) << c.name;
        // Closing a socket with unread input can reset the connection and discard the reply on its
        // way, so an empty answer is accepted. An answer that does arrive must have the right
        // status.
        if (!received.empty())
            EXPECT_EQ(received.substr(0, 12), c.status) << c.name;
    }
    EXPECT_TRUE(ListenerCountBecomes(0, 10s));
}

TEST_F(WebcastServerTest, HeadMustArriveWithinTheTimeout)
{
    const int fd = Connect();
    ASSERT_GE(fd, 0);
    // Read after the connect, so the server may have begun its wait slightly earlier; the 100 ms
    // margin below allows for that.
    const auto start = Clock::now();
    // The request line is complete but the blank line is missing, so the head stays unfinished.
    ASSERT_TRUE(SendAll(fd, "GET / HTTP/1.0\r\n"));
    std::string received;
    ASSERT_TRUE(WaitClosed(fd, CWebcastServer::kHeadTimeout + 10s, &received));
    // Not before the timeout: a slow but honest listener gets the whole time.
    EXPECT_GE(Clock::now() - start, CWebcastServer::kHeadTimeout - 100ms);
    EXPECT_EQ(received.substr(0, 12), "HTTP/1.0 408");
}

TEST_F(WebcastServerTest, ListenerFallingBehindIsDroppedOthersKeepUp)
{
    // Both listeners sent GET; the stalled one never reads past the header.
    const int reader = Listener();
    ASSERT_GE(reader, 0);
    // A small receive buffer fills after a few packets, and from then on the data piles up on the
    // server's side.
    const int stalled = Connect(4096);
    ASSERT_GE(stalled, 0);
    ASSERT_TRUE(SendAll(stalled, kGet));
    ASSERT_TRUE(ListenerCountBecomes(2, 10s));

    const std::string packet(3000, 'p');
    bool dropped = false;
    for (int i = 0; i < 400 && !dropped; ++i) {
        m_server.Publish(packet);
        std::string data;
        // The reader is drained after every packet, so its own backlog never grows. Each round
        // waits for 3000 + 12 bytes, which shows that the stalled listener does not delay it.
        ASSERT_TRUE(ReceiveUntil(reader, data, [&](const std::string& r) { return r.size() >= packet.size() + 12; }, 10s))
            << i;
        // A count of 1 means that only the reader is left. At 3012 bytes a chunk, 64 KiB is passed
        // after 22 packets.
        dropped = m_server.GetListenerCount() == 1;
    }
    // 400 packets are 1.2 MB; the backlog limit is 64 KiB, the socket buffers a little more.
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(WaitClosed(stalled, 10s));
}

TEST_F(WebcastServerTest, CloseWithFiveListenersIsQuickAndFreesThePort)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_GE(Listener(), 0);
    // Saved before Close, because the second server below must ask for the same number.
    const unsigned port = m_server.GetPort();
    const auto start = Clock::now();
    m_server.Close();
    EXPECT_LT(Clock::now() - start, 1s);
    for (int fd : m_fds) {
        std::string received;
        ASSERT_TRUE(WaitClosed(fd, 10s, &received));
        // Listener has already consumed the header and nothing was published, so the end chunk is
        // the first thing left to read.
        EXPECT_EQ(received.substr(0, 2), "$E");
    }
    CWebcastServer again;
    // Opening again at once shows that neither the old listening socket nor its ended connections
    // keep the port.
    EXPECT_EQ(again.Open("127.0.0.1", port, kHeader, 4096), S_OK);
}

} // namespace
