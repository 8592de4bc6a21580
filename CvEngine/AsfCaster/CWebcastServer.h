// The network side of one live stream: a TCP listener on a set address and port, answering
// each GET with the response head, a "$H" chunk with the stream header, and then one "$D" chunk
// per data packet from the live edge on; "$E" is sent to every listener when the server closes.
//
// Listeners cannot hold the server or its memory: a request head must arrive whole (at most
// CHttpRequestHead::kMaxHeadBytes) within kHeadTimeout, and only GET is served, anything else is
// answered with an error status and closed; at most kMaxListeners connections are kept, a
// further one gets "503" and is closed; a listener whose unsent stream exceeds the backlog limit
// (about two seconds of stream) is dropped, so a listener that stops reading never delays the
// others or the encoder.
//
// Threads: Open and Close on the owner's thread; Publish on the encoder thread; the server
// runs a thread of its own, which owns the sockets. The listener list is shared under a mutex
// that is never held while waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "WinTypes.h"

class CWebcastServer {
public:
    static constexpr size_t kMaxListeners = 20;
    static constexpr std::chrono::milliseconds kHeadTimeout{5000};
    // Failure results of Open (as the platform's socket errors).
    static constexpr HRESULT kHrAddressInUse = HRESULT(0x80072740);
    static constexpr HRESULT kHrAddressNotAvailable = HRESULT(0x80072741);

    CWebcastServer() = default;
    ~CWebcastServer();
    CWebcastServer(const CWebcastServer&) = delete;
    CWebcastServer& operator=(const CWebcastServer&) = delete;

    // Listens on address (numeric IPv4 or IPv6; "0.0.0.0" or "::" for every interface) and
    // port (0: one the system chooses) and starts the server thread. header is the payload of
    // the "$H" chunk; a listener is dropped once more than backlogLimit bytes wait for it.
    // E_INVALIDARG for an address that is not numeric or a header too large for one chunk;
    // kHrAddressInUse when the port is taken; another failure of the socket calls.
    HRESULT Open(const std::string& address, unsigned port, const std::string& header, size_t backlogLimit);
    // Sends the data packet to every listener that has had its header.
    void Publish(const std::string& packet);
    // Sends "$E" where it fits, closes every connection and the listener, and ends the thread;
    // the port is free when it returns.
    void Close();

    bool IsOpen() const { return m_thread.joinable(); }
    // The port listened on (the chosen one when Open was given 0).
    unsigned GetPort() const { return m_port; }
    // The numeric address listened on, as the system reports it.
    const std::string& GetBoundAddress() const { return m_boundAddress; }
    // Connections currently kept (reading their request or streaming).
    size_t GetListenerCount();

private:
    struct LISTENER {
        int fd = -1;
        bool streaming = false;
        bool drop = false;
        std::string received;  // request head so far
        std::string outgoing;  // bytes not yet sent
        size_t sent = 0;       // of outgoing
        std::chrono::steady_clock::time_point deadline;
    };

    void Run();
    void Wake();
    void AcceptAll();
    // Reads what the listener sent; false when it is to be closed.
    bool ReadFrom(LISTENER& listener);
    // Sends what is pending; false when the connection failed.
    bool SendTo(LISTENER& listener);
    void Refuse(int fd, const char* status);

    int m_listenFd = -1;
    int m_wakeFd = -1;
    unsigned m_port = 0;
    std::string m_boundAddress;
    std::string m_header;
    size_t m_backlogLimit = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

    std::mutex m_lock;
    std::list<LISTENER> m_listeners; // guarded by m_lock
    uint32_t m_sequence = 0;         // guarded by m_lock
};
