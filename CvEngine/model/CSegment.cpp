/*
 * Holds one stretch of a track: its start and end, the file offset played at its start, flags, and
 * an optional extension with extra times and a ratio. The file end is not stored but worked out
 * from offset, length and the reversed flag, so code that changes one of these must mind the
 * others. Copies and clips go through NewCopy and CopyFrom. A segment is saved in two separate
 * forms, by Serialize for archives and by WriteRecord and ReadRecord for TRKS chunks, and in each
 * the writing and reading order must match.
 */
#include "CSegment.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "Archive.h"
#include "CBlobStream.h"
#include "IArchive.h"
#include "IRiffStream.h"
#include "RiffTypes.h"
#include "TimeBounds.h"

namespace {

constexpr DWORD kChunkIdSegment = CvFourCC("TRKS");
// The three sized records of a TRKS body can address no more than this many bytes.
constexpr UINT kMaxRecordBytes = 3u * 0xFFFFu;
constexpr int kMusicTimeCount = 7;
// Music time 3 is the one the chunk and the clipped copies carry.
constexpr int kStoredMusicTime = 3;

// Ends a record's stream at its declared size; a record that declares more than the data
// holds ends with the data (Truncate would pad it with zeros).
void ShortenTo(CBlobStream& record, size_t declared)
{
    if (declared < record.GetSize())
        record.Truncate(declared);
}

} // namespace

// The ratio is compared without a tolerance, so values that differ only by rounding count as
// different.
bool SEGMENT_EXTENSION::operator==(const SEGMENT_EXTENSION& other) const
{
    if (timeA != other.timeA || timeB != other.timeB || ratio != other.ratio)
        return false;
    for (int i = 0; i < kMusicTimeCount; ++i) {
        if (musicTimes[i] != other.musicTimes[i])
            return false;
    }
    return true;
}

CSegment::CSegment() : CTrackObj(TRACKOBJ_TYPE_SEGMENT)
{
    StoreKind(SEGMENT_KIND_PLAIN);
}

CSegment::~CSegment() = default;

HRESULT CSegment::InternalQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_ITrackRange || riid == IID_IUnknown) {
        *ppv = static_cast<ITrackRange*>(this);
        AddRef();
        return S_OK;
    }
    if (IUnknown* owner = GetQueryOwner())
        return owner->QueryInterface(riid, ppv);
    return E_NOINTERFACE;
}

// ---- ITrackRange ----

HRESULT CSegment::GetStart(LONGLONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_start;
    return S_OK;
}

HRESULT CSegment::GetEnd(LONGLONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_end;
    return S_OK;
}

HRESULT CSegment::SetStart(LONGLONG start)
{
    m_start = start;
    return S_OK;
}

HRESULT CSegment::SetEnd(LONGLONG end)
{
    m_end = end;
    return S_OK;
}

HRESULT CSegment::GetKind(DWORD* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = CTrackObj::GetKind();
    return S_OK;
}

// For start 1000, end 1500 and offset 200 the file end is 700. Reversed, the offset is the high
// end of the stretch, so offset 700 gives 200.
LONGLONG CSegment::GetFarPosition() const
{
    const LONGLONG length = CvTimeSub(m_end, m_start);
    return IsReversed() ? CvTimeSub(m_fileOffset, length) : CvTimeAdd(m_fileOffset, length);
}

HRESULT CSegment::GetTime(int type, LONGLONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    switch (type) {
    case TRACKRANGE_TIME_FILEOFFSET:
        *out = m_fileOffset;
        return S_OK;
    case TRACKRANGE_TIME_FILEEND:
        *out = GetFarPosition();
        return S_OK;
    case TRACKRANGE_TIME_B:
        if (!m_pExtension)
            return E_FAIL;
        *out = m_pExtension->timeB;
        return S_OK;
    case TRACKRANGE_TIME_A:
        if (!m_pExtension)
            return E_FAIL;
        *out = m_pExtension->timeA;
        return S_OK;
    default:
        return E_FAIL;
    }
}

