// Test support shared by the decoder modules' tests (Mp3Source, DShowSource): temporary
// folders, a test signal with a known pattern, wave files written by hand, the Debian encoders
// run without a shell, and the reads every IPcmReader test compares.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "CLocalCoCreate.h"
#include "IPcmReader.h"
#include "TestTools.h"
#include "Utf.h"

extern char** environ;

namespace dectest {

namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;

// A fresh folder for one test, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const char* prefix)
    {
        const char* base = std::getenv("CV_TEST_TMP");
        fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string pattern = (root / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a program found on PATH with these arguments (no shell); its exit code, or -1.
using testtools::RunTool;

// Interleaved 16-bit samples: a rising chirp per channel (the channels at different speeds)
// with a little noise, so that a decoded copy lines up with it at exactly one offset.
inline std::vector<int16_t> MakeSignal(int frames, int channels, int rate, uint32_t seed = 1)
{
    std::vector<int16_t> samples(size_t(frames) * channels);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> noise(-0.02, 0.02);
    for (int c = 0; c < channels; ++c) {
        double phase = 0.0;
        for (int i = 0; i < frames; ++i) {
            const double t = double(i) / rate;
            const double hz = (150.0 + 60.0 * c) * (1.0 + 2.0 * t);
            phase += 2.0 * M_PI * std::min(hz, rate * 0.2) / rate;
            const double v = 0.45 * std::sin(phase) + noise(random);
            samples[size_t(i) * channels + c] = int16_t(std::lround(v * 32767.0));
        }
    }
    return samples;
}

inline void PutLE(Bytes& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(BYTE(value >> (8 * i)));
}

inline void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 16-bit PCM wave file, written field by field.
inline void WriteWave16(const std::string& path, const std::vector<int16_t>& samples, int channels, int rate)
{
    Bytes out;
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    PutLE(out, 36 + dataBytes, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLE(out, 16, 4);
    PutLE(out, 1, 2);
    PutLE(out, uint64_t(channels), 2);
    PutLE(out, uint64_t(rate), 4);
    PutLE(out, uint64_t(rate) * channels * 2, 4);
    PutLE(out, uint64_t(channels) * 2, 2);
    PutLE(out, 16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutLE(out, dataBytes, 4);
    for (int16_t s : samples)
        PutLE(out, uint16_t(s), 2);
    WriteBytes(path, out);
}

// The module's reader, created through the component loader from the program folder.
inline IPcmReader* CreateReader(const CLSID& clsid)
{
    void* object = nullptr;
    const HRESULT hr = g_localCoCreate.CreateInstance(clsid, IID_IPcmReader, &object);
    EXPECT_EQ(hr, S_OK);
    return static_cast<IPcmReader*>(object);
}

// A reader reference released at the end of the scope.
class ReaderPtr {
public:
    explicit ReaderPtr(IPcmReader* reader) : m_reader(reader) {}
    ~ReaderPtr()
    {
        if (m_reader != nullptr)
            m_reader->Release();
    }
    IPcmReader* operator->() const { return m_reader; }
    IPcmReader* get() const { return m_reader; }
    ReaderPtr(const ReaderPtr&) = delete;
    ReaderPtr& operator=(const ReaderPtr&) = delete;

private:
    IPcmReader* m_reader;
};

inline HRESULT OpenPath(IPcmReader* reader, const std::string& path, BOOL forAnalysis)
{
    const std::u16string wide = Utf8ToUtf16(path);
    return reader->Open(wide.c_str(), forAnalysis);
}

inline INT64 LengthBytes(IPcmReader* reader)
{
    INT64 bytes = -1;
    EXPECT_EQ(reader->GetLengthBytes(&bytes), S_OK);
    return bytes;
}

// The whole stream, read front to back in reads of chunk bytes.
inline Bytes ReadSequential(IPcmReader* reader, DWORD chunk)
{
    const INT64 length = LengthBytes(reader);
    Bytes all(size_t(std::max<INT64>(length, 0)));
    for (INT64 at = 0; at < length; at += chunk) {
        const DWORD count = DWORD(std::min<INT64>(chunk, length - at));
        EXPECT_EQ(reader->Read(all.data() + at, at, count), S_OK) << "at " << at;
    }
    return all;
}

// What a read of count bytes at position must give by the reader contract: the stream's
// bytes where it has them, silence (zero bytes) before and after it.
inline Bytes Expected(const Bytes& stream, INT64 position, DWORD count)
{
    Bytes out(count, 0);
    for (DWORD i = 0; i < count; ++i) {
        const INT64 p = position + i;
        if (p >= 0 && p < INT64(stream.size()))
            out[i] = stream[size_t(p)];
    }
    return out;
}

// Reads at random positions and of random lengths (any byte alignment, some overlapping the
// ends), each compared byte for byte with the sequential decode. Returns the number of reads
// that differed.
inline int CompareRandomReads(IPcmReader* reader, const Bytes& stream, int reads, uint32_t seed)
{
    std::mt19937 random(seed);
    const INT64 length = INT64(stream.size());
    std::uniform_int_distribution<INT64> position(-5000, length + 100);
    std::uniform_int_distribution<int> size(1, 60000);
    int failures = 0;
    for (int i = 0; i < reads; ++i) {
        INT64 at = position(random);
        const DWORD count = DWORD(size(random));
        if (at > length)
            at = length;
        if (at < 0 && -at > INT64(count))
            at = -INT64(count) / 2;
        Bytes got(count, 0xAB);
        const HRESULT hr = reader->Read(got.data(), at, count);
        if (hr != S_OK || got != Expected(stream, at, count)) {
            ADD_FAILURE() << "read " << i << " at " << at << " of " << count << " bytes, hr " << hr;
            if (++failures > 5)
                break;
        }
    }
    return failures;
}

// The stream as floats (the decoders hand out 32-bit float samples).
inline std::vector<float> AsFloats(const Bytes& stream)
{
    std::vector<float> out(stream.size() / 4);
    std::memcpy(out.data(), stream.data(), out.size() * 4);
    return out;
}

// The offset (in frames, within +-range) at which decoded best matches source: the lag of the
// smallest squared difference over the middle of the stream.
inline int BestLag(const std::vector<float>& decoded, const std::vector<int16_t>& source, int channels, int range)
{
    const INT64 frames = INT64(std::min(decoded.size(), source.size())) / channels;
    double best = 1e300;
    int bestLag = 0;
    for (int lag = -range; lag <= range; ++lag) {
        double sum = 0.0;
        for (INT64 i = frames / 4; i < frames * 3 / 4; ++i) {
            for (int c = 0; c < channels; ++c) {
                const double d = decoded[size_t((i + lag) * channels + c)] - source[size_t(i * channels + c)] / 32768.0;
                sum += d * d;
            }
        }
        if (sum < best) {
            best = sum;
            bestLag = lag;
        }
    }
    return bestLag;
}

// The largest RMS difference between decoded and source over windows of window frames,
// skipping the first and last window (the encoder's own edges): a decoder glitch anywhere
// shows as one bad window.
inline double WorstWindowError(const std::vector<float>& decoded, const std::vector<int16_t>& source, int channels, int window)
{
    const size_t frames = std::min(decoded.size(), source.size()) / size_t(channels);
    double worst = 0.0;
    for (size_t start = size_t(window); start + 2 * size_t(window) <= frames; start += size_t(window)) {
        double sum = 0.0;
        for (size_t i = start * channels; i < (start + window) * channels; ++i) {
            const double d = decoded[i] - source[i] / 32768.0;
            sum += d * d;
        }
        worst = std::max(worst, std::sqrt(sum / (double(window) * channels)));
    }
    return worst;
}

} // namespace dectest
