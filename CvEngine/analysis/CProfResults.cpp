/*
 * Holds the analysis record's behaviour: copying, storing, reading, querying, rescaling and
 * comparing. Serialize carries the scalar fields itself, passes the four position lists to
 * SerializeList and lets each pattern store itself, using one field order for both directions.
 * Both copy forms go through CopyFrom, and SetSampleRate sends every list and both beat bounds
 * through RescaleFramePosition. A field added to the record therefore has to be handled in
 * CopyFrom, in both halves of Serialize and in operator==, and in SetSampleRate if it is a
 * position.
 */
#include "CProfResults.h"

#include <cstring>
#include <limits>

#include "CPfBeatList.h"
#include "IArchive.h"
#include "ProfArchiveIo.h"

// Frame 441000 at 44100 becomes 441000 * 48000 / 44100 = 480000 at 48000. Truncation pulls
// negative values up: -1 from 44100 to 22050 is -0.5, which gives 0.
INT64 RescaleFramePosition(UINT oldRate, UINT newRate, INT64 v)
{
    // Tested before the zero check, so 0 to 0 leaves v unchanged rather than clearing it.
    if (oldRate == newRate)
        return v;
    if (oldRate == 0)
        return 0;
    // A position from a damaged record may be near the int64 limits: form the product in 128
    // bits so that it cannot overflow, and saturate a quotient that does not fit.
    const __int128 q = static_cast<__int128>(v) * newRate / oldRate;
    // The quotient is compared while still 128 bits wide; after the narrowing cast an out-of-range
    // value could no longer be recognised.
    if (q > std::numeric_limits<INT64>::max())
        return std::numeric_limits<INT64>::max();
    if (q < std::numeric_limits<INT64>::min())
        return std::numeric_limits<INT64>::min();
    return static_cast<INT64>(q);
}

CProfResults::CProfResults() = default;

CProfResults::CProfResults(const CProfResults& other)
{
    CopyFrom(other);
}

CProfResults& CProfResults::operator=(const CProfResults& other)
{
    CopyFrom(other);
    return *this;
}

CProfResults::~CProfResults() = default;

void CProfResults::CopyFrom(const CProfResults& source)
{
    // The lists are emptied before they are refilled, so copying a record onto itself without this
    // return would lose all four.
    if (&source == this)
        return;
    m_introPositions.RemoveAll();
    m_introPositions.Append(source.m_introPositions);
    m_outroPositions.RemoveAll();
    m_outroPositions.Append(source.m_outroPositions);
    m_loudnessMarks.RemoveAll();
    m_loudnessMarks.Append(source.m_loudnessMarks);
    m_measureStarts.RemoveAll();
    m_measureStarts.Append(source.m_measureStarts);
    m_firstBeat = source.m_firstBeat;
    m_lastBeat = source.m_lastBeat;
    m_tempo = source.m_tempo;
    m_sampleRate = source.m_sampleRate;
    m_level = source.m_level;
    m_reserved1 = source.m_reserved1;
    m_reserved2 = source.m_reserved2;
    m_length = source.m_length;
    m_key = source.m_key;
    m_mode = source.m_mode;
    m_patternA.CopyFrom(source.m_patternA);
    m_patternB.CopyFrom(source.m_patternB);
    m_bitRate = source.m_bitRate;
    m_path = source.m_path;
}

HRESULT CProfResults::SerializeList(IArchive* archive, CVectorArray<INT64>& list)
{
    using namespace ProfArchiveIo;
    if (archive == nullptr)
        return E_INVALIDARG;
    // Storing cannot return a failure code here, which is why Serialize ignores the result for
    // each list it writes.
    if (archive->IsStoring()) {
        WriteU32(archive, static_cast<DWORD>(list.GetCount()));
        for (const INT64 v : list)
            WriteI64(archive, v);
        return S_OK;
    }
    list.RemoveAll();
    DWORD count = 0;
    if (!ReadValue(archive, &count))
        return PROF_E_TRUNCATED;
    // Each element takes 8 bytes and arrives unsigned; the cast brings back the sign of a negative
    // position. Values are added as they arrive, so those read before a short end stay in the
    // list.
    const bool whole = ReadElements(archive, count, 8, [&list](UINT64 raw) {
        list.Add(static_cast<INT64>(raw));
    });
    return whole ? S_OK : PROF_E_TRUNCATED;
}

