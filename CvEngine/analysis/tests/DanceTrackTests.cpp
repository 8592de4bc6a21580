// The whole analysis on dance-like tracks with a known tempo, first beat, bars and key
// (DanceTracks.h): 24 tracks over all 24 keys and 85 .. 160 BPM, half with a pad faded in
// before the first beat, some with a breakdown, a quarter starting exactly on a beat, half at
// 48000 Hz through a wave file and the format converter, and a few through MP3 (lame) and FLAC
// (flac); then 24 more with varied timbres, melodies with passing tones and tunings away from
// 440 Hz for the key alone. Tracks are made and analysed on first use and shared by the cases of
// one process (CTest runs every case in a process of its own, so each makes only the tracks it
// reads; the main set's beat checks run in three shards side by side). Each case prints its
// table of errors. Further sets: 24 keys whose progressions dwell on IV and V, tracks without a
// kick, and tracks with a pickup note after silence.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CLocalCoCreate.h"
#include "CPcmFmtConverter.h"
#include "CPfChromaBuilder.h"
#include "CWaveReader.h"
#include "DanceTracks.h"
#include "CPfKeyMap.h"
#include "KeyProfiles.h"
#include "MeasureGrid.h"
#include "TestTools.h"
#include "TrackRegions.h"
#include "Utf.h"

extern char** environ;

using namespace cvtest;
namespace fs = std::filesystem;

namespace {

const char* const kKeyNames[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};

std::string KeyName(int tonic, bool minor)
{
    return std::string(kKeyNames[((tonic % 12) + 12) % 12]) + (minor ? "m" : "");
}

// 0..23: major keys 0..11, minor keys 12..23.
int KeyIndex(int tonic, bool minor)
{
    return ((tonic % 12) + 12) % 12 + (minor ? 12 : 0);
}

// Exact, a fifth away in the same mode, or the relative key.
enum class KeyMatch { Exact, Related, Wrong };

KeyMatch MatchKey(int tonic, bool minor, WORD key, WORD mode)
{
    if (mode == kKeyModeNone)
        return KeyMatch::Wrong;
    const bool answeredMinor = mode == kKeyModeMinor;
    const int d = ((static_cast<int>(key) - tonic) % 12 + 12) % 12;
    if (answeredMinor == minor)
        return d == 0 ? KeyMatch::Exact : (d == 7 || d == 5) ? KeyMatch::Related : KeyMatch::Wrong;
    // Relative: the minor tonic three semitones below the major one.
    return (minor ? d == 3 : d == 9) ? KeyMatch::Related : KeyMatch::Wrong;
}

using testtools::RunTool;

// A canonical 16-bit mono wave file, written byte by byte from the format's layout.
void WriteWave16(const std::string& path, const std::vector<float>& s, UINT rate)
{
    std::vector<BYTE> out;
    auto put = [&out](UINT64 v, int n) {
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    const UINT64 dataBytes = s.size() * 2;
    out.reserve(44 + dataBytes);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put(36 + dataBytes, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put(dataBytes, 4);
    for (const float v : s)
        put(static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f))), 2);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                               static_cast<std::streamsize>(out.size()));
}

