// Level histogram of a meter: counts for -120 dB to 0 dB in 1 dB steps and the floor level.
// Nothing adds counts to it yet; GetRange then reports the default display range.
#pragma once

#include <algorithm>
#include <vector>

#include "WinTypes.h"

class CVuHistogram {
public:
    static constexpr int kBins = 121;
    static constexpr float kFloorDb = -120.0f;

    CVuHistogram() : m_counts(size_t(kBins), 0) {}

    // floor = the floor level; top = first + min((last - first) x 0.2, 8), where first is the
    // level of the lowest non-zero bin (0 when none) and last the highest (-120 when none).
    void GetRange(float* floorDb, float* topDb) const
    {
        float first = 0.0f;
        float last = kFloorDb;
        for (int k = 0; k < kBins; ++k) {
            if (m_counts[size_t(k)] == 0)
                continue;
            const float level = kFloorDb + float(k);
            if (first == 0.0f)
                first = level;
            last = level;
        }
        if (floorDb != nullptr)
            *floorDb = m_floor;
        if (topDb != nullptr)
            *topDb = first + std::min((last - first) * 0.2f, 8.0f);
    }

    void AddForTest(int bin, LONGLONG count) { m_counts[size_t(bin)] += count; }

private:
    std::vector<LONGLONG> m_counts;
    float m_floor = kFloorDb;
};
