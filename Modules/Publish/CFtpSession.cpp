/*
 * Sends, fetches, lists and sizes files on an FTP server through one libcurl easy handle that
 * lives as long as the session. SetAccount must succeed first: it checks the account's texts,
 * derives the host and the control port, and sets the flag that the transfers test. A transfer
 * builds its URL with UrlOf, resets and configures the handle in Prepare, adds its own options,
 * and runs it in Perform, which records the server's last reply and maps libcurl's code to an
 * HRESULT. Uploads take three such rounds: store under a temporary name, compare the stored size,
 * then rename. The free functions above the class are mainly libcurl callbacks that work on small
 * contexts owned by the running call.
 */
#include "CFtpSession.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kPartSuffix = ".part";

// libcurl's global state, made once for the process before the first handle.
void InitCurlOnce()
{
    // A function-local static is initialised once even when several threads make their first
    // session together.
    static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)done;
}

// Characters such as '/', '@', '?', '#' and '%' are refused, so the server text cannot add a path,
// a user or an escape to the URL built from it. Brackets and ':' are let through for IPv6 literals
// and ports.
bool HostCharAllowed(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == ':' || c == '[' || c == ']';
}

// Splits a folder into its segments; empty ones (doubled or trailing '/') are dropped.
std::vector<std::string> Segments(const std::string& folder)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound includes folder.size(), so text after the last '/' and a trailing '/' both leave
    // through the npos break. "/a//b/" gives "a" and "b"; an empty folder gives no segments.
    while (start <= folder.size()) {
        const size_t slash = folder.find('/', start);
        const size_t end = slash == std::string::npos ? folder.size() : slash;
        if (end > start)
            parts.push_back(folder.substr(start, end - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

// Percent-encodes one path segment, so a '/' or a space inside it cannot change the URL's
// structure. The text libcurl allocates must be released with curl_free, which accepts null.
std::string Escape(CURL* curl, const std::string& text)
{
    char* escaped = curl_easy_escape(curl, text.c_str(), int(text.size()));
    std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}

// Target of one download. The string belongs to the caller and must outlive the transfer.
struct DownloadSink {
    std::string* data;
    size_t maxBytes;
    bool tooLarge = false;
};

size_t CollectDownload(char* p, size_t size, size_t count, void* context)
{
    auto* sink = static_cast<DownloadSink*>(context);
    const size_t n = size * count;
    // The limit is inclusive: with maxBytes 100 and 60 bytes held, a block of 40 is taken and one
    // of 41 is refused whole. The flag lets Download tell this case from other write errors.
    if (sink->data->size() + n > sink->maxBytes) {
        sink->tooLarge = true;
        return 0; // the transfer ends with a write error
    }
    sink->data->append(p, n);
    return n;
}

// Source of one upload: the file when it is set, otherwise the string, with position counting the
// string bytes already handed over.
struct UploadSource {
    std::FILE* file;
    const std::string* data;
    size_t position;
};

size_t ProvideUpload(char* p, size_t size, size_t count, void* context)
{
    auto* source = static_cast<UploadSource*>(context);
    const size_t room = size * count;
    if (source->file) {
        // Bytes read before an error are still handed over; the abort follows on the call where
        // fread gives nothing. Zero without an error is the end of the file.
        const size_t n = std::fread(p, 1, room, source->file);
        return n == 0 && std::ferror(source->file) ? CURL_READFUNC_ABORT : n;
    }
    // Once position reaches the end, n is 0, which tells libcurl that the upload data is complete.
    const size_t n = std::min(room, source->data->size() - source->position);
    std::memcpy(p, source->data->data() + source->position, n);
    source->position += n;
    return n;
}

struct ProgressContext {
    const CFtpSession::Progress* progress;
    ULONGLONG total;
};

// A callback that returns false makes this return 1, so libcurl aborts the transfer and ResultOf
// yields kHrCancelled. With no callback set the transfer just runs on.
int ReportProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent)
{
    auto* c = static_cast<ProgressContext*>(context);
    if (!c->progress || !*c->progress)
        return 0;
    return (*c->progress)(ULONGLONG(sent < 0 ? 0 : sent), c->total) ? 0 : 1;
}

// The port of a socket's peer; -1 when it has none.
int PeerPort(int fd)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return -1;
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
    return -1;
}

// libcurl closes an upload's data connection right after its last write, while the system may
// still hold unsent bytes and the server's TLS 1.3 session ticket may still be on its way:
// arriving at a closed socket it makes the system reset the connection and drop those bytes.
// So the sending side is shut down (the rest goes out, then the end of stream) and whatever
// comes in is read and dropped until the server closes, for a bounded time.
int CloseSocket(void* context, curl_socket_t fd)
{
    const auto* rule = static_cast<const CFtpSession::CloseRule*>(context);
    // Draining applies to a connected socket whose peer port is not the control port. A socket
    // that never connected has port -1 and is closed at once, as is every socket when drainMs is
    // 0.
    if (rule->drainMs > 0 && PeerPort(fd) > 0 && PeerPort(fd) != rule->controlPort && shutdown(fd, SHUT_WR) == 0) {
        // The deadline is fixed before the loop, so a server that keeps sending small pieces
        // cannot extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(rule->drainMs);
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                break;
            // MSG_DONTWAIT keeps a readiness report with no data behind it from blocking past the
            // deadline.
            if (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0)
                break; // the server closed (or the connection failed): nothing more comes
        }
    }
    // With a close callback installed, libcurl leaves closing to it, so each path has to reach
    // this call.
    return close(fd);
}

