/*
 * Holds a track's envelope as one float per block of frames in its own page mapping, and derives
 * tempo windows, means, extremes and a byte plot from it. Allocate fixes the layout and the number
 * of values; until it succeeds there is nothing for SetValue to store into, and reads give 0 or
 * FALSE. The tempo methods convert a bpm into a count of values through FramesPerMeasure, and
 * WritePlotFile reduces the envelope with MakePlotBytes and stores it beside the results and
 * fingerprints.
 */
#include "CPfPcmThumbnail.h"

#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include "CFingerprint.h"
#include "CMemBuffer.h"
#include "CPfBeatList.h"
#include "CPlotFile.h"
#include "CProfResults.h"
#include "CRiffFile.h"
#include "IArchive.h"
#include "ProfArchiveIo.h"

// A measure is four beats: at 120 bpm quarter is 30, d is 0.5 measures per second, and a rate of
// 44100 gives 88200 frames, or two seconds.
INT64 FramesPerMeasure(float bpm, UINT rate)
{
    // Each step rounds to float, as the stored tempo grids were made with.
    const float quarter = static_cast<float>(bpm * 0.25);
    const float d = quarter / 60;
    if (d == 0.0f)
        return 0;
    const float frames = static_cast<float>(rate) / d;
    // 2^63 is exactly representable; anything at or past it (or NaN) has no int64 value.
    constexpr float kLimit = 9223372036854775808.0f;
    // Testing for the valid range and negating it rejects NaN too, since NaN fails both
    // comparisons.
    if (!(frames > -kLimit && frames < kLimit))
        return 0;
    return static_cast<INT64>(frames);
}

CPfPcmThumbnail::CPfPcmThumbnail() = default;

CPfPcmThumbnail::CPfPcmThumbnail(const CPfPcmThumbnail& other)
{
    CopyFrom(other);
}

CPfPcmThumbnail& CPfPcmThumbnail::operator=(const CPfPcmThumbnail& other)
{
    CopyFrom(other);
    return *this;
}

CPfPcmThumbnail::~CPfPcmThumbnail()
{
    Free();
}

void CPfPcmThumbnail::Free() noexcept
{
    if (m_pValues)
        munmap(m_pValues, static_cast<size_t>(m_count) * sizeof(float));
    m_pValues = nullptr;
    m_count = 0;
}

