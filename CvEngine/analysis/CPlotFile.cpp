#include "CPlotFile.h"

#include <cstring>
#include <exception>

#include "Archive.h"
#include "CFingerprint.h"
#include "CMemBuffer.h"
#include "CProfResults.h"
#include "CRiffFile.h"
#include "File.h"
#include "ProfArchiveIo.h"

using namespace ProfArchiveIo;

CPlotFile::CPlotFile(const CCVString& path, const CMusicFileId& id, BOOL create)
    : m_pRiff(std::make_unique<CRiffFile>()), m_path(path), m_fileId(id)
{
    m_writing = create ? TRUE : FALSE;
    DWORD form = kFormCvx6;
    if (create) {
        m_valid = m_pRiff->Open(path, FALSE, &form) ? TRUE : FALSE;
    } else {
        m_acceptAnyId = id.IsSet() ? FALSE : TRUE;
        form = 0;
        m_valid = m_pRiff->Open(path, TRUE, &form) && form == kFormCvx6 ? TRUE : FALSE;
    }
}

CPlotFile::~CPlotFile()
{
    Close();
    FreePlot();
}

void CPlotFile::FreePlot() noexcept
{
    if (m_pPlot != nullptr)
        CMemBuffer::ReleasePages(m_pPlot, m_plotBytes);
    m_pPlot = nullptr;
    m_plotBytes = 0;
}

BOOL CPlotFile::Close()
{
    if (m_closed)
        return TRUE;
    m_closed = TRUE;
    BOOL ok = TRUE;
    if (m_pRiff) {
        // A file that was created but never written (the analysis stopped first) holds no
        // chunk: it is committed like any other and then removed as stale.
        if (m_writing && m_valid && m_pRiff->GetEntryCount() <= 1)
            m_stale = TRUE;
        ok = m_pRiff->Close();
        // A write that did not commit left the old file (if any) in place; it is not to be
        // trusted either, since the analysis meant to replace it.
        if (!ok && m_writing)
            m_stale = TRUE;
        m_pRiff.reset();
    }
    return m_writing ? ok : TRUE;
}

void CPlotFile::SetLayout(DWORD sampleRate, WORD framesPerByte, INT64 frameCount)
{
    m_sampleRate = sampleRate;
    m_framesPerByte = framesPerByte;
    m_frameCount = frameCount;
}

void CPlotFile::GetPath(CCVString* out) const
{
    if (out != nullptr)
        *out = m_path;
}

CPlotFile::InfoResult CPlotFile::ReadInfo(int n, DWORD size)
{
    IArchive* archive = nullptr;
    if (!m_pRiff->OpenChunk(n, &archive, nullptr) || archive == nullptr)
        return InfoResult::Bad;
    DWORD version = 0;
    if (!ReadValue(archive, &version))
        return InfoResult::Bad;
    m_version = version;
    if (version < kVersion || size < kInfoBytes)
        return InfoResult::Bad;
    DWORD rate = 0;
    WORD framesPerByte = 0;
    INT64 frames = 0;
    UINT64 low = 0;
    UINT64 high = 0;
    if (!ReadValue(archive, &rate) || !ReadValue(archive, &framesPerByte) || !ReadValue(archive, &frames) ||
        !ReadValue(archive, &low) || !ReadValue(archive, &high))
        return InfoResult::Bad;
    m_sampleRate = rate;
    m_framesPerByte = framesPerByte;
    m_frameCount = frames;
    CMusicFileId stored;
    stored.SetId(low, high);
    // The stored id replaces the expected one either way (callers read which content the file
    // is for), but a file once found to be for other content stays rejected by later reads.
    const bool matches = !m_idMismatch && (m_acceptAnyId || stored.IsEqual(m_fileId));
    if (!matches)
        m_idMismatch = TRUE;
    m_fileId = stored;
    // A layout no writer makes cannot describe an overview.
    if (rate == 0 || framesPerByte == 0 || frames < 0)
        return InfoResult::Bad;
    return matches ? InfoResult::Found : InfoResult::WrongId;
}

