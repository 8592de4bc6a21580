// Loudness of the eighth-note steps of a measure (one float per step; value 0 belongs to the
// step that starts the measure). The analysis result keeps two: one from the spectral-energy
// envelope, one from the bass-level envelope.
#pragma once

#include <vector>

#include "WinTypes.h"

class IArchive;

class CPfBeatPattern {
public:
    CPfBeatPattern() = default;
    CPfBeatPattern(const CPfBeatPattern& other) = default;
    CPfBeatPattern& operator=(const CPfBeatPattern& other) = default;
    virtual ~CPfBeatPattern() = default;

    void CopyFrom(const CPfBeatPattern& source) { m_values = source.m_values; }
    // Empties the pattern and sizes it to n zeros (a negative n empties it).
    void Reset(int n);
    // Stores v when 0 <= index < size; otherwise nothing.
    void SetAt(int index, float v);
    // Value index, 0 outside the pattern.
    float GetAt(int index) const;
    int GetSize() const { return static_cast<int>(m_values.size()); }

    // Stored form: DWORD count, then count 4-byte floats, little-endian.
    // Storing: S_OK; a write failure throws as IArchive::Write does.
    // Loading: sizes the pattern to the stored count as the values arrive. S_OK for a whole
    // pattern; HRESULT_FROM_WIN32(ERROR_HANDLE_EOF) when the chunk ends inside it (the pattern
    // then holds the values that were there); E_INVALIDARG for a NULL archive. The memory taken
    // never exceeds what the chunk actually holds, whatever count it claims.
    HRESULT Serialize(IArchive* archive);

    const std::vector<float>& Values() const { return m_values; }
    std::vector<float>& Values() { return m_values; }

    // Same count and the same bits in every value (so NaN values compare equal to themselves).
    bool operator==(const CPfBeatPattern& other) const;

private:
    std::vector<float> m_values;
};
