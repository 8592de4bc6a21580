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
// buffered. Measures its advance in frames per second over span seconds, after warm seconds.
inline double MeasurePositionRate(CTestPlayerInput& input, double warmSeconds, double spanSeconds)
{
    using clock = std::chrono::steady_clock;
    auto position = [&input] {
        return double(input.m_bytesRead.load()) - double(input.m_latency.load());
    };
    std::this_thread::sleep_for(std::chrono::duration<double>(warmSeconds));
    const auto t0 = clock::now();
    const double p0 = position();
    std::this_thread::sleep_for(std::chrono::duration<double>(spanSeconds));
    const auto t1 = clock::now();
    const double p1 = position();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    return (p1 - p0) / input.BlockAlign() / seconds;
}

} // namespace devicetest
