// What the device-output tests share: the check that a sound server runs (test.sh starts them
// and says so in the environment) and the measurement of the stream position's rate.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "TestPlayerInput.h"

// Skips the test, saying why, when test.sh could not start the server.
#define CV_REQUIRE_SERVER(envName, what)                                                           \
    do {                                                                                           \
        if (!std::getenv(envName))                                                                 \
            GTEST_SKIP() << what << " is not running (" envName " unset: test.sh starts it, and "   \
                         << "reports when it cannot)";                                             \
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

// The stream position is what the input delivered minus what the output reports as still
// buffered. Measures its advance in frames per second over span seconds, after warm seconds:
// the slope of a least-squares line through a reading every 20 ms, so that the granularity of
// the latency reports (one turn of an output thread) does not weigh on the result.
inline double MeasurePositionRate(CTestPlayerInput& input, double warmSeconds, double spanSeconds)
{
    using clock = std::chrono::steady_clock;
    std::this_thread::sleep_for(std::chrono::duration<double>(warmSeconds));
    const auto t0 = clock::now();
    double n = 0, st = 0, sp = 0, stt = 0, stp = 0;
    for (;;) {
        const double t = std::chrono::duration<double>(clock::now() - t0).count();
        if (t > spanSeconds)
            break;
        const double p = (double(input.m_bytesRead.load()) - double(input.m_latency.load())) / input.BlockAlign();
        n += 1;
        st += t;
        sp += p;
        stt += t * t;
        stp += t * p;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return (n * stp - st * sp) / (n * stt - st * st);
}

} // namespace devicetest
