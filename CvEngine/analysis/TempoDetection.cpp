/*
 * Turns a loudness envelope into a list of onset positions and measures how well those onsets fit
 * an evenly spaced grid. Smoothing and peak holding rewrite the envelope in place, and the pickers
 * then scan it repeatedly with a falling threshold until enough onsets are found. The agreement
 * functions treat each onset as an angle within a candidate period and take the length of the mean
 * vector; the tempo search and the period refinement look for the period that makes it largest.
 * The pickers sort their list, and the refinement relies on that order for its time span.
 */
#include "TempoDetection.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "CPfBeatList.h"
#include "CPfPcmThumbnail.h"

namespace {

// 2^63: the first long double past the int64 range.
constexpr long double kInt64Limit = 9223372036854775808.0L;

// Slope compares the rise per value with x and reports the foot of the rise; Ratio compares the
// peak with x times the foot and reports the peak.
enum class OnsetTest { Slope, Ratio };

// The shared backward scan of both pickers. h holds off the next four values after an onset; b
// tracks the peak of the values just after i (at most four ahead, the window ending one short of
// i + 4 once the old peak has fallen out of it).
int FindOnsets(const CPfPcmThumbnail* envelope, float x, CPfBeatList* list, OnsetTest test)
{
    float* v = nullptr;
    UINT count = 0;
    if (envelope == nullptr || list == nullptr || !envelope->GetData(&v, &count) || count == 0)
        return 0;
    const int n = static_cast<int>(count);
    const INT64 block = envelope->GetFramesPerValue();
    int h = 0;
    int b = n - 1;
    int found = 0;
    // Running backwards means the peak after i is already known when i is tested, and positions
    // are added in descending order.
    for (int i = n - 1; i >= 0; --i) {
        if (h > 0) {
            --h;
            b = i;
            continue;
        }
        if (v[i] > v[b])
            b = i;
        // The old peak is now too far ahead, so the window is searched again; otherwise one
        // distant peak would keep lowering the slope of later tests.
        const int lim = std::min(i + 4, n - 1);
        if (lim < b) {
            b = i;
            for (int k = i; k < lim; ++k)
                if (v[k] > v[b])
                    b = k;
        }
        // Nothing ahead is higher than i, so there is no rise, and the slope below would divide by
        // zero.
        if (b == i)
            continue;
        if (test == OnsetTest::Slope) {
            // With v[i] = 1 and a peak of 7 two values later, the slope is 3.
            const float slope = (v[b] - v[i]) / static_cast<float>(b - i);
            if (!(slope > x))
                continue;
            list->AddPosition(static_cast<INT64>(i) * block);
        } else {
            if (!(v[b] > x * v[i]))
                continue;
            list->AddPosition(static_cast<INT64>(b) * block);
        }
        ++found;
        h = 4;
        b = i;
    }
    return found;
}

// Measures at 82 BPM in the envelope's audio (0 when that measure has no frames).
INT64 MeasuresAt82(const CPfPcmThumbnail* envelope)
{
    const INT64 measure = envelope->FramesPerMeasure(82.0f);
    return measure > 0 ? envelope->GetFrameCount() / measure : 0;
}

} // namespace

INT64 RoundRatio(INT64 v, float x)
{
    // Adding a half before truncation rounds non-negative ratios to the nearest integer: 7 / 2 =
    // 3.5 becomes 4.
    const long double r = static_cast<long double>(v) / static_cast<long double>(x) + 0.5L;
    // Written as a negated test so that NaN fails it too; casting NaN or an out-of-range value to
    // an integer would be undefined.
    if (!(r > -kInt64Limit && r < kInt64Limit))
        return 0;
    return static_cast<INT64>(r);
}

float SignedRatioDeviation(INT64 v, float x)
{
    // The result lies within -0.5 .. 0.5: 11 / 4 = 2.75 gives -0.25, just below a whole multiple.
    // x must not be 0.
    const float c = static_cast<float>(static_cast<long double>(v) / static_cast<long double>(x));
    return c - std::round(c);
}

float RatioDeviation(INT64 v, float x)
{
    return std::fabs(SignedRatioDeviation(v, x));
}

// last must be at least 0; with -1 a non-negative i would come back as -1.
int ClampIndex(int i, int last)
{
    if (i < 0)
        return 0;
    return std::min(i, last);
}

