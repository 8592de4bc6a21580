/*
 * Turns an energy envelope and a beat grid into frame positions for mixing: first and last beat,
 * loudness marks, intro and outro. Loudness limits are shares of the envelope's peak window mean,
 * so they scale with the track. FindFirstBeat gives a raw position; the functions that align or
 * place a first beat take such a position and hand it back unchanged when they have nothing
 * better. FindIntroOutro tries phrases on the grid first and falls back to onset pairs, which in
 * turn lean on FindFirstBeat and FindLastBeat. PlaceRegionsOnMeasureGrid edits positions already
 * in the record, so it has to run after the intro and outro are stored.
 */
#include "TrackRegions.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "CPfBeatList.h"
#include "CPfPcmThumbnail.h"
#include "CProfResults.h"
#include "TempoDetection.h"

namespace {

constexpr UINT kAnalysisRate = 44100;

// FindPhraseRegion can report an index before the grid: with step 8 and a measure start at index
// 16 its short-grid case gives 16 - 64 = -48. An index that GetPosition refuses becomes frame 0,
// the start of the track.
INT64 PositionOrZero(const CPfBeatList& grid, int index)
{
    INT64 position = 0;
    if (!grid.GetPosition(&position, index))
        return 0;
    return position;
}

} // namespace

// The result is the start of a block. 0 stands both for a beat in the first block and for no beat
// found, so callers cannot tell the two apart.
INT64 FindFirstBeat(const CPfPcmThumbnail* envelope)
{
    float* v = nullptr;
    UINT n = 0;
    if (envelope == nullptr || !envelope->GetData(&v, &n))
        return 0;
    const float threshold = 0.1f * envelope->GetPeakWindowMean();
    for (UINT i = 0; i < n; ++i)
        if (v[i] > threshold)
            return static_cast<INT64>(i) * envelope->GetFramesPerValue();
    return 0;
}

INT64 AlignFirstBeat(const CPfPcmThumbnail* plain, const CPfPcmThumbnail* smoothed, INT64 smoothedFirst)
{
    const INT64 block = plain != nullptr ? plain->GetFramesPerValue() : 0;
    if (block == 0 || smoothed == nullptr || smoothedFirst < 0)
        return smoothedFirst;
    // The limit comes from the smoothed envelope, the one that produced smoothedFirst, although
    // the values tested below are the plain ones.
    const float threshold = 0.1f * smoothed->GetPeakWindowMean();
    const INT64 start = smoothedFirst / block;
    // With 256 frames per value and smoothedFirst 2560, blocks 10 to 14 are tested; a first loud
    // value in block 14 gives 3584. The count check stops the search at the end of a short
    // envelope.
    for (INT64 i = start; i <= start + kSmoothingWindow / 2 && i < plain->GetCount(); ++i)
        if (plain->GetValueOrZero(static_cast<int>(i)) > threshold)
            return i * block;
    return smoothedFirst;
}

namespace {

// The first beat of grid (an even number of eighths from its first measure start) at or after
// earliest; -1 when the grid has no measure start or no beat that late.
INT64 FirstGridBeatFrom(const CPfBeatList& grid, INT64 earliest)
{
    const std::vector<INT64>& p = grid.Positions().Vector();
    const std::vector<INT64>& starts = grid.MeasureStarts().Vector();
    int measure = 0;
    if (p.empty() || starts.empty() || !grid.FindNearest(starts.front(), &measure))
        return -1;
    // Beats are every second eighth, and the parity of the measure start's index says which ones.
    // A measure start at index 3 makes 1, 3, 5 ... the beats, so beats ahead of the first measure
    // start are considered too.
    for (size_t k = (measure % 2 == 0) ? 0 : 1; k < p.size(); k += 2)
        if (p[k] >= earliest)
            return p[k];
    return -1;
}

} // namespace

INT64 PlaceFadedFirstBeat(const CPfPcmThumbnail* plain, float peakWindowMean, const CPfBeatList& grid,
                          INT64 first)
{
    const INT64 block = plain != nullptr ? plain->GetFramesPerValue() : 0;
    if (block == 0 || first < 0)
        return first;
    const INT64 start = first / block;
    float level = 0.0f;
    for (INT64 i = start; i <= start + kSmoothingWindow / 2 && i < plain->GetCount(); ++i)
        level = std::max(level, plain->GetValueOrZero(static_cast<int>(i)));
    // The negated comparison also keeps first when the peak mean is 0, since no level is then
    // below the limit.
    if (!(level < kFadeInLevel * peakWindowMean))
        return first;
    const INT64 beat = FirstGridBeatFrom(grid, first - block * (kSmoothingWindow / 2));
    return beat >= 0 ? beat : first;
}

