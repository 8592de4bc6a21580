/*
 * Converts a UTF-16 path to UTF-8, opens it as a CRegularFile and passes ownership to m_decoder,
 * whose open state is the one Close consults.
 */
#include "CDShowSource.h"

#include <cstring>
#include <new>
#include <string>

#include "CRegularFile.h"
#include "Utf.h"

CDShowSource::CDShowSource() = default;

CDShowSource::~CDShowSource() = default;

HRESULT CDShowSource::Open(const WCHAR* path, BOOL forAnalysis)
{
    if (path == nullptr)
        return E_POINTER;
    // The old file is given up before the new one is tried, so a failed open leaves the reader
    // closed.
    Close();
    try {
        const std::string utf8 = Utf16ToUtf8(path);
        auto file = std::make_unique<CRegularFile>();
        if (!file->Open(utf8.c_str(), CFile::modeRead))
            return E_FAIL;
        // The name helps the format probe with formats that are hard to tell by content.
        const size_t slash = utf8.find_last_of('/');
        // "/a/b.flac" passes "b.flac"; a path without a slash is passed whole.
        return m_decoder.Open(std::move(file), utf8.c_str() + (slash == std::string::npos ? 0 : slash + 1));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CDShowSource::Close()
{
    if (!m_decoder.IsOpen())
        return S_FALSE;
    m_decoder.Close();
    return S_OK;
}

HRESULT CDShowSource::GetSeekTable(BYTE* buffer, DWORD* size)
{
    return E_NOTIMPL;
}

HRESULT CDShowSource::NeedsSeekTable()
{
    return E_NOTIMPL;
}

HRESULT CDShowSource::SetSeekTable(const BYTE* data, DWORD size)
{
    return E_NOTIMPL;
}
