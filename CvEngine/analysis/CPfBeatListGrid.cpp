// The beat tracker's operations on a beat list: filling and extending the eighth-note grid and
// measuring the loudness of each eighth-note step of the measure.
#include "CPfBeatList.h"

#include <algorithm>
#include <vector>

#include "CPfBeatPattern.h"
#include "CPfPcmThumbnail.h"
#include "TempoDetection.h"

namespace {

// Envelope block of a frame position, clamped into the int range (GetMaxInRange treats any
// index past the end alike).
int BlockOf(INT64 position, WORD framesPerValue)
{
    const INT64 q = position / framesPerValue;
    return static_cast<int>(std::clamp<INT64>(q, -1, 0x7FFFFFFF));
}

// (s - min) / (max - min) for every value; a range of 0 counts as 1.
void NormaliseToRange(std::vector<float>& values)
{
    if (values.empty())
        return;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const float minimum = *lo;
    float range = *hi - minimum;
    if (range == 0.0f)
        range = 1.0f;
    for (float& v : values)
        v = (v - minimum) / range;
}

} // namespace

void CPfBeatList::FillGridGaps(float period)
{
    Sort();
    std::vector<INT64>& p = m_positions.Vector();
    std::vector<INT64> added;
    for (size_t k = 1; k < p.size(); ++k) {
        const INT64 a = p[k - 1];
        const INT64 b = p[k];
        if (!(a < b))
            continue;
        const INT64 n = RoundRatio(b - a, period);
        if (n <= 1)
            continue;
        const long double s = static_cast<long double>(b - a) / static_cast<long double>(n);
        for (INT64 j = 1; j < n; ++j)
            added.push_back(a + static_cast<INT64>(s * static_cast<long double>(j)));
    }
    p.insert(p.end(), added.begin(), added.end());
    Sort();
}

void CPfBeatList::ExtendGrid(float period, INT64 end)
{
    Sort();
    std::vector<INT64>& p = m_positions.Vector();
    // A period below one frame would never leave the track.
    if (p.empty() || !(period >= 1.0f) || !(period < 1.0e12f))
        return;
    const INT64 first = p.front();
    const INT64 last = p.back();
    std::vector<INT64> added;
    for (INT64 k = 1;; ++k) {
        const INT64 value = first - static_cast<INT64>(static_cast<double>(period) * static_cast<double>(k));
        if (value < 0)
            break;
        added.push_back(value);
    }
    for (INT64 k = 1;; ++k) {
        const INT64 value = last + static_cast<INT64>(static_cast<double>(period) * static_cast<double>(k));
        if (value >= end)
            break;
        added.push_back(value);
    }
    p.insert(p.end(), added.begin(), added.end());
    Sort();
}

BOOL CPfBeatList::BuildBeatPattern(CPfPcmThumbnail* envelope, CPfBeatPattern* pattern)
{
    const int n = m_step;
    if (n == 0 || pattern == nullptr)
        return FALSE;
    pattern->Reset(n);
    if (envelope == nullptr || envelope->GetFramesPerValue() == 0)
        return TRUE;
    const WORD block = envelope->GetFramesPerValue();
    int c = 0;
    INT64 firstMeasure = 0;
    int nearest = 0;
    if (GetMeasureStart(&firstMeasure, 0) && FindNearest(firstMeasure, &nearest))
        c = nearest % n;
    std::vector<float> sums(n, 0.0f);
    const std::vector<INT64>& p = m_positions.Vector();
    const int count = static_cast<int>(p.size());
    for (int j = 1; j < count - count % n; ++j) {
        const float loudest = envelope->GetMaxInRange(BlockOf(p[j - 1], block), BlockOf(p[j], block));
        sums[(j + n - c - 1) % n] += loudest;
    }
    NormaliseToRange(sums);
    for (int k = 0; k < n; ++k)
        pattern->SetAt(k, sums[k]);
    return TRUE;
}