INT64 PlaceFirstBeatOnGrid(const CPfBeatList& grid, INT64 first)
{
    const std::vector<INT64>& p = grid.Positions().Vector();
    if (first < 0 || p.size() < 2 || grid.GetStep() == 0)
        return first;
    // Mean spacing over the whole grid, so one uneven eighth hardly matters. The size check above
    // keeps the divisor from being 0.
    const double eighth = static_cast<double>(p.back() - p.front()) / static_cast<double>(p.size() - 1);
    const INT64 tolerance = static_cast<INT64>(kFirstBeatGridTolerance * 2.0 * eighth);
    // Starting the search one tolerance early lets a beat slightly before first count as its
    // match. With eighths of 11025 frames a beat is 22050 and the tolerance 2205.
    const INT64 beat = FirstGridBeatFrom(grid, first - tolerance);
    if (beat < 0 || beat - first <= tolerance)
        return first;
    // Before the grid's first beat the beats continue backwards: a track that starts on a beat
    // has that beat a few frames below 0, where the grid stops.
    const double offBeat = std::fmod(static_cast<double>(beat - first), 2.0 * eighth);
    // Both sides of a beat are tested. With first at 0, the grid's first beat at 22000 and beats
    // of 22050, the remainder is 22000; the beat before would lie at -50, only 50 frames away, so
    // first stays.
    if (offBeat <= static_cast<double>(tolerance) || 2.0 * eighth - offBeat <= static_cast<double>(tolerance))
        return first;
    return beat;
}

INT64 FindLastBeat(const CPfPcmThumbnail* envelope)
{
    if (envelope == nullptr)
        return 0;
    const INT64 a = envelope->GetMeasureWindow();
    if (a == 0)
        return 0;
    const INT64 n = envelope->GetCount();
    const INT64 lastFrame = envelope->GetFrameCount() - 1;
    if (a >= n)
        return n > 0 ? lastFrame : 0;
    float* v = nullptr;
    UINT count = 0;
    envelope->GetData(&v, &count);
    const float peakMean = envelope->GetPeakWindowMean();
    // Running sum of the values k to k + a - 1. Near the end the window is only partly filled but
    // is still divided by a, so a short burst at the very end has to be strong to count as loud.
    float sum = 0.0f;
    for (INT64 k = n - 1; k >= 0; --k) {
        sum += v[k];
        if (k + a < n)
            sum -= v[k + a];
        if (!(sum / static_cast<float>(a) > 0.5f * peakMean))
            continue;
        if (k == 0)
            return lastFrame;
        float best = envelope->GetMax();
        INT64 c = k;
        // With a peak mean of 1 and a window of 0.9, 0.8, 0.6, 0.1, the mean 0.6 passes the test
        // and the walk stops at 0.1, the fourth value. Without a value below 0.2 the walk runs on
        // and keeps the lowest one, the earliest if several are equal.
        for (INT64 j = k; j < k + a && j < n; ++j) {
            if (v[j] < best) {
                best = v[j];
                c = j;
                if (v[j] < 0.2f * peakMean)
                    break;
            }
        }
        return c * envelope->GetFramesPerValue();
    }
    return lastFrame;
}

BOOL FindLoudnessMarks(INT64 out[12], const CPfPcmThumbnail* envelope, INT64 firstBeat)
{
    if (envelope == nullptr || out == nullptr)
        return FALSE;
    const INT64 block = envelope->GetFramesPerValue();
    if (block == 0 || envelope->GetSampleRate() / block == 0)
        return FALSE;
    const UINT perSecond = static_cast<UINT>(envelope->GetSampleRate() / block);
    // At most 600 units a second, so marks are at least a second apart.
    const float cap = 600.0f / static_cast<float>(perSecond);
    const float threshold = 0.2f * envelope->GetPeakWindowMean();
    const INT64 n = envelope->GetCount();
    float acc = 0.0f;
    out[0] = (firstBeat / block) * block;
    int next = 1;
    for (INT64 c = firstBeat / block; c >= 0 && c < n && next < 12; ++c) {
        const float v = envelope->GetValueOrZero(static_cast<int>(c));
        if (v > threshold)
            acc -= std::min(static_cast<float>((v - threshold) * 131.072), cap);
        // The sum runs downwards, so mark number next is due below -600 * next. One value adds at
        // most 600 units, because perSecond is at least 1, so it can never pass two marks and a
        // plain if is enough.
        if (acc < -600.0f * static_cast<float>(next)) {
            out[next] = c * block;
            ++next;
        }
    }
    for (; next < 12; ++next)
        out[next] = n * block;
    return TRUE;
}

