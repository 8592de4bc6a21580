/*
 * Hands the opened file to the decoder and gives out the decoder's frame index as a blob. The
 * first GetSeekTable builds that blob and later calls reuse it, so a size query and the copy after
 * it agree. Close drops it, and Open closes first, so no table outlives its file.
 */
#include "CMp3Source.h"

#include <cstring>
#include <new>

#include "CRegularFile.h"
#include "Utf.h"

CMp3Source::CMp3Source() = default;

CMp3Source::~CMp3Source() = default;

HRESULT CMp3Source::Open(const WCHAR* path, BOOL forAnalysis)
{
    if (path == nullptr)
        return E_POINTER;
    Close();
    try {
        auto file = std::make_unique<CRegularFile>();
        if (!file->Open(Utf16ToUtf8(path).c_str(), CFile::modeRead))
            return E_FAIL;
        return m_decoder.Open(std::move(file));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CMp3Source::Close()
{
    m_seekTable.clear();
    if (!m_decoder.IsOpen())
        return S_FALSE;
    m_decoder.Close();
    return S_OK;
}

HRESULT CMp3Source::GetSeekTable(BYTE* buffer, DWORD* size)
{
    if (size == nullptr)
        return E_POINTER;
    if (!m_decoder.IsOpen())
        return E_FAIL;
    if (m_seekTable.empty()) {
        const HRESULT hr = m_decoder.GetSeekTable(&m_seekTable);
        if (FAILED(hr))
            return hr;
    }
    // The size is reported in a DWORD, and the cast below would cut a larger one short.
    if (m_seekTable.size() > 0xFFFFFFFFu)
        return E_FAIL;
    const DWORD need = DWORD(m_seekTable.size());
    if (buffer == nullptr) {
        *size = need;
        return S_OK;
    }
    if (*size < need) {
        *size = need;
        return E_INVALIDARG;
    }
    std::memcpy(buffer, m_seekTable.data(), need);
    *size = need;
    return S_OK;
}

HRESULT CMp3Source::NeedsSeekTable()
{
    return m_decoder.IsOpen() ? S_FALSE : E_FAIL;
}

HRESULT CMp3Source::SetSeekTable(const BYTE* data, DWORD size)
{
    // NULL with a size fails even when closed, while NULL with size 0 gives E_INVALIDARG only once
    // open.
    if (data == nullptr && size > 0)
        return E_POINTER;
    if (!m_decoder.IsOpen())
        return E_FAIL;
    if (data == nullptr)
        return E_INVALIDARG;
    return m_decoder.SetSeekTable(data, size);
}
