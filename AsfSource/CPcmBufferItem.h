// One decoded block of the reader's PCM queue: its bytes in whole pages of memory, where it
// lies in the decoded stream and when it was filled.
//
// Threads: none; the owning queue's thread.
#pragma once

#include "WinTypes.h"

class CPcmBufferItem {
public:
    CPcmBufferItem() = default;
    ~CPcmBufferItem();
    CPcmBufferItem(const CPcmBufferItem&) = delete;
    CPcmBufferItem& operator=(const CPcmBufferItem&) = delete;

    // Copies size bytes of data (the stream's bytes from position on) into the item, growing its
    // memory when it is too small. False when the memory cannot be had: the item is then empty
    // (no bytes valid).
    bool Fill(const BYTE* data, DWORD size, ULONGLONG sequence, INT64 position);

    const BYTE* GetData() const { return m_data; }
    DWORD GetValidLength() const { return m_valid; }
    ULONGLONG GetSequence() const { return m_sequence; }
    INT64 GetPosition() const { return m_position; }
    // True when position lies in the item's bytes.
    bool Holds(INT64 position) const { return position >= m_position && position < m_position + INT64(m_valid); }

private:
    void Free();

    BYTE* m_data = nullptr;
    DWORD m_allocated = 0;
    DWORD m_valid = 0;
    ULONGLONG m_sequence = 0;
    INT64 m_position = 0;
};
