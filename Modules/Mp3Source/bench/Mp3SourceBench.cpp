// MP3 decode speed, in times real time: a 60-second stereo 44.1 kHz MP3 made by the encoder at
// start-up, decoded sequentially from start to end in 64 KB reads, the cost of random reads
// (each one a decoder restart), and of an open (which counts every frame of the file).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "CMp3Decoder.h"
#include "File.h"

extern char** environ;

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;

void PutLE(std::ofstream& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(char(value >> (8 * i)));
}

// A stereo 16-bit wave of a slow chirp with some noise: work for every part of the encoder.
void WriteSourceWave(const std::string& path)
{
    const uint32_t frames = kRate * kSeconds;
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    PutLE(out, 36 + frames * 4, 4);
    out.write("WAVEfmt ", 8);
    PutLE(out, 16, 4);
    PutLE(out, 1, 2);
    PutLE(out, 2, 2);
    PutLE(out, kRate, 4);
    PutLE(out, kRate * 4, 4);
    PutLE(out, 4, 2);
    PutLE(out, 16, 2);
    out.write("data", 4);
    PutLE(out, frames * 4, 4);
    std::mt19937 noise(7);
    std::uniform_real_distribution<double> dist(-0.05, 0.05);
    double phase = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        phase += 2.0 * M_PI * (100.0 + 80.0 * t) / kRate;
        const double left = 0.5 * std::sin(phase) + dist(noise);
        const double right = 0.4 * std::sin(phase * 1.5) + dist(noise);
        PutLE(out, uint16_t(int16_t(std::lround(left * 32767.0))), 2);
        PutLE(out, uint16_t(int16_t(std::lround(right * 32767.0))), 2);
    }
}

// The encoded file, made once per run in a temporary folder that is removed at exit.
class CBenchFile {
public:
    CBenchFile()
    {
        char folder[] = "/tmp/mp3bench-XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            std::abort();
        m_folder = folder;
        const std::string wave = m_folder + "/source.wav";
        m_path = m_folder + "/source.mp3";
        WriteSourceWave(wave);
        const char* argv[] = {"lame", "--quiet", "-b", "192", wave.c_str(), m_path.c_str(), nullptr};
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "lame", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0
            || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::abort();
        std::remove(wave.c_str());
    }
    ~CBenchFile()
    {
        std::remove(m_path.c_str());
        ::rmdir(m_folder.c_str());
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
};

std::string MakeMp3()
{
    static const CBenchFile file;
    return file.Path();
}

std::unique_ptr<CFile> OpenFile(const std::string& path)
{
    auto file = std::make_unique<CFile>();
    if (!file->Open(path.c_str(), CFile::modeRead))
        std::abort();
    return file;
}

void BM_Mp3SequentialDecode(benchmark::State& state)
{
    const std::string path = MakeMp3();
    std::vector<BYTE> buffer(64 * 1024);
    INT64 decodedFrames = 0;
    for (auto _ : state) {
        CMp3Decoder decoder;
        if (FAILED(decoder.Open(OpenFile(path))))
            std::abort();
        const INT64 chunk = INT64(buffer.size()) / (decoder.GetChannels() * 4);
        for (INT64 at = 0; at < decoder.GetLength(); at += chunk) {
            const INT64 count = std::min(chunk, decoder.GetLength() - at);
            if (FAILED(decoder.ReadFrames(at, count, buffer.data())))
                std::abort();
        }
        decodedFrames += decoder.GetLength();
        benchmark::DoNotOptimize(buffer.data());
    }
    // Seconds of audio per second of decoding: the "times real time" figure.
    state.counters["xRealTime"] = benchmark::Counter(double(decodedFrames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mp3SequentialDecode)->Unit(benchmark::kMillisecond);

void BM_Mp3RandomRead(benchmark::State& state)
{
    const std::string path = MakeMp3();
    CMp3Decoder decoder;
    if (FAILED(decoder.Open(OpenFile(path))))
        std::abort();
    std::mt19937 random(1);
    std::uniform_int_distribution<INT64> position(0, decoder.GetLength() - 4096);
    std::vector<BYTE> buffer(4096 * decoder.GetChannels() * 4);
    for (auto _ : state) {
        if (FAILED(decoder.ReadFrames(position(random), 4096, buffer.data())))
            std::abort();
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_Mp3RandomRead)->Unit(benchmark::kMicrosecond);

void BM_Mp3Open(benchmark::State& state)
{
    const std::string path = MakeMp3();
    for (auto _ : state) {
        CMp3Decoder decoder;
        if (FAILED(decoder.Open(OpenFile(path))))
            std::abort();
        benchmark::DoNotOptimize(decoder.GetLength());
    }
}
BENCHMARK(BM_Mp3Open)->Unit(benchmark::kMicrosecond);

} // namespace