HRESULT CProfResults::Serialize(IArchive* archive)
{
    using namespace ProfArchiveIo;
    if (archive == nullptr)
        return E_INVALIDARG;

    if (archive->IsStoring()) {
        // The write order is the format: the reading half below must take the same fields in the
        // same order and widths, since nothing in the record marks where a field starts.
        WriteU32(archive, kStoredVersion);
        WriteU32(archive, m_sampleRate);
        WriteFloat(archive, m_tempo);
        WriteFloat(archive, m_level);
        WriteI32(archive, m_reserved1);
        WriteI32(archive, m_reserved2);
        WriteI64(archive, m_firstBeat);
        WriteI64(archive, m_lastBeat);
        WriteI64(archive, m_length);
        WriteI32(archive, m_bitRate);
        SerializeList(archive, m_introPositions);
        SerializeList(archive, m_outroPositions);
        SerializeList(archive, m_loudnessMarks);
        SerializeList(archive, m_measureStarts);
        WriteU16(archive, m_key);
        WriteU16(archive, m_mode);
        m_patternA.Serialize(archive);
        m_patternB.Serialize(archive);
        return S_OK;
    }

    // Every read stops the record at the first field the chunk does not fully hold; the fields
    // after it keep their values, so an older, shorter record reads as far as it goes.
    DWORD version = 0;
    if (!ReadValue(archive, &version))  // any version is read with this layout
        return PROF_E_TRUNCATED;
    // The || chain evaluates left to right and stops at the first failed read, so the operand
    // order is the stored order and later fields are not touched.
    if (!ReadValue(archive, &m_sampleRate) || !ReadValue(archive, &m_tempo) ||
        !ReadValue(archive, &m_level) || !ReadValue(archive, &m_reserved1) ||
        !ReadValue(archive, &m_reserved2) || !ReadValue(archive, &m_firstBeat) ||
        !ReadValue(archive, &m_lastBeat) || !ReadValue(archive, &m_length) ||
        !ReadValue(archive, &m_bitRate))
        return PROF_E_TRUNCATED;
    // Each further list is read only while hr is still a success, so a short list leaves the ones
    // after it as they were.
    HRESULT hr = SerializeList(archive, m_introPositions);
    if (SUCCEEDED(hr))
        hr = SerializeList(archive, m_outroPositions);
    if (SUCCEEDED(hr))
        hr = SerializeList(archive, m_loudnessMarks);
    if (SUCCEEDED(hr))
        hr = SerializeList(archive, m_measureStarts);
    if (FAILED(hr))
        return hr;
    if (!ReadValue(archive, &m_key) || !ReadValue(archive, &m_mode))
        return PROF_E_TRUNCATED;
    hr = m_patternA.Serialize(archive);
    if (SUCCEEDED(hr))
        hr = m_patternB.Serialize(archive);
    return hr;
}

BOOL CProfResults::IsValid() const
{
    return m_sampleRate != 0 && m_length != 0 && m_tempo != 0.0f &&
                   m_introPositions.GetCount() > 0 && m_outroPositions.GetCount() > 0 &&
                   m_loudnessMarks.GetCount() > 0
               ? TRUE
               : FALSE;
}

// Rate 44100, length 30000 and tempo 0 is finished but not valid. With tempo 120 and an empty
// intro list the record is neither, because a tempo calls for the lists as well.
BOOL CProfResults::IsFinished() const
{
    return IsValid() || (m_sampleRate != 0 && m_length != 0 && m_tempo == 0.0f) ? TRUE : FALSE;
}

// With 2 intro and 2 outro positions, index 1 is the second intro, index 3 gives outro 3 - 2 = 1,
// and index 4 returns FALSE.
BOOL CProfResults::GetPositionAt(WORD index, INT64* position, int* isIntro) const
{
    const LONG introCount = m_introPositions.GetCount();
    const LONG i = index;
    INT64 value;
    int intro;
    if (i < introCount) {
        value = m_introPositions.GetAt(i);
        intro = 1;
    } else if (i - introCount < m_outroPositions.GetCount()) {
        value = m_outroPositions.GetAt(i - introCount);
        intro = 0;
    } else {
        return FALSE;
    }
    // Outputs are written only after the index has been resolved, which keeps them untouched on
    // the FALSE path.
    if (position)
        *position = value;
    if (isIntro)
        *isIntro = intro;
    return TRUE;
}

