// Wave files for the mix engine tests and benchmarks, written byte by byte from the RIFF
// layout (16-bit PCM), and a scratch folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

namespace mixtest {

// A folder of this process's own under CV_TEST_TMP (CTest runs the cases in parallel
// processes, which must not rewrite each other's files).
inline std::string ScratchFolder()
{
    const char* tmp = std::getenv("CV_TEST_TMP");
    std::string dir = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    dir += "/mixtest-" + std::to_string(getpid());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

inline void Put16(std::FILE* f, uint32_t v)
{
    std::fputc(int(v & 0xFF), f);
    std::fputc(int((v >> 8) & 0xFF), f);
}

inline void Put32(std::FILE* f, uint32_t v)
{
    Put16(f, v & 0xFFFF);
    Put16(f, v >> 16);
}

// A 16-bit stereo wave file of frames frames at rate; sample(frame, channel) gives values in
// -1..1 (scaled by 32767).
inline bool WriteWave(const std::string& path, uint32_t rate, uint32_t frames,
                      const std::function<double(uint32_t, int)>& sample)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const uint32_t dataBytes = frames * 4;
    std::fwrite("RIFF", 1, 4, f);
    Put32(f, 36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    Put32(f, 16);
    Put16(f, 1);
    Put16(f, 2);
    Put32(f, rate);
    Put32(f, rate * 4);
    Put16(f, 4);
    Put16(f, 16);
    std::fwrite("data", 1, 4, f);
    Put32(f, dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            double v = sample(i, c);
            v = v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v);
            Put16(f, uint32_t(int32_t(v * 32767.0)) & 0xFFFF);
        }
    }
    return std::fclose(f) == 0;
}

} // namespace mixtest
