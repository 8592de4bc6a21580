// Test audio for the tempo, beat, note and key analysis, made at test time: kick-and-bass
// patterns at a known tempo (beats not on block boundaries, an accented first beat, silence or a
// quiet opening before the music, noise at a given signal-to-noise ratio), bass lines of notes
// with harmonics under chord pads, and a run of a signal through the track analysis itself
// (CProfileBuilder::AnalyzeTrack over a reader of the signal).
//
// Everything is mono float at 44100 Hz, nominal full scale 1.0, deterministic.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "CPfBeatList.h"
#include "CPfNoteDetector.h"
#include "CPfPcmThumbnail.h"
#include "CPfSpecEngBuilder.h"
#include "CProfResults.h"
#include "CProfileBuilder.h"
#include "CCVString.h"
#include "IPcmReader.h"
#include "IProfileItem.h"
#include "ProfileTrackDetail.h"

namespace cvtest {

constexpr UINT kRate = 44100;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// xorshift64*: the same noise on every run and platform.
class Rng {
public:
    explicit Rng(UINT64 seed = 0x9E3779B97F4A7C15ull) : m_state(seed ? seed : 1) {}
    UINT64 Next()
    {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return m_state * 0x2545F4914F6CDD1Dull;
    }
    // Uniform in [-1, 1).
    double Uniform() { return static_cast<double>(Next() >> 11) / 4503599627370496.0 - 1.0; }

private:
    UINT64 m_state;
};

// Equal-tempered frequency of bass candidate index (0 = C1 .. 23 = B2; A1 = 55 Hz at 9); other
// indices continue the scale (24 = C3 ...).
inline double NoteFrequency(int index)
{
    return 55.0 * std::pow(2.0, (index - 9) / 12.0);
}

inline void Ensure(std::vector<float>& s, size_t samples)
{
    if (s.size() < samples)
        s.resize(samples, 0.0f);
}

// A kick drum at time at (s): a sine falling from 150 Hz to 50 Hz with a 120 ms decay, plus a
// 3 ms click that marks the onset across the spectrum.
inline void AddKick(std::vector<float>& s, double at, float gain, Rng& rng)
{
    const size_t first = static_cast<size_t>(std::llround(at * kRate));
    const size_t length = static_cast<size_t>(0.35 * kRate);
    Ensure(s, first + length);
    float* out = s.data() + first;
    const size_t clickLength = static_cast<size_t>(0.003 * kRate);
    // exp(-t / 0.03) and exp(-t / 0.12) advanced by one factor per sample.
    const double sweepStep = std::exp(-1.0 / (0.03 * kRate));
    const double decayStep = std::exp(-1.0 / (0.12 * kRate));
    double sweep = 1.0;
    double decay = gain;
    double phase = 0.0;
    for (size_t n = 0; n < length; ++n) {
        phase += kTwoPi * (50.0 + 100.0 * sweep) / kRate;
        double v = std::sin(phase) * decay;
        if (n < clickLength)
            v += gain * 0.5 * rng.Uniform() * (1.0 - static_cast<double>(n) / clickLength);
        out[n] += static_cast<float>(v);
        sweep *= sweepStep;
        decay *= decayStep;
    }
}

// A closed hi-hat: differenced white noise with a 20 ms decay (no energy in the bass).
inline void AddHat(std::vector<float>& s, double at, float gain, Rng& rng)
{
    const size_t first = static_cast<size_t>(std::llround(at * kRate));
    const size_t length = static_cast<size_t>(0.08 * kRate);
    Ensure(s, first + length);
    float* out = s.data() + first;
    const double decayStep = std::exp(-1.0 / (0.02 * kRate));
    double decay = gain * 0.5;
    double previous = 0.0;
    for (size_t n = 0; n < length; ++n) {
        const double white = rng.Uniform();
        out[n] += static_cast<float>((white - previous) * decay);
        previous = white;
        decay *= decayStep;
    }
}

// A note of frequency f (Hz) with three harmonics (1, 1/2, 1/3), 5 ms attack and 30 ms release.
inline void AddTone(std::vector<float>& s, double at, double duration, double f, float gain)
{
    const size_t first = static_cast<size_t>(std::llround(at * kRate));
    const size_t length = static_cast<size_t>(duration * kRate);
    Ensure(s, first + length);
    float* out = s.data() + first;
    const size_t attack = static_cast<size_t>(0.005 * kRate);
    const size_t release = static_cast<size_t>(0.03 * kRate);
    // sin(w n) and cos(w n) by rotation; the harmonics from the double- and triple-angle forms.
    const double c1 = std::cos(kTwoPi * f / kRate);
    const double s1 = std::sin(kTwoPi * f / kRate);
    double sn = 0.0;
    double cn = 1.0;
    for (size_t n = 0; n < length; ++n) {
        const double second = 2.0 * sn * cn;
        const double third = sn * (3.0 - 4.0 * sn * sn);
        double envelope = 1.0;
        if (n < attack)
            envelope = static_cast<double>(n) / attack;
        if (length - n < release)
            envelope = std::min(envelope, static_cast<double>(length - n) / release);
        out[n] += static_cast<float>(gain * 0.6 * (sn + 0.5 * second + third / 3.0) * envelope);
        const double next = sn * c1 + cn * s1;
        cn = cn * c1 - sn * s1;
        sn = next;
    }
}

// Root-position triad of the chord whose root is pitch class root and whose third is third
// semitones above it (3 minor, 4 major), voiced in the octave above C3 (130.8 Hz): well above
// the bass detector's 120 Hz low-pass.
inline void AddChordPad(std::vector<float>& s, double at, double duration, int root, int third, float gain)
{
    for (const int step : {0, third, 7})
        AddTone(s, at, duration, NoteFrequency(24 + root + step), gain / 3);
}

// White noise whose RMS is snrDb below the RMS of the signal.
inline void AddNoise(std::vector<float>& s, double snrDb, Rng& rng)
{
    double energy = 0.0;
    for (const float v : s)
        energy += static_cast<double>(v) * v;
    const double rms = std::sqrt(energy / static_cast<double>(s.size()));
    // Uniform noise in [-a, a) has an RMS of a / sqrt(3).
    const double amplitude = rms / std::pow(10.0, snrDb / 20.0) * std::sqrt(3.0);
    for (float& v : s)
        v += static_cast<float>(amplitude * rng.Uniform());
}

// A four-on-the-floor pattern: a kick on every beat, a hi-hat on every off-beat, a bass note
// (A1 or E1, two per bar) on beats 1 and 3. The first beat of every bar is accented: a louder
// kick and the longer bass note.
struct KickBassSpec {
    double bpm = 120.0;
    double seconds = 32.0;       // total length, silence included
    double offset = 0.0131;      // first beat after the silence, s (not on a block boundary)
    double silence = 0.0;        // leading silence, s
    int quietBars = 0;           // bars at the start with only quiet hi-hats
    bool accentFirstBeat = true;
    double snrDb = -1.0;         // noise below the signal, dB; negative: none
};

struct KickBassSignal {
    std::vector<float> samples;
    std::vector<double> beats;  // seconds of every beat (quarter note)
    std::vector<double> bars;   // seconds of every bar's first beat
};

inline KickBassSignal MakeKickAndBass(const KickBassSpec& spec)
{
    KickBassSignal out;
    out.samples.assign(static_cast<size_t>(spec.seconds * kRate), 0.0f);
    Rng rng(0x1234567ull + static_cast<UINT64>(spec.bpm * 1000));
    const double beat = 60.0 / spec.bpm;
    const double start = spec.silence + spec.offset;
    // Leave room for the last note's tail inside the signal.
    const double end = spec.seconds - 0.4;
    for (int k = 0;; ++k) {
        const double t = start + k * beat;
        if (t > end)
            break;
        out.beats.push_back(t);
        const int inBar = k % 4;
        if (inBar == 0)
            out.bars.push_back(t);
        const bool quiet = k / 4 < spec.quietBars;
        if (quiet) {
            AddHat(out.samples, t + beat / 2, 0.01f, rng);
            continue;
        }
        const bool accent = spec.accentFirstBeat && inBar == 0;
        AddKick(out.samples, t, accent ? 0.8f : 0.45f, rng);
        AddHat(out.samples, t + beat / 2, 0.15f, rng);
        if (inBar == 0)
            AddTone(out.samples, t, 1.5 * beat, NoteFrequency(9), accent ? 0.5f : 0.3f);
        if (inBar == 2)
            AddTone(out.samples, t, beat, NoteFrequency(4), 0.25f);
    }
    out.samples.resize(static_cast<size_t>(spec.seconds * kRate));
    if (spec.snrDb >= 0)
        AddNoise(out.samples, spec.snrDb, rng);
    return out;
}

// A bass line: each note (candidate index 0..23) held for noteSeconds, with a chord pad above it
// when chords holds a (root, third) pair per note (third 0: no pad).
struct ChordTone {
    int root = 0;
    int third = 0;
};

inline std::vector<float> MakeBassLine(const std::vector<int>& notes, double noteSeconds,
                                       const std::vector<ChordTone>& chords = {})
{
    std::vector<float> s(static_cast<size_t>((notes.size() * noteSeconds + 0.1) * kRate), 0.0f);
    for (size_t k = 0; k < notes.size(); ++k) {
        const double at = k * noteSeconds;
        AddTone(s, at, noteSeconds, NoteFrequency(notes[k]), 0.5f);
        if (k < chords.size() && chords[k].third != 0)
            AddChordPad(s, at, noteSeconds, chords[k].root, chords[k].third, 0.3f);
    }
    return s;
}

// A mono float PCM reader over a sample vector, for the note detector's envelope sizing.
class CTestPcmReader : public IPcmReader {
public:
    explicit CTestPcmReader(const std::vector<float>& samples) : m_samples(samples) {}
    virtual ~CTestPcmReader() = default;

    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        if (ppv)
            *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_count; }
    // Lives on the test's stack: never deletes itself.
    ULONG Release() override { return --m_count; }
    HRESULT Open(const WCHAR*, BOOL) override { return S_OK; }
    HRESULT GetFormat(WAVEFORMATEX* format, DWORD* bitsPerSecond) override
    {
        if (format == nullptr)
            return E_POINTER;
        format->wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        format->nChannels = 1;
        format->nSamplesPerSec = kRate;
        format->nAvgBytesPerSec = kRate * 4;
        format->nBlockAlign = 4;
        format->wBitsPerSample = 32;
        format->cbSize = 0;
        if (bitsPerSecond)
            *bitsPerSecond = kRate * 32;
        return S_OK;
    }
    HRESULT HasLength() override { return S_OK; }
    HRESULT GetLengthBytes(INT64* bytes) override
    {
        *bytes = static_cast<INT64>(m_samples.size()) * 4;
        return S_OK;
    }
    HRESULT GetLengthFrames(INT64* frames) override
    {
        *frames = static_cast<INT64>(m_samples.size());
        return S_OK;
    }
    HRESULT GetSampleRate(DWORD* rate) override
    {
        *rate = m_rate != 0 ? m_rate : 1;
        return m_rate != 0 ? S_OK : E_FAIL;
    }
    HRESULT Read(void* buffer, INT64 position, DWORD count) override
    {
        const INT64 size = static_cast<INT64>(m_samples.size()) * 4;
        if (position < 0 || position > size)
            return E_FAIL;
        const INT64 n = std::min<INT64>(count, size - position);
        std::memset(buffer, 0, count);
        std::memcpy(buffer, reinterpret_cast<const BYTE*>(m_samples.data()) + position, static_cast<size_t>(n));
        return S_OK;
    }
    HRESULT Close() override { return S_OK; }
    HRESULT GetSeekTable(BYTE*, DWORD*) override { return E_NOTIMPL; }
    HRESULT NeedsSeekTable() override { return E_NOTIMPL; }
    HRESULT SetSeekTable(const BYTE*, DWORD) override { return E_NOTIMPL; }

