// The PulseAudio sources (capture devices, the monitors of sinks included) of the running
// server. A source is known to the recorder by a 16-byte id derived from its name by the same
// stable hash as a sink's (PulseSinkId), so a stored "Record Device" finds the same source
// again as long as its name is unchanged.
#pragma once

#include <string>
#include <vector>

#include "CPulseDevice.h"

struct PULSE_SOURCE {
    std::string name;        // the server's source name ("null.monitor")
    std::string description; // what a device list shows
    std::string cardName;    // ALSA card name of a hardware source ("alsa.card_name"), else empty
    GUID id;                 // PulseSourceId(name)
};

inline GUID PulseSourceId(const std::string& sourceName)
{
    return PulseSinkId(sourceName);
}

// The sources of the server, read over device's connection, the server's default source first.
// *defaultName (when given) = that source's name, empty when the server names none. S_OK or
// E_FAIL (no connection, or no answer in time).
HRESULT PulseListSources(CPulseDevice& device, std::vector<PULSE_SOURCE>* sources, std::string* defaultName = nullptr);
// The same through a short connection of its own.
HRESULT PulseListSources(std::vector<PULSE_SOURCE>* sources, std::string* defaultName = nullptr);
