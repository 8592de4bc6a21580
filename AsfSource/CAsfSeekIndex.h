// Where decoding from a data packet of an ASF file leads: for each data packet met on an exact
// decode (one whose positions are known to be those of a decode from the file's start), the
// first block its first media object gave, with that block's true position, its length and a
// hash of its samples.
//
// An entry serves twice: its file offset is a place to restart decoding (a byte seek), and
// its block is the anchor that tells a restarted decoder where it is and proves that its
// output has become the sequential decode's (a block at the anchor's packet with the anchor's
// length and hash). Entries are added in file order as exact decoding goes on; the index
// grows with what has been decoded and is never written anywhere.
//
// Threads: none; the owning decoder's thread.
#pragma once

#include <vector>

#include "WinTypes.h"

struct ASF_SEEK_ENTRY {
    INT64 packetPos = 0; // file offset of the data packet (libavformat's packet position)
    INT64 packetPts = 0; // timestamp of the first media object that began in it
    INT64 position = 0;  // true frame position of that object's first block
    INT64 frames = 0;    // frames of that block
    ULONGLONG hash = 0;  // hash of the decoder's output for that block (ASF_DECODED_BLOCK)
    bool silent = false; // that output was all zero: no anchor
};

class CAsfSeekIndex {
public:
    // Adds an entry for a data packet after the last one (an entry for an earlier or the same
    // packet is ignored: it is already there). True when added.
    bool Add(const ASF_SEEK_ENTRY& entry);
    // The index of the last entry whose block starts at or before frame and can serve as an
    // anchor (not silent: an all-zero block would match whatever state the decoder had); -1
    // when none.
    int FindAnchor(INT64 frame) const;
    // False when the index holds the entry of this media object (its data packet and timestamp)
    // and its block differs from this one; any other block matches.
    bool Matches(INT64 packetPos, INT64 packetPts, INT64 position, INT64 frames, ULONGLONG hash) const;
    int GetCount() const { return int(m_entries.size()); }
    const ASF_SEEK_ENTRY& GetAt(int index) const { return m_entries[size_t(index)]; }
    ASF_SEEK_ENTRY& At(int index) { return m_entries[size_t(index)]; }
    INT64 GetLastPacketPos() const { return m_entries.empty() ? -1 : m_entries.back().packetPos; }
    void Clear() { m_entries.clear(); }

private:
    std::vector<ASF_SEEK_ENTRY> m_entries;
};