// A new file offset leaves start and end alone, so the derived file end moves with it. A new file
// end moves the segment's end instead: with start 1000 and offset 200, a file end of 800 puts the
// end at 1600; reversed with offset 700, a file end of 100 does the same.
HRESULT CSegment::SetTime(int type, LONGLONG value)
{
    switch (type) {
    case TRACKRANGE_TIME_FILEOFFSET:
        m_fileOffset = value;
        return S_OK;
    case TRACKRANGE_TIME_FILEEND:
        m_end = IsReversed() ? CvTimeAdd(m_start, CvTimeSub(m_fileOffset, value))
                             : CvTimeAdd(m_start, CvTimeSub(value, m_fileOffset));
        return S_OK;
    case TRACKRANGE_TIME_B:
        if (!m_pExtension)
            return E_FAIL;
        m_pExtension->timeB = value;
        return S_OK;
    default:
        return E_FAIL;
    }
}

// Index 1 to 7 selects slots 0 to 6. Index and extension are checked before the pointer, so a
// segment without an extension gives E_FAIL even for a null out.
HRESULT CSegment::GetMusicTime(int index, IMusicTime* out)
{
    if (index < 1 || index > kMusicTimeCount || !m_pExtension)
        return E_FAIL;
    if (out == nullptr)
        return E_INVALIDARG;
    return m_pExtension->musicTimes[index - 1].CopyTo(out);
}

HRESULT CSegment::SetMusicTime(int index, IMusicTime* in)
{
    if (index < 1 || index > kMusicTimeCount || !m_pExtension)
        return E_FAIL;
    if (in == nullptr)
        return E_INVALIDARG;
    return m_pExtension->musicTimes[index - 1].CopyFrom(in);
}

HRESULT CSegment::GetId(LONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = CTrackObj::GetId();
    return S_OK;
}

HRESULT CSegment::GetZOrder(LONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = CTrackObj::GetZOrder();
    return S_OK;
}

HRESULT CSegment::SetZOrder(LONG zOrder)
{
    CTrackObj::SetZOrder(zOrder);
    return S_OK;
}

HRESULT CSegment::GetFlags(DWORD* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_flags;
    return S_OK;
}

HRESULT CSegment::SetFlags(DWORD flags)
{
    // Only a change of the reversed bit moves the offset. For start 1000, end 1500 and offset 200,
    // setting it gives offset 700 and clearing it again gives 200.
    if ((m_flags ^ flags) & TRACKRANGE_FLAG_REVERSED) {
        // Keep playing the same stretch of the file: a reversed segment starts where the
        // forward one ended, and the other way round.
        const LONGLONG length = CvTimeSub(m_end, m_start);
        m_fileOffset = (flags & TRACKRANGE_FLAG_REVERSED) ? CvTimeAdd(m_fileOffset, length)
                                                          : CvTimeSub(m_fileOffset, length);
    }
    m_flags = flags;
    return S_OK;
}

HRESULT CSegment::GetRatio(double* out)
{
    if (!m_pExtension)
        return E_FAIL;
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_pExtension->ratio;
    return S_OK;
}

HRESULT CSegment::SetRatio(double ratio)
{
    if (!m_pExtension)
        return E_FAIL;
    m_pExtension->ratio = ratio;
    return S_OK;
}

// ---- CTrackObj ----

BOOL CSegment::MoveBy(LONGLONG delta)
{
    // The offset stays, so the same stretch of the file is played at another place.
    m_start = CvTimeAdd(m_start, delta);
    m_end = CvTimeAdd(m_end, delta);
    return TRUE;
}

BOOL CSegment::ShiftSource(LONGLONG delta)
{
    m_fileOffset = CvTimeAdd(m_fileOffset, delta);
    return TRUE;
}

