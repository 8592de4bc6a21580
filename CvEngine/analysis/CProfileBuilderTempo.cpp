// The builder's tempo and beat stages: tempo from the onset phase histograms, the double-tempo
// check against the bass, the short-file rule, and the stage order that turns the two envelopes
// of a feed into the beat part of the result record.
#include "CProfileBuilder.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "BeatGridFit.h"
#include "CPfBeatList.h"
#include "CPfBeatPattern.h"
#include "CPfPcmThumbnail.h"
#include "CProfResults.h"
#include "MeasureGrid.h"
#include "TempoDetection.h"
#include "TrackRegions.h"

namespace {

constexpr UINT kAnalysisRate = 44100;
// Tempo windows cover 20 s of onsets, at most 512 of them.
constexpr INT64 kWindowFrames = 882000;
constexpr size_t kWindowOnsets = 512;
constexpr int kHistogramBins = 40;
// Audio shorter than this is a loop or an excerpt; shorter than a second has no tempo at all.
constexpr INT64 kShortAudioSeconds = 30;
constexpr INT64 kShortestTempoSeconds = 1;
// How near a whole number of beats a loop's length must lie at its measured tempo.
constexpr double kLoopBeatTolerance = 0.1;
// How much less the onsets may agree with a loop's exact tempo than with the measured one
// (GridAgreement) for the loop's tempo to win.
constexpr double kLoopAgreementMargin = 0.01;

// How much better the onsets of short audio must sit on the eighths of the tempo they agree
// with best (GridAgreement) than on those of the onset estimate for it to replace the estimate.
constexpr double kShortTempoAgreementMargin = 0.05;

void Report(PFN_PROFILE_PROGRESS progress, void* context, BYTE percent)
{
    if (progress != nullptr)
        progress(context, percent);
}

// The share of the gaps between successive onsets that lie within 5 % of one, two or three
// eighth notes at bpm (0 without gaps): how well the onsets agree with a tempo.
float ShareOfGapsAtTempo(const CPfBeatList& onsets, float bpm)
{
    const std::vector<INT64>& p = onsets.Positions().Vector();
    const float eighth = static_cast<float>(static_cast<UINT>(onsets.FramesPerMeasure(bpm))) / 8.0f;
    if (p.size() < 2 || !(eighth > 0.0f))
        return 0.0f;
    int matching = 0;
    for (size_t k = 1; k < p.size(); ++k) {
        const INT64 gap = p[k] - p[k - 1];
        const INT64 n = RoundRatio(gap, eighth);
        if (n < 1 || n > 3)
            continue;
        if (std::fabs(static_cast<float>(gap) / static_cast<float>(n) - eighth) <= 0.05f * eighth)
            ++matching;
    }
    return static_cast<float>(matching) / static_cast<float>(p.size() - 1);
}

} // namespace

float CProfileBuilder::ScoreTempoWindow(const AnalysisCancelFlag* cancel, const CPfBeatList& onsets,
                                        INT64 start, WORD subdivisions) const
{
    // Phases are taken of the low 32 bits of the positions, as the grid arithmetic always was.
    std::vector<UINT> window;
    window.reserve(kWindowOnsets);
    for (const INT64 p : onsets.Positions()) {
        if (window.size() == kWindowOnsets)
            break;
        if (start < p && p < start + kWindowFrames)
            window.push_back(static_cast<UINT>(p));
    }
    if (window.size() < 2 || subdivisions == 0)
        return 0.0f;

    float result = 0.0f;
    unsigned best = 0;
    WORD histogram[kHistogramBins];
    for (float bpm = 82.0f; bpm < 164; bpm = static_cast<float>(static_cast<double>(bpm) + 0.1)) {
        if (AnalysisIsCancelled(cancel))
            break;
        const UINT period = static_cast<UINT>(onsets.FramesPerMeasure(bpm)) / subdivisions;
        const UINT width = period / 10;
        const UINT binWidth = period / 40;
        if (binWidth == 0)
            break;
        std::fill(std::begin(histogram), std::end(histogram), WORD(0));
        // Each onset counts in the bins that start less than a tenth of the period before its
        // phase.
        for (const UINT p : window) {
            const UINT phase = p % period;
            for (UINT bin = (phase > width ? phase - width : 0) / binWidth; bin < kHistogramBins; ++bin) {
                const UINT binStart = bin * binWidth;
                if (binStart >= phase)
                    break;
                if (phase < binStart + width)
                    ++histogram[bin];
            }
        }
        for (const WORD count : histogram) {
            if (count > best) {
                best = count;
                result = bpm;
            }
        }
    }
    return result;
}

