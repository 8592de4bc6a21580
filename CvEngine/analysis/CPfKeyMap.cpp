/*
 * Accumulates weights in twelve bins that wrap modulo 12, scales them by their total, and compares
 * two such sets by their dot product.
 */
#include "CPfKeyMap.h"

CPfKeyMap::CPfKeyMap()
{
    for (float& b : m_bins)
        b = 0.0f;
}

CPfKeyMap::~CPfKeyMap() = default;

void CPfKeyMap::AddNote(WORD note)
{
    m_bins[note % kPitchClasses] += 1.0f;
    m_count += 1;
    m_total += 1.0;
}

void CPfKeyMap::AddWeight(WORD pitchClass, float weight)
{
    m_bins[pitchClass % kPitchClasses] += weight;
    m_count += 1;
    m_total += weight;
}

void CPfKeyMap::Normalize()
{
    if (m_count == 0)
        return;
    // A total of 0 leaves the bins as they are and avoids dividing by zero.
    if (m_total > 0.0) {
        const float total = static_cast<float>(m_total);
        for (float& b : m_bins)
            b /= total;
    }
    m_count = 1;
    m_total = 1.0;
}

void CPfKeyMap::SetTemplate(const float profile[12], WORD key)
{
    // Starting from 12 keeps the index from going negative. For key 2, bin 2 reads profile[(12 - 2
    // + 2) % 12] = profile[0].
    for (int i = 0; i < kPitchClasses; ++i)
        m_bins[i] = profile[(kPitchClasses - key % kPitchClasses + i) % kPitchClasses];
    m_count = 1;
    m_total = 1.0;
}

float CPfKeyMap::Correlate(const CPfKeyMap& other) const
{
    float sum = 0.0f;
    for (int i = 0; i < kPitchClasses; ++i)
        sum += m_bins[i] * other.m_bins[i];
    return sum;
}

float CPfKeyMap::GetBin(int pitchClass) const
{
    if (pitchClass < 0 || pitchClass >= kPitchClasses)
        return 0.0f;
    return m_bins[pitchClass];
}
