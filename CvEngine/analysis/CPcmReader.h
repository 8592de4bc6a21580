// Common base of the program's own PCM readers: the reference count, the open flag, the data
// length and the format, and the IPcmReader operations that follow from them alone. Opening,
// reading, closing and the IUnknown part are the derived reader's.
#pragma once

#include "IPcmReader.h"
#include "WaveFormatExtensible.h"

class CPcmReader : public IPcmReader {
public:
    CPcmReader(const CPcmReader&) = delete;
    CPcmReader& operator=(const CPcmReader&) = delete;

    // S_OK when open (the length is then known), else S_FALSE.
    HRESULT HasLength() override;
    // The stored byte length (0 before a successful open). E_POINTER when bytes is NULL.
    HRESULT GetLengthBytes(INT64* bytes) override;
    // Byte length / nBlockAlign, 0 when the block align is 0. E_POINTER when frames is NULL.
    HRESULT GetLengthFrames(INT64* frames) override;
    // nSamplesPerSec; 1 and E_FAIL when it is 0 (as before a successful open). E_POINTER when
    // rate is NULL.
    HRESULT GetSampleRate(DWORD* rate) override;
    // No seek table: E_NOTIMPL.
    HRESULT GetSeekTable(BYTE* buffer, DWORD* size) override;
    HRESULT NeedsSeekTable() override;
    HRESULT SetSeekTable(const BYTE* data, DWORD size) override;
    ~CPcmReader() override;

protected:
    // Count 0 (the derived constructor takes the creator's reference), not open, length 0,
    // format zeroed.
    CPcmReader();

    LONG m_count = 0;
    BOOL m_open = FALSE;
    INT64 m_lengthBytes = 0;
    WAVEFORMATEXTENSIBLE m_format;
};
