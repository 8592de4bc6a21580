// One capture device of the recorder's list: a PulseAudio source, or the server's default
// source (GUID_NULL) listed first.
#pragma once

#include <string>

#include "CCVString.h"
#include "CSmartPtrTarget.h"
#include "Guid.h"

class CRecorderDSoundDevice : public CSmartPtrTarget {
public:
    CRecorderDSoundDevice(int id, const CCVString& description, const GUID& guid)
        : m_id(id), m_description(description), m_guid(guid)
    {
    }

    int m_id = 0;
    CCVString m_description;
    GUID m_guid = GUID_NULL; // PulseSourceId of the source's name; GUID_NULL: the default source
    // The ALSA card of a hardware source (matched with the recording mixer's devices), else
    // empty.
    CCVString m_cardName;
};
