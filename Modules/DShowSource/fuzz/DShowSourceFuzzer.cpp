// Decodes arbitrary bytes as a music file through libavformat and libavcodec, as the
// DShowSource reader does (nested files refused, one decoder thread, blocks with restarts).
// Beside not crashing, it checks the decoder's promises on whatever opens: a format and length
// within bounds, and a stretch read again after the decoder moved on (a restart of its block)
// equal to its first read. The input's size picks the file name the format probe is given.
//
// Seeds (fuzz/corpus): short encodings made by flac and oggenc (16-bit stereo, 24-bit mono,
// tiny blocks, low quality), hand-written AIFF files, and damaged copies (cut, bits flipped,
// zeroed, headers broken), chained Ogg links (at one rate and at two), a FLAC file cut inside a
// frame, a playlist and a concatenation list naming another file.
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
#include "File.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Reads at most a few seconds, so that one input stays fast.
constexpr INT64 kMaxFramesRead = 3 * 48000;

const char* const kNameHints[] = {"", "x.flac", "x.ogg", "x.m4a", "x.aiff", "x.aac", "x.opus", "x.wv"};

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
    Check(decoder.GetLength() > 0);
    const INT64 frames = std::min(decoder.GetLength(), kMaxFramesRead);
    const size_t frameBytes = size_t(decoder.GetChannels()) * sizeof(float);
    std::vector<BYTE> sequential(size_t(frames) * frameBytes);
    if (FAILED(decoder.ReadFrames(0, frames, sequential.data())))
        return 0;
    Check(decoder.ReadFrames(decoder.GetLength(), 1, sequential.data()) == E_INVALIDARG);

    const INT64 from = frames / 3;
    const INT64 count = std::min<INT64>(frames - from, 3000);
    std::vector<BYTE> again(size_t(count) * frameBytes);
    Check(SUCCEEDED(decoder.ReadFrames(from, count, again.data())));
    Check(std::memcmp(again.data(), sequential.data() + size_t(from) * frameBytes, again.size()) == 0);

    // Near the end (another block when the stream is long).
    const INT64 tail = std::min<INT64>(decoder.GetLength(), 2000);
    std::vector<BYTE> last(size_t(tail) * frameBytes);
    Check(SUCCEEDED(decoder.ReadFrames(decoder.GetLength() - tail, tail, last.data())));
    return 0;
}