// The file decoded by the reader its extension calls for (wave: CWaveReader, mp3: Mp3Source,
// others: DShowSource) and converted to the analysis signal (mono float at 44100 Hz) by the
// format converter in 0x6000-byte reads, as the track analysis does. Empty on failure.
std::vector<float> DecodeForAnalysis(const std::string& path)
{
    constexpr CLSID kMp3Source = {0x149F1A4E, 0x544C, 0x4A9F, {0x83, 0x60, 0xA4, 0x8D, 0x64, 0x8F, 0x91, 0x68}};
    constexpr CLSID kDShowSource = {0x782EF4A4, 0x409D, 0x4BA1, {0x84, 0x9F, 0x5C, 0x17, 0xB9, 0x03, 0x6E, 0x36}};
    IPcmReader* reader = nullptr;
    const std::string ext = fs::path(path).extension().string();
    if (ext == ".wav") {
        reader = new CWaveReader();
    } else {
        void* object = nullptr;
        if (FAILED(g_localCoCreate.CreateInstance(ext == ".mp3" ? kMp3Source : kDShowSource, IID_IPcmReader, &object)))
            return {};
        reader = static_cast<IPcmReader*>(object);
    }
    std::vector<float> out;
    const std::u16string wide = Utf8ToUtf16(path);
    WAVEFORMATEX format{};
    INT64 bytes = 0;
    if (reader->Open(reinterpret_cast<const WCHAR*>(wide.c_str()), TRUE) == S_OK &&
        reader->GetFormat(&format, nullptr) == S_OK && reader->GetLengthBytes(&bytes) == S_OK &&
        format.nBlockAlign > 0) {
        WAVEFORMATEX analysis{};
        analysis.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        analysis.nChannels = 1;
        analysis.nSamplesPerSec = kRate;
        analysis.nAvgBytesPerSec = kRate * 4;
        analysis.nBlockAlign = 4;
        analysis.wBitsPerSample = 32;
        CPcmFmtConverter converter;
        if (converter.SetInputFormat(&format) && converter.SetOutputFormat(&analysis) &&
            SUCCEEDED(converter.Prepare())) {
            const DWORD readBytes = 0x6000 - 0x6000 % format.nBlockAlign;
            std::vector<BYTE> input(readBytes);
            std::vector<float> converted(0x60000 / 4);
            for (INT64 position = 0; position < bytes;) {
                const DWORD count = static_cast<DWORD>(std::min<INT64>(readBytes, bytes - position));
                if (FAILED(reader->Read(input.data(), position, count)))
                    break;
                const int produced = converter.Convert(input.data(), count, converted.data(), 0x60000, FALSE);
                out.insert(out.end(), converted.begin(), converted.begin() + produced);
                position += count;
            }
        }
    }
    reader->Close();
    reader->Release();
    return out;
}

