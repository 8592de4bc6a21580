// Records shared by the JACK device, its mixer, the outputs and the device list. The sample
// type numbers are those of the driver interface the design was made for; a JACK server
// always carries 32-bit float (kAsioSampleFloat32).
#pragma once

#include <string>

#include "CCVString.h"
#include "WinTypes.h"

constexpr int kAsioSampleInt16 = 16;
constexpr int kAsioSampleInt24 = 17;
constexpr int kAsioSampleInt32 = 18;
constexpr int kAsioSampleFloat32 = 19;

// One entry of the channel-pair list: the pairs of output channels of every server.
struct ASIO_CHANNELPAIR {
    CCVString driverName;
    CCVString pairName;
    int pair = 0;    // counted from 0 within each driver
    int first = -1;  // the driver's output channel numbers; -1 when missing
    int second = -1;
};

// One output channel's buffer for one callback.
struct ASIO_RENDER_ENTRY {
    void* buffer = nullptr;
    DWORD bytes = 0;  // sample size x frames
    DWORD frames = 0;
    int channel = -1;
    int done = 0;
    int sampleType = kAsioSampleFloat32;
};
