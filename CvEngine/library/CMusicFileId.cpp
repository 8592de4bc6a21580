#include "CMusicFileId.h"

#include <sys/stat.h>

#include "CCVFile.h"
#include "CCVString.h"
#include "PathHelpers.h"

namespace {

constexpr INT64 kFirstBlockAfterTag = 4000;
constexpr DWORD kId3HeaderBytes = 10;

UINT64 ReadLe64(const BYTE* p)
{
    UINT64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

void WriteLe64(UINT64 value, BYTE* p)
{
    for (int i = 0; i < 8; ++i) {
        p[i] = BYTE(value & 0xFF);
        value >>= 8;
    }
}

// The size field of an ID3v2 header of version 2-4 at the start of the file (the header's own
// 10 bytes not counted), else 0. The size is read as a syncsafe integer (7 bits a byte), as the
// ids stored by earlier versions of the system were computed.
INT64 LeadingTagSize(CCVFile& file)
{
    BYTE header[kId3HeaderBytes];
    if (file.Read(header, kId3HeaderBytes) != kId3HeaderBytes)
        return 0;
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3')
        return 0;
    if (header[3] < 2 || header[3] > 4)
        return 0;
    return (INT64(header[6] & 0x7F) << 21) | (INT64(header[7] & 0x7F) << 14) |
           (INT64(header[8] & 0x7F) << 7) | INT64(header[9] & 0x7F);
}

// Folds the block at offset when all its bytes lie inside the file; TRUE when it was folded.
bool FoldAt(CCVFile& file, INT64 length, INT64 offset, UINT64* first, UINT64* second)
{
    if (offset < 0 || offset > length - INT64(CMusicFileId::kBlockBytes))
        return false;
    if (file.Seek(offset, 0) != offset)
        return false;
    BYTE block[CMusicFileId::kBlockBytes];
    if (file.Read(block, CMusicFileId::kBlockBytes) != CMusicFileId::kBlockBytes)
        return false;
    CMusicFileId::FoldBlock(block, first, second);
    return true;
}

} // namespace

CMusicFileId::CMusicFileId() = default;

HRESULT CMusicFileId::GetId(UINT64* low, UINT64* high)
{
    if (!low || !high)
        return E_POINTER;
    *low = m_low;
    *high = m_high;
    return S_OK;
}

HRESULT CMusicFileId::SetId(UINT64 low, UINT64 high)
{
    m_low = low;
    m_high = high;
    return S_OK;
}

BOOL CMusicFileId::IsSet() const
{
    return (m_low | m_high) != 0 ? TRUE : FALSE;
}

void CMusicFileId::SetBytes(const BYTE* id16)
{
    if (!id16)
        return;
    m_low = ReadLe64(id16);
    m_high = ReadLe64(id16 + 8);
}

int CMusicFileId::GetBytes(BYTE* out16) const
{
    if (!out16)
        return 0;
    WriteLe64(m_low, out16);
    WriteLe64(m_high, out16 + 8);
    return 1;
}

void CMusicFileId::CopyTo(CMusicFileId* target) const
{
    if (target) {
        target->m_low = m_low;
        target->m_high = m_high;
    }
}

HRESULT CMusicFileId::CopyFrom(IMusicFileId* source)
{
    if (!source)
        return E_POINTER;
    UINT64 low = 0;
    UINT64 high = 0;
    const HRESULT hr = source->GetId(&low, &high);
    if (FAILED(hr))
        return hr;
    m_low = low;
    m_high = high;
    return hr;
}

HRESULT CMusicFileId::CopyToInterface(IMusicFileId* target) const
{
    if (!target)
        return E_POINTER;
    return target->SetId(m_low, m_high);
}

BOOL CMusicFileId::IsEqual(const CMusicFileId& other) const
{
    return m_low == other.m_low && m_high == other.m_high ? TRUE : FALSE;
}

void CMusicFileId::FoldBlock(const BYTE* block, UINT64* first, UINT64* second)
{
    for (DWORD word = 0; word < kBlockBytes / 8; ++word) {
        const UINT64 value = ReadLe64(block + word * 8);
        if (word % 2 == 0)
            *first ^= value;
        else
            *second ^= value;
    }
}

BOOL CMusicFileId::ComputeFromFile(const CCVString& path)
{
    // Only a regular file has content to identify; opening a FIFO would wait for a writer.
    struct stat st {};
    if (stat(CvPath::ToOsPath(path.View()).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return FALSE;
    CCVFile file;
    if (file.Open(path, CCVFile::modeRead) != 0)
        return FALSE;
    const INT64 length = file.GetLength();
    const INT64 tagSize = LeadingTagSize(file);

    UINT64 first = 0;
    UINT64 second = 0;
    int folded = 0;
    folded += FoldAt(file, length, tagSize + kFirstBlockAfterTag, &first, &second);
    folded += FoldAt(file, length, (length - tagSize) / 2, &first, &second);
    // Silence (or blocks that cancel out) would give the unset id: fold three more blocks.
    if (folded > 0 && first == 0 && second == 0) {
        const INT64 third = (length - tagSize) / 3;
        folded += FoldAt(file, length, 0, &first, &second);
        folded += FoldAt(file, length, third, &first, &second);
        folded += FoldAt(file, length, 2 * third, &first, &second);
    }
    if (folded == 0)
        return FALSE;
    m_low = first;
    m_high = second;
    return TRUE;
}