std::string ScratchFolder()
{
    const char* base = std::getenv("CV_TEST_TMP");
    const fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(root);
    std::string folder = (root / "dance-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr)
        return {};
    return folder;
}

struct Measured {
    bool ok = false;
    float bpm = 0.0f;
    double firstBeat = 0.0; // s
    std::vector<double> measureStarts;
    WORD key = 0;
    WORD mode = 0;
    float tuningCents = 0.0f;
    float pitchClasses[12] = {};
};

// The key alone needs only the pitch-class energy: the other parts of the feed are left out.
void AnalyzeKeyOnly(const std::vector<float>& signal, AnalysisRun* run)
{
    CPfChromaBuilder chroma;
    for (size_t k = 0; k + 256 <= signal.size(); k += 256)
        chroma.AddSamples(256, signal.data() + k);
    chroma.Finish();
    run->tuningCents = chroma.GetTuningCents();
    for (int pc = 0; pc < 12; ++pc)
        run->pitchClasses[pc] = chroma.GetPitchClass(pc);
    CProfileBuilder builder;
    builder.EstimateKey(nullptr, nullptr, &chroma, &run->results);
}

Measured Measure(const std::vector<float>& signal, bool beats)
{
    Measured m;
    AnalysisRun run;
    if (beats)
        Analyze(signal, &run, true);
    else
        AnalyzeKeyOnly(signal, &run);
    m.ok = !beats || run.beatsOk;
    m.bpm = run.results.GetTempo();
    m.firstBeat = static_cast<double>(run.results.GetFirstBeat()) / kRate;
    const CVectorArray<INT64>& starts = run.results.MeasureStarts();
    for (LONG i = 0; i < starts.GetCount(); ++i)
        m.measureStarts.push_back(static_cast<double>(starts[i]) / kRate);
    m.key = run.results.GetKeyValue();
    m.mode = run.results.GetMode();
    m.tuningCents = run.tuningCents;
    std::copy(std::begin(run.pitchClasses), std::end(run.pitchClasses), m.pitchClasses);
    return m;
}

// How a track reaches the analysis.
enum class Route { Memory, Wave, Mp3, Flac };

const char* RouteName(Route r)
{
    switch (r) {
    case Route::Memory: return "float";
    case Route::Wave: return "wav";
    case Route::Mp3: return "mp3";
    case Route::Flac: return "flac";
    }
    return "?";
}

struct TrackResult {
    DanceSpec recipe;
    Route route = Route::Memory;
    DanceTrack truth;
    Measured measured;
    bool decoded = true;
    // Errors.
    double tempoError = 0.0;
    double phaseError = 0.0;   // beats, first beat against the nearest true beat
    double beatsLate = 0.0;    // whole beats between the true first beat and the reported one
    int measureStarts = 0;
    int measureStartsOnBars = 0;
    KeyMatch key = KeyMatch::Wrong;
};

void Score(TrackResult* r)
{
    const double beat = r->truth.beat;
    r->tempoError = r->measured.bpm - r->recipe.bpm;
    const double beats = (r->measured.firstBeat - r->truth.firstBeat) / beat;
    r->beatsLate = std::round(beats);
    r->phaseError = beats - r->beatsLate;
    const double bar = 4 * beat;
    for (const double m : r->measured.measureStarts) {
        const double bars = (m - r->truth.firstBeat) / bar;
        ++r->measureStarts;
        if (std::fabs(bars - std::round(bars)) * 4 <= 0.05)
            ++r->measureStartsOnBars;
    }
    r->key = MatchKey(r->recipe.tonic, r->recipe.minor, r->measured.key, r->measured.mode);
}

TrackResult RunTrack(const DanceSpec& recipe, Route route, bool beats)
{
    TrackResult r;
    r.recipe = recipe;
    r.route = route;
    r.truth = MakeDanceTrack(recipe);
    if (route == Route::Memory) {
        r.measured = Measure(r.truth.samples, beats);
    } else {
        const std::string folder = ScratchFolder();
        if (folder.empty()) {
            r.decoded = false;
            return r;
        }
        const std::string wave = folder + "/track.wav";
        WriteWave16(wave, r.truth.samples, recipe.rate);
        std::string path = wave;
        if (route == Route::Mp3) {
            path = folder + "/track.mp3";
            r.decoded = RunTool({"lame", "--quiet", "-b", "192", wave, path}) == 0;
        } else if (route == Route::Flac) {
            path = folder + "/track.flac";
            r.decoded = RunTool({"flac", "--silent", "--force", "-o", path, wave}) == 0;
        }
        const std::vector<float> signal = r.decoded ? DecodeForAnalysis(path) : std::vector<float>{};
        r.decoded = signal.size() > static_cast<size_t>(recipe.seconds * 0.9 * kRate);
        if (r.decoded)
            r.measured = Measure(signal, beats);
        fs::remove_all(folder);
    }
    Score(&r);
    return r;
}

void PrintTable(const char* title, const std::vector<TrackResult>& results, bool beats)
{
    std::printf("\n%s\n", title);
    if (beats)
        std::printf("  %-5s %6s %5s %4s %5s %5s | %9s %8s %6s %5s | %-4s %-4s %s\n", "route", "rate", "bpm",
                    "prog", "intro", "brk", "tempo err", "phase", "late", "bars", "key", "got", "match");
    else
        std::printf("  %-7s %6s %6s | %-4s %-4s %5s %s\n", "timbre", "tune", "rate", "key", "got", "cents", "match");
    static const char* const kTimbres[] = {"soft", "saw", "square", "piano", "guitar", "voice"};
    for (const TrackResult& r : results) {
        const char* match = r.key == KeyMatch::Exact ? "exact" : r.key == KeyMatch::Related ? "related" : "WRONG";
        const std::string got = r.measured.mode == kKeyModeNone ? "-" : KeyName(r.measured.key, r.measured.mode == kKeyModeMinor);
        if (beats)
            std::printf("  %-5s %6u %5.1f %4d %5.2f %5s | %+9.4f %+8.4f %6.0f %2d/%-2d | %-4s %-4s %s\n",
                        RouteName(r.route), r.recipe.rate, r.recipe.bpm, r.recipe.progression, r.recipe.intro,
                        r.recipe.breakdown ? "yes" : "no", r.tempoError, r.phaseError, r.beatsLate,
                        r.measureStartsOnBars, r.measureStarts, KeyName(r.recipe.tonic, r.recipe.minor).c_str(),
                        got.c_str(), match);
        else
            std::printf("  %-7s %+6.1f %6u | %-4s %-4s %+5.1f %s\n", kTimbres[static_cast<int>(r.recipe.timbre)],
                        r.recipe.tuningCents, r.recipe.rate, KeyName(r.recipe.tonic, r.recipe.minor).c_str(), got.c_str(),
                        r.measured.tuningCents, match);
    }
    std::fflush(stdout);
}

// The 24 tracks of the main set: every key once, tempi spread over 85 .. 160 BPM apart from the
// key order.
std::vector<DanceSpec> MainSpecs()
{
    std::vector<DanceSpec> specs;
    for (int i = 0; i < 24; ++i) {
        DanceSpec s;
        s.minor = i >= 12;
        s.tonic = (i * 7) % 12;
        s.bpm = 85.0 + 3.25 * ((i * 7) % 24) + (i % 3) * 0.125;
        s.progression = i % 4;
        s.intro = i % 2 == 0 ? 0.3 + 0.5 * ((i / 2) % 6) : 0.0;
        s.offset = i % 4 == 3 ? 0.0 : 0.0131 + 0.002 * i;
        // A third at 48000 Hz, through a wave file and the converter (with and without intro).
        s.rate = (i % 4 == 1 || i % 8 == 4) ? 48000 : kRate;
        // A breakdown where 60 s hold enough bars around it for the grid.
        s.breakdown = i % 3 == 0 && s.bpm >= 110.0;
        s.seed = 100 + i;
        specs.push_back(s);
    }
    return specs;
}

// 24 more, every key once, for the key alone: many-harmonic and decaying timbres, a melody with
// passing tones, the reference 10 to 30 cents above or below 440 Hz.
std::vector<DanceSpec> TimbreSpecs()
{
    static const PadTimbre kTimbres[] = {PadTimbre::Saw, PadTimbre::Square, PadTimbre::Piano, PadTimbre::Guitar,
                                         PadTimbre::Voice};
    std::vector<DanceSpec> specs;
    for (int i = 0; i < 24; ++i) {
        DanceSpec s;
        s.minor = i % 2 == 1;
        s.tonic = (i * 5 + i / 12) % 12;
        s.bpm = 90.0 + 2.9 * ((i * 11) % 24);
        s.progression = (i / 2) % 4;
        s.timbre = kTimbres[i % 5];
        s.melody = true;
        s.tuningCents = (i % 3 == 0 ? -1.0 : 1.0) * (10.0 + (i * 7) % 21);
        s.intro = i % 2 == 0 ? 1.0 : 0.0;
        s.seed = 300 + i;
        specs.push_back(s);
    }
    return specs;
}

// 24 more, every key once, whose progressions dwell on IV and V (the tonic holds one bar in
// four, two of them start on IV), with varied timbres, half with a melody.
std::vector<DanceSpec> DwellingSpecs()
{
    std::vector<DanceSpec> specs;
    for (int i = 0; i < 24; ++i) {
        DanceSpec s;
        s.minor = i >= 12;
        s.tonic = (i * 7) % 12;
        s.progression = 4 + i % 4;
        s.bpm = 96.0 + 3.0 * ((i * 7) % 24);
        s.offset = 0.2;
        s.melody = i % 2 == 1;
        s.timbre = static_cast<PadTimbre>(i % 6);
        s.seed = 500 + i;
        specs.push_back(s);
    }
    return specs;
}

// The results are made on first use and kept for the rest of the process. CTest runs every case
// in a process of its own, so each case makes only the tracks it reads; a whole run of the
// binary makes each track once.
std::vector<TrackResult> RunAll(const std::vector<DanceSpec>& recipes, bool beats)
{
    std::vector<TrackResult> results;
    for (const DanceSpec& recipe : recipes)
        results.push_back(RunTrack(recipe, recipe.rate == kRate ? Route::Memory : Route::Wave, beats));
    return results;
}

// Main-set track i (0 .. 23), made and analysed on first use.
const TrackResult& MainTrack(int i)
{
    static std::optional<TrackResult> made[24];
    if (!made[i]) {
        const DanceSpec recipe = MainSpecs()[i];
        made[i] = RunTrack(recipe, recipe.rate == kRate ? Route::Memory : Route::Wave, true);
    }
    return *made[i];
}

// Two tracks (44100 and 48000 Hz) through both encoders.
const std::vector<TrackResult>& EncodedResults()
{
    static const std::vector<TrackResult> results = [] {
        std::vector<TrackResult> r;
        for (const int i : {1, 3})
            for (const Route route : {Route::Mp3, Route::Flac})
                r.push_back(RunTrack(MainSpecs()[i], route, true));
        return r;
    }();
    return results;
}

// The main set's pitch classes from the key alone (the same music made at 44100 Hz: the key is
// compared, not the converter).
const std::vector<TrackResult>& MainKeyResults()
{
    static const std::vector<TrackResult> results = [] {
        std::vector<DanceSpec> recipes = MainSpecs();
        for (DanceSpec& recipe : recipes)
            recipe.rate = kRate;
        return RunAll(recipes, false);
    }();
    return results;
}

const std::vector<TrackResult>& TimbreResults()
{
    static const std::vector<TrackResult> results = RunAll(TimbreSpecs(), false);
    return results;
}

const std::vector<TrackResult>& DwellingResults()
{
    static const std::vector<TrackResult> results = RunAll(DwellingSpecs(), false);
    return results;
}

// Exact keys, and answers a fourth above the truth in its mode (the subdominant).
void CountKeys(const std::vector<TrackResult>& results, int* exact, int* subdominant)
{
    *exact = 0;
    *subdominant = 0;
    for (const TrackResult& r : results) {
        *exact += r.key == KeyMatch::Exact ? 1 : 0;
        const int d = ((static_cast<int>(r.measured.key) - r.recipe.tonic) % 12 + 12) % 12;
        if (r.measured.mode == (r.recipe.minor ? kKeyModeMinor : kKeyModeMajor) && d == 5)
            ++*subdominant;
    }
}

bool StartsOnABeat(const DanceSpec& recipe)
{
    return recipe.intro == 0.0 && recipe.offset == 0.0;
}

// The main set's tracks that start exactly on a beat.
std::vector<TrackResult> StartOnBeatResults()
{
    std::vector<TrackResult> results;
    for (int i = 0; i < 24; ++i)
        if (StartsOnABeat(MainSpecs()[i]))
            results.push_back(MainTrack(i));
    return results;
}

constexpr int kShards = 3;

} // namespace

