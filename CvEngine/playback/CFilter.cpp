/*
 * Turns a frequency, a gain and a q into the coefficients of a second-order filter and runs it
 * over one channel of a stereo block. Setup has to come first: it picks the type, sizes the
 * buffers and lets sound pass unchanged. Design then replaces the coefficients, and Process hands
 * them to the kernel with the channel's saved state, which it stores again for the next block.
 * Both channels share the coefficients but not the state.
 */
#include "CFilter.h"

#include <cmath>

#include "SampleKernels.h"

namespace {
constexpr double kRate = 44100.0;
}

CFilter::CFilter() = default;

CFilter::~CFilter() = default;

void CFilter::Setup(int type)
{
    m_type = type;
    m_sampleRate = kRate;
    m_sections = 1;
    m_denominator.assign(3, 0.0f);
    m_numerator.assign(3, 0.0f);
    m_state.assign(size_t(m_sections) * kMaxChannels * kStatePerChannel, 0.0f);
    m_denominator[0] = 1.0f;
    m_numerator[0] = 1.0f; // identity until the first design
    // Taken after the assigns above, which may move the vectors' storage. Before Setup they are
    // null, and Design and Process return early.
    m_pDenominator = m_denominator.data();
    m_pNumerator = m_numerator.data();
    m_pState = m_state.data();
    m_lastFrequency = 0.0f;
    m_lastGain = 0.0f;
    m_lastQ = 0.0f;
}

int CFilter::Design(float frequency, float gainDb, float q)
{
    if (m_type == FILTER_NONE || m_pNumerator == nullptr)
        return 0;
    // Exact comparison with the last design. Setup zeroes the three values, so a call with zeros
    // right after it keeps the identity coefficients.
    if (frequency == m_lastFrequency && gainDb == m_lastGain && q == m_lastQ)
        return 1;
    m_lastFrequency = frequency;
    m_lastGain = gainDb;
    m_lastQ = q;
    ++m_designCount;
    const double w0 = 2.0 * M_PI * double(frequency) / kRate;
    // Square root of the linear gain, hence 40 and not 20: 12 dB gives about 2, and a peaking
    // filter reaches a * a, about 4, at its centre.
    const double a = std::pow(10.0, double(gainDb) / 40.0);
    const double cw = std::cos(w0);
    const double sw = std::sin(w0);
    const double sqrtA = std::sqrt(a);
    double b0 = 0, b1 = 0, b2 = 0, a0 = 0, a1 = 0, a2 = 0;
    switch (m_type) {
    case FILTER_LOW_SHELF: {
        // Neither shelf uses q.
        const double alpha = sw / 2.0 * std::sqrt(2.0); // shelf slope 1
        b0 = a * ((a + 1) - (a - 1) * cw + 2 * sqrtA * alpha);
        b1 = 2 * a * ((a - 1) - (a + 1) * cw);
        b2 = a * ((a + 1) - (a - 1) * cw - 2 * sqrtA * alpha);
        a0 = (a + 1) + (a - 1) * cw + 2 * sqrtA * alpha;
        a1 = -2 * ((a - 1) + (a + 1) * cw);
        a2 = (a + 1) + (a - 1) * cw - 2 * sqrtA * alpha;
        break;
    }
    case FILTER_HIGH_SHELF: {
        const double alpha = sw / 2.0 * std::sqrt(2.0);
        b0 = a * ((a + 1) + (a - 1) * cw + 2 * sqrtA * alpha);
        b1 = -2 * a * ((a - 1) + (a + 1) * cw);
        b2 = a * ((a + 1) + (a - 1) * cw - 2 * sqrtA * alpha);
        a0 = (a + 1) - (a - 1) * cw + 2 * sqrtA * alpha;
        a1 = 2 * ((a - 1) - (a + 1) * cw);
        a2 = (a + 1) - (a - 1) * cw - 2 * sqrtA * alpha;
        break;
    }
    case FILTER_PEAKING: {
        const double alpha = sw / (2.0 * double(q));
        b0 = 1 + alpha * a;
        b1 = -2 * cw;
        b2 = 1 - alpha * a;
        a0 = 1 + alpha / a;
        a1 = -2 * cw;
        a2 = 1 - alpha / a;
        break;
    }
    default:
        break; // any other type stores zeros
    }
    // Scales a0 to 1, as the kernel is given only a1 and a2. The zero a0 of the default case is
    // not divided by.
    if (a0 != 0.0 && std::isfinite(a0)) {
        b0 /= a0;
        b1 /= a0;
        b2 /= a0;
        a1 /= a0;
        a2 /= a0;
        a0 = 1.0;
    }
    m_pNumerator[0] = float(b0);
    m_pNumerator[1] = float(b1);
    m_pNumerator[2] = float(b2);
    m_pDenominator[0] = float(a0);
    m_pDenominator[1] = float(a1);
    m_pDenominator[2] = float(a2);
    return 1;
}

void CFilter::Process(float* samples, int frames, int channel)
{
    if (m_pState == nullptr || samples == nullptr || frames <= 0 || channel < 0 || channel > 1)
        return;
    for (int s = 0; s < m_sections; ++s) {
        // Channel 1 of section 0 starts at float (0 * 4 + 1) * 3 = 3.
        float* w = m_pState + size_t(s * kMaxChannels + channel) * kStatePerChannel;
        CvBiquad section;
        section.b0 = m_pNumerator[0];
        section.b1 = m_pNumerator[1];
        section.b2 = m_pNumerator[2];
        section.a1 = m_pDenominator[1];
        section.a2 = m_pDenominator[2];
        section.w1 = w[1];
        section.w2 = w[2];
        CvKernBiquad(samples + channel, 2, frames, &section);
        w[0] = float(section.w1);
        // The next block reads back only w[1] and w[2]; w[0] repeats w1.
        w[1] = float(section.w1);
        w[2] = float(section.w2);
    }
}

void CFilter::ClearState()
{
    for (float& w : m_state)
        w = 0.0f;
}
