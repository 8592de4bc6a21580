/*
 * Serves reads at arbitrary offsets from one window of the file, which ReadAt refills from the
 * first byte it lacks. Attach fixes the length, and ReadAt clips each request to it. The window
 * holds m_bufferBytes valid bytes from m_bufferStart, and a count of zero marks it empty.
 */
#include "CMp3Input.h"

#include <algorithm>
#include <cstring>
#include <new>

CMp3Input::CMp3Input() = default;

CMp3Input::~CMp3Input()
{
    Detach();
}

HRESULT CMp3Input::Attach(std::unique_ptr<CFile> file)
{
    if (!file)
        return E_POINTER;
    Detach();
    try {
        m_buffer.resize(kBufferBytes);
        m_length = file->GetLength();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return E_FAIL;
    }
    // Stored only after the steps that can throw, so a failed Attach leaves the input detached.
    m_pFile = std::move(file);
    m_bufferStart = 0;
    m_bufferBytes = 0;
    return S_OK;
}

void CMp3Input::Detach()
{
    if (m_pFile) {
        // Only ever read: closing cannot lose data, and must not throw from a destructor.
        m_pFile->Abort();
        m_pFile.reset();
    }
    m_length = 0;
    m_bufferBytes = 0;
}

HRESULT CMp3Input::ReadAt(ULONGLONG offset, BYTE* buffer, size_t count, size_t* got)
{
    *got = 0;
    if (!m_pFile)
        return E_FAIL;
    if (offset >= m_length || count == 0)
        return S_OK;
    count = size_t(std::min<ULONGLONG>(count, m_length - offset));
    try {
        size_t done = 0;
        // With bytes 0 to 65535 buffered, 1000 bytes at 65000 take 536 from the window, then
        // refill it at 65536 for the other 464.
        while (done < count) {
            const ULONGLONG at = offset + done;
            if (at >= m_bufferStart && at < m_bufferStart + m_bufferBytes) {
                const size_t skip = size_t(at - m_bufferStart);
                const size_t take = std::min(count - done, m_bufferBytes - skip);
                std::memcpy(buffer + done, m_buffer.data() + skip, take);
                done += take;
                continue;
            }
            m_pFile->Seek(LONGLONG(at), CFile::begin);
            m_bufferStart = at;
            // Emptied first, as a zero-byte read leaves the loop before a new count is set.
            m_bufferBytes = 0;
            const UINT read = m_pFile->Read(m_buffer.data(), UINT(kBufferBytes));
            if (read == 0)
                break; // the file became shorter than its length said
            m_bufferBytes = read;
        }
        *got = done;
        return S_OK;
    } catch (const std::exception&) {
        m_bufferBytes = 0;
        return E_FAIL;
    }
}
