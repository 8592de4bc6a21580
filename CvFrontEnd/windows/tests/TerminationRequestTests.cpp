// SIGTERM becomes a close request handled on the UI thread, and the handler goes with the
// object.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <csignal>

#include "TerminationRequest.h"

TEST(TerminationRequest, SigtermCallsTheCloseFunctionOnTheEventLoop)
{
    int closes = 0;
    {
        TerminationRequest request([&] { ++closes; });
        ASSERT_TRUE(request.IsInstalled());
        QSignalSpy spy(&request, &TerminationRequest::requested);
        ASSERT_EQ(raise(SIGTERM), 0);
        EXPECT_EQ(closes, 0);  // nothing runs inside the signal handler
        ASSERT_TRUE(spy.wait(10000));
        EXPECT_EQ(closes, 1);
    }
    struct sigaction current = {};
    sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}
