// Note detection and key estimation: the low-pass filter bank, the note map's order and pruning,
// the bass-note detector on generated bass notes, and the key of bass lines under chord pads in
// known keys, including why the major profile's tonic weight was raised.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "CPfFilterBank.h"
#include "CPfKeyMap.h"
#include "CPfNoteDetection.h"
#include "KeyProfiles.h"
#include "ProfileProgressContext.h"
#include "TimeConversion.h"
#include "TestSignals.h"

using namespace cvtest;

namespace {

// Peak amplitude of a sine of frequency f after the filter has settled.
float FilteredPeak(CPfFilterBank& bank, double f)
{
    std::vector<float> s(kRate);
    for (size_t n = 0; n < s.size(); ++n)
        s[n] = static_cast<float>(std::sin(kTwoPi * f * static_cast<double>(n) / kRate));
    bank.ClearState();
    bank.Process(s.data(), static_cast<int>(s.size()));
    float peak = 0.0f;
    for (size_t n = s.size() / 2; n < s.size(); ++n)
        peak = std::max(peak, std::fabs(s[n]));
    return peak;
}

// The pitch-class histogram of the detector's notes after Finish.
std::array<int, 12> DetectPitchClasses(const std::vector<float>& samples, CPfNoteDetector* detector)
{
    for (size_t k = 0; k + 256 <= samples.size(); k += 256)
        EXPECT_EQ(detector->AddSamples(256, samples.data() + k), S_OK);
    EXPECT_EQ(detector->Finish(nullptr), S_OK);
    std::array<int, 12> histogram{};
    CPfNoteMap* map = detector->GetNoteMap();
    for (int i = 0; i < map->GetCount(); ++i) {
        CPfNoteDetection* note = nullptr;
        EXPECT_EQ(map->GetAt(i, &note), 0);
        histogram[note->GetIndex() % 12] += 1;
    }
    return histogram;
}

CPfKeyMap HistogramOf(const std::vector<float>& samples)
{
    CTestPcmReader reader(samples);
    CPfPcmThumbnail bass;
    CPfNoteDetector detector(&reader, nullptr, &bass);
    const std::array<int, 12> classes = DetectPitchClasses(samples, &detector);
    CPfKeyMap histogram;
    for (int pc = 0; pc < 12; ++pc)
        for (int k = 0; k < classes[pc]; ++k)
            histogram.AddNote(static_cast<WORD>(pc));
    histogram.Normalize();
    return histogram;
}

struct Key {
    WORD key;
    WORD mode;
    bool operator==(const Key& o) const { return key == o.key && mode == o.mode; }
};

std::ostream& operator<<(std::ostream& os, const Key& k)
{
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return os << names[k.key % 12] << (k.mode == kKeyModeMinor ? " minor" : k.mode == kKeyModeMajor ? " major" : " none");
}

Key Choose(const CPfKeyMap& histogram, const float* majorProfile)
{
    Key k{0, 0};
    ChooseKey(histogram, g_minorKeyProfile, majorProfile, &k.key, &k.mode);
    return k;
}

// A bass line that arpeggiates each chord root - third - fifth - root (in the octave C2 .. B2),
// 1 s a note, under a pad of the same chord.
std::vector<float> Arpeggios(const std::vector<ChordTone>& chords)
{
    std::vector<int> notes;
    std::vector<ChordTone> pads;
    for (const ChordTone& c : chords) {
        for (const int step : {0, c.third, 7, 0}) {
            notes.push_back(12 + (c.root + step) % 12);
            pads.push_back(c);
        }
    }
    return MakeBassLine(notes, 1.0, pads);
}

// A scale from tonic to tonic (steps in semitones), 1 s a note.
std::vector<float> Scale(int tonic, const std::vector<int>& steps)
{
    std::vector<int> notes;
    for (const int s : steps)
        notes.push_back(12 + (tonic + s) % 12);
    notes.push_back(12 + tonic % 12);
    return MakeBassLine(notes, 1.0);
}

const std::vector<int> kMajorScale = {0, 2, 4, 5, 7, 9, 11};
const std::vector<int> kHarmonicMinorScale = {0, 2, 3, 5, 7, 8, 11};

} // namespace