    // A rate of 0 makes the reader report an unknown rate, as readers do: 1 and E_FAIL.
    void SetRate(DWORD rate) { m_rate = rate; }

private:
    const std::vector<float>& m_samples;
    ULONG m_count = 1;
    DWORD m_rate = kRate;
};

// A library item over a generated signal: the track analysis opens the reader it was given.
class CTestProfileItem : public IProfileItem {
public:
    explicit CTestProfileItem(IPcmReader* reader, const WCHAR* path = u"signal.wav") : m_reader(reader), m_path(path) {}
    virtual ~CTestProfileItem() = default;
    BOOL OpenPcmReader(IPcmReader** reader, BOOL) override
    {
        *reader = m_reader;
        if (m_reader == nullptr)
            return FALSE;
        m_reader->AddRef();
        return TRUE;
    }
    LONG GetCatalogId() const override { return 1; }
    void GetFileName(CCVString* out) const override { *out = m_path; }
    int GetMusicFileIdValue(CMusicFileId*) const override { return 0; }
    HRESULT GetDuration(INT64*) override { return E_NOTIMPL; }

private:
    IPcmReader* m_reader;
    CCVString m_path;
};

// The envelopes, grid, overview and results of one signal, analysed by the track analysis.
struct AnalysisRun : PROFILE_TRACK_DETAIL {
    CProfResults results;
};

// Runs the signal through the product's track analysis (CProfileBuilder::AnalyzeTrack, no
// cache file): every whole 256-sample block into the note detector, the fingerprint builder
// and the spectral energy, then key, tempo and beats. The beat stages always run, as in the
// product; with beats false a test only reads what comes before them.
inline void Analyze(const std::vector<float>& samples, AnalysisRun* run, bool beats = true)
{
    (void)beats;
    CTestPcmReader reader(samples);
    CTestProfileItem item(&reader);
    CProfileBuilder builder;
    builder.AnalyzeTrack(nullptr, &item, nullptr, &run->results, nullptr, nullptr, run);
}

} // namespace cvtest
