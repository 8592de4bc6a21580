#include "MeasureGrid.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "CPfBeatList.h"
#include "CPfPcmThumbnail.h"

namespace {

int BlockOf(INT64 position, WORD framesPerValue)
{
    const INT64 q = position / framesPerValue;
    return static_cast<int>(std::clamp<INT64>(q, -1, 0x7FFFFFFF));
}

// Nearest grid index of position; -1 when the grid is empty.
int NearestIndex(const CPfBeatList& grid, INT64 position)
{
    int index = -1;
    if (!grid.FindNearest(position, &index))
        return -1;
    return index;
}

// Grid phase (index mod step) of a rise at position. A rise before the grid's first position
// votes for its phase on the grid continued backwards: a track that starts exactly on a beat
// has that beat a few frames below 0, where ExtendGrid stops, and its grid begins with the
// off-beat eighth. -1 for an empty grid.
int RisePhase(const CPfBeatList& grid, INT64 position)
{
    const std::vector<INT64>& p = grid.Positions().Vector();
    const int step = grid.GetStep();
    int k = 0;
    if (step == 0 || !grid.FindNearest(position, &k))
        return -1;
    if (position < p.front() && p.size() >= 2) {
        const double period = static_cast<double>(p.back() - p.front()) / static_cast<double>(p.size() - 1);
        const INT64 back = static_cast<INT64>(static_cast<double>(p.front() - position) / period + 0.5);
        return static_cast<int>(((-back % step) + step) % step);
    }
    return k % step;
}

// The rise of the envelope at every grid position, summed per phase (index mod step): the
// largest value from the position's block to the next two, less the smallest of the four
// blocks before it (0 when it does not rise).
std::vector<double> RiseFluxPerPhase(const CPfPcmThumbnail& envelope, const CPfBeatList& grid)
{
    const int step = grid.GetStep();
    std::vector<double> flux(step, 0.0);
    const WORD block = envelope.GetFramesPerValue();
    if (block == 0)
        return flux;
    const std::vector<INT64>& p = grid.Positions().Vector();
    for (size_t j = 0; j < p.size(); ++j) {
        const int b = BlockOf(p[j], block);
        if (b < 4 || b + 2 >= envelope.GetCount())
            continue;
        float before = envelope.GetValueOrZero(b - 4);
        for (int k = b - 3; k < b; ++k)
            before = std::min(before, envelope.GetValueOrZero(k));
        const float after = envelope.GetMaxInRange(b, b + 2);
        if (after > before)
            flux[j % step] += after - before;
    }
    return flux;
}

} // namespace

BOOL FindDownbeat(const CPfPcmThumbnail* shaped, const CPfPcmThumbnail* plain, CPfBeatList* grid,
                  const CPfPcmThumbnail* midHigh)
{
    if (grid == nullptr || grid->GetStep() == 0)
        return FALSE;
    const int step = grid->GetStep();
    std::vector<int> counts(step, 0);

    // 1. Rise votes: a value a little ahead of i that clears both 0.4 peak window means and
    // twice the loudest value of the half measure up to i votes for the phase of the nearest
    // grid position; then the next half measure is skipped.
    if (shaped != nullptr && shaped->GetCount() > 0) {
        const INT64 n = shaped->GetCount();
        const INT64 window = shaped->GetMeasureWindow();
        const INT64 half = window / 2;
        const INT64 a = window / 32;
        const INT64 block = shaped->GetFramesPerValue();
        const float peakMean = shaped->GetPeakWindowMean();
        INT64 hold = 0;
        // The base is the maximum over [max(i - half, 0), i]; a monotonic queue of indices
        // gives the same maxima as rescanning the window for every i.
        std::deque<INT64> queue;
        INT64 queued = 0; // next index to enter the queue
        for (INT64 i = -a; i < n; ++i) {
            if (i > 0) {
                for (; queued <= i; ++queued) {
                    const float v = shaped->GetValueOrZero(static_cast<int>(queued));
                    while (!queue.empty() && shaped->GetValueOrZero(static_cast<int>(queue.back())) <= v)
                        queue.pop_back();
                    queue.push_back(queued);
                }
                while (queue.front() < i - half)
                    queue.pop_front();
            }
            if (hold > 0) {
                --hold;
                continue;
            }
            const float base = i > 0 ? shaped->GetValueOrZero(static_cast<int>(queue.front())) : 0.0f;
            if (i + a < 0 || i + a >= n)
                continue;
            const float rise = shaped->GetValueOrZero(static_cast<int>(i + a)) - base;
            if (rise > 0.4f * peakMean && rise > 2 * base) {
                const int phase = RisePhase(*grid, (i + a / 2) * block);
                if (phase >= 0)
                    counts[phase] += 1;
                hold = half;
            }
        }
    }

    // 2. The first phase with the most votes.
    int best = 0;
    for (int k = 1; k < step; ++k)
        if (counts[k] > counts[best])
            best = k;

    // 3. Weight each phase by the loudest plain bass value on the step that ends on it.
    const std::vector<INT64>& p = grid->Positions().Vector();
    if (plain != nullptr && plain->GetFramesPerValue() != 0) {
        const WORD block = plain->GetFramesPerValue();
        std::vector<float> sums(step, 0.0f);
        const int count = static_cast<int>(p.size());
        for (int j = 1; j < count - count % 8; ++j)
            sums[(j - 1) % step] += plain->GetMaxInRange(BlockOf(p[j - 1], block), BlockOf(p[j], block));
        const auto [lo, hi] = std::minmax_element(sums.begin(), sums.end());
        const float minimum = *lo;
        float range = *hi - minimum;
        if (range == 0.0f)
            range = 1.0f;
        std::vector<float> r(step);
        bool anyPositive = false;
        for (int k = 0; k < step; ++k) {
            r[k] = static_cast<float>(counts[k]) * ((sums[k] - minimum) / range);
            anyPositive = anyPositive || r[k] > 0.0f;
        }
        if (anyPositive) {
            best = 0;
            for (int k = 1; k < step; ++k)
                if (r[k] > r[best])
                    best = k;
        }
    }

    // 4. A low band that cannot decide (fewer rise votes than one per kLowBandVoteMeasures
    // measures: no kick, a flat or droning bass; or votes on both parities alike: a bass line
    // at no steady phase, whose loudest phase is as likely an off-beat as a beat) leaves the
    // beat phase to the mid and high bands: the measure start moves by an eighth when the
    // strongest rises of the spectral envelope fall on the other parity (the off-beat eighths
    // of the chosen phase).
    int votes = 0;
    for (const int c : counts)
        votes += c;
    const int measures = static_cast<int>(p.size()) / step;
    int sameParity = 0;
    for (int k = best % 2; k < step; k += 2)
        sameParity += counts[k];
    const bool undecided = votes * kLowBandVoteMeasures < measures ||
                           static_cast<double>(sameParity) < kLowBandParityShare * static_cast<double>(votes);
    if (midHigh != nullptr && step % 2 == 0 && undecided) {
        const std::vector<double> flux = RiseFluxPerPhase(*midHigh, *grid);
        const int strongest = static_cast<int>(std::max_element(flux.begin(), flux.end()) - flux.begin());
        if (flux[strongest] > 0.0 && (strongest - best) % 2 != 0) {
            const int before = (best + step - 1) % step;
            const int after = (best + 1) % step;
            best = flux[before] > flux[after] ? before : after;
        }
    }

    // 5. The grid position of that phase starts the first measure.
    if (best < static_cast<int>(p.size())) {
        const INT64 start = p[best];
        std::vector<INT64>& starts = grid->MeasureStarts().Vector();
        if (starts.empty()) {
            starts.push_back(start);
        } else {
            starts[0] = start;
            std::sort(starts.begin(), starts.end());
        }
    }
    return TRUE;
}

