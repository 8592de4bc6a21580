// Dance-like test tracks with a known tempo, first beat, bars and key, made at test time:
// drums (a kick whose pitch sweeps down to 45 Hz, claps on beats 2 and 4, off-beat hats), a
// bass line on the chord roots in off-beat eighths, chord pads of a diatonic progression that
// returns to the tonic (minor keys with the major V), optionally a melody with passing tones,
// a pad intro faded in before the first beat, an eight-bar breakdown without drums, a tuning
// away from 440 Hz, and a -60 dBFS noise floor. Variants: no kick (hats on every eighth and
// bright claps carry the beat over a bass drone, so the low band is flat), a short pickup note
// after digital silence before the first beat, and progressions that dwell on IV and V.
//
// Pads and melody are wavetable voices (one band-limited period per note, read with linear
// interpolation), so that many-harmonic timbres cost no more than sines. Mono float, nominal
// full scale 1.0, any sample rate, deterministic.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "TestSignals.h"

namespace cvtest {

enum class PadTimbre { Soft, Saw, Square, Piano, Guitar, Voice };

struct Chord {
    int root;  // semitones above the tonic
    int third; // 3 minor, 4 major
};

// Four-bar progressions, one chord a bar, each returning to the tonic when it repeats.
inline const std::vector<Chord>& MajorProgression(int i)
{
    static const std::vector<Chord> progressions[] = {
        {{0, 4}, {5, 4}, {7, 4}, {0, 4}},  // I IV V I
        {{0, 4}, {9, 3}, {5, 4}, {7, 4}},  // I vi IV V
        {{0, 4}, {7, 4}, {9, 3}, {5, 4}},  // I V vi IV
        {{0, 4}, {2, 3}, {7, 4}, {0, 4}},  // I ii V I
        // Dwelling on IV and V: the tonic holds one bar in four.
        {{0, 4}, {5, 4}, {5, 4}, {7, 4}},  // I IV IV V
        {{5, 4}, {7, 4}, {5, 4}, {0, 4}},  // IV V IV I
        {{0, 4}, {5, 4}, {7, 4}, {5, 4}},  // I IV V IV
        {{5, 4}, {5, 4}, {7, 4}, {0, 4}},  // IV IV V I
    };
    return progressions[i % 8];
}

inline const std::vector<Chord>& MinorProgression(int i)
{
    static const std::vector<Chord> progressions[] = {
        {{0, 3}, {5, 3}, {7, 4}, {0, 3}},  // i iv V i
        {{0, 3}, {8, 4}, {5, 3}, {7, 4}},  // i VI iv V
        {{0, 3}, {10, 4}, {8, 4}, {7, 4}}, // i VII VI V
        {{0, 3}, {3, 4}, {5, 3}, {7, 4}},  // i III iv V
        {{0, 3}, {5, 3}, {5, 3}, {7, 4}},  // i iv iv V
        {{5, 3}, {7, 4}, {5, 3}, {0, 3}},  // iv V iv i
        {{0, 3}, {5, 3}, {7, 3}, {5, 3}},  // i iv v iv
        {{5, 3}, {5, 3}, {7, 4}, {0, 3}},  // iv iv V i
    };
    return progressions[i % 8];
}

struct DanceSpec {
    double bpm = 124.0;
    int tonic = 0;           // pitch class, 0 = C
    bool minor = false;
    UINT rate = kRate;
    double seconds = 60.0;
    double intro = 0.0;      // pad faded in before the first beat, s (0: none)
    double offset = 0.0131;  // first beat when there is no intro, s (0: exactly at the start)
    bool breakdown = false;  // bars 8 .. 15 without drums
    int progression = 0;
    PadTimbre timbre = PadTimbre::Soft;
    bool melody = false;
    double tuningCents = 0.0; // the reference A away from 440 Hz
    bool kick = true;         // false: hats on every eighth, bright claps on 2 and 4, a bass drone
    double pickup = 0.0;      // a short note this long before the first beat, after digital silence (s)
    UINT64 seed = 1;
};

struct DanceTrack {
    std::vector<float> samples;
    double firstBeat = 0.0; // s
    double beat = 0.0;      // s per beat
    std::vector<double> bars; // s of every bar's first beat
};

namespace dance {

// Frequency of MIDI note m under the recipe's tuning.
inline double Midi(const DanceSpec& recipe, double m)
{
    return 440.0 * std::pow(2.0, (m - 69.0) / 12.0 + recipe.tuningCents / 1200.0);
}

inline size_t At(double seconds, UINT rate)
{
    return static_cast<size_t>(std::llround(std::max(0.0, seconds) * rate));
}

constexpr int kTableSize = 2048;

// One period of a band-limited wave with harmonic amplitudes a[k-1] below maxHz.
inline std::vector<float> MakeWavetable(double f, double maxHz, const std::vector<double>& a)
{
    std::vector<float> table(kTableSize + 1, 0.0f);
    for (size_t k = 1; k <= a.size() && k * f < maxHz; ++k) {
        if (a[k - 1] == 0.0)
            continue;
        for (int n = 0; n < kTableSize; ++n)
            table[n] += static_cast<float>(a[k - 1] * std::sin(kTwoPi * static_cast<double>(k * n) / kTableSize));
    }
    table[kTableSize] = table[0];
    return table;
}

// The same, kept for reuse: a track plays the same few notes over and over. Tables are keyed
// by the amplitudes and the number of harmonics below maxHz.
inline const std::vector<float>& Wavetable(double f, double maxHz, const std::vector<double>& a)
{
    static thread_local std::map<std::vector<double>, std::vector<float>> cache;
    std::vector<double> key(a.begin(), a.begin() + std::min<size_t>(a.size(), static_cast<size_t>(maxHz / f) + 1));
    for (size_t k = 1; k <= key.size(); ++k)
        if (k * f >= maxHz)
            key[k - 1] = 0.0;
    auto found = cache.find(key);
    if (found == cache.end())
        found = cache.emplace(key, MakeWavetable(f, maxHz, a)).first;
    return found->second;
}

inline std::vector<double> Harmonics(PadTimbre timbre, int count)
{
    std::vector<double> a(count, 0.0);
    for (int k = 1; k <= count; ++k) {
        switch (timbre) {
        case PadTimbre::Soft: a[k - 1] = k <= 3 ? 1.0 / k : 0.0; break;
        case PadTimbre::Saw: a[k - 1] = 1.0 / k; break;
        case PadTimbre::Square: a[k - 1] = k % 2 == 1 ? 1.0 / k : 0.0; break;
        case PadTimbre::Piano: a[k - 1] = 1.0 / std::pow(k, 1.6); break;
        case PadTimbre::Guitar: a[k - 1] = 1.0 / k; break;
        case PadTimbre::Voice: a[k - 1] = 1.0 / k; break;
        }
    }
    return a;
}

// A formant envelope (two resonances) over harmonic amplitudes: a voice-like vowel.
inline std::vector<double> Vowel(double f, double f1, double f2, int count)
{
    std::vector<double> a(count);
    for (int k = 1; k <= count; ++k) {
        const double h = k * f;
        const double r1 = 1.0 / (1.0 + std::pow((h - f1) / 90.0, 2.0));
        const double r2 = 0.6 / (1.0 + std::pow((h - f2) / 150.0, 2.0));
        a[k - 1] = (r1 + r2 + 0.02) / std::sqrt(static_cast<double>(k));
    }
    return a;
}

// Reads a wavetable at frequency f into s from start for length samples, times envelope(n).
template <typename Envelope>
void Play(std::vector<float>& s, size_t start, size_t length, double f, UINT rate,
          const std::vector<float>& table, Envelope envelope)
{
    Ensure(s, start + length);
    const double step = f * kTableSize / rate;
    double phase = 0.0;
    float* out = s.data() + start;
    for (size_t n = 0; n < length; ++n) {
        const int i = static_cast<int>(phase);
        const float t = static_cast<float>(phase - i);
        out[n] += (table[i] + t * (table[i + 1] - table[i])) * envelope(n);
        phase += step;
        if (phase >= kTableSize)
            phase -= kTableSize;
    }
}

// A pad note from at for duration s: soft attack and release (piano: struck and decaying).
inline void AddPadNote(std::vector<float>& s, const DanceSpec& recipe, double at, double duration,
                       double f, float gain, PadTimbre timbre, double fadeIn = 0.0)
{
    const UINT rate = recipe.rate;
    const size_t start = At(at, rate);
    const size_t length = At(duration, rate);
    const size_t attack = std::max<size_t>(1, At(timbre == PadTimbre::Piano ? 0.003 : 0.04, rate));
    const size_t release = std::max<size_t>(1, At(0.05, rate));
    const size_t fade = At(fadeIn, rate);
    const double pianoDecay = std::exp(-1.0 / (0.6 * rate));
    // Called for n = 0, 1, 2 ... in order: the decay and the vowel sweep advance by one factor
    // (one rotation) per sample.
    struct Envelope {
        size_t length, attack, release, fade;
        float gain;
        bool piano;
        double pianoDecay;
        double decay = 1.0;
        float operator()(size_t n)
        {
            double e = std::min(1.0, static_cast<double>(n) / attack);
            if (length - n < release)
                e = std::min(e, static_cast<double>(length - n) / release);
            if (piano) {
                e *= decay;
                decay *= pianoDecay;
            }
            if (n < fade)
                e *= static_cast<double>(n) / fade;
            return static_cast<float>(gain * e);
        }
    };
    const Envelope envelope{length, attack, release, fade, gain, timbre == PadTimbre::Piano, pianoDecay};
    if (timbre == PadTimbre::Voice) {
        // The vowel moves from "a" to "i" and back over the note: two tables crossfaded by
        // (1 +- cos) / 2, the cosine advanced by rotation.
        const std::vector<float>& a = Wavetable(f, 5000.0, Vowel(f, 750.0, 1200.0, 40));
        const std::vector<float>& i = Wavetable(f, 5000.0, Vowel(f, 300.0, 2200.0, 40));
        for (const double sign : {1.0, -1.0}) {
            Envelope e = envelope;
            const double c1 = std::cos(kTwoPi / static_cast<double>(length));
            const double s1 = std::sin(kTwoPi / static_cast<double>(length));
            double c = 1.0;
            double sn = 0.0;
            Play(s, start, length, f, rate, sign > 0 ? a : i, [&](size_t n) {
                const float v = e(n) * static_cast<float>(0.5 + 0.5 * sign * c);
                const double next = c * c1 - sn * s1;
                sn = sn * c1 + c * s1;
                c = next;
                return v;
            });
        }
        return;
    }
    const int count = timbre == PadTimbre::Soft ? 3 : 40;
    Envelope e = envelope;
    Play(s, start, length, f, rate, Wavetable(f, 5000.0, Harmonics(timbre, count)), [&](size_t n) { return e(n); });
}

// A chord (root-position triad, root between F3 and E4) for duration s.
inline void AddChord(std::vector<float>& pads, const DanceSpec& recipe, double at, double duration,
                     const Chord& chord, float gain, double fadeIn = 0.0)
{
    const int root = 53 + (recipe.tonic + chord.root + 7) % 12; // F3 .. E4
    if (recipe.timbre != PadTimbre::Guitar) {
        for (const int step : {0, chord.third, 7})
            AddPadNote(pads, recipe, at, duration, Midi(recipe, root + step), gain, recipe.timbre, fadeIn);
        return;
    }
    // A distorted guitar: the chord through a soft clipper, as an amplifier would drive it.
    std::vector<float> chordSamples;
    for (const int step : {0, chord.third, 7})
        AddPadNote(chordSamples, recipe, 0.0, duration, Midi(recipe, root + step), 1.0f, PadTimbre::Saw, fadeIn);
    const size_t start = At(at, recipe.rate);
    Ensure(pads, start + chordSamples.size());
    for (size_t n = 0; n < chordSamples.size(); ++n)
        pads[start + n] += static_cast<float>(gain * 1.5 * std::tanh(2.0 * chordSamples[n]));
}

// A kick at `at`: a sine sweeping from 150 Hz down to 45 Hz with a 180 ms decay and a click.
inline void AddSweptKick(std::vector<float>& s, double at, float gain, UINT rate, Rng& rng)
{
    const size_t first = At(at, rate);
    const size_t length = At(0.4, rate);
    Ensure(s, first + length);
    const size_t click = At(0.002, rate);
    const double sweepStep = std::exp(-1.0 / (0.035 * rate));
    const double decayStep = std::exp(-1.0 / (0.18 * rate));
    double sweep = 1.0;
    double decay = gain;
    double phase = 0.0;
    for (size_t n = 0; n < length; ++n) {
        phase += kTwoPi * (45.0 + 105.0 * sweep) / rate;
        double v = std::sin(phase) * decay;
        if (n < click)
            v += gain * 0.4 * rng.Uniform();
        s[first + n] += static_cast<float>(v);
        sweep *= sweepStep;
        decay *= decayStep;
    }
}

// Noise with an exponential decay; differenced (bright) for hats, plain for claps.
inline void AddNoiseHit(std::vector<float>& s, double at, double seconds, double tau, float gain,
                        bool bright, UINT rate, Rng& rng)
{
    const size_t first = At(at, rate);
    const size_t length = At(seconds, rate);
    Ensure(s, first + length);
    const double decayStep = std::exp(-1.0 / (tau * rate));
    double decay = gain;
    double previous = 0.0;
    double low = 0.0;
    for (size_t n = 0; n < length; ++n) {
        const double white = rng.Uniform();
        double v = bright ? white - previous : white;
        if (!bright) {
            // A gentle band: remove the lows with a one-pole high-pass.
            low += 0.05 * (v - low);
            v -= low;
        }
        previous = white;
        s[first + n] += static_cast<float>(v * decay);
        decay *= decayStep;
    }
}

} // namespace dance

inline DanceTrack MakeDanceTrack(const DanceSpec& recipe)
{
    using namespace dance;
    DanceTrack out;
    const UINT rate = recipe.rate;
    const size_t total = At(recipe.seconds, rate);
    out.samples.assign(total, 0.0f);
    std::vector<float>& s = out.samples;
    Rng rng(recipe.seed * 0x9E3779B97F4A7C15ull + 7);
    const double beat = 60.0 / recipe.bpm;
    out.beat = beat;
    out.firstBeat = recipe.intro > 0.0 ? recipe.intro : recipe.offset;
    const std::vector<Chord>& progression =
        recipe.minor ? MinorProgression(recipe.progression) : MajorProgression(recipe.progression);

    // The intro: the tonic chord fading in up to the first beat.
    if (recipe.intro > 0.0)
        AddChord(s, recipe, 0.0, recipe.intro + 0.02, progression[0], 0.05f, recipe.intro);

    // Without a kick, a bass drone on the tonic from the start to the end keeps the low band
    // flat.
    if (!recipe.kick) {
        const double droneHz = Midi(recipe, 28 + (recipe.tonic + 8) % 12);
        Play(s, 0, total, droneHz, rate,
             Wavetable(droneHz, 2000.0, {1.0, 0.5, 0.25, 0.12}), [](size_t n) { return n < 200 ? 0.25f * n / 200.0f : 0.25f; });
    }

    // Scale of the key for the melody (harmonic minor's raised seventh only over V).
    static const int kMajor[7] = {0, 2, 4, 5, 7, 9, 11};
    static const int kMinor[7] = {0, 2, 3, 5, 7, 8, 10};
    int melodyDegree = 7; // an octave above the tonic
    const double end = recipe.seconds - 0.5;
    for (int bar = 0;; ++bar) {
        const double t = out.firstBeat + bar * 4 * beat;
        if (t + 4 * beat > end)
            break;
        out.bars.push_back(t);
        const Chord chord = progression[bar % progression.size()];
        AddChord(s, recipe, t, 4 * beat, chord, 0.05f);
        const bool drums = !(recipe.breakdown && bar >= 8 && bar < 16);
        // Bass on the chord root, E1 .. D#2: off-beat eighths, or below 100 BPM (where a bass
        // moving in eighths reads as double time) on beats 1 and 3.
        const double bassHz = Midi(recipe, 28 + (recipe.tonic + chord.root + 8) % 12);
        const std::vector<float>& bassTable = Wavetable(bassHz, 2000.0, {1.0, 0.5, 0.25, 0.12});
        const bool offBeatBass = recipe.bpm >= 100.0;
        auto bassEnvelope = [](size_t n) { return n < 200 ? 0.25f * n / 200.0f : 0.25f; };
        for (int b = 0; b < 4; ++b) {
            const double at = t + b * beat;
            if (recipe.kick && (offBeatBass || b % 2 == 0))
                Play(s, At(offBeatBass ? at + beat / 2 : at, rate), At(offBeatBass ? beat / 2 - 0.01 : 1.5 * beat, rate),
                     bassHz, rate, bassTable, bassEnvelope);
            if (!drums)
                continue;
            if (recipe.kick)
                AddSweptKick(s, at, 0.7f, rate, rng);
            else
                AddNoiseHit(s, at, 0.06, 0.015, 0.12f, true, rate, rng);
            AddNoiseHit(s, at + beat / 2, 0.06, 0.015, 0.12f, true, rate, rng);
            if (b == 1 || b == 3)
                for (int k = 0; k < 3; ++k)
                    AddNoiseHit(s, at + k * 0.01, 0.15, k == 2 ? 0.05 : 0.008, 0.2f, !recipe.kick, rate, rng);
        }
        if (recipe.melody) {
            // Eighth notes walking the scale: chord tones on the beats, passing tones between.
            for (int e = 0; e < 8; ++e) {
                const int stepDir = static_cast<int>(rng.Next() % 3) - 1;
                melodyDegree = std::clamp(melodyDegree + stepDir, 4, 12);
                int pc = recipe.minor ? kMinor[melodyDegree % 7] : kMajor[melodyDegree % 7];
                if (recipe.minor && chord.root == 7 && pc == 10)
                    pc = 11;
                const double f = Midi(recipe, 72 + recipe.tonic + pc + 12 * (melodyDegree / 7) - 12);
                AddPadNote(s, recipe, t + e * beat / 2, beat / 2, f, 0.04f, PadTimbre::Piano);
            }
        }
    }
    s.resize(total);
    // The noise floor, -60 dBFS RMS.
    const double amplitude = 0.001 * std::sqrt(3.0);
    for (float& v : s)
        v += static_cast<float>(amplitude * rng.Uniform());
    if (recipe.pickup > 0.0) {
        // Digital silence, then a short piano note (the tonic an octave above the pads' range)
        // the pickup's length before the first beat.
        const double at = out.firstBeat - recipe.pickup;
        std::fill(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(At(at, rate)), 0.0f);
        AddPadNote(s, recipe, at, std::min(0.1, recipe.pickup), Midi(recipe, 72 + recipe.tonic), 0.1f, PadTimbre::Piano);
        s.resize(total);
    }
    return out;
}

} // namespace cvtest
