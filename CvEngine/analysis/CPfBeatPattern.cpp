/*
 * Holds one float per measure step and stores or loads the set through an archive. Reset has to
 * size the pattern before SetAt can store anything, while loading replaces both size and contents.
 */
#include "CPfBeatPattern.h"

#include <cstring>

#include "CProfResults.h"
#include "ProfArchiveIo.h"

void CPfBeatPattern::Reset(int n)
{
    // Without the clear, resizing 8 to 8 would keep the old values instead of zeros.
    m_values.clear();
    if (n > 0)
        m_values.resize(static_cast<size_t>(n), 0.0f);
}

void CPfBeatPattern::SetAt(int index, float v)
{
    if (index >= 0 && static_cast<size_t>(index) < m_values.size())
        m_values[static_cast<size_t>(index)] = v;
}

float CPfBeatPattern::GetAt(int index) const
{
    if (index >= 0 && static_cast<size_t>(index) < m_values.size())
        return m_values[static_cast<size_t>(index)];
    return 0.0f;
}

HRESULT CPfBeatPattern::Serialize(IArchive* archive)
{
    using namespace ProfArchiveIo;
    if (archive == nullptr)
        return E_INVALIDARG;
    if (archive->IsStoring()) {
        WriteU32(archive, static_cast<DWORD>(m_values.size()));
        for (const float v : m_values)
            WriteFloat(archive, v);
        return S_OK;
    }
    DWORD count = 0;
    if (!ReadValue(archive, &count))
        return PROF_E_TRUNCATED;
    // Cleared only once the count is read, so a failure there leaves the old values.
    m_values.clear();
    const bool whole = ReadElements(archive, count, 4, [this](UINT64 raw) {
        const DWORD bits = static_cast<DWORD>(raw);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        m_values.push_back(v);
    });
    return whole ? S_OK : PROF_E_TRUNCATED;
}

bool CPfBeatPattern::operator==(const CPfBeatPattern& other) const
{
    // Comparing bytes makes 0.0 and -0.0 differ; the size test keeps memcmp inside both arrays.
    return m_values.size() == other.m_values.size() &&
           (m_values.empty() ||
            std::memcmp(m_values.data(), other.m_values.data(), m_values.size() * sizeof(float)) == 0);
}