float CProfileBuilder::EstimateTempo(const CPfBeatList& onsets, const AnalysisCancelFlag* cancel) const
{
    const INT64 step = onsets.GetLength() / 10;
    std::vector<float> kept;
    for (int i = 1; i <= 9; ++i) {
        const INT64 start = i * step;
        const float quarter = ScoreTempoWindow(cancel, onsets, start, 4);
        if (quarter != 0.0f)
            kept.push_back(quarter);
        const float eighth = ScoreTempoWindow(cancel, onsets, start, 8);
        if (eighth != 0.0f)
            kept.push_back(eighth);
        if (AnalysisIsCancelled(cancel))
            return 0.0f;
    }
    if (kept.empty())
        return 0.0f;
    std::sort(kept.begin(), kept.end());
    return kept[kept.size() / 2];
}

float CProfileBuilder::CheckDoubleTempo(const CPfBeatList& bassOnsets, float bpm) const
{
    if (bpm > 100)
        return bpm;
    const UINT eighth = static_cast<UINT>(bassOnsets.FramesPerMeasure(bpm)) / 8;
    const UINT tolerance = eighth / 5;
    const std::vector<INT64>& p = bassOnsets.Positions().Vector();
    UINT gaps = 0;
    UINT matching = 0;
    for (size_t k = 1; k < p.size(); ++k) {
        const UINT gap = static_cast<UINT>(p[k]) - static_cast<UINT>(p[k - 1]);
        ++gaps;
        if (eighth - tolerance < gap && gap < eighth + tolerance)
            ++matching;
    }
    if (gaps == 0)
        return bpm;
    const float percent = static_cast<float>(matching) / static_cast<float>(gaps) * 100.0f;
    return percent > 53 ? bpm * 2 : bpm;
}

void CProfileBuilder::TempoFromPeriod(INT64 frames, UINT rate, float* bpm)
{
    if (bpm == nullptr || rate == 0 || !(frames < kShortAudioSeconds * static_cast<INT64>(rate)))
        return;
    // Less than a second holds no measure of any tempo in the range.
    if (frames < kShortestTempoSeconds * static_cast<INT64>(rate)) {
        *bpm = 0.0f;
        return;
    }
    const double seconds = static_cast<double>(frames) / static_cast<double>(rate);
    // The whole audio as one measure of four beats.
    float t = static_cast<float>(240.0 / seconds);
    if (t < 82) {
        for (int i = 0; i < 202 && t < 82; ++i)
            t *= 2;
    } else {
        for (int i = 0; i < 202 && t > 164.01f; ++i)
            t /= 2;
    }
    *bpm = std::clamp(t, 82.0f, 164.01f);
}

float CProfileBuilder::LoopTempo(INT64 frames, UINT rate, float bpm)
{
    if (rate == 0 || frames <= 0 || !(bpm > 0.0f) || !std::isfinite(bpm))
        return 0.0f;
    const double seconds = static_cast<double>(frames) / static_cast<double>(rate);
    const double beats = seconds * static_cast<double>(bpm) / 60.0;
    const double whole = std::round(beats);
    if (whole < 1.0 || std::fabs(beats - whole) > kLoopBeatTolerance)
        return 0.0f;
    return static_cast<float>(whole * 60.0 / seconds);
}