// Returns a clipped copy that the caller owns and leaves this segment as it is. The range has to
// overlap the segment for the copy's start to stay before its end.
BOOL CSegment::CopyRange(LONGLONG start, LONGLONG end, IMusicTime* startTime, IMusicTime*, CTrackObj** out) const
{
    if (out == nullptr)
        return FALSE;
    *out = nullptr;
    CSegment* s = NewCopy();
    if (s == nullptr)
        return FALSE;
    // Cutting the end needs no change of offset, forward or reversed, because the offset belongs
    // to the start.
    if (s->m_end > end)
        s->m_end = end;
    if (s->m_start < start) {
        // Moving the start from 1000 to 1200 takes the offset from 0 to 200 forward, or from 1000
        // down to 800 reversed, so each remaining position still plays the same part of the file.
        const LONGLONG cut = CvTimeSub(start, s->m_start);
        s->m_start = start;
        s->m_fileOffset = s->IsReversed() ? CvTimeSub(s->m_fileOffset, cut) : CvTimeAdd(s->m_fileOffset, cut);
        if (s->m_pExtension && startTime != nullptr)
            s->m_pExtension->musicTimes[kStoredMusicTime - 1].CopyFrom(startTime);
    }
    *out = s;
    return TRUE;
}

BOOL CSegment::GetMarker(CMarker** out)
{
    if (out != nullptr)
        *out = nullptr;
    return FALSE;
}

// Hands out this object without adding a reference, so the caller must not release it on that
// account.
BOOL CSegment::GetSegment(CSegment** out)
{
    if (out == nullptr)
        return FALSE;
    *out = this;
    return TRUE;
}

// Going plain discards the extension with everything in it. Going overlay creates one only when it
// is missing, so repeating the call keeps the stored values; another kind leaves the extension as
// it is.
void CSegment::SetKind(DWORD kind)
{
    if (kind == SEGMENT_KIND_PLAIN)
        m_pExtension.reset();
    else if (kind == SEGMENT_KIND_OVERLAY && !m_pExtension)
        m_pExtension = std::make_unique<SEGMENT_EXTENSION>();
    StoreKind(kind);
}

void CSegment::Serialize(CArchive& ar)
{
    SerializeBase(ar);
    if (ar.IsStoring()) {
        ar << std::int64_t(m_start) << std::int64_t(m_end) << std::int64_t(m_fileOffset) << std::uint32_t(m_flags)
           << std::int32_t(m_pExtension ? 1 : 0);
        if (!m_pExtension)
            return;
        // 16 reserved bytes: zeros, then music time 3 once more.
        ar << std::uint64_t(0) << m_pExtension->musicTimes[kStoredMusicTime - 1].GetMeasures();
        ar << std::int64_t(m_pExtension->timeB) << m_pExtension->ratio;
        for (CMusicTime& t : m_pExtension->musicTimes)
            t.Serialize(ar);
        return;
    }

    // Read into locals first, so the members below change only after all five values have been
    // read.
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t offset = 0;
    std::uint32_t flags = 0;
    std::int32_t hasExtension = 0;
    ar >> start >> end >> offset >> flags >> hasExtension;
    m_start = start;
    m_end = end;
    m_fileOffset = offset;
    // Set directly: SetFlags could shift the offset just loaded, which already fits the stored
    // reversed flag.
    m_flags = flags;
    if (hasExtension == 0) {
        m_pExtension.reset();
        return;
    }
    if (!m_pExtension)
        m_pExtension = std::make_unique<SEGMENT_EXTENSION>();
    // Read to keep the archive in step and then dropped; music time 3 arrives in full in the loop
    // below.
    BYTE reserved[16];
    ar.ReadExact(reserved, sizeof reserved);
    std::int64_t timeB = 0;
    double ratio = 0.0;
    ar >> timeB >> ratio;
    m_pExtension->timeB = timeB;
    m_pExtension->ratio = ratio;
    for (CMusicTime& t : m_pExtension->musicTimes)
        t.Serialize(ar);
}

