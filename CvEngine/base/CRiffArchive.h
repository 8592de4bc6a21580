// The archive of one RIFF chunk: IArchive over the framework's CArchive with a 4096-byte
// buffer, bound to a view of the container's file (CRiffChunkFile) that ends where the chunk
// ends, so a reader never reads into the next chunk. Created and deleted only by its
// CRiffFile; callers use it between the call that returned it and the next chunk operation
// of the same file.
#pragma once

#include "Archive.h"
#include "CRiffChunkFile.h"
#include "IArchive.h"

class CRiffArchive final : public IArchive {
public:
    ~CRiffArchive();

    BOOL IsStoring() override;
    void Write(const void* data, UINT count) override;
    BOOL Read(void* data, UINT count, UINT* read) override;
    BOOL ReadSizedRecord(BYTE* buffer, UINT bufferSize, UINT available, UINT* consumed) override;
    BOOL Skip(UINT count) override;

    // The framework archive, for records serialised with its << and >> operators. Reading,
    // its exact reads throw CArchiveException(endOfFile) at the end of the chunk.
    CArchive& GetArchive() { return m_archive; }
    // The CRiffArchive behind an archive a CRiffFile handed out (NULL for NULL or any other).
    static CRiffArchive* FromInterface(IArchive* archive);

private:
    friend class CRiffFile;

    // Reading: the chunk data [dataStart, dataStart + dataSize) of file.
    CRiffArchive(CFile* file, ULONGLONG dataStart, ULONGLONG dataSize);
    // Writing at the end of file; *failed records a failed write.
    CRiffArchive(CFile* file, bool* failed);

    // Writes what is buffered (writing); throws when it cannot.
    void Close();
    // Drops what is buffered without writing. Never throws.
    void Abort() noexcept;
    // Reading: passes over up to count bytes; returns how many were there.
    UINT SkipBytes(UINT count);

    static constexpr UINT kBufferBytes = 4096;

    CRiffChunkFile m_view;
    CArchive m_archive;
};
