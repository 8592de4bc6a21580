// The track analysis driver: one music file from its reader to the analysis cache file.
//
// The file is never held whole: FeedPcm reads kReadBytes at a time, converts the read to the
// analysis signal and hands each whole 256-sample block to the analysers as it arrives. What
// grows with the file's length is only the envelopes (4 bytes per block each) and the note map.
//
// The cancel flag is read before every block; a cancelled run writes no cache file (the file is
// written through the RIFF atomic save in any case, so no half-written file can appear).
#include "CProfileBuilder.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "CAnalysisSignalConverter.h"
#include "CCVFile.h"
#include "CCVString.h"
#include "CFingerprint.h"
#include "CMusicFileId.h"
#include "CPfFingerprintBuilder.h"
#include "CPfChromaBuilder.h"
#include "CPfNoteDetector.h"
#include "CPfSpecEngBuilder.h"
#include "CPlotFile.h"
#include "CPlotFileManager.h"
#include "CProfResults.h"
#include "IPcmReader.h"
#include "IProfileItem.h"
#include "IUiUpdateQueue.h"
#include "ProfileProgressContext.h"

namespace {

// Closes and releases a reader opened by the item.
struct ReaderCloser {
    void operator()(IPcmReader* reader) const
    {
        reader->Close();
        reader->Release();
    }
};
using ReaderHolder = std::unique_ptr<IPcmReader, ReaderCloser>;

ReaderHolder OpenItemReader(IProfileItem* item)
{
    IPcmReader* reader = nullptr;
    if (item == nullptr || !item->OpenPcmReader(&reader, TRUE) || reader == nullptr)
        return ReaderHolder();
    return ReaderHolder(reader);
}

struct LengthAndRate {
    INT64 frames = 0;
    DWORD rate = 1;
};

LengthAndRate ReadLengthAndRate(IPcmReader* reader)
{
    LengthAndRate out;
    if (FAILED(reader->GetLengthFrames(&out.frames)))
        out.frames = 0;
    DWORD rate = 0;
    if (FAILED(reader->GetSampleRate(&rate)) || rate == 0)
        rate = 1;
    out.rate = rate;
    return out;
}

// The beat stages' progress (98, 99) goes to the front end like the feed's.
void BeatProgress(void* context, BYTE percent)
{
    CProfileBuilder::ReportProgress(static_cast<const PROFILE_PROGRESS_CONTEXT*>(context), percent);
}

// The bit rate of step 3: the reader's own for MP3 and wave files; otherwise the file's size
// over the item's duration. 0 when it cannot be had.
LONG ItemBitRate(IProfileItem* item, IPcmReader* reader)
{
    CCVString path;
    item->GetFileName(&path);
    CCVString extension;
    CCVFile::GetExtension(path, extension);
    if (extension.Equals(u"mp3") || extension.Equals(u"wav")) {
        WAVEFORMATEX format{};
        DWORD bitsPerSecond = 0;
        if (FAILED(reader->GetFormat(&format, &bitsPerSecond)))
            return 0;
        return static_cast<LONG>(bitsPerSecond);
    }
    INT64 duration = 0;
    if (FAILED(item->GetDuration(&duration)))
        duration = 0;
    INT64 seconds = duration / 1000000;
    INT64 bytes = 0;
    CCVFile file;
    if (file.Open(path, CCVFile::modeRead)) {
        bytes = static_cast<INT64>(file.GetLength());
        file.Close();
    } else {
        seconds = 0;
    }
    if (seconds <= 0)
        return 0;
    return static_cast<LONG>(std::min<INT64>(bytes / seconds * 8, 0x7FFFFFFF));
}

} // namespace

void CProfileBuilder::ReportProgress(const PROFILE_PROGRESS_CONTEXT* context, BYTE percent)
{
    if (context == nullptr || context->pEngine == nullptr)
        return;
    void* pv = nullptr;
    if (FAILED(context->pEngine->QueryInterface(IID_IUiUpdateQueue, &pv)) || pv == nullptr)
        return;
    IUiUpdateQueue* queue = static_cast<IUiUpdateQueue*>(pv);
    queue->PostMessageW(UIUPDATE_PROFILE_PROGRESS + percent, context->catalogId, UIUPDATE_COALESCE_PAIR);
    queue->Release();
}