// Writes up to three records, each opening with a size that counts the size word too. The main one
// takes 2 + 2 + 4 + 3 * 8 = 32 bytes, the legacy one is the size word alone, and the extension one
// takes 2 + 4 + 4 + 8 = 18. ReadRecord steps by these sizes, so the constants must agree with what
// is written.
void CSegment::WriteRecord(CBlobStream& blob) const
{
    blob.WriteWord(SEGMENT_CHUNK_MAIN_BYTES);
    blob.WriteWord(WORD(m_flags));
    blob.WriteDword(CTrackObj::GetKind());
    blob.WriteInt64(m_start);
    blob.WriteInt64(m_end);
    blob.WriteInt64(m_fileOffset);
    // ReadRecord looks for further records only when the kind is overlay; for an overlay that ends
    // here it still makes sure there is an extension.
    if (CTrackObj::GetKind() != SEGMENT_KIND_OVERLAY || !m_pExtension)
        return;
    blob.WriteWord(SEGMENT_CHUNK_LEGACY_BYTES);
    CMusicTime stored = m_pExtension->musicTimes[kStoredMusicTime - 1];
    LONG whole = 0;
    float fraction = 0.0f;
    stored.GetValue(&whole, &fraction);
    blob.WriteWord(SEGMENT_CHUNK_EXTENSION_BYTES);
    blob.WriteDword(DWORD(whole));
    blob.WriteFloat(fraction);
    blob.WriteDouble(m_pExtension->ratio);
}

