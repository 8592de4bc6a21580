// Renders one track source into one block of the mix engine: places the decoded frames of each
// of the track's segment events at their mix samples (resampled when the event's ratio is not
// 1), applies the raised-cosine fade-ins, fade-outs and crossfades of the fade table, the
// volume ramps and effect parameters of the track's automation events and the track's effect
// chain, and adds the result into the engine's mix block.
//
// Segment parts (fade-in Li, body, fade-out Lo of an event of length L): sample j of a fade-in
// is added with gain F[((Li - j - 1) x 1024 / Li) mod 1024]; the body overwrites; sample j of a
// fade-out overwrites with gain F[(j x 1024 / Lo) mod 1024]. Segments of one track come in
// start order, so the earlier segment's faded tail is written first and the next segment's
// fade-in adds on top: a crossfade.
//
// Threads: the output thread only. Render allocates nothing and locks only the source's bank.
#pragma once

#include <vector>

#include "CMixEngineSource.h"
#include "CMixEvent.h"
#include "CSmartPtr.h"
#include "CSmartPtrTarget.h"
#include "WinTypes.h"

// The shared fade table: F[k] = 0.5 + 0.5 cos(pi k / 1024), k = 0..1023.
const float* MixFadeTable();
constexpr int kMixFadeTableSize = 1024;
// 0 for x <= -50 dB, else 10^(x/20).
float DecibelsToGain(float db);

using CMixEventList = std::vector<CSmartPtr<CMixEvent>>;

class CMixEngineChannel : public CSmartPtrTarget {
public:
    CMixEngineChannel();
    ~CMixEngineChannel() override;

    void SetSource(const CSmartPtr<CMixEngineSource>& source);
    CMixEngineSource* GetSource() const { return m_source.Get(); }

    // Renders [blockStart, blockEnd) (engine time) of the source's events into mix (stereo,
    // frames frames), adding when *hasAudio is set, else copying and setting it. work1 and work2
    // hold workFrames stereo frames each (at least CMixEngineSource::kMinWorkFrames); work3
    // holds frames stereo frames.
    void Render(float* mix, int frames, int* hasAudio, LONGLONG blockStart, LONGLONG blockEnd, float* work1,
                float* work2, int workFrames, float* work3, int discontinuity, float tempoBpm,
                const CMixEventList& events, double musicalPosition);

    // TRUE while the source is not released; at state 3 resets it to 0 and answers FALSE.
    BOOL TryRelease();

private:
    // The event's sound at [blockStart, blockStart + frames) into out (stereo).
    void RenderSegmentSound(const CMixEvent& ev, LONGLONG blockStart, int frames, float* out, float* work1,
                            float* work2, int workFrames);
    static void MixSegmentEvent(const CMixEvent& ev, LONGLONG blockStart, int frames, const float* sound, float* acc);
    static void ApplyVolume(const CMixEvent& ev, LONGLONG blockStart, int frames, float* acc);

    CSmartPtr<CMixEngineSource> m_source;
};
