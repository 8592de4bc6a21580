// Helpers shared by the tests of every subsystem: running the command-line tools that make
// fixtures (ffmpeg, lame, flac, oggenc) or check files (ffprobe) without a shell, a file-size
// limit that makes writes fail as on a full disk, and a watch over calls that must not wait on
// a FIFO.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testtools {

namespace detail {

// Starts args (no shell) with the given file actions; the child's pid, or -1.
inline pid_t SpawnTool(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions)
{
    if (args.empty())
        return -1;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// The child's exit code, or -1 when it did not exit normally.
inline int WaitTool(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace detail

// Runs a program found on PATH (or named by its path) with these arguments (no shell), its input
// empty, its output discarded but for stderr written to stderrPath when one is given; its exit code, or -1
// when it could not start or did not exit normally.
inline int RunTool(const std::vector<std::string>& args, const std::string& stderrPath = std::string())
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // No input: ffmpeg reads keys from its standard input while it works ("q" ends it early,
    // leaving a cut file behind), and a test run's input (a pipe, a terminal) is not the tool's.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = detail::SpawnTool(args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid < 0 ? -1 : detail::WaitTool(pid);
}

// Runs a program as RunTool does and collects what it writes to its standard output into *out
// (its error output is discarded), for tests that compare what a foreign program (ffprobe, a
// Python checker) makes of the system's files.
inline int RunToolOutput(const std::vector<std::string>& args, std::string* out)
{
    out->clear();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0); // as RunTool
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const pid_t pid = detail::SpawnTool(args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            out->append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    return detail::WaitTool(pid);
}

// True when the program ran and exited with 0.
inline bool RunProgram(const std::vector<std::string>& args)
{
    return RunTool(args) == 0;
}

// Limits the size of files this process writes while it exists (SIGXFSZ ignored, so a write
// past the limit fails with EFBIG instead of ending the process).
class FileSizeLimit {
public:
    explicit FileSizeLimit(uintmax_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_saved;
        limited.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
};

// Runs call, which opens or reads path. When path is a FIFO, a watcher waits (bounded) for call
// to return; past the bound it opens the FIFO for writing and closes it again, so that a call
// waiting for a writer is released (and then reads the end of the data) instead of hanging the
// test. TRUE when call returned without that help (always for other files).
inline bool ReturnsWithoutAWriter(const std::string& path, const std::function<void()>& call,
                                  std::chrono::seconds bound = std::chrono::seconds(60))
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        call();
        return true;
    }
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    bool released = false;
    std::thread watcher([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (returned.wait_for(lock, bound, [&] { return done; }))
            return;
        released = true;
        // The writer end opens only while a reader holds the FIFO: tried until the call is back.
        while (!done) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            returned.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; });
        }
    });
    call();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    returned.notify_all();
    watcher.join();
    return !released;
}

// A FIFO made at path (removed at the end of the scope): a non-regular file named like a music
// file.
class ScopedFifo {
public:
    explicit ScopedFifo(std::string path) : m_path(std::move(path)) { m_made = ::mkfifo(m_path.c_str(), 0600) == 0; }
    ~ScopedFifo()
    {
        if (m_made)
            ::unlink(m_path.c_str());
    }
    bool IsMade() const { return m_made; }
    const std::string& Path() const { return m_path; }
    ScopedFifo(const ScopedFifo&) = delete;
    ScopedFifo& operator=(const ScopedFifo&) = delete;

private:
    std::string m_path;
    bool m_made = false;
};

} // namespace testtools
