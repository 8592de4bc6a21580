// The one interface through which the engine hands a play stream to a sink: a sound device, a
// file, a CD burner, a portable device or a network broadcast. Every sink pulls its audio
// itself from the IPlayerInput it holds, on a thread of its own (a JACK output: on the thread
// that feeds the server's callback).
//
// Order of use: configure (SetBufferSize, SetInput, SetCallback, AddTrack, SetProfile) on the
// UI thread, then Open (devices) or OpenFile (files), Play / Stop while the thread runs, Close,
// Release. The operations and their order are fixed.
#pragma once

#include "CCVString.h"
#include "IPlayerInput.h"
#include "IProgressStatus.h"
#include "Unknown.h"

// {E96B583F-5196-4BBD-812F-23ED512A0E4C}
constexpr IID IID_IPlayerOutput = {0xE96B583F, 0x5196, 0x4BBD, {0x81, 0x2F, 0x23, 0xED, 0x51, 0x2A, 0x0E, 0x4C}};

class IPlayerOutput : public IUnknown {
public:
    // S_OK while the device or file is open, else S_FALSE.
    virtual HRESULT IsOpen() = 0;
    // S_OK while audio is delivered (after a granted Play), else S_FALSE.
    virtual HRESULT IsPlaying() = 0;
    // Device buffer size in bytes, clamped by the outputs to 14112..352800. S_OK.
    virtual HRESULT SetBufferSize(DWORD bytes) = 0;
    // Opens the device and starts the output thread idle; E_FAIL without device or input.
    virtual HRESULT Open() = 0;
    virtual HRESULT SetProfile(DWORD profile) = 0;
    // Registers the end of a track (a byte position of the stream) with its tags; position 0
    // gives the tags of the whole result. S_FALSE in sinks without tracks.
    virtual HRESULT AddTrack(ULONGLONG position, const CCVString* title, const CCVString* artist,
                             const CCVString* album) = 0;
    // Requests delivery; the thread grants it once IPlayerInput::IsReady answers S_OK.
    virtual HRESULT Play() = 0;
    virtual HRESULT GetProfile(int index, DWORD* profile, CCVString* name, DWORD* extra) = 0;
    // File sinks: opens the target and starts writing. E_NOTIMPL in device outputs.
    virtual HRESULT OpenFile(const CCVString* path, BOOL oneFilePerTrack) = 0;
    // Ends delivery and deactivates the input.
    virtual HRESULT Stop() = 0;
    // Keeps input counted (NULL clears); channelPair selects a pair where a sink has several.
    virtual HRESULT SetInput(IPlayerInput* input, int channelPair) = 0;
    // Releases the held input only when it is the one given. S_OK.
    virtual HRESULT RemoveInput(IPlayerInput* input) = 0;
    // Keeps status counted; E_FAIL when one is already set.
    virtual HRESULT SetCallback(IProgressStatus* status) = 0;
    // Ends the output thread (bounded wait) and detaches from the device. S_OK.
    virtual HRESULT Close() = 0;
    // JACK outputs only: every attached output plays the first one's stream. E_NOTIMPL else.
    virtual HRESULT ToggleSharedRender() = 0;

protected:
    ~IPlayerOutput() = default;
};
