#include "CMixEngineSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "CCVFile.h"
#include "CEfxChain.h"
#include "CLocalCoCreate.h"
#include "CMixEvent.h"
#include "CPlotFile.h"
#include "CPlotFileManager.h"
#include "CWaveReader.h"
#include "IPcmReader.h"

namespace {

// {149F1A4E-544C-4A9F-8360-A48D648F9168}: the MP3 decoder module.
constexpr CLSID kClsidMp3Source = {0x149F1A4E, 0x544C, 0x4A9F, {0x83, 0x60, 0xA4, 0x8D, 0x64, 0x8F, 0x91, 0x68}};
// {D4BFD111-B995-411C-99AD-73953785DBB6}: the Windows Media file component's reader.
constexpr CLSID kClsidPcmReaderWma = {0xD4BFD111, 0xB995, 0x411C, {0x99, 0xAD, 0x73, 0x95, 0x37, 0x85, 0xDB, 0xB6}};

constexpr DWORD kEngineRate = 44100;
// What a resampler takes in before its first output.
constexpr int kPreRoll = CResampler::kHistoryLength + CResampler::kPolyphaseTaps;

// The place base + step x d in the resampler's fixed point (2^-25 frames; step in it too),
// held inside what the fixed point can carry (a place that far out reads only silence).
INT64 FixedPlace(LONGLONG baseFrame, INT64 step, LONGLONG d)
{
    constexpr __int128 kLimit = __int128(1) << 60;
    const __int128 x = __int128(baseFrame) * (INT64(1) << 25) + __int128(step) * d;
    return INT64(std::clamp<__int128>(x, -kLimit, kLimit));
}

bool FormatInRange(const WAVEFORMATEX& f)
{
    return f.nChannels >= 1 && f.nChannels <= CMixEngineSource::kMaxChannels && f.nBlockAlign >= 1 &&
           f.nBlockAlign <= CMixEngineSource::kMaxBlockAlign && f.nSamplesPerSec >= CMixEngineSource::kMinRate &&
           f.nSamplesPerSec <= CMixEngineSource::kMaxRate;
}

} // namespace

CMixEngineSource::CMixEngineSource() = default;

CMixEngineSource::~CMixEngineSource()
{
    Close();
    SetEfxChain(nullptr);
}

void CMixEngineSource::SetFile(const CCVString& path, int trackId, const CCVString& analysisPath)
{
    m_path = path;
    m_trackId = trackId;
    m_analysisPath = analysisPath;
    m_reopen = TRUE;
}

HRESULT CMixEngineSource::OpenReader()
{
    if (!CCVFile::Exists(m_path, TRUE))
        return E_FAIL;
    CCVString extension;
    CCVFile::GetExtension(m_path, extension);
    IPcmReader* reader = nullptr;
    if (extension == CCVString(u"wav")) {
        reader = new (std::nothrow) CWaveReader();
    } else if (extension == CCVString(u"mp3") || extension == CCVString(u"wma")) {
        // No COM apartment exists on this platform: the loader is called directly.
        void* pv = nullptr;
        const CLSID& clsid = extension == CCVString(u"mp3") ? kClsidMp3Source : kClsidPcmReaderWma;
        if (FAILED(g_localCoCreate.CreateInstance(clsid, IID_IPcmReader, &pv)))
            return E_FAIL;
        reader = static_cast<IPcmReader*>(pv);
    }
    if (reader == nullptr)
        return E_FAIL;
    if (FAILED(reader->Open(m_path.GetText(), FALSE)) || reader->HasLength() != S_OK) {
        reader->Close();
        reader->Release();
        return E_FAIL;
    }
    if (reader->NeedsSeekTable() == S_OK && !m_analysisPath.IsEmpty()) {
        CPlotFileManager manager;
        CPlotFile* file = nullptr;
        if (manager.OpenPlotFileAt(m_analysisPath, &file) && file != nullptr) {
            const DWORD size = file->GetSeekTableSize();
            // The size comes from a file: a table beyond 64 MB is not trusted.
            if (size > 0 && size <= (DWORD(64) << 20)) {
                BYTE* table = new (std::nothrow) BYTE[size];
                if (table != nullptr && file->ReadSeekTable(table, size))
                    reader->SetSeekTable(table, size);
                delete[] table;
            }
            manager.ClosePlotFile(file);
        }
    }
    m_pReader = reader;
    return S_OK;
}

