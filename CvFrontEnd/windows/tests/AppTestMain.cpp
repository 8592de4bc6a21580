// The application object's tests run inside the application object itself, on the off-screen
// platform: it is the process's one QApplication.
#include <gtest/gtest.h>

#include <cstdlib>

#include "CCvFrontEndApp.h"

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    CCvFrontEndApp app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
