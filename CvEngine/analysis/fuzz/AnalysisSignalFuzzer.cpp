// The analysis signal converter fed a stream format as a file header gives it (any field
// values) and any sample data, converted in pieces as the analysis feed reads. Input: the
// format (18 bytes, the header fields in order, little-endian), a byte giving the piece size
// (x 64 bytes, 0: all at once), then the sample data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CAnalysisSignalConverter.h"

namespace {

WORD Word(const uint8_t* p)
{
    return WORD(p[0] | (p[1] << 8));
}

DWORD Dword(const uint8_t* p)
{
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHeader = 18 + 1;
    if (size < kHeader)
        return 0;
    WAVEFORMATEX f{};
    f.wFormatTag = Word(data);
    // Few channels, so that each run prepares few resamplers and stays fast.
    f.nChannels = WORD(Word(data + 2) % 9);
    f.nSamplesPerSec = Dword(data + 4);
    f.nAvgBytesPerSec = Dword(data + 8);
    f.nBlockAlign = Word(data + 12);
    f.wBitsPerSample = Word(data + 14);
    f.cbSize = Word(data + 16);
    const size_t piece = size_t(data[18]) * 64;

    CAnalysisSignalConverter converter;
    if (FAILED(converter.SetInputFormat(&f)))
        return 0;
    // Sample data in a buffer of its own, aligned as a reader's buffer is.
    const size_t bytes = size - kHeader;
    std::vector<float> samples(bytes / 4 + 1);
    std::memcpy(samples.data(), data + kHeader, bytes);
    const BYTE* in = reinterpret_cast<const BYTE*>(samples.data());
    const size_t step = piece != 0 ? piece : std::max<size_t>(bytes, 1);
    for (size_t at = 0; at < bytes; at += step) {
        const DWORD count = DWORD(std::min(step, bytes - at));
        std::vector<float> out(converter.GetMaxOutputFrames(count) + 1);
        converter.Convert(in + at, count, out.data(), DWORD(out.size()));
    }
    return 0;
}
