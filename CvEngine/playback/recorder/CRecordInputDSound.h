// The take's capture from a PulseAudio source (a DirectSound capture device on the system this
// was first built for; the name stays): Start connects to the server on the calling (UI)
// thread, makes a one-second record stream on the source whose id is the take's device id
// (GUID_NULL: the server's default source) and starts the capture thread. The thread uncorks
// the stream and every 100 ms hands what was captured to CRecordInput::ProcessCaptured, until
// the stop flag is set; then corks it. Stop sets the flag, waits up to 10 s for the thread and
// finishes the take.
#pragma once

#include <memory>

#include "CPulseCaptureBuffer.h"
#include "CPulseDevice.h"
#include "CRecordInput.h"

class CRecordInputDSound : public CRecordInput {
public:
    // Time between two turns of the capture thread.
    static constexpr DWORD kTurnMs = 100;

    explicit CRecordInputDSound(const GUID& deviceId);
    ~CRecordInputDSound() override;

    // E_FAIL when the write flag cannot be set (see CRecordInput::SetWriting) or the capture
    // does not run.
    HRESULT StartWriting() override;
    HRESULT StopWriting() override;
    // S_OK with the capture thread running; E_FAIL without server, source or stream, or when
    // it was started before.
    HRESULT Start() override;
    // The thread's end, then CRecordInput::Stop. E_FAIL, the file left open, when the thread
    // did not end within 10 s (it still holds the object and the file).
    HRESULT Stop() override;
    void Run() override;

    const GUID& GetDeviceId() const { return m_deviceId; }
    // Times the capture fell a whole second behind and audio was lost.
    int GetOverruns() const { return m_buffer ? m_buffer->GetOverruns() : 0; }

private:
    std::unique_ptr<CPulseDevice> m_device;
    std::unique_ptr<CPulseCaptureBuffer> m_buffer;
    GUID m_deviceId;
    BOOL m_open = FALSE;
    DWORD m_readOffset = 0; // capture thread
};
