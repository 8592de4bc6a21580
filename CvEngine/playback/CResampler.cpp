#include "CResampler.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "ResamplerKernels.h"
#include "ResamplerTables.h"

// Invariants between calls:
// - input buffer [0, m_inputFill): the newest input frames not yet centred in a 2x window;
//   m_inputFill <= 128 (the history) except inside Resample.
// - 2x buffer [0, m_2xFill): 2x samples from the next polyphase window start on; m_phase is
//   the fraction of a 2x step between that start (plus the centre tap) and the next output;
//   after Start, until the first output, it may hold one whole step more.
// Resample appends input (a), interpolates every complete 129-frame window to a 2x pair (b),
// produces the outputs whose 24-sample windows lie inside the 2x buffer (c, d) and drops the
// consumed 2x samples (e). Reset clears all three.

namespace {
constexpr INT64 kPhaseOne = INT64(1) << 24;
constexpr int kPhaseFractionBits = 17; // below the 7 bits of the phase row
} // namespace

CResampler::CResampler() = default;

CResampler::~CResampler() = default;

void CResampler::FreeBuffers()
{
    m_inputBuffer.Free();
    m_2xBuffer.Free();
    m_outputBuffer.Free();
    m_2xCapacity = 0;
    m_inputCapacity = 0;
}

BOOL CResampler::Init(double minRatio, double maxRatio)
{
    FreeBuffers();
    Reset();
    m_minRatio = 1.0;
    m_maxRatio = 1.0;
    if (!(minRatio >= kSmallestStep && maxRatio <= kLargestStep && minRatio <= maxRatio))
        return FALSE;
    // Make the coefficient tables now, not on the first Process call on the audio thread.
    (void)CvResamplerGetTables();

    const int capacity2x = int(26.0 + 16384.0 * maxRatio);
    const int capacityIn = capacity2x / 2 + 127;
    if (!m_inputBuffer.Allocate(SIZE_T(capacityIn) * sizeof(float)) ||
        !m_2xBuffer.Allocate(SIZE_T(capacity2x) * sizeof(float)) ||
        !m_outputBuffer.Allocate(SIZE_T(m_outputCapacity) * sizeof(float))) {
        FreeBuffers();
        return FALSE;
    }
    m_2xCapacity = capacity2x;
    m_inputCapacity = capacityIn;
    m_minRatio = minRatio;
    m_maxRatio = maxRatio;
    return TRUE;
}

void CResampler::Reset()
{
    m_inputFill = 0;
    m_2xFill = 0;
    m_phase = 0;
}

void CResampler::Start(INT64 phase)
{
    Reset();
    m_phase = std::clamp<INT64>(phase, 0, 2 * kPhaseOne - 1);
}

void CResampler::StartPlace(INT64 x, INT64* firstInput, INT64* phase)
{
    // After Start(phase) fed from input frame F, output 0 sounds F + 69.5 + phase / 2^25.
    constexpr INT64 kOne = INT64(1) << 25;
    const INT64 y = x - 139 * kPhaseOne; // 69.5 frames
    INT64 f = y / kOne;
    if (y % kOne < 0)
        --f; // floor
    *firstInput = f;
    *phase = y - f * kOne;
}

double CResampler::StepFor(double ratio) const
{
    return std::clamp(1.0 / ratio, m_minRatio, m_maxRatio);
}

int CResampler::Process(double ratio, const float* input, int frames, int inputStride, BOOL flush, float* output,
                        int capacity, int outputStride)
{
    m_lastInputFrames = 0;
    int produced = 0;
    if (m_inputBuffer.m_pData != nullptr && output != nullptr && capacity > 0 && outputStride > 0 && ratio > 0.0) {
        if (input == nullptr || inputStride <= 0 || frames < 0)
            frames = 0;
        const double step = StepFor(ratio);
        if (step == 1.0)
            produced = Bypass(input, frames, inputStride, output, capacity, outputStride);
        else
            produced = Resample(step, input, frames, inputStride, output, capacity, outputStride);
    }
    if (flush)
        Reset();
    return produced;
}

int CResampler::Bypass(const float* input, int frames, int inputStride, float* output, int capacity, int outputStride)
{
    // Whatever was buffered belongs to a resampled stream that the bypass replaces.
    Reset();
    const int n = std::min(frames, capacity);
    for (int i = 0; i < n; ++i)
        output[std::ptrdiff_t(i) * outputStride] = input[std::ptrdiff_t(i) * inputStride];
    m_lastInputFrames = n;
    return n;
}

int CResampler::OutputsAvailable(INT64 step) const
{
    // Output m (from now) uses the 2x samples from (phase + m step) >> 24 on, 24 of them.
    const INT64 limit = (INT64(m_2xFill) - (m_polyphaseTaps - 1)) * kPhaseOne - m_phase;
    if (limit <= 0)
        return 0;
    return int(std::min<INT64>((limit + step - 1) / step, INT_MAX));
}

