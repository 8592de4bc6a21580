#include "CPlayerOutputAsio.h"

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "CAsioMixer.h"
#include "CLogFile.h"



CPlayerOutputAsio::CPlayerOutputAsio(int firstChannel, int secondChannel)
    : m_firstChannel(firstChannel), m_secondChannel(secondChannel)
{
}

CPlayerOutputAsio::~CPlayerOutputAsio()
{
    if (m_mixer)
        m_mixer->Release();
}

HRESULT CPlayerOutputAsio::SetMixer(CAsioMixer* mixer)
{
    if (!mixer || m_mixer)
        return E_FAIL;
    mixer->AddRef();
    m_mixer = mixer;
    return mixer->Attach(this);
}

HRESULT CPlayerOutputAsio::Open()
{
    IPlayerInput* input = m_input.load();
    if (!input || !m_mixer)
        return E_FAIL;
    WAVEFORMATEX in{}, mix{};
    if (FAILED(input->GetFormat(&in)) || in.nBlockAlign == 0)
        return E_FAIL;
    m_mixer->GetMixFormat(&mix);
    if (!m_converter.SetInputFormat(&in) || !m_converter.SetOutputFormat(&mix) || FAILED(m_converter.Prepare()))
        return E_FAIL;
    // The ring holds the configured buffer size of mix-format bytes, in whole frames (never
    // less than the smallest size, also when none was configured).
    const size_t ringSamples = (std::max(m_bufferSize, kMinBufferBytes) / 4) & ~size_t(1);
    if (!m_ring.Allocate(ringSamples))
        return E_FAIL;
    // A step converts at most a quarter of the ring, so a fill always finds room for one.
    const double ratio = double(mix.nSamplesPerSec) / double(in.nSamplesPerSec);
    const DWORD inFrames = std::max<DWORD>(1, std::min<DWORD>(kChunkFrames, DWORD(ringSamples / 8 / ratio)));
    const DWORD outFrames = DWORD(inFrames * ratio) + 16;
    if (!m_scratch.Allocate(size_t(inFrames) * in.nBlockAlign))
        return E_FAIL;
    m_converted.assign(size_t(outFrames) * 2, 0.0f);
    if (FAILED(m_converter.ReserveScratch(outFrames * 8)))
        return E_FAIL;
    m_open.store(1);
    if (StartThread(kPriorityTimeCritical) != 0) {
        m_open.store(0);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CPlayerOutputAsio::Play()
{
    m_playRequest.store(1);
    return S_OK;
}

HRESULT CPlayerOutputAsio::Stop()
{
    // After the fill's current step: once Stop returns, nothing more is read.
    CSingleThreadLock lock(&m_fillLock);
    m_delivering.store(0);
    m_playing.store(0);
    if (IPlayerInput* input = m_input.load())
        input->SetActive(FALSE);
    return S_OK;
}

HRESULT CPlayerOutputAsio::Close()
{
    m_stopEvent.Set();
    WaitThread(kCloseWaitMs);
    m_delivering.store(0);
    if (CAsioMixer* mixer = m_mixer) {
        m_mixer = nullptr;
        mixer->Detach(this);
        mixer->Release();
    }
    return S_OK;
}

HRESULT CPlayerOutputAsio::ToggleSharedRender()
{
    return m_mixer ? m_mixer->ToggleShared() : E_FAIL;
}

HRESULT CPlayerOutputAsio::Render(BYTE* out, DWORD bytes, DWORD latencyBytes)
{
    if (!m_delivering.load(std::memory_order_acquire)) {
        m_ring.ServeDiscard();
        return E_FAIL;
    }
    m_ring.ServeDiscard();
    auto* samples = reinterpret_cast<float*>(out);
    const size_t wanted = bytes / sizeof(float);
    const size_t got = m_ring.Read(samples, wanted);
    if (got < wanted) {
        std::memset(samples + got, 0, (wanted - got) * sizeof(float));
        m_underruns.fetch_add(1, std::memory_order_relaxed);
    }
    PublishCallback(bytes / 8, latencyBytes / 8);
    return S_OK;
}

void CPlayerOutputAsio::PublishCallback(DWORD periodFrames, DWORD latencyFrames)
{
    const unsigned sequence = m_callbackSequence.load(std::memory_order_relaxed);
    m_callbackSequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_cycleStartUs.store(m_mixer->GetCycleStartUs(), std::memory_order_relaxed);
    m_cycleNextUs.store(m_mixer->GetCycleNextUs(), std::memory_order_relaxed);
    m_callbackReadCount.store(m_ring.GetReadCount(), std::memory_order_relaxed);
    m_callbackPeriodFrames.store(periodFrames, std::memory_order_relaxed);
    m_callbackLatencyFrames.store(latencyFrames, std::memory_order_relaxed);
    m_callbackSequence.store(sequence + 2, std::memory_order_release);
}

void CPlayerOutputAsio::ReportLatency()
{
    ULONGLONG startUs = 0, nextUs = 0;
    std::uint64_t readCount = 0;
    DWORD period = 0, latency = 0;
    for (;;) {
        const unsigned before = m_callbackSequence.load(std::memory_order_acquire);
        if (before & 1)
            continue; // the callback is writing the record: a few instructions
        startUs = m_cycleStartUs.load(std::memory_order_relaxed);
        nextUs = m_cycleNextUs.load(std::memory_order_relaxed);
        readCount = m_callbackReadCount.load(std::memory_order_relaxed);
        period = m_callbackPeriodFrames.load(std::memory_order_relaxed);
        latency = m_callbackLatencyFrames.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_callbackSequence.load(std::memory_order_relaxed) == before)
            break;
    }
    // Frames in the ring (written by this thread, read by the callbacks so far) ...
    const std::uint64_t written = m_ring.GetWriteCount();
    double frames = double(written - std::min(readCount, written)) / 2;
    // ... and in the server: the last period and its latency, less how far the server's clock
    // has gone into the next cycle since (at the cycle's own length, as the server measures it).
    if (nextUs > startUs) {
        const double into = double(LONGLONG(jack_get_time() - startUs)) / double(nextUs - startUs) * period;
        frames += std::max(0.0, double(period) + double(latency) - into);
    }
    const LONGLONG held = LONGLONG(frames) * 8;
    ThreadInput()->SetOutputLatency(ULONGLONG(m_converter.OutputToInputBytes(held)));
}

void CPlayerOutputAsio::Fill()
{
    IPlayerInput* input = ThreadInput();
    auto* scratch = static_cast<BYTE*>(m_scratch.m_pData);
    const DWORD inBytes = DWORD(m_scratch.m_size);
    const DWORD outBytes = DWORD(m_converted.size() * sizeof(float));
    while (m_ring.GetFree() >= m_converted.size()) {
        CSingleThreadLock lock(&m_fillLock);
        if (!m_playing.load())
            break;
        input->Read(scratch, inBytes);
        const int frames = m_converter.Convert(scratch, inBytes, m_converted.data(), outBytes, FALSE);
        if (frames <= 0)
            break;
        m_ring.Write(m_converted.data(), size_t(frames) * 2);
    }
}

void CPlayerOutputAsio::StartDelivering()
{
    m_playRequest.store(0);
    // Whatever a stopped stream left in the ring is dropped by the callback, up to here; the
    // ring has room for the new start once it has. The wait ends early when the output closes.
    m_ring.RequestDiscard();
    for (DWORD waited = 0; !m_ring.IsDiscardServed() && waited < kDiscardWaitMs; waited += 10) {
        if (m_stopEvent.WaitShort() == WAIT_OBJECT_0) {
            m_stopEvent.Set(); // the loop's own wait sees it too
            return;
        }
    }
    m_playing.store(1);
    Fill();
    ThreadInput()->SetActive(TRUE);
    m_delivering.store(1, std::memory_order_release);
}

void CPlayerOutputAsio::Run()
{
    IPlayerInput* input = ThreadInput();
    while (m_stopEvent.WaitShort() == WAIT_TIMEOUT) {
        if (m_mixer && m_mixer->IsDeviceLost()) {
            m_delivering.store(0);
            m_playing.store(0);
            m_playRequest.store(0);
            m_open.store(0);
            m_lost.store(1);
            LogLine("JACK output: the server went away; the output stops");
            break;
        }
        if (m_playRequest.load() && !m_playing.load() && input->IsReady() == S_OK)
            StartDelivering();
        if (m_playing.load()) {
            Fill();
            ReportLatency();
        }
    }
    m_delivering.store(0);
}