BOOL FindPhraseRegion(const CPfBeatList& grid, const CPfPcmThumbnail* envelope, INT64 measureStart,
                      BOOL fromEnd, int* startIndex, int* endIndex)
{
    int b0 = 0;
    if (grid.GetStep() == 0 || !grid.FindNearest(measureStart, &b0))
        return FALSE;
    const int count = grid.GetPositionCount();
    const int c = 8 * grid.GetStep(); // one phrase of eight measures
    int d = b0 + c;
    // No full phrase fits after the measure start, so the phrase before it is reported without a
    // loudness test. Its start can be negative.
    if (d >= count) {
        if (startIndex)
            *startIndex = b0 - c;
        if (endIndex)
            *endIndex = b0;
        return TRUE;
    }
    const float threshold = envelope != nullptr ? 0.15f * envelope->GetPeakWindowMean() : 0.0f;
    // Without an envelope no phrase is quiet, so the outermost phrase is taken as it stands.
    auto quiet = [&](int from, int to) {
        return envelope != nullptr && envelope->GetMeanBetween(from, grid, to) < threshold;
    };
    // Both directions first move in whole phrases to the outer end of the track, then step back
    // inwards while the phrase is quiet. Moving b0 and d together by c keeps the phrase length and
    // its alignment to the measure start. When the grid runs out, the last phrase tried is
    // reported even if it is quiet.
    if (fromEnd) {
        while (d + c < count) {
            b0 += c;
            d += c;
        }
        while (quiet(b0, d)) {
            if (b0 - c < 0)
                break;
            b0 -= c;
            d -= c;
        }
    } else {
        while (b0 - c >= 0) {
            b0 -= c;
            d -= c;
        }
        while (quiet(b0, d)) {
            if (d + c > count)
                break;
            b0 += c;
            d += c;
        }
    }
    if (startIndex)
        *startIndex = b0;
    if (endIndex)
        *endIndex = d;
    return TRUE;
}

BOOL FindIntroOutro(const CPfBeatList& grid, const CPfPcmThumbnail* envelope,
                    const AnalysisCancelFlag* cancel, CProfResults* record)
{
    if (record == nullptr)
        return FALSE;
    INT64 first = 0;
    if (grid.GetMeasureStart(&first, 0)) {
        int a = 0;
        int b = 0;
        if (FindPhraseRegion(grid, envelope, first, FALSE, &a, &b)) {
            record->IntroPositions().RemoveAll();
            record->AddIntroPosition(PositionOrZero(grid, a));
            record->AddIntroPosition(PositionOrZero(grid, b));
        }
        INT64 last = 0;
        grid.GetMeasureStart(&last, grid.GetMeasureStartCount() - 1);
        if (FindPhraseRegion(grid, envelope, last, TRUE, &a, &b)) {
            record->OutroPositions().RemoveAll();
            record->AddOutroPosition(PositionOrZero(grid, a));
            record->AddOutroPosition(PositionOrZero(grid, b));
        }
    }
    const CVectorArray<INT64>& intro = record->IntroPositions();
    const CVectorArray<INT64>& outro = record->OutroPositions();
    // Touching regions fail this strict test too. The lists are then emptied, so the onset search
    // does not add to half a result.
    if (intro.GetCount() == 2 && outro.GetCount() == 2 && intro[1] < outro[0])
        return AnalysisIsCancelled(cancel) ? FALSE : TRUE;
    record->ClearPositionLists();
    return FindIntroOutroFromOnsets(envelope, cancel, record);
}

