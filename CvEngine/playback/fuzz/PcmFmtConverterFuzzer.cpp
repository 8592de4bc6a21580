// The format converters fed stream formats as a file header gives them (any field values) and
// any sample data. Input: input format, output format (18 bytes each, the header fields in
// order, little-endian), a mode byte (bit 0: the float-to-integer converter; bit 1: flush;
// bit 2: convert in two halves), the output size (2 bytes), then the sample data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CPcmFmtConvertLite.h"
#include "CPcmFmtConverter.h"

namespace {

WORD Word(const uint8_t* p)
{
    return WORD(p[0] | (p[1] << 8));
}

DWORD Dword(const uint8_t* p)
{
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

WAVEFORMATEX ReadFormat(const uint8_t* p)
{
    WAVEFORMATEX f{};
    f.wFormatTag = Word(p);
    // Channel counts stay small so that each run prepares few resamplers and stays fast.
    f.nChannels = WORD(Word(p + 2) % 9);
    f.nSamplesPerSec = Dword(p + 4);
    f.nAvgBytesPerSec = Dword(p + 8);
    f.nBlockAlign = Word(p + 12);
    f.wBitsPerSample = Word(p + 14);
    f.cbSize = Word(p + 16);
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHeader = 18 + 18 + 1 + 2;
    if (size < kHeader)
        return 0;
    const WAVEFORMATEX in = ReadFormat(data);
    const WAVEFORMATEX out = ReadFormat(data + 18);
    const uint8_t mode = data[36];
    const DWORD outBytes = Word(data + 37);
    // Sample data in a buffer of its own, aligned as a reader's buffer is.
    std::vector<float> samples((size - kHeader + 3) / 4 + 1);
    std::memcpy(samples.data(), data + kHeader, size - kHeader);
    const DWORD bytes = DWORD(size - kHeader);
    std::vector<float> output(outBytes / 4 + 1);

    if (mode & 1) {
        CPcmFmtConvertLite lite;
        lite.SetInputFormat(&in);
        lite.SetOutputFormat(&out);
        lite.Convert(bytes, samples.data(), output.data(), outBytes);
        return 0;
    }
    CPcmFmtConverter converter;
    converter.SetInputFormat(&in);
    converter.SetOutputFormat(&out);
    if (FAILED(converter.Prepare()))
        return 0;
    const BOOL flush = (mode & 2) ? TRUE : FALSE;
    if (mode & 4) {
        const DWORD half = bytes / 2 & ~DWORD(3);
        converter.Convert(samples.data(), half, output.data(), outBytes, FALSE);
        converter.Convert(reinterpret_cast<const BYTE*>(samples.data()) + half, bytes - half, output.data(), outBytes, flush);
    } else {
        converter.Convert(samples.data(), bytes, output.data(), outBytes, flush);
    }
    converter.InputToOutputBytes(LONGLONG(bytes));
    converter.OutputToInputBytes(LONGLONG(outBytes));
    return 0;
}
