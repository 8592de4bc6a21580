// The mix channel's stage measured on rendered output: equaliser bands on sines, 0 dB events
// that leave the audio untouched, equaliser ramps without steps, the volume envelope of a play
// item's markers, segment fade curves and silence that is zero rather than denormal.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "CMixEngine.h"
#include "CMixEngineChannel.h"
#include "CMixEngineMgr.h"
#include "CSampleFadeMap.h"
#include "DspTestSignals.h"
#include "MixEngineTestSupport.h"
#include "MixTestFiles.h"
#include "TimeConversion.h"

namespace {

constexpr int kRate = 44100;
constexpr float kAmp = 0.25f;

std::string SineFile(double hz, int frames)
{
    const std::string path = mixtest::ScratchFolder() + "/chan_sine" + std::to_string(int(hz)) + "_" +
                             std::to_string(frames) + ".wav";
    mixtest::WriteWave(path, kRate, uint32_t(frames), [&](uint32_t i, int) {
        return double(kAmp) * std::sin(2 * M_PI * hz * double(i) / kRate);
    });
    return path;
}

using mixtest::EngineFormat;
using mixtest::Path;

// One channel over one prefetched source, rendered block by block as the engine does.
class ChannelRig {
public:
    ChannelRig(const std::string& path, int frames) : m_frames(frames)
    {
        m_source = CSmartPtr<CMixEngineSource>(new CMixEngineSource());
        m_source->SetFile(Path(path), 1, CCVString());
        EXPECT_EQ(m_source->Prefetch(EngineFormat(), 0, frames - 1, LLONG_MAX / 2), S_OK);
        m_channel = CSmartPtr<CMixEngineChannel>(new CMixEngineChannel());
        m_channel->SetSource(m_source);
        Add(MIXEVENT_SEGMENT, 0, frames, 0, 0);
    }

    CMixEvent& Add(int kind, LONGLONG start, LONGLONG length, float v0, float v1)
    {
        CSmartPtr<CMixEvent> ev(new CMixEvent());
        ev->m_kind = kind;
        ev->m_trackId = 1;
        ev->m_start = start;
        ev->m_length = length;
        ev->m_startValue = v0;
        ev->m_endValue = v1;
        m_events.push_back(ev);
        return *m_events.back();
    }

    std::vector<float> Render()
    {
        const int block = CMixEngine::kBlockFrames;
        std::vector<float> w1(size_t(CMixEngine::kWorkFrames) * 2), w2(w1.size()), w3(size_t(block) * 2);
        std::vector<float> out(size_t(m_frames) * 2);
        for (int t = 0; t + block <= m_frames; t += block) {
            int hasAudio = 0;
            m_channel->Render(out.data() + size_t(t) * 2, block, &hasAudio, t, t + block, w1.data(), w2.data(),
                              CMixEngine::kWorkFrames, w3.data(), 0, 120.0f, m_events, 0.0);
        }
        return out;
    }

    CMixEngineChannel& Channel() { return *m_channel; }

private:
    int m_frames;
    CSmartPtr<CMixEngineSource> m_source;
    CSmartPtr<CMixEngineChannel> m_channel;
    CMixEventList m_events;
};

double RmsDb(const std::vector<float>& x, int from, int to, int channel)
{
    double e = 0;
    for (int i = from; i < to; ++i)
        e += double(x[size_t(2 * i + channel)]) * x[size_t(2 * i + channel)];
    return 10.0 * std::log10(e / double(to - from));
}

double SineRmsDb()
{
    return 20.0 * std::log10(double(kAmp) / std::sqrt(2.0));
}

// The magnitude response, in dB at hz, of a band as the channel designs it: the shelves and
// the peak of the Audio EQ Cookbook at 44100 Hz, worked out here in double precision from the
// band's centre (treble 2500 Hz, mid 1000 Hz, bass 300 Hz), Q (mid: 1) and shelf slope (1).
double BandResponseDb(int kind, double gainDb, double hz)
{
    constexpr double kTrebleHz = 2500.0, kMidHz = 1000.0, kBassHz = 300.0;
    constexpr double kMidQ = 1.0, kShelfSlope = 1.0;
    const double f0 = kind == MIXEVENT_TREBLE ? kTrebleHz : kind == MIXEVENT_MID ? kMidHz : kBassHz;
    const double w0 = 2 * M_PI * f0 / kRate, c = std::cos(w0), sn = std::sin(w0);
    const double a = std::pow(10.0, gainDb / 40.0);
    double b[3], d[3];
    if (kind == MIXEVENT_MID) {
        const double alpha = sn / (2 * kMidQ);
        b[0] = 1 + alpha * a, b[1] = -2 * c, b[2] = 1 - alpha * a;
        d[0] = 1 + alpha / a, d[1] = -2 * c, d[2] = 1 - alpha / a;
    } else {
        const double alpha = sn / 2 * std::sqrt((a + 1 / a) * (1 / kShelfSlope - 1) + 2);
        const double k = 2 * std::sqrt(a) * alpha;
        const double sgn = kind == MIXEVENT_TREBLE ? 1.0 : -1.0; // high shelf: +, low shelf: -
        b[0] = a * ((a + 1) + sgn * (a - 1) * c + k);
        b[1] = -2 * sgn * a * ((a - 1) + sgn * (a + 1) * c);
        b[2] = a * ((a + 1) + sgn * (a - 1) * c - k);
        d[0] = (a + 1) - sgn * (a - 1) * c + k;
        d[1] = 2 * sgn * ((a - 1) - sgn * (a + 1) * c);
        d[2] = (a + 1) - sgn * (a - 1) * c - k;
    }
    const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * hz / kRate), z2 = z1 * z1;
    return 20.0 * std::log10(std::abs((b[0] + b[1] * z1 + b[2] * z2) / (d[0] + d[1] * z1 + d[2] * z2)));
}

