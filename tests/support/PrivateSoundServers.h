// Sound servers of a test's own, for the tests that break a server on purpose (kill it, stop
// it, remove its sink) and start it again: a PulseAudio server with null sinks or a JACK server
// with the dummy driver, in a scratch folder, never the servers test.sh shares with the other
// tests. Programs are started without a shell; every wait for a server is bounded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestTools.h"

namespace testservers {

// Waits until cond holds, checking every 10 ms, at most ms. True when it held.
template <class Cond> bool WaitUntil(Cond cond, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A fresh scratch folder for a server of a test's own: CV_TEST_TMP (else /tmp) / owner-pid / name.
inline std::filesystem::path ServerFolder(const std::string& owner, const std::string& name)
{
    const char* base = std::getenv("CV_TEST_TMP");
    const std::filesystem::path folder =
        std::filesystem::path(base ? base : "/tmp") / (owner + "-" + std::to_string(getpid())) / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Starts a program found on PATH (no shell) with extra "NAME=value" environment entries, its
// output appended to logPath. The process id, or -1.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                   const std::string& logPath)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Ends a process: SIGTERM, then SIGKILL after a bounded wait; reaps it. Nothing for -1.
inline void EndProcess(pid_t& pid, int signal = SIGTERM)
{
    if (pid <= 0)
        return;
    kill(pid, SIGCONT); // a stopped process cannot act on SIGTERM
    kill(pid, signal);
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5000)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
}

// A PulseAudio server listening on a socket in its own folder, with the null sinks given as
// module arguments ("sink_name=x norewinds=1"). Use() points this process's clients at it.
class CPrivatePulseServer {
public:
    CPrivatePulseServer(const std::filesystem::path& folder, std::vector<std::string> sinks)
        : m_folder(folder), m_sinks(std::move(sinks))
    {
        std::filesystem::create_directories(m_folder);
        m_address = "unix:" + (m_folder / "native").string();
    }
    ~CPrivatePulseServer() { Kill(); }

    // Starts the server and waits (bounded) until it answers. False when it does not.
    bool Start()
    {
        std::filesystem::remove(m_folder / "native");
        std::vector<std::string> args{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-n",
                                      "-L", "module-native-protocol-unix auth-anonymous=1 socket=" +
                                                (m_folder / "native").string()};
        for (const std::string& sink : m_sinks) {
            args.push_back("-L");
            args.push_back("module-null-sink " + sink);
        }
        m_pid = Spawn(args,
                      {"HOME=" + m_folder.string(), "XDG_RUNTIME_DIR=" + m_folder.string(),
                       "PULSE_RUNTIME_PATH=" + (m_folder / "pulse").string()},
                      (m_folder / "pulseaudio.log").string());
        return m_pid > 0 && WaitUntil([this] { return Answers(); }, 20000);
    }
    // Points PULSE_SERVER (read by every client library, the ALSA plug-in's too) at it.
    void Use() const { setenv("PULSE_SERVER", m_address.c_str(), 1); }
    bool Answers() const { return testtools::RunProgram({"pactl", "-s", m_address, "info"}); }
    // pactl with these arguments against this server; true when it exits with 0.
    bool Pactl(const std::vector<std::string>& args) const
    {
        std::vector<std::string> all{"pactl", "-s", m_address};
        all.insert(all.end(), args.begin(), args.end());
        return testtools::RunProgram(all);
    }
    void Kill() { EndProcess(m_pid, SIGKILL); }
    void Suspend() const { kill(m_pid, SIGSTOP); }
    void Resume() const { kill(m_pid, SIGCONT); }
    pid_t Pid() const { return m_pid; }
    const std::string& Address() const { return m_address; }

    CPrivatePulseServer(const CPrivatePulseServer&) = delete;
    CPrivatePulseServer& operator=(const CPrivatePulseServer&) = delete;

private:
    std::filesystem::path m_folder;
    std::vector<std::string> m_sinks;
    std::string m_address;
    pid_t m_pid = -1;
};

// A JACK server with the dummy driver under a name of its own, at a rate, 256-frame periods.
// A machine holds only a few JACK servers at once (libjack's registry has eight places, shared
// by every test run on the machine): a server that cannot start says so in its log. A server
// killed with SIGKILL leaves its place taken until a server of the same name starts again, so
// the object ends a killed server that way: started again, then stopped with SIGTERM.
class CPrivateJackServer {
public:
    CPrivateJackServer(const std::filesystem::path& folder, std::string name, int rate)
        : m_folder(folder), m_name(std::move(name)), m_rate(rate)
    {
        std::filesystem::create_directories(m_folder);
    }
    ~CPrivateJackServer()
    {
        if (m_pid < 0 && m_killed)
            Start(); // takes the killed server's place back
        EndProcess(m_pid, SIGTERM);
    }

    // Starts the server and waits (bounded) until its playback ports are there.
    bool Start()
    {
        // Clients get 4 s (not the default 0.5 s) to answer the server's notifications: on a
        // loaded machine a client that opens slowly is refused otherwise.
        m_pid = Spawn({"jackd", "-r", "-t", "4000", "-n", m_name, "-d", "dummy", "-r", std::to_string(m_rate), "-p", "256"},
                      {},
                      (m_folder / ("jackd-" + m_name + ".log")).string());
        const bool up = m_pid > 0 && WaitUntil([this] { return Answers(); }, 20000);
        if (up)
            m_killed = false;
        return up;
    }
    bool Answers() const
    {
        return kill(m_pid, 0) == 0 && testtools::RunProgram({"jack_wait", "-s", m_name, "-w", "-t", "1"});
    }
    // Ends the server as a crash does (SIGKILL).
    void Kill()
    {
        if (m_pid > 0)
            m_killed = true;
        EndProcess(m_pid, SIGKILL);
    }
    const std::string& Name() const { return m_name; }

    CPrivateJackServer(const CPrivateJackServer&) = delete;
    CPrivateJackServer& operator=(const CPrivateJackServer&) = delete;

private:
    std::filesystem::path m_folder;
    std::string m_name;
    int m_rate;
    pid_t m_pid = -1;
    bool m_killed = false;
};

// Sets an environment variable for the object's life; the old value (or none) comes back after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

// Captures what this process writes to stderr (fd 2) while the object lives.
class StderrCapture {
public:
    explicit StderrCapture(const std::filesystem::path& file) : m_file(file)
    {
        std::fflush(stderr);
        m_saved = dup(2);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { Stop(); }
    // Puts stderr back; the captured text.
    std::string Stop()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            dup2(m_saved, 2);
            close(m_saved);
            m_saved = -1;
        }
        std::string text;
        if (FILE* f = std::fopen(m_file.c_str(), "rb")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                text.append(buffer, n);
            std::fclose(f);
        }
        return text;
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

private:
    std::filesystem::path m_file;
    int m_saved = -1;
};

} // namespace testservers
