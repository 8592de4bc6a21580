#include "CWaveReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "CCVString.h"
#include "CRegularFile.h"
#include "CRiffFile.h"
#include "Interlocked.h"
#include "RefCount.h"
#include "RiffTypes.h"

namespace {

constexpr DWORD kFormWave = CvFourCC("WAVE");
constexpr DWORD kChunkFmt = CvFourCC("fmt ");
constexpr DWORD kChunkData = CvFourCC("data");
constexpr ULONGLONG kMax32 = 0xFFFFFFFFull;

WORD GetLE16(const BYTE* p)
{
    return WORD(p[0] | p[1] << 8);
}

DWORD GetLE32(const BYTE* p)
{
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

// The stored record, field by field; bytes the chunk did not hold are zero.
WAVEFORMATEXTENSIBLE ParseFormat(const BYTE (&raw)[kWaveFormatExtensibleBytes])
{
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = GetLE16(raw + 0);
    f.Format.nChannels = GetLE16(raw + 2);
    f.Format.nSamplesPerSec = GetLE32(raw + 4);
    f.Format.nAvgBytesPerSec = GetLE32(raw + 8);
    f.Format.nBlockAlign = GetLE16(raw + 12);
    f.Format.wBitsPerSample = GetLE16(raw + 14);
    f.Format.cbSize = GetLE16(raw + 16);
    f.Samples.wValidBitsPerSample = GetLE16(raw + 18);
    f.dwChannelMask = GetLE32(raw + 20);
    f.SubFormat = GuidFromBytes(raw + 24);
    return f;
}

bool IsPcmBits(WORD bits)
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool IsFloatBits(WORD bits)
{
    return bits == 32 || bits == 64;
}

// The formats the engine's sample conversion handles, with a block align that matches them,
// so that byte positions at multiples of nBlockAlign are frame starts.
bool IsSupportedFormat(const WAVEFORMATEXTENSIBLE& f, DWORD fmtBytes)
{
    const WAVEFORMATEX& w = f.Format;
    if (w.nChannels == 0 || w.nSamplesPerSec == 0 || w.nBlockAlign == 0)
        return false;
    const WORD bits = w.wBitsPerSample;
    switch (w.wFormatTag) {
    case WAVE_FORMAT_PCM:
        if (!IsPcmBits(bits))
            return false;
        break;
    case WAVE_FORMAT_IEEE_FLOAT:
        if (!IsFloatBits(bits))
            return false;
        break;
    case WAVE_FORMAT_EXTENSIBLE:
        if (fmtBytes < kWaveFormatExtensibleBytes || w.cbSize < kWaveFormatExtensionBytes)
            return false;
        if (f.Samples.wValidBitsPerSample > bits)
            return false;
        if (f.SubFormat == kWaveSubFormatPcm) {
            if (!IsPcmBits(bits))
                return false;
        } else if (f.SubFormat == kWaveSubFormatIeeeFloat) {
            if (!IsFloatBits(bits))
                return false;
        } else {
            return false;
        }
        break;
    default:
        return false;
    }
    return DWORD(w.nBlockAlign) == DWORD(w.nChannels) * (bits / 8u);
}

} // namespace

CWaveReader::CWaveReader()
{
    m_count = 1;
}

CWaveReader::~CWaveReader()
{
    if (m_pFile) {
        // Reading never leaves anything to flush: closing cannot lose data.
        m_pFile->Abort();
    }
}

HRESULT CWaveReader::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv != nullptr)
        *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CWaveReader::AddRef()
{
    return ULONG(CvRefCountIncrement(&m_count));
}

ULONG CWaveReader::Release()
{
    const LONG count = InterlockedDecrement(&m_count);
    if (count == 0)
        delete this;
    return ULONG(count);
}

