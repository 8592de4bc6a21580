// Test kit of the analysis: a scratch folder, wave files written byte by byte from the RIFF
// layout, other formats made by the lame and flac tools, and a bounded wait.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CCVString.h"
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

} // namespace cvtest
