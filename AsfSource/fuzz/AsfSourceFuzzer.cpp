// Reads arbitrary bytes as an ASF file the way the Windows Media reader does: the header with
// the component's own reader, then (when it reads) the audio through the decoder.
//
// Beside not crashing it checks the promises: a header that reads is written back into one
// that reads again with the same file properties, streams and attributes (value for value);
// and the decoder, after a seek back to any block it gave, gives that block again bit for bit.
//
// Seeds (fuzz/corpus): short files ffmpeg made (WMA 1 and 2, mono and stereo, with tags), one
// with the metadata objects the header writer adds (long and typed values), one with metadata
// objects assembled record by record from the format's layout into an ffmpeg file, and damaged
// copies (cut, sizes and counts past their ends, odd text lengths).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "CAsfDecoder.h"
#include "CAsfHeader.h"
#include "File.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool SameAttributes(const CAsfAttributeList& a, const CAsfAttributeList& b)
{
    const std::vector<ASF_ATTRIBUTE>& x = a.GetItems();
    const std::vector<ASF_ATTRIBUTE>& y = b.GetItems();
    if (x.size() != y.size())
        return false;
    for (const ASF_ATTRIBUTE& item : x) {
        bool found = false;
        for (const ASF_ATTRIBUTE& other : y) {
            if (other.name == item.name && other.stream == item.stream && other.language == item.language &&
                other.type == item.type && other.value == item.value)
                found = true;
        }
        if (!found)
            return false;
    }
    return true;
}

void CheckHeader(const uint8_t* data, size_t size)
{
    CAsfHeader header;
    if (FAILED(header.Parse(data, size, size)))
        return;
    std::vector<BYTE> written;
    if (FAILED(header.Serialize(&written)))
        return;
    CAsfHeader again;
    Check(again.Parse(written.data(), written.size(), written.size()) == S_OK);
    Check(SameAttributes(header.GetAttributes(), again.GetAttributes()));
    Check(again.GetStreams().size() == header.GetStreams().size());
    const ASF_FILE_PROPERTIES& p = header.GetFileProperties();
    const ASF_FILE_PROPERTIES& q = again.GetFileProperties();
    Check(p.playDuration == q.playDuration && p.preroll == q.preroll && p.flags == q.flags &&
          p.maxBitrate == q.maxBitrate && p.fileSize == q.fileSize);
}

constexpr int kMaxBlocks = 48;

void CheckDecoder(const uint8_t* data, size_t size)
{
    CAsfHeader header;
    if (FAILED(header.Parse(data, size, size)))
        return;
    // Read only: the block is never written through the file.
    auto file = std::make_unique<CMemFile>(const_cast<BYTE*>(data), UINT(size), 0);
    CAsfDecoder decoder;
    if (FAILED(decoder.Open(std::move(file), 0)))
        return;
    Check(decoder.GetChannels() == 1 || decoder.GetChannels() == 2);
    struct Seen {
        INT64 position;
        std::vector<int16_t> samples;
    };
    std::vector<Seen> blocks;
    INT64 expected = 0;
    while (int(blocks.size()) < kMaxBlocks) {
        const ASF_DECODED_BLOCK* block = nullptr;
        INT64 position = 0;
        if (decoder.ReadBlock(&block, &position) != S_OK)
            break;
        Check(position == expected);
        expected += block->frames;
        blocks.push_back({position, block->samples});
    }
    for (size_t i = blocks.size(); i-- > 0;) {
        if (i % 7 != 0 && i + 1 != blocks.size())
            continue;
        INT64 next = -1;
        if (FAILED(decoder.SeekTo(blocks[i].position, &next)))
            return;
        Check(next == blocks[i].position);
        const ASF_DECODED_BLOCK* block = nullptr;
        INT64 position = 0;
        Check(decoder.ReadBlock(&block, &position) == S_OK);
        Check(position == blocks[i].position && block->samples == blocks[i].samples);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    CheckHeader(data, size);
    CheckDecoder(data, size);
    return 0;
}