// --- Filter bank ---------------------------------------------------------------------------

TEST(FilterBank, ThreeLowPassSectionsKeepTheBassAndDropTheRest)
{
    CPfFilterBank bank;
    bank.Init(44100);
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(bank.AddSection(CPfFilterBank::kLowPass, 120.0f, 1.25f, 0.0f), S_OK);
    ASSERT_TRUE(bank.Design());
    // Q = 0.8 lifts the band just below the corner a little (three sections: about 6 % at 40 Hz).
    EXPECT_NEAR(FilteredPeak(bank, 40.0), 1.06f, 0.03f);
    // At the corner each section passes Q = 1 / damping = 0.8.
    EXPECT_NEAR(FilteredPeak(bank, 120.0), 0.8f * 0.8f * 0.8f, 0.01f);
    EXPECT_LT(FilteredPeak(bank, 1000.0), 1e-4f);

    // State carries over from block to block: two halves equal one whole block.
    std::vector<float> whole(1000);
    for (size_t n = 0; n < whole.size(); ++n)
        whole[n] = static_cast<float>(std::sin(0.01 * static_cast<double>(n)) + 0.3 * std::sin(0.7 * static_cast<double>(n)));
    std::vector<float> halves = whole;
    bank.ClearState();
    bank.Process(whole.data(), 1000);
    bank.ClearState();
    bank.Process(halves.data(), 400);
    bank.Process(halves.data() + 400, 600);
    EXPECT_EQ(whole, halves);
}

TEST(FilterBank, DesignFailuresAreFlagged)
{
    CPfFilterBank bank;
    bank.Init(44100);
    for (int k = 0; k < CPfFilterBank::kMaxSections; ++k)
        ASSERT_EQ(bank.AddSection(CPfFilterBank::kLowPass, 120.0f, 1.25f, 0.0f), S_OK);
    EXPECT_EQ(bank.AddSection(CPfFilterBank::kLowPass, 120.0f, 1.25f, 0.0f), E_FAIL);
    EXPECT_TRUE(bank.Design());

    // A corner above the Nyquist frequency makes an unstable section; an unknown type is not
    // designed at all.
    CPfFilterBank bad;
    bad.Init(44100);
    bad.AddSection(CPfFilterBank::kLowPass, 30000.0f, 1.25f, 0.0f);
    EXPECT_FALSE(bad.Design());
    EXPECT_EQ(bad.GetError(), E_FAIL);
    CPfFilterBank unknown;
    unknown.Init(44100);
    unknown.AddSection(7, 120.0f, 1.25f, 0.0f);
    EXPECT_FALSE(unknown.Design());
}

// --- Note map ------------------------------------------------------------------------------

TEST(NoteMap, StrongestFirstAndNewerFirstOnEqualStrength)
{
    CPfNoteMap map;
    map.Add(1, 1000, 0.5f);
    map.Add(2, 2000, 0.7f);
    map.Add(3, 3000, 0.5f);
    map.Add(4, 4000, 0.9f); // stronger than every one before: first
    map.Add(5, 5000, 0.1f);
    const WORD expected[] = {4, 2, 3, 1, 5};
    ASSERT_EQ(map.GetCount(), 5);
    for (int i = 0; i < 5; ++i) {
        CPfNoteDetection* d = nullptr;
        ASSERT_EQ(map.GetAt(i, &d), 0);
        EXPECT_EQ(d->GetIndex(), expected[i]) << i;
    }
    EXPECT_FLOAT_EQ(map.GetLastStrength(), 0.1f);
    CPfNoteDetection* d = nullptr;
    EXPECT_EQ(map.GetAt(5, &d), 1);
    EXPECT_EQ(map.GetAt(-1, &d), 1);
    // Detections added after a read join the order too.
    map.Add(6, 6000, 0.8f);
    ASSERT_EQ(map.GetAt(1, &d), 0);
    EXPECT_EQ(d->GetIndex(), 6);
}