// Tempo, first beat, measure starts and key of the main set, in three shards of eight tracks
// (tracks i with i mod 3 = shard) so that CTest can run them side by side.
class DanceTrackShard : public testing::TestWithParam<int> {};

TEST_P(DanceTrackShard, TempoFirstBeatBarsAndKey)
{
    std::vector<TrackResult> results;
    for (int i = GetParam(); i < 24; i += kShards)
        results.push_back(MainTrack(i));
    PrintTable("Dance tracks: tempo, first beat, measure starts and key", results, true);
    for (const TrackResult& r : results) {
        SCOPED_TRACE(KeyName(r.recipe.tonic, r.recipe.minor) + " at " + std::to_string(r.recipe.bpm));
        ASSERT_TRUE(r.decoded);
        EXPECT_TRUE(r.measured.ok);
        EXPECT_LE(std::fabs(r.tempoError), 0.02);
        EXPECT_LE(std::fabs(r.phaseError), 0.05);
        EXPECT_GT(r.measureStarts, 0);
        EXPECT_EQ(r.measureStartsOnBars, r.measureStarts);
        EXPECT_NE(r.key, KeyMatch::Wrong);
    }
}

INSTANTIATE_TEST_SUITE_P(DanceTracks, DanceTrackShard, testing::Range(0, kShards));

