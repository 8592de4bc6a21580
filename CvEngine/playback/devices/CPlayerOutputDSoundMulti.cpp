/*
 * Interleaves a stereo stream into one half of a wider ring. The pair number is kept when the
 * input is set, checked at opening, and turned into a byte offset when a region is filled.
 * MakeBuffer records the input's own format, which FillRegion needs for its offsets, so the buffer
 * has to be made before any region is filled.
 */
#include "CPlayerOutputDSoundMulti.h"

#include <cstring>

#include "CopyStrided.h"

CPlayerOutputDSoundMulti::CPlayerOutputDSoundMulti() = default;
CPlayerOutputDSoundMulti::~CPlayerOutputDSoundMulti() = default;

HRESULT CPlayerOutputDSoundMulti::SetInput(IPlayerInput* input, int channelPair)
{
    m_pair = WORD(channelPair & 0xFFFF);
    return CPlayerOutput::SetInput(input, channelPair);
}

HRESULT CPlayerOutputDSoundMulti::Open()
{
    // FillRegion uses the pair as an offset into the frame, so a pair of 2 or more would land
    // outside it.
    if (m_pair >= kPairCount || !m_input.load())
        return E_FAIL;
    // One pair's share of a write is at most half the ring: the buffer size.
    if (!m_scratch.Allocate(m_bufferSize))
        return E_FAIL;
    return CPlayerOutputDSound::Open();
}

HRESULT CPlayerOutputDSoundMulti::MakeBuffer()
{
    if (m_stopFlag.load())
        return E_FAIL;
    if (FAILED(ThreadInput()->GetFormat(&m_streamFormat)) || m_streamFormat.nBlockAlign == 0) {
        m_open.store(0);
        return E_FAIL;
    }
    // Both pairs in one frame: channels, bytes per second and block align times the pair count.
    WAVEFORMATEX wide = m_streamFormat;
    wide.nChannels = WORD(m_streamFormat.nChannels * kPairCount);
    wide.nAvgBytesPerSec = m_streamFormat.nAvgBytesPerSec * kPairCount;
    wide.nBlockAlign = WORD(m_streamFormat.nBlockAlign * kPairCount);
    m_blockAlign = wide.nBlockAlign;
    auto buffer = std::make_unique<CPulsePlaybackStream>();
    const HRESULT hr = buffer->Create(m_device.get(), wide, m_bufferSize * kPairCount);
    if (SUCCEEDED(hr)) {
        m_ringBytes.store(buffer->GetRingBytes());
        m_buffer = std::move(buffer);
    }
    m_open.store(SUCCEEDED(hr) ? 1 : 0);
    return hr;
}

void CPlayerOutputDSoundMulti::FillRegion(BYTE* region, DWORD n)
{
    std::memset(region, 0, n);
    // The region counts both pairs, so 4096 bytes of ring take only 2048 bytes from the input.
    const DWORD share = n / kPairCount;
    if (!m_scratch.m_pData || share > m_scratch.m_size)
        return; // the region stays silent
    auto* scratch = static_cast<BYTE*>(m_scratch.m_pData);
    ThreadInput()->Read(scratch, share);
    const DWORD align = m_streamFormat.nBlockAlign;
    // With 4-byte stream frames, pair 1 writes at bytes 4, 12, 20 and so on; the zeros between
    // them belong to pair 0.
    CopyStrided(region + m_pair * align, scratch, share, align, kPairCount * align, align);
}
