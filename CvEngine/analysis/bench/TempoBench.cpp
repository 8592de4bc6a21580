// The tempo, beat, note and key analysis of five minutes of generated music (a kick-and-bass
// pattern at 127.5 BPM with hi-hats and noise 20 dB down, mono 44100 Hz), after decoding: the
// 256-sample feed into the note detector and the spectral energy, the note map's pruning and
// key estimate, and the tempo and beat stages. The "x_realtime" counter is seconds of audio
// analysed per second of work, on one core. The stages are also measured one by one.
#include <benchmark/benchmark.h>

#include "CPfBeatList.h"
#include "CPfChromaBuilder.h"
#include "TempoDetection.h"
#include "../tests/TestSignals.h"

namespace {

// Used twice: as the length of the generated signal and as the seconds behind the "x_realtime"
// counter. The two must stay equal or the reported speed is wrong.
constexpr double kSeconds = 300.0;

// The signal is generated on the first call and kept until the program ends. Each benchmark calls
// this before its timing loop, so the generation is not measured.
const std::vector<float>& FiveMinutes()
{
    static const std::vector<float> signal = [] {
        cvtest::KickBassSpec spec;
        spec.bpm = 127.5;
        spec.seconds = kSeconds;
        spec.snrDb = 20.0;
        return cvtest::MakeKickAndBass(spec).samples;
    }();
    return signal;
}

// The feed's share: every block into the note detector and the spectral energy.
void Feed(const std::vector<float>& signal, CPfPcmThumbnail* spectral, CPfPcmThumbnail* bass,
          CPfNoteDetector* notes, CPfChromaBuilder* chroma = nullptr)
{
    spectral->Allocate(cvtest::kRate, static_cast<INT64>(signal.size()), 256);
    CPfSpecEngBuilder energy;
    // Only whole blocks are fed: 300 s at 44100 Hz is 13,230,000 samples, which gives 51,679
    // blocks and leaves the last 176 samples out.
    const size_t blocks = signal.size() / 256;
    for (size_t k = 0; k < blocks; ++k) {
        const float* block = signal.data() + k * 256;
        notes->AddSamples(256, block);
        if (chroma != nullptr)
            chroma->AddSamples(256, block);
        spectral->SetValue(static_cast<int>(k), energy.ComputeBlock(block));
    }
    // Comes after the last block and before a caller reads the note map or the bass envelope.
    notes->Finish(nullptr);
    if (chroma != nullptr)
        chroma->Finish();
}

void SetRealtime(benchmark::State& state)
{
    // The library multiplies this value by the iteration count and divides by the time spent, so
    // an iteration that takes 0.5 s reports 300 / 0.5 = 600.
    state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_WholeAnalysis(benchmark::State& state)
{
    const std::vector<float>& signal = FiveMinutes();
    // Envelopes, detectors and results are built anew in each iteration, so none starts with the
    // state of the one before; their construction is part of the measured time.
    for (auto _ : state) {
        cvtest::CTestPcmReader reader(signal);
        CPfPcmThumbnail spectral;
        CPfPcmThumbnail bass;
        // The detector receives the address of the bass envelope that AnalyzeBeats reads later.
        // The envelope is declared first so that it outlives the detector.
        CPfNoteDetector notes(&reader, nullptr, &bass);
        CPfChromaBuilder chroma;
        Feed(signal, &spectral, &bass, &notes, &chroma);
        CProfileBuilder builder;
        CProfResults results;
        // The key and beat stages share one results object, and both need the feed to have
        // finished.
        builder.EstimateKey(nullptr, notes.GetNoteMap(), &chroma, &results);
        CPfPcmThumbnail overview;
        builder.AnalyzeBeats(spectral, bass, &results, &overview, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(results.GetTempo());
    }
    SetRealtime(state);
}
BENCHMARK(BM_WholeAnalysis)->Unit(benchmark::kMillisecond);

void BM_NoteDetector(benchmark::State& state)
{
    const std::vector<float>& signal = FiveMinutes();
    for (auto _ : state) {
        cvtest::CTestPcmReader reader(signal);
        CPfPcmThumbnail bass;
        CPfNoteDetector notes(&reader, nullptr, &bass);
        // Steps through the same whole blocks as Feed, but without the spectral energy or the
        // chroma.
        for (size_t k = 0; k + 256 <= signal.size(); k += 256)
            notes.AddSamples(256, signal.data() + k);
        notes.Finish(nullptr);
        benchmark::DoNotOptimize(notes.GetNoteMap()->GetCount());
    }
    SetRealtime(state);
}
BENCHMARK(BM_NoteDetector)->Unit(benchmark::kMillisecond);

void BM_PitchClassEnergy(benchmark::State& state)
{
    const std::vector<float>& signal = FiveMinutes();
    for (auto _ : state) {
        CPfChromaBuilder chroma;
        for (size_t k = 0; k + 256 <= signal.size(); k += 256)
            chroma.AddSamples(256, signal.data() + k);
        chroma.Finish();
        benchmark::DoNotOptimize(chroma.GetPitchClass(0));
    }
    SetRealtime(state);
}
BENCHMARK(BM_PitchClassEnergy)->Unit(benchmark::kMillisecond);

void BM_TempoAndBeatStages(benchmark::State& state)
{
    const std::vector<float>& signal = FiveMinutes();
    cvtest::CTestPcmReader reader(signal);
    CPfPcmThumbnail spectral;
    CPfPcmThumbnail bass;
    CPfNoteDetector notes(&reader, nullptr, &bass);
    // The feed runs once, outside the loop, so that only the beat stages are timed.
    Feed(signal, &spectral, &bass, &notes);
    for (auto _ : state) {
        CProfileBuilder builder;
        CProfResults results;
        builder.AnalyzeBeats(spectral, bass, &results, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(results.GetTempo());
    }
    SetRealtime(state);
}
BENCHMARK(BM_TempoAndBeatStages)->Unit(benchmark::kMillisecond);

void BM_TempoEstimate(benchmark::State& state)
{
    const std::vector<float>& signal = FiveMinutes();
    cvtest::CTestPcmReader reader(signal);
    CPfPcmThumbnail spectral;
    CPfPcmThumbnail bass;
    CPfNoteDetector notes(&reader, nullptr, &bass);
    Feed(signal, &spectral, &bass, &notes);
    // The peaks are held on a copy, which leaves the envelope from the feed as it was.
    CPfPcmThumbnail shaped(spectral);
    HoldEnvelopePeaks(&shaped, nullptr);
    // The frame count is set by the Allocate call in Feed, so the list has to be created after it.
    CPfBeatList onsets(cvtest::kRate, spectral.GetFrameCount());
    PickOnsetsBySlope(&shaped, nullptr, 4, &onsets);
    CProfileBuilder builder;
    // Onset picking and the builder's construction stay outside the loop; the time is that of
    // EstimateTempo alone, on the same onsets each time.
    for (auto _ : state)
        benchmark::DoNotOptimize(builder.EstimateTempo(onsets, nullptr));
    SetRealtime(state);
}
BENCHMARK(BM_TempoEstimate)->Unit(benchmark::kMillisecond);

} // namespace
