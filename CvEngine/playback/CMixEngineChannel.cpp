/*
 * Renders one source's share of a block in a fixed order: segment sound goes into a zeroed buffer,
 * volume ramps, equaliser bands and effect parameters follow in list order, and the source's
 * effect chain runs last before the result joins the mix. A restart block places both schedules,
 * gives each its own volume and crossfades them before the filters run. The event list must be in
 * start order, because a segment's body and fade-out overwrite what lies beneath while a fade-in
 * adds to it. Filter states and the two band masks carry over between blocks.
 */
#include "CMixEngineChannel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// The table falls from F[0] = 1 through F[512] = 0.5 to F[1023], which is just above zero, so a
// fade never reaches an exact 0 by itself.
std::array<float, kMixFadeTableSize> BuildFadeTable()
{
    std::array<float, kMixFadeTableSize> t{};
    for (int k = 0; k < kMixFadeTableSize; ++k)
        t[size_t(k)] = float(0.5 + 0.5 * std::cos(M_PI * double(k) / double(kMixFadeTableSize)));
    return t;
}

// Filled during static initialisation, so rendering only reads it and needs no lock or first-use
// check.
const std::array<float, kMixFadeTableSize> g_fadeTable = BuildFadeTable();

// Reads the table backwards, so the last sample of a fade-in has index 0 and full gain. For length
// 4 the indices are 768, 512, 256, 0. The length must not be zero; MixSegmentEvent guarantees that
// by calling only while j < li.
int FadeInIndex(LONGLONG j, LONGLONG length)
{
    return int(((length - j - 1) * kMixFadeTableSize / length) % kMixFadeTableSize);
}

// For length 4 the indices are 0, 256, 512, 768, so the first faded sample still has full gain.
// With 0 <= j < length the quotient is at most 1023 and the modulo changes nothing.
int FadeOutIndex(LONGLONG j, LONGLONG length)
{
    return int((j * kMixFadeTableSize / length) % kMixFadeTableSize);
}

} // namespace

const float* MixFadeTable()
{
    return g_fadeTable.data();
}

float DecibelsToGain(float db)
{
    // The cut makes -50 dB an exact zero; just above it the gain is still about 0.003. For
    // comparison, -20 dB gives 0.1 and 0 dB gives 1.
    if (db <= -50.0f)
        return 0.0f;
    return std::pow(10.0f, db / 20.0f);
}

CMixEngineChannel::CMixEngineChannel()
{
    m_treble.Setup(FILTER_HIGH_SHELF);
    m_mid.Setup(FILTER_PEAKING);
    m_bass.Setup(FILTER_LOW_SHELF);
}

CMixEngineChannel::~CMixEngineChannel() = default;

void CMixEngineChannel::SetSource(const CSmartPtr<CMixEngineSource>& source)
{
    m_source = source;
}

BOOL CMixEngineChannel::TryRelease()
{
    // A channel without a source has nothing to give back and counts as still in use.
    if (!m_source)
        return TRUE;
    return m_source->TryReset() == 0 ? FALSE : TRUE;
}

void CMixEngineChannel::ResetState()
{
    m_treble.ClearState();
    m_mid.ClearState();
    m_bass.ClearState();
    m_bandsRan = 0;
    m_bandsRunning = 0;
}

