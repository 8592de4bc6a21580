// The final mix and its level meter over a generated stream: master gain, 16-bit conversion
// with its clip count, the talk-over ramp measured on the output, meter peaks and hold, and
// the failure answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "CEfxChain.h"
#include "CFinalMix.h"
#include "CMemBuffer.h"
#include "CMixEngineSource.h"

namespace {

constexpr int kRate = 44100;

// A stream stage that renders signal(frame, channel) and counts what is forwarded to it.
class StubInput : public CPlayerInput {
public:
    explicit StubInput(std::function<float(LONGLONG, int)> signal, std::atomic<int>* destroyed = nullptr)
        : m_signal(std::move(signal)), m_destroyed(destroyed)
    {
    }
    HRESULT GetFormat(WAVEFORMATEX* f) override
    {
        *f = WAVEFORMATEX{WAVE_FORMAT_IEEE_FLOAT, 2, kRate, kRate * 8, 8, 32, 0};
        return S_OK;
    }
    HRESULT Read(BYTE* buffer, DWORD bytes) override
    {
        if (m_fail)
            return E_FAIL;
        float* x = reinterpret_cast<float*>(buffer);
        for (DWORD i = 0; i < bytes / 8; ++i, ++m_frame) {
            x[2 * i] = m_signal(m_frame, 0);
            x[2 * i + 1] = m_signal(m_frame, 1);
        }
        return S_OK;
    }
    HRESULT SetOutputLatency(ULONGLONG bytes) override
    {
        m_latencyBytes = bytes;
        return S_OK;
    }
    HRESULT SetActive(BOOL) override { return S_OK; }
    HRESULT BeginOutput() override { return S_OK; }
    HRESULT EndOutput() override { return S_OK; }
    HRESULT GetLength(ULONGLONG* bytes) override
    {
        *bytes = 705600;
        return S_OK;
    }
    HRESULT IsReady() override { return S_OK; }
    HRESULT Detach() override
    {
        ++m_detached;
        return S_OK;
    }
    HRESULT ReservedB() override { return S_OK; }
    HRESULT ReservedD() override { return E_FAIL; }
    HRESULT GetRestartState() override { return S_FALSE; }
    HRESULT SetSampleFormat(int) override { return E_FAIL; }
    HRESULT GetMasterGain(float*) override { return E_FAIL; }
    HRESULT SetMasterGain(float) override { return E_FAIL; }

    bool m_fail = false;
    ULONGLONG m_latencyBytes = 0;
    int m_detached = 0;

protected:
    ~StubInput() override
    {
        if (m_destroyed != nullptr)
            ++*m_destroyed;
    }

private:
    std::function<float(LONGLONG, int)> m_signal;
    std::atomic<int>* m_destroyed;
    LONGLONG m_frame = 0;
};

// A final mix over a stub; both released at the end.
struct Rig {
    explicit Rig(std::function<float(LONGLONG, int)> signal) : input(new StubInput(std::move(signal)))
    {
        mix = new CFinalMix(input);
    }
    ~Rig()
    {
        mix->Release();
        input->Release();
    }
    std::vector<float> Pull(int frames, int chunk = 1000)
    {
        std::vector<float> out(size_t(frames) * 2);
        for (int t = 0; t < frames; t += chunk) {
            const int n = std::min(chunk, frames - t);
            EXPECT_EQ(mix->Read(reinterpret_cast<BYTE*>(out.data() + size_t(t) * 2), DWORD(n) * 8), S_OK);
        }
        return out;
    }
    StubInput* input;
    CFinalMix* mix;
};

float Sine(LONGLONG i, double amp, double hz = 441.0)
{
    return float(amp * std::sin(2 * M_PI * hz * double(i) / kRate));
}

double Db(double v)
{
    return 20.0 * std::log10(v);
}

TEST(FinalMixTest, MasterGainZeroDecibelsIsBitIdenticalAndOtherwiseScales)
{
    Rig plain([](LONGLONG i, int c) { return Sine(i + c, 0.7) + 1e-7f; });
    Rig gained([](LONGLONG i, int c) { return Sine(i + c, 0.7) + 1e-7f; });
    ASSERT_EQ(gained.mix->SetMasterGain(0.0f), S_OK);
    const std::vector<float> a = plain.Pull(5000);
    const std::vector<float> b = gained.Pull(5000);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0);
    gained.mix->SetMasterGain(-6.0f);
    float db = 0;
    ASSERT_EQ(gained.mix->GetMasterGain(&db), S_OK);
    EXPECT_EQ(db, -6.0f);
    const std::vector<float> c = gained.Pull(5000);
    const std::vector<float> d = plain.Pull(5000);
    for (size_t i = 0; i < c.size(); i += 97)
        EXPECT_FLOAT_EQ(c[i], d[i] * std::pow(10.0f, -6.0f / 20.0f));
    // Read applies it, Render without the flag does not.
    std::vector<float> e(2000);
    ASSERT_EQ(gained.mix->Render(reinterpret_cast<BYTE*>(e.data()), 8000, FALSE), S_OK);
    const std::vector<float> f = plain.Pull(1000);
    EXPECT_EQ(std::memcmp(e.data(), f.data(), e.size() * 4), 0);
}

