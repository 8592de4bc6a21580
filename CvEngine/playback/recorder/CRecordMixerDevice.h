// One recording mixer device: an ALSA card with capture controls. The name is the card's name,
// which the recorder matches with the capture device's card; the mixer id is the card index;
// there is one recording destination per card (index 0).
#pragma once

#include "CCVString.h"
#include "CRecordMixerDeviceChannel.h"
#include "CSmartPtr.h"
#include "CSmartPtrTarget.h"
#include "CVectorArray.h"

class CRecordMixerDevice : public CSmartPtrTarget {
public:
    CRecordMixerDevice(const CCVString& name, int mixerId, int destination)
        : m_name(name), m_mixerId(mixerId), m_destination(destination)
    {
    }

    CCVString m_name;
    int m_mixerId = 0;
    int m_destination = 0;
    CVectorArray<CSmartPtr<CRecordMixerDeviceChannel>> m_channels;
};