HRESULT CMixEngineSource::Open(const WAVEFORMATEX& format)
{
    if (m_open)
        return S_FALSE;
    if (!m_reopen)
        return E_FAIL;
    WAVEFORMATEX output = format;
    if (!m_decodeConverter.SetOutputFormat(&output) || output.nChannels != 2 ||
        output.wFormatTag != WAVE_FORMAT_IEEE_FLOAT || output.nSamplesPerSec != kEngineRate) {
        m_reopen = FALSE;
        return E_FAIL;
    }
    Close();
    if (FAILED(OpenReader()))
        return E_FAIL;
    WAVEFORMATEX input{};
    INT64 bytes = 0;
    if (FAILED(m_pReader->GetFormat(&input, nullptr)) || FAILED(m_pReader->GetLengthBytes(&bytes)) || bytes < 0 ||
        !FormatInRange(input) || !m_decodeConverter.SetInputFormat(&input)) {
        m_reopen = FALSE;
        Close();
        return E_FAIL;
    }
    // The decode converter changes sample format and channels only; the rate is converted here
    // with a streaming resampler pair.
    output.nSamplesPerSec = input.nSamplesPerSec;
    output.nAvgBytesPerSec = output.nSamplesPerSec * output.nBlockAlign;
    m_decodeConverter.SetOutputFormat(&output);
    m_inputFormat = input;
    m_inputIsEngineFormat = input.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && input.nChannels == 2 &&
                            input.wBitsPerSample == 32 && input.nBlockAlign == 8 && input.nSamplesPerSec == kEngineRate;
    m_inputBytes = bytes;
    const LONGLONG inputFrames = bytes / input.nBlockAlign;
    const LONGLONG outputFrames = LONGLONG(double(inputFrames) * kEngineRate / input.nSamplesPerSec);
    m_streamBytes = outputFrames * 8;
    // At most a step of 4 input frames per output frame, plus the pre-roll.
    m_maxInputFrames = kBlockFrames * 4 + 2 * kPreRoll + 64;
    HRESULT hr = m_bank.Resize(m_streamBytes);
    if (SUCCEEDED(hr))
        hr = m_decodeConverter.ReserveScratch(DWORD(m_maxInputFrames) * 8);
    if (SUCCEEDED(hr) && (!m_readBuffer.Allocate(SIZE_T(m_maxInputFrames) * input.nBlockAlign) ||
                          !m_convertBuffer.Allocate(SIZE_T(m_maxInputFrames) * 8)))
        hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr) && input.nSamplesPerSec != kEngineRate && !m_decodeResamplersReady) {
        m_decodeResamplersReady = m_decodeResampler[0].Init(CPcmFmtConverter::kMinRatio, CPcmFmtConverter::kMaxRatio) &&
                                  m_decodeResampler[1].Init(CPcmFmtConverter::kMinRatio, CPcmFmtConverter::kMaxRatio);
        if (!m_decodeResamplersReady)
            hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        Close();
        return E_FAIL;
    }
    ResetDecodeStream();
    m_open = TRUE;
    return S_OK;
}

void CMixEngineSource::Close()
{
    m_open = FALSE;
    if (m_pReader != nullptr) {
        m_pReader->Close();
        m_pReader->Release();
        m_pReader = nullptr;
    }
    m_readBuffer.Free();
    m_convertBuffer.Free();
    ResetDecodeStream();
}

void CMixEngineSource::ResetDecodeStream()
{
    m_decodeNextBlock = -1;
    m_decodeNextInput = 0;
}

HRESULT CMixEngineSource::Prefetch(const WAVEFORMATEX& format, LONGLONG first, LONGLONG last, LONGLONG expiry)
{
    if (!m_open && FAILED(Open(format)))
        return E_FAIL;
    const LONGLONG blocks = m_bank.GetBlockCount();
    const LONGLONG b0 = std::max<LONGLONG>(0, first / kBlockFrames);
    const LONGLONG b1 = std::min<LONGLONG>(blocks - 1, last / kBlockFrames);
    for (LONGLONG b = b0; b <= b1; ++b) {
        if (SUCCEEDED(m_bank.Touch(b, expiry)))
            continue;
        // A block that cannot be decoded is not stored and reads as zeros.
        if (FAILED(DecodeBlock(b, expiry)))
            ++m_decodeFailures;
    }
    return S_OK;
}

