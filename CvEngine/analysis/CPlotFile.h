// One analysis cache file, opened for reading or for writing: a RIFF file of form 'CVX6' with
// the analysis result record, the short and long fingerprints, the waveform overview and, for
// decoders that use one, their opaque seek table.
//
// Layout (chunks in the order written; readers find them by id, in any order, and skip others):
//   'info' (34 bytes): DWORD version (5), DWORD overview sample rate, WORD frames per overview
//          byte, INT64 analysed frame count, UINT64 content id low half, UINT64 high half;
//   'prof' the CProfResults record; 'fprs' / 'fprl' the short / long CFingerprint;
//   'plot' one byte per overview block; 'vbro' (optional) the decoder's seek table, unchanged.
//
// A file is "stale" when it must not be trusted: too old (version below 5), written for other
// content, incomplete, damaged, or a write that failed. CPlotFileManager::ClosePlotFile deletes
// a stale file, so the next analysis rebuilds it. Every count and size in the file is checked
// against the chunk that holds it before memory is taken for it.
//
// Writing goes through the RIFF file's atomic save: the chunks go to a temporary file that
// replaces the target only when Close commits it.
//
// Thread: one thread owns an object from its creation to CPlotFileManager::ClosePlotFile.
#pragma once

#include <memory>

#include "CCVString.h"
#include "CMusicFileId.h"
#include "RiffTypes.h"
#include "WinTypes.h"

class CRiffFile;
class CProfResults;
class CFingerprint;

class CPlotFile {
public:
    static constexpr DWORD kVersion = 5;
    static constexpr DWORD kInfoBytes = 34;
    static constexpr DWORD kFormCvx6 = CvFourCC("CVX6");
    static constexpr DWORD kChunkInfo = CvFourCC("info");
    static constexpr DWORD kChunkPlot = CvFourCC("plot");
    static constexpr DWORD kChunkProf = CvFourCC("prof");
    static constexpr DWORD kChunkShortPrint = CvFourCC("fprs");
    static constexpr DWORD kChunkLongPrint = CvFourCC("fprl");
    static constexpr DWORD kChunkSeekTable = CvFourCC("vbro");

    // create: opens path for writing (a temporary file beside it) with form 'CVX6'; valid =
    // that succeeded. Otherwise opens path for reading; valid = it opened as a RIFF file of
    // form 'CVX6'. id is the content id expected in (reading) or written to (writing) the
    // 'info' chunk; when reading with an id that is not set, any stored id is accepted. Once
    // an 'info' chunk names other content, every later read of this object fails too.
    CPlotFile(const CCVString& path, const CMusicFileId& id, BOOL create);
    // Frees the overview and closes the RIFF file (a write still open is committed).
    virtual ~CPlotFile();

    CPlotFile(const CPlotFile&) = delete;
    CPlotFile& operator=(const CPlotFile&) = delete;

    // Reads 'info' and 'plot' (the overview, kept until the next ReadPlot or the destructor).
    // TRUE when both were found and agree (the overview holds frame count / frames per byte
    // bytes); otherwise FALSE and the file is stale. FALSE (not stale) when the file is not valid.
    BOOL ReadPlot();
    // Reads 'info', 'prof' (accepted only when whole and CProfResults::IsFinished) and, for each
    // fingerprint that is not NULL, 'fprs' / 'fprl' (accepted only when whole). The result's
    // path becomes this file's path. TRUE when all were found; otherwise FALSE and the file is
    // stale. FALSE (not stale) when the file is not valid or results is NULL.
    BOOL ReadProfile(CProfResults* results, CFingerprint* shortPrint, CFingerprint* longPrint);
    // Copies the overview loaded by ReadPlot (GetPlotByteCount bytes) and its frames per byte.
    // FALSE when none is loaded or an output is NULL.
    BOOL ReadPlotData(BYTE* buffer, WORD* framesPerByte) const;
    DWORD GetPlotByteCount() const { return m_plotBytes; }

    // Size of the last 'vbro' chunk; 0 when there is none or the file is not valid.
    DWORD GetSeekTableSize();
    // Reads the first 'vbro' chunk of exactly size bytes into buffer. FALSE when there is none
    // (the file is then stale), when the file is not valid or buffer is NULL.
    BOOL ReadSeekTable(BYTE* buffer, DWORD size);

    void GetPath(CCVString* out) const;

    // Writing: commits the written file (reading: closes it). A failed commit marks the file
    // stale. TRUE when nothing failed. Called by CPlotFileManager::ClosePlotFile; later calls
    // do nothing and return TRUE.
    BOOL Close();

    // For the writer (CPfPcmThumbnail::WritePlotFile): the RIFF file while open, else NULL.
    CRiffFile* GetRiffFile() const { return m_pRiff.get(); }
    // Records the overview layout that the 'info' chunk holds.
    void SetLayout(DWORD sampleRate, WORD framesPerByte, INT64 frameCount);
    void MarkStale() { m_stale = TRUE; }

    BOOL IsValid() const { return m_valid; }
    BOOL IsStale() const { return m_stale; }
    BOOL IsWriting() const { return m_writing; }
    const CMusicFileId& GetFileId() const { return m_fileId; }
    DWORD GetVersion() const { return m_version; }
    DWORD GetSampleRate() const { return m_sampleRate; }
    WORD GetFramesPerByte() const { return m_framesPerByte; }
    INT64 GetFrameCount() const { return m_frameCount; }

private:
    enum class InfoResult { Found, WrongId, Bad };
    // Reads the 'info' chunk at child n (see the file comment); updates version, layout and id.
    InfoResult ReadInfo(int n, DWORD size);
    void FreePlot() noexcept;

    std::unique_ptr<CRiffFile> m_pRiff;
    BYTE* m_pPlot = nullptr;   // page-allocated overview
    DWORD m_plotBytes = 0;
    WORD m_framesPerByte = 0;
    CCVString m_path;
    CMusicFileId m_fileId;
    BOOL m_acceptAnyId = FALSE;
    BOOL m_idMismatch = FALSE;  // an 'info' chunk named other content
    DWORD m_version = kVersion;
    BOOL m_valid = FALSE;
    BOOL m_stale = FALSE;
    BOOL m_writing = FALSE;
    BOOL m_closed = FALSE;
    DWORD m_sampleRate = 1;
    INT64 m_frameCount = 0;
};