HRESULT CWaveReader::Open(const WCHAR* path, BOOL forAnalysis)
{
    if (path == nullptr)
        return E_POINTER;
    if (m_pFile)
        return E_FAIL;
    HRESULT hr = E_FAIL;
    try {
        // Our own handle for the data reads; the RIFF index reads through its own.
        auto file = std::make_unique<CRegularFile>();
        CRiffFile riff;
        if (file->Open(path, CFile::modeRead) && riff.Open(CCVString(path), TRUE, nullptr))
            hr = OpenFrom(std::move(file), riff);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (const std::exception&) {
        hr = E_FAIL;
    }
    return FinishOpen(hr);
}

HRESULT CWaveReader::OpenMemory(const BYTE* data, UINT size)
{
    if (data == nullptr && size > 0)
        return E_POINTER;
    if (m_pFile)
        return E_FAIL;
    HRESULT hr = E_FAIL;
    try {
        // Both memory files are only read from: the block is never written through them.
        BYTE* block = const_cast<BYTE*>(data);
        auto file = std::make_unique<CMemFile>(block, size, 0);
        CRiffFile riff;
        if (riff.OpenMemory(block, size))
            hr = OpenFrom(std::move(file), riff);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (const std::exception&) {
        hr = E_FAIL;
    }
    return FinishOpen(hr);
}

HRESULT CWaveReader::FinishOpen(HRESULT hr)
{
    if (FAILED(hr)) {
        // Nothing of a file that did not open may show through the getters.
        m_pFile.reset();
        m_pIoBuffer.reset();
        m_bufferStart = 0;
        m_bufferBytes = 0;
        m_format = {};
        m_lengthBytes = 0;
        m_dataOffset = 0;
        m_8bit = FALSE;
        m_open = FALSE;
    }
    return hr;
}

HRESULT CWaveReader::OpenFrom(std::unique_ptr<CFile> file, CRiffFile& riff)
{
    // The reader holds the file from here on; FinishOpen drops it again if the open fails.
    m_pFile = std::move(file);
    m_pIoBuffer.reset(new (std::nothrow) BYTE[kIoBufferBytes]);
    if (!m_pIoBuffer)
        return E_OUTOFMEMORY;
    m_bufferStart = 0;
    m_bufferBytes = 0;

    BYTE head[12];
    if (FAILED(ReadFileBytes(0, head, sizeof head)))
        return E_FAIL;
    if (GetLE32(head) != kRiffIdRiff || GetLE32(head + 8) != kFormWave)
        return E_FAIL;

    // The first "fmt " chunk of the form, then the first "data" chunk after it: the data
    // cannot be understood before its format.
    int ordinal = 0;
    DWORD id = 0;
    bool found = false;
    for (; !found && riff.GetChildId(ordinal, &id); ++ordinal)
        found = id == kChunkFmt && IsChunk(riff, ordinal, kChunkFmt);
    if (!found)
        return E_FAIL;
    --ordinal;
    const HRESULT hr = ReadFormatChunk(riff, ordinal);
    if (FAILED(hr))
        return hr;
    m_8bit = m_format.Format.wBitsPerSample == 8 ? TRUE : FALSE;

    found = false;
    for (++ordinal; !found && riff.GetChildId(ordinal, &id); ++ordinal)
        found = id == kChunkData && IsChunk(riff, ordinal, kChunkData);
    if (!found)
        return E_FAIL;
    --ordinal;
    int index = -1;
    RIFF_CHUNKITEM item{};
    if (!riff.FindChild(ordinal, &index) || !riff.GetEntry(index, &item))
        return E_FAIL;
    const ULONGLONG dataOffset = ULONGLONG(item.offset) + 8;
    if (dataOffset > kMax32)
        return E_FAIL;
    // item.size is already cut back to the form and to the end of the file; a trailing part
    // frame of a truncated file is dropped so that the length is whole frames.
    const WORD blockAlign = m_format.Format.nBlockAlign;
    m_dataOffset = DWORD(dataOffset);
    m_lengthBytes = INT64(item.size - item.size % blockAlign);
    m_open = TRUE;
    return S_OK;
}

bool CWaveReader::IsChunk(CRiffFile& riff, int ordinal, DWORD id)
{
    // The table gives a list's type in place of its id: only the header tells a chunk from a
    // list of the same type.
    int index = -1;
    RIFF_CHUNKITEM item{};
    if (!riff.FindChild(ordinal, &index) || !riff.GetEntry(index, &item))
        return false;
    BYTE header[4];
    if (FAILED(ReadFileBytes(item.offset, header, sizeof header)))
        return false;
    return GetLE32(header) == id;
}

HRESULT CWaveReader::ReadFormatChunk(CRiffFile& riff, int ordinal)
{
    IArchive* archive = nullptr;
    DWORD size = 0;
    if (!riff.OpenChunk(ordinal, &archive, &size))
        return E_FAIL;
    BYTE raw[kWaveFormatExtensibleBytes] = {};
    const UINT want = std::min<UINT>(size, sizeof raw);
    UINT got = 0;
    if (!archive->Read(raw, want, &got) || got != want)
        return E_FAIL;
    riff.CloseChunk();

    WAVEFORMATEXTENSIBLE format = ParseFormat(raw);
    if (!IsSupportedFormat(format, size))
        return E_FAIL;
    if (format.Format.wFormatTag != WAVE_FORMAT_EXTENSIBLE) {
        // Whatever follows the classic header of a plain format means nothing: do not hand it
        // out as an extension.
        format.Format.cbSize = 0;
        format.Samples.wValidBitsPerSample = 0;
        format.dwChannelMask = 0;
        format.SubFormat = GUID_NULL;
    }
    // Writers get the average rate wrong often enough; it follows from the other fields.
    const ULONGLONG avgBytes = ULONGLONG(format.Format.nSamplesPerSec) * format.Format.nBlockAlign;
    if (avgBytes > kMax32)
        return E_FAIL;
    format.Format.nAvgBytesPerSec = DWORD(avgBytes);
    m_format = format;
    return S_OK;
}

HRESULT CWaveReader::GetFormat(WAVEFORMATEX* format, DWORD* bitsPerSecond)
{
    if (!m_open)
        return E_FAIL;
    if (format == nullptr)
        return E_POINTER;
    if (format->cbSize == kWaveFormatExtensionBytes) {
        // The caller's record is the Format member that begins its WAVEFORMATEXTENSIBLE.
        *reinterpret_cast<WAVEFORMATEXTENSIBLE*>(format) = m_format;
    } else {
        *format = m_format.Format;
        format->cbSize = 0;
        if (m_format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
            if (m_format.SubFormat == kWaveSubFormatPcm)
                format->wFormatTag = WAVE_FORMAT_PCM;
            else if (m_format.SubFormat == kWaveSubFormatIeeeFloat)
                format->wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        }
    }
    if (bitsPerSecond != nullptr)
        *bitsPerSecond = m_format.Format.nAvgBytesPerSec * 8u;
    return m_format.Format.nBlockAlign != 0 ? S_OK : E_FAIL;
}

HRESULT CWaveReader::Read(void* buffer, INT64 bytePosition, DWORD byteCount)
{
    if (!m_open)
        return E_FAIL;
    if (buffer == nullptr && byteCount > 0)
        return E_POINTER;

    // Bytes before the data are silence; reading starts at data position 0.
    INT64 position = bytePosition;
    INT64 lead = 0;
    INT64 count = byteCount;
    if (position < 0) {
        count = INT64(byteCount) + position;
        if (count < 0)
            return E_FAIL;
        lead = -position; // at most byteCount: no overflow
        position = 0;
    }
    // File offsets and the end of the read are 32-bit, as in the format.
    if (ULONGLONG(m_dataOffset) + ULONGLONG(position) > kMax32)
        return E_FAIL;
    if (ULONGLONG(position) + ULONGLONG(count) > kMax32)
        return E_FAIL;
    bool cut = false;
    if (position + count > m_lengthBytes) {
        count = m_lengthBytes - position;
        if (count < 0)
            return E_FAIL;
        cut = true;
    }

    BYTE* out = static_cast<BYTE*>(buffer);
    if ((cut || lead > 0) && byteCount > 0)
        std::memset(out, m_8bit ? 0x80 : 0, byteCount);
    if (count == 0)
        return S_OK;
    return ReadFileBytes(ULONGLONG(m_dataOffset) + ULONGLONG(position), out + lead, UINT(count));
}

HRESULT CWaveReader::Close()
{
    return S_FALSE;
}

HRESULT CWaveReader::ReadFileBytes(ULONGLONG offset, BYTE* buffer, UINT count)
{
    try {
        while (count > 0) {
            if (offset >= m_bufferStart && offset < m_bufferStart + m_bufferBytes) {
                const ULONGLONG skip = offset - m_bufferStart;
                const UINT take = UINT(std::min<ULONGLONG>(count, m_bufferBytes - skip));
                std::memcpy(buffer, m_pIoBuffer.get() + skip, take);
                buffer += take;
                offset += take;
                count -= take;
                continue;
            }
            m_pFile->Seek(LONGLONG(offset), CFile::begin);
            if (count >= kIoBufferBytes) {
                // A block as large as the buffer gains nothing from passing through it.
                return m_pFile->Read(buffer, count) == count ? S_OK : E_FAIL;
            }
            m_bufferBytes = 0;
            m_bufferStart = offset;
            const UINT got = m_pFile->Read(m_pIoBuffer.get(), kIoBufferBytes);
            if (got == 0)
                return E_FAIL; // the file ends before the bytes it said it holds
            m_bufferBytes = got;
        }
        return S_OK;
    } catch (const std::exception&) {
        m_bufferBytes = 0;
        return E_FAIL;
    }
}