BOOL FindIntroOutroFromOnsets(const CPfPcmThumbnail* envelope, const AnalysisCancelFlag* cancel,
                              CProfResults* record)
{
    if (record == nullptr)
        return FALSE;
    const INT64 first = FindFirstBeat(envelope);
    // Keeps the last beat from falling before the first, so the span used below is never negative.
    const INT64 last = std::max(FindLastBeat(envelope), first);
    const INT64 frames = envelope != nullptr ? envelope->GetFrameCount() : 0;
    CPfBeatList onsets(kAnalysisRate, frames);
    PickOnsetsBySlope(envelope, cancel, 4, &onsets);
    const std::vector<INT64>& o = onsets.Positions().Vector();

    const float tempo = record->GetTempo();
    const INT64 measure = envelope != nullptr ? envelope->FramesPerMeasure(tempo) : 0;
    // With a measure of 88200 frames, f is 705600 and t is 3528, so the partner of onset a must
    // lie after a + 702072 and no later than a + 709128. A measure of 0 leaves both search windows
    // empty and leads to the fallback. The binary searches rely on the sorted positions
    // PickOnsetsBySlope leaves.
    const INT64 f = static_cast<INT64>(static_cast<UINT>(measure)) * 8;
    const INT64 t = f / 200;

    bool haveIntro = false;
    INT64 introA = 0;
    INT64 introB = 0;
    for (size_t k = 0; k < o.size() && !haveIntro; ++k) {
        const INT64 a = o[k];
        if (a <= first)
            continue;
        // The first later onset inside (a + f - t, a + f + t].
        auto it = std::upper_bound(o.begin(), o.end(), a + f - t);
        if (it != o.end() && *it <= a + f + t && it > o.begin() + static_cast<std::ptrdiff_t>(k)) {
            haveIntro = true;
            introA = a;
            introB = *it;
        }
    }
    bool haveOutro = false;
    INT64 outroY = 0;
    INT64 outroZ = 0;
    for (size_t k = o.size(); k-- > 0 && !haveOutro;) {
        const INT64 z = o[k];
        if (z >= last)
            continue;
        // An earlier onset inside [z - f - t, z - f + t).
        auto it = std::lower_bound(o.begin(), o.end(), z - f - t);
        if (it != o.end() && *it < z - f + t && it < o.begin() + static_cast<std::ptrdiff_t>(k)) {
            haveOutro = true;
            outroY = *it;
            outroZ = z;
        }
    }

    record->ClearPositionLists();
    if (!haveIntro || !haveOutro || outroY < introB) {
        record->AddIntroPosition(first);
        record->AddOutroPosition(last);
        if (last - first > 2 * measure) {
            INT64 o8 = 8 * measure;
            // Halves the region until intro and outro fit side by side. With 88200-frame measures
            // and a span of 1000000, 705600 becomes 352800. The span exceeds two measures, so
            // three halvings, down to about one measure, are enough and the limit of 8 is not
            // reached.
            for (int halvings = 0; halvings < 8 && 2 * o8 > last - first; ++halvings)
                o8 /= 2;
            record->AddIntroPosition(first + o8);
            // Inserted in front because the last beat is already in the list and the outro's start
            // has to come first.
            record->OutroPositions().InsertAt(0, last - o8);
        }
    } else {
        record->AddIntroPosition(introA);
        record->AddIntroPosition(introB);
        record->AddOutroPosition(outroY);
        record->AddOutroPosition(outroZ);
    }
    return AnalysisIsCancelled(cancel) ? FALSE : TRUE;
}

INT64 NearestMeasureGridBeat(const CPfBeatList& measures, INT64 measureFrames, INT64 position)
{
    std::vector<INT64> starts = measures.MeasureStarts().Vector();
    if (starts.empty() || measureFrames < 4)
        return position;
    std::sort(starts.begin(), starts.end());
    // The beat of a stretch from `from` with beats of `beat` frames nearest to position.
    const auto nearestIn = [position](INT64 from, double beat) {
        // floor rounds correctly for positions before from as well: from 1000, beat 100 and
        // position 740 give k = -3 and the beat at 700. Multiplying before rounding keeps
        // fractions of a frame from adding up over many beats.
        const double k = std::floor(static_cast<double>(position - from) / beat + 0.5);
        return from + static_cast<INT64>(std::llround(k * beat));
    };
    const double edgeBeat = static_cast<double>(measureFrames) / 4.0;
    if (position <= starts.front())
        return nearestIn(starts.front(), edgeBeat);
    if (position >= starts.back())
        return nearestIn(starts.back(), edgeBeat);
    // The two edge cases above ensure a <= position < b, so b - a is positive even when measure
    // starts repeat.
    const auto after = std::upper_bound(starts.begin(), starts.end(), position);
    const INT64 a = *(after - 1);
    const INT64 b = *after;
    // For a and b 180000 frames apart and measures of 88200, the ratio 2.04 rounds to 2, giving
    // eight beats of 22500. The minimum of 1 prevents a division by zero when two starts are
    // closer than half a measure.
    const INT64 wholeMeasures =
        std::max<INT64>(1, std::llround(static_cast<double>(b - a) / static_cast<double>(measureFrames)));
    return std::min(b, nearestIn(a, static_cast<double>(b - a) / static_cast<double>(4 * wholeMeasures)));
}

void PlaceRegionsOnMeasureGrid(const CPfBeatList& measures, CProfResults* record)
{
    if (record == nullptr)
        return;
    const INT64 measureFrames = measures.FramesPerMeasure(record->GetTempo());
    // Each position is replaced in place, so the lists keep their length; two close positions can
    // end up on the same beat.
    for (CVectorArray<INT64>* list : {&record->IntroPositions(), &record->OutroPositions()})
        for (LONG i = 0; i < list->GetCount(); ++i)
            list->SetAt(i, NearestMeasureGridBeat(measures, measureFrames, list->GetAt(i)));
}
