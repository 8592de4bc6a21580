// Shared helpers of the proxy-file tests: a UI queue that records what the worker posts and can
// hold the worker at a message, a catalog in fresh folders with a proxy manager beside it, and
// music files made by the encoders (flac, oggenc) from wave files written byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CProxyFileMgr.h"
#include "CatalogTestSupport.h"
#include "IUiUpdateQueue.h"
#include "MixTestFiles.h"

namespace proxytest {

using namespace cattest;

// Records every message; hook (when set) runs on the posting thread after the message is kept.
class TestQueue final : public IUiUpdateQueue {
public:
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++m_count); }
    ULONG Release() override { return ULONG(--m_count); }
    HRESULT PostMessageW(LONG code, ULONG value, int) override
    {
        std::function<void(LONG, ULONG)> hook;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_messages.push_back({code, value});
            hook = m_hook;
        }
        m_changed.notify_all();
        if (hook)
            hook(code, value);
        return S_OK;
    }
    HRESULT GetMessageW(LONG*, ULONG*) override { return S_FALSE; }

    void SetHook(std::function<void(LONG, ULONG)> hook)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_hook = std::move(hook);
    }
    // How often (code, value) was posted.
    int Count(LONG code, ULONG value)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return CountLocked(code, value);
    }
    // Waits (at most seconds) until (code, value) was posted at least times times.
    bool WaitFor(LONG code, ULONG value, int times = 1, int seconds = 60)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, std::chrono::seconds(seconds),
                                  [&] { return CountLocked(code, value) >= times; });
    }
    // The codes posted for value, in order.
    std::vector<LONG> CodesFor(ULONG value)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<LONG> codes;
        for (const UIUPDATE_MSG& m : m_messages)
            if (m.value == value)
                codes.push_back(m.code);
        return codes;
    }

private:
    int CountLocked(LONG code, ULONG value) const
    {
        int n = 0;
        for (const UIUPDATE_MSG& m : m_messages)
            n += (m.code == code && m.value == value) ? 1 : 0;
        return n;
    }

    std::atomic<LONG> m_count{1};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<UIUPDATE_MSG> m_messages;
    std::function<void(LONG, ULONG)> m_hook;
};

// Names of the files in folder, sorted.
inline std::vector<std::string> FolderFiles(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A catalog in fresh folders, a recording queue and a proxy manager started on them.
class ProxyBench {
public:
    explicit ProxyBench(const std::string& name) : m_folders(name, false)
    {
        m_folders.Prepare(Catalog());
        EXPECT_EQ(Catalog()->Initialize(), S_OK);
        m_proxyFolder = m_folders.Root("proxies");
        EXPECT_EQ(m_mgr.Start(Catalog(), &m_queue, U(m_proxyFolder)), S_OK);
    }
    ~ProxyBench()
    {
        (void)m_mgr.Stop();
        (void)Catalog()->ShutDown();
    }

    CCatalog* Catalog() { return m_engine.Catalog(); }
    CProxyFileMgr& Mgr() { return m_mgr; }
    TestQueue& Queue() { return m_queue; }
    std::string Music(const std::string& name) const { return m_folders.Music(name); }
    const std::string& ProxyFolder() const { return m_proxyFolder; }
    std::string ProxyPath(LONG id) const { return m_proxyFolder + "/proxy" + std::to_string(id) + ".wav"; }

    // Adds the file to the library: its catalog id, or -1.
    LONG Add(const std::string& path)
    {
        CCatItem* item = nullptr;
        if (!Catalog()->AddFile(U(path), &item, FALSE, FALSE, FALSE) || item == nullptr)
            return -1;
        const LONG id = item->GetCatalogId();
        item->Release();
        return id;
    }
    // Names of the files in the proxy folder.
    std::vector<std::string> ProxyFolderFiles() const { return FolderFiles(m_proxyFolder); }

private:
    CatalogFolders m_folders;
    TestEngine m_engine;
    TestQueue m_queue;
    std::string m_proxyFolder;
    CProxyFileMgr m_mgr; // last: stopped before the queue and the catalog go
};

constexpr uint32_t kRate = 44100;

// A 16-bit stereo wave of seconds: two tones that fade in and out (tone scales the pitch, so
// two files can be told apart).
inline bool WriteSourceWave(const std::string& path, double seconds, double tone = 1.0)
{
    const uint32_t frames = uint32_t(seconds * kRate);
    return mixtest::WriteWave(path, kRate, frames, [=](uint32_t i, int c) {
        const double t = double(i) / kRate;
        const double envelope = std::min(1.0, std::min(t, seconds - t) * 4.0);
        const double f = (c == 0 ? 440.0 : 660.0) * tone;
        return 0.6 * envelope * std::sin(2.0 * M_PI * f * t);
    });
}

// Encodes a wave file with the format's own encoder: "flac" or "ogg".
inline bool Encode(const std::string& wave, const std::string& out, const std::string& format)
{
    if (format == "flac")
        return RunProgram({"flac", "--silent", "-f", wave, "-o", out});
    return RunProgram({"oggenc", "--quiet", "-q", "6", wave, "-o", out});
}

// A music file of seconds in format (extension), made from a wave beside it.
inline bool MakeMusicFile(const std::string& path, const std::string& format, double seconds, double tone = 1.0)
{
    const std::string wave = path + ".source.wav";
    return WriteSourceWave(wave, seconds, tone) && Encode(wave, path, format);
}

inline std::vector<char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline LONGLONG FileBytes(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? -1 : LONGLONG(size);
}

} // namespace proxytest
