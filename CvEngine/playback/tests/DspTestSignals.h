// Signals and measurements shared by the DSP tests: sines and a least-squares sine fit.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

namespace dsptest {

// amplitude sin(2 pi f n + phase), f in cycles per sample.
inline std::vector<float> MakeSine(int n, double cyclesPerSample, double amplitude, double phase = 0.0)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = float(amplitude * std::sin(2.0 * std::numbers::pi * cyclesPerSample * i + phase));
    return v;
}

struct SineFit {
    double amplitude = 0.0;
    double phase = 0.0;       // of a sine: amplitude sin(2 pi f n + phase)
    double residualRms = 0.0; // what the sine at f does not explain: noise, distortion, aliases
    double rms = 0.0;         // of the signal itself
};

// Least-squares fit of a sine of the given frequency to n samples, stride apart.
inline SineFit FitSine(const float* y, int n, double cyclesPerSample, int stride = 1)
{
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0, yy = 0;
    for (int i = 0; i < n; ++i) {
        const double w = 2.0 * std::numbers::pi * cyclesPerSample * i;
        const double s = std::sin(w), c = std::cos(w), v = y[size_t(i) * size_t(stride)];
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += v * s;
        yc += v * c;
        yy += v * v;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det; // sine weight
    const double b = (yc * ss - ys * sc) / det; // cosine weight
    double residual = 0;
    for (int i = 0; i < n; ++i) {
        const double w = 2.0 * std::numbers::pi * cyclesPerSample * i;
        const double e = y[size_t(i) * size_t(stride)] - (a * std::sin(w) + b * std::cos(w));
        residual += e * e;
    }
    SineFit fit;
    fit.amplitude = std::hypot(a, b);
    fit.phase = std::atan2(b, a);
    fit.residualRms = std::sqrt(residual / n);
    fit.rms = std::sqrt(yy / n);
    return fit;
}

inline double Db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// The phase difference a - b wrapped to (-pi, pi].
inline double PhaseDifference(double a, double b)
{
    double d = std::fmod(a - b, 2.0 * std::numbers::pi);
    if (d > std::numbers::pi)
        d -= 2.0 * std::numbers::pi;
    if (d <= -std::numbers::pi)
        d += 2.0 * std::numbers::pi;
    return d;
}

} // namespace dsptest
