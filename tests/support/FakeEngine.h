// An engine for front-end tests: QueryInterface hands out scripted fakes registered by
// interface id, and every call of the engine and of the fakes goes to one call log, so that a
// test reads what the front end asked, in order. Each window's tests register the fakes of
// the interfaces they use.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ICvEngine.h"

class FakeEngineLog {
public:
    void Add(std::string call) { m_calls.push_back(std::move(call)); }
    const std::vector<std::string>& Calls() const { return m_calls; }
    void Clear() { m_calls.clear(); }

private:
    std::vector<std::string> m_calls;
};

class FakeEngine final : public ICvEngine {
public:
    FakeEngineLog& Log() { return m_log; }
    // Answers QueryInterface(iid) with object (not owned; it must outlive the engine's use).
    void Register(const IID& iid, IUnknown* object) { m_fakes.emplace_back(iid, object); }
    HRESULT updateResult = S_OK;
    HRESULT initializeResult = S_OK;
    HRESULT openResult = S_OK;
    ULONG openVersion = 0x60009;
    ULONG openWarnings = 0;
    HRESULT saveResult = S_OK;
    HRESULT recoverResult = S_FALSE;
    // TestFtpConnection's answer and reply code, and the account it was last asked to try.
    HRESULT ftpResult = E_FAIL;
    ULONG ftpReply = 0;
    std::vector<CCVString> ftpAccount;
    // The arguments of the last OpenPlayList / SavePlayList / Initialize.
    CCVString lastPath;
    int lastFlag = 0;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_ICvEngine) {
            *ppv = static_cast<ICvEngine*>(this);
            return S_OK;
        }
        for (const auto& [iid, object] : m_fakes) {
            if (iid == riid) {
                m_log.Add("QueryInterface");
                object->AddRef();
                *ppv = object;
                return S_OK;
            }
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    HRESULT Initialize(HWND, IUnknown*, int logging) override
    {
        lastFlag = logging;
        return Call("Initialize", initializeResult);
    }
    HRESULT ShutDown() override { return Call("ShutDown"); }
    HRESULT OpenPlayList(const CCVString& path, int append, ULONG* version, ULONG* warnings) override
    {
        lastPath = path;
        lastFlag = append;
        if (version)
            *version = openVersion;
        if (warnings)
            *warnings = openWarnings;
        return Call("OpenPlayList", openResult);
    }
    HRESULT SavePlayList(const CCVString& path, int copyMusicFiles) override
    {
        lastPath = path;
        lastFlag = copyMusicFiles;
        return Call("SavePlayList", saveResult);
    }
    HRESULT RecoverPreviousSession() override { return Call("RecoverPreviousSession", recoverResult); }
    HRESULT ClearPlayList() override { return Call("ClearPlayList"); }
    HRESULT AttachIFindMusicFile(IFindMusicFile*) override { return Call("AttachIFindMusicFile"); }
    HRESULT DetachIFindMusicFile() override { return Call("DetachIFindMusicFile"); }
    HRESULT CreateCatDisplayItemMgr(ICatDisplayItemMgr** view) override
    {
        if (view)
            *view = nullptr;
        return Call("CreateCatDisplayItemMgr", E_FAIL);
    }
    HRESULT TestFtpConnection(const CCVString& server, const CCVString& folder, const CCVString& user,
                              const CCVString& password, ULONG* result) override
    {
        ftpAccount = {server, folder, user, password};
        if (result)
            *result = ftpReply;
        return Call("TestFtpConnection", ftpResult);
    }
    HRESULT UpdateEngine() override { return Call("UpdateEngine", updateResult); }

private:
    HRESULT Call(const char* name, HRESULT result = S_OK)
    {
        m_log.Add(name);
        return result;
    }

    FakeEngineLog m_log;
    std::vector<std::pair<IID, IUnknown*>> m_fakes;
};
