/*
 * Keeps one point in time with its kind, value, property word and label, and carries it between
 * callers, the archive and the TRKM chunk. The calls that take an id are views on a few shared
 * fields, so a write through one id can show through another. WriteChunk and ReadChunk share one
 * 32-byte little-endian record whose length word announces the label; the reader also takes
 * records with an integer value. Clone relies on CopyFrom, and IsEqual on IsEqualTo, so a new
 * field has to be added to those as well as to Serialize and the chunk code.
 */
#include "CMarker.h"

#include <bit>
#include <cstdint>
#include <new>

#include "Archive.h"
#include "CRiffStrings.h"
#include "IArchive.h"
#include "IRiffStream.h"
#include "RiffTypes.h"
#include "TimeBounds.h"

namespace {

constexpr DWORD kChunkIdMarker = CvFourCC("TRKM");
// The label length word holds the length + 1 in 16 bits.
constexpr int kMaxChunkLabelUnits = 0xFFFE;

// Goes from the highest byte down, so the result does not depend on the byte order of the machine:
// bytes 34 12 (hex) give 0x12, then 0x1234. The result holds at most 8 bytes.
std::uint64_t GetLE(const BYTE* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Stores the lowest byte first and drops whatever lies above the given byte count; 0x1234 in 2
// bytes becomes 34 12 (hex), which GetLE turns back into 0x1234.
void PutLE(BYTE* p, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = BYTE(v >> (8 * i));
}

} // namespace

CMarker::CMarker() : CTrackObj(TRACKOBJ_TYPE_MARKER)
{
}

// The time is a field of this class, but the kind is kept by the base and so goes in through
// StoreKind in the body.
CMarker::CMarker(LONGLONG time, DWORD kind) : CTrackObj(TRACKOBJ_TYPE_MARKER), m_time(time)
{
    StoreKind(kind);
}

CMarker::~CMarker() = default;

CMarker* CMarker::CMarkerAt(LONGLONG time, DWORD kind)
{
    return new (std::nothrow) CMarker(time, kind);
}

HRESULT CMarker::InternalQueryInterface(REFIID riid, void** ppv)
{
    // IUnknown is answered with the same pointer as ITrackMarker, so comparing IUnknown pointers
    // identifies the marker. The reference added here belongs to the caller.
    if (riid == IID_ITrackMarker || riid == IID_IUnknown) {
        *ppv = static_cast<ITrackMarker*>(this);
        AddRef();
        return S_OK;
    }
    // Interfaces the marker does not have itself are passed to the query owner, when one is set.
    if (IUnknown* owner = GetQueryOwner())
        return owner->QueryInterface(riid, ppv);
    return E_NOINTERFACE;
}

// ---- ITrackMarker ----

HRESULT CMarker::GetTime(LONGLONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_time;
    return S_OK;
}

HRESULT CMarker::SetTime(LONGLONG time)
{
    m_time = time;
    return S_OK;
}

HRESULT CMarker::GetKind(DWORD* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = CTrackObj::GetKind();
    return S_OK;
}

HRESULT CMarker::GetId(LONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = CTrackObj::GetId();
    return S_OK;
}

HRESULT CMarker::GetParam(int id, LONG* out)
{
    // The pointer is checked before the id, so NULL gives E_INVALIDARG even with an unknown id.
    // GetLabel and GetValue check in the opposite order.
    if (out == nullptr)
        return E_INVALIDARG;
    // Three of the ids read the same property word: with 0x5003 the low 12 bits give 3 and the
    // high 20 bits give 5. The z-order comes from the base.
    switch (id) {
    case TRACKMARKER_PARAM_WORD:
        *out = LONG(m_property);
        return S_OK;
    case TRACKMARKER_PARAM_LOW12:
        *out = LONG(GetParamIndex());
        return S_OK;
    case TRACKMARKER_PARAM_HIGH20:
        *out = LONG(GetEffectKey());
        return S_OK;
    case TRACKMARKER_PARAM_ZORDER:
        *out = CTrackObj::GetZOrder();
        return S_OK;
    default:
        return E_FAIL;
    }
}

HRESULT CMarker::SetParam(int id, LONG value)
{
    switch (id) {
    case TRACKMARKER_PARAM_WORD:
        // Replaces both parts at once. IsActive is TRUE only while this word is 0, so a write to
        // either part can change that answer too.
        m_property = DWORD(value);
        return S_OK;
    case TRACKMARKER_PARAM_LOW12:
        // Keeps the high 20 bits and cuts the value to 12 bits: 0x5003 with value 7 becomes
        // 0x5007, and a value of 0x1007 has the same effect.
        m_property = (m_property & ~DWORD(0xFFF)) | (DWORD(value) & 0xFFF);
        return S_OK;
    case TRACKMARKER_PARAM_HIGH20:
        // Keeps the low 12 bits; the shift pushes the top 12 bits of the value out. 0x5003 with
        // value 6 becomes 0x6003.
        m_property = (m_property & 0xFFF) | (DWORD(value) << 12);
        return S_OK;
    case TRACKMARKER_PARAM_ZORDER:
        CTrackObj::SetZOrder(value);
        return S_OK;
    default:
        return E_FAIL;
    }
}

HRESULT CMarker::GetLabel(int id, CCVString* out)
{
    if (id != TRACKMARKER_LABEL_TEXT)
        return E_FAIL;
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_label;
    return S_OK;
}

HRESULT CMarker::SetLabel(int id, const CCVString& label)
{
    if (id != TRACKMARKER_LABEL_TEXT)
        return E_FAIL;
    m_label = label;
    return S_OK;
}

HRESULT CMarker::GetValue(int id, float* out)
{
    // All three ids name the one m_value, whatever the marker's kind; a value set as gain reads
    // back the same as parameter or effect.
    if (id != TRACKMARKER_VALUE_GAIN && id != TRACKMARKER_VALUE_PARAM && id != TRACKMARKER_VALUE_EFFECT)
        return E_FAIL;
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_value;
    return S_OK;
}

HRESULT CMarker::SetValue(int id, float value)
{
    if (id != TRACKMARKER_VALUE_GAIN && id != TRACKMARKER_VALUE_PARAM && id != TRACKMARKER_VALUE_EFFECT)
        return E_FAIL;
    m_value = value;
    return S_OK;
}

// ---- CTrackObj ----

BOOL CMarker::MoveBy(LONGLONG delta)
{
    // Start and end are both read from m_time, so this single change moves the whole object.
    m_time = CvTimeAdd(m_time, delta);
    return TRUE;
}

BOOL CMarker::CopyRange(LONGLONG, LONGLONG, IMusicTime*, IMusicTime*, CTrackObj** out) const
{
    // A point has no part to clip out.
    if (out != nullptr)
        *out = nullptr;
    return FALSE;
}

BOOL CMarker::GetMarker(CMarker** out)
{
    // The pointer is handed out without adding a reference, unlike the one from
    // InternalQueryInterface.
    if (out == nullptr)
        return FALSE;
    *out = this;
    return TRUE;
}

BOOL CMarker::GetSegment(CSegment** out)
{
    if (out != nullptr)
        *out = nullptr;
    return FALSE;
}

void CMarker::Serialize(CArchive& ar)
{
    // The base part comes first both when storing and when loading. The stream has no field names,
    // so the order and widths below must stay the same in both branches.
    SerializeBase(ar);
    if (ar.IsStoring()) {
        ar << std::int64_t(m_time) << std::uint32_t(m_property) << m_value;
        ar.WriteString16(m_label.View());
        return;
    }
    // Everything is read into locals first, so an archive error thrown midway leaves these four
    // fields as they were; the base part has been loaded by then.
    std::int64_t time = 0;
    std::uint32_t property = 0;
    float value = 0.0f;
    ar >> time >> property >> value;
    const std::u16string label = ar.ReadString16();
    m_time = time;
    m_property = property;
    m_value = value;
    m_label = CCVString(std::u16string_view(label));
}

HRESULT CMarker::WriteChunk(IRiffStream* stream) const
{
    if (stream == nullptr)
        return E_POINTER;
    // The length word limits a label to 65534 units; a longer one is stored cut to that.
    const int labelUnits = m_label.GetLength() > kMaxChunkLabelUnits ? kMaxChunkLabelUnits : m_label.GetLength();
    // Starting from zeros also fills bytes 26 to 31, which no line below writes.
    BYTE record[MARKER_CHUNK_RECORD_BYTES] = {};
    PutLE(record + 0, MARKER_CHUNK_RECORD_BYTES, 2);
    PutLE(record + 2, MARKER_CHUNK_FLAG_FLOAT, 2);
    PutLE(record + 4, CTrackObj::GetKind(), 4);
    PutLE(record + 8, std::uint64_t(m_time), 8);
    PutLE(record + 16, m_property, 4);
    PutLE(record + 20, std::bit_cast<std::uint32_t>(m_value), 4);
    // 0 means no label; otherwise the word is the length + 1, so a 3-unit label stores 4 and the
    // longest, 65534, stores 65535, which still fits 16 bits.
    PutLE(record + 24, labelUnits == 0 ? 0u : unsigned(labelUnits + 1), 2);
    // Archive exceptions and lack of memory are turned into result codes here, so callers need to
    // check only the HRESULT.
    try {
        IArchive* archive = nullptr;
        if (!stream->CreateChunk(kChunkIdMarker, &archive) || archive == nullptr)
            return E_FAIL;
        archive->Write(record, sizeof record);
        if (labelUnits > 0) {
            const CCVString label = labelUnits == m_label.GetLength() ? m_label : m_label.Left(labelUnits);
            if (FAILED(CvWriteStringChunkText(archive, label)))
                return E_FAIL;
        }
        stream->CloseChunk();
    } catch (const CException&) {
        return E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CMarker::ReadChunk(IArchive* archive, DWORD chunkSize)
{
    if (archive == nullptr)
        return E_POINTER;
    // This check also keeps the unsigned subtraction of the record size further down from wrapping
    // round.
    if (chunkSize < MARKER_CHUNK_RECORD_BYTES)
        return TRACKOBJ_E_DAMAGED;
    BYTE record[MARKER_CHUNK_RECORD_BYTES];
    UINT got = 0;
    // The label is read into a local, like the record, so that every damaged-chunk return comes
    // before the first change to the marker.
    CCVString label;
    try {
        archive->Read(record, sizeof record, &got);
        if (got < sizeof record)
            return TRACKOBJ_E_DAMAGED;
        const WORD recordBytes = WORD(GetLE(record + 0, 2));
        const DWORD labelWord = DWORD(GetLE(record + 24, 2));
        // A record with another size word is still accepted, but its label is not read and ends up
        // empty. With size 32 and length word 4 the label takes 8 bytes, so the chunk must hold at
        // least 40.
        if (recordBytes == MARKER_CHUNK_RECORD_BYTES && labelWord != 0) {
            // The length word counts the label and its ending 0 unit; both must lie in the
            // chunk, and the text is read no further than the word says.
            const DWORD labelBytes = 2 * labelWord;
            if (labelBytes > chunkSize - MARKER_CHUNK_RECORD_BYTES)
                return TRACKOBJ_E_DAMAGED;
            const HRESULT hr = CvReadStringChunkText(archive, labelBytes, label);
            if (FAILED(hr))
                return hr;
            if (hr != S_OK)
                return TRACKOBJ_E_DAMAGED; // no ending 0 within the announced length
        }
    } catch (const CException&) {
        return E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }

    const WORD format = WORD(GetLE(record + 2, 2));
    const DWORD kind = DWORD(GetLE(record + 4, 4));
    const DWORD rawValue = DWORD(GetLE(record + 20, 4));
    // Without the float flag the kind picks the scale, level and equaliser first: raw -600 on a
    // volume point gives -6.0, raw 1500 on a tempo point gives 1.5, and other kinds keep 0. The
    // cast to int32 matters, as 0xFFFFFDA8 would otherwise read as 4294966696 instead of -600.
    float value = 0.0f;
    if (format & MARKER_CHUNK_FLAG_FLOAT)
        value = std::bit_cast<float>(rawValue);
    else if (kind & MARKER_MASK_LEVEL_EQ)
        value = float(double(std::int32_t(rawValue)) / 100.0); // hundredths of a dB
    else if (kind & MARKER_MASK_PARAMS)
        value = float(double(std::int32_t(rawValue)) / 1000.0); // thousandths
    StoreKind(kind);
    m_time = LONGLONG(GetLE(record + 8, 8));
    m_property = DWORD(GetLE(record + 16, 4));
    m_value = value;
    m_label = label;
    return S_OK;
}

BOOL CMarker::Clone(CTrackObj** out) const
{
    if (out == nullptr)
        return FALSE;
    *out = nullptr;
    CMarker* copy = new (std::nothrow) CMarker;
    if (copy == nullptr)
        return FALSE;
    // Copying the label can run out of memory. The unfinished copy is then released, and *out
    // stays NULL because it is set only after the copy is complete.
    try {
        copy->CopyFrom(*this);
    } catch (const std::bad_alloc&) {
        copy->Release();
        return FALSE;
    }
    *out = copy;
    return TRUE;
}

void CMarker::CopyFrom(const CMarker& other)
{
    if (&other == this)
        return;
    // The label goes first: if its copy throws, nothing else in this marker has changed yet.
    m_label = other.m_label;
    CopyBase(&other);
    m_time = other.m_time;
    m_property = other.m_property;
    m_value = other.m_value;
}

BOOL CMarker::IsEqualTo(const CMarker& other) const
{
    // Values are compared exactly, without tolerance, so a marker whose value is NaN is not equal
    // even to itself.
    return IsBaseEqual(&other) && m_time == other.m_time && m_property == other.m_property &&
                   m_value == other.m_value && m_label == other.m_label
               ? TRUE
               : FALSE;
}

BOOL CMarker::IsEqual(const CTrackObj* other) const
{
    // The base is virtual, so only dynamic_cast can get down to CMarker. It gives NULL for a NULL
    // pointer or another type of object, and both count as not equal.
    const CMarker* m = dynamic_cast<const CMarker*>(other);
    return m != nullptr && IsEqualTo(*m) ? TRUE : FALSE;
}
