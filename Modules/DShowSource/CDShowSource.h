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
#include "CDecodedPcmReader.h"

// {782EF4A4-409D-4BA1-849F-5C17B9036E36}
constexpr CLSID CLSID_DShowSource = {0x782EF4A4, 0x409D, 0x4BA1, {0x84, 0x9F, 0x5C, 0x17, 0xB9, 0x03, 0x6E, 0x36}};

class CDShowSource final : public CDecodedPcmReader<CAvDecoder> {
public:
    // Count 1 (the creator's reference), not open.
    CDShowSource();
    ~CDShowSource() override;

    // Opens path (an open reader is closed first); forAnalysis changes nothing. E_POINTER for
    // a NULL path; E_FAIL for a missing or unreadable file, one that is not a regular file, one
    // without a decodable audio stream, or one without samples; E_OUTOFMEMORY.
    HRESULT Open(const WCHAR* path, BOOL forAnalysis) override;
    // Closes the file and frees the decoder: S_OK (S_FALSE when not open).
    HRESULT Close() override;
    HRESULT GetSeekTable(BYTE* buffer, DWORD* size) override;
    HRESULT NeedsSeekTable() override;
    HRESULT SetSeekTable(const BYTE* data, DWORD size) override;
};