TEST(FinalMixTest, SixteenBitFormatAndConversion)
{
    const float values[] = {1.0f, -1.0f, 0.5f, 0.0f, 32767.0f / 32768.0f, -0.25f};
    const SHORT expect[] = {32767, -32767, 16384, 0, 32767, -8192};
    Rig rig([&](LONGLONG i, int) { return values[i % 6]; });
    WAVEFORMATEX f{};
    ASSERT_EQ(rig.mix->SetSampleFormat(2), S_OK);
    ASSERT_EQ(rig.mix->GetFormat(&f), S_OK);
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.nAvgBytesPerSec, DWORD(kRate * 4));
    ULONGLONG length = 0;
    ASSERT_EQ(rig.mix->GetLength(&length), S_OK);
    EXPECT_EQ(length, 705600u / 2);
    std::vector<SHORT> out(12);
    ASSERT_EQ(rig.mix->Read(reinterpret_cast<BYTE*>(out.data()), 24), S_OK);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(out[size_t(i)], expect[i / 2]) << i;
    EXPECT_EQ(rig.mix->GetClippedCount(), 4); // 1.0 and -1.0 on both channels
    // Back to float.
    ASSERT_EQ(rig.mix->SetSampleFormat(1), S_OK);
    ASSERT_EQ(rig.mix->GetFormat(&f), S_OK);
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(f.nBlockAlign, 8);
}

// A +3 dBFS sine converted to 16-bit: every sample beyond full scale is clipped and counted;
// a pull larger than the conversion buffer is filled whole.
TEST(FinalMixTest, ClippedSamplesOfALoudSineAreCounted)
{
    const double amp = std::pow(10.0, 3.0 / 20.0);
    Rig rig([&](LONGLONG i, int) { return Sine(i, amp, 1000.0); });
    ASSERT_EQ(rig.mix->SetSampleFormat(2), S_OK);
    const int frames = kRate * 3; // 3 s: more than one conversion step
    std::vector<SHORT> out(size_t(frames) * 2);
    ASSERT_EQ(rig.mix->Read(reinterpret_cast<BYTE*>(out.data()), DWORD(frames) * 4), S_OK);
    LONGLONG expected = 0;
    for (LONGLONG i = 0; i < frames; ++i)
        expected += std::fabs(Sine(i, amp, 1000.0) * 32768.0f) > 32767.0f ? 2 : 0;
    EXPECT_EQ(rig.mix->GetClippedCount(), expected);
    // About half of a +3 dB sine lies beyond full scale.
    EXPECT_NEAR(double(expected) / double(out.size()), 0.5, 0.01);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32767);
    EXPECT_NE(out[out.size() - 1], 0); // the last frames were written too
}