HRESULT CMixEngineSource::ReadInput(LONGLONG firstFrame, int frames, void* into)
{
    // Reads input frames [firstFrame, firstFrame + frames) into the buffer (the read buffer
    // unless given); frames outside the file read as silence.
    const WORD align = m_inputFormat.nBlockAlign;
    BYTE* buffer = static_cast<BYTE*>(into != nullptr ? into : m_readBuffer.m_pData);
    const LONGLONG total = m_inputBytes / align;
    LONGLONG from = firstFrame;
    int done = 0;
    if (from < 0) {
        done = int(std::min<LONGLONG>(frames, -from));
        std::memset(buffer, m_inputFormat.wBitsPerSample == 8 ? 0x80 : 0, size_t(done) * align);
        from += done;
    }
    const int inside = int(std::max<LONGLONG>(0, std::min<LONGLONG>(frames - done, total - from)));
    if (inside > 0) {
        if (FAILED(m_pReader->Read(buffer + size_t(done) * align, from * align, DWORD(inside) * align)))
            return E_FAIL;
        done += inside;
    }
    if (done < frames)
        std::memset(buffer + size_t(done) * align, m_inputFormat.wBitsPerSample == 8 ? 0x80 : 0,
                    size_t(frames - done) * align);
    return S_OK;
}

HRESULT CMixEngineSource::DecodeBlock(LONGLONG block, LONGLONG expiry)
{
    // The block is decoded straight into the pages it will live in.
    CSmartPtr<CPcmBankSlot> slot(new (std::nothrow) CPcmBankSlot());
    if (!slot || FAILED(slot->Reserve(DWORD(CPcmBank::kBlockBytes))))
        return E_FAIL;
    float* out = static_cast<float*>(slot->GetWritableData());
    slot->SetExpiry(expiry);
    const WORD align = m_inputFormat.nBlockAlign;
    if (m_inputFormat.nSamplesPerSec == kEngineRate) {
        if (m_inputIsEngineFormat) // nothing to convert: read straight into the block
            return SUCCEEDED(ReadInput(block * kBlockFrames, kBlockFrames, out)) ? m_bank.SetSlot(block, slot) : E_FAIL;
        if (FAILED(ReadInput(block * kBlockFrames, kBlockFrames)))
            return E_FAIL;
        const int frames = m_decodeConverter.Convert(m_readBuffer.m_pData, DWORD(kBlockFrames) * align, out,
                                                     DWORD(CPcmBank::kBlockBytes), FALSE);
        if (frames != kBlockFrames)
            return E_FAIL;
        return m_bank.SetSlot(block, slot);
    }

    // Rate conversion: output frame o sounds the input at o x step, exactly (in the resampler's
    // fixed point). A block that continues the previous one feeds the resamplers just the input
    // the next 8192 outputs need; any other starts them at the block's exact place.
    const double ratio = double(kEngineRate) / double(m_inputFormat.nSamplesPerSec);
    LONGLONG firstInput = m_decodeNextInput;
    if (block != m_decodeNextBlock) {
        const INT64 step = CResampler::FixedStep(m_decodeResampler[0].StepForRatio(ratio));
        INT64 phase = 0;
        CResampler::StartPlace(FixedPlace(0, step, block * kBlockFrames), &firstInput, &phase);
        m_decodeResampler[0].Start(phase);
        m_decodeResampler[1].Start(phase);
    }
    m_decodeNextBlock = -1; // until this block is whole
    const int needed = std::min(m_decodeResampler[0].GetInputFramesNeeded(ratio, kBlockFrames), m_maxInputFrames);
    if (FAILED(ReadInput(firstInput, needed)))
        return E_FAIL;
    float* converted = static_cast<float*>(m_convertBuffer.m_pData);
    const int frames = needed > 0 ? m_decodeConverter.Convert(m_readBuffer.m_pData, DWORD(needed) * align, converted,
                                                              DWORD(m_maxInputFrames) * 8, FALSE)
                                  : 0;
    if (frames != needed)
        return E_FAIL;
    int produced = 0;
    for (int c = 0; c < 2; ++c)
        produced = m_decodeResampler[c].Process(ratio, converted + c, frames, 2, FALSE, out + c, kBlockFrames, 2);
    if (produced != kBlockFrames)
        return E_FAIL;
    m_decodeNextBlock = block + 1;
    m_decodeNextInput = firstInput + needed;
    return m_bank.SetSlot(block, slot);
}