// Fills out for the whole block, counted from blockStart, even where the event covers only part of
// it; MixSegmentEvent picks the samples that belong to the event. A ratio of exactly 1 skips the
// resampler and takes the decoded frames as they are.
void CMixEngineChannel::RenderSegmentSound(const CMixEvent& ev, LONGLONG blockStart, int frames, float* out,
                                           float* work1, float* work2, int workFrames)
{
    if (ev.EffectiveRatio() != 1.0) {
        m_source->RenderResampled(ev, blockStart, frames, out, work1, work2, workFrames);
        return;
    }
    const LONGLONG s0 = ev.SourceFrameAt(blockStart);
    if (!ev.m_reverse) {
        m_source->ReadFrames(out, frames, s0, frames);
        return;
    }
    // Backwards: the block's frames are s0, s0 - 1, ...
    m_source->ReadFrames(work1, frames, s0 - frames + 1, frames);
    // Frames are read in ascending order and then mirrored. With s0 = 1000 and 4 frames, work1
    // holds 997 to 1000 and out receives 1000, 999, 998, 997.
    for (int k = 0; k < frames; ++k) {
        out[2 * k] = work1[2 * (frames - 1 - k)];
        out[2 * k + 1] = work1[2 * (frames - 1 - k) + 1];
    }
}

// Splits the event into fade-in, body and fade-out by the sample's distance j from its start. With
// length 1000, fade-in 100 and fade-out 200, samples 0 to 99 are added, 100 to 799 overwrite at
// full level and 800 to 999 overwrite with falling gain. A fade-out length of zero puts bodyEnd at
// the event's end, so the last branch and its division are not reached.
void CMixEngineChannel::MixSegmentEvent(const CMixEvent& ev, LONGLONG blockStart, int frames, const float* sound,
                                        float* acc)
{
    const LONGLONG li = LONGLONG(DWORD(ev.m_fadeIn));
    const LONGLONG lo = LONGLONG(DWORD(ev.m_fadeOut));
    const LONGLONG bodyEnd = ev.m_length - lo; // first sample of the fade-out
    const float* fade = MixFadeTable();
    const LONGLONG from = std::max<LONGLONG>(ev.m_start, blockStart);
    const LONGLONG to = std::min<LONGLONG>(ev.End(), blockStart + frames);
    for (LONGLONG t = from; t < to; ++t) {
        const LONGLONG j = t - ev.m_start;
        const size_t k = size_t(t - blockStart);
        const float l = sound[2 * k];
        const float r = sound[2 * k + 1];
        if (j < li) {
            const float g = fade[FadeInIndex(j, li)];
            acc[2 * k] += l * g;
            acc[2 * k + 1] += r * g;
        } else if (j < bodyEnd) {
            acc[2 * k] = l;
            acc[2 * k + 1] = r;
        } else {
            const float g = fade[FadeOutIndex(j - bodyEnd, lo)];
            acc[2 * k] = l * g;
            acc[2 * k + 1] = r * g;
        }
    }
}

// Interpolates the ramp in decibels at both ends of the event's span in this block, then moves the
// gain linearly between them. For a ramp from 0 to -20 dB over 512 samples, the second 256-frame
// block runs from -10 to -20 dB, that is from gain 0.316 to 0.1. The end value is taken at the
// exclusive end, so the next block begins where this one stops.
void CMixEngineChannel::ApplyVolume(const CMixEvent& ev, LONGLONG blockStart, int frames, float* acc)
{
    if (ev.m_length <= 0)
        return;
    const LONGLONG from = std::max<LONGLONG>(ev.m_start, blockStart);
    const LONGLONG to = std::min<LONGLONG>(ev.End(), blockStart + frames);
    if (to <= from)
        return;
    const auto valueAt = [&](LONGLONG t) {
        return ev.m_startValue + (ev.m_endValue - ev.m_startValue) * float(double(t - ev.m_start) / double(ev.m_length));
    };
    const float v0 = valueAt(from);
    const float v1 = valueAt(to);
    // A span at 0 dB throughout is left untouched, so its samples stay bit-identical.
    if (v0 == 0.0f && v1 == 0.0f)
        return;
    const float g0 = DecibelsToGain(v0);
    const float g1 = DecibelsToGain(v1);
    const int n = int(to - from);
    float* p = acc + 2 * (from - blockStart);
    for (int i = 0; i < n; ++i) {
        const float g = v0 == v1 ? g0 : g0 + float(i) * (g1 - g0) / float(n);
        p[2 * i] *= g;
        p[2 * i + 1] *= g;
    }
}