// Talk-over on a constant level: linear in dB over 22000 frames to the level, steady after;
// released, back the same way; an immediate change has no ramp.
TEST(FinalMixTest, TalkOverRampsInDecibelsOver22000Frames)
{
    const float x = 0.5f;
    Rig rig([&](LONGLONG, int) { return x; });
    const auto gainDb = [&](const std::vector<float>& out, int frame) { return Db(out[size_t(2 * frame)] / x); };
    rig.Pull(1000); // no talk-over: untouched
    rig.mix->StartTalkOverRamp(TRUE, FALSE);
    std::vector<float> on = rig.Pull(30000, 700);
    EXPECT_NEAR(gainDb(on, 0), 0.0, 0.001);
    EXPECT_NEAR(gainDb(on, 5500), -3.0, 0.01);
    EXPECT_NEAR(gainDb(on, 11000), -6.0, 0.01);
    EXPECT_NEAR(gainDb(on, 21999), -12.0 * 21999 / 22000, 0.01);
    EXPECT_NEAR(gainDb(on, 22000), -12.0, 0.01);
    EXPECT_NEAR(gainDb(on, 29999), -12.0, 0.01);
    EXPECT_EQ(on[1], on[0]); // both channels alike
    // Switching on again while on does not restart the ramp.
    rig.mix->StartTalkOverRamp(TRUE, FALSE);
    EXPECT_NEAR(gainDb(rig.Pull(10), 0), -12.0, 0.01);
    rig.mix->StartTalkOverRamp(FALSE, FALSE);
    std::vector<float> off = rig.Pull(30000, 1500);
    EXPECT_NEAR(gainDb(off, 0), -12.0, 0.01);
    EXPECT_NEAR(gainDb(off, 11000), -6.0, 0.01);
    EXPECT_NEAR(gainDb(off, 22000), 0.0, 0.001);
    EXPECT_EQ(off[2 * 25000], x);
    // Immediate: the next frame already has the full level.
    rig.mix->StartTalkOverRamp(TRUE, TRUE);
    EXPECT_NEAR(gainDb(rig.Pull(10), 0), -12.0, 0.01);
    rig.mix->StartTalkOverRamp(FALSE, TRUE);
    EXPECT_EQ(rig.Pull(10)[0], x);
}

// Reversing a running ramp turns round where it stands: no step larger than one ramp frame.
TEST(FinalMixTest, TalkOverReversedMidRampHasNoJump)
{
    const float x = 0.5f;
    Rig rig([&](LONGLONG, int) { return x; });
    rig.mix->StartTalkOverRamp(TRUE, FALSE);
    std::vector<float> a = rig.Pull(8000);
    rig.mix->StartTalkOverRamp(FALSE, FALSE);
    std::vector<float> b = rig.Pull(30000);
    a.insert(a.end(), b.begin(), b.end());
    const double step = 12.0 / 22000.0;
    double worst = 0;
    for (size_t i = 2; i < a.size(); i += 2)
        worst = std::max(worst, std::fabs(Db(a[i] / x) - Db(a[i - 2] / x)));
    EXPECT_LT(worst, 1.5 * step);
    EXPECT_EQ(a.back(), x);
}

TEST(FinalMixTest, AttenuationIsStoredNegative)
{
    const float x = 0.5f;
    Rig rig([&](LONGLONG, int) { return x; });
    rig.mix->SetAttenuation(6.0f);
    EXPECT_EQ(rig.mix->GetAttenuation(), -6.0f);
    rig.mix->StartTalkOverRamp(TRUE, TRUE);
    EXPECT_NEAR(Db(rig.Pull(10)[0] / x), -6.0, 0.001);
    rig.mix->SetAttenuation(-20.0f);
    EXPECT_NEAR(Db(rig.Pull(10)[0] / x), -20.0, 0.001);
}