// The key over the main set (every key once): exact on at least 90 %, related on the rest, and
// no key answered more than twice as often as it is true.
TEST(DanceTracks, KeyOfEveryMajorAndMinorKey)
{
    const std::vector<TrackResult>& results = MainKeyResults();
    PrintTable("Dance tracks, key only (at 44100 Hz)", results, false);
    int exact = 0;
    int answered[24] = {};
    int truth[24] = {};
    for (const TrackResult& r : results) {
        SCOPED_TRACE(KeyName(r.recipe.tonic, r.recipe.minor));
        EXPECT_NE(r.key, KeyMatch::Wrong);
        exact += r.key == KeyMatch::Exact ? 1 : 0;
        truth[KeyIndex(r.recipe.tonic, r.recipe.minor)] += 1;
        if (r.measured.mode != kKeyModeNone)
            answered[KeyIndex(r.measured.key, r.measured.mode == kKeyModeMinor)] += 1;
    }
    EXPECT_GE(exact * 10, static_cast<int>(results.size()) * 9) << exact << " of " << results.size();
    for (int k = 0; k < 24; ++k)
        EXPECT_LE(answered[k], 2 * truth[k]) << KeyName(k % 12, k >= 12);
}

// The same tracks through MP3 and FLAC files give the same answers.
TEST(DanceTracks, Mp3AndFlacFiles)
{
    const std::vector<TrackResult>& results = EncodedResults();
    PrintTable("Dance tracks through MP3 (lame) and FLAC (flac)", results, true);
    for (const TrackResult& r : results) {
        SCOPED_TRACE(std::string(RouteName(r.route)) + " " + std::to_string(r.recipe.rate));
        ASSERT_TRUE(r.decoded) << "encoding or decoding failed";
        EXPECT_LE(std::fabs(r.tempoError), 0.02);
        EXPECT_LE(std::fabs(r.phaseError), 0.05);
        EXPECT_GT(r.measureStarts, 0);
        EXPECT_EQ(r.measureStartsOnBars, r.measureStarts);
        EXPECT_NE(r.key, KeyMatch::Wrong);
    }
}