// Folds libcurl's codes into the session's results, so callers need no libcurl header.
HRESULT ResultOf(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return S_OK;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return CFtpSession::kHrConnect;
    case CURLE_LOGIN_DENIED:
        return CFtpSession::kHrLoginDenied;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return CFtpSession::kHrCertificate;
    case CURLE_USE_SSL_FAILED:
        return CFtpSession::kHrTlsRequired;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return CFtpSession::kHrTimeout;
    case CURLE_ABORTED_BY_CALLBACK:
        return CFtpSession::kHrCancelled;
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return CFtpSession::kHrRemoteMissing;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UPLOAD_FAILED:
    case CURLE_QUOTE_ERROR:
        return CFtpSession::kHrRemoteRefused;
    case CURLE_READ_ERROR:
        return CFtpSession::kHrLocalRead;
    default:
        // The libcurl code is added to the base, so it can be recovered by subtraction: code 56
        // becomes kHrTransferFailed + 56. The sum is unsigned because HRESULT is signed and a
        // failure value is negative.
        return static_cast<HRESULT>(ULONG(CFtpSession::kHrTransferFailed) + ULONG(code));
    }
}

} // namespace

// A handle that cannot be made is not reported here: SetAccount then returns E_OUTOFMEMORY and
// leaves the session without an account, so no transfer touches the null handle.
CFtpSession::CFtpSession()
{
    InitCurlOnce();
    m_curl = curl_easy_init();
}

CFtpSession::~CFtpSession()
{
    // Cleanup may close a kept connection and so call CloseSocket, which reads m_closeRule;
    // members are still alive in the destructor body.
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL*>(m_curl));
    std::fill(m_account.password.begin(), m_account.password.end(), '\0');
}

// FTP commands end at a line break, so a name holding one could start a second command. A zero
// byte would cut the text short where it is passed on as a C string.
HRESULT CFtpSession::CheckCommandText(const std::string& text)
{
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return kHrBadName;
    return S_OK;
}

// Accepts a single path segment, so a name cannot lead out of the account's folder.
HRESULT CFtpSession::CheckFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return kHrBadName;
    return CheckCommandText(name);
}