struct EqCase {
    int kind;
    float gainDb;
    double hz;
};

class MixChannelEqTest : public ::testing::TestWithParam<EqCase> {};

// A constant band setting on a sine: the level change measured after the filter settled
// (amplitude of a fitted sine, against the same sine rendered without the band) agrees with the
// band's response within 0.03 dB. The cases sit where the band's centre, the mid Q and the
// shelf slope decide the result: a treble centre of 2700 Hz gives 5.2 dB instead of 6.0 at
// 2500 Hz, a mid Q of 0.7 gives 9.2 dB instead of 7.6 at 700 Hz, a shelf slope of 0.8 moves
// the treble shelf by 0.7 dB at 1500 Hz.
TEST_P(MixChannelEqTest, BandGainOnASine)
{
    const EqCase c = GetParam();
    const int frames = kRate / 2;
    const std::string path = SineFile(c.hz, frames);
    ChannelRig plain(path, frames);
    ChannelRig rig(path, frames);
    rig.Add(c.kind, 0, frames, c.gainDb, c.gainDb);
    const std::vector<float> in = plain.Render();
    const std::vector<float> out = rig.Render();
    const int from = frames / 2, n = frames / 2 - 1024;
    const double expected = BandResponseDb(c.kind, c.gainDb, c.hz);
    for (int ch = 0; ch < 2; ++ch) {
        const double gain = dsptest::FitSine(out.data() + 2 * from + ch, n, c.hz / kRate, 2).amplitude /
                            dsptest::FitSine(in.data() + 2 * from + ch, n, c.hz / kRate, 2).amplitude;
        EXPECT_NEAR(dsptest::Db(gain), expected, 0.03)
            << "kind " << c.kind << " " << c.gainDb << " dB at " << c.hz << " Hz, channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bands, MixChannelEqTest,
    ::testing::Values(
        // Treble shelf: half its gain at the centre, the slope on either side, little far below.
        EqCase{MIXEVENT_TREBLE, 12.0f, 2500.0}, EqCase{MIXEVENT_TREBLE, 12.0f, 1500.0},
        EqCase{MIXEVENT_TREBLE, 12.0f, 3500.0}, EqCase{MIXEVENT_TREBLE, 6.0f, 12000.0},
        EqCase{MIXEVENT_TREBLE, -12.0f, 14000.0}, EqCase{MIXEVENT_TREBLE, 6.0f, 200.0},
        // Mid peak: the gain at the centre, the width (Q) an octave either side.
        EqCase{MIXEVENT_MID, 12.0f, 1000.0}, EqCase{MIXEVENT_MID, -6.0f, 1000.0}, EqCase{MIXEVENT_MID, 12.0f, 700.0},
        EqCase{MIXEVENT_MID, 12.0f, 1500.0}, EqCase{MIXEVENT_MID, 6.0f, 12000.0},
        // Bass shelf.
        EqCase{MIXEVENT_BASS, 12.0f, 300.0}, EqCase{MIXEVENT_BASS, 12.0f, 150.0}, EqCase{MIXEVENT_BASS, 12.0f, 600.0},
        EqCase{MIXEVENT_BASS, -6.0f, 60.0}, EqCase{MIXEVENT_BASS, 6.0f, 8000.0}));

// Setup and design answers: no type, a repeated design, an unknown type, a degenerate one.
TEST(MixChannelTest, FilterSetupAndDesignAnswers)
{
    CFilter none;
    EXPECT_EQ(none.GetSampleRate(), 1.0);
    EXPECT_EQ(none.Design(1000.0f, 6.0f, 1.0f), 0);
    CFilter peak;
    peak.Setup(FILTER_PEAKING);
    EXPECT_EQ(peak.GetSampleRate(), 44100.0);
    ASSERT_EQ(peak.GetNumerator().size(), 3u);
    EXPECT_EQ(peak.Design(1000.0f, 6.0f, 1.0f), 1);
    EXPECT_EQ(peak.Design(1000.0f, 6.0f, 1.0f), 1);
    EXPECT_EQ(peak.GetDesignCount(), 1);
    EXPECT_EQ(peak.GetDenominator()[0], 1.0f);
    EXPECT_EQ(peak.GetDenominator()[1], peak.GetNumerator()[1]); // peaking: a1 = b1
    EXPECT_EQ(peak.Design(1000.0f, 6.0f, 0.0f), 1);           // q 0: passes through
    EXPECT_EQ(peak.GetNumerator()[0], 1.0f);
    EXPECT_EQ(peak.GetDenominator()[1], 0.0f);
    std::vector<float> x = {0.5f, -0.5f, 0.25f, 0.125f};
    peak.ProcessStereo(x.data(), 2);
    EXPECT_EQ(x[0], 0.5f);
    EXPECT_EQ(x[3], 0.125f);
    CFilter other;
    other.Setup(7);
    EXPECT_EQ(other.Design(1000.0f, 6.0f, 1.0f), 1);
    EXPECT_EQ(other.GetNumerator()[0], 0.0f); // any other type stores zeros
}

// Band and volume events at 0 dB do not touch the audio (no filter runs, no design).
TEST(MixChannelTest, EventsAtZeroDecibelsLeaveTheAudioBitIdentical)
{
    const int frames = 8192;
    const std::string path = SineFile(3000.0, frames);
    ChannelRig plain(path, frames);
    ChannelRig flat(path, frames);
    for (int kind : {MIXEVENT_TREBLE, MIXEVENT_MID, MIXEVENT_BASS, MIXEVENT_VOLUME})
        flat.Add(kind, 0, frames, 0.0f, 0.0f);
    const std::vector<float> a = plain.Render();
    const std::vector<float> b = flat.Render();
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    EXPECT_EQ(flat.Channel().GetTrebleFilter().GetDesignCount(), 0);
    EXPECT_EQ(flat.Channel().GetMidFilter().GetDesignCount(), 0);
    EXPECT_EQ(flat.Channel().GetBassFilter().GetDesignCount(), 0);
    // A band a hair away from 0 dB runs (the bypass is exact, not approximate).
    ChannelRig near(path, frames);
    near.Add(MIXEVENT_TREBLE, 0, frames, 0.01f, 0.01f);
    const std::vector<float> c = near.Render();
    EXPECT_NE(std::memcmp(a.data(), c.data(), a.size() * sizeof(float)), 0);
    EXPECT_EQ(near.Channel().GetTrebleFilter().GetDesignCount(), 1); // designed once, not per block
}

// A treble ramp from 0 to +6 dB over a second on a 10 kHz sine: the level moves block by block
// and never jumps more than one block of the ramp allows; it ends at +6 dB.
TEST(MixChannelTest, EqualiserRampHasNoStepBeyondTheRamp)
{
    const int frames = kRate * 3 / 2;
    const int rampFrames = kRate;
    const int block = CMixEngine::kBlockFrames;
    ChannelRig rig(SineFile(10000.0, frames), frames);
    rig.Add(MIXEVENT_TREBLE, 0, rampFrames, 0.0f, 6.0f);
    rig.Add(MIXEVENT_TREBLE, rampFrames, frames - rampFrames, 6.0f, 6.0f);
    const std::vector<float> out = rig.Render();
    const double perBlock = 6.0 * block / rampFrames; // dB the ramp moves per block
    double worst = 0.0;
    double previous = RmsDb(out, block, 2 * block, 0);
    for (int b = 2; b < frames / block - 1; ++b) {
        const double level = RmsDb(out, b * block, (b + 1) * block, 0);
        worst = std::max(worst, std::fabs(level - previous));
        previous = level;
    }
    EXPECT_LT(worst, 1.5 * perBlock) << "largest step between blocks, dB";
    EXPECT_NEAR(RmsDb(out, frames - 8192, frames - 256, 0) - SineRmsDb(), 6.0, 0.5);
    // One design per block of the ramp, then one for the constant part.
    const int designs = rig.Channel().GetTrebleFilter().GetDesignCount();
    EXPECT_GE(designs, rampFrames / block - 1);
    EXPECT_LE(designs, rampFrames / block + 3);
}

// F[k] = 0.5 + 0.5 cos(pi k / 1024), worked out here.
double RaisedCosine(LONGLONG k)
{
    return 0.5 + 0.5 * std::cos(M_PI * double(k) / 1024.0);
}

// The engine's fade table is the raised cosine over 1024 entries, from 1 down to nearly 0.
TEST(MixChannelTest, FadeTableIsTheRaisedCosine)
{
    const float* fade = MixFadeTable();
    ASSERT_EQ(kMixFadeTableSize, 1024);
    for (int k = 0; k < kMixFadeTableSize; ++k)
        ASSERT_NEAR(fade[k], RaisedCosine(k), 6e-8) << k;
    EXPECT_EQ(fade[0], 1.0f);
    EXPECT_EQ(fade[512], 0.5f);
    EXPECT_NEAR(fade[1023], 2.3534e-6, 1e-9);
}

// Segment fades follow the raised cosine: a 1024-frame fade-in from a block start (first
// frame F[1023], frame 1024 F[0]) and a 2000-frame fade-out (frame j: F[j x 1024 / 2000]).
TEST(MixChannelTest, FadesFollowTheirCurves)
{
    const int frames = 8192;
    const std::string path = mixtest::ScratchFolder() + "/chan_dc.wav";
    ASSERT_TRUE(mixtest::WriteWave(path, kRate, frames, [](uint32_t, int) { return 0.5; }));
    const float x = float(int(0.5 * 32767.0)) / 32768.0f;
    CMixEvent seg;
    seg.m_kind = MIXEVENT_SEGMENT;
    seg.m_trackId = 1;
    seg.m_start = 1024;
    seg.m_anchor = 1024;
    seg.m_length = 6000;
    seg.m_fadeIn = 1024;
    seg.m_fadeOut = 2000;
    std::vector<float> out;
    CSmartPtr<CMixEngineSource> source(new CMixEngineSource());
    source->SetFile(Path(path), 1, CCVString());
    ASSERT_EQ(source->Prefetch(EngineFormat(), 0, frames - 1, LLONG_MAX / 2), S_OK);
    CSmartPtr<CMixEngineChannel> channel(new CMixEngineChannel());
    channel->SetSource(source);
    CMixEventList events;
    events.push_back(CSmartPtr<CMixEvent>(new CMixEvent(seg)));
    out.assign(size_t(frames) * 2, 0.0f);
    std::vector<float> w1(size_t(CMixEngine::kWorkFrames) * 2), w2(w1.size()), w3(512);
    for (int t = 0; t < frames; t += 256) {
        int hasAudio = 0;
        channel->Render(out.data() + size_t(t) * 2, 256, &hasAudio, t, t + 256, w1.data(), w2.data(),
                        CMixEngine::kWorkFrames, w3.data(), 0, 120.0f, events, 0.0);
    }
    EXPECT_EQ(out[2 * 1023], 0.0f);
    for (int j = 0; j < 1024; ++j)
        ASSERT_NEAR(out[size_t(2 * (1024 + j))], x * RaisedCosine(1023 - j), 1e-7) << "fade-in frame " << j;
    EXPECT_EQ(out[2 * (1024 + 1023)], x);
    const int outStart = 1024 + 6000 - 2000;
    for (int j = 0; j < 2000; ++j)
        ASSERT_NEAR(out[size_t(2 * (outStart + j))], x * RaisedCosine(j * 1024 / 2000), 1e-7) << "fade-out frame " << j;
    EXPECT_EQ(out[size_t(2 * (1024 + 6000))], 0.0f);
}

// Volume markers of a play item through the manager and the engine: halfway between a -10 dB
// and a -20 dB marker the level is -15 dB; -60 dB (and the -50 dB floor) is exact silence while
// just above the floor is not.
struct EngineRig {
    CSampleFadeMap map;
    MIXSCHEDULE_ITEM item;
    CMixEngine* engine = new CMixEngine();
    CMixEngineMgr* mgr = new CMixEngineMgr();

    EngineRig(const std::string& path, int frames, const std::vector<MIXENVELOPE_POINT>& envelope)
    {
        map.Reserve(2);
        SAMPLEFADE_SEGMENT r;
        InitSampleFadeSegment(&r);
        r.startSample = 0;
        r.endSample = frames - 1;
        r.position = 0;
        r.ratio = 1.0;
        map.AppendCopy(r);
        item.trackId = 1;
        item.path = Path(path);
        item.end = SamplesToMicroseconds(frames, kRate);
        item.playEnd = item.end;
        item.descriptionBuilt = TRUE;
        item.sampleMap = &map;
        item.envelope = envelope;
        engine->SetManager(mgr);
        EXPECT_EQ(mgr->UpdateSchedule({item}, nullptr, 0, 0, FALSE, 0), S_OK);
        mgr->PlayFrom(0, FALSE);
    }
    ~EngineRig()
    {
        engine->Release();
        mgr->Release();
    }
    std::vector<float> Render(int frames)
    {
        std::vector<float> out(size_t(frames) * 2);
        for (int t = 0; t < frames; t += kRate) {
            mgr->RunWorkerPass();
            const int n = std::min(kRate, frames - t);
            engine->Read(reinterpret_cast<BYTE*>(out.data() + size_t(t) * 2), DWORD(n) * 8);
        }
        return out;
    }
};

TEST(MixChannelTest, VolumeMarkersRampInDecibels)
{
    const int frames = kRate * 2;
    const std::string path = mixtest::ScratchFolder() + "/chan_dc2.wav";
    ASSERT_TRUE(mixtest::WriteWave(path, kRate, frames, [](uint32_t, int) { return 0.5; }));
    const LONGLONG t1 = 500000, t2 = 1500000; // us
    EngineRig rig(path, frames, {{t1, -10.0f, 0xFFF0}, {t2, -20.0f, 0xFFF0}});
    const std::vector<float> out = rig.Render(frames);
    const double x = double(int(0.5 * 32767.0)) / 32768.0;
    const auto db = [&](LONGLONG us) {
        return 20.0 * std::log10(double(out[size_t(2 * MicrosecondsToSamples(us, kRate))]) / x);
    };
    EXPECT_NEAR(db(t1 - 100000), -10.0, 0.01);
    EXPECT_NEAR(db((t1 + t2) / 2), -15.0, 0.02);
    EXPECT_NEAR(db(t1 + (t2 - t1) / 4), -12.5, 0.02);
    EXPECT_NEAR(db(t2 + 100000), -20.0, 0.01);
}

TEST(MixChannelTest, VolumeAtTheFloorIsExactSilence)
{
    const int frames = kRate;
    const std::string path = SineFile(440.0, frames);
    for (float level : {-60.0f, -50.0f, -49.0f}) {
        ChannelRig rig(path, frames);
        rig.Add(MIXEVENT_VOLUME, 0, frames, level, level);
        const std::vector<float> out = rig.Render();
        const bool silent = std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; });
        EXPECT_EQ(silent, level <= -50.0f) << level;
    }
}

// A bass-boosted tone followed by silence: the filter's tail decays to exact zero, never
// through denormal numbers, on the engine's render path.
TEST(MixChannelTest, FilterTailsEndInZerosNotDenormals)
{
    const int frames = kRate * 3;
    const std::string path = mixtest::ScratchFolder() + "/chan_tail.wav";
    ASSERT_TRUE(mixtest::WriteWave(path, kRate, frames, [](uint32_t i, int) {
        return i < 4410 ? 0.5 * std::sin(2 * M_PI * 80.0 * i / kRate) : 0.0;
    }));
    EngineRig rig(path, frames, {{0, 6.0f, 0x40000}, {0, 6.0f, 0x10000}, {0, -6.0f, 0x20000}});
    const std::vector<float> out = rig.Render(frames);
    int denormals = 0;
    for (float v : out)
        denormals += std::fpclassify(v) == FP_SUBNORMAL ? 1 : 0;
    EXPECT_EQ(denormals, 0);
    EXPECT_EQ(out[out.size() - 1], 0.0f);
    EXPECT_GT(std::fabs(out[2 * 1000]), 0.01f); // the tone itself passed
}

} // namespace
