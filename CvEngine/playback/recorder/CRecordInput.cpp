/*
 * Captured bytes pass through ProcessCaptured, which writes them to the take when the write flag
 * is set, then converts them to float for the peak and the meter. The flag, the write result and
 * the peak are atomics shared between the capture thread and its controller. Derived classes
 * supply the capture loop and drive it through StartThread, WaitThread and SetWriting.
 */
#include "CRecordInput.h"

#include <cmath>


CRecordInput::CRecordInput() : m_floatBuffer(kFloatBufferBytes / sizeof(float))
{
    m_captureFormat.wFormatTag = WAVE_FORMAT_PCM;
    m_captureFormat.nChannels = 2;
    m_captureFormat.nSamplesPerSec = 44100;
    m_captureFormat.nAvgBytesPerSec = 176400;
    m_captureFormat.nBlockAlign = 4;
    m_captureFormat.wBitsPerSample = 16;
    m_captureFormat.cbSize = 0;
    WAVEFORMATEX floatFormat = m_captureFormat;
    floatFormat.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    // 44100 frames of 8 bytes, two 4-byte floats each, make 352800 bytes a second.
    floatFormat.nAvgBytesPerSec = 352800;
    floatFormat.nBlockAlign = 8;
    floatFormat.wBitsPerSample = 32;
    m_converter.SetInputFormat(&m_captureFormat);
    m_converter.SetOutputFormat(&floatFormat);
}

CRecordInput::~CRecordInput()
{
    m_thread.CloseHandle();
}

HRESULT CRecordInput::StartWriting()
{
    return E_FAIL;
}

HRESULT CRecordInput::StopWriting()
{
    return E_FAIL;
}

HRESULT CRecordInput::Start()
{
    return E_FAIL;
}

void CRecordInput::Run()
{
}

HRESULT CRecordInput::Stop()
{
    // A second call leaves the closed take alone, so the finishing pass is not requested twice.
    if (m_finished)
        return S_FALSE;
    m_finished = TRUE;
    // Clearing the flag does not wait for a block already being written, so a derived Stop must
    // end the thread before it calls this one.
    m_write.store(0, std::memory_order_release);
    m_writer.SetFinishOptions(m_maximize.load(), m_noiseFilter.load(),
                              CWaveProcessWriter::MaximizeLevelForPeak(GetPeak()),
                              CWaveProcessWriter::kNoiseGateThresholdDb);
    return m_writer.Close();
}

HRESULT CRecordInput::SetFileName(const CCVString& path)
{
    return m_writer.Open(path, &m_captureFormat);
}

void CRecordInput::SetFinishFlags(BOOL maximize, BOOL noiseFilter)
{
    m_maximize.store(maximize ? 1 : 0);
    m_noiseFilter.store(noiseFilter ? 1 : 0);
}

HRESULT CRecordInput::GetLevels(float* levels, BOOL measure)
{
    if (!levels)
        return E_POINTER;
    return m_meter.GetLevels(&levels[0], &levels[1], &levels[2], &levels[3], measure);
}

HRESULT CRecordInput::GetSeconds(int* seconds) const
{
    return m_writer.GetSeconds(seconds);
}

HRESULT CRecordInput::SetWriting(BOOL writing)
{
    if (!writing) {
        m_write.store(0, std::memory_order_release);
        return S_OK;
    }
    // A write failure is kept for the life of the object, so writing cannot resume on this take.
    const HRESULT failed = GetWriteResult();
    if (FAILED(failed))
        return failed;
    if (!m_writer.IsOpen() || m_finished)
        return E_FAIL;
    m_write.store(1, std::memory_order_release);
    return S_OK;
}

HRESULT CRecordInput::StartThread()
{
    // Taken before the thread exists, so the object outlives Run; ThreadProc gives it back, or the
    // failure path below does.
    AddRef();
    // The capture thread runs at the highest normal priority: it must empty the one-second
    // ring in time even when the machine is busy.
    if (m_thread.Start(&CRecordInput::ThreadProc, this, 0.8) != 0) {
        Release();
        return E_FAIL;
    }
    m_threadStarted = TRUE;
    return S_OK;
}

BOOL CRecordInput::WaitThread(DWORD ms)
{
    return !m_threadStarted || m_thread.WaitTimeout(ms);
}

unsigned CRecordInput::ThreadProc(void* context)
{
    auto* self = static_cast<CRecordInput*>(context);
    self->Run();
    // This may drop the last reference, so self must not be used afterwards.
    self->Release();
    return 0;
}

void CRecordInput::ProcessCaptured(const BYTE* region, DWORD bytes)
{
    // Whole frames that fit the float buffer at a time (a region is at most the ring's size,
    // which fits; the loop only guards the invariant).
    const DWORD maxBytes = DWORD(m_floatBuffer.size() * sizeof(float) / 8 * m_captureFormat.nBlockAlign);
    // With the 352800-byte float buffer, maxBytes is 352800 / 8 * 4 = 176400, or 44100 frames.
    while (bytes > 0) {
        const DWORD n = bytes < maxBytes ? bytes : maxBytes;
        // Read once per block, so the write and the peak measurement agree even if the flag
        // changes in between.
        bool writing = m_write.load(std::memory_order_acquire) != 0;
        if (writing) {
            const HRESULT hr = m_writer.Write(n, region);
            if (FAILED(hr)) {
                // Stored before the flag is cleared, so a thread that sees this clearing also sees
                // the failure.
                m_writeResult.store(hr, std::memory_order_release);
                m_write.store(0, std::memory_order_release);
            }
        }
        const int frames = m_converter.Convert(region, n, m_floatBuffer.data(), DWORD(m_floatBuffer.size() * sizeof(float)), FALSE);
        if (frames > 0) {
            // Even a block whose write failed part way counts: a peak too high only lowers the
            // gain, never clips.
            if (writing)
                MeasurePeak(m_floatBuffer.data(), size_t(frames) * 2);
            m_meter.Measure(DWORD(frames) * 8, m_floatBuffer.data());
        }
        region += n;
        bytes -= n;
    }
}

void CRecordInput::MeasurePeak(const float* samples, size_t count)
{
    // Only the capture thread stores the peak, so a relaxed load is enough here. It carries over
    // from block to block: 0.5 followed by samples -0.8 and 0.3 gives 0.8.
    float peak = m_peak.load(std::memory_order_relaxed);
    for (size_t i = 0; i < count; ++i)
        peak = std::fmax(peak, std::fabs(samples[i]));
    m_peak.store(peak, std::memory_order_release);
}