TEST(NoteMap, PruneKeepsOneNotePerHalfSecond)
{
    CPfNoteMap map;
    map.Add(1, 1000000, 0.9f);
    map.Add(2, 1500000, 0.8f); // exactly 500 ms from a stronger note: dropped
    map.Add(3, 499999, 0.7f);  // 500001 us away: kept
    map.Add(4, 2000000, 0.6f); // 500 ms from note 2, which is gone: kept
    map.Add(5, 2100000, 0.5f); // near note 4: dropped
    map.Prune();
    ASSERT_EQ(map.GetCount(), 3);
    const WORD expected[] = {1, 3, 4};
    for (int i = 0; i < 3; ++i) {
        CPfNoteDetection* d = nullptr;
        ASSERT_EQ(map.GetAt(i, &d), 0);
        EXPECT_EQ(d->GetIndex(), expected[i]);
    }
    EXPECT_FLOAT_EQ(map.GetLastStrength(), 0.6f);
}

// --- Note detector -------------------------------------------------------------------------

TEST(NoteDetector, CandidatePeriodsSpanC1ToB2)
{
    std::vector<float> none;
    CTestPcmReader reader(none);
    CPfNoteDetector detector(&reader, nullptr, nullptr);
    ASSERT_TRUE(detector.IsReady());
    EXPECT_EQ(detector.GetPeriod(0), 1348);  // C1, 32.70 Hz
    EXPECT_EQ(detector.GetPeriod(9), 801);   // A1, 55 Hz
    EXPECT_EQ(detector.GetPeriod(21), 400);  // A2, 110 Hz
    EXPECT_EQ(detector.GetPeriod(23), 357);  // B2, 123.47 Hz
    EXPECT_EQ(detector.GetPeriod(24), 0);
}

// Every one of the 24 bass pitches, held for two seconds, peaks on its own pitch class.
TEST(NoteDetector, EachBassPitchPeaksOnItsPitchClass)
{
    for (int note = 0; note < 24; ++note) {
        SCOPED_TRACE(note);
        const std::vector<float> samples = MakeBassLine({note}, 2.0);
        CTestPcmReader reader(samples);
        CPfPcmThumbnail bass;
        CPfNoteDetector detector(&reader, nullptr, &bass);
        const std::array<int, 12> histogram = DetectPitchClasses(samples, &detector);
        const int best = static_cast<int>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
        EXPECT_EQ(best, note % 12);
        EXPECT_GE(histogram[note % 12], 3); // one note per half second survives the pruning
    }
}

TEST(NoteDetector, BassEnvelopeHoldsThePeakOfEveryFilteredBlock)
{
    // A 55 Hz sine of amplitude 0.5 for 3 s: the filtered peak per block settles at 0.5 times
    // the filter's gain at 55 Hz.
    CPfFilterBank bank;
    bank.Init(44100);
    for (int k = 0; k < 3; ++k)
        bank.AddSection(CPfFilterBank::kLowPass, 120.0f, 1.25f, 0.0f);
    bank.Design();
    const float expected = 0.5f * FilteredPeak(bank, 55.0);
    std::vector<float> samples(3 * kRate);
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] = static_cast<float>(0.5 * std::sin(kTwoPi * 55.0 * static_cast<double>(n) / kRate));
    CTestPcmReader reader(samples);
    CPfPcmThumbnail bass;
    CPfNoteDetector detector(&reader, nullptr, &bass);
    ASSERT_EQ(bass.GetCount(), static_cast<LONG>(samples.size() / 256));
    DetectPitchClasses(samples, &detector);
    // Blocks shorter than one period of 55 Hz may miss the crest; take the largest of a few.
    for (int block = 50; block + 4 < bass.GetCount(); block += 40)
        EXPECT_NEAR(bass.GetMaxInRange(block, block + 4), expected, 0.01f) << block;
    EXPECT_EQ(bass.GetValueOrZero(bass.GetCount() - 1) > 0.0f, true);
}

