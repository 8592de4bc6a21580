/*
 * Serves one live stream to many HTTP listeners from a single poll thread. Open does the socket
 * set-up on the caller's thread, so errors can be returned, and then starts Run. Run accepts
 * connections, reads request heads and sends queued bytes, while Publish, called from another
 * thread, only appends a framed chunk to each streaming listener's queue and wakes Run. m_lock
 * guards the listener list, the queues and the sequence number. Publish merely marks a slow
 * listener with drop; closing and erasing are left to Run.
 */
#include "CWebcastServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "CHttpRequestHead.h"
#include "MmsFraming.h"

namespace {

// The kernel's send queue of a listener stays small (half the backlog limit, at least this),
// so that a stalled listener shows up in the server's own backlog and is dropped instead of
// hiding in the socket.
constexpr int kMinSocketSendBuffer = 4096;
// Only an upper bound on the wait, since Publish and Close interrupt the poll through m_wakeFd.
constexpr int kIdlePollMs = 1000;

HRESULT HResultFromSocketError(int err)
{
    switch (err) {
    case EADDRINUSE: return CWebcastServer::kHrAddressInUse;
    case EADDRNOTAVAIL: return CWebcastServer::kHrAddressNotAvailable;
    case EACCES:
    case EPERM: return E_ACCESSDENIED;
    case ENOMEM:
    case ENOBUFS: return E_OUTOFMEMORY;
    default: return E_FAIL;
    }
}

void CloseFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        // The -1 makes a second call on the same descriptor harmless.
        fd = -1;
    }
}

} // namespace

CWebcastServer::~CWebcastServer()
{
    Close();
}

HRESULT CWebcastServer::Open(const std::string& address, unsigned port, const std::string& header, size_t backlogLimit)
{
    if (IsOpen())
        return E_UNEXPECTED;
    // The stream header is sent as a single chunk, so it has to fit one chunk's payload.
    if (port > 0xFFFF || header.size() > MmsFraming::kMaxPayloadBytes)
        return E_INVALIDARG;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric hosts only: no name lookup can block here, and a name such as "localhost" gives
    // E_INVALIDARG.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (address.empty() || ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
        return E_INVALIDARG;
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        // Saved first, because the clean-up call may overwrite errno.
        const int err = errno;
        ::freeaddrinfo(found);
        return HResultFromSocketError(err);
    }
    // Connections of an earlier run lingering in TIME_WAIT must not keep the port from a reopen;
    // a socket still listening on it still makes bind fail.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Keeps an IPv6 socket to IPv6, so "::" does not claim the IPv4 port too.
    if (found->ai_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    int rc = ::bind(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (rc == 0)
        rc = ::listen(fd, SOMAXCONN);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        return HResultFromSocketError(err);
    }
    // With port 0 the system picks one, so the real number is read back from the socket.
    sockaddr_storage bound{};
    socklen_t length = sizeof(bound);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    char text[INET6_ADDRSTRLEN] = {};
    if (bound.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<sockaddr_in6*>(&bound);
        m_port = ntohs(in6->sin6_port);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
    } else {
        const auto* in4 = reinterpret_cast<sockaddr_in*>(&bound);
        m_port = ntohs(in4->sin_port);
        ::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof(text));
    }
    m_boundAddress = text;
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        const int err = errno;
        ::close(fd);
        return HResultFromSocketError(err);
    }
    // Members the thread reads are set before it starts; the listening socket is stored only once
    // every step that can return an error has passed.
    m_listenFd = fd;
    m_header = header;
    m_backlogLimit = backlogLimit;
    m_stop.store(false);
    m_sequence = 0;
    m_thread = std::thread(&CWebcastServer::Run, this);
    return S_OK;
}

void CWebcastServer::Close()
{
    if (!m_thread.joinable())
        return;
    m_stop.store(true);
    Wake();
    m_thread.join();
    // Closed only after the join, because Run polls this descriptor. The listening socket and the
    // listeners are closed by Run itself.
    CloseFd(m_wakeFd);
}

size_t CWebcastServer::GetListenerCount()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_listeners.size();
}

