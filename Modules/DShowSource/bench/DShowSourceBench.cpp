// The DShowSource decoder on two-hour stereo 44.1 kHz files (48 kHz for Opus) that the ffmpeg
// program encodes at start-up (FLAC, Ogg Vorbis through libvorbis, Ogg Opus through libopus)
// from a tone with noise bursts twice a second, so that Vorbis switches block sizes all the
// time, as on real music:
// - BM_AvOpen: the cost of an open, which takes the length from the container (checked by a
//   decode of the end) instead of decoding the whole file;
// - BM_AvRandomRead: a read of 4096 frames at a random position (a seek, the preroll and the
//   decode up to the position);
// - BM_AvSequentialDecode: the first ten minutes read from start to end in 64 KB reads, in times
//   real time (every block starts with a seek and the preroll).
// Encoding the files takes a few minutes; they are removed at exit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "CAvDecoder.h"
#include "File.h"

extern char** environ;

namespace {

constexpr int kSeconds = 2 * 60 * 60;

pid_t Start(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        std::abort();
    return pid;
}

void Finish(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
}

// The encoded files, made once per run (the three encoders side by side) in a temporary
// folder that is removed at exit.
class CBenchFiles {
public:
    CBenchFiles()
    {
        char folder[] = "/tmp/dshowbench-XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            std::abort();
        m_folder = folder;
        const char* names[] = {"long.flac", "long.ogg", "long.opus"};
        const char* codecs[] = {"flac", "libvorbis", "libopus"};
        const char* rates[] = {"44100", "44100", "48000"};
        // A slow vibrato tone, and 10 ms of noise every half second.
        const std::string source = "aevalsrc=0.3*sin(2*PI*(220+20*sin(t/3))*t)+0.25*lt(mod(t\\,0.5)\\,0.01)*random(0)|"
                                   "0.3*sin(2*PI*(330+20*sin(t/5))*t)+0.25*lt(mod(t\\,0.5)\\,0.01)*random(1):s=44100:d="
                                   + std::to_string(kSeconds);
        std::vector<pid_t> encoders;
        for (int i = 0; i < 3; ++i) {
            m_paths[i] = m_folder + "/" + names[i];
            encoders.push_back(Start({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-ar", rates[i], "-c:a",
                                      codecs[i], m_paths[i]}));
        }
        for (pid_t pid : encoders)
            Finish(pid);
    }
    ~CBenchFiles()
    {
        for (const std::string& path : m_paths)
            std::remove(path.c_str());
        ::rmdir(m_folder.c_str());
    }
    const std::string& Path(int which) const { return m_paths[which]; }

private:
    std::string m_folder;
    std::string m_paths[3];
};

const std::string& BenchPath(int which)
{
    static const CBenchFiles files;
    return files.Path(which);
}

void OpenDecoder(CAvDecoder& decoder, const std::string& path)
{
    auto file = std::make_unique<CFile>();
    if (!file->Open(path.c_str(), CFile::modeRead) || FAILED(decoder.Open(std::move(file), path.c_str())))
        std::abort();
}

void BM_AvOpen(benchmark::State& state)
{
    const std::string& path = BenchPath(int(state.range(0)));
    bool fromContainer = true;
    for (auto _ : state) {
        CAvDecoder decoder;
        OpenDecoder(decoder, path);
        fromContainer = fromContainer && decoder.IsLengthFromContainer();
        benchmark::DoNotOptimize(decoder.GetLength());
    }
    state.counters["lengthFromContainer"] = fromContainer ? 1 : 0;
}
// 0: FLAC, 1: Ogg Vorbis, 2: Ogg Opus.
BENCHMARK(BM_AvOpen)->ArgName("format")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_AvRandomRead(benchmark::State& state)
{
    CAvDecoder decoder;
    OpenDecoder(decoder, BenchPath(int(state.range(0))));
    std::mt19937 random(1);
    std::uniform_int_distribution<INT64> position(0, decoder.GetLength() - 4096);
    std::vector<BYTE> buffer(4096 * decoder.GetChannels() * 4);
    for (auto _ : state) {
        if (FAILED(decoder.ReadFrames(position(random), 4096, buffer.data())))
            std::abort();
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_AvRandomRead)->ArgName("format")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_AvSequentialDecode(benchmark::State& state)
{
    CAvDecoder decoder;
    OpenDecoder(decoder, BenchPath(int(state.range(0))));
    const INT64 frames = std::min<INT64>(decoder.GetLength(), INT64(600) * decoder.GetSampleRate());
    const INT64 chunk = 65536 / (decoder.GetChannels() * 4);
    std::vector<BYTE> buffer(65536);
    INT64 decoded = 0;
    for (auto _ : state) {
        for (INT64 at = 0; at < frames; at += chunk) {
            if (FAILED(decoder.ReadFrames(at, std::min(chunk, frames - at), buffer.data())))
                std::abort();
        }
        decoded += frames;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["xRealTime"] = benchmark::Counter(double(decoded) / decoder.GetSampleRate(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AvSequentialDecode)->ArgName("format")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
