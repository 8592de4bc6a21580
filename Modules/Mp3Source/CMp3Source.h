// The Mp3Source module's reader: an MPEG audio file (MP3, and layers 1 and 2) as IPcmReader,
// decoded to interleaved 32-bit float at the file's own rate and channel count (one or two),
// sample-accurate at any position and gapless (see CMp3Decoder).
//
// Seek table: the reader's frame index. Both opens index the whole file (the length is the count
// of the frames that decode), so a stored table is never needed: NeedsSeekTable answers
// S_FALSE and SetSeekTable only checks the table it is given.
//
// Threads: one thread at a time, as for every reader.
#pragma once

#include <vector>

#include "CMp3Decoder.h"
#include "CDecodedPcmReader.h"

// {149F1A4E-544C-4A9F-8360-A48D648F9168}
constexpr CLSID CLSID_Mp3Source = {0x149F1A4E, 0x544C, 0x4A9F, {0x83, 0x60, 0xA4, 0x8D, 0x64, 0x8F, 0x91, 0x68}};

class CMp3Source final : public CDecodedPcmReader<CMp3Decoder> {
public:
    // Count 1 (the creator's reference), not open.
    CMp3Source();
    ~CMp3Source() override;

    // Opens path (an open reader is closed first; forAnalysis makes no difference). E_POINTER
    // for a NULL path; E_FAIL for a missing or unreadable file, one that is not a regular file,
    // one without MPEG audio or samples, or one whose later part changes format; E_OUTOFMEMORY.
    HRESULT Open(const WCHAR* path, BOOL forAnalysis) override;
    // Closes the file and frees the decoder: S_OK (S_FALSE when not open).
    HRESULT Close() override;
    // The complete frame index (CMp3FrameIndex's blob). buffer NULL: *size receives the size.
    // Otherwise the blob is copied when *size is large enough (E_INVALIDARG, with the size
    // needed in *size, when not). E_POINTER for a NULL size, E_FAIL when not open or the file
    // cannot be read.
    HRESULT GetSeekTable(BYTE* buffer, DWORD* size) override;
    // S_FALSE (the index is complete from the open), E_FAIL when not open.
    HRESULT NeedsSeekTable() override;
    // S_FALSE when the table is one of this file (not needed), E_INVALIDARG when it is damaged
    // or belongs to another file, E_POINTER for NULL data with a size, E_FAIL when not open.
    HRESULT SetSeekTable(const BYTE* data, DWORD size) override;

private:
    std::vector<BYTE> m_seekTable; // built by the last GetSeekTable, until the reader closes
};
