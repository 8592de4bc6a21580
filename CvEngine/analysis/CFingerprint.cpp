/*
 * Keeps a run of float values with its minimum, maximum and a time, and searches longer sample
 * buffers for the place where that run recurs. Neighbouring values stand for samples four apart:
 * SetData keeps every fourth sample, and Match compares at the same spacing while moving its start
 * one sample at a time. Match scales its tolerances by the range, so whatever replaces the values
 * sets the range too. Serialize and FromBytes fill a local vector and swap it in only on success,
 * leaving the object unchanged when a read fails.
 */
#include "CFingerprint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "IArchive.h"
#include "ProfArchiveIo.h"

using namespace ProfArchiveIo;

CFingerprint::CFingerprint() = default;

CFingerprint::~CFingerprint() = default;

void CFingerprint::SetValues(const float* values, UINT n)
{
    m_captureTime = 0;
    if (values == nullptr)
        n = 0;
    m_values.assign(values, values + n);
    UpdateRange();
}

void CFingerprint::SetData(UINT n, const float* samples, INT64 captureTime, float min, float max)
{
    // The range is taken as given, not measured over the samples kept. NULL samples still set it
    // and the time, but leave no values.
    m_minimum = min;
    m_maximum = max;
    m_captureTime = captureTime;
    m_values.clear();
    if (samples == nullptr)
        return;
    // Rounded up: n = 9 keeps samples 0, 4 and 8, which is (9 + 3) / 4 = 3 values.
    m_values.reserve((n + 3) / 4);
    for (UINT i = 0; i < n; i += 4)
        m_values.push_back(samples[i]);
}

void CFingerprint::UpdateRange()
{
    // Starting from 0 keeps 0 inside the range: values 0.2 .. 0.5 give 0 .. 0.5, and no values
    // give 0 .. 0.
    float lo = 0.0f;
    float hi = 0.0f;
    for (float v : m_values) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    m_minimum = lo;
    m_maximum = hi;
}

BOOL CFingerprint::RangeExceeds(float a, float b) const
{
    return b - a > m_maximum - m_minimum ? TRUE : FALSE;
}

HRESULT CFingerprint::Serialize(IArchive* archive, DWORD chunkBytes)
{
    if (archive == nullptr)
        return E_INVALIDARG;
    if (archive->IsStoring()) {
        // Minimum and maximum are not written; the reading branch measures them again from the
        // values.
        BYTE version = kStoredVersion;
        archive->Write(&version, 1);
        WriteI64(archive, m_captureTime);
        WriteU32(archive, static_cast<DWORD>(m_values.size()));
        for (float v : m_values)
            WriteFloat(archive, v);
        return S_OK;
    }

    BYTE version = 0;
    UINT got = 0;
    archive->Read(&version, 1, &got);
    if (got != 1)
        return FPRINT_E_TRUNCATED;
    if (version < kStoredVersion)
        return S_FALSE;
    INT64 captureTime = 0;
    DWORD count = 0;
    // The room is divided by 4 below because count * 4 could wrap in 32 bits; testing the header
    // size first keeps the subtraction from wrapping.
    if (!ReadValue(archive, &captureTime) || !ReadValue(archive, &count))
        return FPRINT_E_TRUNCATED;
    // The count is checked against what the chunk can hold before any memory is taken for it.
    if (chunkBytes != kUnknownSize &&
        (chunkBytes < kStoredHeaderBytes || count > (chunkBytes - kStoredHeaderBytes) / 4))
        return FPRINT_E_TRUNCATED;
    std::vector<float> values;
    if (chunkBytes != kUnknownSize)
        values.reserve(count);
    // Without a known chunk size the values are read in bounded pieces, so a damaged count
    // takes no more memory than the bytes really there.
    const bool whole = ReadElements(archive, count, 4, [&values](UINT64 bits) {
        // The low 32 bits are the float's bit pattern, so they are copied, not converted as a
        // number.
        const DWORD b = static_cast<DWORD>(bits);
        float v;
        std::memcpy(&v, &b, sizeof v);
        values.push_back(v);
    });
    if (!whole)
        return FPRINT_E_TRUNCATED;
    m_values.swap(values);
    m_captureTime = captureTime;
    UpdateRange();
    return S_OK;
}

