// Test kit of the analysis service and the plot store: a scratch folder, wave files written
// byte by byte from the RIFF layout, other formats made by the lame and flac tools, a catalog of
// library items over the real job table, and an engine whose UI update queue records every
// message and checks that no catalog call is in progress when one is posted.
#pragma once


#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CCVString.h"
#include "CCatItem.h"
#include "CCatalogDb.h"
#include "CDatabaseWrapper.h"
#include "CDbStatement.h"
#include "CSingleThreadToken.h"
#include "CProfResults.h"
#include "CTrackPreset.h"
#include "IAnalysisCatalog.h"
#include "IUiUpdateQueue.h"
#include "TestTools.h"
#include "Utf.h"

namespace cvtest {

inline CCVString Wide(const std::string& text)
{
    const std::u16string w = Utf8ToUtf16(text);
    return CCVString(reinterpret_cast<const WCHAR*>(w.c_str()));
}

// A fresh folder under CV_TEST_TMP (or the system's temporary folder), removed at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name)
    {
        const char* base = std::getenv("CV_TEST_TMP");
        std::filesystem::path root = base != nullptr ? base : std::filesystem::temp_directory_path().string();
        m_path = root / (name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~ScratchFolder() { std::filesystem::remove_all(m_path); }
    std::string Path(const std::string& file) const { return (m_path / file).string(); }
    const std::filesystem::path& Get() const { return m_path; }
    // Regular files in the folder (and below).
    size_t FileCount() const
    {
        size_t n = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path))
            n += entry.is_regular_file() ? 1 : 0;
        return n;
    }

private:
    std::filesystem::path m_path;
};

// A 16-bit PCM wave file laid out byte by byte: "RIFF" size "WAVE", "fmt " 16, "data". Every
// channel carries the mono signal. False when the file cannot be written.
inline bool WriteWave16(const std::string& path, const std::vector<float>& mono, DWORD rate, WORD channels = 1)
{
    std::vector<BYTE> bytes;
    auto put16 = [&](unsigned v) { bytes.push_back(BYTE(v)); bytes.push_back(BYTE(v >> 8)); };
    auto put32 = [&](DWORD v) { put16(v & 0xFFFF); put16(v >> 16); };
    auto tag = [&](const char* t) { bytes.insert(bytes.end(), t, t + 4); };
    const DWORD dataBytes = static_cast<DWORD>(mono.size()) * 2u * channels;
    tag("RIFF");
    put32(36 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(1);
    put16(channels);
    put32(rate);
    put32(rate * 2u * channels);
    put16(2u * channels);
    put16(16);
    tag("data");
    put32(dataBytes);
    for (float s : mono) {
        const float c = std::max(-1.0f, std::min(s, 32767.0f / 32768.0f));
        const int v = static_cast<int>(std::lround(c * 32768.0f));
        for (WORD ch = 0; ch < channels; ++ch)
            put16(static_cast<unsigned>(v) & 0xFFFF);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Runs a program with its arguments (no shell); true on exit code 0.
using testtools::RunProgram;

// Waits up to seconds for done() to hold.
template <class F>
bool WaitFor(F done, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The catalog's part of the services over the real job table of a library database; items are
// catalog items on files, kept in a map. Every call marks itself in progress, so the engine below
// can tell a message posted from inside a catalog call on the same thread.
class CTestAnalysisCatalog : public IAnalysisCatalog {
public:
    explicit CTestAnalysisCatalog(const std::string& folder)
    {
        m_dbOk = m_db.Open(Wide(folder));
    }
    virtual ~CTestAnalysisCatalog()
    {
        for (auto& [id, item] : m_items)
            item->Release();
    }
    bool IsOpen() const { return m_dbOk != FALSE; }
    CCatalogDb& Db() { return m_db; }

    // A library item on path with catalog id id.
    void AddItem(ULONG id, const std::string& path)
    {
        CCatItem* item = new CCatItem(nullptr, Wide(path));
        item->SetCatalogId(static_cast<LONG>(id));
        // The content id names the cache file for reading, as in the library (none for a
        // file that is not there).
        item->ComputeMusicFileId();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items[id] = item;
    }

    HRESULT AddProfileWorkItem(const CCVString& action, ULONG catalogId, LONG trackPresetId, LONG priority) override
    {
        InCall call(this);
        return m_db.AddWorkItem(action, static_cast<LONG>(catalogId), trackPresetId, priority) ? S_OK : E_FAIL;
    }
    HRESULT CheckOutProfileWorkItem(CCVString* action, ULONG* catalogId, LONG* trackPresetId, ULONG* workItemId) override
    {
        InCall call(this);
        LONG id = 0;
        LONG job = 0;
        if (!m_db.CheckOutWorkItem(action, &id, trackPresetId, &job))
            return S_FALSE;
        *catalogId = static_cast<ULONG>(id);
        *workItemId = static_cast<ULONG>(job);
        return S_OK;
    }
    HRESULT DeleteProfileWorkItem(ULONG workItemId) override
    {
        InCall call(this);
        return m_db.DeleteWorkItem(static_cast<LONG>(workItemId)) ? S_OK : E_FAIL;
    }
    BOOL GetItem(ULONG catalogId, CCatItem** item) override
    {
        InCall call(this);
        m_getItemCalls.fetch_add(1);
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_items.find(catalogId);
        if (found == m_items.end())
            return FALSE;
        found->second->AddRef();
        *item = found->second;
        return TRUE;
    }
    HRESULT SetProfileResults(ULONG catalogId, const CProfResults& results, BOOL* analyseAgain) override
    {
        InCall call(this);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results[catalogId].CopyFrom(results);
        m_resultOrder.push_back(catalogId);
        *analyseAgain = FALSE;
        return S_OK;
    }
    void SetProfileFailed(ULONG catalogId, HRESULT reason) override
    {
        InCall call(this);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failed[catalogId] = reason;
    }
    BOOL LoadTrackPreset(CTrackPreset* preset, LONG presetId) override
    {
        InCall call(this);
        return m_db.LoadTrackPreset(preset, presetId);
    }
    HRESULT StoreTrackPreset(CTrackPreset* preset) override
    {
        InCall call(this);
        return m_db.SaveTrackPresetByGlobalId(preset) ? S_OK : E_FAIL;
    }
    void QueueProfileRebuild(ULONG catalogId) override
    {
        InCall call(this);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rebuilds.push_back(catalogId);
        m_db.AddWorkItem(u"BPF", static_cast<LONG>(catalogId), 0, 2);
    }

    // TRUE while the calling thread is inside a call of this catalog.
    bool IsInCall() const { return InCallDepth() != 0; }
    size_t GetItemCalls() const { return m_getItemCalls.load(); }
    // Copies under the lock.
    std::map<ULONG, CProfResults> Results()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::map<ULONG, CProfResults> out;
        for (auto& [id, r] : m_results)
            out[id].CopyFrom(r);
        return out;
    }
    std::vector<ULONG> ResultOrder()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_resultOrder;
    }
    std::map<ULONG, HRESULT> Failed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failed;
    }
    std::vector<ULONG> Rebuilds()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rebuilds;
    }
    // Rows in the job table, checked out or not (read only).
    int CountJobs()
    {
        CSingleThreadLock lock(m_db.GetLock());
        CDbStatement count;
        if (count.Prepare(m_db.GetConnection()->GetHandle(), "SELECT COUNT(*) FROM [Profile Work Items]") != SQLITE_OK ||
            count.Step() != SQLITE_ROW)
            return -1;
        return count.GetLong(0);
    }

private:
    struct InCall {
        explicit InCall(CTestAnalysisCatalog*) { ++InCallDepth(); }
        ~InCall() { --InCallDepth(); }
    };

    CCatalogDb m_db;
    BOOL m_dbOk = FALSE;
    std::mutex m_mutex;
    std::map<ULONG, CCatItem*> m_items;
    std::map<ULONG, CProfResults> m_results;
    std::vector<ULONG> m_resultOrder;
    std::map<ULONG, HRESULT> m_failed;
    std::vector<ULONG> m_rebuilds;
    static int& InCallDepth()
    {
        static thread_local int depth = 0;
        return depth;
    }
    std::atomic<size_t> m_getItemCalls{0};
};

