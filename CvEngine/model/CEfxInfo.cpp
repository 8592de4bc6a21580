#include "CEfxInfo.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "CRiffStrings.h"

namespace {

// The blob is read in steps of this size, so that a damaged size in a record of unknown length
// can never ask for more memory than the data actually holds.
constexpr DWORD kBlobReadStep = 64 * 1024;
// Header offsets of an "EFXT" record.
constexpr unsigned kOffPluginId = 4;
constexpr unsigned kOffKey = 20;
constexpr unsigned kOffFlags = 24;
constexpr unsigned kOffBlobSize = 28;
constexpr unsigned kOffNameUnits = 32;
// A header must reach through the blob size: without it the name's start is unknown.
constexpr UINT kMinHeaderBytes = kOffBlobSize + 4;

void PutLE(BYTE* p, DWORD v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = BYTE(v >> (8 * i));
}

DWORD GetLE(const BYTE* p, int bytes)
{
    DWORD v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= DWORD(p[i]) << (8 * i);
    return v;
}

void PutGuid(BYTE* p, const GUID& id)
{
    PutLE(p, id.Data1, 4);
    PutLE(p + 4, id.Data2, 2);
    PutLE(p + 6, id.Data3, 2);
    std::memcpy(p + 8, id.Data4, 8);
}

GUID GetGuid(const BYTE* p)
{
    GUID id{};
    id.Data1 = GetLE(p, 4);
    id.Data2 = WORD(GetLE(p + 4, 2));
    id.Data3 = WORD(GetLE(p + 6, 2));
    std::memcpy(id.Data4, p + 8, 8);
    return id;
}

} // namespace

CEfxInfo::CEfxInfo() = default;

CEfxInfo::~CEfxInfo() = default;

HRESULT CEfxInfo::InternalQueryInterface(REFIID riid, void** ppv)
{
    return CUnknownStandAlone::InternalQueryInterface(riid, ppv);
}

HRESULT CEfxInfo::GetData(void* buffer, DWORD* size)
{
    if (size == nullptr)
        return E_FAIL;
    const DWORD blobSize = DWORD(m_data.size());
    HRESULT hr = S_FALSE;
    if (!m_data.empty() && buffer != nullptr && *size >= blobSize) {
        std::memcpy(buffer, m_data.data(), blobSize);
        hr = S_OK;
    }
    *size = blobSize;
    return hr;
}

