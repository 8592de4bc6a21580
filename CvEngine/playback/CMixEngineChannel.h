// Renders one track source into one block of the mix engine: places the decoded frames of each
// of the track's segment events at their mix samples (resampled when the event's ratio is not
// 1), applies the raised-cosine fade-ins, fade-outs and crossfades of the fade table, the
// volume ramps, the three equaliser bands (treble, mid, bass) and effect parameters of the
// track's automation events and the track's effect chain, and adds the result into the
// engine's mix block.
//
// Segment parts (fade-in Li, body, fade-out Lo of an event of length L): sample j of a fade-in
// is added with gain F[((Li - j - 1) x 1024 / Li) mod 1024]; the body overwrites; sample j of a
// fade-out overwrites with gain F[(j x 1024 / Lo) mod 1024]. Segments of one track come in
// start order, so the earlier segment's faded tail is written first and the next segment's
// fade-in adds on top: a crossfade.
//
// Restart block (the schedule changed: a start, a jump, an edit): the channel places the old
// schedule's segments and the new one's, each with its own volume, and crossfades them into one
// block (sample i of the block's 512: F[2i] x old + F[1023 - 2i] x new, the old fading out);
// the equaliser, the effect parameters and the effect chain then run over that block once, so
// their state moves on by one block as in any other. A start from silence has no old segments:
// the new ones fade in.
//
// Equaliser: a treble (2500 Hz high shelf), mid (1000 Hz peak, Q 1) and bass (300 Hz low
// shelf) filter per channel. An event's band is designed at the value of the event at the
// start of its span in the block, so a ramp moves the gain in steps of one block; a band whose
// events are all at 0 dB is not run at all (the audio stays bit-identical), and a band that
// starts running again after such a pause starts from a cleared state instead of the stale
// one of its last run.
//
// Threads: the output thread only. Render allocates nothing and locks only the source's bank.
#pragma once

#include <vector>

#include "CFilter.h"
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
    // holds frames stereo frames. With oldEvents the block is a restart block: oldEvents (the
    // schedule the restart replaces) crossfade into events, and oldWork holds frames stereo
    // frames for them.
    void Render(float* mix, int frames, int* hasAudio, LONGLONG blockStart, LONGLONG blockEnd, float* work1,
                float* work2, int workFrames, float* work3, int discontinuity, float tempoBpm,
                const CMixEventList& events, double musicalPosition, const CMixEventList* oldEvents = nullptr,
                float* oldWork = nullptr);

    // TRUE while the source is not released; when its source is released (state 3) resets it
    // to 0 and answers FALSE, in one interlocked step (a source the worker claims again in the
    // meantime keeps its channel).
    BOOL TryRelease();
    // Forgets what earlier blocks left in the channel (filter states), as in a new channel: a
    // stream that starts again from silence renders as a fresh one.
    void ResetState();

    static constexpr float kTrebleHz = 2500.0f;
    static constexpr float kMidHz = 1000.0f;
    static constexpr float kBassHz = 300.0f;
    const CFilter& GetTrebleFilter() const { return m_treble; }
    const CFilter& GetMidFilter() const { return m_mid; }
    const CFilter& GetBassFilter() const { return m_bass; }

private:
    // The event's sound at [blockStart, blockStart + frames) into out (stereo).
    void RenderSegmentSound(const CMixEvent& ev, LONGLONG blockStart, int frames, float* out, float* work1,
                            float* work2, int workFrames);
    static void MixSegmentEvent(const CMixEvent& ev, LONGLONG blockStart, int frames, const float* sound, float* acc);
    // Every segment of the source's track in events, into acc (zeroed first).
    void PlaceSegments(const CMixEventList& events, int trackId, LONGLONG blockStart, LONGLONG blockEnd, int frames,
                       float* acc, float* work1, float* work2, int workFrames);
    static void ApplyVolume(const CMixEvent& ev, LONGLONG blockStart, int frames, float* acc);
    static void ApplyVolumes(const CMixEventList& events, int trackId, LONGLONG blockStart, int frames, float* acc);
    // A treble, mid or bass event over its span of the block.
    void RunFilter(const CMixEvent& ev, LONGLONG blockStart, int frames, float* acc);
    CFilter* FilterOf(int kind);

    CSmartPtr<CMixEngineSource> m_source;
    CFilter m_treble;
    CFilter m_mid;
    CFilter m_bass;
    // Bit k set: band k (0 treble, 1 mid, 2 bass) ran in the last block / runs in this one.
    int m_bandsRan = 0;
    int m_bandsRunning = 0;
};
