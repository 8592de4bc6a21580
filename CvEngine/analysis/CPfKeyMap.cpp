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
}

void CPfKeyMap::Normalize()
{
    if (m_count == 0)
        return;
    const float count = static_cast<float>(m_count);
    for (float& b : m_bins)
        b /= count;
    m_count = 1;
}

void CPfKeyMap::SetTemplate(const float profile[12], WORD key)
{
    for (int i = 0; i < kPitchClasses; ++i)
        m_bins[i] = profile[(kPitchClasses - key % kPitchClasses + i) % kPitchClasses];
    m_count = 1;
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