BOOL CProfResults::GetBeatBound(INT64* position, int* isFirst, short which) const
{
    if (which != 0 && which != 1)
        return FALSE;
    if (position)
        *position = which == 0 ? m_firstBeat : m_lastBeat;
    if (isFirst)
        *isFirst = which == 0 ? 1 : 0;
    return TRUE;
}

void CProfResults::ClearPositionLists()
{
    m_introPositions.RemoveAll();
    m_outroPositions.RemoveAll();
}

BOOL CProfResults::GetGridListAt(INT64* position, int index) const
{
    // index is signed, so negative values need their own test before GetAt.
    if (position == nullptr || index < 0 || index >= m_measureStarts.GetCount())
        return FALSE;
    *position = m_measureStarts.GetAt(index);
    return TRUE;
}

void CProfResults::SetGridList(const CPfBeatList& list)
{
    m_measureStarts.RemoveAll();
    for (const INT64 p : list.MeasureStarts())
        m_measureStarts.Add(p);
}

int CProfResults::GetKey(WORD* key, WORD* mode) const
{
    if (key)
        *key = m_key;
    if (mode)
        *mode = m_mode;
    return 1;
}

void CProfResults::SetBeatPatterns(const CPfBeatPattern& a, const CPfBeatPattern& b)
{
    m_patternA.CopyFrom(a);
    m_patternB.CopyFrom(b);
}

// Rewrites the values in place, each truncated on its own, so going there and back can lose a
// frame: 1 from 44100 to 48000 gives 1, and back gives 0.
void CProfResults::RescaleList(CVectorArray<INT64>& list, UINT oldRate, UINT newRate)
{
    for (INT64& v : list)
        v = RescaleFramePosition(oldRate, newRate, v);
}

// oldRate comes from the caller, not from m_sampleRate, so the stored rate can be replaced first.
// Repeating the call with the same two rates moves the positions again, and an oldRate of 0 with a
// non-zero newRate sets them all to 0.
void CProfResults::SetSampleRate(UINT newRate, UINT oldRate)
{
    m_sampleRate = newRate;
    RescaleList(m_introPositions, oldRate, newRate);
    RescaleList(m_outroPositions, oldRate, newRate);
    RescaleList(m_loudnessMarks, oldRate, newRate);
    RescaleList(m_measureStarts, oldRate, newRate);
    m_firstBeat = RescaleFramePosition(oldRate, newRate, m_firstBeat);
    m_lastBeat = RescaleFramePosition(oldRate, newRate, m_lastBeat);
}

namespace {

// Unlike ==, this tells 0.0f from -0.0f and finds a NaN equal to a NaN with the same bits.
bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameList(const CVectorArray<INT64>& a, const CVectorArray<INT64>& b)
{
    // Equal counts are settled first, so the loop's index is in range for both lists.
    if (a.GetCount() != b.GetCount())
        return false;
    for (LONG i = 0; i < a.GetCount(); ++i)
        if (a.GetAt(i) != b.GetAt(i))
            return false;
    return true;
}

}  // namespace

// The path takes part although Serialize does not carry it, so two records with identical stored
// data but different paths compare unequal.
bool CProfResults::operator==(const CProfResults& other) const
{
    return SameList(m_introPositions, other.m_introPositions) &&
           SameList(m_outroPositions, other.m_outroPositions) &&
           SameList(m_loudnessMarks, other.m_loudnessMarks) &&
           SameList(m_measureStarts, other.m_measureStarts) && m_firstBeat == other.m_firstBeat &&
           m_lastBeat == other.m_lastBeat && SameBits(m_tempo, other.m_tempo) &&
           m_sampleRate == other.m_sampleRate && SameBits(m_level, other.m_level) &&
           m_reserved1 == other.m_reserved1 && m_reserved2 == other.m_reserved2 &&
           m_length == other.m_length && m_key == other.m_key && m_mode == other.m_mode &&
           m_patternA == other.m_patternA && m_patternB == other.m_patternB &&
           m_bitRate == other.m_bitRate && m_path == other.m_path;
}
