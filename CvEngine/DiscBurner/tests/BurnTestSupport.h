// What the burner tests share: scratch folders, PCM of a known pattern, holding a burner
// object, a signal to wait on with a bound, and reading an image back through libburn's own
// cue sheet reader.
#pragma once

#include <gtest/gtest.h>

#include <libburn/libburn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "CCdrBurnEngine.h"
#include "CLibburnLibrary.h"

namespace burntest {

namespace fs = std::filesystem;

// A fresh, empty folder for one test.
inline fs::path Scratch(const std::string& name)
{
    const char* base = std::getenv("CV_TEST_TMP");
    fs::path folder = fs::path(base && *base ? base : "/tmp") / ("DiscBurnerTests-" + std::to_string(getpid())) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// 16-bit stereo PCM in which every byte depends on its position and the seed.
inline std::vector<BYTE> MakePcm(size_t bytes, uint32_t seed)
{
    std::vector<BYTE> pcm(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        pcm[i] = BYTE(x >> 16);
    }
    return pcm;
}

inline std::vector<BYTE> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Releases a component object when it goes out of scope.
template <class T> struct Releaser {
    void operator()(T* p) const
    {
        if (p)
            p->Release();
    }
};
template <class T> using ComPtr = std::unique_ptr<T, Releaser<T>>;

// A flag another thread raises; waits are bounded.
class Signal {
public:
    void Raise()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_raised = true;
        m_cv.notify_all();
    }
    bool Wait(int ms)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_raised; });
    }
    bool IsRaised()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_raised;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_raised = false;
};

// Sets an environment variable for a scope (unset again afterwards).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_old = old;
            m_had = true;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

struct CUE_TRACK {
    int sectors = 0;
    std::string title;     // "(none)" when the track has no such text
    std::string performer;
};

struct CUE_IMAGE {
    int result = 0;                // burn_session_by_cue_file's answer
    std::vector<CUE_TRACK> tracks;
    std::vector<BYTE> cdtPacks;    // the packs of the CDTEXTFILE
    int regenerated = 0;           // burn_cdtext_from_session on what was read
    std::vector<BYTE> regeneratedPacks;
};

inline std::string TextOf(burn::burn_track* track, int packType)
{
    unsigned char* payload = nullptr;
    int length = 0;
    burn::burn_track_get_cdtext(track, 0, packType, nullptr, &payload, &length, 0);
    return payload ? std::string(reinterpret_cast<char*>(payload)) : std::string("(none)");
}

// Reads a cue sheet with libburn, as a burn from it would. libburn takes the names in a cue
// sheet relative to the current folder, so the read runs in the sheet's folder. Needs no
// burner object of a loaded module alive (libburn is shared with it).
inline CUE_IMAGE ReadCue(const fs::path& cue)
{
    CUE_IMAGE image;
    CLibburnUse libburn;
    if (libburn.GetResult() != 0)
        return image;
    const fs::path old = fs::current_path();
    fs::current_path(cue.parent_path());
    burn::burn_session* session = burn::burn_session_create();
    unsigned char* packs = nullptr;
    int count = 0;
    std::string path = cue.string();
    image.result = burn::burn_session_by_cue_file(session, path.data(), 0, nullptr, &packs, &count, 0);
    fs::current_path(old);
    if (packs)
        image.cdtPacks.assign(packs, packs + size_t(count) * 18);
    std::free(packs);
    int trackCount = 0;
    burn::burn_track** tracks = burn::burn_session_get_tracks(session, &trackCount);
    for (int i = 0; i < trackCount; ++i)
        image.tracks.push_back({burn::burn_track_get_sectors(tracks[i]), TextOf(tracks[i], 0x80), TextOf(tracks[i], 0x81)});
    unsigned char* made = nullptr;
    int madeCount = 0;
    image.regenerated = burn::burn_cdtext_from_session(session, &made, &madeCount, 0);
    if (made)
        image.regeneratedPacks.assign(made, made + size_t(madeCount) * 18);
    std::free(made);
    burn::burn_session_free(session);
    CLibburnLibrary::TakeErrorCode(0);
    return image;
}

} // namespace burntest