BOOL SmoothEnvelope(CPfPcmThumbnail* envelope, const AnalysisCancelFlag* cancel)
{
    float* v = nullptr;
    UINT count = 0;
    if (envelope == nullptr || !envelope->GetData(&v, &count) || count == 0)
        return AnalysisIsCancelled(cancel) ? FALSE : TRUE;
    const int n = static_cast<int>(count);
    // An envelope no longer than the window never slides it, so all its values become the overall
    // mean.
    const int w = std::min(kSmoothingWindow, n);
    float sum = 0.0f;
    for (int i = 0; i < w; ++i)
        sum += v[i];

    // A separate buffer is needed because the sliding sum still subtracts original values that
    // were already replaced in the result. It also leaves the envelope unchanged when the run is
    // cancelled.
    std::vector<float> out(count);
    int k = 0;
    for (int i = 0; i < n; ++i) {
        if (AnalysisIsCancelled(cancel))
            return FALSE;
        out[i] = sum / static_cast<float>(w);
        // The window slides once w/2 values are written and stops w/2 + 1 values before the
        // end, so value i is the mean of the w values centred on it wherever they exist.
        const int written = i + 1;
        if (w / 2 < written && written < n - w / 2 - 1) {
            // With n = 10 and w = 5 the window slides four times, and the last value added is
            // v[8], so the read stays inside the array.
            sum = sum - v[k] + v[k + w];
            ++k;
        }
    }
    std::copy(out.begin(), out.end(), v);
    return TRUE;
}

BOOL HoldEnvelopePeaks(CPfPcmThumbnail* envelope, const AnalysisCancelFlag* cancel)
{
    float* v = nullptr;
    UINT count = 0;
    if (envelope == nullptr || AnalysisIsCancelled(cancel) || !envelope->GetData(&v, &count))
        return FALSE;
    const INT64 perMeasure = envelope->FramesPerMeasure(164.0f) / envelope->GetFramesPerValue();
    // Below 16 values per measure the integer division that follows would give 0, and the decay
    // step would divide by it.
    if (perMeasure < 16)
        return FALSE;
    const float decayValues = static_cast<float>(perMeasure / 16);
    float env = envelope->GetMin();
    float step = 0.0f;
    for (UINT i = 0; i < count; ++i) {
        if (v[i] > env) {
            env = v[i];
            // The level falls in a straight line from the peak to zero over decayValues values:
            // with 15 of them, a peak of 30 loses 2 per value. Each new peak sets its own rate.
            step = v[i] / decayValues;
        } else {
            v[i] = env;
        }
        env = env - step;
    }
    return TRUE;
}

int FindSlopeOnsets(const CPfPcmThumbnail* envelope, float threshold, CPfBeatList* list)
{
    return FindOnsets(envelope, threshold, list, OnsetTest::Slope);
}

int FindRatioOnsets(const CPfPcmThumbnail* envelope, float ratio, CPfBeatList* list)
{
    return FindOnsets(envelope, ratio, list, OnsetTest::Ratio);
}

int PickOnsetsBySlope(const CPfPcmThumbnail* envelope, const AnalysisCancelFlag* cancel,
                      WORD perMeasure, CPfBeatList* list)
{
    return PickOnsetsBySlopeAtLeast(envelope, cancel, perMeasure, 0, list);
}

// Gives 1 when all onsets share one phase, whatever that phase is, and 0 when they cancel out. For
// a period of 100, onsets at 10, 110 and 210 give 1, while 0, 50, 100 and 150 give 0.
double GridAgreement(const CPfBeatList& list, double period)
{
    const std::vector<INT64>& p = list.Positions().Vector();
    if (p.empty() || !(period > 0.0) || !std::isfinite(period))
        return 0.0;
    double c = 0.0;
    double s = 0.0;
    for (const INT64 position : p) {
        const double phase = 2.0 * std::numbers::pi * std::fmod(static_cast<double>(position), period) / period;
        c += std::cos(phase);
        s += std::sin(phase);
    }
    return std::hypot(c, s) / static_cast<double>(p.size());
}

