// What the test CD-R burner component records of the calls it receives. The component exports
// CvTestCdrBurnerLog, which the tests look up in the loaded module.
#pragma once

#include "WinTypes.h"

struct TEST_CDR_TRACK {
    unsigned bytes;
    WCHAR title[64];
    WCHAR performer[64];
    int wide; // added through AddTrackW
};

struct TEST_CDR_LOG {
    // Set by the test before the run.
    int failInitialize;
    int failWriteAfterBytes; // 0: never
    int failBurn;
    // Recorded.
    int initializeCalls;
    int selectDriveCalls;
    int lastSelectedDrive;
    int trackCount;
    TEST_CDR_TRACK tracks[100];
    WCHAR workingDir[300];
    unsigned long long bytesWritten;
    int writeCalls;
    int burnCalls;
    int burnSpeed;
    int burnTestFlag;
    int resetCalls;
    int abortResets;
    int shutdownCalls;
    int progressValues[64]; // distinct progress values in the order set (the last two kept)
    int progressCount;
    int liveObjects;
};

using PFN_CvTestCdrBurnerLog = TEST_CDR_LOG* (*)();
