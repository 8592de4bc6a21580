// A short float profile of a track, used to find the same audio again in another (possibly
// re-encoded) file. The analysis keeps two per music file in its cache file: the short
// fingerprint (128 waveform samples, every fourth sample of 512, from the first non-silent spot
// after one second) and the long fingerprint (the first 4096 values of the spectral envelope).
// Track presets keep the short one in a compact byte form.
//
// Reference counted (CSmartPtrTarget, held through CSmartPtr<CFingerprint>); not locked: one
// thread uses an object at a time.
//
// Stored form (Serialize, the cache file's 'fprs' and 'fprl' chunks), little-endian:
//   BYTE version (4), INT64 capture time in microseconds, DWORD count, count floats.
// Compact form (FromBytes): BYTE version (4 or more), LONG capture time, float minimum,
//   float maximum, then one byte per value: v = minimum + byte / 255 * (maximum - minimum).
#pragma once

#include <vector>

#include "CSmartPtrTarget.h"
#include "WinTypes.h"

class IArchive;

// HRESULT_FROM_WIN32(ERROR_HANDLE_EOF): a stored fingerprint ended before its last value, or
// its count needs more bytes than its chunk holds.
constexpr HRESULT FPRINT_E_TRUNCATED = static_cast<HRESULT>(0x80070026u);

class CFingerprint : public CSmartPtrTarget {
public:
    static constexpr BYTE kStoredVersion = 4;
    // Bytes of the stored form before the values.
    static constexpr DWORD kStoredHeaderBytes = 13;
    // Bytes of the compact form before the values.
    static constexpr DWORD kCompactHeaderBytes = 13;
    // Passed as chunkBytes when the size of the stored form is not known.
    static constexpr DWORD kUnknownSize = 0xFFFFFFFFu;

    // No values, minimum = maximum = 0, capture time 0.
    CFingerprint();
    ~CFingerprint() override;

    // Capture time 0; the values become the n given (none for NULL), then UpdateRange.
    void SetValues(const float* values, UINT n);
    // Keeps min, max and captureTime as given and takes every fourth of the n samples (samples
    // 0, 4, 8 ...) as the values.
    void SetData(UINT n, const float* samples, INT64 captureTime, float min, float max);
    // minimum = min(0, smallest value), maximum = max(0, largest value).
    void UpdateRange();
    // TRUE when b - a is larger than maximum - minimum.
    BOOL RangeExceeds(float a, float b) const;

    // Storing: writes the stored form; S_OK, a failed write throws as IArchive::Write does.
    // Reading: S_OK with the values, time and range replaced; S_FALSE (nothing changed) for a
    // version byte below 4; FPRINT_E_TRUNCATED (nothing changed) when the header or the values
    // end early or when count values cannot fit into chunkBytes (checked before anything is
    // allocated). E_INVALIDARG for a NULL archive. An I/O error throws as IArchive::Read does.
    HRESULT Serialize(IArchive* archive, DWORD chunkBytes = kUnknownSize);

    // Decodes the compact form (minimum and maximum taken from its header). FALSE (nothing
    // changed) for NULL data, size <= 13 or a version byte below 4.
    BOOL FromBytes(const BYTE* data, UINT size);

    // Looks for this fingerprint in samples (available floats): for each offset o from `from`
    // to `to` (both included) the mean absolute difference between value k and samples[o + 4k]
    // over all values; an offset is abandoned when one difference exceeds half the range. The
    // best offset with a mean below 6 % of the range is returned in *offset (the earliest
    // among equal means). FALSE when available < 4 x count, when there are no values or when
    // no offset qualifies (*offset untouched). Offsets that would read outside samples are not
    // tried.
    BOOL Match(int from, const float* samples, UINT available, int to, int* offset) const;

    const std::vector<float>& GetValues() const { return m_values; }
    UINT GetCount() const { return static_cast<UINT>(m_values.size()); }
    float GetMinimum() const { return m_minimum; }
    float GetMaximum() const { return m_maximum; }
    INT64 GetCaptureTime() const { return m_captureTime; }

    // Same values, range and capture time (floats compared by their bits).
    bool IsSame(const CFingerprint& other) const;

private:
    std::vector<float> m_values;
    float m_minimum = 0.0f;
    float m_maximum = 0.0f;
    INT64 m_captureTime = 0;  // microseconds from the start of the file
};
