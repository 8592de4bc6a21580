// Sends one file to an FTP server on a worker thread, through libcurl.
//
// Explicit FTPS (AUTH TLS before the user name, encrypted data connections) with the server's
// certificate verified is the default: a server that offers no TLS fails before the user name
// or password is sent. Plain FTP is used only when the settings allow it (and then TLS is still
// used where the server offers it). The file goes in binary mode over a passive data connection
// into the login folder, under the name after the path's last '/' or '\' (URL-escaped; a name
// with CR, LF or NUL is refused before anything is sent).
//
// States (flags readable from any thread): Start sets busy and clears done, error and abort;
// the worker sets error (on failure), then done, then busy = false as its very last step, so
// once IsBusy() is false the worker touches nothing more and Join returns at once. Abort sets
// abort and size = 0, shuts the transfer's sockets down and wakes the worker, which leaves its transfer at once (also while it
// connects or waits for a reply), closes the connection and ends with done set. Every wait of
// the worker is bounded by the settings' connect, reply and low-speed timeouts.
//
// Threads: Start, Abort and Join on the owner's (dialog's) thread; the getters on any thread;
// Run, IsAborted and OnSendProgress on the worker. The destructor aborts and joins.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "WinTypes.h"

struct FTPUPLOAD_SETTINGS {
    std::string host;           // name or address of the server
    unsigned port = 21;         // the standard FTP port
    std::string user = "corvantide";
    std::string password;       // never stored with the settings: the caller fills it per upload
    bool allowPlainFtp = false; // TRUE: plain FTP with a server that offers no TLS
    std::string caFile;         // PEM file of the authorities to trust; "" the system's
    long connectTimeoutS = 30;  // connection, TLS handshake and the server's greeting
    long responseTimeoutS = 30; // each reply of the server
    long lowSpeedTimeS = 60;    // a transfer that moves nothing for this long
};

// The sockets libcurl holds open for one transfer (opened and closed through callbacks).
struct FTP_SOCKETS {
    std::mutex mutex;
    std::vector<int> fds;
    bool shutDown = false; // Abort ran: a socket opened later is shut down at once
};

class CFtpUploader {
public:
    // Result codes of the last upload (GetResult): libcurl's codes, and these of our own.
    static constexpr int kResultNone = -1;       // no upload finished yet
    static constexpr int kResultCannotOpen = -2; // the file is missing or not a regular file
    static constexpr int kResultBadName = -3;    // the remote name or a setting was refused

    CFtpUploader();
    virtual ~CFtpUploader();
    CFtpUploader(const CFtpUploader&) = delete;
    CFtpUploader& operator=(const CFtpUploader&) = delete;

    // Starts sending path with these settings (the password is copied and wiped after use).
    // FALSE, with nothing changed, while a worker is busy. A file that cannot be opened gives
    // size 0 and an upload that fails at once.
    BOOL Start(const char* path, const FTPUPLOAD_SETTINGS& settings);
    // Cancel: abort = TRUE, size = 0; the worker ends at once without a result to report.
    void Abort();
    // Waits for the worker to end (returns at once when none runs).
    void Join();

    bool IsBusy() const { return m_busy.load(); }
    bool IsDone() const { return m_done.load(); }
    bool HadError() const { return m_error.load(); }
    uint64_t GetSize() const { return m_size.load(); }
    uint64_t GetSent() const { return m_sent.load(); }
    // The last finished upload's result: 0 success, libcurl's code or kResult*; valid once
    // IsDone() is true.
    int GetResult() const { return m_result.load(); }
    // Why the last upload failed, in words for the user ("" after a success); valid once
    // IsDone() is true and until the next Start.
    const std::string& GetFailureText() const { return m_failureText; }

    // The worker's abort question: the abort flag.
    virtual bool IsAborted() const { return m_abort.load(); }
    // The worker's progress report: sent = bytesSent; TRUE to go on, FALSE once aborted.
    virtual bool OnSendProgress(uint64_t bytesSent);

    // The progress bar position for sent of size bytes on a bar of 0..range: the fraction
    // rounded down, 0 for size 0, range once everything is sent. 64-bit throughout.
    static int ProgressPosition(uint64_t sent, uint64_t size, int range);
    // The name a file is stored under: the text after the last '/' or '\' of path. FALSE when
    // that is empty, "." or "..", or holds CR, LF or NUL.
    static bool RemoteNameOf(const std::string& path, std::string* name);
    // The ftp:// URL of name in the login folder of host:port, the name percent-escaped; ""
    // when the host is not a valid host name or address.
    static std::string UrlOf(const std::string& host, unsigned port, const std::string& name);

private:
    void Run();
    void Finish(int result, const std::string& failureText);

    void* m_multi = nullptr; // CURLM*, woken by Abort; made once, used by one worker at a time
    std::thread m_worker;
    int m_fd = -1; // the file being sent; owned by the worker while it runs
    FTP_SOCKETS m_sockets; // the transfer's open sockets, shut down by Abort
    std::string m_remoteName;
    FTPUPLOAD_SETTINGS m_settings; // the worker's copy; the password is wiped when it ends
    std::string m_failureText;     // written by the worker before done is set

    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_error{false};
    std::atomic<bool> m_busy{false};
    std::atomic<uint64_t> m_size{0};
    std::atomic<uint64_t> m_sent{0};
    std::atomic<int> m_result{kResultNone};
};
