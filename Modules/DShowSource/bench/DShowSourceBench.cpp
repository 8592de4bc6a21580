// The cost of opening a file with the DShowSource decoder, which decodes the whole stream once
// to learn its real length: 60-second stereo 44.1 kHz FLAC and Ogg Vorbis files made by the
// encoders at start-up. The figure is also given in times real time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "CAvDecoder.h"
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

// A stereo 16-bit wave of two slow chirps.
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
    double phase = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        phase += 2.0 * M_PI * (100.0 + 80.0 * double(i) / kRate) / kRate;
        PutLE(out, uint16_t(int16_t(std::lround(0.5 * std::sin(phase) * 32767.0))), 2);
        PutLE(out, uint16_t(int16_t(std::lround(0.4 * std::sin(phase * 1.5) * 32767.0))), 2);
    }
}

bool Run(const char* const* argv)
{
    pid_t pid = 0;
    int status = 0;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0
           && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The encoded files, made once per run in a temporary folder that is removed at exit.
class CBenchFiles {
public:
    CBenchFiles()
    {
        char folder[] = "/tmp/dshowbench-XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            std::abort();
        m_folder = folder;
        const std::string wave = m_folder + "/source.wav";
        m_flac = m_folder + "/source.flac";
        m_ogg = m_folder + "/source.ogg";
        WriteSourceWave(wave);
        const char* flac[] = {"flac", "--silent", "-o", m_flac.c_str(), wave.c_str(), nullptr};
        const char* ogg[] = {"oggenc", "--quiet", "-o", m_ogg.c_str(), wave.c_str(), nullptr};
        if (!Run(flac) || !Run(ogg))
            std::abort();
        std::remove(wave.c_str());
    }
    ~CBenchFiles()
    {
        std::remove(m_flac.c_str());
        std::remove(m_ogg.c_str());
        ::rmdir(m_folder.c_str());
    }
    const std::string& Path(int which) const { return which == 0 ? m_flac : m_ogg; }

private:
    std::string m_folder;
    std::string m_flac;
    std::string m_ogg;
};

void BM_AvOpen(benchmark::State& state)
{
    static const CBenchFiles files;
    const std::string& path = files.Path(int(state.range(0)));
    INT64 frames = 0;
    for (auto _ : state) {
        auto file = std::make_unique<CFile>();
        if (!file->Open(path.c_str(), CFile::modeRead))
            std::abort();
        CAvDecoder decoder;
        if (FAILED(decoder.Open(std::move(file), path.c_str())))
            std::abort();
        frames += decoder.GetLength();
    }
    state.counters["xRealTime"] = benchmark::Counter(double(frames) / kRate, benchmark::Counter::kIsRate);
}
// 0: FLAC, 1: Ogg Vorbis.
BENCHMARK(BM_AvOpen)->ArgName("vorbis")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
