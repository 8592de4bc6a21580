// What the device-output tests share: the check that a sound server runs (test.sh starts them
// and says so in the environment) and the measurement of the stream position's rate.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "TestPlayerInput.h"

// Skips the test, saying why, when test.sh could not start the server.
#define CV_REQUIRE_SERVER(envName, what)                                                           \
    do {                                                                                           \
        if (!std::getenv(envName))                                                                 \
            GTEST_SKIP() << what << " is not running (" envName " unset: test.sh starts it, and "   \
                         << "reports when it cannot)";                                             \
    } while (0)

// Skips without the JACK test server (CV_TEST_JACK holds its name), else points
// JACK_DEFAULT_SERVER, which the player's device list and outputs read, at it.
#define CV_USE_TEST_JACK()                                                                         \
    do {                                                                                           \
        CV_REQUIRE_SERVER("CV_TEST_JACK", "the JACK dummy server");                                \
        setenv("JACK_DEFAULT_SERVER", std::getenv("CV_TEST_JACK"), 1);                             \
    } while (0)

namespace devicetest {

// Waits until cond holds, at most ms. True when it held.
template <class Cond> bool WaitFor(Cond cond, int ms)
{
    for (int waited = 0; waited < ms; waited += 5) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

// Waits (bounded) until the position the output reports has moved `frames` past where it was
// at the first report: the stream is heard. A sink that was idle may first play out what it had
// rendered before the stream came (seconds, on a sink that rewinds), and the position must not
// move before.
inline bool WaitUntilHeard(CTestPlayerInput& input, double frames, int ms)
{
    double first = 0;
    if (!WaitFor([&] { return input.ReportedPosition(&first); }, ms))
        return false;
    return WaitFor(
        [&] {
            double now = 0;
            return input.ReportedPosition(&now) && now - first >= frames;
        },
        ms);
}

// The stream position is what the input delivered minus what the output reports as still
// buffered. Measures its advance in frames per second over span seconds: the slope of a
// least-squares line through the reports, read every 20 ms, against their own times (taken on
// the output thread, so the test's own pace does not enter). A device that ran dry went on
// without the stream meanwhile and the line starts again after it: with underruns (a count of
// the output's), readings are grouped by the count and the slope is the one the groups share;
// readings within 100 ms of a change of the count are left out, as the count and the reports
// are not read at one moment.
inline double MeasurePositionRate(CTestPlayerInput& input, double spanSeconds,
                                  const std::function<int()>& underruns = {})
{
    using clock = std::chrono::steady_clock;
    struct Reading {
        double t, p;
        int count;
    };
    std::vector<Reading> readings;
    std::vector<double> changes; // times the count changed
    clock::time_point t0{}, at{};
    double p = 0;
    int lastCount = underruns ? underruns() : 0;
    for (;;) {
        if (!input.ReportedPosition(&p, &at, false))
            return 0;
        if (readings.empty())
            t0 = at;
        const double t = std::chrono::duration<double>(at - t0).count();
        if (t > spanSeconds)
            break;
        const int count = underruns ? underruns() : 0;
        if (count != lastCount)
            changes.push_back(t);
        lastCount = count;
        readings.push_back({t, p, count});
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the readings' spacing
    }
    std::map<int, std::vector<const Reading*>> groups;
    for (const Reading& r : readings) {
        const bool nearChange =
            std::any_of(changes.begin(), changes.end(), [&](double c) { return std::fabs(r.t - c) < 0.1; });
        if (!nearChange)
            groups[r.count].push_back(&r);
    }
    double sxy = 0, sxx = 0;
    for (const auto& [count, group] : groups) {
        double mt = 0, mp = 0;
        for (const Reading* r : group) {
            mt += r->t;
            mp += r->p;
        }
        mt /= double(group.size());
        mp /= double(group.size());
        for (const Reading* r : group) {
            sxy += (r->t - mt) * (r->p - mp);
            sxx += (r->t - mt) * (r->t - mt);
        }
    }
    return sxx > 0 ? sxy / sxx : 0;
}

// An output keeps its device fed only while the machine runs it and its sound server: an
// underrun is the output's fault unless its thread once went longer without a turn (a latency
// report) than its ring lasts (ringMs: what the output keeps buffered at least), or the server
// took that long to answer (serverMs, when the output measures it). A loaded machine does that: it shares the processor out by session, and
// a process's turn may come hundreds of milliseconds late whatever its threads' priorities.
// Call after the span that m_longestReportGap was reset for.
inline void ExpectNoUnderrunUnlessStarved(int underruns, const CTestPlayerInput& input, double ringMs,
                                          double serverMs = 0)
{
    const double gapMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::duration(input.m_longestReportGap.load()))
            .count();
    std::printf("  underruns %d; the longest time without a turn %.0f ms, without the server's answer %.0f ms, the "
                "ring lasts %.0f ms\n",
                underruns, gapMs, serverMs, ringMs);
    if (underruns > 0)
        EXPECT_GT(std::max(gapMs, serverMs), ringMs)
            << underruns << " underruns although the output thread ran at least every " << gapMs
            << " ms, the server answered within " << serverMs << " ms and the ring lasts " << ringMs << " ms";
}

} // namespace devicetest