TEST(NoteDetector, SilenceAndFailuresGiveNoNotes)
{
    const std::vector<float> silence(2 * kRate, 0.0f);
    CTestPcmReader reader(silence);
    CPfPcmThumbnail bass;
    CPfNoteDetector detector(&reader, nullptr, &bass);
    const std::array<int, 12> histogram = DetectPitchClasses(silence, &detector);
    EXPECT_EQ(histogram, (std::array<int, 12>{}));

    EXPECT_EQ(detector.AddSamples(256, nullptr), E_INVALIDARG);
    EXPECT_EQ(detector.AddSamples(0, nullptr), S_OK);

    // A stop request makes Finish return at once.
    PROFILE_PROGRESS_CONTEXT context;
    context.stopFlag = 1;
    EXPECT_EQ(detector.Finish(&context), S_FALSE);

    // A reader without a rate leaves the envelope unallocated.
    CTestPcmReader noRate(silence);
    noRate.SetRate(0);
    CPfPcmThumbnail unallocated;
    CPfNoteDetector other(&noRate, nullptr, &unallocated);
    EXPECT_EQ(unallocated.GetCount(), 0);
    EXPECT_EQ(other.AddSamples(256, silence.data()), S_OK);
}

// DetectPeriods on a window of 8192 samples holding a tone of A2 (index 21) throughout: the
// crossings with data after them find the note; the crossings closer than the shortest period
// (B2, 357 samples) to the end of the data have nothing to compare and add nothing.
TEST(NoteDetector, CrossingsNearTheEndOfTheDataStillFinish)
{
    std::vector<float> window(8192);
    for (size_t n = 0; n < window.size(); ++n)
        window[n] = static_cast<float>(0.5 * std::sin(kTwoPi * NoteFrequency(21) * static_cast<double>(n) / kRate));
    std::vector<float> none;
    CTestPcmReader reader(none);
    CPfNoteDetector detector(&reader, nullptr, nullptr);
    CPfNoteMap map;
    detector.DetectPeriods(8192, 8192, window.data(), 0, &map);
    ASSERT_GT(map.GetCount(), 0);
    bool foundA = false;
    INT64 latest = 0;
    for (int i = 0; i < map.GetCount(); ++i) {
        CPfNoteDetection* d = nullptr;
        ASSERT_EQ(map.GetAt(i, &d), 0);
        foundA = foundA || d->GetIndex() % 12 == 9;
        latest = std::max(latest, d->GetTime());
        EXPECT_TRUE(std::isfinite(d->GetStrength()));
    }
    EXPECT_TRUE(foundA);
    EXPECT_LT(latest, SamplesToMicroseconds(8192 - detector.GetPeriod(23), kRate));
}

// A steady A2 (400 samples a period) also repeats every 800 and 1200 samples, the periods of A1
// (801) and D1 (1201); the detector reports the note itself and not those multiples of it, which
// would otherwise stand at the same crossings with the same strength - D1 with a wrong pitch
// class. A steady A1 (801) is still found as A1: half of its period does not repeat.
TEST(NoteDetector, MultiplesOfAMatchedPeriodAreNotAdded)
{
    struct Case {
        int note;
        std::vector<int> found;
        std::vector<int> absent;
    } cases[] = {{21, {21}, {9, 2}}, {9, {9}, {21}}};
    std::vector<float> none;
    CTestPcmReader reader(none);
    CPfNoteDetector detector(&reader, nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        std::vector<float> window(16384);
        for (size_t n = 0; n < window.size(); ++n)
            window[n] = static_cast<float>(0.5 * std::sin(kTwoPi * NoteFrequency(c.note) * static_cast<double>(n) / kRate));
        CPfNoteMap map;
        detector.DetectPeriods(4096, static_cast<int>(window.size()), window.data(), 0, &map);
        std::array<int, CPfNoteDetector::kCandidates> counts{};
        for (int i = 0; i < map.GetCount(); ++i) {
            CPfNoteDetection* d = nullptr;
            ASSERT_EQ(map.GetAt(i, &d), 0);
            counts[d->GetIndex()] += 1;
        }
        for (const int index : c.found)
            EXPECT_GE(counts[index], 5) << index;
        for (const int index : c.absent)
            EXPECT_EQ(counts[index], 0) << index;
    }
}

