// Test kit of the analysis service and the plot store: the analysis test kit (scratch folder,
// wave files, encoders), a catalog of library items over the real job table, and an engine whose
// UI update queue records every message and checks that no catalog call is in progress when
// one is posted.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "AnalysisTestKit.h"
#include "CCatItem.h"
#include "CCatalogDb.h"
#include "CDatabaseWrapper.h"
#include "CDbStatement.h"
#include "CSingleThreadToken.h"
#include "CProfResults.h"
#include "CTrackPreset.h"
#include "IAnalysisCatalog.h"
#include "IUiUpdateQueue.h"

namespace cvtest {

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
    HRESULT GetMessageW(LONG*, ULONG*) override { return S_FALSE; }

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
    size_t MessageCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages.size();
    }

private:
    CTestAnalysisCatalog* m_catalog;
    std::mutex m_mutex;
    std::vector<UIUPDATE_MSG> m_messages;
    std::atomic<int> m_postedInsideCatalog{0};
};

// Waits for done() while a service works: the bound is on the silence between two messages the
// service posts (progress, results), not on the whole run, so a worker slowed down by a busy
// machine (it runs at a low priority) is waited for as long as it keeps going. False when no
// message came for stallSeconds.
template <class F>
bool WaitWhilePosting(CTestEngine& engine, F done, double stallSeconds)
{
    size_t seen = engine.MessageCount();
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(stallSeconds);
    while (!done()) {
        const size_t now = engine.MessageCount();
        if (now != seen) {
            seen = now;
            end = std::chrono::steady_clock::now() + std::chrono::duration<double>(stallSeconds);
        } else if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace cvtest
