// Helpers of the tests that drive the main program on an X server of their own (tests/own-x-server.sh):
// starting processes, waiting for them with a bound, finding and keying windows (xdotool) and
// reading screenshots (xwd). Every wait ends on an event or a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts a process with no input; its output is appended to outPath, its errors too unless
// errPath names a file of their own.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (errPath.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status once pid has ended within timeoutMs; -1 when it has not.
inline int WaitExit(pid_t pid, int timeoutMs)
{
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return -1;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    close(fd);
    if (ready != 1)
        return -1;
    int status = 0;
    return waitpid(pid, &status, 0) == pid ? status : -1;
}

// Runs a helper to its end within timeoutMs (killed after); its exit code, or -1. Its output
// is appended to outPath (its errors to errPath when given).
inline int RunBounded(const std::vector<std::string>& args, const std::string& outPath, int timeoutMs,
                      const std::string& errPath = {})
{
    const pid_t pid = Spawn(args, outPath, errPath);
    if (pid < 0)
        return -1;
    const int status = WaitExit(pid, timeoutMs);
    if (status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first mapped top-level window whose name matches the pattern (a regular expression
// found anywhere in the name), once one exists, waited for at most seconds: its id, or "".
// The windows are listed with xwininfo, which reports a window destroyed while it lists them
// (a menu or tool tip closing) as a failed request and goes on; xdotool's search stops at the
// first such error.
inline std::string WaitForWindow(const std::string& pattern, const fs::path& scratch, const std::string& log,
                                 int seconds = 90)
{
    const std::regex wanted(pattern);
    const fs::path list = scratch / "windows.txt";
    const fs::path state = scratch / "window.txt";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        fs::remove(list);
        (void)RunBounded({"xwininfo", "-root", "-children"}, list.string(), 30000, log);
        std::istringstream lines(ReadFile(list));
        for (std::string line; std::getline(lines, line);) {
            // 0x400106 "Title": ("class" "name")  642x530+309+95  +309+95
            const size_t id = line.find("0x");
            const size_t open = line.find('"');
            const size_t close = open == std::string::npos ? open : line.find("\": (", open + 1);
            if (id == std::string::npos || close == std::string::npos || id > open)
                continue;
            if (!std::regex_search(line.substr(open + 1, close - open - 1), wanted))
                continue;
            const std::string window = line.substr(id, line.find(' ', id) - id);
            fs::remove(state);
            if (RunBounded({"xwininfo", "-id", window}, state.string(), 30000, log) == 0 &&
                ReadFile(state).find("IsViewable") != std::string::npos) {
                std::ofstream(log, std::ios::app) << "window " << pattern << " -> " << window << "\n";
                return window;
            }
        }
        // The next listing a moment later: the window may still be on its way.
        poll(nullptr, 0, 20);
    }
    return {};
}

inline std::string WindowName(const std::string& id, const fs::path& scratch)
{
    const fs::path out = scratch / "name.txt";
    fs::remove(out);
    if (RunBounded({"xdotool", "getwindowname", id}, out.string(), 30000) != 0)
        return {};
    std::string name = ReadFile(out);
    name.erase(std::remove(name.begin(), name.end(), '\n'), name.end());
    return name;
}

// Keys to the window, once it has the focus.
inline int KeysTo(const std::string& id, const std::vector<std::string>& keys, const std::string& log)
{
    std::vector<std::string> args{"xdotool", "windowfocus", "--sync", id, "key"};
    args.insert(args.end(), keys.begin(), keys.end());
    return RunBounded(args, log, 30000);
}

// A key to a message box, then the end of the box (bounded): the next command must not reach
// the program while the box still blocks its frame, nor the next search find this box.
inline int Answer(const std::string& id, const std::string& key, const std::string& log)
{
    const int answered = KeysTo(id, {key}, log);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline &&
           RunBounded({"xwininfo", "-id", id}, "/dev/null", 30000) == 0) {
    }
    return answered;
}

// A screenshot from xwd (ZPixmap, 24 or 32 bits per pixel).
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;
    uint32_t At(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

inline bool ReadXwd(const std::string& data, Screenshot* shot)
{
    auto card = [&](size_t index) -> uint32_t {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + index * 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    if (data.size() < 100)
        return false;
    const uint32_t headerSize = card(0), format = card(2), width = card(4), height = card(5);
    const uint32_t byteOrder = card(7), bitsPerPixel = card(11), bytesPerLine = card(12);
    const uint32_t redMask = card(14), greenMask = card(15), blueMask = card(16), colours = card(19);
    const size_t start = size_t(headerSize) + size_t(colours) * 12;
    if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0 ||
        width > 10000 || height > 10000 || start + size_t(bytesPerLine) * height > data.size())
        return false;
    auto channel = [](uint32_t pixel, uint32_t mask) {
        if (mask == 0)
            return 0u;
        return ((pixel & mask) >> __builtin_ctz(mask)) & 0xFF;
    };
    shot->width = int(width);
    shot->height = int(height);
    shot->rgb.resize(size_t(width) * height);
    const size_t step = bitsPerPixel / 8;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + start + size_t(y) * bytesPerLine + x * step;
            uint32_t pixel = 0;
            for (size_t b = 0; b < step; ++b)
                pixel |= byteOrder == 0 ? uint32_t(p[b]) << (8 * b) : uint32_t(p[b]) << (8 * (step - 1 - b));
            shot->rgb[size_t(y) * width + x] =
                channel(pixel, redMask) << 16 | channel(pixel, greenMask) << 8 | channel(pixel, blueMask);
        }
    }
    return true;
}

// Screenshots of the window (xwd) until one satisfies done, for at most seconds: whether one
// did. The last one stays in shotPath, for a failed test's files.
template <typename Done>
bool WaitForScreenshot(const std::string& id, const fs::path& shotPath, const std::string& log, int seconds, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        Screenshot shot;
        if (RunBounded({"xwd", "-id", id, "-silent", "-out", shotPath.string()}, log, 30000) == 0 &&
            ReadXwd(ReadFile(shotPath), &shot) && done(shot))
            return true;
    }
    return false;
}

}  // namespace e2e