// weights[k] belongs to the k-th position, so the list must not be reordered after the weights are
// made. Weights of zero or less are left out, and equal positive weights give the same result as
// GridAgreement.
double WeightedGridAgreement(const CPfBeatList& list, const std::vector<float>& weights, double period)
{
    const std::vector<INT64>& p = list.Positions().Vector();
    if (p.empty() || weights.size() != p.size() || !(period > 0.0) || !std::isfinite(period))
        return 0.0;
    double c = 0.0;
    double s = 0.0;
    double total = 0.0;
    for (size_t k = 0; k < p.size(); ++k) {
        const double w = weights[k] > 0.0f ? static_cast<double>(weights[k]) : 0.0;
        if (w == 0.0)
            continue;
        const double phase = 2.0 * std::numbers::pi * std::fmod(static_cast<double>(p[k]), period) / period;
        c += w * std::cos(phase);
        s += w * std::sin(phase);
        total += w;
    }
    return total > 0.0 ? std::hypot(c, s) / total : 0.0;
}

namespace {

// The weighted agreements of the onsets at the frequencies (cycles per frame) f (1 + j step),
// j = -count .. count, into out[j + count]. Each onset's unit vector turns by the same angle
// from one frequency to the next, so a scan costs one complex multiplication per onset and
// frequency rather than a cosine and a sine.
void ScanFoldingFrequencies(const std::vector<double>& positions, const std::vector<double>& weights, double f,
                            double step, int count, std::vector<double>* out)
{
    const size_t n = positions.size();
    std::vector<double> zr(n), zi(n), rr(n), ri(n);
    double total = 0.0;
    for (size_t k = 0; k < n; ++k) {
        double whole = 0.0;
        // Only the fraction of a turn matters; dropping whole turns keeps the angle small and the
        // cosine precise for large positions.
        const double a = 2.0 * std::numbers::pi * std::modf(positions[k] * f * (1.0 - count * step), &whole);
        const double b = 2.0 * std::numbers::pi * std::modf(positions[k] * f * step, &whole);
        zr[k] = weights[k] * std::cos(a);
        zi[k] = weights[k] * std::sin(a);
        rr[k] = std::cos(b);
        ri[k] = std::sin(b);
        total += weights[k];
    }
    out->assign(static_cast<size_t>(2 * count + 1), 0.0);
    for (int j = 0; j <= 2 * count; ++j) {
        double c = 0.0;
        double s = 0.0;
        for (size_t k = 0; k < n; ++k) {
            c += zr[k];
            s += zi[k];
            // Held in a temporary because the next line still needs the old real part.
            const double r = zr[k] * rr[k] - zi[k] * ri[k];
            zi[k] = zr[k] * ri[k] + zi[k] * rr[k];
            zr[k] = r;
        }
        (*out)[static_cast<size_t>(j)] = total > 0.0 ? std::hypot(c, s) / total : 0.0;
    }
}

} // namespace

double BestFoldingPeriod(const CPfBeatList& list, const std::vector<float>& weights, double period,
                         double range, double* agreement)
{
    double best = period;
    double bestAgreement = WeightedGridAgreement(list, weights, period);
    const std::vector<INT64>& p = list.Positions().Vector();
    if (p.size() >= 2 && weights.size() == p.size() && period > 0.0 && std::isfinite(period) && range > 0.0 &&
        std::isfinite(range)) {
        // The onsets that carry weight.
        std::vector<double> positions;
        std::vector<double> w;
        for (size_t k = 0; k < p.size(); ++k) {
            if (weights[k] > 0.0f) {
                positions.push_back(static_cast<double>(p[k]));
                w.push_back(static_cast<double>(weights[k]));
            }
        }
        const double span = static_cast<double>(p.back() - p.front());
        // A relative step x moves the last onset about x span / period periods against the
        // first. The scan runs over frequencies (1 / period), on which the phases depend
        // linearly.
        const double step = span > period ? kFoldingResolution * period / span : range;
        // The cap bounds the scan at 200001 frequencies, however long the list or wide the range.
        const int count = static_cast<int>(std::min(range / step, 1.0e5));
        std::vector<double> scan;
        ScanFoldingFrequencies(positions, w, 1.0 / period, step, count, &scan);
        // Starting at the centre and replacing only on a strictly larger value keeps the given
        // period on a tie.
        int bestJ = count;
        for (int j = 0; j <= 2 * count; ++j)
            if (scan[static_cast<size_t>(j)] > scan[static_cast<size_t>(bestJ)])
                bestJ = j;
        // A finer scan of one coarse step to either side of the best, then the vertex of the
        // parabola through the best fine point and its neighbours.
        const double centre = (1.0 + (bestJ - count) * step) / period;
        const double fine = step / 8.0;
        ScanFoldingFrequencies(positions, w, centre, fine, 8, &scan);
        int bestK = 8;
        for (int k = 0; k <= 16; ++k)
            if (scan[static_cast<size_t>(k)] > scan[static_cast<size_t>(bestK)])
                bestK = k;
        double offset = 0.0;
        if (bestK > 0 && bestK < 16) {
            const double l = scan[static_cast<size_t>(bestK - 1)];
            const double m = scan[static_cast<size_t>(bestK)];
            const double r = scan[static_cast<size_t>(bestK + 1)];
            const double curvature = l - 2.0 * m + r;
            // Only a downward curve has a maximum to move to. For l = 0.8, m = 1.0 and r = 0.9 the
            // offset is about 0.17 of a fine step towards r.
            if (curvature < 0.0)
                offset = std::clamp(0.5 * (l - r) / curvature, -0.5, 0.5);
        }
        const double q = 1.0 / (centre * (1.0 + (bestK - 8 + offset) * fine));
        // The vertex is only an estimate, so its agreement is computed afresh and must beat that
        // of the starting period; the result is therefore never worse than the input.
        const double a = WeightedGridAgreement(list, weights, q);
        if (a > bestAgreement) {
            bestAgreement = a;
            best = q;
        }
    }
    if (agreement != nullptr)
        *agreement = bestAgreement;
    return best;
}

