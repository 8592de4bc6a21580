#include "CFtpUploader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "ICredentialStore.h"

namespace {

// libcurl's global state, made once before the first handle.
void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool HoldsCommandBreak(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

size_t ReadFromFile(char* buffer, size_t size, size_t count, void* context)
{
    const int fd = *static_cast<int*>(context);
    for (;;) {
        const ssize_t n = read(fd, buffer, size * count);
        if (n >= 0)
            return size_t(n);
        if (errno != EINTR)
            return CURL_READFUNC_ABORT;
    }
}

// The transfer's sockets are opened and closed here so that Abort can shut them down: libcurl
// waits for some replies (the one after the last byte, the farewell) inside a blocking wait that
// looks at the abort question only once a second; a shut-down socket ends that wait at once.
curl_socket_t OpenSocket(void* context, curlsocktype, curl_sockaddr* address)
{
    auto* sockets = static_cast<FTP_SOCKETS*>(context);
    std::lock_guard<std::mutex> lock(sockets->mutex);
    const int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0)
        return CURL_SOCKET_BAD;
    sockets->fds.push_back(fd);
    if (sockets->shutDown)
        shutdown(fd, SHUT_RDWR);
    return fd;
}

// Under the lock, so that Abort never shuts down a number that was closed and reused.
int CloseSocket(void* context, curl_socket_t fd)
{
    auto* sockets = static_cast<FTP_SOCKETS*>(context);
    std::lock_guard<std::mutex> lock(sockets->mutex);
    std::erase(sockets->fds, int(fd));
    return close(fd);
}

int ReportProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent)
{
    auto* uploader = static_cast<CFtpUploader*>(context);
    return uploader->OnSendProgress(uint64_t(std::max<curl_off_t>(sent, 0))) ? 0 : 1;
}

std::string FailureTextOf(int result)
{
    switch (result) {
    case CFtpUploader::kResultCannotOpen:
        return "The crash report file could not be read.";
    case CFtpUploader::kResultBadName:
    case CURLE_URL_MALFORMAT:
        return "The crash-report server or its account is not set up correctly.";
    case CURLE_USE_SSL_FAILED:
        return "The crash-report server offers no encrypted connection, and plain FTP is not allowed.";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
        return "The crash-report server's certificate could not be verified.";
    case CURLE_LOGIN_DENIED:
        return "The crash-report server refused the user name or password.";
    case CURLE_OPERATION_TIMEDOUT:
        return "The crash-report server did not answer in time.";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return "The crash-report server could not be reached.";
    case CURLE_READ_ERROR:
        return "The crash report file could not be read.";
    default:
        return std::string("The transfer failed: ") + curl_easy_strerror(CURLcode(result)) + ".";
    }
}

} // namespace

CFtpUploader::CFtpUploader()
{
    InitCurlOnce();
    m_multi = curl_multi_init();
}

CFtpUploader::~CFtpUploader()
{
    Abort();
    Join();
    curl_multi_cleanup(static_cast<CURLM*>(m_multi));
}