BOOL CPfPcmThumbnail::Allocate(UINT rate, INT64 frames, WORD framesPerValue)
{
    m_frames = frames;
    if (rate != 0)
        m_sampleRate = rate;
    m_framesPerValue = framesPerValue != 0 ? framesPerValue : 1;
    Free();

    // The division drops an incomplete last block: 1000 frames at 256 per value give 3 values.
    const INT64 count = frames / m_framesPerValue;
    if (count <= 0 || count > std::numeric_limits<LONG>::max())
        return FALSE;
    // Whole-track envelopes are large and long-lived: take them as zero-filled pages.
    void* p = mmap(nullptr, static_cast<size_t>(count) * sizeof(float), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return FALSE;
    m_pValues = static_cast<float*>(p);
    m_count = static_cast<LONG>(count);
    return TRUE;
}

void CPfPcmThumbnail::CopyFrom(const CPfPcmThumbnail& source)
{
    // Allocate frees the old mapping first, so copying from itself would lose the values.
    if (&source == this)
        return;
    Allocate(source.m_sampleRate, source.m_frames, source.m_framesPerValue);
    // The counts differ when a mapping failed on either side; returning here keeps memcpy from
    // running past the shorter one.
    if (m_count != source.m_count)
        return;
    if (m_count > 0)
        std::memcpy(m_pValues, source.m_pValues, static_cast<size_t>(m_count) * sizeof(float));
    m_peakWindowMean = source.m_peakWindowMean;
    m_measureValues = source.m_measureValues;
}

BOOL CPfPcmThumbnail::GetValue(int i, float* v) const
{
    if (v == nullptr || i < 0 || i >= m_count)
        return FALSE;
    *v = m_pValues[i];
    return TRUE;
}

float CPfPcmThumbnail::GetValueOrZero(int i) const
{
    return (i >= 0 && i < m_count) ? m_pValues[i] : 0.0f;
}

void CPfPcmThumbnail::SetValue(int i, float v)
{
    if (i >= 0 && i < m_count)
        m_pValues[i] = v;
}

// The pointer leads into the mapping itself, so it is valid only until the next Allocate,
// assignment or destruction.
BOOL CPfPcmThumbnail::GetData(float** values, UINT* n) const
{
    if (m_pValues == nullptr)
        return FALSE;
    if (values)
        *values = m_pValues;
    if (n)
        *n = static_cast<UINT>(m_count);
    return TRUE;
}

INT64 CPfPcmThumbnail::FramesPerMeasure(float bpm) const
{
    return ::FramesPerMeasure(bpm, m_sampleRate);
}

UINT CPfPcmThumbnail::GetMeasureValues(float bpm) const
{
    if (bpm == 0.0f)
        return m_measureValues;
    return static_cast<UINT>(FramesPerMeasure(bpm) / m_framesPerValue);
}

void CPfPcmThumbnail::SetTempo(float bpm)
{
    m_peakWindowMean = GetMaxWindowMean(bpm);
    m_measureValues = static_cast<UINT>(FramesPerMeasure(bpm) / m_framesPerValue);
}

float CPfPcmThumbnail::GetMaxWindowMean(float bpm) const
{
    const INT64 k = FramesPerMeasure(bpm) / m_framesPerValue;
    // A negative window (negative tempo) has no mean either.
    if (k <= 0 || m_count <= 0)
        return 0.0f;
    const float divisor = static_cast<float>(k);
    float sum = 0.0f;
    float best = 0.0f;
    // A running sum gives the window means in one pass. The first k - 1 sums cover fewer values
    // yet are divided by k, as if zeros came before: 1, 2, 3 with k = 2 yields means 0.5, 1.5 and
    // 2.5.
    for (LONG i = 0; i < m_count; ++i) {
        sum += m_pValues[i];
        if (i >= k)
            sum -= m_pValues[i - k];
        const float mean = sum / divisor;
        if (mean > best)
            best = mean;
    }
    return best;
}

// Both end values count. With 256 frames per value, positions 1000 and 2000 become indices 3 and
// 7, so five values are averaged. An entry the list cannot supply falls back to the first or last
// value.
float CPfPcmThumbnail::GetMeanBetween(int a, const CPfBeatList& list, int b) const
{
    const INT64 block = m_framesPerValue;
    INT64 position = 0;
    INT64 s = 0;
    if (list.GetPosition(&position, a) && position >= 0)
        s = position / block;
    INT64 e = static_cast<INT64>(m_count) - 1;
    if (list.GetPosition(&position, b)) {
        const INT64 q = position / block;
        if (q < e)
            e = q;
    }
    // Reversed positions, a start past the last value and an empty envelope all end here.
    if (e < s)
        return 0.0f;
    float sum = 0.0f;
    for (INT64 i = s; i <= e; ++i)
        sum += m_pValues[i];
    return sum / static_cast<float>(e - s + 1);
}

// b is inclusive and clamped to the last value; with b below a the result is the value at a.
float CPfPcmThumbnail::GetMaxInRange(int a, int b) const
{
    if (a < 0 || a >= m_count)
        return 0.0f;
    const int last = b < m_count - 1 ? b : m_count - 1;
    float best = m_pValues[a];
    for (int i = a + 1; i <= last; ++i)
        if (m_pValues[i] > best)
            best = m_pValues[i];
    return best;
}

float CPfPcmThumbnail::GetMax() const
{
    if (m_count <= 0)
        return 0.0f;
    float best = m_pValues[0];
    for (LONG i = 1; i < m_count; ++i)
        if (m_pValues[i] > best)
            best = m_pValues[i];
    return best;
}

float CPfPcmThumbnail::GetMin() const
{
    if (m_count <= 0)
        return 0.0f;
    float best = m_pValues[0];
    for (LONG i = 1; i < m_count; ++i)
        if (m_pValues[i] < best)
            best = m_pValues[i];
    return best;
}

// The caller owns the returned pages and gives them back with CMemBuffer::ReleasePages and the
// same count, as WritePlotFile does.
BOOL CPfPcmThumbnail::MakePlotBytes(BYTE** bytes, DWORD* count) const
{
    if (bytes == nullptr || count == nullptr || m_pValues == nullptr || m_count <= 0)
        return FALSE;
    const DWORD n = static_cast<DWORD>(m_count);
    BYTE* block = static_cast<BYTE*>(CMemBuffer::AllocatePages(n));
    if (block == nullptr)
        return FALSE;
    const float lo = GetMin();
    const float hi = GetMax();
    if (hi - lo != 0.0f) {
        // With lo 0 and hi 1, 0.5 becomes 128, while hi itself lands on 256 and is why the cap at
        // 255 is needed.
        const float scale = 256.0f / (hi - lo);
        for (DWORD i = 0; i < n; ++i) {
            const float x = (m_pValues[i] - lo) * scale;
            // The comparisons also keep a NaN or infinite value from reaching the conversion.
            if (x > 255.0f)
                block[i] = 255;
            else if (x >= 0.0f)
                block[i] = static_cast<BYTE>(x);
        }
    }
    *bytes = block;
    *count = n;
    return TRUE;
}

BOOL CPfPcmThumbnail::WritePlotFile(CPlotFile* file, CProfResults* results, CFingerprint* shortPrint,
                                    CFingerprint* longPrint, const BYTE* seekTable, DWORD size) const
{
    using namespace ProfArchiveIo;
    if (file == nullptr || file->GetRiffFile() == nullptr || !file->IsValid() || !file->IsWriting())
        return FALSE;
    // Building the plot before the first chunk means a failure here leaves no half-written chunk.
    BYTE* plot = nullptr;
    DWORD plotBytes = 0;
    if (results == nullptr || !MakePlotBytes(&plot, &plotBytes)) {
        file->MarkStale();
        return FALSE;
    }

    CRiffFile* riff = file->GetRiffFile();
    bool ok = false;
    try {
        IArchive* archive = nullptr;
        // Each step writes one chunk and closes it; the first that cannot be created stops.
        auto chunk = [&](DWORD id) {
            // Clearing the pointer keeps a call that leaves it unset from passing with the
            // previous chunk's archive.
            archive = nullptr;
            return riff->CreateChunk(id, &archive) && archive != nullptr;
        };
        do {
            if (!chunk(CPlotFile::kChunkInfo))
                break;
            UINT64 low = 0;
            UINT64 high = 0;
            CMusicFileId id = file->GetFileId();
            id.GetId(&low, &high);
            file->SetLayout(m_sampleRate, m_framesPerValue, m_frames);
            WriteU32(archive, CPlotFile::kVersion);
            WriteU32(archive, m_sampleRate);
            WriteU16(archive, m_framesPerValue);
            WriteI64(archive, m_frames);
            WriteBytesLE(archive, low, 8);
            WriteBytesLE(archive, high, 8);
            riff->CloseChunk();

            if (!chunk(CPlotFile::kChunkProf) || results->Serialize(archive) != S_OK)
                break;
            riff->CloseChunk();

            // An absent fingerprint is written as an empty one, so the chunk sequence does not
            // depend on it.
            CFingerprint empty;
            if (!chunk(CPlotFile::kChunkShortPrint) ||
                (shortPrint ? shortPrint : &empty)->Serialize(archive) != S_OK)
                break;
            riff->CloseChunk();
            if (!chunk(CPlotFile::kChunkLongPrint) || (longPrint ? longPrint : &empty)->Serialize(archive) != S_OK)
                break;
            riff->CloseChunk();

            if (!chunk(CPlotFile::kChunkPlot))
                break;
            archive->Write(plot, plotBytes);
            riff->CloseChunk();

            if (seekTable != nullptr) {
                if (!chunk(CPlotFile::kChunkSeekTable))
                    break;
                archive->Write(seekTable, size);
                riff->CloseChunk();
            }
            // The results of the plain writes are not tested one by one, so success rests on this
            // query.
            ok = !riff->HasWriteFailed();
        } while (false);
    } catch (const std::exception&) {
        ok = false;
    }
    // Each break and a caught exception lead here, so the plot pages are released once on those
    // paths too.
    CMemBuffer::ReleasePages(plot, plotBytes);
    if (!ok)
        file->MarkStale();
    return ok ? TRUE : FALSE;
}
