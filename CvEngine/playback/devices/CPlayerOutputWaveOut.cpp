/*
 * Supplies a sound device with quarter buffers from one thread, while other threads reach it
 * through atomic flags and the stop event. QueueOneBuffer fills a free slot and notes the running
 * byte total at its end; ReapPlayedBuffers frees the slot once the device's played count reaches
 * that total. The same two counts give the latency. Both must start from 0 together, which is why
 * OpenDevice resets the totals and slots whenever it opens the device.
 */
#include "CPlayerOutputWaveOut.h"

#include <chrono>
#include <vector>

#include "CLogFile.h"

CPlayerOutputWaveOut::CPlayerOutputWaveOut() = default;

CPlayerOutputWaveOut::~CPlayerOutputWaveOut()
{
    // The thread has ended (it held a reference) and closed the device.
    for (Slot& slot : m_slots)
        slot.data.Free();
}

HRESULT CPlayerOutputWaveOut::Open()
{
    // A quarter in whole frames of either stream format (4 and 8 bytes).
    m_quarterBytes = (m_bufferSize / kBufferCount) & ~DWORD(7);
    for (Slot& slot : m_slots) {
        if (!slot.data.Allocate(m_quarterBytes))
            return E_FAIL;
        slot.queued.store(0);
    }
    if (!m_input.load())
        return E_FAIL;
    // Set before the thread starts, because Run clears it when the device cannot be opened;
    // setting it later could overwrite that answer.
    m_open.store(1);
    if (StartThread(kPriorityTimeCritical) != 0) {
        m_open.store(0);
        return E_FAIL;
    }
    // The open flag answers for the device from here on.
    std::unique_lock<std::mutex> lock(m_checkLock);
    // The predicate covers a thread that signals before this wait begins, as well as spurious
    // wake-ups. A timeout also leads to S_OK.
    m_checked.wait_for(lock, std::chrono::milliseconds(kDeviceCheckWaitMs), [this] { return m_deviceChecked; });
    return S_OK;
}

void CPlayerOutputWaveOut::SignalDeviceChecked()
{
    {
        std::lock_guard<std::mutex> lock(m_checkLock);
        m_deviceChecked = true;
    }
    // Notifying after the lock is released lets the woken Open take it without blocking again.
    m_checked.notify_all();
}

void CPlayerOutputWaveOut::MarkLost(const char* what)
{
    // Runs on the output thread; Run finds m_lost set in the same turn and leaves its loop.
    m_playing.store(0);
    m_playRequest.store(0);
    m_open.store(0);
    m_lost.store(1);
    LogLine("ALSA output: %s; the output stops", what);
}

HRESULT CPlayerOutputWaveOut::Stop()
{
    if (IPlayerInput* input = m_input.load())
        input->SetActive(FALSE);
    m_playing.store(0);
    return S_OK;
}

HRESULT CPlayerOutputWaveOut::Close()
{
    m_stopEvent.Set();
    WaitThread(kCloseWaitMs);
    return S_OK;
}

HRESULT CPlayerOutputWaveOut::OpenDevice()
{
    IPlayerInput* input = ThreadInput();
    if (!input)
        return E_FAIL;
    if (m_pcm.IsOpen())
        return S_OK;
    WAVEFORMATEX format{};
    if (FAILED(input->GetFormat(&format)))
        return E_FAIL;
    std::string name = "default";
    if (m_deviceId != kDefaultDevice) {
        // The id is an index into a list read anew at each opening, so one past the current end
        // fails.
        std::vector<ALSA_PCM_DEVICE> devices;
        if (FAILED(AlsaListPlaybackDevices(&devices)) || m_deviceId >= devices.size())
            return E_FAIL;
        name = devices[m_deviceId].name;
    }
    const DWORD quarter = m_quarterBytes - m_quarterBytes % format.nBlockAlign;
    if (FAILED(m_pcm.Open(name, format, quarter * kBufferCount, quarter)))
        return E_FAIL;
    // An end position from an earlier opening means nothing against a played count that starts
    // again, so the total and the slots are cleared together.
    m_bytesQueued.store(0);
    for (Slot& slot : m_slots)
        slot.queued.store(0);
    m_queuedCount.store(0);
    m_deviceOpen.store(TRUE);
    return S_OK;
}

void CPlayerOutputWaveOut::CloseDevice()
{
    m_pcm.Reset();
    if (SUCCEEDED(m_pcm.Close()))
        m_deviceOpen.store(FALSE);
    // Every buffer is back once the device is reset.
    for (Slot& slot : m_slots)
        slot.queued.store(0);
    m_queuedCount.store(0);
}

