/*
 * Keeps beat positions and measure starts as two independent frame lists and answers lookups on
 * them. An index refers to the current order, so one obtained from FindNearest holds only until
 * the positions are sorted, thinned out or replaced. Both copy operations go through CopyFrom, so
 * a new field must be added there to be copied.
 */
#include "CPfBeatList.h"

#include <algorithm>

#include "CPfPcmThumbnail.h"

CPfBeatList::CPfBeatList(UINT rate, INT64 length) : m_sampleRate(rate), m_length(length) {}

CPfBeatList::CPfBeatList(const CPfBeatList& other)
{
    CopyFrom(other);
}

CPfBeatList& CPfBeatList::operator=(const CPfBeatList& other)
{
    CopyFrom(other);
    return *this;
}

BOOL CPfBeatList::GetPosition(INT64* out, int index) const
{
    // The sign test comes before the cast: -1 would turn into 4294967295.
    if (out == nullptr || index < 0)
        return FALSE;
    return m_positions.GetAt(static_cast<unsigned>(index), *out) == CV_OK ? TRUE : FALSE;
}

BOOL CPfBeatList::GetMeasureStart(INT64* out, int index) const
{
    if (out == nullptr || index < 0)
        return FALSE;
    return m_measureStarts.GetAt(static_cast<unsigned>(index), *out) == CV_OK ? TRUE : FALSE;
}

void CPfBeatList::AppendPositions(const CVectorArray<INT64>& positions)
{
    for (const INT64 p : positions)
        m_positions.Add(p);
}

void CPfBeatList::Sort()
{
    std::sort(m_positions.begin(), m_positions.end());
    std::sort(m_measureStarts.begin(), m_measureStarts.end());
}

void CPfBeatList::RemoveDuplicates()
{
    // std::unique drops only adjacent equals, hence the sort: 5, 3, 5 becomes 3, 5, 5 and then 3,
    // 5.
    Sort();
    std::vector<INT64>& v = m_positions.Vector();
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

BOOL CPfBeatList::FindNearest(INT64 position, int* index) const
{
    const std::vector<INT64>& v = m_positions.Vector();
    if (v.empty())
        return FALSE;
    // Distances in unsigned arithmetic: the difference of two int64 values may not fit in one.
    auto distance = [position](INT64 p) -> UINT64 {
        return p > position ? static_cast<UINT64>(p) - static_cast<UINT64>(position)
                            : static_cast<UINT64>(position) - static_cast<UINT64>(p);
    };
    size_t best = 0;
    UINT64 bestDistance = distance(v[0]);
    for (size_t i = 1; i < v.size(); ++i) {
        const UINT64 d = distance(v[i]);
        // Scans the whole list, so order doesn't matter. With positions 100 and 200, 150 is 50
        // from both and index 0 stays.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    if (index)
        *index = static_cast<int>(best);
    return TRUE;
}

INT64 CPfBeatList::FramesPerMeasure(float bpm) const
{
    // Without the :: the member's own name would hide the free function.
    return ::FramesPerMeasure(bpm, m_sampleRate);
}

void CPfBeatList::CopyFrom(const CPfBeatList& source)
{
    if (&source == this)
        return;
    m_positions.Vector() = source.m_positions.Vector();
    m_measureStarts.Vector() = source.m_measureStarts.Vector();
    m_sampleRate = source.m_sampleRate;
    m_length = source.m_length;
    m_step = source.m_step;
}
