// The player's output on a device without hardware, for tests that play the stream: the
// PulseAudio null sink when test.sh started a server (CV_TEST_PULSE), else ALSA's null device.
#pragma once

#include <cstdlib>
#include <vector>

#include "CAlsaPcm.h"
#include "PlayerTypes.h"

namespace playertest {

// The index of the named device in the player's ALSA list; -1 when it is not listed.
inline int AlsaDeviceIndex(const char* name)
{
    std::vector<ALSA_PCM_DEVICE> devices;
    AlsaListPlaybackDevices(&devices);
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].name == name)
            return int(i);
    return -1;
}

// The index of ALSA's null device in the player's ALSA list; -1 when it is not listed.
inline int AlsaNullIndex()
{
    return AlsaDeviceIndex("null");
}

// One main device on the null sink or null device, 16-bit; mainDevice is -1 when the ALSA
// null device is needed and not listed.
inline PLAYER_OUTPUTCONFIG NullDeviceConfig()
{
    PLAYER_OUTPUTCONFIG config;
    config.mode = 1;
    config.sampleFormat = 1;
    config.bufferBytes = 52480;
    if (std::getenv("CV_TEST_PULSE")) {
        config.driverType = 1;
        config.mainDevice = 1; // the first null sink after the default entry
    } else {
        config.driverType = 2;
        config.mainDevice = AlsaNullIndex();
    }
    return config;
}

} // namespace playertest