HRESULT CFtpSession::SetAccount(const FTP_ACCOUNT& account, const FTP_OPTIONS& options)
{
    // Cleared first, so a refused account leaves the session unusable instead of working on with
    // the previous one.
    m_haveAccount = false;
    if (FAILED(CheckCommandText(account.server)) || FAILED(CheckCommandText(account.folder)) ||
        FAILED(CheckCommandText(account.user)) || FAILED(CheckCommandText(account.password)))
        return kHrBadName;
    std::string host = account.server;
    if (host.rfind("ftp://", 0) == 0)
        host.erase(0, 6);
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    if (host.empty())
        return kHrBadName;
    for (char c : host)
        if (!HostCharAllowed(c))
            return kHrBadName;
    for (const std::string& segment : Segments(account.folder))
        if (segment.empty())
            return kHrBadName;
    m_account = account;
    m_options = options;
    m_host = host;
    // The control connection's port: after the last ':' unless that lies inside "[...]".
    const size_t colon = host.rfind(':');
    // "host:2121" gives 2121. In "[::1]" the last ':' lies before the ']', so the port is 21,
    // while "[::1]:2121" gives 2121.
    const size_t bracket = host.rfind(']');
    m_closeRule.controlPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket)
                                  ? std::atoi(host.c_str() + colon + 1)
                                  : 21;
    m_closeRule.drainMs = options.stallTimeoutS * 1000;
    m_haveAccount = m_curl != nullptr;
    return m_haveAccount ? S_OK : E_OUTOFMEMORY;
}

std::string CFtpSession::UrlOf(const std::string& name) const
{
    if (!m_haveAccount)
        return {};
    auto* curl = static_cast<CURL*>(m_curl);
    std::string url = "ftp://" + m_host + "/";
    // A leading '/' names the folder from the server's root, not from the login folder.
    if (!m_account.folder.empty() && m_account.folder[0] == '/')
        url += "%2F";
    for (const std::string& segment : Segments(m_account.folder))
        url += Escape(curl, segment) + "/";
    return url + Escape(curl, name);
}

void CFtpSession::Prepare(const std::string& url)
{
    auto* curl = static_cast<CURL*>(m_curl);
    // The reset drops the previous operation's options, such as NOBODY, UPLOAD and the pointers to
    // its local contexts, but keeps open connections for reuse. Options for a single operation
    // must therefore be set after Prepare.
    curl_easy_reset(curl);
    m_errorText.assign(CURL_ERROR_SIZE, '\0');
    // libcurl writes into this buffer during the transfer, so m_errorText must not be resized
    // before Perform returns.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_errorText.data());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERNAME, m_account.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, m_account.password.c_str());
    // With allowPlain, the session goes on unencrypted when the server offers no TLS; otherwise
    // such a server fails with kHrTlsRequired.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(m_options.allowPlain ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_options.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_options.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, m_options.connectTimeoutS);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, m_options.replyTimeoutS);
    // Less than one byte per second for stallTimeoutS seconds ends the transfer, which comes back
    // as kHrTimeout.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_options.stallTimeoutS);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &m_closeRule);
}

HRESULT CFtpSession::Perform()
{
    auto* curl = static_cast<CURL*>(m_curl);
    const CURLcode code = curl_easy_perform(curl);
    long reply = 0;
    // The reply is read after failures too, so m_lastReply belongs to the latest operation; it is
    // 0 when the server never answered.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    m_lastReply = reply;
    return ResultOf(code);
}

HRESULT CFtpSession::List(std::string* listing)
{
    if (!m_haveAccount || !listing)
        return E_UNEXPECTED;
    listing->clear();
    Prepare(UrlOf(""));
    // A listing is limited to 16 MiB.
    DownloadSink sink{listing, size_t(16) << 20};
    curl_easy_setopt(static_cast<CURL*>(m_curl), CURLOPT_WRITEFUNCTION, &CollectDownload);
    curl_easy_setopt(static_cast<CURL*>(m_curl), CURLOPT_WRITEDATA, &sink);
    return Perform();
}

