// Measuring in a fresh process: a benchmark program runs itself again (/proc/self/exe) with
// "--probe NAME ARGS...", the probe does one measured step in a process whose heap, caches and
// libraries are as cold as a real start's, prints its own figures as "key value" lines and
// exits; the parent reads them and the child's peak resident memory (wait4). A warm heap in a
// long-lived benchmark process hides allocation costs that every real start pays.
//
// The program's main (RunProbeOrBenchmarks) dispatches a probe run to the function registered
// for NAME and otherwise runs the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace freshprobe {

using Probe = std::function<int(const std::vector<std::string>& args)>;

inline std::map<std::string, Probe>& Probes()
{
    static std::map<std::string, Probe> probes;
    return probes;
}

// Registers a probe at static initialisation.
struct Register {
    Register(const char* name, Probe probe) { Probes()[name] = std::move(probe); }
};

// Milliseconds since start, for a probe's own timing.
inline double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The calling thread's processor time in milliseconds (less disturbed by a loaded machine than
// the wall time).
inline double ThreadCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// A probe's figure, for the parent.
inline void Report(const char* key, double value)
{
    std::printf("%s %.6f\n", key, value);
    std::fflush(stdout);
}

struct Result {
    bool ok = false;
    double wallMs = 0.0;     // from the spawn to the child's exit
    double peakRssMb = 0.0;  // the child's largest resident set
    std::map<std::string, double> figures;
};

// Runs probe name with args in a fresh process of this program.
inline Result Run(const std::string& name, const std::vector<std::string>& args)
{
    Result result;
    std::vector<std::string> all = {"/proc/self/exe", "--probe", name};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return result;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return result;
    result.wallMs = MsSince(start);
    result.peakRssMb = double(usage.ru_maxrss) / 1024.0;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        const size_t space = line.find(' ');
        if (space != std::string::npos)
            result.figures[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// main: a probe run, or the benchmarks.
inline int RunProbeOrBenchmarks(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--probe") == 0) {
        const auto probe = Probes().find(argv[2]);
        if (probe == Probes().end())
            return 2;
        return probe->second(std::vector<std::string>(argv + 3, argv + argc));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace freshprobe
