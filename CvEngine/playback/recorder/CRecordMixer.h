// The recording lines of the sound cards (the mixer API's wave-in destinations on the system
// this was first built for) over ALSA's simple mixer: one device per card with capture
// controls, one channel per capture control. The recorder selects the device of the capture
// device's card, an input line of it and the input level.
//
// Selecting a line: the line's capture switch is set on and every other line's off, and a
// capture source choice ("Capture Source", "Input Source") is set to the item of the line's
// name when the card has one, so that exactly this line is recorded (as a multiplexer selects
// one source). The level sets every channel of the line's capture volume to
// min + level x (max - min).
//
// Machines without a sound card have no devices: the line calls answer E_FAIL and the level is
// only stored. Threads: the UI thread.
#pragma once

#include "CRecordMixerDevice.h"

class CRecordMixer {
public:
    // "Record Device Channel" value that means the device's microphone line.
    static constexpr int kMicrophoneLine = -0x1F000;

    CRecordMixer();
    ~CRecordMixer();

    // Reads the devices and their channels from the cards. S_OK (also with no card).
    HRESULT Initialize();
    // Selects the device whose name equals name (clearing the selection first; none when no
    // name matches). S_OK when one was selected, S_FALSE otherwise.
    HRESULT SelectDevice(const CCVString& name);
    // id kMicrophoneLine: the first microphone line; else the line whose source index is id.
    // E_FAIL without a selected device or such a line; else the line is selected, the level
    // applied, S_OK.
    HRESULT SetInputLine(int id);
    // Stores the level (0..1) and applies it. S_OK.
    HRESULT SetLevel(float level);
    float GetLevel() const { return m_level; }

    LONG GetDeviceCount() const { return m_devices.GetCount(); }
    CRecordMixerDevice* GetSelectedDevice() const { return m_device.Get(); }
    CRecordMixerDeviceChannel* GetSelectedChannel() const { return m_channel.Get(); }

    // The component type of a line called name (microphone, line, CD, ...).
    static int ComponentTypeOf(const CCVString& name);

    // Test hook: a device as Initialize would add it (cards cannot be attached on a build
    // machine).
    CRecordMixerDevice* AddDeviceForTest(const CCVString& name, int mixerId);
    // Times ApplyLevel reached a card (for tests: 0 while no card answers).
    int GetAppliedCount() const { return m_applied; }

private:
    // Applies the selected line and level to the card; nothing without a device and a line.
    void ApplyLevel();

    CVectorArray<CSmartPtr<CRecordMixerDevice>> m_devices;
    CSmartPtr<CRecordMixerDevice> m_device;
    CSmartPtr<CRecordMixerDeviceChannel> m_channel;
    float m_level = 1.0f;
    int m_applied = 0;
};
