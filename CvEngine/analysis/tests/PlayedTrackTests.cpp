// The whole analysis on tracks played as a band plays (PlayedTracks.h): hits early and late,
// swung off-beats, a beat that wanders slowly around the steady grid, breakdowns without drums,
// tracks without a kick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "PlayedTracks.h"

using namespace cvtest;

// Three and a half minutes at 140 BPM whose beat wanders by up to 30 ms around the steady grid
// and stops for four bars in every sixteen: the chains measure the period over the sections
// between breakdowns, each at its own local tempo, and their common slope missed the average
// tempo by 0.06 to 0.15 BPM. Checked against the whole track's onsets it is within 0.02.
TEST(PlayedTracks, TempoOfALongTrackWhoseBeatWanders)
{
    struct Case {
        double jitter;
        double swing;
        bool sixteenths;
    } cases[] = {{0.0, 0.0, false}, {0.0, 0.0, true}, {0.02, 0.0, false}, {0.01, 0.33, false}};
    for (const Case& c : cases) {
        PlayedSpec spec;
        spec.bpm = 140.0;
        spec.seconds = 220.0;
        spec.wander = 0.03;
        spec.breakdownEvery = 16;
        spec.jitter = c.jitter;
        spec.swing = c.swing;
        spec.sixteenths = c.sixteenths;
        spec.seed = 3;
        SCOPED_TRACE(testing::Message() << "jitter " << c.jitter << " s, swing " << c.swing
                                        << (c.sixteenths ? ", sixteenth hats" : ""));
        AnalysisRun run;
        Analyze(MakePlayedTrack(spec).samples, &run);
        ASSERT_TRUE(run.beatsOk);
        std::printf("  jitter %.3f swing %.2f sixteenths %d: %.3f BPM\n", c.jitter, c.swing, c.sixteenths,
                    run.results.GetTempo());
        EXPECT_NEAR(run.results.GetTempo(), 140.0, 0.02);
    }
}

// Without a kick, over a bass that plays one short note a bar at a random eighth: the low band
// votes for every phase alike, and the phase it weights highest was as often an off-beat as a
// beat, putting the whole grid on the off-beat eighths. Hats and snares carry the beat; the
// measure starts lie on beats.
TEST(PlayedTracks, BeatPhaseWithoutAKickOverABassAtNoSteadyPhase)
{
    int tracks = 0;
    int onBeats = 0;
    for (const double bpm : {96.0, 110.0, 124.0, 140.0}) {
        for (const UINT64 seed : {5u, 6u, 7u}) {
            PlayedSpec spec;
            spec.bpm = bpm;
            spec.seconds = 60.0;
            spec.kick = false;
            spec.looseBass = true;
            spec.jitter = 0.01;
            spec.seed = seed;
            SCOPED_TRACE(testing::Message() << bpm << " BPM, seed " << seed);
            const PlayedTrack track = MakePlayedTrack(spec);
            AnalysisRun run;
            Analyze(track.samples, &run);
            ASSERT_TRUE(run.beatsOk);
            EXPECT_NEAR(run.results.GetTempo(), bpm, 0.05);
            const CVectorArray<INT64>& starts = run.results.MeasureStarts();
            ASSERT_GT(starts.GetCount(), 0);
            bool all = true;
            for (LONG i = 0; i < starts.GetCount(); ++i) {
                const double beats = (static_cast<double>(starts[i]) / kRate - spec.firstBeat) / track.beat;
                const bool onBeat = std::fabs(beats - std::round(beats)) <= 0.08;
                EXPECT_TRUE(onBeat) << "measure start " << beats << " beats from the first";
                all = all && onBeat;
            }
            ++tracks;
            onBeats += all ? 1 : 0;
        }
    }
    std::printf("  %d of %d tracks with every measure start on a beat\n", onBeats, tracks);
}
