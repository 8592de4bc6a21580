// A frame for the application object's tests: it logs every call the application object makes
// and answers from fields the test sets; its engine manager runs over a fake engine.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "FakeEngine.h"
#include "IAppFrame.h"

// Answers the application object's calls from public result fields and appends calls to a log
// vector that the test supplies. IsPerforming, EngineMgr and Widget answer without a log entry, so
// an expected call list must leave them out. The engine manager is a CCvEngineMgr whose engine
// source returns the fake engine held in this same object.
class FakeAppFrame final : public IAppFrame {
public:
    explicit FakeAppFrame(const FrontEndServices& services, std::vector<std::string>& log)
        : m_log(log), m_mgr(services.prompts, services.urls, services.dialogs, [this] { return &m_engine; })
    {
    }

    bool createResult = true;
    HRESULT openResult = S_OK;
    bool startupError = false;
    bool performing = false;

    void SetLoggingFlag(BOOL logging) override { Add("SetLoggingFlag " + std::to_string(logging)); }
    bool CreateFrame() override
    {
        Add("CreateFrame");
        return createResult;
    }
    void InitMenusAndTimer() override { Add("InitMenusAndTimer"); }
    void ShowFrame(bool maximised) override { Add(maximised ? "ShowFrame maximised" : "ShowFrame normal"); }
    HRESULT OpenPlaylistFile(const QString& path) override
    {
        Add("OpenPlaylistFile " + path.toStdString());
        return openResult;
    }
    void OpenMostRecentPlaylist() override { Add("OpenMostRecentPlaylist"); }
    void RecoverLastPlaylist() override { Add("RecoverLastPlaylist"); }
    bool CheckStartupError() override
    {
        Add("CheckStartupError");
        return startupError;
    }
    void CheckForUpdatesAtStart() override { Add("CheckForUpdatesAtStart"); }
    bool IsPerforming() override { return performing; }
    void RunSavePlaylistAs() override { Add("RunSavePlaylistAs"); }
    CCvEngineMgr& EngineMgr() override { return m_mgr; }
    QWidget* Widget() override { return &m_widget; }

private:
    void Add(std::string call) { m_log.push_back(std::move(call)); }

    // Held by reference, so the test's vector must outlive the frame.
    std::vector<std::string>& m_log;
    FakeEngine m_engine;
    // Declared after m_engine, so it is destroyed first and its engine source never hands out an
    // engine that is already gone.
    CCvEngineMgr m_mgr;
    QWidget m_widget;
};