// Tracks whose first beat is exactly at the start: that beat's grid position falls a few
// frames below 0, where the grid stops, and its rise votes for the phase of the grid continued
// backwards. Without that vote the measure starts come out half a beat late.
TEST(DanceTracks, TracksStartingOnABeatHaveTheirMeasuresOnTheBars)
{
    int tracks = 0;
    for (const TrackResult& r : StartOnBeatResults()) {
        SCOPED_TRACE(r.recipe.bpm);
        ++tracks;
        EXPECT_GT(r.measureStarts, 0);
        EXPECT_EQ(r.measureStartsOnBars, r.measureStarts);
        EXPECT_NEAR(r.measured.firstBeat, 0.0, 0.05 * r.truth.beat);
    }
    EXPECT_EQ(tracks, 6);
}

// Without a kick the low band is a flat drone and cannot place the beat: hats on every eighth
// and claps on 2 and 4 carry it. The grid's beats (the even eighths from its measure start)
// fall on the true beats, not on the off-beat eighths between them.
TEST(DanceTracks, BeatPhaseWithoutAKickFollowsTheMidAndHighBands)
{
    std::vector<TrackResult> results;
    for (const double bpm : {92.0, 124.0, 140.0}) {
        for (const double offset : {0.2, 0.35}) {
            DanceSpec recipe;
            recipe.bpm = bpm;
            recipe.tonic = 2;
            recipe.kick = false;
            recipe.offset = offset;
            recipe.seed = static_cast<UINT64>(bpm);
            results.push_back(RunTrack(recipe, Route::Memory, true));
        }
    }
    PrintTable("Dance tracks without a kick", results, true);
    for (const TrackResult& r : results) {
        SCOPED_TRACE(testing::Message() << r.recipe.bpm << " BPM, first beat at " << r.recipe.offset << " s");
        EXPECT_LE(std::fabs(r.tempoError), 0.02);
        ASSERT_GT(r.measureStarts, 0);
        for (const double m : r.measured.measureStarts) {
            const double beats = (m - r.truth.firstBeat) / r.truth.beat;
            EXPECT_LE(std::fabs(beats - std::round(beats)), 0.05) << "measure start at " << m << " s";
        }
    }
}