int CMixEngineSource::ReadFrames(float* buffer, int frames, LONGLONG first, int available)
{
    const int n = std::max(0, std::min(frames, available));
    int done = 0;
    if (first < 0) {
        done = int(std::min<LONGLONG>(n, -first));
        std::memset(buffer, 0, size_t(done) * 8);
    }
    if (done < n)
        m_bank.Read(reinterpret_cast<BYTE*>(buffer + size_t(done) * 2), DWORD(n - done) * 8, (first + done) * 8);
    return n;
}

CMixEngineSource::TEMPO_STREAM* CMixEngineSource::TempoStreamFor(const CMixEvent& ev, LONGLONG t0)
{
    const ULONGLONG serial = ev.m_serial.Get();
    TEMPO_STREAM* chosen = nullptr;
    TEMPO_STREAM* oldest = &m_tempo[0];
    for (TEMPO_STREAM& stream : m_tempo) {
        if (stream.eventSerial == serial)
            chosen = &stream;
        if (stream.lastUse < oldest->lastUse)
            oldest = &stream;
    }
    // The segment's own stream when it has one, else the one unused longest. Unless it goes on
    // at t0, it starts again at its exact place.
    if (chosen == nullptr)
        chosen = oldest;
    if (chosen->eventSerial != serial || chosen->nextSample != t0)
        chosen->eventSerial = 0;
    chosen->lastUse = ++m_tempoUses;
    return chosen;
}

int CMixEngineSource::RenderResampled(const CMixEvent& ev, LONGLONG t0, int frames, float* out, float* work,
                                      float* scratch, int workFrames)
{
    if (!m_tempoReady.load(std::memory_order_acquire)) {
        std::memset(out, 0, size_t(frames) * 8); // not prepared yet: silence
        return 0;
    }
    const double step = std::clamp(ev.EffectiveRatio(), CPcmFmtConverter::kMinRatio, CPcmFmtConverter::kMaxRatio);
    const double ratio = 1.0 / step;
    if (ev.m_reverse) {
        // Backwards with a tempo change: linear interpolation between the decoded frames.
        const double x0 = double(ev.m_sourceStart) - step * double(t0 - ev.m_anchor);
        const LONGLONG lo = LONGLONG(std::floor(x0 - step * (frames - 1))) - 1;
        const int n = std::min(workFrames, int(LONGLONG(std::floor(x0)) - lo + 2));
        ReadFrames(work, n, lo, n);
        for (int k = 0; k < frames; ++k) {
            const double x = x0 - step * k - double(lo);
            const int i = std::clamp(int(std::floor(x)), 0, n - 2);
            const float f = float(x - i);
            out[2 * k] = work[2 * i] + f * (work[2 * i + 2] - work[2 * i]);
            out[2 * k + 1] = work[2 * i + 1] + f * (work[2 * i + 3] - work[2 * i + 1]);
        }
        return frames;
    }
    TEMPO_STREAM& stream = *TempoStreamFor(ev, t0);
    CResampler* resampler = stream.resampler;
    const double resamplerStep = resampler[0].StepForRatio(ratio);
    if (resamplerStep == 1.0) {
        // So close to 1 that the resampler would bypass: the frames as they are.
        stream.eventSerial = 0;
        return ReadFrames(out, frames, ev.SourceFrameAt(t0), frames);
    }
    LONGLONG firstInput = stream.nextInput;
    if (stream.eventSerial != ev.m_serial.Get()) {
        // Sample t sounds source frame source start + step x (t - anchor), in the fixed point the
        // resampler steps in, so this start continues exactly where an earlier one would be.
        const INT64 x = FixedPlace(ev.m_sourceStart, CResampler::FixedStep(resamplerStep), t0 - ev.m_anchor);
        INT64 phase = 0;
        CResampler::StartPlace(x, &firstInput, &phase);
        resampler[0].Start(phase);
        resampler[1].Start(phase);
        stream.eventSerial = ev.m_serial.Get();
    }
    const int outputs = std::min(frames, workFrames);
    const int needed = std::min(resampler[0].GetInputFramesNeeded(ratio, outputs), workFrames);
    ReadFrames(work, needed, firstInput, needed);
    int produced = 0;
    for (int c = 0; c < 2; ++c)
        produced = resampler[c].Process(ratio, work + c, needed, 2, FALSE, scratch + c, outputs, 2);
    const int usable = std::max(0, std::min(frames, produced));
    std::memcpy(out, scratch, size_t(usable) * 8);
    if (usable < frames)
        std::memset(out + size_t(usable) * 2, 0, size_t(frames - usable) * 8);
    stream.nextSample = t0 + frames;
    stream.nextInput = firstInput + needed;
    if (usable < frames)
        stream.eventSerial = 0; // short of input room: the next block starts afresh
    return frames;
}