BOOL CFtpUploader::Start(const char* path, const FTPUPLOAD_SETTINGS& settings)
{
    if (m_busy.load())
        return FALSE;
    Join(); // the last worker has ended (busy is false): this only reclaims its thread

    m_abort = false;
    {
        std::lock_guard<std::mutex> lock(m_sockets.mutex);
        m_sockets.shutDown = false;
    }
    m_done = false;
    m_error = false;
    m_sent = 0;
    m_size = 0;
    m_result = kResultNone;
    m_failureText.clear();
    m_settings = settings;
    m_remoteName.clear();
    const std::string pathText = path ? path : "";
    if (!RemoteNameOf(pathText, &m_remoteName))
        m_remoteName.clear();

    // The file is opened here, once: no link is followed and only a regular file is sent, so
    // what goes out is the file that was checked, whatever happens to the path afterwards.
    m_fd = pathText.empty() ? -1 : open(pathText.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (m_fd >= 0 && (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(m_fd);
        m_fd = -1;
    }
    if (m_fd >= 0)
        m_size = uint64_t(st.st_size);

    m_busy = true;
    m_worker = std::thread(&CFtpUploader::Run, this);
    return TRUE;
}

void CFtpUploader::Abort()
{
    m_abort = true;
    m_size = 0;
    {
        std::lock_guard<std::mutex> lock(m_sockets.mutex);
        m_sockets.shutDown = true;
        for (const int fd : m_sockets.fds)
            shutdown(fd, SHUT_RDWR);
    }
    if (m_multi)
        curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

void CFtpUploader::Join()
{
    if (m_worker.joinable())
        m_worker.join();
}

bool CFtpUploader::OnSendProgress(uint64_t bytesSent)
{
    m_sent = bytesSent;
    return !IsAborted();
}

int CFtpUploader::ProgressPosition(uint64_t sent, uint64_t size, int range)
{
    if (size == 0 || range <= 0)
        return 0;
    if (sent >= size)
        return range;
    return int(static_cast<unsigned __int128>(sent) * unsigned(range) / size);
}

bool CFtpUploader::RemoteNameOf(const std::string& path, std::string* name)
{
    const size_t separator = path.find_last_of("/\\");
    const std::string last = separator == std::string::npos ? path : path.substr(separator + 1);
    if (last.empty() || last == "." || last == ".." || HoldsCommandBreak(last))
        return false;
    *name = last;
    return true;
}

std::string CFtpUploader::UrlOf(const std::string& host, unsigned port, const std::string& name)
{
    InitCurlOnce();
    if (host.empty() || HoldsCommandBreak(host) || port == 0 || port > 65535)
        return {};
    CURLU* url = curl_url();
    if (url == nullptr)
        return {};
    char* escaped = curl_easy_escape(nullptr, name.data(), int(name.size()));
    const std::string path = std::string("/") + (escaped ? escaped : "");
    curl_free(escaped);
    const std::string portText = std::to_string(port);
    std::string result;
    char* text = nullptr;
    // The host is set as a part of its own, so libcurl checks it is one host name or address
    // (no user, path or second URL smuggled in through the setting).
    if (escaped != nullptr && curl_url_set(url, CURLUPART_SCHEME, "ftp", 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_HOST, host.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_PORT, portText.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_PATH, path.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK)
        result = text;
    curl_free(text);
    curl_url_cleanup(url);
    return result;
}

void CFtpUploader::Finish(int result, const std::string& failureText)
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    WipeSecret(&m_settings.password);
    m_failureText = failureText;
    m_result = result;
    m_error = result != CURLE_OK;
    m_done = true;
    m_busy = false; // last: the owner may join and start again from here on
}

void CFtpUploader::Run()
{
    if (m_fd < 0) {
        Finish(kResultCannotOpen, FailureTextOf(kResultCannotOpen));
        return;
    }
    const std::string url = m_remoteName.empty() ? std::string() : UrlOf(m_settings.host, m_settings.port, m_remoteName);
    if (url.empty() || m_settings.user.empty() || HoldsCommandBreak(m_settings.user) ||
        HoldsCommandBreak(m_settings.password) || m_multi == nullptr) {
        Finish(kResultBadName, FailureTextOf(kResultBadName));
        return;
    }

    CURLM* multi = static_cast<CURLM*>(m_multi);
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        Finish(CURLE_OUT_OF_MEMORY, FailureTextOf(CURLE_OUT_OF_MEMORY));
        return;
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(easy, CURLOPT_USERNAME, m_settings.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, m_settings.password.c_str());
    curl_easy_setopt(easy, CURLOPT_USE_SSL, long(m_settings.allowPlainFtp ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    curl_easy_setopt(easy, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
    // TLS 1.2 exactly: with TLS 1.3 this libcurl closes a protected upload connection while the
    // server's post-handshake messages sit unread, the kernel then resets the connection, and the
    // server loses the file's tail yet reports success.
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_settings.caFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, m_settings.caFile.c_str());
    // Passive data connections (no FTPPORT), binary transfer (TYPE I).
    curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(m_size.load()));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ReadFromFile);
    curl_easy_setopt(easy, CURLOPT_READDATA, &m_fd);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &ReportProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, m_settings.connectTimeoutS);
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, m_settings.responseTimeoutS);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, m_settings.lowSpeedTimeS);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &m_sockets);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &m_sockets);

    int result = CURLE_OK;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
    } else {
        for (;;) {
            if (IsAborted()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            bool finished = false;
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    result = message->data.result;
                    finished = true;
                }
            }
            if (finished || running == 0)
                break;
            // Returns on socket activity, at libcurl's next timeout, or at once when Abort
            // wakes it.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        curl_multi_remove_handle(multi, easy);
    }
    curl_easy_cleanup(easy);

    if (IsAborted())
        Finish(CURLE_ABORTED_BY_CALLBACK, std::string());
    else
        Finish(result, result == CURLE_OK ? std::string() : FailureTextOf(result));
}
