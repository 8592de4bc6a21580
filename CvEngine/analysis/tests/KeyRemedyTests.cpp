// The pull of a frequent IV chord towards the subdominant, and the remedies known for it,
// measured against the key estimate in use (profile match of the whole track's pitch-class
// energy less the energy outside the key's scale, KeyProfiles.h) on 24 generated tracks, every
// key once, whose progressions dwell on IV and V (DanceTracks.h; other seeds, timbres and
// melodies than the dwelling set of DanceTrackTests). The remedies: the first and the last
// chords' energy weighted up, the bass register's pitch-class energy or the bass notes as a
// second vote for the tonic, per-segment estimates combined by vote, and Temperley's profiles.
// Each case prints its table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CPfChromaBuilder.h"
#include "CPfKeyMap.h"
#include "CPfNoteDetection.h"
#include "CPfNoteDetector.h"
#include "CPfNoteMap.h"
#include "CPfPcmThumbnail.h"
#include "CProfResults.h"
#include "CProfileBuilder.h"
#include "DanceTracks.h"
#include "KeyProfiles.h"
#include "TestSignals.h"

using namespace cvtest;

namespace {

const char* const kNames[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};

struct Key {
    WORD tonic = 0;
    WORD mode = kKeyModeNone;
    bool operator==(const Key&) const = default;
};

std::string Name(const Key& k)
{
    if (k.mode == kKeyModeNone)
        return "-";
    return std::string(kNames[k.tonic % 12]) + (k.mode == kKeyModeMinor ? "m" : "");
}

// The remedies' weights and spans: the values at which each was measured.
constexpr double kEndSeconds = 16.0;     // the first and the last chords: this long at each end
constexpr float kEndWeight = 0.5f;       // each end's share against the whole track's
constexpr float kBassEnergyWeight = 0.5f; // the bass register's vote against the whole track's score
constexpr float kBassNoteWeight = 0.25f;  // the bass notes' vote
constexpr double kSegmentSeconds = 20.0;  // one segment's estimate, weighted by its energy
constexpr double kBassLowHz = 40.0;       // the bass register
constexpr double kBassHighHz = 200.0;

// Pitch-class energy of samples [from, to) as shares.
CPfKeyMap Energy(const std::vector<float>& s, size_t from, size_t to, double minHz = CPfChromaBuilder::kDefaultMinHz,
                 double maxHz = CPfChromaBuilder::kDefaultMaxHz)
{
    CPfChromaBuilder chroma(minHz, maxHz);
    to = std::min(to, s.size());
    for (size_t k = from; k + 256 <= to; k += 256)
        chroma.AddSamples(256, s.data() + k);
    chroma.Finish();
    CPfKeyMap map;
    chroma.FillKeyMap(&map);
    map.Normalize();
    return map;
}

CPfKeyMap BassNotes(const std::vector<float>& s)
{
    CTestPcmReader reader(s);
    CPfPcmThumbnail envelope;
    CPfNoteDetector detector(&reader, nullptr, &envelope);
    for (size_t k = 0; k + 256 <= s.size(); k += 256)
        detector.AddSamples(256, s.data() + k);
    detector.Finish(nullptr);
    CPfKeyMap map;
    CPfNoteMap* notes = detector.GetNoteMap();
    for (int i = 0; i < notes->GetCount(); ++i) {
        CPfNoteDetection* note = nullptr;
        if (notes->GetAt(i, &note) == 0)
            map.AddNote(note->GetIndex());
    }
    map.Normalize();
    return map;
}

CPfKeyMap Sum(const CPfKeyMap& a, const CPfKeyMap& b, float weight)
{
    CPfKeyMap out;
    for (int pc = 0; pc < 12; ++pc)
        out.AddWeight(static_cast<WORD>(pc), a.GetBin(pc) + weight * b.GetBin(pc));
    out.Normalize();
    return out;
}

// The score of every key (index tonic + 12 for major), as ChooseKey ranks them.
std::vector<float> Scores(const CPfKeyMap& histogram, const float minor[12], const float major[12], float penalty)
{
    std::vector<float> scores(24);
    for (int m = 0; m < 2; ++m) {
        for (WORD k = 0; k < 12; ++k) {
            CPfKeyMap profile;
            profile.SetTemplate(m == 0 ? minor : major, k);
            const WORD mode = m == 0 ? kKeyModeMinor : kKeyModeMajor;
            scores[k + 12 * m] = histogram.Correlate(profile) - penalty * OutsideScaleShare(histogram, k, mode);
        }
    }
    return scores;
}

// The best key; ties keep minor before major and the lower tonic, as ChooseKey does.
Key Best(const std::vector<float>& scores)
{
    size_t best = 0;
    for (size_t i = 1; i < scores.size(); ++i)
        if (scores[i] > scores[best])
            best = i;
    return {static_cast<WORD>(best % 12), best < 12 ? kKeyModeMinor : kKeyModeMajor};
}

Key Choose(const CPfKeyMap& histogram)
{
    Key k;
    ChooseKey(histogram, ChromaMinorKeyProfile(), ChromaMajorKeyProfile(), &k.tonic, &k.mode, kOutsideScalePenalty);
    return k;
}

const std::vector<std::string>& CandidateNames()
{
    static const std::vector<std::string> names = {"in use",
                                                   "Temperley profiles",
                                                   "first and last chords weighted",
                                                   "bass register energy vote",
                                                   "bass note vote",
                                                   "segment vote"};
    return names;
}

// Every candidate's answer for one track.
std::vector<Key> Answers(const std::vector<float>& s)
{
    std::vector<Key> answers;
    const CPfKeyMap whole = Energy(s, 0, s.size());

    CPfChromaBuilder chroma;
    for (size_t k = 0; k + 256 <= s.size(); k += 256)
        chroma.AddSamples(256, s.data() + k);
    chroma.Finish();
    CProfResults results;
    CProfileBuilder().EstimateKey(nullptr, nullptr, &chroma, &results);
    answers.push_back({results.GetKeyValue(), results.GetMode()});

    float temperleyMinor[12];
    float temperleyMajor[12];
    CentreKeyProfile(g_temperleyProfiles.minor, temperleyMinor);
    CentreKeyProfile(g_temperleyProfiles.major, temperleyMajor);
    answers.push_back(Best(Scores(whole, temperleyMinor, temperleyMajor, kOutsideScalePenalty)));

    const size_t end = static_cast<size_t>(kEndSeconds * kRate);
    const CPfKeyMap first = Energy(s, 0, end);
    const CPfKeyMap last = Energy(s, s.size() > end ? s.size() - end : 0, s.size());
    answers.push_back(Choose(Sum(Sum(whole, first, kEndWeight), last, kEndWeight)));

    const std::vector<float> wholeScores =
        Scores(whole, ChromaMinorKeyProfile(), ChromaMajorKeyProfile(), kOutsideScalePenalty);
    const std::vector<float> bassEnergy =
        Scores(Energy(s, 0, s.size(), kBassLowHz, kBassHighHz), ChromaMinorKeyProfile(), ChromaMajorKeyProfile(), 0.0f);
    const std::vector<float> bassNotes = Scores(BassNotes(s), g_minorKeyProfile, g_majorKeyProfile, 0.0f);
    std::vector<float> withBassEnergy(24);
    std::vector<float> withBassNotes(24);
    for (size_t i = 0; i < 24; ++i) {
        withBassEnergy[i] = wholeScores[i] + kBassEnergyWeight * bassEnergy[i];
        withBassNotes[i] = wholeScores[i] + kBassNoteWeight * bassNotes[i];
    }
    answers.push_back(Best(withBassEnergy));
    answers.push_back(Best(withBassNotes));

    // Segments vote with their energy (before normalising) for their own best key.
    std::map<std::pair<WORD, WORD>, double> votes;
    const size_t segment = static_cast<size_t>(kSegmentSeconds * kRate);
    for (size_t from = 0; from + segment / 2 <= s.size(); from += segment) {
        CPfChromaBuilder part;
        const size_t to = std::min(s.size(), from + segment);
        for (size_t k = from; k + 256 <= to; k += 256)
            part.AddSamples(256, s.data() + k);
        part.Finish();
        CPfKeyMap map;
        part.FillKeyMap(&map);
        double energy = 0.0;
        for (int pc = 0; pc < 12; ++pc)
            energy += map.GetBin(pc);
        map.Normalize();
        const Key k = Choose(map);
        votes[{k.tonic, k.mode}] += energy;
    }
    Key voted;
    double most = -1.0;
    for (const auto& [key, energy] : votes)
        if (energy > most) {
            most = energy;
            voted = {key.first, key.second};
        }
    answers.push_back(voted);
    return answers;
}

// 24 keys, every key once, whose progressions dwell on IV and V (the tonic holds one bar in
// four, two of them start on IV): varied timbres, half with a melody.
std::vector<DanceSpec> Recipes()
{
    std::vector<DanceSpec> specs;
    for (int i = 0; i < 24; ++i) {
        DanceSpec s;
        s.minor = i >= 12;
        s.tonic = (i * 5) % 12;
        s.progression = 4 + (i + 1) % 4;
        s.bpm = 100.0 + 2.5 * ((i * 5) % 24);
        s.offset = 0.2;
        s.melody = i % 2 == 0;
        s.timbre = static_cast<PadTimbre>((i + 3) % 6);
        s.seed = 900 + i;
        specs.push_back(s);
    }
    return specs;
}

struct Tally {
    int exact = 0;
    int subdominant = 0; // a fourth above the truth in its mode
};

} // namespace

