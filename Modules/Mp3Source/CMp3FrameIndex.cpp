/*
 * Keeps an ordered, non-overlapping list of frame positions and converts it to a compact
 * checksummed blob and back. Add grows the list frame by frame, and Save refuses to write it until
 * SetComplete or a successful Load has marked it complete. Save turns absolute offsets into gaps
 * and Load sums them back, so both walk the frames in order with the same running end. A change to
 * the field order or number coding of one must be mirrored in the other.
 */
#include "CMp3FrameIndex.h"

#include <new>

namespace {

constexpr BYTE kMagic[4] = {'C', 'V', 'M', '3'};
constexpr WORD kVersion = 1;
// 24 bytes in all; Load reads the fields at fixed offsets 4, 8, 16 and 20, which follow from this
// order.
constexpr size_t kHeaderBytes = 4 + 2 + 2 + 8 + 4 + 4;
constexpr size_t kChecksumBytes = 4;

DWORD Fnv1a(const BYTE* data, size_t size)
{
    DWORD hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 16777619u;
    }
    return hash;
}

void PutLE(std::vector<BYTE>& out, ULONGLONG value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(BYTE(value >> (8 * i)));
}

ULONGLONG GetLE(const BYTE* p, int bytes)
{
    ULONGLONG value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// Seven bits per byte, lowest first, with the top bit set on all but the last: 417 becomes A1 03
// (33 + 3 * 128).
void PutVarint(std::vector<BYTE>& out, ULONGLONG value)
{
    while (value >= 0x80) {
        out.push_back(BYTE(value | 0x80));
        value >>= 7;
    }
    out.push_back(BYTE(value));
}

// False when the number runs past end or needs more than 64 bits.
bool GetVarint(const BYTE*& p, const BYTE* end, ULONGLONG* value)
{
    ULONGLONG result = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (p == end)
            return false;
        const BYTE b = *p++;
        // The tenth byte has room for bit 63 alone; higher bits would be shifted out unnoticed.
        if (shift == 63 && (b & 0x7E) != 0)
            return false;
        result |= ULONGLONG(b & 0x7F) << shift;
        if ((b & 0x80) == 0) {
            *value = result;
            return true;
        }
    }
    return false;
}

} // namespace

CMp3FrameIndex::CMp3FrameIndex() = default;

void CMp3FrameIndex::Reset()
{
    m_frames.clear();
    m_complete = false;
}

HRESULT CMp3FrameIndex::Add(ULONGLONG offset, DWORD size)
{
    if (size == 0 || size > kMaxFrameBytes)
        return E_INVALIDARG;
    if (!m_frames.empty()) {
        const MP3_FRAME_ENTRY& last = m_frames.back();
        // Gaps are allowed, overlaps are not: Save's unsigned offset - end would wrap on an
        // overlap.
        if (offset < last.offset + last.size)
            return E_INVALIDARG;
    }
    try {
        m_frames.push_back({offset, size});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CMp3FrameIndex::Save(const KEY& key, std::vector<BYTE>* blob) const
{
    if (!m_complete || m_frames.empty() || m_frames.size() > 0xFFFFFFFFu)
        return E_FAIL;
    try {
        std::vector<BYTE> out;
        // An estimate only: an adjacent frame has gap 0 (one byte), and a size from 128 to 16383
        // takes two.
        out.reserve(kHeaderBytes + m_frames.size() * 3 + kChecksumBytes);
        out.insert(out.end(), kMagic, kMagic + 4);
        PutLE(out, kVersion, 2);
        PutLE(out, 0, 2);
        PutLE(out, key.fileLength, 8);
        PutLE(out, key.firstHeader, 4);
        PutLE(out, m_frames.size(), 4);
        ULONGLONG end = 0;
        for (const MP3_FRAME_ENTRY& frame : m_frames) {
            PutVarint(out, frame.offset - end);
            PutVarint(out, frame.size);
            end = frame.offset + frame.size;
        }
        PutLE(out, Fnv1a(out.data(), out.size()), 4);
        *blob = std::move(out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CMp3FrameIndex::Load(const BYTE* data, size_t size, const KEY& key)
{
    if (data == nullptr || size < kHeaderBytes + kChecksumBytes)
        return E_INVALIDARG;
    // Also the limit for the number reader, so no frame record can run into the checksum.
    const BYTE* const checksumAt = data + size - kChecksumBytes;
    if (GetLE(checksumAt, 4) != Fnv1a(data, size - kChecksumBytes))
        return E_INVALIDARG;
    if (data[0] != kMagic[0] || data[1] != kMagic[1] || data[2] != kMagic[2] || data[3] != kMagic[3])
        return E_INVALIDARG;
    if (GetLE(data + 4, 2) != kVersion)
        return E_INVALIDARG;
    if (GetLE(data + 8, 8) != key.fileLength || GetLE(data + 16, 4) != key.firstHeader)
        return E_INVALIDARG;
    const ULONGLONG count = GetLE(data + 20, 4);
    // Every frame takes at least two bytes of the blob: a count the blob cannot hold is a lie,
    // checked before anything is allocated for it.
    if (count == 0 || count > (size - kHeaderBytes - kChecksumBytes) / 2)
        return E_INVALIDARG;

    try {
        std::vector<MP3_FRAME_ENTRY> frames;
        frames.reserve(size_t(count));
        const BYTE* p = data + kHeaderBytes;
        ULONGLONG end = 0;
        for (ULONGLONG i = 0; i < count; ++i) {
            ULONGLONG gap = 0;
            ULONGLONG frameSize = 0;
            if (!GetVarint(p, checksumAt, &gap) || !GetVarint(p, checksumAt, &frameSize))
                return E_INVALIDARG;
            // end never exceeds fileLength here, so the subtraction cannot wrap, whereas end + gap
            // could. With length 1000 and end 900, a gap of 200 exceeds the 100 left and is
            // refused.
            if (frameSize == 0 || frameSize > kMaxFrameBytes || gap > key.fileLength - end)
                return E_INVALIDARG;
            const ULONGLONG offset = end + gap;
            if (frameSize > key.fileLength - offset)
                return E_INVALIDARG;
            frames.push_back({offset, DWORD(frameSize)});
            end = offset + frameSize;
        }
        // The records must fill the space exactly. The first offset has no header field; it comes
        // from the first gap, and count >= 1 makes front() valid.
        if (p != checksumAt || frames.front().offset != key.firstOffset)
            return E_INVALIDARG;
        // Replaced only after every check has passed, so a failed load keeps the old frames.
        m_frames = std::move(frames);
        m_complete = true;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
