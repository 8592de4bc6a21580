#include "ResamplerTables.h"

#include <cmath>
#include <numbers>

namespace {

// Kaiser windows: the 2x filters aim at about 100 dB of stop-band rejection over 2 x 64 input
// frames, which gives a transition band 0.05 of the input rate wide; the 24-tap interpolator
// only has to separate the 2x-oversampled band from its first image, so it gets a steeper
// window for more rejection.
constexpr double kHalfBandBeta = 10.0;
constexpr double kHalfBandHalfWidth = 65.0; // input frames; the outermost taps sit at 64
constexpr double kTransitionWidth = 0.05;   // of the input rate
constexpr double kPolyphaseBeta = 12.0;
constexpr double kPolyphaseHalfWidth = 12.0; // 2x samples
// The last record serves every step from 3^(15/16) up; it is designed for the largest step the
// format converter uses (4), so that no step aliases.
constexpr double kLastRecordStep = 4.0;

double BesselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 200; ++k) {
        term *= q / (double(k) * double(k));
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

double Kaiser(double t, double halfWidth, double beta)
{
    const double r = t / halfWidth;
    if (r <= -1.0 || r >= 1.0)
        return 0.0;
    return BesselI0(beta * std::sqrt(1.0 - r * r)) / BesselI0(beta);
}

double Sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

void DesignRecord(int k, CvHalfBandRecord& record)
{
    const double stepMax = (k == kCvHalfBandRecordCount - 1) ? kLastRecordStep : std::pow(3.0, k / 16.0);
    record.threshold = (k == kCvHalfBandRecordCount - 1) ? INT(3 * (1 << 24) + 1)
                                                           : INT(std::pow(3.0, k / 16.0) * double(1 << 24));
    record.reserved = 0;
    // Cut-off (half amplitude) in cycles per input frame.
    const double cutoff = (k == 0) ? 0.5 : 0.5 / stepMax - kTransitionWidth / 2.0;
    for (int m = 0; m <= 128; ++m) {
        const double t = (128 - m) / 2.0;
        record.c[m] = 2.0 * cutoff * Sinc(2.0 * cutoff * t) * Kaiser(t, kHalfBandHalfWidth, kHalfBandBeta);
    }
    record.c[129] = 0.0;
    if (k == 0) {
        // Exact half band: the even output is the centre sample itself.
        for (int i = 0; i < 64; ++i)
            record.c[2 * i] = 0.0;
        record.c[128] = 1.0;
    } else {
        double evenSum = record.c[128];
        for (int i = 0; i < 64; ++i)
            evenSum += 2.0 * record.c[2 * i];
        for (int i = 0; i < 64; ++i)
            record.c[2 * i] /= evenSum;
        record.c[128] /= evenSum;
    }
    double oddSum = 0.0;
    for (int i = 0; i < 64; ++i)
        oddSum += 2.0 * record.c[2 * i + 1];
    for (int i = 0; i < 64; ++i)
        record.c[2 * i + 1] /= oddSum;
}

void DesignRow(int p, double* row)
{
    const double t = double(p) / kCvPhasesPerStep;
    double sum = 0.0;
    for (int j = 0; j < kCvPolyphaseTaps; ++j) {
        const double tau = j - kCvPolyphaseCentreTap - t;
        row[j] = Sinc(tau) * Kaiser(tau, kPolyphaseHalfWidth, kPolyphaseBeta);
        sum += row[j];
    }
    if (p == 0) {
        for (int j = 0; j < kCvPolyphaseTaps; ++j)
            row[j] = (j == kCvPolyphaseCentreTap) ? 1.0 : 0.0;
        return;
    }
    for (int j = 0; j < kCvPolyphaseTaps; ++j)
        row[j] /= sum;
}

CvResamplerTables MakeTables()
{
    CvResamplerTables t{};
    for (int k = 0; k < kCvHalfBandRecordCount; ++k) {
        CvHalfBandRecord& r = t.records[k];
        DesignRecord(k, r);
        bool zero = true;
        for (int i = 0; i < kCvHalfBandPairs; ++i) {
            t.evenTaps[k][i] = float(r.c[2 * i]);
            t.oddTaps[k][i] = float(r.c[2 * i + 1]);
            zero = zero && r.c[2 * i] == 0.0;
        }
        t.centreTap[k] = float(r.c[128]);
        t.evenTapsZero[k] = zero;
    }
    for (int p = 0; p < kCvPolyphaseRowCount; ++p)
        DesignRow(p, t.rows[p]);
    for (int p = 0; p <= kCvPhasesPerStep; ++p) {
        for (int j = 0; j < kCvPolyphaseTaps; ++j) {
            t.phaseRows[p][j] = p <= 64 ? float(t.rows[p][j])
                                        : float(t.rows[kCvPhasesPerStep - p][kCvPolyphaseTaps - 1 - j]);
        }
    }
    return t;
}

} // namespace

const CvResamplerTables& CvResamplerGetTables()
{
    static const CvResamplerTables tables = MakeTables();
    return tables;
}

int CvResamplerSelectRecord(double step)
{
    const double scaled = step * double(1 << 24);
    // Steps beyond any threshold (and NaN) take the last record.
    if (!(scaled < 2147483647.0))
        return kCvHalfBandRecordCount - 1;
    const INT fixed = INT(scaled < 0.0 ? 0.0 : scaled);
    const CvResamplerTables& t = CvResamplerGetTables();
    for (int k = 0; k < kCvHalfBandRecordCount; ++k) {
        if (t.records[k].threshold > fixed)
            return k;
    }
    return kCvHalfBandRecordCount - 1;
}
