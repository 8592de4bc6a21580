/*
 * Copies the input once into its own block and records the size only after that copy, so a null
 * pointer and size 0 go together; CopyTo cuts to the buffer.
 */
#include "CCVData.h"

#include <cstring>
#include <new>

#include "BaseResults.h"

CCVData::CCVData(ULONG size, const BYTE* bytes)
{
    if (bytes == nullptr || size == 0)
        return;
    m_bytes = new (std::nothrow) BYTE[size];
    if (m_bytes == nullptr)
        return;
    std::memcpy(m_bytes, bytes, size);
    m_size = size;
}

CCVData::~CCVData()
{
    delete[] m_bytes;
}

int CCVData::CopyTo(BYTE* buffer, ULONG bufferSize) const
{
    if (m_bytes == nullptr)
        return CV_ERR_NODATA;
    std::memcpy(buffer, m_bytes, m_size < bufferSize ? m_size : bufferSize);
    return CV_OK;
}