HRESULT CFtpSession::Download(const std::string& name, size_t maxBytes, std::string* data)
{
    if (!m_haveAccount || !data)
        return E_UNEXPECTED;
    if (FAILED(CheckFileName(name)))
        return kHrBadName;
    data->clear();
    Prepare(UrlOf(name));
    // A folder that does not exist yet holds no such file: it is made (the file is about to
    // be stored there) and the file is then missing.
    curl_easy_setopt(static_cast<CURL*>(m_curl), CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR));
    DownloadSink sink{data, maxBytes};
    curl_easy_setopt(static_cast<CURL*>(m_curl), CURLOPT_WRITEFUNCTION, &CollectDownload);
    curl_easy_setopt(static_cast<CURL*>(m_curl), CURLOPT_WRITEDATA, &sink);
    const HRESULT hr = Perform();
    // Tested before hr is returned, because libcurl reports the refused block only as a write
    // error. The partial data is dropped.
    if (sink.tooLarge) {
        data->clear();
        return kHrTooLarge;
    }
    return hr;
}

// The file stays the caller's and is read from its current position; size must be the number of
// bytes from there, since the stored file is compared with it.
HRESULT CFtpSession::Upload(const std::string& name, std::FILE* file, ULONGLONG size, const Progress& progress)
{
    return file ? UploadFrom(name, file, nullptr, size, progress) : E_POINTER;
}

HRESULT CFtpSession::Upload(const std::string& name, const std::string& data, const Progress& progress)
{
    return UploadFrom(name, nullptr, &data, data.size(), progress);
}

HRESULT CFtpSession::UploadFrom(const std::string& name, std::FILE* file, const std::string* data, ULONGLONG size,
                                const Progress& progress)
{
    if (!m_haveAccount)
        return E_UNEXPECTED;
    if (FAILED(CheckFileName(name)))
        return kHrBadName;
    auto* curl = static_cast<CURL*>(m_curl);
    // Stored under a temporary name, then renamed over the file in one command pair.
    const std::string part = "." + name + kPartSuffix;
    // "a.mp3" is sent as ".a.mp3.part", so a broken transfer leaves the existing "a.mp3"
    // untouched.
    Prepare(UrlOf(part));
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR));
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    UploadSource source{file, data, 0};
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ProvideUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    ProgressContext context{&progress, size};
    // Progress reports are off by default in libcurl; without this line ReportProgress would not
    // be called and an upload could not be cancelled.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &ReportProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &context);
    HRESULT hr = Perform();
    if (FAILED(hr))
        return hr;
    // The server's word that the transfer completed is not enough: a server takes a connection
    // reset for the end of the upload. Only a file of the size sent is put in place.
    LONGLONG stored = -1;
    hr = RemoteSize(part, &stored);
    if (FAILED(hr))
        return hr;
    // S_FALSE means the server gave no size; the comparison is then skipped and the rename goes
    // ahead. On a mismatch the temporary file is deleted, and the result of that deletion does not
    // change the one returned.
    if (hr == S_OK && ULONGLONG(stored) != size) {
        (void)Commands({"DELE " + part});
        return kHrShortStore;
    }
    return Commands({"RNFR " + part, "RNTO " + name});
}

HRESULT CFtpSession::RemoteSize(const std::string& name, LONGLONG* bytes)
{
    *bytes = -1;
    Prepare(UrlOf(name));
    auto* curl = static_cast<CURL*>(m_curl);
    // Without a body libcurl asks for the file's size instead of fetching it.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    const HRESULT hr = Perform();
    if (FAILED(hr))
        return hr;
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
        return S_FALSE;
    *bytes = LONGLONG(length);
    return S_OK;
}

// Runs raw commands in order within one request; the first one the server refuses ends it with
// kHrRemoteRefused, and the rest are not sent. The texts go out unescaped, so callers pass only
// names that CheckFileName accepted.
HRESULT CFtpSession::Commands(const std::vector<std::string>& commands)
{
    Prepare(UrlOf(""));
    auto* curl = static_cast<CURL*>(m_curl);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_slist* list = nullptr;
    for (const std::string& command : commands)
        list = curl_slist_append(list, command.c_str());
    curl_easy_setopt(curl, CURLOPT_QUOTE, list);
    const HRESULT hr = Perform();
    // The handle keeps the list pointer and does not own the list, so it is detached before the
    // list is freed.
    curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(list);
    return hr;
}