// Meter: a -6 dBFS sine on the left and -12 dBFS on the right for a second, then -20 dBFS on
// both: the current peaks follow, the hold keeps the louder part for the ring's length.
TEST(FinalMixTest, MeterPeaksAndHoldOfSines)
{
    const double loudL = std::pow(10.0, -6.0 / 20.0), loudR = std::pow(10.0, -12.0 / 20.0);
    const double quiet = std::pow(10.0, -20.0 / 20.0);
    Rig rig([&](LONGLONG i, int c) {
        return i < kRate ? Sine(i, c == 0 ? loudL : loudR) : Sine(i, quiet);
    });
    float pl = 0, pr = 0, hl = 0, hr = 0;
    rig.Pull(kRate);
    ASSERT_EQ(rig.mix->GetLevels(&pl, &pr, &hl, &hr, TRUE), S_OK);
    EXPECT_NEAR(pl, -6.0, 0.05);
    EXPECT_NEAR(pr, -12.0, 0.05);
    EXPECT_NEAR(hl, -6.0, 0.05);
    rig.Pull(kRate / 2); // 86 slots of the quiet part
    ASSERT_EQ(rig.mix->GetLevels(&pl, &pr, &hl, &hr, TRUE), S_OK);
    EXPECT_NEAR(pl, -20.0, 0.05);
    EXPECT_NEAR(pr, -20.0, 0.05);
    EXPECT_NEAR(hl, -6.0, 0.05);
    EXPECT_NEAR(hr, -12.0, 0.05);
    rig.Pull(kRate * 3 / 2); // past the ring: the hold falls to the quiet level too
    ASSERT_EQ(rig.mix->GetLevels(&pl, &pr, &hl, &hr, TRUE), S_OK);
    EXPECT_NEAR(hl, -20.0, 0.05);
    EXPECT_NEAR(hr, -20.0, 0.05);
    // Without measuring: -144 everywhere.
    ASSERT_EQ(rig.mix->GetLevels(&pl, &pr, &hl, &hr, FALSE), S_OK);
    EXPECT_EQ(pl, -144.0f);
    EXPECT_EQ(hr, -144.0f);
    float floorDb = 0, topDb = 0;
    ASSERT_EQ(rig.mix->GetHistogram(&floorDb, &topDb), S_OK);
    EXPECT_EQ(floorDb, -120.0f);
    EXPECT_EQ(topDb, -24.0f);
}

// The meter reads what the output plays: with a second of output latency the loud second is
// still reported after the stream turned quiet.
TEST(FinalMixTest, MeterLatencyDelaysTheReading)
{
    Rig rig([&](LONGLONG i, int) { return i < kRate ? Sine(i, 0.5) : Sine(i, 0.05); });
    ASSERT_EQ(rig.mix->SetOutputLatency(ULONGLONG(kRate) * 8), S_OK);
    EXPECT_EQ(rig.input->m_latencyBytes, ULONGLONG(kRate) * 8);
    rig.Pull(kRate + kRate / 2);
    float pl = 0, pr = 0, hl = 0, hr = 0;
    ASSERT_EQ(rig.mix->GetLevels(&pl, &pr, &hl, &hr, TRUE), S_OK);
    EXPECT_NEAR(pl, Db(0.5), 0.05);
    // In 16-bit mode the engine is told the float bytes.
    rig.mix->SetSampleFormat(2);
    ASSERT_EQ(rig.mix->SetOutputLatency(4000), S_OK);
    EXPECT_EQ(rig.input->m_latencyBytes, 8000u);
}