HRESULT CEfxInfo::SetData(const void* data, DWORD size)
{
    if (size == 0) {
        m_data.clear();
        return E_FAIL;
    }
    if (data == nullptr)
        return E_POINTER;
    try {
        std::vector<BYTE> blob(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
        m_data.swap(blob);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CEfxInfo::GetFlags(LONG* flags)
{
    if (flags == nullptr)
        return E_POINTER;
    *flags = m_flags;
    return S_OK;
}

HRESULT CEfxInfo::SetFlags(LONG flags)
{
    m_flags = flags;
    return S_OK;
}

void CEfxInfo::Init(const CCVString& name, const GUID* pluginId, int key)
{
    m_name = name;
    m_pluginId = pluginId ? *pluginId : GUID_NULL;
    m_key = key;
}

void CEfxInfo::CopyTo(const CEfxInfo* source, CEfxInfo* destination)
{
    if (source == nullptr || destination == nullptr || source == destination)
        return;
    destination->m_data = source->m_data; // the only step that can throw: first
    destination->m_key = source->m_key;
    destination->m_prevKey = source->m_prevKey;
    destination->m_name = source->m_name;
    destination->m_pluginId = source->m_pluginId;
    destination->m_flags = source->m_flags;
}

BOOL CEfxInfo::IsEqual(const CEfxInfo* a, const CEfxInfo* b)
{
    if (a == nullptr || b == nullptr)
        return a == b ? TRUE : FALSE;
    return a->m_key == b->m_key && IsEqualGUID(a->m_pluginId, b->m_pluginId) && a->m_flags == b->m_flags &&
                   a->m_name == b->m_name && a->m_data == b->m_data
               ? TRUE
               : FALSE;
}

void CEfxInfo::CommitPendingState()
{
    if (m_key != kNoKey) {
        m_prevKey = m_key;
        m_key = kNoKey;
    }
}

HRESULT CEfxInfo::WriteRecord(IArchive* archive) const
{
    if (archive == nullptr)
        return E_POINTER;
    BYTE header[kRecordHeaderSize] = {};
    PutLE(header, kRecordHeaderSize, 2);
    PutGuid(header + kOffPluginId, m_pluginId);
    PutLE(header + kOffKey, DWORD(m_key), 4);
    PutLE(header + kOffFlags, DWORD(m_flags), 4);
    PutLE(header + kOffBlobSize, DWORD(m_data.size()), 4);
    // The length field is informative only (readers stop at the 0 unit); a name too long for
    // it stores the largest value.
    PutLE(header + kOffNameUnits, DWORD(std::min(m_name.GetLength() + 1, 0xFFFF)), 2);
    try {
        archive->Write(header, kRecordHeaderSize);
        if (!m_data.empty())
            archive->Write(m_data.data(), UINT(m_data.size()));
    } catch (const CException&) {
        return E_FAIL;
    }
    return CvWriteStringChunkText(archive, m_name);
}

BOOL CEfxInfo::ReadRecord(IArchive* archive, DWORD chunkSize)
{
    if (archive == nullptr)
        return FALSE;
    try {
        // The header is taken by its own stored size, so a newer writer's longer header is
        // skipped past and the blob is found where that writer put it.
        BYTE header[kRecordHeaderSize] = {};
        UINT consumed = 0;
        if (!archive->ReadSizedRecord(header, kRecordHeaderSize, chunkSize, &consumed) || consumed < kMinHeaderBytes)
            return FALSE;
        DWORD left = chunkSize - consumed;

        const DWORD blobSize = GetLE(header + kOffBlobSize, 4);
        if (blobSize > left)
            return FALSE;
        std::vector<BYTE> blob;
        DWORD done = 0;
        while (done < blobSize) {
            const DWORD step = std::min(blobSize - done, kBlobReadStep);
            blob.resize(size_t(done) + step);
            UINT got = 0;
            archive->Read(blob.data() + done, step, &got);
            if (got != step)
                return FALSE; // the data ends inside the blob
            done += step;
        }
        left -= blobSize;

        // The name runs to its 0 unit; the stored length is not trusted. A name cut off by the
        // chunk's end keeps what was there.
        CCVString name;
        if (FAILED(CvReadStringChunkText(archive, left, name)))
            return FALSE;

        m_pluginId = GetGuid(header + kOffPluginId);
        m_prevKey = int(GetLE(header + kOffKey, 4));
        m_key = kNoKey;
        m_flags = LONG(GetLE(header + kOffFlags, 4));
        m_data.swap(blob);
        m_name = std::move(name);
        return TRUE;
    } catch (const CException&) {
        return FALSE;
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
}

ULONGLONG CEfxInfo::BytesLeftIn(CArchive& ar)
{
    CFile* file = ar.GetFile();
    if (!file)
        return ~ULONGLONG(0);
    try {
        ar.Flush(); // moves the file back over bytes the archive read ahead
        const ULONGLONG length = file->GetLength();
        const ULONGLONG position = file->GetPosition();
        return length > position ? length - position : 0;
    } catch (const CException&) {
        return ~ULONGLONG(0);
    }
}

void CEfxInfo::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << std::int32_t(m_key) << std::int32_t(m_prevKey) << std::int32_t(m_flags);
        ar.WriteString16(m_name.View());
        BYTE id[16];
        PutGuid(id, m_pluginId);
        ar.Write(id, sizeof id);
        ar << std::uint32_t(m_data.size());
        if (!m_data.empty())
            ar.Write(m_data.data(), UINT(m_data.size()));
        return;
    }

    std::int32_t key = 0, prevKey = 0, flags = 0;
    ar >> key >> prevKey >> flags;
    CCVString name(ar.ReadString16());
    BYTE id[16];
    ar.ReadExact(id, sizeof id);
    std::uint32_t blobSize = 0;
    ar >> blobSize;
    // The size is outside data: it must fit in what the archive still holds before anything
    // is allocated for it, and a blob that cannot be had fails the whole record (a record
    // without its blob would leave the stream out of step and look as if it had been read).
    if (blobSize > BytesLeftIn(ar))
        throw CArchiveException(CArchiveException::endOfFile, ar.GetFile() ? ar.GetFile()->GetFilePath() : std::string());
    std::vector<BYTE> blob;
    DWORD done = 0;
    while (done < blobSize) {
        const DWORD step = std::min<DWORD>(blobSize - done, kBlobReadStep);
        try {
            blob.resize(size_t(done) + step);
        } catch (const std::bad_alloc&) {
            throw CArchiveException(CArchiveException::genericException, ar.GetFile() ? ar.GetFile()->GetFilePath() : std::string());
        }
        ar.ReadExact(blob.data() + done, step);
        done += step;
    }

    m_key = key;
    m_prevKey = prevKey;
    m_flags = flags;
    m_name = std::move(name);
    m_pluginId = GetGuid(id);
    m_data.swap(blob);
}
