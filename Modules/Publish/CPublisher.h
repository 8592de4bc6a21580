// The Publish module's object: the FTP settings test and the podcast publish (IPublisher).
//
// A publish runs on a thread of its own in these steps, each reported through the publisher's
// progress object (its status text names the step):
//   waiting for the render (the export's progress; its fraction is the first kRenderShare of
//   ours, and a cancel of ours is passed to it) -> reading the feed on the server (missing: a
//   new one; damaged: the publish fails before anything is sent) -> the show file -> the feed
//   with the new show first -> the show's page -> complete.
// The first failing step's error goes to the progress object as its error and ends the
// publish: a publish is complete without error only when everything is on the server. A
// cancel ends it at the next step (or aborts the transfer under way) without an error.
//
// FTP options come from the settings ("FTP Allow Unencrypted", DWORD, default 0: explicit
// FTPS only; "FTP Certificate Authorities", a PEM file, default the system's authorities).
//
// Threads: the interface on the UI thread; the publish on the publisher's thread, which holds
// a reference on the object until it ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "CFtpSession.h"
#include "CProgressStatus.h"
#include "CUnknownStandAlone.h"
#include "IPublisher.h"
#include "PublishRequest.h"

class CPublisher final : public IPublisher, public CUnknownStandAlone {
public:
    // The render's share of the publish's progress.
    static constexpr float kRenderShare = 0.6f;
    // How often the render's progress is looked at.
    static constexpr int kRenderPollMs = 50;
    // The settings the FTP options are read from.
    static constexpr const char16_t* kAllowPlainSetting = u"FTP Allow Unencrypted";
    static constexpr const char16_t* kCaFileSetting = u"FTP Certificate Authorities";

    // Count 1; the options from the settings.
    CPublisher();
    ~CPublisher() override;

    DECLARE_CV_STANDALONE_IUNKNOWN
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;

    HRESULT PublishFile(const CCVString& path, IIdBstrList* settings, const CCVString& programFolder,
                        IProgressStatus* render) override;
    HRESULT GetProgress(IProgressStatus** progress) override;
    HRESULT TestFtpConnection(const CCVString& server, const CCVString& folder, const CCVString& user,
                              const CCVString& password, ULONG* result) override;

    // The FTP options of the settings key of the engine.
    static FTP_OPTIONS ReadOptions();
    // Replaces the options (tests: shorter timeouts).
    void SetOptions(const FTP_OPTIONS& options) { m_options = options; }
    // The feed and page texts of the last publish as they were sent (read once it completed).
    const std::string& GetSentFeed() const { return m_sentFeed; }
    const std::string& GetSentPage() const { return m_sentPage; }

private:
    void Run();
    // The steps after the render; the first failure.
    HRESULT Upload();
    // Waits for the render; S_OK when it completed without error, S_FALSE when cancelled.
    HRESULT WaitForRender();
    bool Cancelled() const;

    FTP_OPTIONS m_options;
    PUBLISH_REQUEST m_request;
    std::string m_path; // the rendered show (UTF-8)
    std::string m_sentFeed, m_sentPage;
    IProgressStatus* m_render = nullptr;
    CProgressStatus* m_progress = nullptr;
    std::thread m_worker;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};
