/*
 * Answers length and rate queries from stored members without reading any audio, and refuses the
 * seek table calls with E_NOTIMPL.
 */
#include "CPcmReader.h"

CPcmReader::CPcmReader()
    : m_format{}
{
}

CPcmReader::~CPcmReader() = default;

HRESULT CPcmReader::HasLength()
{
    // S_FALSE is a success code, so callers must compare with S_OK.
    return m_open ? S_OK : S_FALSE;
}

HRESULT CPcmReader::GetLengthBytes(INT64* bytes)
{
    if (bytes == nullptr)
        return E_POINTER;
    *bytes = m_lengthBytes;
    return S_OK;
}

HRESULT CPcmReader::GetLengthFrames(INT64* frames)
{
    if (frames == nullptr)
        return E_POINTER;
    // Zero until a format is set, hence the guard; 1764 bytes at 4 per frame give 441.
    const WORD blockAlign = m_format.Format.nBlockAlign;
    *frames = blockAlign != 0 ? m_lengthBytes / blockAlign : 0;
    return S_OK;
}

HRESULT CPcmReader::GetSampleRate(DWORD* rate)
{
    if (rate == nullptr)
        return E_POINTER;
    // The 1 keeps a division by the rate defined.
    if (m_format.Format.nSamplesPerSec == 0) {
        *rate = 1;
        return E_FAIL;
    }
    *rate = m_format.Format.nSamplesPerSec;
    return S_OK;
}

HRESULT CPcmReader::GetSeekTable(BYTE* buffer, DWORD* size)
{
    return E_NOTIMPL;
}

HRESULT CPcmReader::NeedsSeekTable()
{
    return E_NOTIMPL;
}

HRESULT CPcmReader::SetSeekTable(const BYTE* data, DWORD size)
{
    return E_NOTIMPL;
}