// A short note right after digital silence, before the first loud hit, lies on no beat of the
// grid: the first beat is the first grid beat after it.
TEST(DanceTracks, APickupNoteBeforeTheFirstBeatIsNotTheFirstBeat)
{
    std::vector<TrackResult> results;
    for (const double bpm : {124.0, 140.0}) {
        for (const double pickup : {0.17, 0.3}) {
            DanceSpec recipe;
            recipe.bpm = bpm;
            recipe.tonic = 5;
            recipe.minor = true;
            recipe.offset = 0.6;
            recipe.pickup = pickup;
            recipe.seed = static_cast<UINT64>(bpm);
            results.push_back(RunTrack(recipe, Route::Memory, true));
        }
    }
    PrintTable("Dance tracks with a pickup note", results, true);
    for (const TrackResult& r : results) {
        SCOPED_TRACE(testing::Message() << r.recipe.bpm << " BPM, pickup " << r.recipe.pickup << " s before");
        EXPECT_EQ(r.beatsLate, 0.0);
        EXPECT_LE(std::fabs(r.phaseError), 0.05);
    }
}

// Every key once with varied timbres, melodies and tunings: the key still comes out exact or
// related, and no key is answered more than twice as often as it is true.
TEST(DanceTracks, KeyWithVariedTimbresAndTunings)
{
    const std::vector<TrackResult>& results = TimbreResults();
    PrintTable("Dance tracks, key only: timbres, melodies with passing tones, tunings", results, false);
    int exact = 0;
    int answered[24] = {};
    int truth[24] = {};
    for (const TrackResult& r : results) {
        SCOPED_TRACE(KeyName(r.recipe.tonic, r.recipe.minor));
        EXPECT_NE(r.key, KeyMatch::Wrong);
        EXPECT_NEAR(r.measured.tuningCents, r.recipe.tuningCents, 5.0);
        exact += r.key == KeyMatch::Exact ? 1 : 0;
        truth[KeyIndex(r.recipe.tonic, r.recipe.minor)] += 1;
        if (r.measured.mode != kKeyModeNone)
            answered[KeyIndex(r.measured.key, r.measured.mode == kKeyModeMinor)] += 1;
    }
    EXPECT_GE(exact * 10, static_cast<int>(results.size()) * 9) << exact << " of " << results.size();
    for (int k = 0; k < 24; ++k)
        EXPECT_LE(answered[k], 2 * truth[k]) << KeyName(k % 12, k >= 12);
}

// Progressions that dwell on IV and V (I IV IV V, IV V IV I ...): a profile match over the
// whole track's energy is pulled to the subdominant, whose scale differs only by the leading
// tone. At least 23 of the 24 keys exact and none answered with its subdominant.
TEST(DanceTracks, KeyOfProgressionsDwellingOnIVAndV)
{
    const std::vector<TrackResult>& results = DwellingResults();
    PrintTable("Dance tracks, key only: progressions dwelling on IV and V", results, false);
    int exact = 0;
    int subdominant = 0;
    CountKeys(results, &exact, &subdominant);
    EXPECT_GE(exact, 23);
    EXPECT_EQ(subdominant, 0);
}

