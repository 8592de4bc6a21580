// Shared helpers of the catalog tests: a stand-in engine object that aggregates a catalog and
// the UI update queue group, the per-test settings, data, program and trash folders, and music
// files made by the encoders installed on the machine.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "CCatalog.h"
#include "CUiUpdateQueueGroup.h"
#include "EngineFolders.h"
#include "LibraryTestSupport.h"
#include "SettingsStore.h"
#include "TestTools.h"

namespace cattest {

using namespace libtest;

using testtools::RunProgram;

// A sine of seconds at frequency, as a wave file made by ffmpeg.
inline bool MakeWave(const std::string& path, double seconds = 2.0, int frequency = 440)
{
    return RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "sine=frequency=" + std::to_string(frequency) + ":sample_rate=44100:duration=" +
                           std::to_string(seconds),
                       "-ac", "2", "-c:a", "pcm_s16le", path});
}

// The engine object as far as the catalog needs it: the outer object that routes the catalog's
// ids to the catalog and IUiUpdateQueue to the queue group.
class TestEngine final : public IUnknown {
public:
    TestEngine()
    {
        m_queue = new CUiUpdateQueueGroup(this);
        // The group keeps no messages: the front end's queue is a member, as the default
        // view's is in the engine.
        m_frontQueue = new CUiUpdateQueue(nullptr);
        m_queue->AddQueue(m_frontQueue);
        m_catalog = new CCatalog(this);
    }
    ~TestEngine()
    {
        m_catalog->GetNondelegatingUnknown()->Release();
        m_queue->GetNondelegatingUnknown()->Release();
        m_frontQueue->Release();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (IsEqualGUID(riid, IID_CCatalog) || IsEqualGUID(riid, IID_ICatalog))
            return m_catalog->NondelegatingQueryInterface(riid, ppv);
        if (IsEqualGUID(riid, IID_IUiUpdateQueue))
            return m_queue->NondelegatingQueryInterface(riid, ppv);
        if (IsEqualGUID(riid, IID_ICatPreviewer) && m_previewer != nullptr) {
            *ppv = m_previewer;
            m_previewer->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++m_count); }
    ULONG Release() override { return ULONG(--m_count); }

    CCatalog* Catalog() { return m_catalog; }
    // Every message queued so far, oldest first; the queue is empty afterwards.
    std::vector<UIUPDATE_MSG> TakeMessages()
    {
        std::vector<UIUPDATE_MSG> out;
        UIUPDATE_MSG msg {};
        while (m_frontQueue->GetMessageW(&msg.code, &msg.value) == S_OK)
            out.push_back(msg);
        return out;
    }
    ICatPreviewer* m_previewer = nullptr;

private:
    std::atomic<LONG> m_count{1};
    CUiUpdateQueueGroup* m_queue;
    CUiUpdateQueue* m_frontQueue;
    CCatalog* m_catalog;
};

// Settings, data, program and trash folders of one test, below one scratch folder.
class CatalogFolders {
public:
    explicit CatalogFolders(const std::string& name, bool withProgramFiles = true) : m_root(name)
    {
        fs::create_directories(m_root.Path() / "config");
        fs::create_directories(m_root.Path() / "share");
        fs::create_directories(m_root.Path() / "program");
        setenv("XDG_CONFIG_HOME", m_root.File("config").c_str(), 1);
        setenv("XDG_DATA_HOME", m_root.File("share").c_str(), 1);
        EXPECT_EQ(OpenSettingsKey(u"Catalog Tests"), 0);
        if (withProgramFiles) {
            CCVString exe;
            GetExeFolder(&exe);
            const fs::path from = exe.ToUtf8();
            for (const char* name : {"methigh.wav", "metlow.wav"})
                fs::copy_file(from / name, m_root.Path() / "program" / name);
            fs::copy(from / "Demo", m_root.Path() / "program" / "Demo", fs::copy_options::recursive);
            fs::copy(from / "Sound Effects", m_root.Path() / "program" / "Sound Effects", fs::copy_options::recursive);
        } else {
            WriteSettingDword(CCatalog::kSettingPreloadDemo, 0);
        }
        fs::create_directories(m_root.Path() / "music");
    }
    ~CatalogFolders() { CloseSettingsKey(); }

    void Prepare(CCatalog* catalog) const
    {
        catalog->SetProgramFolder(U(m_root.File("program")));
        catalog->SetDataFolder(U(m_root.File("data")));
    }
    std::string Music(const std::string& name) const { return m_root.File("music/" + name); }
    std::string Root(const std::string& name) const { return m_root.File(name); }

private:
    ScratchFolder m_root;
};

// Waits for a job's progress object to finish (bounded).
inline HRESULT WaitForProgress(IProgressStatus* progress, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (progress->GetCompletion() == S_FALSE && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return progress->GetCompletion();
}

inline CCVString ItemField(CCatalog* catalog, ULONG catalogId, DWORD field)
{
    CCVString text;
    if (CCatItemPtr item = catalog->GetItem(catalogId))
        item->GetFieldText(field, &text);
    return text;
}

inline ULONG IdOf(CCatalog* catalog, const std::string& path)
{
    CCatItem* item = nullptr;
    if (!catalog->FindItemByFileName(U(path), &item))
        return ULONG(-1);
    const ULONG id = ULONG(item->GetCatalogId());
    item->Release();
    return id;
}

} // namespace cattest
