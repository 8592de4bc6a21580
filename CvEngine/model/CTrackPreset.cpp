/*
 * Turns a preset's settings blob into a track and back, and packs the whole preset into a flat
 * byte record and back. The two paths meet only in the member fields: WriteTrack and ReadTrack go
 * through an in-memory RIFF file and deal with the blob alone, while WriteRecord and ReadRecord
 * carry the blob as plain bytes and do not run CheckData on it. A record can therefore be read
 * successfully and its blob still be refused later by ReadTrack. WriteTrack and ReadRecord finish
 * their checks on local data before they assign any member.
 */
#include "CTrackPreset.h"

#include <cstring>
#include <new>
#include <string>

#include "CRiffFile.h"
#include "CTrackInfo.h"
#include "CTrackInfoChunks.h"

namespace {

// Bytes of the record's fixed fields (everything but the name, blob and fingerprint).
constexpr size_t kFixedRecordBytes = 4 + 2 + 4 + 16 + 4 + 4 + 8 + 4 + 4 + 4;

void PutU16(std::vector<BYTE>& out, WORD v)
{
    out.push_back(BYTE(v));
    out.push_back(BYTE(v >> 8));
}

// Low byte first, whatever the machine's own byte order: 0x11223344 goes out as 44 33 22 11.
void PutU32(std::vector<BYTE>& out, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(BYTE(v >> (8 * i)));
}

void PutU64(std::vector<BYTE>& out, UINT64 v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(BYTE(v >> (8 * i)));
}

// Reads fields in order from a bounded range; every read checks the bytes left first.
class RecordReader {
public:
    RecordReader(const BYTE* data, size_t size) : m_data(data), m_size(size) {}
    size_t Left() const { return m_size - m_pos; }
    bool U16(WORD* v)
    {
        UINT64 x = 0;
        if (!Take(2, &x))
            return false;
        *v = WORD(x);
        return true;
    }
    bool U32(DWORD* v)
    {
        UINT64 x = 0;
        if (!Take(4, &x))
            return false;
        *v = DWORD(x);
        return true;
    }
    bool U64(UINT64* v) { return Take(8, v); }
    // Hands out a pointer into the source range, not a copy, so the result is valid only as long
    // as the caller's buffer.
    bool Bytes(size_t count, const BYTE** out)
    {
        if (count > Left())
            return false;
        *out = m_data + m_pos;
        m_pos += count;
        return true;
    }

private:
    bool Take(size_t count, UINT64* v)
    {
        // Comparing with the bytes left, instead of adding count to the position, cannot overflow,
        // and it keeps m_pos at or below m_size, which the subtraction in Left relies on.
        if (count > Left())
            return false;
        UINT64 x = 0;
        for (size_t i = 0; i < count; ++i)
            x |= UINT64(m_data[m_pos + i]) << (8 * i);
        m_pos += count;
        *v = x;
        return true;
    }

