#include "CNoiseGate.h"

#include <cmath>
#include <cstring>
#include <new>

CNoiseGate::CNoiseGate() = default;

void CNoiseGate::SetThreshold(float thresholdDb)
{
    m_threshold = std::pow(10.0f, thresholdDb / 20.0f);
}

void CNoiseGate::Raise()
{
    if (m_gainDb < 0.0f) {
        m_gainDb += m_attackDb;
        if (m_gainDb > 0.0f)
            m_gainDb = 0.0f;
    }
}

float CNoiseGate::Factor()
{
    // The gain holds for long runs (open, or waiting to close): the power is worked out again
    // only when it changed.
    if (m_gainDb != m_factorDb) {
        m_factorDb = m_gainDb;
        m_factor = std::pow(10.0f, m_gainDb / 20.0f);
    }
    return m_factor;
}

void CNoiseGate::Apply(LONGLONG p, float factor)
{
    if (p >= 0 && p >= m_givenOut)
        m_buffer[size_t(p - m_givenOut)] *= factor;
}

HRESULT CNoiseGate::Process(float* samples, int count, int* outCount)
{
    if (outCount == nullptr || count < 0 || (samples == nullptr && (count > 0 || m_held > 0)))
        return E_POINTER;
    *outCount = 0;
    const size_t needed = size_t(m_delay) + size_t(count);
    if (m_buffer.size() < needed) {
        try {
            m_buffer.resize(needed, 0.0f);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    if (count > 0)
        std::memcpy(m_buffer.data() + m_held, samples, size_t(count) * sizeof(float));
    m_held += count;

    // p: the stream position of the sample the current gain applies to.
    LONGLONG p = m_received - m_delay;
    for (int i = 0; i < count; ++i) {
        const float v = samples[i];
        if (std::fabs(v) > m_threshold) {
            Raise();
            m_quiet = 0;
        } else {
            ++m_quiet;
            if (m_quiet < kOpenSamples)
                Raise();
            else if (m_quiet > kHoldSamples && m_gainDb > kClosedDb)
                m_gainDb -= m_releaseDb;
        }
        Apply(p, Factor());
        ++m_received;
        ++p;
    }
    if (count == 0) {
        // Flush: what is still held leaves with the gain reached at the end.
        const float factor = Factor();
        for (; p < m_received; ++p)
            Apply(p, factor);
    }

    const LONGLONG n = p - m_givenOut;
    if (p > 0 && n > 0) {
        std::memcpy(samples, m_buffer.data(), size_t(n) * sizeof(float));
        std::memmove(m_buffer.data(), m_buffer.data() + n, size_t(m_held - n) * sizeof(float));
        *outCount = int(n);
        m_givenOut += n;
        m_held -= int(n);
    }
    return S_OK;
}
