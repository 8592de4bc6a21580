// The Windows Media reader's speed: a whole-file sequential read in the reads the mix engine
// makes (one second at a time), and reads at random places (each one a seek), on a 60-second
// stereo 44.1 kHz WMA 2 file that ffmpeg makes at start-up at 64, 128 and 320 kbit/s. The
// sequential figure is also given in times real time. The writer's encoder: 60 s of 16-bit
// stereo into a finished file (header rewritten), in times real time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "CPcmReaderWma.h"
#include "CWmaFileEncoder.h"
#include "TestTools.h"
#include "Utf.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;

// The encoded files, made once per run in a temporary folder that is removed at exit.
class CBenchFiles {
public:
    CBenchFiles()
    {
        char folder[] = "/tmp/asfbench-XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            std::abort();
        m_folder = folder;
        // Two chirps with a little noise, one per channel.
        const std::string source = "aevalsrc=0.4*sin(2*PI*(200+40*t)*t)+0.05*random(0)|"
                                   "0.4*sin(2*PI*(300+30*t)*t)+0.05*random(1):s=44100:d=" +
                                   std::to_string(kSeconds);
        for (int kbps : {64, 128, 320}) {
            const std::string path = m_folder + "/" + std::to_string(kbps) + ".wma";
            if (!testtools::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-c:a",
                                        "wmav2", "-b:a", std::to_string(kbps) + "k", path}))
                std::abort();
            m_paths.push_back(path);
        }
    }
    ~CBenchFiles()
    {
        for (const std::string& path : m_paths)
            std::remove(path.c_str());
        std::remove((m_folder + "/encoded.wma").c_str());
        ::rmdir(m_folder.c_str());
    }
    const std::string& Folder() const { return m_folder; }
    const std::string& Path(int kbps) const { return m_paths[kbps == 64 ? 0 : kbps == 128 ? 1 : 2]; }

private:
    std::string m_folder;
    std::vector<std::string> m_paths;
};

const CBenchFiles& Files()
{
    static const CBenchFiles files;
    return files;
}

CPcmReaderWma* OpenReader(const std::string& path)
{
    auto* reader = new CPcmReaderWma(nullptr);
    if (reader->Open(Utf8ToUtf16(path).c_str(), FALSE) != S_OK)
        std::abort();
    return reader;
}

void BM_SequentialRead(benchmark::State& state)
{
    const std::string& path = Files().Path(int(state.range(0)));
    std::vector<BYTE> buffer(kRate * 4);
    double seconds = 0.0;
    for (auto _ : state) {
        CPcmReaderWma* reader = OpenReader(path);
        INT64 at = 0;
        while (reader->Read(buffer.data(), at, DWORD(buffer.size())) == S_OK)
            at += INT64(buffer.size());
        if (reader->GetDecoder().GetRestartCount() != 0)
            std::abort(); // a sequential read never seeks
        seconds += double(at) / (kRate * 4);
        static_cast<IPcmReader*>(reader)->Release();
    }
    state.counters["xRealTime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SequentialRead)->ArgName("kbps")->Arg(64)->Arg(128)->Arg(320)->Unit(benchmark::kMillisecond);

// Reads of 8192 bytes at random places of a file already read once (its index complete).
void BM_RandomRead(benchmark::State& state)
{
    const std::string& path = Files().Path(int(state.range(0)));
    CPcmReaderWma* reader = OpenReader(path);
    std::vector<BYTE> buffer(8192);
    INT64 at = 0;
    while (reader->Read(buffer.data(), at, DWORD(buffer.size())) == S_OK)
        at += INT64(buffer.size());
    std::mt19937 random(5);
    std::uniform_int_distribution<INT64> position(0, at - INT64(buffer.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(reader->Read(buffer.data(), position(random), DWORD(buffer.size())));
    state.counters["restarts"] = double(reader->GetDecoder().GetRestartCount());
    state.counters["failedAnchors"] = double(reader->GetDecoder().GetFailedAnchorCount());
    state.counters["recoveries"] = double(reader->GetDecoder().GetRecoveryCount());
    state.counters["discarded"] = double(reader->GetDecoder().GetDiscardedFrames());
    static_cast<IPcmReader*>(reader)->Release();
}
BENCHMARK(BM_RandomRead)->ArgName("kbps")->Arg(64)->Arg(128)->Arg(320)->Unit(benchmark::kMicrosecond);

// Encodes 60 s of a 16-bit stereo signal and writes the finished file, in 64 KB blocks as the
// writer's thread hands them over.
void BM_EncodeFile(benchmark::State& state)
{
    const WMA_PROFILE* profile = nullptr;
    for (size_t i = 0; i < WmaProfileTable::GetCount(); ++i)
        if (WmaProfileTable::GetAt(i)->bitRate == DWORD(state.range(0)) * 1000 && WmaProfileTable::GetAt(i)->channels == 2)
            profile = WmaProfileTable::GetAt(i);
    if (profile == nullptr)
        std::abort();
    std::vector<BYTE> block(0x10000);
    std::mt19937 random(7);
    for (size_t i = 0; i + 1 < block.size(); i += 2) {
        const int16_t v = int16_t(int(random() % 16384) - 8192);
        std::memcpy(&block[i], &v, 2);
    }
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
    const std::string path = Files().Folder() + "/encoded.wma";
    double seconds = 0.0;
    for (auto _ : state) {
        CWmaFileEncoder encoder;
        if (encoder.Open(path, *profile, format) != S_OK)
            std::abort();
        for (ULONGLONG bytes = 0; bytes < ULONGLONG(kRate) * 4 * 60; bytes += block.size())
            if (encoder.Write(block.data(), DWORD(block.size())) != S_OK)
                std::abort();
        if (encoder.Finish(CAsfAttributeList()) != S_OK)
            std::abort();
        seconds += double(encoder.GetInputFrames()) / kRate;
    }
    state.counters["xRealTime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeFile)->ArgName("kbps")->Arg(64)->Arg(128)->Arg(320)->Unit(benchmark::kMillisecond);

} // namespace
