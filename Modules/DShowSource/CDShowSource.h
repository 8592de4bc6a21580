// The DShowSource module's reader: a music file of any format but MP3, wave and Windows Media
// (FLAC, Ogg Vorbis, AAC and M4A, AIFF, and whatever else libavformat opens) as IPcmReader,
// decoded to interleaved 32-bit float at the file's own rate in one or two channels,
// sample-accurate at any position (see CAvDecoder).
//
// It keeps no seek table: the containers carry their own indexes, so GetSeekTable,
// NeedsSeekTable and SetSeekTable answer E_NOTIMPL, as the readers without one do.
//
// Threads: one thread at a time, as for every reader.
#pragma once

#include "CAvDecoder.h"
#include "CUnknownStandAlone.h"
#include "IPcmReader.h"

// {782EF4A4-409D-4BA1-849F-5C17B9036E36}
constexpr CLSID CLSID_DShowSource = {0x782EF4A4, 0x409D, 0x4BA1, {0x84, 0x9F, 0x5C, 0x17, 0xB9, 0x03, 0x6E, 0x36}};

class CDShowSource final : public IPcmReader, public CUnknownStandAlone {
public:
    // Count 1 (the creator's reference), not open.
    CDShowSource();
    ~CDShowSource() override;

    DECLARE_CV_STANDALONE_IUNKNOWN
    // IID_IUnknown and IID_IPcmReader.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;

    // Opens path (an open reader is closed first); forAnalysis changes nothing. E_POINTER for
    // a NULL path; E_FAIL for a missing or unreadable file, one without a decodable audio
    // stream, or one without samples; E_OUTOFMEMORY.
    HRESULT Open(const WCHAR* path, BOOL forAnalysis) override;
    // IEEE float, 32 bits, the file's rate, one or two channels (the extensible record when
    // the caller's cbSize is 22: subformat float, 32 valid bits, front left and right or front
    // centre). *bitsPerSecond: the coded data's average bit rate. E_FAIL when not open,
    // E_POINTER for a NULL format.
    HRESULT GetFormat(WAVEFORMATEX* format, DWORD* bitsPerSecond) override;
    // S_OK when open, else S_FALSE.
    HRESULT HasLength() override;
    // 0 when not open. E_POINTER for NULL outs.
    HRESULT GetLengthBytes(INT64* bytes) override;
    HRESULT GetLengthFrames(INT64* frames) override;
    HRESULT GetSampleRate(DWORD* rate) override;
    // As IPcmReader::Read; any byte position, not only frame starts. E_FAIL also when the file
    // cannot be read; E_POINTER for a NULL buffer with a count.
    HRESULT Read(void* buffer, INT64 bytePosition, DWORD byteCount) override;
    // Closes the file and frees the decoder: S_OK (S_FALSE when not open).
    HRESULT Close() override;
    HRESULT GetSeekTable(BYTE* buffer, DWORD* size) override;
    HRESULT NeedsSeekTable() override;
    HRESULT SetSeekTable(const BYTE* data, DWORD size) override;

private:
    // Decodes bytes [position, position + count) of the stream (inside it) into out.
    HRESULT ReadBytes(BYTE* out, INT64 position, INT64 count);

    CAvDecoder m_decoder;
};