void CWebcastServer::Wake()
{
    const uint64_t one = 1;
    // An eventfd adds up its writes, so several wakes before the next poll cost one read. The
    // result can be ignored: a write refused because the counter is full leaves the descriptor
    // readable anyway.
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof(one));
}

void CWebcastServer::Publish(const std::string& packet)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::string chunk;
        // The number advances for every packet, with or without listeners, so a late listener
        // joins at the current count.
        if (!MmsFraming::AppendChunk(chunk, MmsFraming::kDataChunk, m_sequence++,
                                     reinterpret_cast<const uint8_t*>(packet.data()), packet.size()))
            return;
        for (LISTENER& listener : m_listeners) {
            if (!listener.streaming || listener.drop)
                continue;
            // Sent bytes are removed first so that the limit measures only what is still waiting.
            // With 900 queued and 500 of them sent, 400 remain, and a chunk of 300 fits a limit of
            // 1000.
            if (listener.sent > 0) {
                listener.outgoing.erase(0, listener.sent);
                listener.sent = 0;
            }
            // A chunk is queued whole or not at all, which keeps the framing intact for as long as
            // the listener lives.
            if (listener.outgoing.size() + chunk.size() > m_backlogLimit) {
                listener.drop = true;
                continue;
            }
            listener.outgoing += chunk;
        }
    }
    Wake();
}

void CWebcastServer::Refuse(int fd, const char* status)
{
    std::string response = std::string("HTTP/1.0 ") + status + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    // One attempt that cannot block, as callers hold m_lock; MSG_NOSIGNAL keeps a vanished peer
    // from raising SIGPIPE. The caller still has to close the descriptor.
    [[maybe_unused]] const ssize_t n = ::send(fd, response.data(), response.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_RDWR);
}

void CWebcastServer::AcceptAll()
{
    for (;;) {
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // Usually the queue is empty here. After another error the poll reports any connections
        // still waiting, so they are taken on a later pass.
        if (fd < 0)
            return;
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_listeners.size() >= kMaxListeners) {
            Refuse(fd, "503 Service Unavailable");
            ::close(fd);
            continue;
        }
        // A limit of 100000 gives 50000; 6000 would give 3000 and is raised to 4096; anything
        // above 2 MiB is held at 1 MiB.
        const int sendBuffer = int(std::clamp<size_t>(m_backlogLimit / 2, kMinSocketSendBuffer, 1 << 20));
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        LISTENER listener;
        listener.fd = fd;
        // Fixed at accept and not extended by later bytes, so sending the head in tiny pieces
        // gains no time.
        listener.deadline = std::chrono::steady_clock::now() + kHeadTimeout;
        m_listeners.push_back(std::move(listener));
    }
}