int CResampler::Interpolate(int count, INT64 step)
{
    const CvResamplerTables& tables = CvResamplerGetTables();
    const float* samples = static_cast<const float*>(m_2xBuffer.m_pData);
    float* out = static_cast<float*>(m_outputBuffer.m_pData);
    INT64 phase = m_phase;
    // A stream placed by Start may begin a whole 2x sample further on.
    int start = int(phase >> 24);
    phase &= kPhaseOne - 1;
    for (int m = 0; m < count; ++m) {
        const int p = int(phase >> kPhaseFractionBits);
        const float f = float(phase & ((INT64(1) << kPhaseFractionBits) - 1)) * (1.0f / float(1 << kPhaseFractionBits));
        float a = 0.0f, b = 0.0f;
        CvResamplerFast::PhaseDot(samples + start, tables.phaseRows[p], tables.phaseRows[p + 1], &a, &b);
        out[m] = f * b + (1.0f - f) * a;
        const INT64 next = phase + step;
        start += int(next >> 24);
        phase = next & (kPhaseOne - 1);
    }
    m_phase = phase;
    return start;
}

int CResampler::Resample(double stepFrames, const float* input, int frames, int inputStride, float* output,
                         int capacity, int outputStride)
{
    const CvResamplerTables& tables = CvResamplerGetTables();
    const int record = CvResamplerSelectRecord(stepFrames);
    const float* evenTaps = tables.evenTaps[record];
    const float* oddTaps = tables.oddTaps[record];
    const float centre = tables.centreTap[record];
    const bool evenZero = tables.evenTapsZero[record];
    // 24-bit fixed point per output frame at the 2x rate.
    const INT64 step = INT64(stepFrames * double(INT64(1) << 25));

    float* in = static_cast<float*>(m_inputBuffer.m_pData);
    float* samples2x = static_cast<float*>(m_2xBuffer.m_pData);
    const float* out = static_cast<const float*>(m_outputBuffer.m_pData);

    int consumed = 0;
    int produced = 0;
    for (;;) {
        // a. Take in as much input as both the input buffer and the 2x pairs it makes can hold,
        //    so that no input is ever interpolated into a full 2x buffer.
        int take = frames - consumed;
        take = std::min(take, m_inputCapacity - m_inputFill);
        take = std::min(take, (m_2xCapacity - m_2xFill) / 2 + m_historyLength - m_inputFill);
        take = std::max(take, 0);
        for (int i = 0; i < take; ++i)
            in[m_inputFill + i] = input[std::ptrdiff_t(consumed + i) * inputStride];
        m_inputFill += take;
        consumed += take;

        // b. One 2x pair per complete window; the last 128 frames stay as history.
        const int windows = m_inputFill - m_historyLength;
        if (windows > 0) {
            for (int w = 0; w < windows; ++w) {
                CvResamplerFast::HalfBandPair(in + w, evenTaps, oddTaps, centre, evenZero, samples2x + m_2xFill);
                m_2xFill += 2;
            }
            std::memmove(in, in + windows, sizeof(float) * size_t(m_historyLength));
            m_inputFill = m_historyLength;
        }

        // c, d, e. Outputs whose windows are complete, into the output buffer, then out.
        int made = 0;
        const int room = std::min(capacity - produced, m_outputCapacity);
        if (room > 0)
            made = std::min(room, OutputsAvailable(step));
        if (made > 0) {
            const int used = Interpolate(made, step);
            std::memmove(samples2x, samples2x + used, sizeof(float) * size_t(m_2xFill - used));
            m_2xFill -= used;
            float* dst = output + std::ptrdiff_t(produced) * outputStride;
            for (int m = 0; m < made; ++m)
                dst[std::ptrdiff_t(m) * outputStride] = out[m];
            produced += made;
        }
        if (take == 0 && made == 0)
            break;
    }
    m_lastInputFrames = consumed;
    return produced;
}

int CResampler::GetInputFramesNeeded(double ratio, int outputFrames) const
{
    if (m_inputBuffer.m_pData == nullptr || outputFrames <= 0 || !(ratio > 0.0))
        return 0;
    const double stepFrames = StepFor(ratio);
    if (stepFrames == 1.0)
        return outputFrames;
    const INT64 step = INT64(stepFrames * double(INT64(1) << 25));
    const INT64 lastStart = (m_phase + INT64(outputFrames - 1) * step) >> 24;
    const INT64 extra2x = lastStart + m_polyphaseTaps - m_2xFill;
    if (extra2x <= 0)
        return 0;
    const INT64 windows = (extra2x + 1) / 2;
    const INT64 needed = windows + m_historyLength - m_inputFill;
    return int(std::clamp<INT64>(needed, 0, INT_MAX));
}
