// What the mix engine tests share: the engine format, paths, sample-map records and a stream
// (engine and manager) rendered offline in whole blocks with the look-ahead work run between
// pulls, so that every output frame's engine time is known.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CMixEngine.h"
#include "CMixEngineMgr.h"
#include "CSampleFadeMap.h"
#include "TimeConversion.h"

namespace mixtest {

constexpr int kEngineRate = 44100;

// Float stereo at the engine rate.
inline WAVEFORMATEX EngineFormat()
{
    return WAVEFORMATEX{WAVE_FORMAT_IEEE_FLOAT, 2, kEngineRate, kEngineRate * 8, 8, 32, 0};
}

inline CCVString Path(const std::string& s)
{
    return CCVString(std::u16string(s.begin(), s.end()).c_str());
}

// A sample-map record at ratio 1 (positions in samples, the file place given as a frame).
inline SAMPLEFADE_SEGMENT Record(LONGLONG start, LONGLONG end, LONGLONG position, LONGLONG fileFrame, LONGLONG fadeIn,
                                 LONGLONG fadeOut)
{
    SAMPLEFADE_SEGMENT r;
    InitSampleFadeSegment(&r);
    r.startSample = start;
    r.endSample = end;
    r.position = position;
    r.filePosition = SamplesToMicroseconds(fileFrame, kEngineRate);
    r.fadeIn = fadeIn;
    r.fadeOut = fadeOut;
    r.ratio = 1.0;
    return r;
}

// A play item's schedule view over map, placed at [start, end) samples.
inline MIXSCHEDULE_ITEM ScheduleItem(int trackId, const std::string& path, const CSampleFadeMap* map, LONGLONG start,
                                     LONGLONG end)
{
    MIXSCHEDULE_ITEM item;
    item.trackId = trackId;
    item.path = Path(path);
    item.start = SamplesToMicroseconds(start, kEngineRate);
    item.end = SamplesToMicroseconds(end, kEngineRate);
    item.playStart = item.start;
    item.playEnd = item.end;
    item.descriptionBuilt = TRUE;
    item.sampleMap = map;
    return item;
}

// One stream rendered offline. Pulls are whole blocks, so output frame k of a pull is engine
// time (the counter before the pull) + k.
class StreamRig {
public:
    StreamRig()
    {
        engine = new CMixEngine();
        mgr = new CMixEngineMgr();
        engine->SetManager(mgr);
    }
    ~StreamRig()
    {
        engine->Release();
        mgr->Release();
    }
    StreamRig(const StreamRig&) = delete;
    StreamRig& operator=(const StreamRig&) = delete;

    // Renders blocks blocks (appended to out), with a look-ahead pass before every 172 blocks
    // (about a second) and before the first.
    void Render(int blocks, std::vector<float>* out)
    {
        for (int b = 0; b < blocks; ++b) {
            if (b % kBlocksPerPass == 0)
                mgr->RunWorkerPass();
            const size_t at = out->size();
            out->resize(at + size_t(CMixEngine::kBlockFrames) * 2);
            EXPECT_EQ(engine->Read(reinterpret_cast<BYTE*>(out->data() + at), CMixEngine::kBlockBytes), S_OK);
        }
    }
    std::vector<float> Render(int blocks)
    {
        std::vector<float> out;
        Render(blocks, &out);
        return out;
    }
    // The mix sample that engine time t plays now.
    LONGLONG MixAt(LONGLONG t)
    {
        LONGLONG offset = 0;
        mgr->GetPositionSamples(&offset);
        return t - offset;
    }

    static constexpr int kBlocksPerPass = 172;
    CMixEngine* engine = nullptr;
    CMixEngineMgr* mgr = nullptr;
};

// Blocks that cover frames frames.
inline int BlocksFor(LONGLONG frames)
{
    return int((frames + CMixEngine::kBlockFrames - 1) / CMixEngine::kBlockFrames);
}

// The largest difference between out[from..) (frames, stereo) and reference at the mix samples
// mixOfFirst, mixOfFirst + 1, ...; frames outside the reference count as a difference of 1.
inline double LargestDifference(const std::vector<float>& out, size_t from, const std::vector<float>& reference,
                                LONGLONG mixOfFirst, size_t frames)
{
    double worst = 0.0;
    for (size_t k = 0; k < frames; ++k) {
        const LONGLONG m = mixOfFirst + LONGLONG(k);
        if (m < 0 || size_t(m) * 2 + 1 >= reference.size() || (from + k) * 2 + 1 >= out.size())
            return 1.0;
        for (int c = 0; c < 2; ++c)
            worst = std::max(worst, std::fabs(double(out[(from + k) * 2 + size_t(c)]) -
                                              double(reference[size_t(m) * 2 + size_t(c)])));
    }
    return worst;
}

} // namespace mixtest
