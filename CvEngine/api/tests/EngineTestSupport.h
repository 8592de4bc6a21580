// An engine in folders of its own: the settings ($XDG_CONFIG_HOME) and the data folder
// ($XDG_DATA_HOME) below one scratch folder, with helpers to read what the front end would
// read and to count the process's threads.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CCatalog.h"
#include "CCvEngineMain.h"
#include "EngineStrings.h"
#include "ICatDisplayItemMgr.h"
#include "IUiUpdateQueue.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace enginetest {

namespace fs = std::filesystem;

// Threads of this process now.
inline size_t ThreadCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

inline CCVString Wide(const std::string& text)
{
    return CCVString(Utf8ToUtf16(text).c_str());
}

inline std::string ProductName()
{
    CCVString name;
    name.LoadFromModule(GetEngineStringTable(), IDS_ENGINE_PRODUCT_NAME);
    return Utf16ToUtf8(std::u16string(name.View()));
}

// The scratch folder of one test and the environment that points the engine at it.
class EngineFolders {
public:
    explicit EngineFolders(const std::string& name)
    {
        static std::atomic<int> counter{0};
        const char* base = std::getenv("CV_TEST_TMP");
        const fs::path root = base != nullptr && base[0] != 0 ? fs::path(base) : fs::temp_directory_path();
        m_root = root / ("ApiTests-" + std::to_string(getpid()) + "-" + name + "-" + std::to_string(counter++));
        fs::remove_all(m_root);
        fs::create_directories(Config());
        fs::create_directories(Data());
        setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
        setenv("XDG_DATA_HOME", Data().c_str(), 1);
    }
    ~EngineFolders()
    {
        CloseSettingsKey();
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    fs::path Config() const { return m_root / "config"; }
    fs::path Data() const { return m_root / "share"; }
    fs::path EngineData() const { return Data() / "Corvantide Technology" / ProductName(); }
    fs::path Root() const { return m_root; }

    // Writes a DWORD into the engine's settings key before the engine opens it.
    void PresetDword(const WCHAR* name, DWORD value)
    {
        ASSERT_EQ(OpenSettingsKey(Utf8ToUtf16(ProductName()).c_str()), 0);
        ASSERT_EQ(WriteSettingDword(name, value), 0);
        CloseSettingsKey();
    }
    // The library would import the program folder's demo tracks on its first start.
    void NoDemoLibrary() { PresetDword(CCatalog::kSettingPreloadDemo, 0); }

    EngineFolders(const EngineFolders&) = delete;
    EngineFolders& operator=(const EngineFolders&) = delete;

private:
    fs::path m_root;
};

// The interface the engine answers for riid, AddRef'd; NULL when refused.
template <class T>
T* Query(IUnknown* object, REFIID riid)
{
    void* p = nullptr;
    if (FAILED(object->QueryInterface(riid, &p)))
        return nullptr;
    return static_cast<T*>(p);
}

// The default view's queue: the one the front end drains.
class FrontQueue {
public:
    explicit FrontQueue(IUnknown* engine)
    {
        ICatDisplayItemMgr* view = Query<ICatDisplayItemMgr>(engine, IID_ICatDisplayItemMgr);
        if (view) {
            m_queue = Query<IUiUpdateQueue>(view, IID_IUiUpdateQueue);
            view->Release();
        }
    }
    ~FrontQueue()
    {
        if (m_queue)
            m_queue->Release();
    }
    IUiUpdateQueue* Get() const { return m_queue; }
    // Takes every queued message and keeps those of the codes asked for (the library's
    // workers post codes of their own at any time).
    std::vector<UIUPDATE_MSG> Take(const std::vector<LONG>& codes)
    {
        std::vector<UIUPDATE_MSG> out;
        UIUPDATE_MSG m{};
        while (m_queue && m_queue->GetMessageW(&m.code, &m.value) == S_OK)
            if (std::find(codes.begin(), codes.end(), m.code) != codes.end())
                out.push_back(m);
        return out;
    }
    std::vector<LONG> TakeCodes(const std::vector<LONG>& codes)
    {
        std::vector<LONG> out;
        for (const UIUPDATE_MSG& m : Take(codes))
            out.push_back(m.code);
        return out;
    }
    // Empties the queue.
    void Clear() { Take({}); }

    FrontQueue(const FrontQueue&) = delete;
    FrontQueue& operator=(const FrontQueue&) = delete;

private:
    IUiUpdateQueue* m_queue = nullptr;
};

} // namespace enginetest