// The band decides which spectral peaks count: a 55 Hz tone lies below the default band and in
// the bass register; a band given upside down becomes the default one. A tone outside the band
// leaves only its window's leakage, a thousandth of its energy inside a band that holds it.
TEST(ChromaBuilder, BandDecidesWhichPeaksCount)
{
    struct Case {
        const char* name;
        double toneHz;
        double minHz;
        double maxHz;
        bool inside;
        int pitchClass;
    };
    constexpr double kDefaultLow = CPfChromaBuilder::kDefaultMinHz;
    constexpr double kDefaultHigh = CPfChromaBuilder::kDefaultMaxHz;
    const Case cases[] = {
        {"A1 in the default band", 55.0, kDefaultLow, kDefaultHigh, false, 9},
        {"A1 in the bass register", 55.0, kBassLowHz, kBassHighHz, true, 9},
        {"A4 above the bass register", 440.0, kBassLowHz, kBassHighHz, false, 9},
        {"A4, band upside down", 440.0, 200.0, 40.0, true, 9},
        {"C3 in the default band", 130.81, kDefaultLow, kDefaultHigh, true, 0},
    };
    auto total = [](double toneHz, double minHz, double maxHz, float* classes) {
        std::vector<float> tone(3 * kRate);
        for (size_t n = 0; n < tone.size(); ++n)
            tone[n] = static_cast<float>(0.5 * std::sin(kTwoPi * toneHz * static_cast<double>(n) / kRate));
        CPfChromaBuilder chroma(minHz, maxHz);
        EXPECT_TRUE(chroma.IsReady());
        EXPECT_EQ(chroma.AddSamples(static_cast<int>(tone.size()), tone.data()), S_OK);
        EXPECT_EQ(chroma.Finish(), S_OK);
        float sum = 0.0f;
        for (int pc = 0; pc < 12; ++pc) {
            classes[pc] = chroma.GetPitchClass(pc);
            sum += classes[pc];
        }
        return sum;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float classes[12];
        const float energy = total(c.toneHz, c.minHz, c.maxHz, classes);
        float reference[12];
        const float inside = total(c.toneHz, c.toneHz / 2, c.toneHz * 2, reference);
        ASSERT_GT(inside, 0.0f);
        if (!c.inside) {
            EXPECT_LT(energy, 1e-3f * inside);
            continue;
        }
        EXPECT_GT(classes[c.pitchClass], 0.9f * energy);
        EXPECT_NEAR(energy, inside, 0.1f * inside);
    }
}

