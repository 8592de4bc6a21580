#include "CAsfFileRewriter.h"

#include <exception>
#include <new>

#include "CAsfHeader.h"
#include "File.h"

void CAsfFileRewriter::InjectFault(CAtomicFileWriter::Step step, int error, int nth)
{
    m_faultSet = true;
    m_faultStep = step;
    m_faultError = error;
    m_faultNth = nth;
}

HRESULT CAsfFileRewriter::Rewrite(const std::string& utf8Path, CAsfHeader& header, CFile& source,
                                  ULONGLONG oldHeaderSize)
{
    try {
        const ULONGLONG sourceLength = source.GetLength();
        if (oldHeaderSize > sourceLength)
            return E_FAIL;
        const ULONGLONG restBytes = sourceLength - oldHeaderSize;

        // The header's size does not depend on the file size field, so one pass gives it.
        std::vector<BYTE> bytes;
        HRESULT hr = header.Serialize(&bytes);
        if (FAILED(hr))
            return hr;
        header.FileProperties().fileSize = bytes.size() + restBytes;
        hr = header.Serialize(&bytes);
        if (FAILED(hr))
            return hr;

        CAtomicFileWriter writer;
        if (m_faultSet)
            writer.InjectFault(m_faultStep, m_faultError, m_faultNth);
        hr = writer.Open(utf8Path);
        if (FAILED(hr))
            return hr;
        hr = writer.Write(bytes.data(), bytes.size());
        if (FAILED(hr))
            return hr;
        std::vector<BYTE> buffer(kCopyBytes);
        source.Seek(LONGLONG(oldHeaderSize), CFile::begin);
        for (ULONGLONG left = restBytes; left > 0;) {
            const UINT want = UINT(left < buffer.size() ? left : buffer.size());
            const UINT got = source.Read(buffer.data(), want);
            if (got == 0)
                return E_FAIL; // the file became shorter while it was copied
            hr = writer.Write(buffer.data(), got);
            if (FAILED(hr))
                return hr;
            left -= got;
        }
        return writer.Commit();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        // A read of the old file failed; the writer's destructor removed the temporary file.
        return E_FAIL;
    }
}