// One upward crossing of a waveform that repeats with the period of A1 (801 samples): a sine of
// amplitude 1 with every other period raised by c. Compared samples then differ by c, and the
// crossing's peak is 1 + c: the match holds while c <= 0.6 (1 + c), so c = 1.0 matches and
// c = 2.0 (also 1.2 with a tolerance of 0.4) does not. Crossings whose peak is below 0.01 are not
// tested at all: a plain sine of amplitude 0.012 matches, one of 0.008 gives nothing.
TEST(NoteDetector, ToleranceAndMinimumPeakDecideAtTheirValues)
{
    ASSERT_EQ(CPfNoteDetector::kTolerance, 0.6f);
    ASSERT_EQ(CPfNoteDetector::kMinimumPeak, 0.01f);
    struct Case {
        double amplitude;
        double raise;
        bool matches;
    } cases[] = {{1.0, 1.0, true}, {1.0, 1.45, true}, {1.0, 2.0, false}, {0.012, 0.0, true}, {0.008, 0.0, false}};
    std::vector<float> none;
    CTestPcmReader reader(none);
    CPfNoteDetector detector(&reader, nullptr, nullptr);
    const int e = detector.GetPeriod(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.amplitude << " raised by " << c.raise);
        // The window starts just before an upward crossing, at sample 1.
        std::vector<float> window(8 * e);
        for (size_t n = 0; n < window.size(); ++n) {
            const double x = static_cast<double>(n) - 1.0 + 0.5;
            const int period = static_cast<int>(std::floor(x / e));
            window[n] = static_cast<float>(c.amplitude * std::sin(kTwoPi * x / e) + (period % 2 == 1 ? c.raise : 0.0));
        }
        CPfNoteMap map;
        detector.DetectPeriods(2, static_cast<int>(window.size()), window.data(), 0, &map);
        bool found = false;
        for (int i = 0; i < map.GetCount(); ++i) {
            CPfNoteDetection* d = nullptr;
            ASSERT_EQ(map.GetAt(i, &d), 0);
            found = found || d->GetIndex() == 9;
        }
        EXPECT_EQ(found, c.matches);
    }
}

// --- Key estimation ------------------------------------------------------------------------

TEST(KeyMap, HistogramBinsProfilesAndCorrelation)
{
    CPfKeyMap histogram;
    histogram.AddNote(9);  // A1
    histogram.AddNote(21); // A2: the same pitch class
    histogram.AddNote(0);
    histogram.AddNote(16);
    EXPECT_FLOAT_EQ(histogram.GetBin(9), 2.0f);
    EXPECT_EQ(histogram.GetCount(), 4u);
    histogram.Normalize();
    EXPECT_FLOAT_EQ(histogram.GetBin(9), 0.5f);
    EXPECT_FLOAT_EQ(histogram.GetBin(4), 0.25f);
    EXPECT_EQ(histogram.GetCount(), 1u);

    CPfKeyMap profile;
    profile.SetTemplate(g_minorKeyProfile, 9);
    EXPECT_FLOAT_EQ(profile.GetBin(9), g_minorKeyProfile[0]);  // tonic
    EXPECT_FLOAT_EQ(profile.GetBin(0), g_minorKeyProfile[3]);  // minor third
    EXPECT_FLOAT_EQ(profile.GetBin(4), g_minorKeyProfile[7]);  // fifth
    EXPECT_FLOAT_EQ(histogram.Correlate(profile),
                    0.5f * g_minorKeyProfile[0] + 0.25f * g_minorKeyProfile[3] + 0.25f * g_minorKeyProfile[7]);

    // An empty histogram scores nothing: key 0, mode 0.
    CPfKeyMap empty;
    empty.Normalize();
    EXPECT_EQ(Choose(empty, g_majorKeyProfile), (Key{0, kKeyModeNone}));
}

TEST(KeyEstimate, NothingWithoutNotesAndNothingTouchedWhenStopped)
{
    CProfileBuilder builder;
    CPfNoteMap notes;
    CProfResults results;
    results.SetKey(5, kKeyModeMajor);
    builder.EstimateKey(nullptr, &notes, nullptr, &results);
    EXPECT_EQ(results.GetKeyValue(), 0);
    EXPECT_EQ(results.GetMode(), kKeyModeNone);

    notes.Add(9, 0, 1.0f);
    results.SetKey(5, kKeyModeMajor);
    PROFILE_PROGRESS_CONTEXT context;
    context.stopFlag = 1;
    builder.EstimateKey(&context, &notes, nullptr, &results);
    EXPECT_EQ(results.GetKeyValue(), 5);
    EXPECT_EQ(results.GetMode(), kKeyModeMajor);
    context.stopFlag = 0;
    builder.EstimateKey(&context, &notes, nullptr, &results);
    EXPECT_EQ(results.GetKeyValue(), 9);
    EXPECT_EQ(results.GetMode(), kKeyModeMinor);
}