// The engine as the services see it: answers IID_IUiUpdateQueue with a queue that records every
// message and counts those posted while a catalog call was in progress.
class CTestEngine : public IUiUpdateQueue {
public:
    explicit CTestEngine(CTestAnalysisCatalog* catalog = nullptr) : m_catalog(catalog) {}
    virtual ~CTestEngine() = default;
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_IUiUpdateQueue) || IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUiUpdateQueue*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the test's stack.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT PostMessageW(LONG code, ULONG value, int) override
    {
        if (m_catalog != nullptr && m_catalog->IsInCall())
            m_postedInsideCatalog.fetch_add(1);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back({code, value});
        }
        if (onPost)
            onPost(code, value);
        return S_OK;
    }
    // Called on the posting thread after each message is recorded (set before the service starts).
    std::function<void(LONG code, ULONG value)> onPost;
    HRESULT GetMessageW(UIUPDATE_MSG*) override { return S_FALSE; }

    std::vector<UIUPDATE_MSG> Messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    size_t Count(LONG code, ULONG value)
    {
        size_t n = 0;
        for (const UIUPDATE_MSG& m : Messages())
            n += (m.code == code && m.value == value) ? 1 : 0;
        return n;
    }
    size_t CountCode(LONG code)
    {
        size_t n = 0;
        for (const UIUPDATE_MSG& m : Messages())
            n += m.code == code ? 1 : 0;
        return n;
    }
    int PostedInsideCatalog() const { return m_postedInsideCatalog.load(); }

private:
    CTestAnalysisCatalog* m_catalog;
    std::mutex m_mutex;
    std::vector<UIUPDATE_MSG> m_messages;
    std::atomic<int> m_postedInsideCatalog{0};
};

} // namespace cvtest
