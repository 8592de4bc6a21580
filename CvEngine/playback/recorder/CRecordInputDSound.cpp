/*
 * Records from a PulseAudio source on a separate thread and passes the bytes to the base class.
 * Start builds the connection and stream in locals and moves them into the members before the
 * thread exists, so Run finds both ready. Stop ends Run through the stop flag and waits for it
 * before the base class finishes the take.
 */
#include "CRecordInputDSound.h"

#include <chrono>
#include <thread>

#include "PulseSources.h"

CRecordInputDSound::CRecordInputDSound(const GUID& deviceId) : m_deviceId(deviceId)
{
}

CRecordInputDSound::~CRecordInputDSound()
{
    // The thread has ended: it held a reference until then.
    m_buffer.reset();
    // The stream was created on a raw pointer to this device, so the device must outlive it.
    m_device.reset();
}

HRESULT CRecordInputDSound::StartWriting()
{
    if (!m_open)
        return E_FAIL;
    return SetWriting(TRUE);
}

HRESULT CRecordInputDSound::StopWriting()
{
    return SetWriting(FALSE);
}

HRESULT CRecordInputDSound::Start()
{
    // m_device stays set after Stop or a failed StartThread, so an object can be started only
    // once.
    if (m_open || m_device)
        return E_FAIL;
    auto device = std::make_unique<CPulseDevice>();
    if (FAILED(device->Connect(GUID_NULL, "Corvantide recording")))
        return E_FAIL;
    std::string sourceName;
    if (m_deviceId != GUID_NULL) {
        std::vector<PULSE_SOURCE> sources;
        if (FAILED(PulseListSources(*device, &sources)))
            return E_FAIL;
        for (const PULSE_SOURCE& s : sources) {
            if (s.id == m_deviceId)
                sourceName = s.name;
        }
        // A device id missing from the list fails here; going on with an empty name would be the
        // same request as GUID_NULL makes.
        if (sourceName.empty())
            return E_FAIL;
    }
    auto buffer = std::make_unique<CPulseCaptureBuffer>();
    if (FAILED(buffer->Create(device.get(), sourceName, m_captureFormat, m_bufferBytes)))
        return E_FAIL;
    m_device = std::move(device);
    m_buffer = std::move(buffer);
    m_open = TRUE;
    if (FAILED(StartThread())) {
        m_open = FALSE;
        return E_FAIL;
    }
    return S_OK;
}

void CRecordInputDSound::Run()
{
    if (FAILED(m_buffer->Start()))
        return;
    const DWORD ring = m_buffer->GetRingBytes();
    // What the server captured since the last turn (at most the ring), region by region.
    auto turn = [&] {
        if (m_buffer->GetReadableBytes() > 0) {
            m_buffer->Read([&](const BYTE* region, DWORD n) {
                ProcessCaptured(region, n);
                // The position wraps at the ring's end: with a ring of 1000, offset 900 and 300
                // new bytes give 200. The sum is taken in 64 bits so that it cannot overflow a
                // DWORD.
                m_readOffset = DWORD((ULONGLONG(m_readOffset) + n) % ring);
            });
        }
    };
    while (m_stopFlag.load(std::memory_order_acquire) == 0) {
        turn();
        std::this_thread::sleep_for(std::chrono::milliseconds(kTurnMs));
    }
    // The last turn's worth, so that a take ends where it was stopped.
    turn();
    (void)m_buffer->Stop();
}

HRESULT CRecordInputDSound::Stop()
{
    m_stopFlag.store(1, std::memory_order_release);
    // On a timeout the base class's Stop is not reached, because the thread may still be inside
    // ProcessCaptured.
    if (!WaitThread(kStopWaitMs))
        return E_FAIL;
    m_open = FALSE;
    return CRecordInput::Stop();
}
