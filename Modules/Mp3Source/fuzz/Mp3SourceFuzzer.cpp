// Decodes arbitrary bytes as an MP3 file and feeds the same bytes to the seek-table loader.
// Beside not crashing, it checks the decoder's promises on whatever opens: a length and format
// within bounds, and re-reads equal to the first, sequential read: stretches read again after
// the decoder moved on, back to front, each longer than a decoding block (so that it crosses a
// block boundary, where the decoder restarts), and the stream's end read again. The seek table
// loads back into an index of the same frames and is accepted by a reader of the same file.
//
// Inputs that begin with the seek table's magic are seek tables: their checksum is put right
// first, so that mutations reach the parser behind it.
//
// Seeds (fuzz/corpus): short LAME encodings (CBR, VBR, mono, MPEG 2 and 2.5, no info tag,
// ID3v2 with CRC), damaged copies (cut, bits flipped, zeroed, junk between frames, absurd info
// tag counts and delays, every reservoir pointer at its maximum, a huge ID3v2 size, bare sync
// words, random bytes in the middle), files joined one after another (also at two sample
// rates), a file cut inside a frame, AAC data after junk, and seek tables saved by the decoder,
// one of them damaged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CMp3Decoder.h"
#include "DecoderReReads.h"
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

// Reads at most a few seconds from the start and a few more at the end, so that one input
// stays fast.
constexpr INT64 kMaxFramesRead = 4 * 48000;
// Above the samples of one decoding block (64 MPEG frames of at most 1152 samples).
constexpr INT64 kLongerThanABlock = 64 * 1152 + 1000;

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

// Re-reads stretches of [first, first + stream's frames) that end at the stretch's end and
// then at earlier and earlier positions, each compared with the first read.
void CompareReReads(CMp3Decoder& decoder, INT64 first, const std::vector<BYTE>& stream, uint32_t seed)
{
    const INT64 frames = INT64(stream.size() / (size_t(decoder.GetChannels()) * sizeof(float)));
    INT64 end = frames;
    for (int i = 0; i < 4 && end > 0; ++i) {
        seed = seed * 1103515245u + 12345u;
        const INT64 count = std::min<INT64>(end, kLongerThanABlock / 4 + INT64(seed % uint32_t(kLongerThanABlock)));
        const INT64 from = end - count;
        Check(decoderfuzz::ReReadMatches(decoder, first, stream, first + from, count));
        end = from + count / 3;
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
    CMp3Decoder decoder;
    if (SUCCEEDED(decoder.Open(MemoryFile(data, size)))) {
        Check(decoder.GetChannels() == 1 || decoder.GetChannels() == 2);
        Check(decoder.GetSampleRate() >= 8000 && decoder.GetSampleRate() <= 48000);
        const INT64 length = decoder.GetLength();
        Check(length > 0);
        Check(decoderfuzz::RefusesReadAtTheLength(decoder));
        // The start, read on from frame 0; the end, read on from a point before it.
        decoderfuzz::FIRST_READS first;
        Check(decoderfuzz::ReadStartAndEnd(decoder, kMaxFramesRead, kMaxFramesRead, &first));

        const uint32_t seed = uint32_t(size) * 2654435761u;
        CompareReReads(decoder, 0, first.start, seed);
        CompareReReads(decoder, first.tailFrom, first.end, seed + 1);

        // The seek table: accepted by a reader of the same bytes, which reads the same.
        std::vector<BYTE> table;
        Check(SUCCEEDED(decoder.GetSeekTable(&table)));
        CMp3Decoder other;
        Check(SUCCEEDED(other.Open(MemoryFile(data, size))) && other.GetLength() == length);
        Check(other.SetSeekTable(table.data(), table.size()) == S_FALSE);
        CompareReReads(other, 0, first.start, seed + 2);
    }

    // The same bytes as a stored seek table for a reader of themselves.
    CMp3Decoder reader;
    if (SUCCEEDED(reader.Open(MemoryFile(data, size)))) {
        const HRESULT hr = reader.SetSeekTable(data, size);
        Check(hr == S_FALSE || hr == E_INVALIDARG);
    }
    return 0;
}