// With the major profile's tonic at 0.16 against the minor profile's 0.352, plainly major
// material comes out minor: a C major chord arpeggio and a C major scale.
TEST(KeyEstimate, WeakMajorTonicMakesMajorMaterialMinor)
{
    const CPfKeyMap chord = HistogramOf(Arpeggios({{0, 4}}));
    const CPfKeyMap scale = HistogramOf(Scale(0, kMajorScale));
    EXPECT_EQ(Choose(chord, g_majorKeyProfileWeakTonic).mode, kKeyModeMinor);
    EXPECT_EQ(Choose(scale, g_majorKeyProfileWeakTonic).mode, kKeyModeMinor);
    // The same material with the tonic weighted alike in both profiles.
    EXPECT_EQ(Choose(chord, g_majorKeyProfile), (Key{0, kKeyModeMajor}));
    EXPECT_EQ(Choose(scale, g_majorKeyProfile), (Key{0, kKeyModeMajor}));
}

// Bass lines in known keys. Minor material gives the same key with either major profile.
TEST(KeyEstimate, ProgressionsAndScalesInKnownKeys)
{
    constexpr int M = 4; // major third
    constexpr int m = 3; // minor third
    struct Case {
        const char* name;
        std::vector<float> (*make)();
        Key expected;
    } cases[] = {
        {"C: I IV V I", [] { return Arpeggios({{0, M}, {5, M}, {7, M}, {0, M}}); }, {0, kKeyModeMajor}},
        {"G: I IV I V", [] { return Arpeggios({{7, M}, {0, M}, {7, M}, {2, M}}); }, {7, kKeyModeMajor}},
        {"F: I ii V I", [] { return Arpeggios({{5, M}, {7, m}, {0, M}, {5, M}}); }, {5, kKeyModeMajor}},
        {"Eb: I vi IV V", [] { return Arpeggios({{3, M}, {0, m}, {8, M}, {10, M}}); }, {3, kKeyModeMajor}},
        {"D major scale", [] { return Scale(2, kMajorScale); }, {2, kKeyModeMajor}},
        {"Am: i iv v i", [] { return Arpeggios({{9, m}, {2, m}, {4, m}, {9, m}}); }, {9, kKeyModeMinor}},
        {"Em: i VI iv v", [] { return Arpeggios({{4, m}, {0, M}, {9, m}, {11, m}}); }, {4, kKeyModeMinor}},
        {"Gm: i iv V i", [] { return Arpeggios({{7, m}, {0, m}, {2, M}, {7, m}}); }, {7, kKeyModeMinor}},
        {"C#m: i i iv i", [] { return Arpeggios({{1, m}, {1, m}, {6, m}, {1, m}}); }, {1, kKeyModeMinor}},
        {"A harmonic minor scale", [] { return Scale(9, kHarmonicMinorScale); }, {9, kKeyModeMinor}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CPfKeyMap histogram = HistogramOf(c.make());
        EXPECT_EQ(Choose(histogram, g_majorKeyProfile), c.expected);
        if (c.expected.mode == kKeyModeMinor) {
            EXPECT_EQ(Choose(histogram, g_majorKeyProfileWeakTonic), c.expected);
        }
    }
}

// The whole path: detector, note map, EstimateKey into the record.
TEST(KeyEstimate, BuilderWritesKeyAndModeIntoTheRecord)
{
    AnalysisRun run;
    Analyze(Arpeggios({{9, 3}}), &run, false);
    EXPECT_EQ(run.results.GetKeyValue(), 9);
    EXPECT_EQ(run.results.GetMode(), kKeyModeMinor);
}