BOOL CProfileBuilder::FeedPcm(IPcmReader* reader, const AnalysisCancelFlag* cancel,
                              const PROFILE_PROGRESS_CONTEXT* context, CPfPcmThumbnail* spectral,
                              CPfNoteDetector* notes, CPfFingerprintBuilder* prints,
                              CPfChromaBuilder* chroma)
{
    if (reader == nullptr || spectral == nullptr) {
        m_lastResult = E_POINTER;
        return FALSE;
    }
    // 1. The reader's format into the converter.
    WAVEFORMATEX format{};
    HRESULT hr = reader->GetFormat(&format, nullptr);
    if (FAILED(hr)) {
        m_lastResult = kHrNoReader;
        return FALSE;
    }
    CAnalysisSignalConverter converter;
    hr = converter.SetInputFormat(&format);
    if (FAILED(hr)) {
        m_lastResult = hr;
        return FALSE;
    }
    // Whole input frames per read, so that the converter only ever sees aligned data.
    const DWORD blockAlign = format.nBlockAlign;
    const DWORD readBytes = blockAlign != 0 ? kReadBytes - kReadBytes % blockAlign : 0;
    if (readBytes == 0) {
        m_lastResult = E_INVALIDARG;
        return FALSE;
    }

    // 2. Fixed buffers for the whole feed.
    std::vector<BYTE> input;
    std::vector<float> converted;
    float block[kBlockSamples];
    try {
        input.resize(readBytes);
        converted.resize(converter.GetMaxOutputFrames(readBytes));
    } catch (const std::bad_alloc&) {
        m_lastResult = E_OUTOFMEMORY;
        return FALSE;
    }

    // 3. Sizes.
    const LengthAndRate length = ReadLengthAndRate(reader);
    INT64 bytes = 0;
    if (FAILED(reader->GetLengthBytes(&bytes)) || bytes < 0)
        bytes = 0;
    if (length.frames < 0 || length.frames / static_cast<INT64>(length.rate) > kMaxSeconds) {
        m_lastResult = kHrNoAudio;
        return FALSE;
    }
    const INT64 outputFrames = length.frames * static_cast<INT64>(kSignalRate) / length.rate;
    const INT64 blockCount = outputFrames / kBlockSamples;
    // Audio shorter than one block has no values; the stages then give their neutral results.
    if (!spectral->Allocate(kSignalRate, outputFrames, kBlockSamples) && blockCount > 0) {
        m_lastResult = E_OUTOFMEMORY;
        return FALSE;
    }

    // 4. The feed.
    CPfSpecEngBuilder energy;
    int filled = 0;
    INT64 k = 0;
    for (INT64 position = 0; position < bytes;) {
        const DWORD count = static_cast<DWORD>(std::min<INT64>(readBytes, bytes - position));
        // A read that fails means the file went away or is damaged beyond what the reader
        // repairs: the analysis stops rather than analysing silence in its place.
        if (FAILED(reader->Read(input.data(), position, count))) {
            m_lastResult = kHrReadFailed;
            return FALSE;
        }
        position += count;
        const int produced = converter.Convert(input.data(), count, converted.data(),
                                               static_cast<DWORD>(converted.size()));
        if (produced == 0 && FAILED(converter.GetLastResult())) {
            m_lastResult = converter.GetLastResult();
            return FALSE;
        }
        for (int at = 0; at < produced;) {
            if (AnalysisIsCancelled(cancel)) {
                m_lastResult = kHrCancelled;
                return FALSE;
            }
            const int take = std::min(kBlockSamples - filled, produced - at);
            std::copy_n(converted.data() + at, take, block + filled);
            filled += take;
            at += take;
            if (filled < kBlockSamples)
                continue;
            // A detector whose window could not be had answers E_FAIL; the analysis goes on
            // without notes. The fingerprint builder stops taking samples after 30 s.
            if (notes != nullptr)
                (void)notes->AddSamples(kBlockSamples, block);
            if (prints != nullptr)
                (void)prints->AddSamples(block, kBlockSamples);
            if (chroma != nullptr)
                (void)chroma->AddSamples(kBlockSamples, block);
            // The envelope was sized from the reader's claim; a decoder that delivers more
            // than it claimed gets no values beyond it.
            if (k < spectral->GetCount())
                spectral->SetValue(static_cast<int>(k), energy.ComputeBlock(block));
            if (k % kProgressEveryBlocks == 0)
                ReportProgress(context, static_cast<BYTE>(blockCount > 0 ? std::min<INT64>(k * 94 / blockCount, 94) : 0));
            ++k;
            filled = 0;
        }
    }
    if (AnalysisIsCancelled(cancel)) {
        m_lastResult = kHrCancelled;
        return FALSE;
    }
    m_lastResult = S_OK;
    return TRUE;
}

