#include "CPfChromaBuilder.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "CPfKeyMap.h"

namespace {

// A peak must reach this share of the frame's largest magnitude (-40 dB).
constexpr float kPeakFloor = 0.01f;
// Harmonic weighting: a peak also counts, 0.6^(h-1) as much, for the pitch of the fundamental
// it would be harmonic h of. Measured on the 48 generated tracks of DanceTrackTests, every
// term that changes the pitch class (h = 3 adds a fourth above, h = 5 a major sixth above)
// pulled answers towards the subdominant (43 exact keys with h <= 4, 40 with h <= 8, 45 with
// the octave alone, at the time of the measurement); so a peak counts for its own pitch class.
constexpr int kHarmonics = 1;
constexpr float kHarmonicDecay = 0.6f;
// How narrowly the fine bins fold onto the tuned semitone centres (see Finish). Partials off the
// equal-tempered grid, above all the 7th harmonic (31 cents below the minor seventh above the
// note) and the 11th (half-way between the fourth and the tritone), counted for a neighbouring
// pitch class with the earlier cos^2 split between the two nearest classes: the 7th harmonic of
// the tonic chord sounds the key's flat seventh, a step of the subdominant's scale, and voices,
// brass and bright synthesisers answered tracks that dwell on IV with the subdominant. Measured
// without the outside-scale penalty (KeyProfiles.h) on the 96 generated tracks of
// DanceTrackTests and KeyRemedyTests (every key four times), the exponents 2, 3, 4, 6, 8 and 10
// left 4, 2, 2, 1, 1 and 1 keys inexact, 3, 1, 1, 0, 0 and 0 of them answered with the
// subdominant; 6 agrees with reference key estimates of real recordings as well as any.
constexpr double kFoldSharpness = 6.0;
// C4 at the 440 Hz reference: the origin of the fine pitch bins.
const double kReferenceC = 440.0 * std::pow(2.0, -9.0 / 12.0);
constexpr int kBinsPerSemitone = CPfChromaBuilder::kFineBins / 12;
constexpr int kSpectrumBins = CPfChromaBuilder::kFrameSamples / 2 + 1;

// FFTW's planner keeps global state; only plan creation and destruction need the lock.
std::mutex& PlannerLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

CPfChromaBuilder::CPfChromaBuilder(double minHz, double maxHz)
    : m_window(kFrameSamples), m_power(kSpectrumBins), m_fine(kFineBins, 0.0)
{
    minHz = std::clamp(minHz, 8.0, 20000.0);
    maxHz = std::clamp(maxHz, 8.0, 20000.0);
    if (!(minHz < maxHz)) {
        minHz = kDefaultMinHz;
        maxHz = kDefaultMaxHz;
    }
    const double hzPerBin = static_cast<double>(kSampleRate) / kFrameSamples;
    m_lowBin = static_cast<int>(std::ceil(minHz / hzPerBin));
    m_highBin = std::max(m_lowBin, static_cast<int>(maxHz / hzPerBin));
    for (int n = 0; n < kFrameSamples; ++n)
        m_window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kFrameSamples));
    std::lock_guard<std::mutex> hold(PlannerLock());
    m_frame = fftwf_alloc_real(kFrameSamples);
    fftwf_complex* spectrum = fftwf_alloc_complex(kSpectrumBins);
    m_spectrum = spectrum;
    if (m_frame != nullptr && spectrum != nullptr)
        m_plan = fftwf_plan_dft_r2c_1d(kFrameSamples, m_frame, spectrum, FFTW_ESTIMATE);
    m_ready = m_plan != nullptr ? TRUE : FALSE;
}

CPfChromaBuilder::~CPfChromaBuilder()
{
    std::lock_guard<std::mutex> hold(PlannerLock());
    if (m_plan != nullptr)
        fftwf_destroy_plan(static_cast<fftwf_plan>(m_plan));
    fftwf_free(m_frame);
    fftwf_free(m_spectrum);
}

HRESULT CPfChromaBuilder::AddSamples(int n, const float* block)
{
    if (!m_ready)
        return E_FAIL;
    if (n <= 0)
        return S_OK;
    if (block == nullptr)
        return E_INVALIDARG;
    while (n > 0) {
        const int take = std::min(n, kFrameSamples - m_filled);
        std::memcpy(m_frame + m_filled, block, static_cast<size_t>(take) * sizeof(float));
        m_filled += take;
        block += take;
        n -= take;
        if (m_filled == kFrameSamples) {
            AnalyseFrame();
            m_filled = 0;
        }
    }
    return S_OK;
}

