/*
 * Publishes a rendered show from a worker thread and offers a separate connection test that runs
 * on the caller's thread. PublishFile checks the request, stores it in members and starts Run,
 * which waits for the render and then, if asked to, uploads the audio, the feed and the show page.
 * The caller and the thread meet in m_progress, which carries progress, status and errors out and
 * the cancel request in. The request members are filled before the thread starts, since the thread
 * reads them without a lock.
 */
#include "CPublisher.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "CatalogDbInterfaces.h"
#include "SettingsStore.h"
#include "ShowPage.h"
#include "Utf.h"

namespace {

// The engine's settings key, where the FTP options live.
constexpr const char16_t* kEngineProduct = u"Corvantide Engine Sprint 7";

CCVString Text(const char* utf8)
{
    return CCVString(Utf8ToUtf16(utf8).c_str());
}

// A fresh "urn:uuid:" for the show's feed entry.
std::string NewGuid()
{
    unsigned char b[16] = {};
    if (getrandom(b, sizeof b, 0) != ssize_t(sizeof b)) {
        // Without system randomness the clock fills the bytes. It repeats after eight of them, so
        // the i * 37 term keeps the two halves from being equal.
        const auto now = std::chrono::system_clock::now().time_since_epoch().count();
        for (size_t i = 0; i < sizeof b; ++i)
            b[i] = static_cast<unsigned char>(now >> (8 * (i % 8))) ^ static_cast<unsigned char>(i * 37);
    }
    // These bits mark a version 4 UUID of the standard variant: 0xAB in byte 6 becomes 0x4B, and
    // 0xFF in byte 8 becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char text[64];
    std::snprintf(text, sizeof text,
                  "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                  b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

} // namespace

CPublisher::CPublisher() : m_options(ReadOptions()) {}

CPublisher::~CPublisher()
{
    {
        // Setting the flag under the mutex keeps a waiter from testing it, missing the
        // notification and sleeping on.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // The thread holds a reference, so the count reaches zero here either after it ended or
    // on the thread itself, in its last Release.
    if (m_worker.joinable()) {
        // A thread cannot join itself, so when the last Release runs on the worker it is detached
        // instead.
        if (m_worker.get_id() == std::this_thread::get_id())
            m_worker.detach();
        else
            m_worker.join();
    }
    if (m_render)
        m_render->Release();
    if (m_progress)
        m_progress->Release();
    std::fill(m_request.account.password.begin(), m_request.account.password.end(), '\0');
}

HRESULT CPublisher::InternalQueryInterface(REFIID riid, void** ppv)
{
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IPublisher))
        return E_NOINTERFACE;
    *ppv = static_cast<IPublisher*>(this);
    AddRef();
    return S_OK;
}

FTP_OPTIONS CPublisher::ReadOptions()
{
    FTP_OPTIONS options;
    // If the key cannot be opened the defaults stand: no plain FTP, and the system's certificate
    // authorities.
    if (OpenSettingsKey(kEngineProduct) != 0)
        return options;
    options.allowPlain = ReadSettingBool(kAllowPlainSetting, false) != FALSE;
    options.caFile = Utf16ToUtf8(ReadSettingString(kCaFileSetting, u"").View());
    return options;
}

HRESULT CPublisher::TestFtpConnection(const CCVString& server, const CCVString& folder, const CCVString& user,
                                      const CCVString& password, ULONG* result)
{
    if (result)
        *result = 0;
    FTP_ACCOUNT account{Utf16ToUtf8(server.View()), Utf16ToUtf8(folder.View()), Utf16ToUtf8(user.View()),
                        Utf16ToUtf8(password.View())};
    CFtpSession session;
    HRESULT hr = session.SetAccount(account, m_options);
    // The session holds its own copy of the account, so the login in List still works after this
    // one is overwritten.
    std::fill(account.password.begin(), account.password.end(), '\0');
    if (SUCCEEDED(hr)) {
        std::string listing;
        hr = session.List(&listing);
    }
    // The reply code is passed on after a failure too; it is 0 when the account was refused before
    // anything was sent.
    if (result)
        *result = ULONG(session.GetLastReply());
    return hr;
}

HRESULT CPublisher::PublishFile(const CCVString& path, IIdBstrList* settings, const CCVString&,
                                IProgressStatus* render)
{
    if (!settings || !render)
        return E_POINTER;
    // m_progress stays set once a publish has begun, so one object takes one publish, even after
    // that one has ended.
    if (m_progress)
        return E_FAIL;
    PUBLISH_REQUEST request;
    const HRESULT hr = ReadPublishRequest(settings, &request);
    if (FAILED(hr))
        return hr;
    if (request.upload) {
        // This session sends nothing. It checks the account now so that a bad name is returned to
        // the caller directly instead of surfacing after the whole render.
        CFtpSession check;
        if (FAILED(check.SetAccount(request.account, m_options)))
            return CFtpSession::kHrBadName;
        // The front end opens the page when the publish succeeded.
        settings->Add(PUBLISH_PAGE_URL, Text(WebAddressOf(request, request.pageName).c_str()));
    }
    m_request = std::move(request);
    m_path = Utf16ToUtf8(path.View());
    m_render = render;
    m_render->AddRef();
    m_progress = new CProgressStatus();
    AddRef(); // the thread's, released at its end
    try {
        m_worker = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread exists to give back its reference, so it is released here. The progress is
        // still completed, so that whoever obtains it does not wait for an end that never comes.
        Release();
        m_progress->SetError(E_OUTOFMEMORY);
        m_progress->SetComplete();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CPublisher::GetProgress(IProgressStatus** progress)
{
    if (!progress)
        return E_POINTER;
    *progress = m_progress;
    if (!m_progress)
        return E_FAIL;
    m_progress->AddRef();
    return S_OK;
}

bool CPublisher::Cancelled() const
{
    return m_progress->IsCancelRequested() == S_OK;
}

// Polls the render until it ends, passing on a cancel request in each round and scaling its
// fraction into the first kRenderShare of the total. Returns S_OK when the file is ready, S_FALSE
// when cancelled or stopped, or the render's error.
HRESULT CPublisher::WaitForRender()
{
    for (;;) {
        if (Cancelled())
            m_render->RequestCancel();
        float fraction = 0;
        m_render->GetProgress(&fraction);
        m_progress->SetProgress(kRenderShare * std::clamp(fraction, 0.0f, 1.0f));
        const HRESULT completion = m_render->GetCompletion();
        if (completion == E_FAIL) {
            HRESULT error = E_FAIL;
            m_render->GetError(&error);
            // A failed render that reports a success code as its error still has to end as a
            // failure.
            return FAILED(error) ? error : E_FAIL;
        }
        if (completion == S_OK)
            return m_render->IsCancelRequested() == S_OK || Cancelled() ? S_FALSE : S_OK;
        std::unique_lock<std::mutex> lock(m_mutex);
        // The wait doubles as the poll interval: it returns false after kRenderPollMs and the loop
        // goes round, or true as soon as m_stop is set.
        if (m_wake.wait_for(lock, std::chrono::milliseconds(kRenderPollMs), [this] { return m_stop; }))
            return S_FALSE;
    }
}

HRESULT CPublisher::Upload()
{
    const PUBLISH_REQUEST& r = m_request;
    CFtpSession session;
    HRESULT hr = session.SetAccount(r.account, m_options);
    if (FAILED(hr))
        return hr;

    // The feed first: a feed that cannot be read stops the publish before anything is sent.
    m_progress->SetStatusText(Text(("Reading " + r.feedName).c_str()));
    std::string existing;
    CPodcastFeed feed;
    hr = session.Download(r.feedName, CPodcastFeed::kMaxFeedBytes, &existing);
    // Only a missing file starts a new feed. After a timeout or a refusal the old feed may still
    // exist, and replacing it would lose its shows.
    if (hr == CFtpSession::kHrRemoteMissing) {
        feed.Create(r.channel);
    } else if (FAILED(hr)) {
        return hr;
    } else {
        hr = feed.Parse(existing);
        if (FAILED(hr))
            return hr;
        feed.UpdateChannel(r.channel);
    }

    std::FILE* show = std::fopen(m_path.c_str(), "rb");
    if (!show)
        return CFtpSession::kHrLocalRead;
    struct stat st {};
    if (fstat(fileno(show), &st) != 0) {
        std::fclose(show);
        return CFtpSession::kHrLocalRead;
    }
    const ULONGLONG showBytes = ULONGLONG(st.st_size);
    // Maps one transfer onto its part of the total: from 0.5 with span 0.4, 25 of 100 bytes sets
    // 0.6. An empty transfer counts as finished. Returning false makes the session cancel.
    const auto progressOf = [this](float from, float span) {
        return [this, from, span](ULONGLONG sent, ULONGLONG total) {
            m_progress->SetProgress(from + span * (total ? float(double(sent) / double(total)) : 1.0f));
            return !Cancelled();
        };
    };
    const float uploadShare = 1.0f - kRenderShare;
    m_progress->SetStatusText(Text(("Uploading " + r.audioName).c_str()));
    // The audio goes up before the feed, so that the feed does not announce a file that failed to
    // arrive. It gets nine tenths of the upload share; feed and page get a twentieth each.
    hr = session.Upload(r.audioName, show, showBytes, progressOf(kRenderShare, uploadShare * 0.9f));
    std::fclose(show);
    if (FAILED(hr))
        return hr;

    const std::time_t now = std::time(nullptr);
    PODCAST_ITEM item;
    item.title = r.showTitle;
    item.description = r.showDescription;
    item.link = WebAddressOf(r, r.pageName);
    item.guid = NewGuid();
    item.enclosureUrl = WebAddressOf(r, r.audioName);
    item.enclosureBytes = showBytes;
    // One time serves the item, the feed's build date and the page, so they agree however long the
    // transfers take.
    item.published = now;
    feed.AddItemFirst(item);
    std::string xml;
    hr = feed.Serialize(&xml);
    if (FAILED(hr))
        return hr;
    m_progress->SetStatusText(Text(("Uploading " + r.feedName).c_str()));
    m_sentFeed = xml;
    hr = session.Upload(r.feedName, xml, progressOf(kRenderShare + uploadShare * 0.9f, uploadShare * 0.05f));
    if (FAILED(hr))
        return hr;
    m_progress->SetStatusText(Text(("Uploading " + r.pageName).c_str()));
    m_sentPage = BuildShowPage(r, now);
    return session.Upload(r.pageName, m_sentPage, progressOf(kRenderShare + uploadShare * 0.95f, uploadShare * 0.05f));
}

void CPublisher::Run()
{
    HRESULT hr = WaitForRender();
    if (hr == S_OK && m_request.upload && !Cancelled())
        hr = Upload();
    // A cancelled transfer comes back as a failure code; S_FALSE keeps it from being reported as
    // an error. It then completes with neither an error nor full progress.
    if (hr == CFtpSession::kHrCancelled && Cancelled())
        hr = S_FALSE;
    if (FAILED(hr)) {
        m_progress->SetError(hr);
    } else if (hr == S_OK && !Cancelled()) {
        m_progress->SetProgress(1.0f);
        m_progress->SetStatusText(CCVString());
    }
    // Completion comes after the error or the final progress, so a caller that sees it finds the
    // outcome already set.
    m_progress->SetComplete();
    // This may destroy the object, so no member may be touched after it.
    Release();
}
