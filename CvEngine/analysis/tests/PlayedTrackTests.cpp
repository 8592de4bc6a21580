// The whole analysis on tracks played as a band plays (PlayedTracks.h): hits early and late,
// swung off-beats, a beat that wanders slowly around the steady grid, breakdowns without drums.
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
