// Private to the resampler and its tests: the coefficient tables of CResampler.
//
// 2x interpolation records (17): record k serves input steps d (input frames per output frame)
// below its threshold 3^(k/16) x 2^24 (fixed point, 24-bit fraction); the last record serves
// everything above. Each record holds a linear-phase filter at twice the input rate given by
// c[0..128] (c[129] is filler): c[m] is the weight of an input sample (128 - m) / 2 input frames
// away from the output. Even m are the weights of the even outputs (on an input sample), odd m
// those of the odd outputs (halfway between two). Both phases have unit gain at DC.
// - Record 0 (upsampling, d < 1) is a half-band design: c[128] = 1.0 and every other even tap is
//   0, so the even output passes the centre input sample and the odd output is the half-sample
//   interpolation.
// - Records 1..16 (downsampling) are low-pass designs whose stop band starts at the output
//   Nyquist frequency of the largest step they serve (3^(k/16), and 4 for the last record), so
//   that nothing above the output's Nyquist frequency aliases into it. Their cut-off is below the
//   input Nyquist frequency, so their even taps are not zero and c[128] is below 1.
//
// Polyphase rows (65): a 24-tap windowed-sinc interpolator at twice the input rate for the
// phases 0..64 of 128 per 2x step; each row sums to 1.0 and row 0 is the identity (tap 11 is 1).
// Phase p > 64 uses row 128 - p with its taps reversed. The processing form below holds all 129
// rows (0..128) already mirrored, as floats.
#pragma once

#include "WinTypes.h"

constexpr int kCvHalfBandRecordCount = 17;
constexpr int kCvHalfBandCoefficients = 130;
constexpr int kCvHalfBandPairs = 64; // symmetric pairs per phase
constexpr int kCvPolyphaseRowCount = 65;
constexpr int kCvPolyphaseTaps = 24;
constexpr int kCvPolyphaseCentreTap = 11;
constexpr int kCvPhasesPerStep = 128;

struct CvHalfBandRecord {
    INT threshold; // 3^(k/16) x 2^24, truncated
    INT reserved;  // 0
    double c[kCvHalfBandCoefficients];
};

struct CvResamplerTables {
    // Design form.
    CvHalfBandRecord records[kCvHalfBandRecordCount];
    double rows[kCvPolyphaseRowCount][kCvPolyphaseTaps];

    // Processing form: c[2i] and c[2i + 1] for i = 0..63, c[128], and whether the even taps
    // (other than the centre) are all zero.
    alignas(16) float evenTaps[kCvHalfBandRecordCount][kCvHalfBandPairs];
    alignas(16) float oddTaps[kCvHalfBandRecordCount][kCvHalfBandPairs];
    float centreTap[kCvHalfBandRecordCount];
    bool evenTapsZero[kCvHalfBandRecordCount];
    alignas(16) float phaseRows[kCvPhasesPerStep + 1][kCvPolyphaseTaps];
};

// The tables, computed on first use (CResampler::Init makes that happen off the audio thread)
// and constant afterwards. Allocates nothing.
const CvResamplerTables& CvResamplerGetTables();

// The record for input step d: the first whose threshold exceeds d x 2^24 (truncated), the last
// when none does.
int CvResamplerSelectRecord(double step);
