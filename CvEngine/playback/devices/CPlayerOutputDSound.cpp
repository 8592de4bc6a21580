#include "CPlayerOutputDSound.h"

#include <chrono>
#include <thread>

CPlayerOutputDSound::CPlayerOutputDSound() = default;

CPlayerOutputDSound::~CPlayerOutputDSound()
{
    // The thread has ended (it held a reference); the stream goes before the connection.
    m_buffer.reset();
    m_device.reset();
}

DWORD CPlayerOutputDSound::RingFreeBytes(DWORD playCursor, DWORD writeOffset, DWORD ringBytes)
{
    if (playCursor == writeOffset)
        return ringBytes;
    return playCursor > writeOffset ? playCursor - writeOffset : playCursor + ringBytes - writeOffset;
}

DWORD CPlayerOutputDSound::RingPendingBytes(DWORD playCursor, DWORD writeOffset, DWORD ringBytes)
{
    // An equal cursor is an empty ring: the fill always leaves one frame free, so a full ring
    // never shows as equal positions.
    if (playCursor == writeOffset)
        return 0;
    return writeOffset > playCursor ? writeOffset - playCursor : writeOffset + ringBytes - playCursor;
}

HRESULT CPlayerOutputDSound::Open()
{
    auto device = std::make_unique<CPulseDevice>();
    if (FAILED(device->Connect(m_deviceId, "Corvantide Mix")))
        return E_FAIL;
    if (!m_input.load())
        return E_FAIL;
    m_device = std::move(device);
    m_open.store(1);
    if (StartThread(kPriorityHighest) != 0) {
        m_open.store(0);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CPlayerOutputDSound::Stop()
{
    CSingleThreadLock lock(&m_lock);
    if (IPlayerInput* input = m_input.load())
        input->SetActive(FALSE);
    m_playing.store(0);
    m_bufferFull.store(0);
    if (m_buffer) {
        m_buffer->Stop();
        m_writeOffset = 0;
    }
    return S_OK;
}

HRESULT CPlayerOutputDSound::Close()
{
    m_stopFlag.store(1);
    WaitThread(kCloseWaitMs);
    return S_OK;
}

HRESULT CPlayerOutputDSound::MakeBuffer()
{
    if (m_stopFlag.load())
        return E_FAIL;
    WAVEFORMATEX format{};
    if (FAILED(m_input.load()->GetFormat(&format))) {
        m_open.store(0);
        return E_FAIL;
    }
    auto buffer = std::make_unique<CPulseRingBuffer>();
    const HRESULT hr = buffer->Create(m_device.get(), format, m_bufferSize);
    // Stop may already run on another thread: the buffer is published under the lock it
    // reads it under.
    CSingleThreadLock lock(&m_lock);
    m_blockAlign = format.nBlockAlign ? format.nBlockAlign : 1;
    if (SUCCEEDED(hr)) {
        m_ringBytes.store(buffer->GetRingBytes());
        m_buffer = std::move(buffer);
    }
    m_open.store(SUCCEEDED(hr) ? 1 : 0);
    return hr;
}

void CPlayerOutputDSound::FillRegion(BYTE* region, DWORD n)
{
    m_input.load()->Read(region, n);
}

void CPlayerOutputDSound::Fill()
{
    const DWORD ring = RingBytes();
    DWORD n = RingFreeBytes(m_buffer->GetCurrentPosition(), m_writeOffset, ring);
    if (n >= m_blockAlign)
        n -= m_blockAlign;
    if (n == 0) {
        m_bufferFull.store(1);
        return;
    }
    const DWORD written = m_buffer->Write(n, [this](BYTE* region, DWORD bytes) { FillRegion(region, bytes); });
    m_writeOffset = (m_writeOffset + written) % ring;
}

void CPlayerOutputDSound::ReportLatency()
{
    const DWORD pending = RingPendingBytes(m_buffer->GetCurrentPosition(), m_writeOffset, RingBytes());
    m_input.load()->SetOutputLatency(PendingToStreamBytes(pending));
}

void CPlayerOutputDSound::StartPlaying()
{
    if (!m_open.load() || !m_buffer) {
        Play();
        return;
    }
    if (!m_bufferFull.load())
        Fill();
    m_buffer->Play();
    m_input.load()->SetActive(TRUE);
    m_playing.store(1);
}

void CPlayerOutputDSound::Run()
{
    if (FAILED(MakeBuffer()))
        return;
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kTurnMs));
        if (m_stopFlag.load())
            break;
        CSingleThreadLock lock(&m_lock);
        if (m_playing.load()) {
            for (int fills = 0; fills < kMaxFillsPerTurn; ++fills) {
                if (RingFreeBytes(m_buffer->GetCurrentPosition(), m_writeOffset, RingBytes()) < kMinFillBytes)
                    break;
                Fill();
            }
            ReportLatency();
        } else if (m_playRequest.load() && m_input.load()->IsReady() == S_OK) {
            m_playRequest.store(0);
            StartPlaying();
        }
        m_underruns.store(m_buffer->GetUnderruns());
    }
    CSingleThreadLock lock(&m_lock);
    m_buffer.reset();
}
