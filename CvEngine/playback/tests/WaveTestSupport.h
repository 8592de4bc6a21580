// Wave files checked by an independent reader: ffprobe for the header fields, ffmpeg for the
// samples, run without a shell; and a child process with a file size limit, in which writing
// past the limit fails as on a full disk.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "WinTypes.h"

namespace wavetest {

// Runs args (no shell); stdout is collected into *out (when given), stderr dropped. True when
// the program exits with 0.
inline bool RunCapture(const std::vector<std::string>& args, std::string* out = nullptr)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (FILE* devNull = freopen("/dev/null", "w", stderr); devNull == nullptr)
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (out)
        *out = std::move(text);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct WaveInfo {
    bool ok = false;
    int channels = 0;
    int rate = 0;
    std::string codec;
    std::vector<short> samples; // interleaved, as ffmpeg decodes them to 16-bit
};

// What ffprobe and ffmpeg read from the file.
inline WaveInfo ReadWave(const std::string& path)
{
    WaveInfo info;
    std::string probe;
    if (!RunCapture({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                     "stream=codec_name,channels,sample_rate", "-of", "default=noprint_wrappers=1", path},
                    &probe))
        return info;
    auto field = [&](const std::string& key) {
        const size_t at = probe.find(key + "=");
        if (at == std::string::npos)
            return std::string();
        const size_t from = at + key.size() + 1;
        return probe.substr(from, probe.find('\n', from) - from);
    };
    info.codec = field("codec_name");
    info.channels = std::atoi(field("channels").c_str());
    info.rate = std::atoi(field("sample_rate").c_str());
    std::string raw;
    if (!RunCapture({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"}, &raw))
        return info;
    info.samples.resize(raw.size() / 2);
    if (!info.samples.empty())
        std::memcpy(info.samples.data(), raw.data(), info.samples.size() * 2);
    info.ok = true;
    return info;
}

inline int PeakOf(const std::vector<short>& samples, size_t from = 0, size_t to = size_t(-1))
{
    int peak = 0;
    for (size_t i = from; i < samples.size() && i < to; ++i)
        peak = std::max(peak, std::abs(int(samples[i])));
    return peak;
}

// Runs body in a forked child whose files cannot grow past limitBytes (SIGXFSZ ignored, so a
// write past the limit fails with EFBIG as a write to a full disk fails). The child's result is
// body's value (0..255), or -1 when it did not exit normally.
inline int RunWithFileSizeLimit(ULONG limitBytes, const std::function<int()>& body)
{
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{limitBytes, limitBytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(254);
        const int result = body();
        fflush(nullptr);
        _exit(result);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace wavetest
