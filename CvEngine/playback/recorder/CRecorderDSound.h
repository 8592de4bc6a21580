// The recorder's capture device list: the PulseAudio server's sources (the DirectSound capture
// devices of the system this was first built for; the name stays). Enumerate lists first the
// default capture device (GUID_NULL, "Default Recording Device"), then every source, the
// server's default source first, each with the next id from 1 and the stable id of its name.
// The first device with an id other than GUID_NULL becomes the default GUID.
//
// Threads: the UI thread.
#pragma once

#include "CRecorderDSoundDevice.h"
#include "CSmartPtr.h"
#include "CVectorArray.h"

class CRecorderDSound {
public:
    CRecorderDSound();
    ~CRecorderDSound();

    // Fills the list. S_OK; E_FAIL when no server answers (the list is then empty).
    HRESULT Enumerate();

    LONG GetCount() const { return m_devices.GetCount(); }
    // NULL past the end.
    CRecorderDSoundDevice* GetAt(LONG index) const;
    CRecorderDSoundDevice* FindById(int id) const;
    CRecorderDSoundDevice* FindByGuid(const GUID& guid) const;
    const GUID& GetDefaultGuid() const { return m_defaultGuid; }

    // Adds a device as Enumerate does (also for tests).
    CRecorderDSoundDevice* Add(const CCVString& description, const GUID& guid);

private:
    CVectorArray<CSmartPtr<CRecorderDSoundDevice>> m_devices;
    int m_nextId = 1;
    GUID m_defaultGuid = GUID_NULL;
};
