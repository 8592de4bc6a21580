// The common base of the outputs that export a stream into files as fast as the input renders
// (wave, MP3): the export thread's loop and the file being written, a temporary file beside its
// target until it is finished. One file for the whole stream, or one per track; after
// each block the current file is finished once the stream (or its track) has been written, and
// the next track's file started. A cancel discards the unfinished file, and the single file when
// it was finished in the same turn; the first failure discards the current file, goes to
// IProgressStatus::SetError and ends the export.
//
// Threads: Run on the output thread; the derived class's steps run there too.
#pragma once

#include <memory>

#include "CCVString.h"
#include "CPlayerOutput.h"
#include "CRiffTempFile.h"

class CFileExportOutput : public CPlayerOutput {
public:
    // Sleep while the input is not ready.
    static constexpr DWORD kNotReadySleepMs = 20;

    // The thread has ended here (it holds a reference while it runs); a file still pending is
    // removed by its own destructor.
    ~CFileExportOutput() override;

    void Run() override;

protected:
    // Runs after each written block; reports written / total.
    virtual void ProgressHook();
    // Runs after the single file is finished.
    virtual void EndHook();

    // Reads one block from the input and writes it (never past the current file's end).
    [[nodiscard]] virtual HRESULT WriteBlock() = 0;
    // Completes the current file under its name.
    [[nodiscard]] virtual HRESULT FinishFile() = 0;
    // OpenFile's last step, once the first file is open: starts the export thread. E_FAIL, with
    // the file discarded, when no thread starts.
    [[nodiscard]] HRESULT StartExportThread();
    // Removes the current unfinished file (nothing of the target's name appears).
    void DiscardFile();
    // Reads no further than the current file's end: the bytes of the next block, at most
    // blockBytes.
    ULONGLONG NextBlockBytes(ULONGLONG blockBytes) const;
    // One file per track: where the current track's file ends in the stream.
    virtual ULONGLONG CurrentTrackEnd() const = 0;
    // One file per track, after the current track's file was finished: moves to the next track
    // and starts its file (S_OK), S_FALSE when no further file follows, or the failure.
    [[nodiscard]] virtual HRESULT StartNextTrackFile(IPlayerInput* input) = 0;
    // The path of the single file once finished.
    virtual CCVString SingleFilePath() const = 0;

    // Total bytes of the stream, bytes written over all files; one file per track (else one
    // file for the stream). Set by OpenFile, then used by the output thread only.
    ULONGLONG m_totalLength = 0;
    ULONGLONG m_bytesWritten = 0;
    int m_perTrack = 0;
    // The file being written.
    std::unique_ptr<CRiffTempFile> m_file;
};
