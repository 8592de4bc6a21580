// Opens the input as a wave file and reads it whole, then at positions chosen from the input
// (before the data, inside, across and past its end): no crash, and every read that succeeds
// gives exactly the bytes of the whole read, with silence outside the data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "CWaveReader.h"

namespace {

struct ReaderHolder {
    CWaveReader* p = new CWaveReader;
    ~ReaderHolder() { p->Release(); }
};

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// A small deterministic generator seeded by the input, so that a crash input replays.
struct Rng {
    uint64_t state;
    uint32_t Next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1u << 20)
        return 0;
    ReaderHolder reader;
    if (FAILED(reader.p->OpenMemory(data, UINT(size))))
        return 0;

    WAVEFORMATEXTENSIBLE ext{};
    ext.Format.cbSize = kWaveFormatExtensionBytes;
    DWORD bitsPerSecond = 0;
    Check(reader.p->GetFormat(&ext.Format, &bitsPerSecond) == S_OK);
    WAVEFORMATEX plain{};
    Check(reader.p->GetFormat(&plain, nullptr) == S_OK);
    Check(plain.cbSize == 0 && plain.nBlockAlign != 0);
    DWORD rate = 0;
    Check(reader.p->GetSampleRate(&rate) == S_OK && rate != 0);

    INT64 length = 0, frames = 0;
    Check(reader.p->GetLengthBytes(&length) == S_OK && reader.p->GetLengthFrames(&frames) == S_OK);
    Check(length >= 0 && length <= INT64(size) && length % plain.nBlockAlign == 0);
    Check(frames * plain.nBlockAlign == length);
    const BYTE silence = plain.wBitsPerSample == 8 ? 0x80 : 0;

    std::vector<BYTE> whole(size_t(length) + 1);
    Check(reader.p->Read(whole.data(), 0, DWORD(length)) == S_OK);
    whole.resize(size_t(length));

    Rng rng{size};
    for (size_t i = 0; i < size && i < 64; ++i)
        rng.state = rng.state * 31 + data[i];
    std::vector<BYTE> buffer;
    for (int i = 0; i < 32; ++i) {
        const DWORD count = rng.Next() % DWORD(2 * length + 64);
        const INT64 position = INT64(rng.Next() % uint32_t(3 * length + 128)) - INT64(length) - 64;
        buffer.assign(count + 1, 0x5A);
        const HRESULT hr = reader.p->Read(buffer.data(), position, count);
        const bool shouldFail = position + INT64(count) < 0 || position > length;
        Check(FAILED(hr) == shouldFail);
        Check(buffer[count] == 0x5A);
        if (FAILED(hr))
            continue;
        for (DWORD k = 0; k < count; ++k) {
            const INT64 at = position + k;
            Check(buffer[k] == (at >= 0 && at < length ? whole[size_t(at)] : silence));
        }
    }
    return 0;
}