    const BYTE* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

DWORD ReadLe32(const BYTE* p)
{
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

} // namespace

CTrackPreset::CTrackPreset() = default;

CTrackPreset::~CTrackPreset() = default;

HRESULT CTrackPreset::CheckData() const
{
    if (m_data.empty())
        return S_FALSE;
    if (m_data.size() > kMaxDataBytes)
        return kHrTooLarge;
    // The RIFF id, the size and the form type take 4 bytes each, and the reads at offsets 0, 4 and
    // 8 below need all 12.
    if (m_data.size() < 12)
        return kHrTruncated;
    if (ReadLe32(m_data.data()) != 0x46464952u) // "RIFF"
        return kHrBadBlob;
    // The form's declared size must lie inside the blob; its pad byte may be missing.
    const UINT64 declared = UINT64(ReadLe32(m_data.data() + 4)) + 8;
    // The sum above is made in 64 bits: in 32 bits a size field of 0xFFFFFFFF plus 8 would wrap to
    // 7 and pass this test.
    if (declared > m_data.size() + (declared & 1))
        return kHrTruncated;
    if (ReadLe32(m_data.data() + 8) != kFormType)
        return kHrBadBlob;
    // The reader works in place on a writable block; a copy keeps the preset untouched.
    std::vector<BYTE> copy(m_data);
    CRiffFile riff;
    if (!riff.OpenMemory(copy.data(), UINT(copy.size())))
        return kHrBadBlob;
    return S_OK;
}

HRESULT CTrackPreset::WriteTrack(const CTrackInfo* track)
{
    if (track == nullptr)
        return E_POINTER;
    DWORD form = kFormType;
    CRiffFile riff;
    if (!riff.CreateInMemory(&form))
        return E_OUTOFMEMORY;
    const HRESULT hr = CTrackInfoChunks::WriteChunks(track, &riff, TRUE);
    if (FAILED(hr))
        return hr;
    // Goes up until no level is left, so that the form itself is finished before its length and
    // bytes are taken.
    while (riff.Ascend()) {
    }
    if (riff.HasWriteFailed())
        return E_FAIL;
    const ULONGLONG length = riff.GetLength();
    if (length > kMaxDataBytes)
        return kHrTooLarge;
    // The limit check above makes both narrowing casts lossless, as length is at most 65535 here.
    std::vector<BYTE> blob(static_cast<size_t>(length));
    if (!riff.CopyTo(blob.data(), UINT(blob.size())))
        return E_FAIL;
    m_data = std::move(blob);
    return S_OK;
}

HRESULT CTrackPreset::ReadTrack(CTrackInfo* track) const
{
    if (track == nullptr)
        return E_POINTER;
    const HRESULT check = CheckData();
    // Tested against S_OK and not with FAILED, so that the S_FALSE of an empty blob also ends here
    // and reaches the caller.
    if (check != S_OK)
        return check;
    // Declared before riff so that it is destroyed after it; the reader keeps working on this
    // block.
    std::vector<BYTE> copy(m_data);
    CRiffFile riff;
    if (!riff.OpenMemory(copy.data(), UINT(copy.size())))
        return kHrBadBlob;
    CTrackInfo* scratch = new (std::nothrow) CTrackInfo;
    if (scratch == nullptr)
        return E_OUTOFMEMORY;
    HRESULT hr = CTrackInfoChunks::ReadChunks(0, &riff, scratch);
    if (SUCCEEDED(hr) && !scratch->IsPlayable())
        hr = kHrNotPlayable;
    // The caller's track is touched only here, once the scratch track has been read and found
    // playable.
    if (SUCCEEDED(hr))
        hr = track->CopyFrom(scratch);
    scratch->Release();
    // Any other success code becomes S_OK, which leaves S_FALSE to mean that there is no blob.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CTrackPreset::WriteRecord(std::vector<BYTE>* out) const
{
    if (out == nullptr)
        return E_POINTER;
    const std::u16string_view name = m_name.View();
    if (name.size() > kMaxNameChars || m_data.size() > kMaxDataBytes
        || m_smallFingerprint.size() > kMaxFingerprintBytes)
        return kHrTooLarge;
    // Must match the bytes put below, since ReadRecord takes its bounds from it. A 3-unit name, a
    // 12-byte blob and no fingerprint give 54 + 6 + 12 = 72. The limits above keep it inside a
    // DWORD: at most 54 + 510 + 65535 + 5000 = 71099.
    const size_t total = kFixedRecordBytes + name.size() * 2 + m_data.size() + m_smallFingerprint.size();
    out->reserve(out->size() + total);
    PutU32(*out, DWORD(total));
    PutU16(*out, kRecordVersion);
    PutU32(*out, DWORD(m_presetId));
    BYTE guid[16];
    GuidToBytes(m_globalId, guid);
    out->insert(out->end(), guid, guid + 16);
    PutU32(*out, DWORD(m_catalogId));
    PutU32(*out, DWORD(name.size()));
    for (const char16_t unit : name)
        PutU16(*out, WORD(unit));
    PutU64(*out, UINT64(m_lastUpdated));
    PutU32(*out, DWORD(m_data.size()));
    out->insert(out->end(), m_data.begin(), m_data.end());
    PutU32(*out, DWORD(m_smallFingerprint.size()));
    out->insert(out->end(), m_smallFingerprint.begin(), m_smallFingerprint.end());
    PutU32(*out, DWORD(m_syncRequired));
    return S_OK;
}

HRESULT CTrackPreset::ReadRecord(const BYTE* data, size_t size, size_t* used)
{
    if (data == nullptr && size > 0)
        return E_POINTER;
    if (size < 4)
        return kHrTruncated;
    const DWORD recordSize = ReadLe32(data);
    // The lower bound of 54 also keeps the subtraction of 4 below from wrapping.
    if (recordSize < kFixedRecordBytes || recordSize > size)
        return kHrTruncated;

    // Only the record's own bytes are read, so a damaged size inside cannot reach past it.
    RecordReader in(data + 4, recordSize - 4);
    WORD version = 0;
    DWORD presetId = 0;
    const BYTE* guid = nullptr;
    DWORD catalogId = 0;
    DWORD nameUnits = 0;
    if (!in.U16(&version) || !in.U32(&presetId) || !in.Bytes(16, &guid) || !in.U32(&catalogId)
        || !in.U32(&nameUnits))
        return kHrTruncated;
    // Higher versions are accepted, because their additions lie after the fields read here.
    if (version == 0)
        return kHrBadVersion;
    if (nameUnits > kMaxNameChars)
        return kHrTooLarge;
    const BYTE* nameBytes = nullptr;
    if (!in.Bytes(size_t(nameUnits) * 2, &nameBytes))
        return kHrTruncated;
    UINT64 lastUpdated = 0;
    DWORD dataSize = 0;
    if (!in.U64(&lastUpdated) || !in.U32(&dataSize))
        return kHrTruncated;
    if (dataSize > kMaxDataBytes)
        return kHrTooLarge;
    const BYTE* blob = nullptr;
    DWORD fingerprintSize = 0;
    if (!in.Bytes(dataSize, &blob) || !in.U32(&fingerprintSize))
        return kHrTruncated;
    if (fingerprintSize > kMaxFingerprintBytes)
        return kHrTooLarge;
    const BYTE* fingerprint = nullptr;
    DWORD syncRequired = 0;
    if (!in.Bytes(fingerprintSize, &fingerprint) || !in.U32(&syncRequired))
        return kHrTruncated;

    std::u16string name(nameUnits, u'\0');
    for (DWORD i = 0; i < nameUnits; ++i)
        name[i] = char16_t(nameBytes[2 * i] | (nameBytes[2 * i + 1] << 8));

    // No failure code is returned from here on, which is what makes the read all or nothing. The
    // casts bring signs back: a catalog id stored as 0xFFFFFFFF becomes -1 again.
    m_presetId = LONG(presetId);
    m_globalId = GuidFromBytes(guid);
    m_catalogId = LONG(catalogId);
    m_name = CCVString(std::u16string_view(name));
    m_lastUpdated = INT64(lastUpdated);
    m_data.assign(blob, blob + dataSize);
    m_smallFingerprint.assign(fingerprint, fingerprint + fingerprintSize);
    m_syncRequired = LONG(syncRequired);
    // This is the declared size, not the count of bytes consumed, so a caller stepping to the next
    // record also passes over fields it does not know.
    if (used != nullptr)
        *used = recordSize;
    return S_OK;
}

BOOL CTrackPreset::IsEqual(const CTrackPreset& a, const CTrackPreset& b)
{
    // Blobs are compared byte for byte, so two that describe the same track with different bytes
    // are unequal.
    return (a.m_presetId == b.m_presetId && a.m_globalId == b.m_globalId && a.m_catalogId == b.m_catalogId
            && a.m_name == b.m_name && a.m_lastUpdated == b.m_lastUpdated && a.m_data == b.m_data
            && a.m_smallFingerprint == b.m_smallFingerprint && a.m_syncRequired == b.m_syncRequired)
               ? TRUE
               : FALSE;
}
