#include "CPlayerOutputAsio.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "CAsioMixer.h"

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
        // Only while not delivering: a request the callback could not serve in time must not
        // drop a start that was written after it.
        m_ring.ServeDiscard();
        return E_FAIL;
    }
    m_serverLatencyBytes.store(latencyBytes, std::memory_order_relaxed);
    auto* samples = reinterpret_cast<float*>(out);
    const size_t wanted = bytes / sizeof(float);
    const size_t got = m_ring.Read(samples, wanted);
    if (got < wanted) {
        std::memset(samples + got, 0, (wanted - got) * sizeof(float));
        m_underruns.fetch_add(1, std::memory_order_relaxed);
    }
    return S_OK;
}

void CPlayerOutputAsio::Fill()
{
    IPlayerInput* input = m_input.load();
    auto* scratch = static_cast<BYTE*>(m_scratch.m_pData);
    const DWORD inBytes = DWORD(m_scratch.m_size);
    const DWORD outBytes = DWORD(m_converted.size() * sizeof(float));
    while (m_ring.GetFree() >= m_converted.size() && m_playing.load()) {
        input->Read(scratch, inBytes);
        const int frames = m_converter.Convert(scratch, inBytes, m_converted.data(), outBytes, FALSE);
        if (frames <= 0)
            break;
        m_ring.Write(m_converted.data(), size_t(frames) * 2);
    }
}

void CPlayerOutputAsio::ReportLatency()
{
    const ULONGLONG held = ULONGLONG(m_ring.GetAvailable()) * sizeof(float) + m_serverLatencyBytes.load();
    m_input.load()->SetOutputLatency(ULONGLONG(m_converter.OutputToInputBytes(LONGLONG(held))));
}

void CPlayerOutputAsio::StartDelivering()
{
    m_playRequest.store(0);
    // Whatever a stopped stream left in the ring goes before the new start is written. A
    // server that runs no callbacks plays nothing anyway, so the wait is bounded.
    m_ring.RequestDiscard();
    for (DWORD waited = 0; !m_ring.IsDiscardDone() && waited < kDiscardWaitMs; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_playing.store(1);
    Fill();
    m_input.load()->SetActive(TRUE);
    m_delivering.store(1, std::memory_order_release);
}

void CPlayerOutputAsio::Run()
{
    IPlayerInput* input = m_input.load();
    while (m_stopEvent.WaitShort() == WAIT_TIMEOUT) {
        if (m_playRequest.load() && !m_playing.load() && input->IsReady() == S_OK)
            StartDelivering();
        if (m_playing.load()) {
            Fill();
            ReportLatency();
        }
    }
    m_delivering.store(0);
}