void CPlayerOutputWaveOut::ReapPlayedBuffers()
{
    ULONGLONG played = 0;
    if (!m_pcm.IsOpen() || FAILED(m_pcm.GetPlayedBytes(&played)))
        return;
    for (Slot& slot : m_slots) {
        // With 4408-byte buffers the slots end at 4408, 8816, 13224 and 17632; a played count of
        // 9000 frees the first two.
        if (slot.queued.load() && slot.endPosition <= played) {
            slot.queued.store(0);
            m_queuedCount.fetch_sub(1);
        }
    }
}

void CPlayerOutputWaveOut::QueueOneBuffer()
{
    // Idle turns close the device, so the first buffer after a pause opens it again here.
    if (!m_pcm.IsOpen() && FAILED(OpenDevice())) {
        MarkLost("the device cannot be opened again to play");
        return;
    }
    IPlayerInput* input = ThreadInput();
    WAVEFORMATEX format{};
    if (FAILED(input->GetFormat(&format)) || format.nBlockAlign == 0)
        return;
    Slot* slot = nullptr;
    for (Slot& s : m_slots) {
        if (!s.queued.load()) {
            slot = &s;
            break;
        }
    }
    if (!slot)
        return;
    // The same rounding as in OpenDevice, so the write matches the quarter size the device was
    // opened with: 4408 bytes of 6-byte frames become 4404.
    const DWORD bytes = m_quarterBytes - m_quarterBytes % format.nBlockAlign;
    // A device that cannot take the whole buffer now gets it on a later turn.
    if (m_pcm.GetWritableBytes() < bytes)
        return;
    auto* data = static_cast<BYTE*>(slot->data.m_pData);
    input->Read(data, bytes);
    slot->queued.store(1);
    if (FAILED(m_pcm.Write(data, bytes))) {
        slot->queued.store(0);
        return;
    }
    // The end position is computed before the total is raised, so this buffer's bytes enter it
    // once.
    slot->endPosition = m_bytesQueued.load() + bytes;
    m_queuedCount.fetch_add(1);
    m_bytesQueued.fetch_add(bytes);
}

ULONGLONG CPlayerOutputWaveOut::PendingBytes(ULONGLONG queued, ULONGLONG played)
{
    // The counts are unsigned: 100 queued and 120 played must give 0, not a wrapped, huge latency.
    return played > queued ? 0 : queued - played;
}

void CPlayerOutputWaveOut::ReportLatency()
{
    ULONGLONG played = 0;
    if (!m_pcm.IsOpen() || FAILED(m_pcm.GetPlayedBytes(&played)))
        return;
    ThreadInput()->SetOutputLatency(PendingBytes(m_bytesQueued.load(), played));
}

void CPlayerOutputWaveOut::Run()
{
    // This first opening gives Open its answer; without a play request, the first turn of the loop
    // closes the device again.
    const HRESULT opened = OpenDevice();
    if (FAILED(opened))
        m_open.store(0);
    // Signalled after the open flag is settled, and on failure too, so Open neither reads it early
    // nor waits out its limit.
    SignalDeviceChecked();
    if (SUCCEEDED(opened)) {
        IPlayerInput* input = ThreadInput();
        while (m_stopEvent.WaitShort() == WAIT_TIMEOUT) {
            if (m_playRequest.load() && input->IsReady() == S_OK) {
                m_playing.store(1);
                input->SetActive(TRUE);
                // Cleared only when granted, so a request made before the input is ready is tried
                // again on later turns.
                m_playRequest.store(0);
            }
            if (m_playing.load()) {
                // Reaping comes first so that freed slots are refilled in the same turn, and the
                // latency comes last so that it counts the new buffers. The attempts are bounded
                // because one can return without queuing anything, for example when the device has
                // no room.
                ReapPlayedBuffers();
                for (int attempt = 0; attempt < kBufferCount && m_queuedCount.load() < kBufferCount && !m_lost.load();
                     ++attempt)
                    QueueOneBuffer();
                ReportLatency();
            } else if (m_pcm.IsOpen()) {
                CloseDevice();
            }
            if (m_pcm.IsLost() && !m_lost.load())
                MarkLost("the device failed and cannot recover");
            if (m_lost.load())
                break; // nothing more to poll: the thread ends
        }
    }
    // The loop can end while still playing, through the stop event or a lost device, and only idle
    // turns close the device inside it.
    if (m_pcm.IsOpen())
        CloseDevice();
}
