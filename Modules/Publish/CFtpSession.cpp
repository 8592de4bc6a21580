#include "CFtpSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kPartSuffix = ".part";

// libcurl's global state, made once for the process before the first handle.
void InitCurlOnce()
{
    static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)done;
}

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

std::string Escape(CURL* curl, const std::string& text)
{
    char* escaped = curl_easy_escape(curl, text.c_str(), int(text.size()));
    std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}

struct DownloadSink {
    std::string* data;
    size_t maxBytes;
    bool tooLarge = false;
};

size_t CollectDownload(char* p, size_t size, size_t count, void* context)
{
    auto* sink = static_cast<DownloadSink*>(context);
    const size_t n = size * count;
    if (sink->data->size() + n > sink->maxBytes) {
        sink->tooLarge = true;
        return 0; // the transfer ends with a write error
    }
    sink->data->append(p, n);
    return n;
}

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
        const size_t n = std::fread(p, 1, room, source->file);
        return n == 0 && std::ferror(source->file) ? CURL_READFUNC_ABORT : n;
    }
    const size_t n = std::min(room, source->data->size() - source->position);
    std::memcpy(p, source->data->data() + source->position, n);
    source->position += n;
    return n;
}

struct ProgressContext {
    const CFtpSession::Progress* progress;
    ULONGLONG total;
};

int ReportProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent)
{
    auto* c = static_cast<ProgressContext*>(context);
    if (!c->progress || !*c->progress)
        return 0;
    return (*c->progress)(ULONGLONG(sent < 0 ? 0 : sent), c->total) ? 0 : 1;
}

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
        return static_cast<HRESULT>(ULONG(CFtpSession::kHrTransferFailed) + ULONG(code));
    }
}

} // namespace

CFtpSession::CFtpSession()
{
    InitCurlOnce();
    m_curl = curl_easy_init();
}

CFtpSession::~CFtpSession()
{
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL*>(m_curl));
    std::fill(m_account.password.begin(), m_account.password.end(), '\0');
}

HRESULT CFtpSession::CheckCommandText(const std::string& text)
{
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return kHrBadName;
    return S_OK;
}

HRESULT CFtpSession::CheckFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return kHrBadName;
    return CheckCommandText(name);
}

HRESULT CFtpSession::SetAccount(const FTP_ACCOUNT& account, const FTP_OPTIONS& options)
{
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
    curl_easy_reset(curl);
    m_errorText.assign(CURL_ERROR_SIZE, '\0');
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_errorText.data());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERNAME, m_account.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, m_account.password.c_str());
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(m_options.allowPlain ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_options.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_options.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, m_options.connectTimeoutS);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, m_options.replyTimeoutS);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_options.stallTimeoutS);
}

HRESULT CFtpSession::Perform()
{
    auto* curl = static_cast<CURL*>(m_curl);
    const CURLcode code = curl_easy_perform(curl);
    long reply = 0;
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
    if (sink.tooLarge) {
        data->clear();
        return kHrTooLarge;
    }
    return hr;
}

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
    Prepare(UrlOf(part));
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR));
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    UploadSource source{file, data, 0};
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ProvideUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    ProgressContext context{&progress, size};
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &ReportProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &context);
    const std::string from = "RNFR " + part, to = "RNTO " + name;
    curl_slist* rename = curl_slist_append(nullptr, from.c_str());
    rename = curl_slist_append(rename, to.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTQUOTE, rename);
    const HRESULT hr = Perform();
    curl_easy_setopt(curl, CURLOPT_POSTQUOTE, nullptr);
    curl_slist_free_all(rename);
    return hr;
}
