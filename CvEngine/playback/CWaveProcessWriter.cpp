/*
 * Finishes a recorded take while the base writer closes it. PostProcess decides whether a pass is
 * wanted and hands a failure of Finish to Close through SetPostProcessResult. Finish streams the
 * samples through float conversion, gate, gain and back into a second file, which replaces the
 * take only at the final Commit. Two offsets steer it: readPos for source bytes consumed, writePos
 * for bytes produced, which lags while the gate holds samples.
 */
#include "CWaveProcessWriter.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "CAtomicFileWriter.h"
#include "CNoiseGate.h"
#include "CPcmFmtConvertLite.h"
#include "CPcmFmtConverter.h"

CWaveProcessWriter::CWaveProcessWriter() = default;
CWaveProcessWriter::~CWaveProcessWriter() = default;

// Must be called before Close, which is when the values are read; they stay in force for later
// takes of the same object.
void CWaveProcessWriter::SetFinishOptions(BOOL maximize, BOOL noiseFilter, float levelA, float levelB)
{
    m_maximize = maximize;
    m_noiseFilter = noiseFilter;
    m_levelA = levelA;
    m_levelB = levelB;
}

float CWaveProcessWriter::MaximizeLevelForPeak(float peak)
{
    // The negated comparison also catches a NaN peak, which a plain peak <= 0 would let through to
    // log10.
    if (!(peak > 0.0f) || !std::isfinite(peak))
        return 0.0f;
    // Peak 0.5 is -6.02 dB, so the result is -5.02; Finish turns that into a gain of 1.78, and 0.5
    // x 1.78 = 0.891, which is -1 dB.
    return 20.0f * std::log10(peak) - kMaximizeTargetDb;
}

void CWaveProcessWriter::PostProcess()
{
    // Reset before the early return, so that a take without a pass does not report the previous
    // one's clips.
    m_clipCount = 0;
    if (!m_maximize && !m_noiseFilter)
        return;
    const HRESULT hr = Finish();
    if (FAILED(hr))
        SetPostProcessResult(hr);
}

HRESULT CWaveProcessWriter::Finish()
{
    const float gain = std::pow(10.0f, -m_levelA / 20.0f);
    CNoiseGate gate;
    gate.SetThreshold(m_levelB);

    const WAVEFORMATEX& fileFormat = m_format;
    // Both values are divisors further down.
    if (fileFormat.nChannels == 0 || fileFormat.nBlockAlign == 0)
        return S_FALSE;
    WAVEFORMATEX floatFormat = fileFormat;
    floatFormat.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    floatFormat.wBitsPerSample = 32;
    floatFormat.nBlockAlign = WORD(fileFormat.nChannels * 4);
    floatFormat.nAvgBytesPerSec = fileFormat.nSamplesPerSec * floatFormat.nBlockAlign;
    floatFormat.cbSize = 0;

    CPcmFmtConverter toFloat;
    CPcmFmtConvertLite fromFloat;
    if (!toFloat.SetInputFormat(&fileFormat) || !toFloat.SetOutputFormat(&floatFormat) ||
        !fromFloat.SetInputFormat(&floatFormat) || !fromFloat.SetOutputFormat(&fileFormat))
        return E_NOTIMPL;

    std::vector<BYTE> fileBytes;
    std::vector<float> samples;
    try {
        fileBytes.resize(kBufferBytes);
        samples.resize(kBufferBytes / sizeof(float));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }

    const ULONGLONG end = m_dataStart + GetBytesWritten();
    BYTE header[kHeaderBytes];
    if (!BuildHeader(end, header))
        return S_FALSE; // nothing recorded

    CAtomicFileWriter out;
    HRESULT hr = out.Open(m_path);
    if (FAILED(hr))
        return hr;
    // The pass keeps the number of samples, so the final sizes are known before any data is
    // written.
    if (FAILED(hr = out.Write(header, kHeaderBytes)))
        return hr;

    const DWORD channels = fileFormat.nChannels;
    const DWORD blockAlign = fileFormat.nBlockAlign;
    // Whole frames per block, no more than the float buffer holds, so each block converts
    // completely.
    const DWORD maxFrames = std::min<DWORD>(kBlockBytes / blockAlign, kBufferBytes / floatFormat.nBlockAlign);
    // With 16-bit stereo both limits give 262144 frames. With 8-bit mono the float buffer decides:
    // 524288 frames, half of kBlockBytes.
    const DWORD blockBytes = maxFrames * blockAlign;
    ULONGLONG readPos = m_dataStart;
    ULONGLONG writePos = m_dataStart;
    if (ULONGLONG(m_file.Seek(INT64(m_dataStart), 0)) != m_dataStart)
        return E_FAIL;
    // Runs on writePos, not readPos: once the source is used up, further rounds with n = 0 fetch
    // what the gate still holds.
    while (writePos < end) {
        ULONGLONG left = end - readPos;
        DWORD n = DWORD(left < blockBytes ? left : blockBytes);
        n -= n % blockAlign;
        int frames = 0;
        if (n > 0) {
            if (ULONGLONG(m_file.Seek(INT64(readPos), 0)) != readPos || m_file.Read(fileBytes.data(), n) != n)
                break; // the rest stays as recorded
            frames = toFloat.Convert(fileBytes.data(), n, samples.data(), kBufferBytes, FALSE);
            if (frames <= 0 || DWORD(frames) != n / blockAlign)
                return FAILED(toFloat.GetLastResult()) ? toFloat.GetLastResult() : E_FAIL;
        }
        int count = frames * int(channels);
        if (m_noiseFilter) {
            int given = 0;
            if (FAILED(hr = gate.Process(samples.data(), count, &given)))
                return hr;
            count = given;
            // Without this break writePos would stop advancing and the loop would not end.
            if (count == 0)
                break;
        } else if (count == 0) {
            break; // a partial frame at the end: copied as recorded below
        }
        // The gain comes after the gate, so the threshold applies to the levels as recorded.
        if (m_maximize) {
            for (int i = 0; i < count; ++i)
                samples[size_t(i)] *= gain;
        }
        // fileBytes can be reused as the output, since its contents are already in samples.
        const int outFrames = fromFloat.Convert(DWORD(count) * sizeof(float), samples.data(), fileBytes.data(), kBufferBytes);
        m_clipCount += fromFloat.GetLastClipCount();
        const DWORD outBytes = DWORD(outFrames) * blockAlign;
        if (outFrames * int(channels) != count)
            return E_FAIL;
        if (FAILED(hr = out.Write(fileBytes.data(), outBytes)))
            return hr;
        readPos += n;
        writePos += outBytes;
    }
    // What the pass did not reach is copied unchanged.
    while (writePos < end) {
        // Continues at writePos, so source and output offsets agree and samples still held by the
        // gate are taken from the recording.
        const ULONGLONG left = end - writePos;
        const DWORD n = DWORD(left < kBufferBytes ? left : kBufferBytes);
        if (ULONGLONG(m_file.Seek(INT64(writePos), 0)) != writePos || m_file.Read(fileBytes.data(), n) != n)
            return E_FAIL; // the take cannot be read back: keep it as it is
        if (FAILED(hr = out.Write(fileBytes.data(), n)))
            return hr;
        writePos += n;
    }
    return out.Commit(CAtomicFileWriter::CommitMode::ReplaceExisting);
}