BOOL CProfileBuilder::FindBeatGrid(const CPfPcmThumbnail& spectral, const CPfPcmThumbnail& bass,
                                   float* bpm, CPfBeatList* grid, CPfPcmThumbnail* overview,
                                   PFN_PROFILE_PROGRESS progress, void* progressContext)
{
    if (bpm == nullptr || grid == nullptr)
        return FALSE;
    const AnalysisCancelFlag* cancel = &m_cancel;
    const INT64 frames = spectral.GetFrameCount();

    // 1. Tempo from the onsets of the peak-held spectral envelope.
    CPfPcmThumbnail shaped(spectral);
    HoldEnvelopePeaks(&shaped, cancel);
    if (overview != nullptr)
        overview->CopyFrom(shaped);
    // Audio shorter than one measure at 82 BPM is still searched for a measure's onsets.
    const bool shortAudio = frames < kShortAudioSeconds * static_cast<INT64>(kAnalysisRate);
    CPfBeatList onsets(kAnalysisRate, frames);
    PickOnsetsBySlopeAtLeast(&shaped, cancel, 4, shortAudio ? 1 : 0, &onsets);
    Report(progress, progressContext, 98);
    float tempo = EstimateTempo(onsets, cancel);

    // 2. Double a slow tempo when the bass moves in its eighth notes.
    CPfPcmThumbnail smoothedBass(bass);
    if (!SmoothEnvelope(&smoothedBass, cancel))
        return FALSE;
    CPfBeatList bassOnsets(kAnalysisRate, bass.GetFrameCount());
    PickOnsetsByRatio(&smoothedBass, cancel, &bassOnsets);
    tempo = CheckDoubleTempo(bassOnsets, tempo);

    // 3-4. The eighth-note grid and the tempo it measures, each beat at the block where its
    // sound begins.
    *grid = CPfBeatList(kAnalysisRate, frames);
    if (!shortAudio) {
        if (!RefineBeatGrid(&shaped, cancel, &spectral, &tempo, grid, GridPlacement::AtSound))
            return FALSE;
        *bpm = tempo;
        return TRUE;
    }
    // Short audio is a loop or an excerpt. Less than a second has no tempo. Otherwise the
    // onset estimate and the whole audio taken as one measure compete: the one more of the
    // onset gaps agree with is refined on the grid, and when the audio then holds a whole
    // number of its beats (a loop) the tempo is made exact from the length.
    if (frames < kShortestTempoSeconds * static_cast<INT64>(kAnalysisRate)) {
        grid->SetStep(8);
        *bpm = 0.0f;
        return IsCancelled() ? FALSE : TRUE;
    }
    float measure = tempo;
    TempoFromPeriod(frames, kAnalysisRate, &measure);
    CPfBeatList eighths(kAnalysisRate, frames);
    PickOnsetsBySlopeAtLeast(&shaped, cancel, 8, 1, &eighths);
    // The phase histograms of a few seconds hold a broad plateau of tempi, of which the estimate
    // is the slowest: the tempo the finer picks sit on best replaces it when both they and the
    // onsets of the estimate clearly sit better on it (under a steady tone most finer picks are
    // spurious and agree with some other tempo).
    auto agreement = [&eighths](float bpm) { return GridAgreement(eighths, EighthFrames(bpm, kAnalysisRate)); };
    auto onsetAgreement = [&onsets](float bpm) { return GridAgreement(onsets, EighthFrames(bpm, kAnalysisRate)); };
    const float agreed = AgreementTempo(eighths, 82.0f, 164.0f, 0.1f);
    if (agreed > 0.0f &&
        (!(tempo > 0.0f) || (agreement(agreed) > agreement(tempo) + kShortTempoAgreementMargin &&
                             onsetAgreement(agreed) > onsetAgreement(tempo) + kShortTempoAgreementMargin)))
        tempo = agreed;
    // The measure must agree with more gaps both of the finer picks and of the onsets the
    // estimate came from (under a steady tone the finer picks are mostly spurious, and a gap or
    // two of them would otherwise outvote the beat the onsets clearly hold), and its eighths
    // with more of the onsets.
    if (tempo > 0.0f) {
        if (ShareOfGapsAtTempo(eighths, measure) > ShareOfGapsAtTempo(eighths, tempo) &&
            ShareOfGapsAtTempo(onsets, measure) > ShareOfGapsAtTempo(onsets, tempo) &&
            agreement(measure) > agreement(tempo))
            tempo = measure;
    } else {
        tempo = measure;
    }
    if (!RefineBeatGrid(&shaped, cancel, &spectral, &tempo, grid, GridPlacement::AtSound))
        return FALSE;
    // The exact tempo of a loop only when the onsets sit on its beats as well as on the tempo
    // measured: an excerpt that happens to hold nearly whole beats keeps its measured tempo.
    const float loop = LoopTempo(frames, kAnalysisRate, tempo);
    if (loop > 0.0f && agreement(loop) + kLoopAgreementMargin < agreement(tempo))
        *bpm = tempo;
    else
        *bpm = loop > 0.0f ? loop : tempo;
    return TRUE;
}

