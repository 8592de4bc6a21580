// Decodes arbitrary bytes as a music file through libavformat and libavcodec, as the
// DShowSource reader does (nested files refused, one decoder thread, blocks with restarts).
// Beside not crashing, it checks the decoder's promises on whatever opens: a format and length
// within bounds, and re-reads equal to the first, sequential read: stretches across each block
// boundary the first read passed (where a re-read restarts the decoder after a seek), read
// back to front, and the stream's end read again. The input's size picks the file name the
// format probe is given.
//
// Seeds (fuzz/corpus): short encodings made by flac, oggenc and ffmpeg (16-bit stereo, 24-bit
// mono, tiny blocks, low quality, Vorbis with transients, Opus, AAC in MP4 and in Matroska,
// FLAC in Matroska), hand-written AIFF files, and damaged copies (cut, bits flipped, zeroed,
// headers broken), chained Ogg links (at one rate and at two), a FLAC file cut inside a frame,
// a playlist and a concatenation list naming another file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "CAvDecoder.h"
#include "DecoderReReads.h"
#include "File.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Reads a block and a little more from the start, and a few seconds at the end, so that one
// input stays fast and the first read passes a block boundary.
constexpr INT64 kHeadFrames = CAvDecoder::kBlockSamples + 20000;
constexpr INT64 kTailFrames = 3 * 48000;

const char* const kNameHints[] = {"", "x.flac", "x.ogg", "x.m4a", "x.aiff", "x.aac", "x.opus", "x.wv", "x.mkv"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    if (size > (1u << 20))
        return 0;
    // Read only: the block is never written through the file.
    auto file = std::make_unique<CMemFile>(const_cast<BYTE*>(data), UINT(size), 0);
    CAvDecoder decoder;
    const char* hint = kNameHints[size % (sizeof kNameHints / sizeof kNameHints[0])];
    if (FAILED(decoder.Open(std::move(file), hint)))
        return 0;
    Check(decoder.GetChannels() == 1 || decoder.GetChannels() == 2);
    Check(decoder.GetSampleRate() > 0);
    const INT64 length = decoder.GetLength();
    Check(length > 0);
    Check(decoderfuzz::RefusesReadAtTheLength(decoder));
    // The start, read on from frame 0, and the end, read on from a point before it. A read may
    // fail where the demuxer reports damage as a read failure.
    decoderfuzz::FIRST_READS first;
    if (!decoderfuzz::ReadStartAndEnd(decoder, kHeadFrames, kTailFrames, &first))
        return 0;

    // Back to front: the end, then across each block boundary of the start, then inside the
    // first block after the decoder has moved on.
    using decoderfuzz::ReReadMatches;
    Check(ReReadMatches(decoder, first.tailFrom, first.end, length - 3000, 3000));
    Check(ReReadMatches(decoder, first.tailFrom, first.end, first.tailFrom, 5000));
    const INT64 head = INT64(first.start.size() / (size_t(decoder.GetChannels()) * sizeof(float)));
    for (INT64 boundary = (head - 1) / CAvDecoder::kBlockSamples * CAvDecoder::kBlockSamples; boundary > 0;
         boundary -= CAvDecoder::kBlockSamples)
        Check(ReReadMatches(decoder, 0, first.start, boundary - 2500, 5000));
    Check(ReReadMatches(decoder, 0, first.start, head / 3, 3000));
    return 0;
}
