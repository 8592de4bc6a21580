// What a track analysis computes on the way to its result record and cache file: the two
// envelopes of the feed, the waveform overview, the eighth-note beat grid and the pitch-class
// energy the key was estimated from. The developer
// tools and the tests ask for it; the analysis service does not.
#pragma once

#include "CPfBeatList.h"
#include "CPfPcmThumbnail.h"
#include "WinTypes.h"

struct PROFILE_TRACK_DETAIL {
    CPfPcmThumbnail spectral; // 44100 Hz, 256 frames per value
    CPfPcmThumbnail bass;     // the same layout
    CPfPcmThumbnail overview; // the peak-held spectral envelope the cache file stores
    CPfBeatList grid;         // 44100 Hz
    INT64 analysedFrames = 0; // whole blocks fed, at 44100 Hz
    BOOL fed = FALSE;         // the feed completed
    BOOL beatsOk = FALSE;     // the tempo and beat stages completed
    float tuningCents = 0.0f; // the tuning reference's distance from 440 Hz
    float pitchClasses[12] = {}; // pitch-class energy, C .. B
};