HRESULT CMixEngineSource::PrepareTempo()
{
    if (m_tempoReady.load(std::memory_order_acquire))
        return S_OK;
    for (TEMPO_STREAM& stream : m_tempo)
        for (CResampler& r : stream.resampler)
            if (!r.Init(CPcmFmtConverter::kMinRatio, CPcmFmtConverter::kMaxRatio))
                return E_OUTOFMEMORY;
    // Published whole: the output thread uses the streams only once it sees the flag.
    m_tempoReady.store(TRUE, std::memory_order_release);
    return S_OK;
}

LONG CMixEngineSource::TryClaim()
{
    LONG expected = MIXSOURCE_IDLE;
    return m_state.compare_exchange_strong(expected, MIXSOURCE_PREPARED) ? 0 : 1;
}

LONG CMixEngineSource::TryClaimOrRevive()
{
    if (TryClaim() == 0)
        return 0;
    LONG expected = MIXSOURCE_RELEASED;
    m_state.compare_exchange_strong(expected, MIXSOURCE_PLAYING);
    return 1;
}

void CMixEngineSource::Activate()
{
    m_state.store(MIXSOURCE_PLAYING);
}

void CMixEngineSource::Retire()
{
    LONG expected = MIXSOURCE_PLAYING;
    if (m_state.compare_exchange_strong(expected, MIXSOURCE_RELEASED))
        m_bank.ReleaseAll();
}

void CMixEngineSource::RetireNow()
{
    m_bank.ReleaseAll();
    m_state.store(MIXSOURCE_RELEASED);
}

LONG CMixEngineSource::TryReset()
{
    LONG expected = MIXSOURCE_RELEASED;
    return m_state.compare_exchange_strong(expected, MIXSOURCE_IDLE) ? 0 : 1;
}

void CMixEngineSource::SetEfxChain(CEfxChain* chain)
{
    if (chain != nullptr)
        chain->AddRef();
    CEfxChain* old = nullptr;
    {
        // Waits for a render-side call through the old chain to end.
        CSingleThreadLock lock(&m_efxToken);
        old = m_pEfxChain;
        m_pEfxChain = chain;
    }
    // The release (possibly the last one, with the host's teardown) happens here, on the
    // caller's thread, never inside the render path.
    if (old != nullptr)
        old->Release();
}

void CMixEngineSource::ProcessEffects(float* block, int frames, int discontinuity, float tempoBpm, double musicalPosition)
{
    // Never waits: while the chain is being exchanged the block passes unchanged.
    if (!m_efxToken.TryLock())
        return;
    if (m_pEfxChain != nullptr)
        m_pEfxChain->Process(block, frames, discontinuity, tempoBpm, musicalPosition);
    m_efxToken.Unlock();
}

void CMixEngineSource::SetEffectParameter(int instance, int index, float value)
{
    if (!m_efxToken.TryLock())
        return;
    if (m_pEfxChain != nullptr)
        m_pEfxChain->SetParameter(instance, index, value);
    m_efxToken.Unlock();
}

CMixTrack::CMixTrack()
{
    m_source.CreateNew();
}

CMixTrack::~CMixTrack()
{
    if (m_source)
        m_source->RetireNow();
}

void CMixTrack::SetFile(const CCVString& path, int trackId, const CCVString& analysisPath)
{
    m_path = path;
    m_analysisPath = analysisPath;
    if (m_source)
        m_source->SetFile(path, trackId, analysisPath);
}

HRESULT CMixTrack::GetSource(CSmartPtr<CMixEngineSource>* out) const
{
    if (out == nullptr)
        return E_POINTER;
    *out = m_source;
    return m_source ? S_OK : E_FAIL;
}

void CMixTrack::SetEfxChain(CEfxChain* chain)
{
    if (m_source)
        m_source->SetEfxChain(chain);
}

BOOL CMixTrack::IsDifferentFile(const CCVString& path, const CCVString& analysisPath) const
{
    return !(path == m_path) || !(analysisPath == m_analysisPath);
}
