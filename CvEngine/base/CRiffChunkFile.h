// The view of a RIFF container's file that one chunk archive is bound to (private to the RIFF
// classes).
// - Reading: the chunk's data [start, start + length) looks like a whole file, so neither
//   CRiffArchive nor a caller using the framework archive directly can read into the next
//   chunk; reads at the end come back short and the archive's exact reads throw endOfFile.
// - Writing: writes go through to the container's file at its current position (its end), and
//   the first failure is recorded in the owner's flag before the exception goes on, because
//   after a failed write the file's content is doubtful and must not be committed.
#pragma once

#include "File.h"

class CRiffChunkFile : public CFile {
public:
    // Reading view. inner must outlive the view.
    CRiffChunkFile(CFile* inner, ULONGLONG start, ULONGLONG length);
    // Writing view; *failed is set on the first failure and must outlive the view.
    CRiffChunkFile(CFile* inner, bool* failed);

    bool IsWriteView() const { return m_failed != nullptr; }

    UINT Read(void* buffer, UINT count) override;
    void Write(const void* buffer, UINT count) override;
    ULONGLONG Seek(LONGLONG offset, UINT from) override;
    ULONGLONG GetPosition() const override;
    ULONGLONG GetLength() const override;
    void SetLength(ULONGLONG length) override;
    // The container file is flushed and closed by its owner, never through a view.
    void Flush() override {}
    void Close() override {}
    void Abort() override {}

private:
    CFile* m_inner;
    ULONGLONG m_start = 0;
    ULONGLONG m_length = 0;
    ULONGLONG m_position = 0; // reading: position inside the window
    bool* m_failed = nullptr;
};
