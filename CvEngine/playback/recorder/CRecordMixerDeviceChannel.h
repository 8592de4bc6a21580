// One input line of a recording mixer device: an ALSA capture control of the card (a simple
// mixer element with a capture volume or capture switch).
#pragma once

#include <string>

#include "CCVString.h"
#include "CSmartPtrTarget.h"

class CRecordMixerDeviceChannel : public CSmartPtrTarget {
public:
    // Line component types of the mixer (the sources of a recording destination).
    static constexpr int kTypeUndefined = 4096;
    static constexpr int kTypeDigital = 4097;
    static constexpr int kTypeLine = 4098;
    static constexpr int kTypeMicrophone = 4099;
    static constexpr int kTypeCompactDisc = 4101;
    static constexpr int kTypeAuxiliary = 4105;
    static constexpr int kTypeAnalog = 4106;

    CRecordMixerDeviceChannel(const CCVString& name, int id, int componentType)
        : m_name(name), m_id(id), m_componentType(componentType)
    {
    }

    // The line's name, its source index within the device and its component type.
    CCVString m_name;
    int m_id = 0;
    int m_componentType = kTypeUndefined;
    // The ALSA simple element behind the line (name and index).
    std::string m_elementName;
    unsigned m_elementIndex = 0;
};
