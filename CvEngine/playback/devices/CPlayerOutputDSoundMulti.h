// Plays a stream on one of two stereo pairs of a four-channel PulseAudio stream (front pair 0,
// rear pair 1), so that the main and the preview stream can each take a pair of one sink. The
// other pair's channels stay silent. Everything else is as CPlayerOutputDSound; the ring holds
// both pairs (R = 2 x the buffer size) and the latency is reported in the stream's bytes.
#pragma once

#include "CMemBuffer.h"
#include "CPlayerOutputDSound.h"

class CPlayerOutputDSoundMulti : public CPlayerOutputDSound {
public:
    static constexpr WORD kPairCount = 2;

    CPlayerOutputDSoundMulti();
    ~CPlayerOutputDSoundMulti() override;

    // Keeps the pair (its low 16 bits) besides the input.
    HRESULT SetInput(IPlayerInput* input, int channelPair) override;
    // As CPlayerOutputDSound, with the scratch block for one pair's share made here.
    HRESULT Open() override;

    WORD GetPair() const { return m_pair; }

protected:
    HRESULT MakeBuffer() override;
    void FillRegion(BYTE* region, DWORD n) override;
    ULONGLONG PendingToStreamBytes(ULONGLONG pending) const override { return pending / kPairCount; }

private:
    WORD m_pair = 0;
    WAVEFORMATEX m_streamFormat{};
    CMemBuffer m_scratch;
};