// A false result tells Run to drop the listener; the caller must hold m_lock.
bool CWebcastServer::ReadFrom(LISTENER& listener)
{
    char buffer[4096];
    if (listener.streaming) {
        // Nothing more is expected from a listener; what it sends is read and dropped.
        const ssize_t n = ::recv(listener.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        // Zero means the peer has closed its side, which ends the stream for it.
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    }
    // Reads are capped at room, so received cannot exceed 8192 bytes and this subtraction cannot
    // wrap. When it is full without a blank line, Parse answers TooLarge.
    const size_t room = CHttpRequestHead::kMaxHeadBytes - listener.received.size();
    if (room > 0) {
        const ssize_t n = ::recv(listener.fd, buffer, std::min(room, sizeof(buffer)), MSG_DONTWAIT);
        if (n == 0)
            return false;
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        listener.received.append(buffer, size_t(n));
    }
    CHttpRequestHead head;
    switch (head.Parse(listener.received)) {
    case CHttpRequestHead::Result::Incomplete:
        return true;
    case CHttpRequestHead::Result::Get:
        // Done under the lock that Publish takes, so the response head and stream header are
        // queued ahead of any data chunk.
        listener.streaming = true;
        listener.received.clear();
        listener.received.shrink_to_fit();
        listener.outgoing = MmsFraming::ResponseHead();
        // The sequence number is used but not advanced: the next data chunk carries the same one.
        MmsFraming::AppendChunk(listener.outgoing, MmsFraming::kHeaderChunk, m_sequence,
                                reinterpret_cast<const uint8_t*>(m_header.data()), m_header.size());
        return true;
    case CHttpRequestHead::Result::NotGet:
        Refuse(listener.fd, "405 Method Not Allowed");
        return false;
    case CHttpRequestHead::Result::TooLarge:
        Refuse(listener.fd, "431 Request Header Fields Too Large");
        return false;
    case CHttpRequestHead::Result::Malformed:
        Refuse(listener.fd, "400 Bad Request");
        return false;
    }
    return false;
}

bool CWebcastServer::SendTo(LISTENER& listener)
{
    while (listener.sent < listener.outgoing.size()) {
        const ssize_t n = ::send(listener.fd, listener.outgoing.data() + listener.sent,
                                 listener.outgoing.size() - listener.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            listener.sent += size_t(n);
            continue;
        }
        // A full socket buffer is not a failure; the rest stays queued and sent marks where to
        // resume.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    listener.outgoing.clear();
    listener.sent = 0;
    return true;
}

void CWebcastServer::Run()
{
    std::vector<pollfd> fds;
    std::vector<LISTENER*> polled;
    while (!m_stop.load()) {
        fds.clear();
        polled.clear();
        // The wake and listening descriptors keep slots 0 and 1, so polled[i] belongs to fds[i +
        // 2].
        fds.push_back({m_wakeFd, POLLIN, 0});
        fds.push_back({m_listenFd, POLLIN, 0});
        int timeoutMs = kIdlePollMs;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            const auto now = std::chrono::steady_clock::now();
            for (LISTENER& listener : m_listeners) {
                // POLLOUT is asked for only while bytes are waiting; an idle writable socket would
                // otherwise end every poll at once.
                const short events = short(POLLIN | (listener.sent < listener.outgoing.size() ? POLLOUT : 0));
                fds.push_back({listener.fd, events, 0});
                polled.push_back(&listener);
                if (!listener.streaming) {
                    const auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(listener.deadline - now).count() + 1;
                    timeoutMs = int(std::clamp<long long>(left, 0, timeoutMs));
                }
            }
        }
        // After an interrupted poll the revents are still the zeros set above, so the rest of the
        // pass is harmless.
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0) {
            uint64_t count = 0;
            // Resets the counter; without this the next poll would return immediately.
            [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof(count));
        }
        if (m_stop.load())
            break;
        // Must run before m_lock is taken below, since AcceptAll locks the same non-recursive
        // mutex.
        if ((fds[1].revents & POLLIN) != 0)
            AcceptAll();

        // Only this thread removes listeners, so the polled pointers stay valid.
        std::lock_guard<std::mutex> hold(m_lock);
        for (size_t i = 0; i < polled.size(); ++i) {
            // AcceptAll may have appended listeners since these pointers were taken, so the
            // container must keep its elements in place when it grows. New listeners have no poll
            // slot yet and are read on the next pass.
            LISTENER& listener = *polled[i];
            if (!listener.drop && (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !ReadFrom(listener))
                listener.drop = true;
        }
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_listeners.begin(); it != m_listeners.end();) {
            LISTENER& listener = *it;
            if (!listener.drop && !listener.streaming && now >= listener.deadline) {
                Refuse(listener.fd, "408 Request Timeout");
                listener.drop = true;
            }
            // Sending is tried for every listener, not only those reported writable, because
            // Publish or ReadFrom may have queued bytes since the poll.
            if (!listener.drop && !SendTo(listener))
                listener.drop = true;
            if (listener.drop) {
                ::close(listener.fd);
                it = m_listeners.erase(it);
            } else {
                ++it;
            }
        }
    }

    // The end: every listener that is streaming is told, as far as its socket takes it now.
    std::lock_guard<std::mutex> hold(m_lock);
    for (LISTENER& listener : m_listeners) {
        if (listener.streaming && !listener.drop) {
            // Goes behind any unsent bytes, so a listener that is behind may not receive it before
            // its socket closes.
            MmsFraming::AppendEndChunk(listener.outgoing, m_sequence);
            SendTo(listener);
        }
        ::close(listener.fd);
    }
    m_listeners.clear();
    CloseFd(m_listenFd);
}
