/*
 * Feeds a PulseAudio stream from the player's input on an output thread, which alone creates,
 * corks, uncorks and drops that stream. Other threads steer it through flags: a play request, a
 * count of stops and a stop flag for closing. Run compares the stop count with the stops it has
 * carried out, so a start that overlaps a stop does not take effect. Data goes from the input
 * through FillRegion straight into the region the stream offers, and the pending bytes go back to
 * the input as latency.
 */
#include "CPlayerOutputDSound.h"

#include "CLogFile.h"

CPlayerOutputDSound::CPlayerOutputDSound() = default;

CPlayerOutputDSound::~CPlayerOutputDSound()
{
    // The thread has ended (it held a reference); the stream goes before the connection.
    m_buffer.reset();
    m_device.reset();
}

// With 4-byte frames, 1767 asked bytes are cut to 1764 and one frame is held back, giving 1760; 7
// bytes leave nothing. A zero block size is refused before it can divide.
DWORD CPlayerOutputDSound::FillBytes(DWORD asked, WORD blockAlign)
{
    if (blockAlign == 0)
        return 0;
    asked -= asked % blockAlign;
    return asked > blockAlign ? asked - blockAlign : 0;
}

HRESULT CPlayerOutputDSound::Open()
{
    auto device = std::make_unique<CPulseDevice>();
    if (FAILED(device->Connect(m_deviceId, "Corvantide Mix")))
        return E_FAIL;
    if (!m_input.load())
        return E_FAIL;
    // The device gets the address of m_stopFlag, so that Close can end a wait for the server.
    device->SetAbortFlag(&m_stopFlag);
    m_device = std::move(device);
    m_open.store(1);
    if (StartThread(kPriorityHighest) != 0) {
        m_open.store(0);
        return E_FAIL;
    }
    return S_OK;
}

// Clearing m_bufferFull lets the next start prefill again. Stops are counted rather than flagged,
// so one that arrives while the thread is still carrying out an earlier one is not lost.
HRESULT CPlayerOutputDSound::Stop()
{
    CSingleThreadLock lock(&m_lock);
    if (IPlayerInput* input = m_input.load())
        input->SetActive(FALSE);
    m_playing.store(0);
    m_bufferFull.store(0);
    // The thread corks and flushes the stream on its next turn.
    m_stopRequests.fetch_add(1);
    return S_OK;
}

HRESULT CPlayerOutputDSound::Close()
{
    m_stopFlag.store(1);
    m_stopEvent.Set();
    WaitThread(kCloseWaitMs);
    return S_OK;
}

HRESULT CPlayerOutputDSound::MakeBuffer()
{
    if (m_stopFlag.load())
        return E_FAIL;
    WAVEFORMATEX format{};
    if (FAILED(ThreadInput()->GetFormat(&format))) {
        m_open.store(0);
        return E_FAIL;
    }
    auto buffer = std::make_unique<CPulsePlaybackStream>();
    // Created before the lock is taken, so a slow server cannot hold up Stop; only handing over
    // the finished stream needs the lock.
    const HRESULT hr = buffer->Create(m_device.get(), format, m_bufferSize);
    CSingleThreadLock lock(&m_lock);
    // At least 1, because FillBytes gives nothing for a zero block size.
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
    ThreadInput()->Read(region, n);
}

void CPlayerOutputDSound::Fill()
{
    const DWORD n = FillBytes(m_buffer->GetWritableBytes(), m_blockAlign);
    if (n == 0) {
        // Nothing more fits: Run then skips the prefill of a start until Stop clears the flag.
        m_bufferFull.store(1);
        return;
    }
    m_buffer->Write(n, [this](BYTE* region, DWORD bytes) { FillRegion(region, bytes); });
}

void CPlayerOutputDSound::ReportLatency()
{
    ThreadInput()->SetOutputLatency(PendingToStreamBytes(m_buffer->GetPendingBytes()));
}

void CPlayerOutputDSound::MarkLost()
{
    {
        CSingleThreadLock lock(&m_lock);
        m_playing.store(0);
        m_playRequest.store(0);
        m_open.store(0);
        m_lost.store(1);
    }
    // Logged after the lock is released, so that writing the log delays no caller of Stop.
    LogLine("PulseAudio output: the %s went away while the output was open; the output stops",
            m_device->IsLost() ? "server" : "sink");
}

void CPlayerOutputDSound::Run()
{
    if (FAILED(MakeBuffer()))
        return;
    IPlayerInput* input = ThreadInput();
    while (m_stopEvent.WaitShort() == WAIT_TIMEOUT && !m_stopFlag.load()) {
        m_device->Iterate();
        if (m_buffer->IsLost()) {
            MarkLost();
            break;
        }
        // A stop asked for on the UI thread: the stream is corked and flushed here, where
        // waiting for the server holds up nothing but this output.
        const unsigned stops = m_stopRequests.load();
        if (stops != m_stopsDone) {
            (void)m_buffer->Stop();
            // Records the count read before the call. If a second stop raises it from 1 to 2
            // meanwhile, 1 is stored, and the check under the lock sees the difference and puts
            // off any start.
            m_stopsDone = stops;
        }
        bool start = false;
        {
            CSingleThreadLock lock(&m_lock);
            if (m_stopRequests.load() != m_stopsDone) {
                // Another stop came meanwhile: it is done first, on the next turn.
            } else if (m_playing.load()) {
                const int fills = FillTurn([this] { return m_buffer->GetWritableBytes(); }, [this] { Fill(); });
                if (fills > 0)
                    m_lastTurnFills.store(fills);
                ReportLatency();
            } else if (m_playRequest.load() && input->IsReady() == S_OK) {
                m_playRequest.store(0);
                if (!m_bufferFull.load())
                    Fill();
                start = true;
            }
        }
        if (start) {
            // Uncorking waits for the server: outside the lock, so that a stop never waits.
            const HRESULT played = m_buffer->Play();
            CSingleThreadLock lock(&m_lock);
            // The count is checked again because a stop may have come while uncorking. The input
            // then stays inactive, and the next turn corks the stream again.
            if (m_stopRequests.load() == m_stopsDone && SUCCEEDED(played)) {
                input->SetActive(TRUE);
                m_playing.store(1);
            } else if (FAILED(played) && m_stopRequests.load() == m_stopsDone) {
                m_playRequest.store(1); // tried again on the next turn
            }
        }
        // Copied into atomics so that other threads can read the figures without touching the
        // stream.
        m_underruns.store(m_buffer->GetUnderruns());
        m_overflows.store(m_buffer->GetOverflows());
        const ULONGLONG answerUs = m_buffer->TakeLongestAnswerUs();
        ULONGLONG longest = m_longestAnswerUs.load();
        // Only ever raises the maximum, and retries because a reader may reset it in between: with
        // 5000 stored and 8000 measured, a reset to 0 makes the exchange fail, and the next try
        // stores 8000.
        while (answerUs > longest && !m_longestAnswerUs.compare_exchange_weak(longest, answerUs)) {
        }
    }
    CSingleThreadLock lock(&m_lock);
    m_buffer.reset();
}