HRESULT CSegment::WriteChunk(IRiffStream* stream) const
{
    if (stream == nullptr)
        return E_POINTER;
    try {
        // The record is built in full before the chunk is created, so running out of memory while
        // building leaves no open chunk in the stream.
        CBlobStream blob;
        WriteRecord(blob);
        IArchive* archive = nullptr;
        if (!stream->CreateChunk(kChunkIdSegment, &archive) || archive == nullptr)
            return E_FAIL;
        archive->Write(blob.Bytes().data(), UINT(blob.GetSize()));
        stream->CloseChunk();
    } catch (const CException&) {
        return E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Reads each record through its own stream, cut to the declared size, so a short record cannot run
// into the next one. Fields read before a record runs out are kept.
HRESULT CSegment::ReadRecord(CBlobStream& blob)
{
    const size_t base = blob.GetReadPosition();
    const size_t available = blob.GetReadable();
    if (available < 2)
        return TRACKOBJ_E_DAMAGED;
    const WORD mainBytes = blob.ReadWord();
    if (mainBytes < 2 || mainBytes > available)
        return TRACKOBJ_E_DAMAGED;

    CBlobStream main = CBlobStream::CBlobStreamFromPart(blob, base + 2);
    ShortenTo(main, mainBytes - 2u);
    try {
        m_flags = main.ReadWord();
        StoreKind(main.ReadDword());
        m_start = main.ReadInt64();
        m_end = main.ReadInt64();
        m_fileOffset = main.ReadInt64();
    } catch (const CBlobStreamException&) {
        // An older, shorter main record: the rest keeps its defaults.
    }
    if (CTrackObj::GetKind() != SEGMENT_KIND_OVERLAY)
        return S_OK;

    if (!m_pExtension)
        m_pExtension = std::make_unique<SEGMENT_EXTENSION>();
    // With a main record of 32 bytes at base 0 the legacy record starts at 32, and a legacy size
    // of 2 puts the extension record at 34.
    const size_t legacyAt = base + mainBytes;
    CBlobStream legacy = CBlobStream::CBlobStreamFromPart(blob, legacyAt);
    WORD legacyBytes = 0;
    try {
        legacyBytes = legacy.ReadWord();
    } catch (const CBlobStreamException&) {
        return S_OK; // the chunk ends after the main record: a fresh extension
    }
    if (legacyBytes < 2)
        return S_OK; // a damaged size: the records after it cannot be found
    if (legacyBytes > SEGMENT_CHUNK_LEGACY_BYTES) {
        // The older 64-byte form: 6 bytes, two int64, the source length, time A, ...
        ShortenTo(legacy, legacyBytes);
        try {
            BYTE skip[6 + 8 + 8];
            legacy.Read(skip, sizeof skip);
            const LONGLONG sourceLength = legacy.ReadInt64();
            // The ratio is segment length over source length: 3000 over 1500 gives 2.0. Testing
            // for a positive length avoids a division by zero, and a ratio in the extension record
            // below overrides this one.
            if (sourceLength > 0)
                m_pExtension->ratio = CvTimeDiff(m_end, m_start) / double(sourceLength);
            m_pExtension->timeA = legacy.ReadInt64();
        } catch (const CBlobStreamException&) {
        }
    }

    CBlobStream extension = CBlobStream::CBlobStreamFromPart(blob, legacyAt + legacyBytes);
    try {
        const WORD extensionBytes = extension.ReadWord();
        if (extensionBytes < 2)
            return S_OK;
        // This stream starts at the size word, so the full size applies, while the main stream
        // began two bytes after it.
        ShortenTo(extension, extensionBytes);
        const LONG whole = LONG(extension.ReadDword());
        const float fraction = extension.ReadFloat();
        // Stored before the ratio is read, so a record that ends here still gives the music time
        // and leaves the ratio as it was.
        m_pExtension->musicTimes[kStoredMusicTime - 1].SetValue(whole, fraction);
        m_pExtension->ratio = extension.ReadDouble();
    } catch (const CBlobStreamException&) {
    }
    return S_OK;
}

// Reads at most 3 * 65535 = 196605 bytes however large the chunk claims to be, which bounds the
// allocation. An empty chunk is not read at all and comes back from ReadRecord as damaged, since
// its first size word is lacking.
HRESULT CSegment::ReadChunk(IArchive* archive, DWORD chunkSize)
{
    if (archive == nullptr)
        return E_POINTER;
    try {
        std::vector<BYTE> bytes(std::min<UINT>(chunkSize, kMaxRecordBytes));
        UINT got = 0;
        if (!bytes.empty())
            archive->Read(bytes.data(), UINT(bytes.size()), &got);
        // After a short read this drops the zero filler, which would otherwise be parsed as
        // fields.
        bytes.resize(got);
        CBlobStream blob(bytes);
        return ReadRecord(blob);
    } catch (const CException&) {
        return E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Turns a failed allocation at either step into null, so CopyRange and Clone need only test the
// pointer.
CSegment* CSegment::NewCopy() const
{
    CSegment* copy = new (std::nothrow) CSegment;
    if (copy == nullptr)
        return nullptr;
    try {
        copy->CopyFrom(*this);
    } catch (const std::bad_alloc&) {
        copy->Release();
        return nullptr;
    }
    return copy;
}

BOOL CSegment::Clone(CTrackObj** out) const
{
    if (out == nullptr)
        return FALSE;
    *out = NewCopy();
    return *out != nullptr ? TRUE : FALSE;
}

void CSegment::CopyFrom(const CSegment& other)
{
    if (&other == this)
        return;
    // The extension is made first: if that allocation throws, the rest of this segment is still
    // unchanged.
    if (other.m_pExtension) {
        if (!m_pExtension)
            m_pExtension = std::make_unique<SEGMENT_EXTENSION>(*other.m_pExtension);
        else
            *m_pExtension = *other.m_pExtension;
    }
    CopyBase(&other);
    m_start = other.m_start;
    m_end = other.m_end;
    m_fileOffset = other.m_fileOffset;
    m_flags = other.m_flags;
}

BOOL CSegment::IsEqualTo(const CSegment& other) const
{
    if (!IsBaseEqual(&other))
        return FALSE;
    if (m_start != other.m_start || m_end != other.m_end || m_fileOffset != other.m_fileOffset ||
        m_flags != other.m_flags)
        return FALSE;
    if (m_pExtension && other.m_pExtension && !(*m_pExtension == *other.m_pExtension))
        return FALSE;
    return TRUE;
}

BOOL CSegment::IsEqual(const CTrackObj* other) const
{
    // The cast gives null for a null pointer and for an object of another class, and both count as
    // unequal.
    const CSegment* s = dynamic_cast<const CSegment*>(other);
    return s != nullptr && IsEqualTo(*s) ? TRUE : FALSE;
}