// A 3000-byte pull (375 frames) measures frames 0..255 into one slot and 256..374 into the
// next; two readings in quick succession still cover 10 slots.
TEST(FinalMixTest, MeterSlotsAndShortReadings)
{
    CLevelMeter meter;
    ASSERT_TRUE(meter.IsReady());
    std::vector<float> block(375 * 2, 0.0f);
    block[2 * 255] = 0.9f;     // last frame of slot 0
    block[2 * 256 + 1] = 0.3f; // first frame of slot 1, right
    block[2 * 374] = 0.2f;
    ASSERT_EQ(meter.Measure(3000, block.data()), S_OK);
    EXPECT_EQ(meter.GetSlotPeak(0, 0), 0.9f);
    EXPECT_EQ(meter.GetSlotPeak(0, 1), 0.0f);
    EXPECT_EQ(meter.GetSlotPeak(1, 0), 0.2f);
    EXPECT_EQ(meter.GetSlotPeak(1, 1), 0.3f);
    EXPECT_EQ(meter.GetCurrentSlot(), 1);
    // Silence up to slot 9: the reading since the start spans 9 slots, 9..1, and is widened
    // to 10, so the loud slot 0 is in it.
    std::vector<float> silence((256 * 7 + 137) * 2, 0.0f);
    ASSERT_EQ(meter.Measure(DWORD(silence.size() * 4), silence.data()), S_OK);
    ASSERT_EQ(meter.GetCurrentSlot(), 9);
    float pl = 0, pr = 0, hl = 0, hr = 0;
    ASSERT_EQ(meter.GetLevels(&pl, &pr, &hl, &hr, TRUE), S_OK);
    EXPECT_NEAR(pl, Db(0.9), 1e-4);
    // At once again: nothing new, still the last 10 slots.
    ASSERT_EQ(meter.GetLevels(&pl, &pr, &hl, &hr, TRUE), S_OK);
    EXPECT_NEAR(pl, Db(0.9), 1e-4);
    // One slot on: slots 10..1, without slot 0; the hold still has it.
    ASSERT_EQ(meter.Measure(256 * 8, silence.data()), S_OK);
    ASSERT_EQ(meter.GetLevels(&pl, &pr, &hl, &hr, TRUE), S_OK);
    EXPECT_NEAR(pl, Db(0.2), 1e-4);
    EXPECT_NEAR(pr, Db(0.3), 1e-4);
    EXPECT_NEAR(hl, Db(0.9), 1e-4);
    meter.SetLatency(-5); // negative: none
    ASSERT_EQ(meter.GetLevels(&pl, &pr, &hl, &hr, TRUE), S_OK);
    EXPECT_NEAR(hl, Db(0.9), 1e-4);
}

// The meter's display range: -120 .. -24 without counts (as always here); with counts the top
// is the lowest level plus a fifth of the span, at most 8 dB.
TEST(FinalMixTest, HistogramRange)
{
    struct Case {
        int low, high; // bins with counts, -1: none
        float top;
    };
    for (const Case& c : {Case{-1, -1, -24.0f}, Case{90, 110, -26.0f}, Case{30, 120, -82.0f}, Case{60, 100, -52.0f}}) {
        CVuHistogram h;
        if (c.low >= 0) {
            h.AddForTest(c.low, 3);
            h.AddForTest(c.high, 1);
        }
        float floorDb = 0, topDb = 0;
        h.GetRange(&floorDb, &topDb);
        EXPECT_EQ(floorDb, -120.0f);
        EXPECT_FLOAT_EQ(topDb, c.top) << c.low << " " << c.high;
    }
}

