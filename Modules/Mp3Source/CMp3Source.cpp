#include "CMp3Source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Utf.h"
#include "WaveFormatExtensible.h"

namespace {

constexpr DWORD kSpeakerFrontLeft = 0x1;
constexpr DWORD kSpeakerFrontRight = 0x2;
constexpr DWORD kSpeakerFrontCenter = 0x4;

} // namespace

CMp3Source::CMp3Source() = default;

CMp3Source::~CMp3Source() = default;

HRESULT CMp3Source::InternalQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPcmReader)) {
        *ppv = static_cast<IPcmReader*>(this);
        AddRef();
        return S_OK;
    }
    return CUnknownStandAlone::InternalQueryInterface(riid, ppv);
}

HRESULT CMp3Source::Open(const WCHAR* path, BOOL forAnalysis)
{
    if (path == nullptr)
        return E_POINTER;
    Close();
    try {
        auto file = std::make_unique<CFile>();
        if (!file->Open(Utf16ToUtf8(path).c_str(), CFile::modeRead))
            return E_FAIL;
        return m_decoder.Open(std::move(file), forAnalysis != FALSE);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CMp3Source::GetFormat(WAVEFORMATEX* format, DWORD* bitsPerSecond)
{
    if (!m_decoder.IsOpen())
        return E_FAIL;
    if (format == nullptr)
        return E_POINTER;
    const WORD channels = m_decoder.GetChannels();
    const WORD blockAlign = WORD(channels * sizeof(float));
    WAVEFORMATEX plain{};
    plain.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    plain.nChannels = channels;
    plain.nSamplesPerSec = m_decoder.GetSampleRate();
    plain.nAvgBytesPerSec = m_decoder.GetSampleRate() * blockAlign;
    plain.nBlockAlign = blockAlign;
    plain.wBitsPerSample = 32;
    plain.cbSize = 0;
    if (format->cbSize == kWaveFormatExtensionBytes) {
        // The caller's record is the Format member that begins its WAVEFORMATEXTENSIBLE.
        WAVEFORMATEXTENSIBLE extensible{};
        extensible.Format = plain;
        extensible.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        extensible.Format.cbSize = kWaveFormatExtensionBytes;
        extensible.Samples.wValidBitsPerSample = 32;
        extensible.dwChannelMask = channels == 1 ? kSpeakerFrontCenter : kSpeakerFrontLeft | kSpeakerFrontRight;
        extensible.SubFormat = kWaveSubFormatIeeeFloat;
        *reinterpret_cast<WAVEFORMATEXTENSIBLE*>(format) = extensible;
    } else {
        *format = plain;
    }
    if (bitsPerSecond != nullptr)
        *bitsPerSecond = m_decoder.GetBitrate();
    return S_OK;
}

HRESULT CMp3Source::HasLength()
{
    return m_decoder.IsOpen() ? S_OK : S_FALSE;
}

HRESULT CMp3Source::GetLengthBytes(INT64* bytes)
{
    if (bytes == nullptr)
        return E_POINTER;
    *bytes = m_decoder.IsOpen() ? m_decoder.GetLength() * INT64(m_decoder.GetChannels() * sizeof(float)) : 0;
    return S_OK;
}

HRESULT CMp3Source::GetLengthFrames(INT64* frames)
{
    if (frames == nullptr)
        return E_POINTER;
    *frames = m_decoder.IsOpen() ? m_decoder.GetLength() : 0;
    return S_OK;
}

HRESULT CMp3Source::GetSampleRate(DWORD* rate)
{
    if (rate == nullptr)
        return E_POINTER;
    if (!m_decoder.IsOpen()) {
        *rate = 1;
        return E_FAIL;
    }
    *rate = m_decoder.GetSampleRate();
    return S_OK;
}

HRESULT CMp3Source::Read(void* buffer, INT64 bytePosition, DWORD byteCount)
{
    if (!m_decoder.IsOpen())
        return E_FAIL;
    if (buffer == nullptr && byteCount > 0)
        return E_POINTER;

    // Bytes before the stream are silence; reading starts at position 0.
    INT64 position = bytePosition;
    INT64 lead = 0;
    INT64 count = byteCount;
    if (position < 0) {
        count = INT64(byteCount) + position;
        if (count < 0)
            return E_FAIL;
        lead = -position;
        position = 0;
    }
    INT64 lengthBytes = 0;
    GetLengthBytes(&lengthBytes);
    if (position > lengthBytes)
        return E_FAIL;
    const bool cut = count > lengthBytes - position;
    if (cut)
        count = lengthBytes - position;

    BYTE* out = static_cast<BYTE*>(buffer);
    // Float silence is all zero bytes.
    if ((cut || lead > 0) && byteCount > 0)
        std::memset(out, 0, byteCount);
    if (count == 0)
        return S_OK;
    return ReadBytes(out + lead, position, count);
}

HRESULT CMp3Source::ReadBytes(BYTE* out, INT64 position, INT64 count)
{
    const INT64 blockAlign = INT64(m_decoder.GetChannels() * sizeof(float));
    BYTE frame[2 * sizeof(float)];
    // A part frame at the start and at the end go through one decoded frame; whole frames are
    // decoded straight into the caller's buffer.
    const INT64 headOffset = position % blockAlign;
    if (headOffset != 0) {
        const HRESULT hr = m_decoder.ReadFrames(position / blockAlign, 1, frame);
        if (FAILED(hr))
            return hr;
        const INT64 take = std::min(blockAlign - headOffset, count);
        std::memcpy(out, frame + headOffset, size_t(take));
        out += take;
        position += take;
        count -= take;
    }
    const INT64 whole = count / blockAlign;
    if (whole > 0) {
        const HRESULT hr = m_decoder.ReadFrames(position / blockAlign, whole, out);
        if (FAILED(hr))
            return hr;
        out += whole * blockAlign;
        position += whole * blockAlign;
        count -= whole * blockAlign;
    }
    if (count > 0) {
        const HRESULT hr = m_decoder.ReadFrames(position / blockAlign, 1, frame);
        if (FAILED(hr))
            return hr;
        std::memcpy(out, frame, size_t(count));
    }
    return S_OK;
}

HRESULT CMp3Source::Close()
{
    m_seekTable.clear();
    if (!m_decoder.IsOpen())
        return S_FALSE;
    m_decoder.Close();
    return S_OK;
}

HRESULT CMp3Source::GetSeekTable(BYTE* buffer, DWORD* size)
{
    if (size == nullptr)
        return E_POINTER;
    if (!m_decoder.IsOpen())
        return E_FAIL;
    if (m_seekTable.empty()) {
        const HRESULT hr = m_decoder.GetSeekTable(&m_seekTable);
        if (FAILED(hr))
            return hr;
    }
    if (m_seekTable.size() > 0xFFFFFFFFu)
        return E_FAIL;
    const DWORD need = DWORD(m_seekTable.size());
    if (buffer == nullptr) {
        *size = need;
        return S_OK;
    }
    if (*size < need) {
        *size = need;
        return E_INVALIDARG;
    }
    std::memcpy(buffer, m_seekTable.data(), need);
    *size = need;
    return S_OK;
}

HRESULT CMp3Source::NeedsSeekTable()
{
    const HRESULT hr = m_decoder.IsIndexComplete();
    if (FAILED(hr))
        return hr;
    return hr == S_OK ? S_FALSE : S_OK;
}

HRESULT CMp3Source::SetSeekTable(const BYTE* data, DWORD size)
{
    if (data == nullptr && size > 0)
        return E_POINTER;
    if (!m_decoder.IsOpen())
        return E_FAIL;
    if (data == nullptr)
        return E_INVALIDARG;
    return m_decoder.SetSeekTable(data, size);
}
