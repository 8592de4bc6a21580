// One FTP account on a server, reached through libcurl: log in and list a folder, read a file,
// store a file. Explicit FTPS (AUTH TLS on the control and the data connections) with the
// server's certificate verified is the default; plain FTP only when the options allow it,
// and then TLS is still used where the server offers it.
//
// Remote names never reach the server unchecked: a server, folder, user, password or file
// name with a CR, LF or NUL is refused before anything is sent (they would end an FTP command
// early), the server must be a host name with an optional port, file names are single names
// (no '/'), and every path segment is percent-escaped in the URL. Credentials travel only in
// the login commands, never in a URL or a log. A file is stored under a temporary name first
// and renamed into place, so that a feed or page on the server is never half written.
//
// Every operation is bounded in time: the connection, each reply of the server and any stall
// of a transfer end with kHrTimeout. A progress callback may cancel a transfer.
//
// A stored file is only renamed into place once the server reports it holds every byte sent
// (SIZE). Data connections are closed gracefully: the sending side is shut down and what the
// server still sends (a TLS 1.3 session ticket comes after the handshake) is read until it
// closes. A socket closed with unread data is reset by the system, which throws away what it
// had not yet sent: the server then stores a cut-off file and, taking the reset for the end
// of the upload, reports success.
//
// Not locked: one thread at a time.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "WinTypes.h"

struct FTP_ACCOUNT {
    std::string server;   // host name or address, ":port" optional, "ftp://" accepted
    std::string folder;   // '/'-separated, relative to the login folder; "" the login folder
    std::string user;
    std::string password;
};

struct FTP_OPTIONS {
    bool allowPlain = false;   // plain FTP allowed (TLS still tried)
    std::string caFile;        // PEM file of the authorities to trust; "" the system's
    long connectTimeoutS = 20; // connecting and the TLS handshake
    long replyTimeoutS = 30;   // each reply of the server
    long stallTimeoutS = 30;   // a transfer that moves nothing for this long
};

class CFtpSession {
public:
    // Failures, distinct per cause (the rest: kHrTransferFailed + libcurl's code).
    static constexpr HRESULT kHrBadName = static_cast<HRESULT>(0x80041001u);          // refused before sending
    static constexpr HRESULT kHrConnect = static_cast<HRESULT>(0x80041002u);          // no connection
    static constexpr HRESULT kHrLoginDenied = static_cast<HRESULT>(0x80041003u);      // user or password
    static constexpr HRESULT kHrCertificate = static_cast<HRESULT>(0x80041004u);      // not verified
    static constexpr HRESULT kHrTlsRequired = static_cast<HRESULT>(0x80041005u);      // server has no TLS
    static constexpr HRESULT kHrTimeout = static_cast<HRESULT>(0x80041006u);          // no answer in time
    static constexpr HRESULT kHrCancelled = static_cast<HRESULT>(0x80041007u);        // the callback said so
    static constexpr HRESULT kHrRemoteMissing = static_cast<HRESULT>(0x80041008u);    // no such file or folder
    static constexpr HRESULT kHrRemoteRefused = static_cast<HRESULT>(0x80041009u);    // the server refused
    static constexpr HRESULT kHrLocalRead = static_cast<HRESULT>(0x8004100Au);        // the file to send
    static constexpr HRESULT kHrTooLarge = static_cast<HRESULT>(0x8004100Bu);         // download over its bound
    static constexpr HRESULT kHrShortStore = static_cast<HRESULT>(0x8004100Cu);       // server holds less than sent
    static constexpr HRESULT kHrTransferFailed = static_cast<HRESULT>(0x80041100u);   // + libcurl's code

    // What the close of libcurl's sockets needs: a socket to another port than the control
    // connection's is a data connection, drained for at most drainMs before it is closed.
    struct CloseRule {
        int controlPort = 21;
        long drainMs = 0;
    };

    // Bytes sent so far of the total; false cancels the transfer.
    using Progress = std::function<bool(ULONGLONG sent, ULONGLONG total)>;

    CFtpSession();
    ~CFtpSession();
    CFtpSession(const CFtpSession&) = delete;
    CFtpSession& operator=(const CFtpSession&) = delete;

    // Checks and keeps the account. S_OK or kHrBadName.
    HRESULT SetAccount(const FTP_ACCOUNT& account, const FTP_OPTIONS& options);

    // Logs in, changes to the folder and lists it. S_OK with the listing.
    HRESULT List(std::string* listing);
    // The file name of the folder into *data (at most maxBytes): S_OK; kHrRemoteMissing when
    // the server has no such file (a missing folder is made, empty); kHrTooLarge (and *data
    // empty) when it holds more than maxBytes.
    HRESULT Download(const std::string& name, size_t maxBytes, std::string* data);
    // Stores size bytes read from file under name (creating missing folders); progress is
    // called as bytes go out. kHrShortStore (and the temporary file removed, name untouched)
    // when the server holds a different size than was sent.
    HRESULT Upload(const std::string& name, std::FILE* file, ULONGLONG size, const Progress& progress);
    // Stores data under name.
    HRESULT Upload(const std::string& name, const std::string& data, const Progress& progress);

    // The server's last reply code (0 when none came).
    long GetLastReply() const { return m_lastReply; }

    // S_OK when text may be sent in an FTP command: no CR, LF or NUL; kHrBadName else.
    static HRESULT CheckCommandText(const std::string& text);
    // A file name: a command text without '/', not empty, not "." or "..".
    static HRESULT CheckFileName(const std::string& name);
    // The URL of the folder (name empty: the folder itself, ending in '/') or of a file in
    // it, each segment percent-escaped. "" when the account was not set.
    std::string UrlOf(const std::string& name) const;

private:
    // Sets the options every request shares on the handle (reset first).
    void Prepare(const std::string& url);
    HRESULT Perform();
    // The size the server reports for name in the folder: S_OK, or S_FALSE (*bytes -1) when
    // the server does not say.
    HRESULT RemoteSize(const std::string& name, LONGLONG* bytes);
    // Sends commands in the folder, each of which must succeed.
    HRESULT Commands(const std::vector<std::string>& commands);
    HRESULT UploadFrom(const std::string& name, std::FILE* file, const std::string* data, ULONGLONG size,
                       const Progress& progress);

    void* m_curl = nullptr;
    FTP_ACCOUNT m_account;
    FTP_OPTIONS m_options;
    std::string m_host; // host[:port] as checked
    CloseRule m_closeRule;
    std::string m_errorText;
    long m_lastReply = 0;
    bool m_haveAccount = false;
};
