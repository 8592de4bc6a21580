// The IPcmReader shell shared by the decoder modules: format, length and byte-addressed reads
// over a decoder that turns the file into interleaved 32-bit float frames at the file's own
// rate and channel count (one or two) and reads any run of frames exactly.
//
// Decoder provides: IsOpen(), GetChannels() (WORD), GetSampleRate() (DWORD), GetBitrate()
// (DWORD), GetLength() (frames, INT64) and ReadFrames(INT64 first, INT64 count, void* out).
// The derived reader opens and closes the decoder and answers the seek-table operations.
//
// Threads: one thread at a time, as for every reader.
#pragma once

#include <algorithm>
#include <cstring>

#include "CUnknownStandAlone.h"
#include "IPcmReader.h"
#include "WaveFormatExtensible.h"

template <class Decoder>
class CDecodedPcmReader : public IPcmReader, public CUnknownStandAlone {
public:
    DECLARE_CV_STANDALONE_IUNKNOWN
    // IID_IUnknown and IID_IPcmReader.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;

    // IEEE float, 32 bits, the file's rate and channels (the extensible record when the
    // caller's cbSize is 22: subformat float, 32 valid bits, front left and right or front
    // centre). *bitsPerSecond: the compressed data's average bit rate. E_FAIL when not open,
    // E_POINTER for a NULL format.
    HRESULT GetFormat(WAVEFORMATEX* format, DWORD* bitsPerSecond) override;
    // S_OK when open, else S_FALSE.
    HRESULT HasLength() override;
    // 0 when not open. E_POINTER for NULL outs.
    HRESULT GetLengthBytes(INT64* bytes) override;
    HRESULT GetLengthFrames(INT64* frames) override;
    // E_FAIL (and *rate 1) when not open.
    HRESULT GetSampleRate(DWORD* rate) override;
    // As IPcmReader::Read; any byte position, not only frame starts. Bytes before the stream
    // and past its end are silence. E_FAIL also when the file cannot be read; E_POINTER for a
    // NULL buffer with a count.
    HRESULT Read(void* buffer, INT64 bytePosition, DWORD byteCount) override;

protected:
    CDecodedPcmReader() = default;
    ~CDecodedPcmReader() override = default;

    // Decodes bytes [position, position + count) of the stream (inside it) into out.
    HRESULT ReadBytes(BYTE* out, INT64 position, INT64 count);

    Decoder m_decoder;

private:
    static constexpr DWORD kSpeakerFrontLeft = 0x1;
    static constexpr DWORD kSpeakerFrontRight = 0x2;
    static constexpr DWORD kSpeakerFrontCenter = 0x4;
};

template <class Decoder>
HRESULT CDecodedPcmReader<Decoder>::GetFormat(WAVEFORMATEX* format, DWORD* bitsPerSecond)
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

template <class Decoder>
HRESULT CDecodedPcmReader<Decoder>::HasLength()
{
    return m_decoder.IsOpen() ? S_OK : S_FALSE;
}

template <class Decoder>
HRESULT CDecodedPcmReader<Decoder>::GetLengthBytes(INT64* bytes)
{
    if (bytes == nullptr)
        return E_POINTER;
    *bytes = m_decoder.IsOpen() ? m_decoder.GetLength() * INT64(m_decoder.GetChannels() * sizeof(float)) : 0;
    return S_OK;
}

template <class Decoder>
HRESULT CDecodedPcmReader<Decoder>::GetLengthFrames(INT64* frames)
{
    if (frames == nullptr)
        return E_POINTER;
    *frames = m_decoder.IsOpen() ? m_decoder.GetLength() : 0;
    return S_OK;
}

template <class Decoder>
HRESULT CDecodedPcmReader<Decoder>::GetSampleRate(DWORD* rate)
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

template <class Decoder>
HRESULT CDecodedPcmReader<Decoder>::Read(void* buffer, INT64 bytePosition, DWORD byteCount)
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

template <class Decoder>
HRESULT CDecodedPcmReader<Decoder>::ReadBytes(BYTE* out, INT64 position, INT64 count)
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

template <class Decoder>
HRESULT CDecodedPcmReader<Decoder>::InternalQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPcmReader)) {
        *ppv = static_cast<IPcmReader*>(this);
        AddRef();
        return S_OK;
    }
    return CUnknownStandAlone::InternalQueryInterface(riid, ppv);
}
