// Where each MPEG audio frame of a file lies: byte offset and size, in stream order, from the
// first audio frame (the info frame is not one). Frame i of the index is frame i of the decoded
// stream, so the index maps any sample to the bytes that hold it.
//
// The index is built by scanning the file (CMp3FrameScanner) and saved as a blob (the reader's
// seek table). The blob is outside data (it comes back from the analysis cache file): Load
// checks every field and accepts it only for the same file.
//
// Blob layout, little-endian: "CVM3", version (u16, 1), reserved (u16, 0), file length (u64),
// first frame header (u32), frame count (u32); then per frame the gap from the end of the
// previous frame (from 0 for the first) and the frame size, each an unsigned LEB128 number;
// last a FNV-1a checksum (u32) of every byte before it.
#pragma once

#include <vector>

#include "WinTypes.h"

struct MP3_FRAME_ENTRY {
    ULONGLONG offset;
    DWORD size;
};

class CMp3FrameIndex {
public:
    // What a blob must match to belong to a file.
    struct KEY {
        ULONGLONG fileLength;
        ULONGLONG firstOffset; // offset of the first audio frame
        DWORD firstHeader;     // its 4-byte header
    };

    // Largest size accepted for one frame: above any MPEG frame, free format included.
    static constexpr DWORD kMaxFrameBytes = 16384;

    CMp3FrameIndex();

    // Empty, not complete.
    void Reset();
    // Appends a frame. E_INVALIDARG when it starts before the end of the previous one or its
    // size is 0 or above kMaxFrameBytes; E_OUTOFMEMORY.
    HRESULT Add(ULONGLONG offset, DWORD size);

    INT64 GetCount() const { return INT64(m_frames.size()); }
    // i in [0, GetCount()).
    const MP3_FRAME_ENTRY& Get(INT64 i) const { return m_frames[size_t(i)]; }

    // Complete: every frame of the file is listed.
    bool IsComplete() const { return m_complete; }
    void SetComplete() { m_complete = true; }

    // The blob of a complete index (E_FAIL when incomplete or empty, E_OUTOFMEMORY).
    HRESULT Save(const KEY& key, std::vector<BYTE>* blob) const;
    // Replaces the index by a blob's frames, complete. E_INVALIDARG when the blob is malformed,
    // fails its checksum, or does not match key (the index is then unchanged); E_OUTOFMEMORY.
    HRESULT Load(const BYTE* data, size_t size, const KEY& key);

private:
    std::vector<MP3_FRAME_ENTRY> m_frames;
    bool m_complete = false;
};
