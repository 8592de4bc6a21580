// Property test of the sample map builder over generated beat maps whose tempo ramps inside
// their segments: every record's source time maps back to its mix position, and no two
// records of a layer overlap except inside their crossfades.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "CPlayItem.h"
#include "PlaybackTestTracks.h"
#include "TimeConversion.h"
#include "TrackSampleMap.h"

namespace {

constexpr LONGLONG kMixAt = 10000000;

struct Generated {
    TrackPtr track;
    DWORD blend = 0;
    float key = 0.0f;
    double slowestSource = 1.0; // smallest source speed over mix speed of any segment
};

// A track whose layer map has 4..8 segments of 1..3 measures, the mix tempo ramping by up to
// 10% inside each (continuous from segment to segment), the track's own tempo 102..138 BPM,
// and 1..3 track segments with gaps of 0, 5, 50 or 300 ms between them.
Generated Generate(std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Generated g;
    g.track = NewTrack(60000000);
    const DWORD blends[] = {1, 1, 1, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 4};
    g.blend = blends[rng() % std::size(blends)];
    const float keys[] = {0.0f, 0.0f, 2.0f, -5.0f};
    g.key = keys[rng() % std::size(keys)];
    g.track->SetBlendMode(g.blend);
    g.track->SetKeyAdjustment(g.key);
    CTrackLayer* layer = LayerOf(g.track.get(), 0);

    std::vector<BEATMAP_SEGMENT> segments;
    double music = 0.0;
    LONGLONG mix = kMixAt;
    LONGLONG source = 0;
    double tempo = 1.6 + 0.8 * unit(rng); // beats per second of mix
    g.slowestSource = 1e9;
    const int count = 4 + int(rng() % 5);
    for (int i = 0; i < count; ++i) {
        const double measures = double(1 + rng() % 3);
        const double tempoEnd = tempo * (0.9 + 0.2 * unit(rng));
        const double own = 1.7 + 0.6 * unit(rng); // beats per second of source
        const LONGLONG mixLength = LONGLONG(4.0 * measures / ((tempo + tempoEnd) / 2.0) * 1e6);
        const LONGLONG sourceLength = LONGLONG(4.0 * measures / own * 1e6);
        BEATMAP_SEGMENT s;
        InitBeatTimeSegment(&s);
        s.start = CMusicTime(music);
        s.end = CMusicTime(music + measures);
        s.mixStart = mix;
        s.mixEnd = mix + mixLength;
        s.sourceStart = source;
        s.sourceEnd = source + sourceLength;
        s.tempoStart = tempo;
        s.tempoEnd = tempoEnd;
        segments.push_back(s);
        g.slowestSource = std::min(g.slowestSource, double(sourceLength) / double(mixLength) *
                                                        std::min(tempo, tempoEnd) / ((tempo + tempoEnd) / 2.0));
        music += measures;
        mix += mixLength;
        source += sourceLength;
        tempo = tempoEnd;
    }
    layer->GetBeatMap().SetSourceStart(0);
    layer->GetBeatMap().SetSourceEnd(source);
    layer->GetBeatMap().SetSegments(segments);

    const int pieces = 1 + int(rng() % 3);
    const LONGLONG gaps[] = {0, 5000, 50000, 300000};
    LONGLONG at = LONGLONG(unit(rng) * 400000);
    const LONGLONG length = (source - 600000) / pieces;
    for (int i = 0; i < pieces; ++i) {
        const LONGLONG end = at + length - gaps[rng() % std::size(gaps)];
        AddSegment(layer, at, end)->SetId(i + 1);
        at = end + gaps[rng() % std::size(gaps)];
    }
    return g;
}

class SampleMapProperty : public testing::TestWithParam<int> {};

TEST_P(SampleMapProperty, RecordsMapBackAndOverlapOnlyInCrossfades)
{
    std::mt19937_64 rng(0x5A3F00 + GetParam());
    for (int round = 0; round < 20; ++round) {
        Generated g = Generate(rng);
        CSmartPtr<CPlayItem> item(new CPlayItem);
        ASSERT_EQ(BuildTrackSampleMap(item.Get(), g.track.get()), 1);
        const std::vector<SAMPLEFADE_SEGMENT> records = Records(item->GetSampleMap());
        ASSERT_GT(records.size(), 2u);
        CTrackLayer* layer = LayerOf(g.track.get(), 0);
        const double pitch = std::pow(2.0, g.key / 12.0);
        // Fixed units and turntable style keep every record on the map. Automatic slicing lets
        // a slice run on past its grid point while it misses its slot by at most 219 samples
        // (of slice length, so 219 x pitch of source) and interpolates re-triggers linearly
        // between grid points, which a ramp bends by a few samples.
        const bool automatic = g.blend == 1;
        const double tolerance = automatic ? 219.0 * std::max(pitch, 1.0) / g.slowestSource + 8.0 : 1.0;
        const std::string where = "seed " + std::to_string(GetParam()) + " round " + std::to_string(round) +
                                  " blend " + std::to_string(g.blend) + " key " + std::to_string(g.key);
        for (size_t i = 0; i < records.size(); ++i) {
            const SAMPLEFADE_SEGMENT& r = records[i];
            LONGLONG mix = 0;
            ASSERT_EQ(layer->SourceToMixTime(r.sourceTime, &mix), S_OK) << where;
            const double error = std::fabs(double(MicrosecondsToSamples(mix, 44100) - r.position));
            EXPECT_LE(error, tolerance) << where << " record " << i << " at " << r.position;

            if (i + 1 < records.size()) {
                const SAMPLEFADE_SEGMENT& b = records[i + 1];
                EXPECT_LE(r.position, b.position) << where << " record " << i;
                const LONGLONG overlap = r.endSample - b.startSample + 1;
                if (overlap > 0) {
                    EXPECT_LE(overlap, r.fadeOut) << where << " record " << i << " at " << r.position;
                    EXPECT_LE(overlap, b.fadeIn) << where << " record " << i << " at " << r.position;
                }
            }
            if (i + 2 < records.size())
                EXPECT_LT(r.endSample, records[i + 2].startSample) << where << " record " << i << " at " << r.position;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SampleMapProperty, testing::Range(0, 8));

} // namespace
