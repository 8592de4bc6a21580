// Test tracks played as a band plays rather than as a sequencer does: every hit a little early or
// late, louder or softer, off-beat eighths swung, the beat wandering slowly around the steady
// grid (a drummer without a click track: the average tempo stays exact), breakdowns without
// drums, and optionally no kick (hats and snares carry the beat over a held bass or over short
// bass notes at random eighths). Built from the voices of
// DanceTracks.h. Mono float at 44100 Hz, deterministic.
#pragma once

#include <cmath>
#include <vector>

#include "DanceTracks.h"

namespace cvtest {

struct PlayedSpec {
    double bpm = 140.0;
    double seconds = 220.0;
    double firstBeat = 0.25;  // s
    double jitter = 0.006;    // each hit early or late by up to this much, s
    double swing = 0.0;       // off-beat eighths late by this share of an eighth
    double wander = 0.0;      // the beat drifts around the steady grid by up to this much, s
    bool kick = true;         // false: hats and snares carry the beat over a held bass
    bool sixteenths = false;  // hats in sixteenths
    int breakdownEvery = 0;   // every so many bars, four bars without drums (0: none)
    bool looseBass = false;   // without a kick: short bass notes at random eighths of the bar, not a drone
    int tonic = 9;
    bool minor = true;
    UINT64 seed = 1;
};

struct PlayedTrack {
    std::vector<float> samples;
    double beat = 0.0;          // s per beat at the average tempo
    std::vector<double> beats;  // s of every beat as played
};

inline PlayedTrack MakePlayedTrack(const PlayedSpec& spec)
{
    using namespace dance;
    PlayedTrack out;
    const size_t total = At(spec.seconds, kRate);
    out.samples.assign(total, 0.0f);
    std::vector<float>& s = out.samples;
    Rng rng(spec.seed * 0x9E3779B97F4A7C15ull + 11);
    const double beat = 60.0 / spec.bpm;
    out.beat = beat;
    DanceSpec voice;
    voice.tonic = spec.tonic;
    voice.minor = spec.minor;
    voice.rate = kRate;
    const std::vector<Chord>& progression = spec.minor ? MinorProgression(1) : MajorProgression(1);
    // Beat b as played: the steady grid plus a slow wander (one cycle in 48 bars).
    auto beatAt = [&](double b) {
        return spec.firstBeat + b * beat + spec.wander * std::sin(kTwoPi * b / 192.0);
    };
    auto jitter = [&]() { return spec.jitter * rng.Uniform(); };
    auto velocity = [&]() { return static_cast<float>(0.8 + 0.2 * rng.Uniform()); };
    const double end = spec.seconds - 1.0;
    if (!spec.kick && !spec.looseBass) {
        const double droneHz = Midi(voice, 28 + (spec.tonic + 8) % 12);
        Play(s, 0, total, droneHz, kRate, Wavetable(droneHz, 2000.0, {1.0, 0.5, 0.25, 0.12}),
             [](size_t n) { return n < 200 ? 0.2f * n / 200.0f : 0.2f; });
    }
    for (int bar = 0;; ++bar) {
        const double t = beatAt(4.0 * bar);
        if (beatAt(4.0 * bar + 4.0) > end)
            break;
        const Chord chord = progression[bar % progression.size()];
        AddChord(s, voice, t, beatAt(4.0 * bar + 4.0) - t, chord, 0.05f);
        const bool drums = spec.breakdownEvery == 0 || bar % spec.breakdownEvery >= 4 || bar < 4;
        const double bassHz = Midi(voice, 28 + (spec.tonic + chord.root + 8) % 12);
        const std::vector<float>& bassTable = Wavetable(bassHz, 2000.0, {1.0, 0.5, 0.25, 0.12});
        for (int b = 0; b < 4; ++b) {
            const double at = beatAt(4.0 * bar + b);
            out.beats.push_back(at);
            const double eighth = beatAt(4.0 * bar + b + 0.5) - at;
            if (!spec.kick && spec.looseBass && b == 0) {
                // One short note a bar at a random eighth: rises the low band votes for at no
                // steady phase.
                const double bassAt = at + eighth * static_cast<double>(rng.Next() % 8);
                Play(s, At(bassAt, kRate), At(0.9 * eighth, kRate), bassHz, kRate, bassTable,
                     [](size_t n) { return n < 200 ? 0.3f * n / 200.0f : 0.3f; });
            }
            if (spec.kick) {
                const double bassAt = at + eighth * (1.0 + spec.swing) + jitter();
                Play(s, At(bassAt, kRate), At(0.8 * eighth, kRate), bassHz, kRate, bassTable,
                     [](size_t n) { return n < 200 ? 0.25f * n / 200.0f : 0.25f; });
            }
            if (!drums)
                continue;
            if (spec.kick)
                AddSweptKick(s, at + jitter(), 0.7f * velocity(), kRate, rng);
            if (b == 1 || b == 3)
                for (int k = 0; k < 3; ++k)
                    AddNoiseHit(s, at + jitter() + k * 0.01, 0.15, k == 2 ? 0.05 : 0.008, 0.2f * velocity(),
                                !spec.kick, kRate, rng);
            const int hats = spec.sixteenths ? 4 : 2;
            for (int h = 0; h < hats; ++h) {
                double position = h * 2.0 / hats; // in eighths
                if (!spec.sixteenths && h == 1)
                    position += spec.swing;
                AddNoiseHit(s, at + position * eighth + jitter(), 0.06, 0.015,
                            (h == 0 ? 0.14f : 0.09f) * velocity(), true, kRate, rng);
            }
        }
    }
    s.resize(total);
    const double amplitude = 0.001 * std::sqrt(3.0);
    for (float& v : s)
        v += static_cast<float>(amplitude * rng.Uniform());
    return out;
}

} // namespace cvtest
