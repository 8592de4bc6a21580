/*
 * Slides a fixed window over incoming samples and, after each appended block, tries to take a
 * fingerprint from it and to find a stored one in it. AddSamples keeps m_start, the absolute
 * position of the first window sample, in step with what it drops, and CaptureShort and Search
 * turn that position into times. Both run on each accepted block and decide for themselves whether
 * the window is ready, so blocks must arrive in order and without gaps.
 */
#include "CPfFingerprintBuilder.h"

#include <algorithm>
#include <cstring>

#include "CFingerprint.h"
#include "CPfPcmThumbnail.h"
#include "TimeConversion.h"

CPfFingerprintBuilder::CPfFingerprintBuilder(CFingerprint* captureTarget, INT64* foundOffset,
                                             CFingerprint* searched)
    : m_pCaptureTarget(captureTarget), m_pSearched(searched), m_pFoundOffset(foundOffset)
{
    // A failed allocation leaves m_capacity at 0, which AddSamples later reports as E_FAIL.
    if (m_window.Allocate(kCapacity * sizeof(float)))
        m_capacity = kCapacity;
}

CPfFingerprintBuilder::~CPfFingerprintBuilder() = default;

HRESULT CPfFingerprintBuilder::AddSamples(const float* block, UINT n)
{
    if (SamplesToMicroseconds(m_start, m_sampleRate) > kFeedLimitUs)
        return 1;
    float* window = Window();
    if (window == nullptr || m_capacity == 0)
        return E_FAIL;
    if (block == nullptr && n > 0)
        return E_POINTER;

    if (static_cast<UINT64>(m_filled) + n > m_capacity) {
        const UINT64 drop = static_cast<UINT64>(m_filled) + n - m_capacity;
        if (drop >= m_filled) {
            // Everything in the window and the head of the block fall out: the window restarts
            // with the block's last kCapacity samples, still at their true positions.
            m_start += static_cast<INT64>(drop);
            // With 1000 samples held and a block of 20000, drop is 4616 and skip 3616: the first
            // kept sample sat 1000 + 3616 = 4616 past the old start, which is the new m_start.
            const UINT skip = n - m_capacity;
            block += skip;
            n = m_capacity;
            m_filled = 0;
        } else {
            std::memmove(window, window + drop, (m_filled - drop) * sizeof(float));
            m_filled -= static_cast<UINT>(drop);
            m_start += static_cast<INT64>(drop);
        }
    }
    const UINT take = std::min(n, m_capacity - m_filled);
    if (take > 0)
        std::memcpy(window + m_filled, block, take * sizeof(float));
    m_filled += take;

    CaptureShort();
    Search();
    return S_OK;
}

void CPfFingerprintBuilder::CaptureShort()
{
    const float* window = Window();
    if (m_pCaptureTarget == nullptr || m_captured || window == nullptr)
        return;
    const LONGLONG startUs = SamplesToMicroseconds(m_start, m_sampleRate);
    if (startUs < kCaptureStartUs || m_filled < kCaptureSamples)
        return;
    // Both bounds start at 0, so zero is part of the range: samples between 0.2 and 0.3 give a
    // span of 0.3, not 0.1.
    float lo = 0.0f;
    float hi = 0.0f;
    for (UINT i = 0; i < kCaptureSamples; i += 4) {
        lo = std::min(lo, window[i]);
        hi = std::max(hi, window[i]);
    }
    if (m_pCaptureTarget->RangeExceeds(lo, hi)) {
        m_pCaptureTarget->SetData(kCaptureSamples, window, startUs, lo, hi);
        // A narrower range is stored but leaves m_captured FALSE, so a later window can still
        // replace it.
        if (hi - lo > kCaptureSpan)
            m_captured = TRUE;
    }
}

void CPfFingerprintBuilder::Search()
{
    const float* window = Window();
    if (m_pSearched == nullptr || m_pFoundOffset == nullptr || window == nullptr)
        return;
    // A full window starting at 44100 covers capture times from sample 46148 to 57923.
    const INT64 loSamples = m_start < kSearchReach ? 0 : m_start + kSearchReach;
    // The last time with kSearchReach samples after it plus one whole capture to compare.
    const INT64 hiSamples = m_start + static_cast<INT64>(m_filled) - (kSearchReach + kCaptureSamples + 1);
    LONGLONG loUs = SamplesToMicroseconds(loSamples, m_sampleRate);
    const LONGLONG hiUs = SamplesToMicroseconds(hiSamples, m_sampleRate);
    loUs = std::max(loUs, m_searchLimitUs);

    const LONGLONG captureUs = m_pSearched->GetCaptureTime();
    if (loUs <= captureUs && captureUs <= hiUs) {
        const INT64 c = MicrosecondsToSamples(captureUs, m_sampleRate) - m_start;
        const INT64 from = std::max<INT64>(c - kSearchReach, 0);
        const INT64 to = std::min<INT64>(c + kSearchReach, static_cast<INT64>(m_filled) - kCaptureSamples);
        int o = 0;
        // If o is 441 samples past c, the offset is 441 * 1000000 / 44100 = 10000 us. Without a
        // match the caller's value is not written.
        if (from < to &&
            m_pSearched->Match(static_cast<int>(from), window, m_filled, static_cast<int>(to), &o))
            *m_pFoundOffset = (static_cast<INT64>(o) - c) * 1000000 / static_cast<INT64>(m_sampleRate);
    }
    // Each capture time is searched in one window only.
    m_searchLimitUs = hiUs + 1;
}

BOOL CPfFingerprintBuilder::SetLongFingerprint(CFingerprint* longPrint, const CPfPcmThumbnail& spectral)
{
    float* values = nullptr;
    UINT n = 0;
    if (longPrint == nullptr || !spectral.GetData(&values, &n) || n == 0)
        return FALSE;
    longPrint->SetValues(values, std::min(n, kLongValues));
    return TRUE;
}