// The estimate in use gets at least 23 of the 24 keys exact and none as its subdominant, and
// no remedy gets more keys exact; each remedy that does worse is why it is not used.
TEST(KeyRemedies, MeasuredOnProgressionsDwellingOnIVAndV)
{
    const std::vector<std::string>& names = CandidateNames();
    std::vector<Tally> tallies(names.size());
    std::printf("\nKey remedies on progressions dwelling on IV and V\n  %-4s", "key");
    for (size_t c = 0; c < names.size(); ++c)
        std::printf(" | %-6.6s", names[c].c_str());
    std::printf("\n");
    for (const DanceSpec& recipe : Recipes()) {
        const Key truth{static_cast<WORD>(recipe.tonic), recipe.minor ? kKeyModeMinor : kKeyModeMajor};
        const std::vector<Key> answers = Answers(MakeDanceTrack(recipe).samples);
        ASSERT_EQ(answers.size(), names.size());
        std::printf("  %-4s", Name(truth).c_str());
        for (size_t c = 0; c < answers.size(); ++c) {
            const Key& a = answers[c];
            tallies[c].exact += a == truth ? 1 : 0;
            const bool subdominant = a.mode == truth.mode && (a.tonic + 12 - truth.tonic) % 12 == 5;
            tallies[c].subdominant += subdominant ? 1 : 0;
            std::printf(" | %-4s%-2s", Name(a).c_str(), a == truth ? "" : subdominant ? " S" : " x");
        }
        std::printf("\n");
    }
    for (size_t c = 0; c < names.size(); ++c)
        std::printf("  %-32s exact %2d of 24, subdominant %d\n", names[c].c_str(), tallies[c].exact,
                    tallies[c].subdominant);
    std::fflush(stdout);

    EXPECT_GE(tallies[0].exact, 23);
    EXPECT_EQ(tallies[0].subdominant, 0);
    for (size_t c = 1; c < names.size(); ++c)
        EXPECT_GE(tallies[0].exact, tallies[c].exact) << names[c];
}