BOOL CProfileBuilder::AnalyzeReader(const PROFILE_PROGRESS_CONTEXT* context, IProfileItem* item,
                                    IPcmReader* reader, CProfResults* out, CFingerprint* shortPrint,
                                    CFingerprint* longPrint, PROFILE_TRACK_DETAIL* detail,
                                    std::vector<BYTE>* seekTable)
{
    // 3. Bit rate.
    const LONG bitRate = ItemBitRate(item, reader);
    if (bitRate != 0)
        out->SetBitRate(bitRate);

    // 4. Analysers. The envelopes live in detail when the caller wants them.
    std::unique_ptr<PROFILE_TRACK_DETAIL> local;
    if (detail == nullptr) {
        local = std::make_unique<PROFILE_TRACK_DETAIL>();
        detail = local.get();
    }
    BOOL ok = FALSE;
    {
        CPfNoteDetector notes(reader, &m_cancel, &detail->bass);
        CPfFingerprintBuilder prints(shortPrint, nullptr, nullptr);
        CPfChromaBuilder chroma;

        // 5. The feed.
        ok = FeedPcm(reader, &m_cancel, context, &detail->spectral, &notes, &prints, &chroma);
        detail->fed = ok;
        detail->analysedFrames = static_cast<INT64>(detail->spectral.GetCount()) * kBlockSamples;

        // 6. Notes, long fingerprint, key.
        (void)notes.Finish(context);
        CPfFingerprintBuilder::SetLongFingerprint(longPrint, detail->spectral);
        // The key comes from the pitch-class energy; the bass notes are its fallback.
        (void)chroma.Finish();
        detail->tuningCents = chroma.GetTuningCents();
        for (int pc = 0; pc < 12; ++pc)
            detail->pitchClasses[pc] = chroma.GetPitchClass(pc);
        EstimateKey(context, notes.GetNoteMap(), &chroma, out);

        // 7. The decoder's seek table.
        DWORD size = 0;
        if (seekTable != nullptr && SUCCEEDED(reader->GetSeekTable(nullptr, &size)) && size != 0) {
            seekTable->resize(size);
            if (FAILED(reader->GetSeekTable(seekTable->data(), &size)) || size > seekTable->size())
                seekTable->clear();
            else
                seekTable->resize(size);
        }
    } // 8. analysers destroyed
    if (!ok)
        return FALSE;

    // 10. Tempo and beats.
    const LengthAndRate length = ReadLengthAndRate(reader);
    ReportProgress(context, 95);
    detail->beatsOk = AnalyzeBeats(detail->spectral, detail->bass, out, &detail->overview, &detail->grid,
                                   BeatProgress, const_cast<PROFILE_PROGRESS_CONTEXT*>(context));

    // 11. Positions at the file's rate.
    out->SetLength(length.frames);
    out->SetSampleRate(length.rate, kSignalRate);
    return TRUE;
}

BOOL CProfileBuilder::AnalyzeTrack(const PROFILE_PROGRESS_CONTEXT* context, IProfileItem* item,
                                   CPlotFileManager* plotFiles, CProfResults* out, CFingerprint* shortPrint,
                                   CFingerprint* longPrint, PROFILE_TRACK_DETAIL* detail)
{
    if (out == nullptr) {
        m_lastResult = E_POINTER;
        return FALSE;
    }
    // 1. Reader.
    ReportProgress(context, 0);
    ReaderHolder reader = OpenItemReader(item);
    if (!reader) {
        m_lastResult = kHrNoReader;
        return FALSE;
    }
    std::unique_ptr<PROFILE_TRACK_DETAIL> local;
    if (detail == nullptr) {
        local = std::make_unique<PROFILE_TRACK_DETAIL>();
        detail = local.get();
    }
    std::vector<BYTE> seekTable;
    BOOL fed = FALSE;
    if (reader->HasLength() == S_OK) {
        fed = AnalyzeReader(context, item, reader.get(), out, shortPrint, longPrint, detail, &seekTable);
    } else {
        m_lastResult = kHrNoReader;
    }
    // 9.
    reader.reset();
    if (!fed)
        return FALSE;

    // 12. The cache file.
    BOOL written = FALSE;
    if (IsCancelled()) {
        m_lastResult = kHrCancelled;
    } else if (!detail->beatsOk) {
        m_lastResult = kHrCancelled;
    } else {
        m_lastResult = kHrCacheNotWritten;
        CCVString path;
        item->GetFileName(&path);
        CMusicFileId id;
        item->GetMusicFileIdValue(&id);
        CPlotFile* file = nullptr;
        if (plotFiles != nullptr && plotFiles->CreatePlotFile(path, id, &file) && file != nullptr) {
            written = detail->overview.WritePlotFile(file, out, shortPrint, longPrint,
                                                     seekTable.empty() ? nullptr : seekTable.data(),
                                                     static_cast<DWORD>(seekTable.size()));
            // Commit here, so that a failed rename counts as no file (ClosePlotFile then
            // deletes what is left).
            written = file->Close() && written;
            if (written) {
                CCVString cachePath;
                file->GetPath(&cachePath);
                out->SetPath(cachePath);
                m_lastResult = S_OK;
            }
            plotFiles->ClosePlotFile(file);
        }
    }
    // 13.
    ReportProgress(context, 100);
    return written;
}

BOOL CProfileBuilder::AnalyzeTrackLite(const PROFILE_PROGRESS_CONTEXT* context, IProfileItem* item,
                                       CFingerprint* searchedPrint, INT64* foundAt)
{
    ReaderHolder reader = OpenItemReader(item);
    if (!reader) {
        m_lastResult = kHrNoReader;
        return FALSE;
    }
    BOOL ok = FALSE;
    if (reader->HasLength() == S_OK) {
        CPfFingerprintBuilder prints(nullptr, foundAt, searchedPrint);
        CPfPcmThumbnail spectral;
        ok = FeedPcm(reader.get(), &m_cancel, context, &spectral, nullptr, &prints);
    } else {
        m_lastResult = kHrNoReader;
    }
    return ok;
}