CFilter* CMixEngineChannel::FilterOf(int kind)
{
    switch (kind) {
    case MIXEVENT_TREBLE:
        return &m_treble;
    case MIXEVENT_MID:
        return &m_mid;
    case MIXEVENT_BASS:
        return &m_bass;
    default:
        return nullptr;
    }
}

// Only the value at the start of the span shapes the filter; the end value merely decides whether
// the band may be bypassed. A ramp leaving 0 dB therefore already runs in its first block,
// designed at 0 dB.
void CMixEngineChannel::RunFilter(const CMixEvent& ev, LONGLONG blockStart, int frames, float* acc)
{
    CFilter* filter = FilterOf(ev.m_kind);
    if (filter == nullptr || ev.m_length <= 0)
        return;
    const LONGLONG from = std::max<LONGLONG>(ev.m_start, blockStart);
    const LONGLONG to = std::min<LONGLONG>(ev.End(), blockStart + frames);
    if (to <= from)
        return;
    const auto valueAt = [&](LONGLONG t) {
        return ev.m_startValue + (ev.m_endValue - ev.m_startValue) * float(double(t - ev.m_start) / double(ev.m_length));
    };
    const float v0 = valueAt(from);
    const float v1 = valueAt(to);
    if (v0 == 0.0f && v1 == 0.0f)
        return;
    const float hz = ev.m_kind == MIXEVENT_TREBLE ? kTrebleHz : ev.m_kind == MIXEVENT_MID ? kMidHz : kBassHz;
    const int band = ev.m_kind == MIXEVENT_TREBLE ? 1 : ev.m_kind == MIXEVENT_MID ? 2 : 4;
    // A band that was bypassed holds the state of a signal long gone: start it afresh.
    if ((m_bandsRan & band) == 0 && (m_bandsRunning & band) == 0)
        filter->ClearState();
    // Marking the band at once keeps a second event of the same band in this block, such as the
    // next piece of a ramp, from clearing the state the first one has just built up.
    m_bandsRunning |= band;
    filter->Design(hz, v0, 1.0f);
    float* p = acc + 2 * (from - blockStart);
    filter->ProcessStereo(p, int(to - from)); // channel 0 and channel 1
}

void CMixEngineChannel::PlaceSegments(const CMixEventList& events, int trackId, LONGLONG blockStart,
                                      LONGLONG blockEnd, int frames, float* acc, float* work1, float* work2,
                                      int workFrames)
{
    // Silence is needed underneath because fade-ins add to the buffer and gaps between segments
    // are not written at all. A stereo float frame takes 8 bytes.
    std::memset(acc, 0, size_t(frames) * 8);
    // The event's sound for the block goes to the end of work2, past what the resampler's
    // output there uses (RenderResampled gets workFrames - frames).
    float* sound = work2 + size_t(workFrames - frames) * 2;
    for (const CSmartPtr<CMixEvent>& p : events) {
        const CMixEvent& ev = *p;
        if (ev.m_trackId != trackId || ev.m_kind != MIXEVENT_SEGMENT || blockEnd < ev.m_start ||
            ev.End() <= blockStart || ev.m_length <= 0)
            continue;
        RenderSegmentSound(ev, blockStart, frames, sound, work1, work2, workFrames - frames);
        MixSegmentEvent(ev, blockStart, frames, sound, acc);
    }
}

// Used on restart blocks, where each schedule's volume has to be in its own buffer before the two
// are crossfaded.
void CMixEngineChannel::ApplyVolumes(const CMixEventList& events, int trackId, LONGLONG blockStart, int frames,
                                     float* acc)
{
    for (const CSmartPtr<CMixEvent>& p : events)
        if (p->m_trackId == trackId && p->m_kind == MIXEVENT_VOLUME)
            ApplyVolume(*p, blockStart, frames, acc);
}