BOOL CProfileBuilder::AnalyzeBeats(const CPfPcmThumbnail& spectral, const CPfPcmThumbnail& bass,
                                   CProfResults* results, CPfPcmThumbnail* overview,
                                   CPfBeatList* beatGrid, PFN_PROFILE_PROGRESS progress,
                                   void* progressContext)
{
    if (results == nullptr)
        return FALSE;
    const AnalysisCancelFlag* cancel = &m_cancel;
    results->SetSampleRateOnly(kAnalysisRate);

    // 1-4. Tempo and the eighth-note grid.
    float tempo = 0.0f;
    CPfBeatList grid(kAnalysisRate, spectral.GetFrameCount());
    if (!FindBeatGrid(spectral, bass, &tempo, &grid, overview, progress, progressContext))
        return FALSE;
    results->SetTempo(tempo);

    // 5. The first measure start from the bass (the beat phase from the whole spectrum when the
    // bass cannot tell).
    CPfPcmThumbnail work(bass);
    HoldEnvelopePeaks(&work, cancel);
    work.SetTempo(tempo);
    FindDownbeat(&work, &bass, &grid, &spectral);
    if (beatGrid != nullptr)
        beatGrid->CopyFrom(grid);

    // 6. Measure starts wherever the grid's spacing changes.
    CPfBeatList measures(grid);
    BuildMeasureGrid(&measures);
    results->SetGridList(measures);
    Report(progress, progressContext, 99);

    // 7. Beat patterns. BuildBeatPattern only reads the envelope it is given.
    CPfBeatPattern patternA;
    CPfBeatPattern patternB;
    grid.BuildBeatPattern(const_cast<CPfPcmThumbnail*>(&spectral), &patternA);
    grid.BuildBeatPattern(const_cast<CPfPcmThumbnail*>(&bass), &patternB);
    results->SetBeatPatterns(patternA, patternB);

    // 8. First and last beat, level and loudness marks on the smoothed spectral envelope.
    work.CopyFrom(spectral);
    if (!SmoothEnvelope(&work, cancel))
        return FALSE;
    work.SetTempo(tempo);
    // The smoothed envelope says where the music starts; the plain one in which block.
    // A pad fading in crosses the threshold inside its fade, and a pickup note after silence
    // lies on no beat: the first beat is then the first grid beat after either.
    const INT64 first = PlaceFirstBeatOnGrid(
        grid, PlaceFadedFirstBeat(&spectral, work.GetPeakWindowMean(), grid,
                                  AlignFirstBeat(&spectral, &work, FindFirstBeat(&work))));
    const INT64 last = std::max(FindLastBeat(&work), first);
    results->SetFirstBeat(first);
    results->SetLastBeat(last);
    results->SetLevel(work.GetPeakWindowMean());
    INT64 marks[12];
    if (FindLoudnessMarks(marks, &work, first))
        for (const INT64 mark : marks)
            results->AddLoudnessMark(mark);

    // 9. Intro and outro.
    work.CopyFrom(spectral);
    work.SetTempo(tempo);
    FindIntroOutro(grid, &work, cancel, results);
    PlaceRegionsOnMeasureGrid(measures, results);
    return IsCancelled() ? FALSE : TRUE;
}