double EighthFrames(float bpm, UINT rate)
{
    if (!(bpm > 0.0f) || rate == 0)
        return 0.0;
    // An eighth note is half a beat, or 30 / bpm seconds: 120 BPM at 44100 Hz gives 11025 frames.
    return 30.0 * static_cast<double>(rate) / static_cast<double>(bpm);
}

float AgreementTempo(const CPfBeatList& list, float lo, float hi, float step)
{
    if (list.Positions().Vector().empty() || !(step > 0.0f))
        return 0.0f;
    float best = 0.0f;
    double bestAgreement = -1.0;
    // The small addition keeps hi in the search when float rounding leaves the quotient just under
    // a whole number.
    const int steps = static_cast<int>(std::floor((hi - lo) / step + 1e-3));
    for (int k = 0; k <= steps; ++k) {
        const float bpm = lo + static_cast<float>(k) * step;
        const double agreement = GridAgreement(list, EighthFrames(bpm, list.GetSampleRate()));
        // Ties keep the lowest tempo, and the start value of -1 lets lo win even with an agreement
        // of 0.
        if (agreement > bestAgreement) {
            bestAgreement = agreement;
            best = bpm;
        }
    }
    return best;
}

int PickOnsetsBySlopeAtLeast(const CPfPcmThumbnail* envelope, const AnalysisCancelFlag* cancel,
                             WORD perMeasure, INT64 minMeasures, CPfBeatList* list)
{
    if (envelope == nullptr || list == nullptr)
        return 0;
    const INT64 measures = std::max(MeasuresAt82(envelope), minMeasures);
    if (measures == 0 || envelope->GetCount() == 0)
        return 0;
    const INT64 target = measures * perMeasure;
    float x = 625.0f / 256.0f;
    INT64 found = 0;
    // Each pass lowers the threshold by a factor of 1.2, so there are at most 62 passes, and the
    // target may still be missed. Cancelling keeps the onsets of the last finished pass.
    while (found < target && x > 1.0f / 32768.0f) {
        if (AnalysisIsCancelled(cancel))
            break;
        list->ClearPositions();
        found = FindSlopeOnsets(envelope, x, list);
        x = static_cast<float>(x / 1.2);
    }
    list->Sort();
    return static_cast<int>(found);
}

int PickOnsetsByRatio(const CPfPcmThumbnail* envelope, const AnalysisCancelFlag* cancel,
                      CPfBeatList* list)
{
    if (envelope == nullptr || list == nullptr)
        return 0;
    const INT64 measures = MeasuresAt82(envelope);
    if (measures == 0)
        return 0;
    const INT64 target = measures * 4;
    float x = 30.0f;
    INT64 found = 0;
    // A ratio of 1 would accept any rise at all, so the search stops above it, after at most 19
    // passes.
    while (found < target && x > 1.0f) {
        if (AnalysisIsCancelled(cancel))
            break;
        list->ClearPositions();
        found = FindRatioOnsets(envelope, x, list);
        x = static_cast<float>(x / 1.2);
    }
    list->Sort();
    return static_cast<int>(found);
}
