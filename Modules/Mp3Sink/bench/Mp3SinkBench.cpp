// Encoding speed of the MP3 export in times real time: a minute of a mix-like signal (a kick,
// a bass line, chords and noise) rendered from memory through the output into a file, per
// profile. The figure is the counter "x_realtime".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "CMp3Sink.h"
#include "CProgressStatus.h"
#include "Utf.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;

// A stream of 16-bit stereo made in advance, read as an export reads the final mix.
class SignalInput final : public IPlayerInput {
public:
    // Fills the whole minute in advance, 44100 * 60 * 2 = 5292000 samples, so that making the
    // signal stays out of the measured time.
    SignalInput()
    {
        const double pi = 3.14159265358979323846;
        uint32_t noise = 12345;
        m_samples.resize(size_t(kRate) * kSeconds * 2);
        for (size_t f = 0; f < m_samples.size() / 2; ++f) {
            const double t = double(f) / kRate;
            const double beat = std::fmod(t, 0.5);
            const double kick = std::exp(-beat * 30.0) * std::sin(2 * pi * 55.0 * beat * (1.0 + 2.0 * std::exp(-beat * 40.0)));
            const double bass = 0.2 * std::sin(2 * pi * (t < 30 ? 55.0 : 65.4) * t);
            const double chord = 0.08 * (std::sin(2 * pi * 220.0 * t) + std::sin(2 * pi * 277.2 * t) + std::sin(2 * pi * 329.6 * t));
            // A linear congruential generator in 32-bit unsigned arithmetic, which wraps by
            // definition; the fixed seed gives the same hiss in every run. The upper 24 bits make
            // a value from 0 to just under 1, so hiss stays within 0.015 of zero.
            noise = noise * 1664525u + 1013904223u;
            const double hiss = 0.03 * (double(noise >> 8) / double(1u << 24) - 0.5);
            // The chord enters the right channel with the opposite sign, so the two channels
            // differ. The sum cannot pass 0.5 + 0.2 + 0.24 + 0.015 = 0.955, and the clamp below
            // only guards the conversion to int16_t.
            const double l = 0.5 * kick + bass + chord + hiss, r = 0.5 * kick + bass - chord + hiss;
            m_samples[2 * f] = int16_t(std::lrint(std::clamp(l, -1.0, 1.0) * 32767.0));
            m_samples[2 * f + 1] = int16_t(std::lrint(std::clamp(r, -1.0, 1.0) * 32767.0));
        }
    }
    void Rewind() { m_position = 0; }

    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed and Release deletes nothing, because the benchmark keeps this object in
    // a static variable.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetFormat(WAVEFORMATEX* f) override
    {
        *f = {WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
        return S_OK;
    }
    HRESULT Read(BYTE* buffer, DWORD bytes) override
    {
        const size_t total = m_samples.size() * 2;
        // The inner min keeps the subtraction from wrapping once m_position has passed the end. Of
        // 10584000 bytes in all, a read of 32768 at 10551296 copies 32704 and fills the other 64
        // with zeros.
        const size_t n = std::min<size_t>(bytes, total - std::min(total, m_position));
        std::memcpy(buffer, reinterpret_cast<const BYTE*>(m_samples.data()) + m_position, n);
        std::memset(buffer + n, 0, bytes - n);
        m_position += bytes;
        return S_OK;
    }
    HRESULT SetOutputLatency(ULONGLONG) override { return S_OK; }
    HRESULT SetActive(BOOL) override { return S_OK; }
    HRESULT ReservedA() override { return E_NOTIMPL; }
    HRESULT BeginOutput() override { return S_OK; }
    HRESULT EndOutput() override { return S_OK; }
    HRESULT GetLength(ULONGLONG* bytes) override
    {
        *bytes = m_samples.size() * 2;
        return S_OK;
    }
    HRESULT IsReady() override { return S_OK; }
    HRESULT Detach() override { return S_OK; }
    HRESULT ReservedB() override { return E_NOTIMPL; }
    HRESULT ReservedC() override { return E_NOTIMPL; }
    HRESULT ReservedD() override { return E_NOTIMPL; }
    HRESULT GetRestartState() override { return S_OK; }
    HRESULT SetSampleFormat(int) override { return S_OK; }
    HRESULT GetMasterGain(float* g) override
    {
        *g = 0;
        return S_OK;
    }
    HRESULT SetMasterGain(float) override { return S_OK; }

private:
    std::vector<int16_t> m_samples;
    size_t m_position = 0;
};

void BM_Mp3Export(benchmark::State& state)
{
    // Static, so the signal is made once for all profiles. Each export leaves it read to the end,
    // hence the Rewind before the next.
    static SignalInput input;
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path target = std::filesystem::path(tmp ? tmp : "/tmp") / "Mp3SinkBench.mp3";
    const CCVString path(Utf8ToUtf16(target.string()).c_str());
    DWORD profile = 0;
    CCVString name;
    for (auto _ : state) {
        input.Rewind();
        CMp3Sink* sink = new CMp3Sink();
        sink->GetProfile(int(state.range(0)), &profile, &name, nullptr);
        sink->SetProfile(profile);
        CProgressStatus* progress = new CProgressStatus();
        // Input and callback must both be set before OpenFile, which otherwise answers E_FAIL.
        sink->SetInput(&input, 0);
        sink->SetCallback(progress);
        if (FAILED(sink->OpenFile(&path, FALSE))) {
            state.SkipWithError("the export did not start");
            break;
        }
        while (progress->GetCompletion() == S_FALSE)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sink->Release();
        progress->Release();
    }
    std::filesystem::remove(target);
    state.SetLabel(Utf16ToUtf8(name.View()));
    // kIsRate divides by the elapsed time: ten runs of 60 s each in 5 s of wall time give 120.
    state.counters["x_realtime"] =
        benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}
// DenseRange includes its upper bound, hence the - 1. Wall time is measured because the encoding
// runs on the output thread while this one sleeps, so this thread's CPU time would miss it.
BENCHMARK(BM_Mp3Export)->DenseRange(0, kMp3ProfileCount - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
