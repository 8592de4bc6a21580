// Decodes arbitrary bytes as an MP3 file, in both open modes, and feeds the same bytes to the
// seek-table loader. Beside not crashing, it checks the decoder's promises on whatever opens:
// a length and format within bounds, a stretch read again after the decoder moved on equal to
// its first read, and a seek table that loads back into a reader of the same file.
//
// Inputs that begin with the seek table's magic are seek tables: their checksum is put right
// first, so that mutations reach the parser behind it.
//
// Seeds (fuzz/corpus): short LAME encodings (CBR, VBR, mono, MPEG 2 and 2.5, no info tag,
// ID3v2 with CRC), damaged copies (cut, bits flipped, zeroed, junk between frames, absurd info
// tag counts and delays, every reservoir pointer at its maximum, a huge ID3v2 size, bare sync
// words), files joined one after another, a file cut inside a frame, AAC data after junk, and
// seek tables saved by the decoder, one of them damaged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CMp3Decoder.h"
#include "File.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::unique_ptr<CFile> MemoryFile(const uint8_t* data, size_t size)
{
    // Read only: the block is never written through the file.
    return std::make_unique<CMemFile>(const_cast<BYTE*>(data), UINT(size), 0);
}

// Reads at most a few seconds, so that one input stays fast.
constexpr INT64 kMaxFramesRead = 4 * 48000;

constexpr BYTE kTableMagic[4] = {'C', 'V', 'M', '3'};

uint32_t Fnv1a(const BYTE* data, size_t size)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 16777619u;
    }
    return hash;
}

uint64_t GetLE(const BYTE* p, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

void FuzzSeekTable(const uint8_t* data, size_t size)
{
    std::vector<BYTE> blob(data, data + size);
    if (blob.size() >= 28) {
        const uint32_t sum = Fnv1a(blob.data(), blob.size() - 4);
        for (int i = 0; i < 4; ++i)
            blob[blob.size() - 4 + size_t(i)] = BYTE(sum >> (8 * i));
    }
    // The key the blob names itself, so that the frame list is parsed to its end.
    CMp3FrameIndex::KEY key{};
    if (blob.size() >= 24) {
        key.fileLength = GetLE(blob.data() + 8, 8);
        key.firstHeader = DWORD(GetLE(blob.data() + 16, 4));
        // The first frame's gap is its offset (an unsigned LEB128 number).
        for (size_t i = 24, shift = 0; i < blob.size() && shift < 64; ++i, shift += 7) {
            key.firstOffset |= uint64_t(blob[i] & 0x7F) << shift;
            if ((blob[i] & 0x80) == 0)
                break;
        }
    }
    CMp3FrameIndex index;
    if (SUCCEEDED(index.Load(blob.data(), blob.size(), key))) {
        Check(index.IsComplete() && index.GetCount() > 0);
        ULONGLONG end = 0;
        for (INT64 i = 0; i < index.GetCount(); ++i) {
            const MP3_FRAME_ENTRY& frame = index.Get(i);
            Check(frame.offset >= end && frame.size > 0 && frame.offset + frame.size <= key.fileLength);
            end = frame.offset + frame.size;
        }
        // Saved again and loaded back: the same frames.
        std::vector<BYTE> saved;
        Check(SUCCEEDED(index.Save(key, &saved)));
        CMp3FrameIndex again;
        Check(SUCCEEDED(again.Load(saved.data(), saved.size(), key)) && again.GetCount() == index.GetCount());
        for (INT64 i = 0; i < index.GetCount(); ++i)
            Check(again.Get(i).offset == index.Get(i).offset && again.Get(i).size == index.Get(i).size);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    if (size >= 4 && std::memcmp(data, kTableMagic, 4) == 0) {
        FuzzSeekTable(data, size);
        return 0;
    }
    CMp3Decoder full;
    if (SUCCEEDED(full.Open(MemoryFile(data, size), true))) {
        Check(full.GetChannels() == 1 || full.GetChannels() == 2);
        Check(full.GetSampleRate() >= 8000 && full.GetSampleRate() <= 48000);
        Check(full.GetLength() > 0);
        Check(full.IsIndexComplete() == S_OK);
        const INT64 frames = std::min(full.GetLength(), kMaxFramesRead);
        const size_t frameBytes = size_t(full.GetChannels()) * sizeof(float);
        std::vector<BYTE> sequential(size_t(frames) * frameBytes);
        Check(SUCCEEDED(full.ReadFrames(0, frames, sequential.data())));
        Check(full.ReadFrames(full.GetLength(), 1, sequential.data()) == E_INVALIDARG);

        // A later stretch read again after the decoder has moved on must be the same.
        const INT64 from = frames / 3;
        const INT64 count = std::min<INT64>(frames - from, 3000);
        std::vector<BYTE> again(size_t(count) * frameBytes);
        Check(SUCCEEDED(full.ReadFrames(from, count, again.data())));
        Check(std::memcmp(again.data(), sequential.data() + size_t(from) * frameBytes, again.size()) == 0);

        std::vector<BYTE> table;
        Check(SUCCEEDED(full.GetSeekTable(&table)));
        // The plain open takes the info tag's count for a file whose size fits the tag, so
        // damage inside (a lost frame) may leave it longer than the count of the full scan;
        // where both have samples they are the same.
        CMp3Decoder lazy;
        Check(SUCCEEDED(lazy.Open(MemoryFile(data, size), false)));
        const HRESULT hr = lazy.SetSeekTable(table.data(), table.size());
        Check(hr == S_OK || hr == S_FALSE);
        const INT64 common = std::max<INT64>(0, std::min(count, lazy.GetLength() - from));
        Check(SUCCEEDED(lazy.ReadFrames(from, common, again.data())));
        Check(std::memcmp(again.data(), sequential.data() + size_t(from) * frameBytes, size_t(common) * frameBytes) == 0);
    }

    // The same bytes as a stored seek table for a reader of themselves.
    CMp3Decoder lazy;
    if (SUCCEEDED(lazy.Open(MemoryFile(data, size), false))) {
        const HRESULT hr = lazy.SetSeekTable(data, size);
        Check(hr == S_OK || hr == S_FALSE || hr == E_INVALIDARG);
        std::vector<BYTE> out(size_t(std::min<INT64>(lazy.GetLength(), 5000)) * lazy.GetChannels() * sizeof(float));
        const INT64 start = lazy.GetLength() / 2;
        const INT64 count = std::min<INT64>(lazy.GetLength() - start, 5000);
        Check(SUCCEEDED(lazy.ReadFrames(start, count, out.data())));
    }
    return 0;
}
