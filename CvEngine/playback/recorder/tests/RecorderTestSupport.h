// What the recorder tests share: a take fed from a test signal instead of a sound server (the
// capture thread hands the signal's blocks to the same processing as a real capture), the
// engine object as far as the recorder needs it (catalog, UI queue group, a stand-in mix
// manager), and signals of known peaks.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "CCatalog.h"
#include "CRecordInput.h"
#include "CRecorder.h"
#include "CUiUpdateQueueGroup.h"
#include "MixManagerStandIn.h"

namespace rectest {

// Frames of 100 ms, as a real capture turn hands them over.
constexpr int kBlockFrames = 4410;
constexpr DWORD kBlockBytes = kBlockFrames * 4;

// A take whose capture thread hands out blocks of signal (16-bit stereo, cycled): on request
// (Feed), or, free running, one block every millisecond.
class TestSignalInput final : public CRecordInput {
public:
    TestSignalInput(std::vector<short> signal, bool freeRunning)
        : m_signal(std::move(signal)), m_freeRunning(freeRunning)
    {
    }
    HRESULT StartWriting() override { return m_started.load() ? SetWriting(TRUE) : E_FAIL; }
    HRESULT StopWriting() override { return SetWriting(FALSE); }
    HRESULT Start() override
    {
        if (m_started.load() || FAILED(StartThread()))
            return E_FAIL;
        m_started.store(true);
        return S_OK;
    }
    HRESULT Stop() override
    {
        m_stopFlag.store(1);
        if (!WaitThread(kStopWaitMs))
            return E_FAIL;
        return CRecordInput::Stop();
    }
    void Run() override
    {
        while (m_stopFlag.load() == 0) {
            if (m_freeRunning || m_fed.load() < m_requested.load()) {
                FeedOne();
                if (m_freeRunning)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }
    // Asks for n more blocks and waits until they were processed.
    void Feed(int n)
    {
        const int target = m_requested.fetch_add(n) + n;
        for (int i = 0; i < 20000 && m_fed.load() < target; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        ASSERT_EQ(m_fed.load(), target);
    }
    int Fed() const { return m_fed.load(); }
    // The samples of block k.
    const short* Block(int k) const
    {
        const size_t blocks = m_signal.size() / (kBlockFrames * 2);
        return m_signal.data() + size_t(k) % blocks * kBlockFrames * 2;
    }

private:
    void FeedOne()
    {
        const int k = m_fed.load();
        ProcessCaptured(reinterpret_cast<const BYTE*>(Block(k)), kBlockBytes);
        m_fed.store(k + 1);
    }

    std::vector<short> m_signal; // whole blocks
    bool m_freeRunning;
    std::atomic<bool> m_started{false};
    std::atomic<int> m_requested{0};
    std::atomic<int> m_fed{0};
};

// 16-bit stereo of blocks blocks: value(frame) in both channels.
template <class F> std::vector<short> Signal(int blocks, F value)
{
    std::vector<short> v(size_t(blocks) * kBlockFrames * 2);
    for (int i = 0; i < blocks * kBlockFrames; ++i)
        v[size_t(i) * 2] = v[size_t(i) * 2 + 1] = short(value(i));
    return v;
}

inline short Sine(int frame, double amplitude, double hz = 441.0)
{
    return short(std::lround(amplitude * std::sin(2.0 * M_PI * hz * frame / 44100.0)));
}

// The mix as far as the recorder uses it: a list of catalog ids.
class TestMixManager final : public CMixManagerStandIn {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMixManager)) {
            *ppv = static_cast<IMixManager*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++m_count); }
    ULONG Release() override { return ULONG(--m_count); }
    HRESULT GetTrackCount(LONG* count) override
    {
        *count = LONG(m_tracks.size());
        return S_OK;
    }
    HRESULT InsertCatalogItems(IItemIdList* ids, LONG position) override
    {
        LONG id = 0;
        for (LONG i = 0; ids->GetAt(i, &id) == S_OK; ++i)
            m_tracks.insert(m_tracks.begin() + position + i, id);
        return S_OK;
    }
    std::vector<LONG> m_tracks;
    std::atomic<LONG> m_count{1};
};

// The engine object: routes the catalog's ids to the catalog (when made), IUiUpdateQueue to the
// queue group, IID_IMixManager to the stand-in and IID_IRecorder to the recorder it aggregates.
class RecorderEngine final : public IUnknown {
public:
    explicit RecorderEngine(bool withCatalog)
    {
        m_queue = new CUiUpdateQueueGroup(this);
        if (withCatalog)
            m_catalog = new CCatalog(this);
        m_recorder = new CRecorder(this);
    }
    ~RecorderEngine()
    {
        m_recorder->ShutDown();
        m_recorder->GetNondelegatingUnknown()->Release();
        if (m_catalog)
            m_catalog->GetNondelegatingUnknown()->Release();
        m_queue->GetNondelegatingUnknown()->Release();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (m_catalog && (IsEqualGUID(riid, IID_CCatalog) || IsEqualGUID(riid, IID_ICatalog)))
            return m_catalog->NondelegatingQueryInterface(riid, ppv);
        if (IsEqualGUID(riid, IID_IUiUpdateQueue))
            return m_queue->NondelegatingQueryInterface(riid, ppv);
        if (IsEqualGUID(riid, IID_IRecorder))
            return m_recorder->NondelegatingQueryInterface(riid, ppv);
        if (m_withMix && IsEqualGUID(riid, IID_IMixManager))
            return m_mix.QueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++m_count); }
    ULONG Release() override { return ULONG(--m_count); }

    CCatalog* Catalog() { return m_catalog; }
    CRecorder* Recorder() { return m_recorder; }
    // Takes made from here on are test signal inputs over signal; *last points at the newest.
    void UseSignal(std::vector<short> signal, bool freeRunning = false)
    {
        m_recorder->SetInputFactoryForTest([this, signal, freeRunning](const GUID&) {
            auto* input = new TestSignalInput(signal, freeRunning);
            m_lastInput = input;
            return input;
        });
    }
    TestSignalInput* LastInput() const { return m_lastInput; }

    TestMixManager m_mix;
    bool m_withMix = true;

private:
    std::atomic<LONG> m_count{1};
    CUiUpdateQueueGroup* m_queue = nullptr;
    CCatalog* m_catalog = nullptr;
    CRecorder* m_recorder = nullptr;
    TestSignalInput* m_lastInput = nullptr;
};

} // namespace rectest