// The profiles and the outside-scale penalty in use were chosen by this measurement: over the
// three sets, they give at least as many exact keys as every other candidate, no wrong key and
// no subdominant. Since the pitch classes fold narrowly onto the tuned semitones
// (CPfChromaBuilder), the simple profiles need no penalty; the others still lose keys.
TEST(DanceTracks, KeyProfilesChosenByMeasurement)
{
    struct Candidate {
        const KeyProfilePair* pair;
        float penalty;
        int exact = 0;
        int related = 0;
        int wrong = 0;
        int subdominant = 0;
        int worstBias = 0;
    };
    Candidate candidates[] = {{&g_krumhanslKesslerProfiles, 0.0f}, {&g_krumhanslKesslerProfiles, 1.0f},
                              {&g_temperleyProfiles, 0.0f},        {&g_temperleyProfiles, 1.0f},
                              {&g_aardenEssenProfiles, 0.0f},      {&g_aardenEssenProfiles, 1.0f},
                              {&g_sappProfiles, 1.0f},             {&g_sappProfiles, 0.25f},
                              {&g_sappProfiles, kOutsideScalePenalty}};
    std::vector<const TrackResult*> all;
    for (const TrackResult& r : MainKeyResults())
        all.push_back(&r);
    for (const TrackResult& r : TimbreResults())
        all.push_back(&r);
    for (const TrackResult& r : DwellingResults())
        all.push_back(&r);
    for (Candidate& c : candidates) {
        float minor[12];
        float major[12];
        CentreKeyProfile(c.pair->minor, minor);
        CentreKeyProfile(c.pair->major, major);
        int answered[24] = {};
        int truth[24] = {};
        for (const TrackResult* r : all) {
            CPfKeyMap histogram;
            for (int pc = 0; pc < 12; ++pc)
                histogram.AddWeight(static_cast<WORD>(pc), r->measured.pitchClasses[pc]);
            histogram.Normalize();
            WORD key = 0;
            WORD mode = 0;
            ChooseKey(histogram, minor, major, &key, &mode, c.penalty);
            const KeyMatch m = MatchKey(r->recipe.tonic, r->recipe.minor, key, mode);
            c.exact += m == KeyMatch::Exact;
            c.related += m == KeyMatch::Related;
            c.wrong += m == KeyMatch::Wrong;
            const int d = ((static_cast<int>(key) - r->recipe.tonic) % 12 + 12) % 12;
            c.subdominant += mode == (r->recipe.minor ? kKeyModeMinor : kKeyModeMajor) && d == 5;
            truth[KeyIndex(r->recipe.tonic, r->recipe.minor)] += 1;
            if (mode != kKeyModeNone)
                answered[KeyIndex(key, mode == kKeyModeMinor)] += 1;
        }
        for (int k = 0; k < 24; ++k)
            c.worstBias = std::max(c.worstBias, answered[k] - 2 * truth[k]);
        std::printf("  %-18s penalty %.2f  exact %2d  related %2d  wrong %2d  subdominant %2d  (answers beyond "
                    "twice the truth: %d)\n",
                    c.pair->name, c.penalty, c.exact, c.related, c.wrong, c.subdominant, c.worstBias);
    }
    const Candidate& chosen = candidates[8];
    ASSERT_EQ(chosen.pair, &g_sappProfiles);
    EXPECT_EQ(chosen.subdominant, 0);
    for (int pc = 0; pc < 12; ++pc) {
        float centred[12];
        CentreKeyProfile(chosen.pair->major, centred);
        EXPECT_FLOAT_EQ(ChromaMajorKeyProfile()[pc], centred[pc]);
    }
    EXPECT_EQ(chosen.wrong, 0);
    for (const Candidate& c : candidates)
        EXPECT_GE(chosen.exact, c.exact) << c.pair->name;
}
