// Immutable counted byte blob (binary settings values).
#pragma once

#include "CCVBase.h"

class CCVData : public CCVBase {
public:
    // Copies the bytes; when the copy cannot be allocated (or bytes is NULL) the blob holds
    // no bytes and its size is 0.
    CCVData(ULONG size, const BYTE* bytes);
    ~CCVData() override;

    // Copies min(size, bufferSize) bytes; -5 when the blob holds no bytes, else 0.
    int CopyTo(BYTE* buffer, ULONG bufferSize) const;
    ULONG GetSize() const { return m_size; }
    // NULL when the blob holds no bytes.
    const BYTE* GetBytes() const { return m_bytes; }

    CCVData(const CCVData&) = delete;
    CCVData& operator=(const CCVData&) = delete;

private:
    BYTE* m_bytes = nullptr;
    ULONG m_size = 0;
};