BOOL CFingerprint::FromBytes(const BYTE* data, UINT size)
{
    // A size equal to the header is refused too, so an accepted block has at least one value.
    if (data == nullptr || size <= kCompactHeaderBytes || data[0] < kStoredVersion)
        return FALSE;
    auto readU32 = [data](UINT at) {
        return static_cast<DWORD>(data[at]) | static_cast<DWORD>(data[at + 1]) << 8 |
               static_cast<DWORD>(data[at + 2]) << 16 | static_cast<DWORD>(data[at + 3]) << 24;
    };
    const DWORD time = readU32(1);
    const DWORD minBits = readU32(5);
    const DWORD maxBits = readU32(9);
    float min;
    float max;
    std::memcpy(&min, &minBits, sizeof min);
    std::memcpy(&max, &maxBits, sizeof max);

    const UINT count = size - kCompactHeaderBytes;
    std::vector<float> values(count);
    // Each byte places a value in 255 steps from min to max: with -1 .. 1, byte 0 gives -1, 51
    // gives -0.6 and 255 gives 1.
    const float span = max - min;
    for (UINT i = 0; i < count; ++i)
        values[i] = min + (static_cast<float>(data[kCompactHeaderBytes + i]) / 255.0f) * span;
    m_values.swap(values);
    // The compact form keeps a 32-bit time; the high half of the 64-bit time is 0.
    m_captureTime = static_cast<INT64>(time);
    m_minimum = min;
    m_maximum = max;
    return TRUE;
}

BOOL CFingerprint::Match(int from, const float* samples, UINT available, int to, int* offset) const
{
    const size_t m = m_values.size();
    if (samples == nullptr || offset == nullptr || m == 0 || available / 4 < m)
        return FALSE;
    // With a range of 2, one difference above 1.0 rejects an offset, and the mean must stay below
    // 0.12. A range of 0 matches nothing, since no mean is below 0.
    const float range = m_maximum - m_minimum;
    const float fine = 0.06f * range;
    const float coarse = 0.5f * range;
    float best = range;
    bool found = false;
    int bestOffset = 0;

    // The last offset whose compared samples (o + 4(m-1)) all lie inside the buffer.
    const INT64 lastSafe = static_cast<INT64>(available) - 4 * static_cast<INT64>(m - 1) - 1;
    const INT64 first = std::max<INT64>(from, 0);
    const INT64 last = std::min<INT64>(to, lastSafe);
    for (INT64 o = first; o <= last; ++o) {
        const float* s = samples + o;
        float sum = 0.0f;
        size_t k = 0;
        for (; k < m; ++k) {
            const float d = std::fabs(m_values[k] - s[4 * k]);
            if (d > coarse)
                break;
            sum += d;
        }
        // The inner loop stopped early, so the sum is incomplete and the offset is out.
        if (k < m)
            continue;
        const float mean = sum / static_cast<float>(m);
        // Strictly less, so the earliest of equally good offsets wins.
        if (mean < fine && mean < best) {
            best = mean;
            bestOffset = static_cast<int>(o);
            found = true;
        }
    }
    if (!found)
        return FALSE;
    *offset = bestOffset;
    return TRUE;
}

bool CFingerprint::IsSame(const CFingerprint& other) const
{
    // Comparing bit patterns makes a NaN equal to its own copy and tells 0.0 from -0.0, unlike ==.
    auto bits = [](float v) {
        DWORD b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    if (m_values.size() != other.m_values.size() || m_captureTime != other.m_captureTime ||
        bits(m_minimum) != bits(other.m_minimum) || bits(m_maximum) != bits(other.m_maximum))
        return false;
    for (size_t i = 0; i < m_values.size(); ++i) {
        if (bits(m_values[i]) != bits(other.m_values[i]))
            return false;
    }
    return true;
}
