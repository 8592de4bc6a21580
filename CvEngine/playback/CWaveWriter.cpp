/*
 * Writes a wave file whose header is only right once Close has run. Open reserves the header's
 * space and resets all state, Write appends and counts, and Close takes the sizes from the real
 * file length before giving a derived class its turn. The first write error is latched in
 * m_writeResult, which blocks further writes but not Close.
 */
#include "CWaveWriter.h"

#include <cerrno>
#include <cstring>

#include "LittleEndian.h"

using LittleEndian::PutTag;
using LittleEndian::PutU16;
using LittleEndian::PutU32;

CWaveWriter::CWaveWriter() = default;

CWaveWriter::~CWaveWriter()
{
    // The hook is not run from here: a derived object is already gone.
    if (m_open) {
        BYTE header[kHeaderBytes];
        // Best effort: a destructor has no caller to return a failure to.
        if (BuildHeader(ULONGLONG(m_file.GetLength()), header) && m_file.SeekToBegin() == 0)
            (void)m_file.Write(header, kHeaderBytes);
        m_file.Close();
    }
}

HRESULT CWaveWriter::Open(const CCVString& path, const WAVEFORMATEX* format)
{
    if (!format)
        return E_POINTER;
    if (m_open)
        (void)Close();
    // State is reset before the file is opened, so after a failed Open the byte count is 0 and not
    // that of the previous take.
    m_format = *format;
    m_bytesWritten.store(0, std::memory_order_relaxed);
    m_writeResult.store(S_OK, std::memory_order_relaxed);
    m_postProcessResult = S_OK;
    m_dataStart = 0;
    if (m_file.Open(path, CCVFile::modeCreate | CCVFile::modeReadWrite) != 0)
        return E_FAIL;
    BYTE header[kHeaderBytes];
    // Describes an empty take: RIFF size 36, data size 0.
    BuildHeader(kHeaderBytes, header);
    if (!m_file.Write(header, kHeaderBytes)) {
        m_file.Close();
        return E_FAIL;
    }
    m_path = path;
    m_dataStart = ULONGLONG(m_file.GetPosition());
    // Set last, so that every failure above leaves the writer closed and Write refuses data.
    m_open = TRUE;
    return S_OK;
}

HRESULT CWaveWriter::Write(DWORD bytes, const void* data)
{
    if (!m_open)
        return E_FAIL;
    const HRESULT failed = m_writeResult.load(std::memory_order_relaxed);
    if (FAILED(failed))
        return failed;
    if (bytes == 0)
        return S_OK;
    if (!data)
        return E_POINTER;
    const ULONGLONG written = m_bytesWritten.load(std::memory_order_relaxed);
    // The sum is 64-bit and cannot wrap. A block that would cross the limit is refused whole, not
    // cut to fit.
    if (m_dataStart + written + bytes > kMaxFileBytes) {
        m_writeResult.store(kHrFileTooLarge, std::memory_order_relaxed);
        return kHrFileTooLarge;
    }
    if (m_file.Write(data, bytes)) {
        m_bytesWritten.store(written + bytes, std::memory_order_relaxed);
        return S_OK;
    }
    // Read errno before GetPosition, which could overwrite it.
    const int err = errno;
    const HRESULT hr = (err == ENOSPC || err == EFBIG || err == EDQUOT) ? kHrDiskFull : E_FAIL;
    // Count what did reach the file (a short write is continued until the error), so that the
    // header written at Close describes it.
    const INT64 position = m_file.GetPosition();
    // With 1000 bytes counted and 512 more written before the error, the position is 1556 and the
    // count becomes 1512.
    if (position > INT64(m_dataStart + written))
        m_bytesWritten.store(ULONGLONG(position) - m_dataStart, std::memory_order_relaxed);
    m_writeResult.store(hr, std::memory_order_relaxed);
    return hr;
}

HRESULT CWaveWriter::Close()
{
    if (!m_open)
        return S_FALSE;
    HRESULT hr = S_OK;
    BYTE header[kHeaderBytes];
    // The header goes first, so the take is already readable if PostProcess fails.
    if (BuildHeader(ULONGLONG(m_file.GetLength()), header)) {
        if (m_file.SeekToBegin() != 0 || !m_file.Write(header, kHeaderBytes))
            hr = E_FAIL;
    }
    PostProcess();
    // A header failure takes precedence over one from the hook.
    if (SUCCEEDED(hr) && FAILED(m_postProcessResult))
        hr = m_postProcessResult;
    m_file.Close();
    m_open = FALSE;
    return hr;
}

BOOL CWaveWriter::BuildHeader(ULONGLONG length, BYTE header[44]) const
{
    if (length < kHeaderBytes || length > kMaxFileBytes)
        return FALSE;
    PutTag(header, "RIFF");
    // A file of 1044 bytes gets RIFF size 1036 and data size 1000.
    PutU32(header + 4, DWORD(length - 8));
    PutTag(header + 8, "WAVE");
    PutTag(header + 12, "fmt ");
    PutU32(header + 16, 16);
    PutU16(header + 20, m_format.wFormatTag);
    PutU16(header + 22, m_format.nChannels);
    PutU32(header + 24, m_format.nSamplesPerSec);
    PutU32(header + 28, m_format.nAvgBytesPerSec);
    PutU16(header + 32, m_format.nBlockAlign);
    PutU16(header + 34, m_format.wBitsPerSample);
    PutTag(header + 36, "data");
    PutU32(header + 40, DWORD(length - kHeaderBytes));
    return TRUE;
}

// Fractions are dropped: 441000 bytes at 176400 per second give 2.
HRESULT CWaveWriter::GetSeconds(int* seconds) const
{
    if (!seconds)
        return E_POINTER;
    *seconds = 0;
    if (m_format.nAvgBytesPerSec == 0)
        return E_FAIL;
    *seconds = int(GetBytesWritten() / m_format.nAvgBytesPerSec);
    return S_OK;
}

void CWaveWriter::PostProcess()
{
}