TEST(FinalMixTest, FailuresAnswerAsDocumented)
{
    // No conversion buffer (and no meter rings): every render fails, so does the length.
    CMemBuffer::FailAllocationsAfterForTest(0);
    Rig broken([](LONGLONG, int) { return 0.1f; });
    CMemBuffer::FailAllocationsAfterForTest(-1);
    std::vector<float> buf(200, 7.0f);
    EXPECT_EQ(broken.mix->Read(reinterpret_cast<BYTE*>(buf.data()), 800), E_FAIL);
    ULONGLONG length = 0;
    EXPECT_EQ(broken.mix->GetLength(&length), E_FAIL);
    float pl = 0, pr = 0, hl = 0, hr = 0;
    EXPECT_EQ(broken.mix->GetLevels(&pl, &pr, &hl, &hr, TRUE), E_FAIL);
    EXPECT_EQ(pl, -144.0f);

    Rig rig([](LONGLONG, int) { return 0.1f; });
    EXPECT_EQ(rig.mix->Read(nullptr, 8), E_FAIL);
    rig.input->m_fail = true;
    EXPECT_EQ(rig.mix->Read(reinterpret_cast<BYTE*>(buf.data()), 800), S_FALSE);
    EXPECT_EQ(buf[0], 7.0f); // unchanged
    rig.input->m_fail = false;
    EXPECT_EQ(rig.mix->ReservedC(), S_FALSE);
    EXPECT_EQ(rig.mix->ReservedD(), E_FAIL);
    EXPECT_EQ(rig.mix->GetRestartState(), S_OK);
    void* pv = &buf;
    EXPECT_EQ(rig.mix->QueryInterface(IID_IUnknown, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
}

// Detach forwards, then drops the engine: later pulls are S_FALSE and the engine is released.
TEST(FinalMixTest, DetachReleasesTheEngine)
{
    std::atomic<int> destroyed{0};
    StubInput* input = new StubInput([](LONGLONG, int) { return 0.1f; }, &destroyed);
    CFinalMix* mix = new CFinalMix(input);
    StubInput* seen = input;
    input->Release(); // the final mix holds the only reference
    EXPECT_EQ(mix->IsReady(), S_OK);
    EXPECT_EQ(mix->Detach(), S_OK);
    EXPECT_EQ(destroyed.load(), 1);
    (void)seen;
    std::vector<float> buf(16);
    EXPECT_EQ(mix->Read(reinterpret_cast<BYTE*>(buf.data()), 64), S_FALSE);
    EXPECT_EQ(mix->IsReady(), E_FAIL);
    mix->Release();
}

// The UI changes talk-over, attenuation and master gain and reads the meter while the output
// thread pulls: the output thread never waits and the gains stay within their range.
TEST(FinalMixConcurrencyTest, UiCallsWhileTheOutputPulls)
{
    Rig rig([](LONGLONG, int) { return 0.5f; });
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread output([&] {
        std::vector<float> buf(512);
        while (!stop.load()) {
            if (rig.mix->Read(reinterpret_cast<BYTE*>(buf.data()), 2048) != S_OK)
                ++bad;
            for (float v : buf)
                if (!(v >= 0.0f && v <= 0.5f))
                    ++bad;
        }
    });
    for (int k = 0; k < 2000; ++k) {
        rig.mix->StartTalkOverRamp(k % 3 != 0, k % 7 == 0);
        rig.mix->SetAttenuation(float(k % 24));
        rig.mix->SetMasterGain(k % 2 == 0 ? 0.0f : -3.0f);
        float pl, pr, hl, hr;
        (void)rig.mix->GetLevels(&pl, &pr, &hl, &hr, TRUE);
    }
    stop = true;
    output.join();
    EXPECT_EQ(bad.load(), 0);
}

// A track's effect chain exchanged by the UI while the output thread runs it: the render side
// never uses a released chain, and the chain's last release is on the exchanging thread.
TEST(FinalMixConcurrencyTest, EffectChainExchangedWhileRendering)
{
    CSmartPtr<CMixEngineSource> source(new CMixEngineSource());
    std::atomic<bool> stop{false};
    std::thread output([&] {
        std::vector<float> block(512, 0.25f);
        while (!stop.load()) {
            source->ProcessEffects(block.data(), 256, 0, 120.0f, 0.0);
            source->SetEffectParameter(0, 0, 0.5f);
        }
    });
    for (int k = 0; k < 300; ++k) {
        CEfxChain* chain = new CEfxChain();
        source->SetEfxChain(chain);
        chain->Release(); // the source holds it now; the next exchange releases it here
    }
    source->SetEfxChain(nullptr);
    stop = true;
    output.join();
}

} // namespace