BOOL CPlotFile::ReadPlot()
{
    if (!m_valid || !m_pRiff || m_writing)
        return FALSE;
    FreePlot();
    bool info = false;
    bool plot = false;
    try {
        DWORD id = 0;
        for (int n = 0; !(info && plot) && m_pRiff->GetChildId(n, &id); ++n) {
            RIFF_CHUNKITEM item{};
            int index = -1;
            if (!m_pRiff->FindChild(n, &index) || !m_pRiff->GetEntry(index, &item))
                break;
            if (id == kChunkInfo && !info) {
                const InfoResult r = ReadInfo(n, item.size);
                if (r == InfoResult::Bad && m_version < kVersion)
                    break;  // too old: nothing else in it is read
                info = r == InfoResult::Found;
            } else if (id == kChunkPlot && !plot) {
                IArchive* archive = nullptr;
                DWORD size = 0;
                if (!m_pRiff->OpenChunk(n, &archive, &size) || size == 0)
                    continue;
                // The size comes from the chunk table, which is cut back to the file's length,
                // so the block is never larger than the bytes on disk.
                BYTE* block = static_cast<BYTE*>(CMemBuffer::AllocatePages(size));
                if (block == nullptr)
                    break;
                UINT got = 0;
                try {
                    archive->Read(block, size, &got);
                } catch (...) {
                    CMemBuffer::ReleasePages(block, size);
                    throw;
                }
                if (got != size) {
                    CMemBuffer::ReleasePages(block, size);
                    continue;
                }
                m_pPlot = block;
                m_plotBytes = size;
                plot = true;
            }
        }
    } catch (const std::exception&) {
        // A damaged file ends the walk; what was not found makes it stale below.
    }
    // The overview must be exactly one byte per block of the analysed frames.
    if (info && plot && static_cast<UINT64>(m_frameCount / m_framesPerByte) != m_plotBytes)
        info = false;
    if (!(info && plot)) {
        FreePlot();
        m_stale = TRUE;
        return FALSE;
    }
    return TRUE;
}

BOOL CPlotFile::ReadProfile(CProfResults* results, CFingerprint* shortPrint, CFingerprint* longPrint)
{
    if (!m_valid || !m_pRiff || m_writing || results == nullptr)
        return FALSE;
    bool info = false;
    bool prof = false;
    bool shortRead = shortPrint == nullptr;
    bool longRead = longPrint == nullptr;
    try {
        DWORD id = 0;
        for (int n = 0; !(info && prof && shortRead && longRead) && m_pRiff->GetChildId(n, &id); ++n) {
            if (id == kChunkInfo && !info) {
                RIFF_CHUNKITEM item{};
                int index = -1;
                if (!m_pRiff->FindChild(n, &index) || !m_pRiff->GetEntry(index, &item))
                    break;
                const InfoResult r = ReadInfo(n, item.size);
                if (r == InfoResult::Bad && m_version < kVersion)
                    break;
                info = r == InfoResult::Found;
                continue;
            }
            const bool wanted = (id == kChunkProf && !prof) || (id == kChunkShortPrint && !shortRead) ||
                                (id == kChunkLongPrint && !longRead);
            if (!wanted)
                continue;
            IArchive* archive = nullptr;
            DWORD size = 0;
            if (!m_pRiff->OpenChunk(n, &archive, &size) || archive == nullptr)
                continue;
            if (id == kChunkProf) {
                CProfResults record;
                if (record.Serialize(archive) == S_OK && record.IsFinished()) {
                    results->CopyFrom(record);
                    prof = true;
                }
            } else if (id == kChunkShortPrint) {
                shortRead = shortPrint->Serialize(archive, size) == S_OK;
            } else {
                longRead = longPrint->Serialize(archive, size) == S_OK;
            }
        }
    } catch (const std::exception&) {
        // A damaged file ends the walk; what was not found makes it stale below.
    }
    results->SetPath(m_path);
    if (!(info && prof && shortRead && longRead)) {
        m_stale = TRUE;
        return FALSE;
    }
    return TRUE;
}

BOOL CPlotFile::ReadPlotData(BYTE* buffer, WORD* framesPerByte) const
{
    if (m_pPlot == nullptr || buffer == nullptr || framesPerByte == nullptr)
        return FALSE;
    std::memcpy(buffer, m_pPlot, m_plotBytes);
    *framesPerByte = m_framesPerByte;
    return TRUE;
}

DWORD CPlotFile::GetSeekTableSize()
{
    if (!m_valid || !m_pRiff || m_writing)
        return 0;
    DWORD size = 0;
    DWORD id = 0;
    for (int n = 0; m_pRiff->GetChildId(n, &id); ++n) {
        if (id != kChunkSeekTable)
            continue;
        int index = -1;
        RIFF_CHUNKITEM item{};
        if (m_pRiff->FindChild(n, &index) && m_pRiff->GetEntry(index, &item))
            size = item.size;
    }
    return size;
}

BOOL CPlotFile::ReadSeekTable(BYTE* buffer, DWORD size)
{
    if (!m_valid || !m_pRiff || m_writing || buffer == nullptr)
        return FALSE;
    try {
        DWORD id = 0;
        for (int n = 0; m_pRiff->GetChildId(n, &id); ++n) {
            if (id != kChunkSeekTable)
                continue;
            IArchive* archive = nullptr;
            DWORD chunkSize = 0;
            if (!m_pRiff->OpenChunk(n, &archive, &chunkSize) || chunkSize != size)
                continue;
            UINT got = 0;
            archive->Read(buffer, size, &got);
            if (got == size)
                return TRUE;
            break;
        }
    } catch (const std::exception&) {
        // Falls through: the table cannot be had from this file.
    }
    m_stale = TRUE;
    return FALSE;
}
