// Reads shared by the decoder modules' fuzz targets, over a decoder that reads any run of
// interleaved float frames (GetChannels(), GetLength(), ReadFrames(first, count, out)): a
// stretch read on front to back, the stream's start and end read first, and a stretch read
// again and compared with the first read.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "WinTypes.h"

namespace decoderfuzz {

// Reads [from, from + count) in reads of 4096 frames, so that the decoder goes on from read to
// read. FALSE when a read fails.
template <class Decoder>
bool ReadOn(Decoder& decoder, INT64 from, INT64 count, BYTE* out)
{
    const size_t frameBytes = size_t(decoder.GetChannels()) * sizeof(float);
    for (INT64 done = 0; done < count; done += 4096) {
        const INT64 take = std::min<INT64>(4096, count - done);
        if (FAILED(decoder.ReadFrames(from + done, take, out + size_t(done) * frameBytes)))
            return false;
    }
    return true;
}

// Reads [from, from + count) again, cut to the stretch that stream (read first, from frame
// first on) holds; TRUE when the read succeeds and equals the first read byte for byte.
template <class Decoder>
bool ReReadMatches(Decoder& decoder, INT64 first, const std::vector<BYTE>& stream, INT64 from, INT64 count)
{
    const size_t frameBytes = size_t(decoder.GetChannels()) * sizeof(float);
    const INT64 frames = INT64(stream.size() / frameBytes);
    from = std::max(from, first);
    count = std::min(count, first + frames - from);
    if (count <= 0)
        return true;
    std::vector<BYTE> again(size_t(count) * frameBytes);
    return SUCCEEDED(decoder.ReadFrames(from, count, again.data()))
           && std::memcmp(again.data(), stream.data() + size_t(from - first) * frameBytes, again.size()) == 0;
}

// The stream's start and end as first read: frames [0, start's frames) and [tailFrom, length).
struct FIRST_READS {
    std::vector<BYTE> start;
    INT64 tailFrom = 0;
    std::vector<BYTE> end;
};

// A read of the frame at the length is refused (E_INVALIDARG).
template <class Decoder>
bool RefusesReadAtTheLength(Decoder& decoder)
{
    std::vector<BYTE> scratch(size_t(decoder.GetChannels()) * sizeof(float));
    return decoder.ReadFrames(decoder.GetLength(), 1, scratch.data()) == E_INVALIDARG;
}

// Reads the first headFrames on from frame 0 and the last tailFrames (those not read already)
// on from their first. FALSE when a read fails.
template <class Decoder>
bool ReadStartAndEnd(Decoder& decoder, INT64 headFrames, INT64 tailFrames, FIRST_READS* reads)
{
    const INT64 length = decoder.GetLength();
    const size_t frameBytes = size_t(decoder.GetChannels()) * sizeof(float);
    const INT64 head = std::min(length, headFrames);
    reads->start.assign(size_t(head) * frameBytes, 0);
    reads->tailFrom = std::max(head, length - tailFrames);
    reads->end.assign(size_t(length - reads->tailFrom) * frameBytes, 0);
    return ReadOn(decoder, 0, head, reads->start.data())
           && ReadOn(decoder, reads->tailFrom, length - reads->tailFrom, reads->end.data());
}

} // namespace decoderfuzz