void CMixEngineChannel::Render(float* mix, int frames, int* hasAudio, LONGLONG blockStart, LONGLONG blockEnd,
                               float* work1, float* work2, int workFrames, float* work3, int discontinuity,
                               float tempoBpm, const CMixEventList& events, double musicalPosition,
                               const CMixEventList* oldEvents, float* oldWork)
{
    // Without a source, mix and hasAudio stay as they were, so the next channel still sees the
    // right state of the block.
    if (!m_source || frames <= 0)
        return;
    const int trackId = m_source->GetTrackId();
    PlaceSegments(events, trackId, blockStart, blockEnd, frames, work3, work1, work2, workFrames);
    const bool restart = oldEvents != nullptr && oldWork != nullptr;
    if (restart) {
        // Each side with its own volume, then one crossfade; what follows runs once. The new
        // side's gain is the complement of the old side's, so that the two always sum to one:
        // a restart of an unchanged schedule (each step of the play manager's window, an edit
        // elsewhere in the mix) leaves the stream as it was. The mirrored table entry
        // F[1023 - idx] would sum to up to 1.0015 with F[idx], a bump of the stream's level
        // over the block.
        PlaceSegments(*oldEvents, trackId, blockStart, blockEnd, frames, oldWork, work1, work2, workFrames);
        ApplyVolumes(*oldEvents, trackId, blockStart, frames, oldWork);
        ApplyVolumes(events, trackId, blockStart, frames, work3);
        const float* fade = MixFadeTable();
        const int samples = frames * 2;
        for (int i = 0; i < samples; ++i) {
            const int idx = int(LONGLONG(i) * kMixFadeTableSize / samples); // 2i for a 256-frame block
            work3[i] = fade[idx] * oldWork[i] + (1.0f - fade[idx]) * work3[i];
        }
    }
    // The mask is rebuilt for each block and kept in m_bandsRan afterwards, so a band without an
    // active event in this block starts from a cleared state when it next runs.
    m_bandsRunning = 0;
    for (const CSmartPtr<CMixEvent>& p : events) {
        const CMixEvent& ev = *p;
        if (ev.m_trackId != trackId)
            continue;
        if (ev.m_kind == MIXEVENT_VOLUME) {
            // On a restart block the volumes are already in both sides of the crossfade; a second
            // pass would apply them twice.
            if (!restart)
                ApplyVolume(ev, blockStart, frames, work3);
        } else if (ev.m_kind == MIXEVENT_TREBLE || ev.m_kind == MIXEVENT_MID || ev.m_kind == MIXEVENT_BASS) {
            RunFilter(ev, blockStart, frames, work3);
        } else if (ev.m_kind == MIXEVENT_EFFECT && ev.m_length > 0 && ev.m_start < blockEnd && ev.End() > blockStart) {
            // Effect events carry the effect instance in m_fadeIn and the parameter index in
            // m_fadeOut. The value is taken once, at the start of the span, so a parameter ramp
            // moves in steps of one block.
            const LONGLONG from = std::max<LONGLONG>(ev.m_start, blockStart);
            const float value = ev.m_startValue + (ev.m_endValue - ev.m_startValue) *
                                                      float(double(from - ev.m_start) / double(ev.m_length));
            m_source->SetEffectParameter(int(ev.m_fadeIn), int(ev.m_fadeOut), value);
        }
    }
    m_bandsRan = m_bandsRunning;
    // Runs even when no segment sounds in the block, so the chain's state moves on with the
    // stream.
    m_source->ProcessEffects(work3, frames, discontinuity, tempoBpm, musicalPosition);
    // The first channel of a block overwrites mix, whose earlier content therefore does not
    // matter; later channels add to it.
    if (*hasAudio) {
        for (int i = 0; i < frames * 2; ++i)
            mix[i] += work3[i];
    } else {
        std::memcpy(mix, work3, size_t(frames) * 8);
        *hasAudio = 1;
    }
}