HRESULT CPfChromaBuilder::Finish()
{
    if (!m_ready)
        return E_FAIL;
    if (m_filled >= kFrameSamples / 2) {
        std::fill(m_frame + m_filled, m_frame + kFrameSamples, 0.0f);
        AnalyseFrame();
    }
    m_filled = 0;

    // Tuning: where inside the semitone the energy sits, as a circular mean.
    double c = 0.0;
    double s = 0.0;
    for (int b = 0; b < kFineBins; ++b) {
        const double angle = 2.0 * std::numbers::pi * (b % kBinsPerSemitone) / kBinsPerSemitone;
        c += m_fine[b] * std::cos(angle);
        s += m_fine[b] * std::sin(angle);
    }
    const double offset = (c == 0.0 && s == 0.0) ? 0.0 : std::atan2(s, c) / (2.0 * std::numbers::pi);
    m_tuningCents = static_cast<float>(offset * 100.0);

    // Fold around the tuned semitone centres: each fine bin counts for its nearest pitch class,
    // weighted by cos^kFoldSharpness of its distance from the centre (the weight falls to a
    // half at 15 cents and to almost nothing a third of a semitone away).
    std::fill(std::begin(m_pitchClasses), std::end(m_pitchClasses), 0.0f);
    for (int b = 0; b < kFineBins; ++b) {
        const double u = static_cast<double>(b) / kBinsPerSemitone - offset;
        const double nearest = std::floor(u + 0.5);
        const double d = u - nearest;
        const int pc = static_cast<int>(((static_cast<long long>(nearest) % 12) + 12) % 12);
        const double weight = std::pow(std::cos(std::numbers::pi * d), kFoldSharpness);
        m_pitchClasses[pc] += static_cast<float>(m_fine[b] * weight);
    }
    return S_OK;
}

void CPfChromaBuilder::AddPitch(double frequency, float weight, float* fine) const
{
    double x = 12.0 * kBinsPerSemitone * std::log2(frequency / kReferenceC);
    x = std::fmod(x, static_cast<double>(kFineBins));
    if (x < 0)
        x += kFineBins;
    const int b = static_cast<int>(x) % kFineBins;
    const float t = static_cast<float>(x - std::floor(x));
    fine[b] += weight * (1.0f - t);
    fine[(b + 1) % kFineBins] += weight * t;
}

void CPfChromaBuilder::AnalyseFrame()
{
    for (int n = 0; n < kFrameSamples; ++n)
        m_frame[n] *= m_window[n];
    fftwf_execute(static_cast<fftwf_plan>(m_plan));
    const fftwf_complex* spectrum = static_cast<const fftwf_complex*>(m_spectrum);
    const double hzPerBin = static_cast<double>(kSampleRate) / kFrameSamples;
    const int lo = m_lowBin;
    const int hi = m_highBin;

    float largest = 0.0f;
    double logSum = 0.0;
    double sum = 0.0;
    for (int k = lo - 1; k <= hi + 1; ++k) {
        const float p = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
        m_power[k] = p;
        if (k >= lo && k <= hi) {
            largest = std::max(largest, p);
            sum += p;
            logSum += std::log(static_cast<double>(p) + 1e-20);
        }
    }
    const int count = hi - lo + 1;
    if (!(sum > 1e-12) || !std::isfinite(sum))
        return; // silence, or damaged samples
    // Tonality: 1 - spectral flatness (geometric over arithmetic mean of the power).
    const double flatness = std::exp(logSum / count) / (sum / count);
    const float tonality = static_cast<float>(std::clamp(1.0 - flatness, 0.0, 1.0));
    if (tonality <= 0.0f)
        return;

    float fine[kFineBins] = {};
    const float floorPower = largest * kPeakFloor * kPeakFloor;
    for (int k = lo; k <= hi; ++k) {
        const float p = m_power[k];
        if (!(p > floorPower && p > m_power[k - 1] && p >= m_power[k + 1]))
            continue;
        // Parabolic interpolation on the log magnitude.
        const double a = 0.5 * std::log(static_cast<double>(m_power[k - 1]) + 1e-30);
        const double b = 0.5 * std::log(static_cast<double>(p));
        const double c = 0.5 * std::log(static_cast<double>(m_power[k + 1]) + 1e-30);
        const double denominator = a - 2.0 * b + c;
        const double delta = denominator < 0.0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0.0;
        const double frequency = (k + delta) * hzPerBin;
        const float magnitude = static_cast<float>(std::exp(b - 0.25 * (a - c) * delta));
        float weight = magnitude;
        for (int h = 1; h <= kHarmonics; ++h) {
            AddPitch(frequency / h, weight, fine);
            weight *= kHarmonicDecay;
        }
    }
    for (int b = 0; b < kFineBins; ++b)
        m_fine[b] += static_cast<double>(fine[b] * tonality);
}

float CPfChromaBuilder::GetPitchClass(int pitchClass) const
{
    if (pitchClass < 0 || pitchClass >= 12)
        return 0.0f;
    return m_pitchClasses[pitchClass];
}

BOOL CPfChromaBuilder::HasEnergy() const
{
    for (const float v : m_pitchClasses)
        if (v > 0.0f)
            return TRUE;
    return FALSE;
}

void CPfChromaBuilder::FillKeyMap(CPfKeyMap* map) const
{
    if (map == nullptr)
        return;
    for (int pc = 0; pc < 12; ++pc)
        map->AddWeight(static_cast<WORD>(pc), m_pitchClasses[pc]);
}