BOOL IsRegularRun(int a, const CPfBeatList& grid, int b)
{
    const std::vector<INT64>& p = grid.Positions().Vector();
    const int count = static_cast<int>(p.size());
    if (a == b || a < 0 || b < 0 || a >= count || b >= count)
        return FALSE;
    const double step = static_cast<double>(p[b] - p[a]) / static_cast<double>(b - a);
    const INT64 tolerance = static_cast<INT64>(0.02 * step);
    for (int k = a + 1; k < b; ++k) {
        const INT64 expected = p[a] + static_cast<INT64>(step * (k - a));
        const INT64 off = expected - p[k];
        if ((off < 0 ? -off : off) > tolerance)
            return FALSE;
    }
    return TRUE;
}

BOOL BuildMeasureGrid(CPfBeatList* grid)
{
    if (grid == nullptr || grid->GetStep() == 0)
        return FALSE;
    const int s = grid->GetStep();
    const std::vector<INT64>& p = grid->Positions().Vector();
    const int last = grid->GetLastIndex();
    const std::vector<INT64> starts = grid->MeasureStarts().Vector();
    if (p.empty() || starts.empty())
        return TRUE;

    std::vector<INT64> added;
    // Forward from every measure start to the next one (or the end of the grid): a new start
    // at the last whole measure that still continued the regular run.
    for (size_t m = 0; m < starts.size(); ++m) {
        const int q = NearestIndex(*grid, starts[m]);
        const int end = m + 1 < starts.size() ? NearestIndex(*grid, starts[m + 1]) : last;
        int seg = q;
        int prev = q;
        for (int k = q + s; k <= end; k += s) {
            if (!IsRegularRun(seg, *grid, k)) {
                if (seg < prev)
                    added.push_back(p[prev]);
                seg = k;
            }
            prev = k;
        }
    }
    // Backward from the first measure start.
    {
        int c = NearestIndex(*grid, starts.front());
        int e = c;
        for (int k = c - s; k >= 0; k -= s) {
            if (!IsRegularRun(k, *grid, e)) {
                added.push_back(p[c]);
                e = k;
            }
            c = k;
        }
    }
    std::vector<INT64>& measureStarts = grid->MeasureStarts().Vector();
    measureStarts.insert(measureStarts.end(), added.begin(), added.end());
    std::sort(measureStarts.begin(), measureStarts.end());

    // A start inside the first measure of the track.
    const int c0 = NearestIndex(*grid, measureStarts.front());
    if (c0 >= s) {
        measureStarts.push_back(p[c0 % s]);
        std::sort(measureStarts.begin(), measureStarts.end());
    }
    // The last whole measure.
    const int z = NearestIndex(*grid, measureStarts.back());
    const int r = last - z;
    if (r > 0) {
        const int whole = s * (r / s) + z;
        if (whole != z)
            measureStarts.push_back(p[whole]);
    }
    return TRUE;
}
