#include "CPfNoteMap.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>

#include "CPfNoteDetection.h"

namespace {

constexpr INT64 kPruneMicroseconds = 500000;

// Strength order; a NaN strength (never made by the detector) sorts as the weakest, so the
// order stays a strict weak ordering whatever a caller adds.
bool Stronger(const CPfNoteDetection* a, const CPfNoteDetection* b)
{
    const float x = a->GetStrength();
    const float y = b->GetStrength();
    if (std::isnan(y))
        return !std::isnan(x);
    return x > y;
}

} // namespace

CPfNoteMap::CPfNoteMap() = default;

CPfNoteMap::~CPfNoteMap()
{
    RemoveAll();
}

void CPfNoteMap::RemoveAll()
{
    for (CPfNoteDetection* d : m_detections)
        delete d;
    m_detections.RemoveAll();
    m_ordered = 0;
    m_lastStrength = 0.0f;
}

void CPfNoteMap::Add(WORD index, INT64 time, float strength)
{
    m_detections.Add(new CPfNoteDetection(time, index, strength));
}

void CPfNoteMap::Order()
{
    const LONG count = m_detections.GetCount();
    if (m_ordered == count)
        return;
    CPfNoteDetection** all = m_detections.GetData();
    // Newest first among equal strengths: reverse the new arrivals before the stable sort, and
    // let them win ties against the detections ordered earlier.
    std::vector<CPfNoteDetection*> fresh(all + m_ordered, all + count);
    std::reverse(fresh.begin(), fresh.end());
    std::stable_sort(fresh.begin(), fresh.end(), Stronger);
    std::vector<CPfNoteDetection*> merged;
    merged.reserve(count);
    std::merge(fresh.begin(), fresh.end(), all, all + m_ordered, std::back_inserter(merged), Stronger);
    std::copy(merged.begin(), merged.end(), all);
    m_ordered = count;
    m_lastStrength = all[count - 1]->GetStrength();
}

void CPfNoteMap::Prune()
{
    Order();
    CVectorArray<CPfNoteDetection*> kept;
    std::set<INT64> keptTimes;
    for (CPfNoteDetection* d : m_detections) {
        const INT64 t = d->GetTime();
        auto near = keptTimes.lower_bound(t - kPruneMicroseconds);
        if (near != keptTimes.end() && *near <= t + kPruneMicroseconds)
            continue;
        keptTimes.insert(t);
        kept.Add(new CPfNoteDetection(*d));
    }
    RemoveAll();
    m_detections = kept;
    m_ordered = m_detections.GetCount();
    if (m_ordered > 0)
        m_lastStrength = m_detections[m_ordered - 1]->GetStrength();
}

int CPfNoteMap::GetAt(int index, CPfNoteDetection** out)
{
    Order();
    if (out == nullptr || index < 0 || index >= m_detections.GetCount())
        return 1;
    *out = m_detections[index];
    return 0;
}

float CPfNoteMap::GetLastStrength()
{
    Order();
    return m_lastStrength;
}
