// The byte stream of one RIFF chunk. A plain table of operations (no IUnknown part): the RIFF
// file that hands an archive out owns it, and the receiver never deletes it. It stays valid
// until the next chunk operation of the same file.
#pragma once

#include "WinTypes.h"

class IArchive {
public:
    // TRUE for an archive of a chunk being written, FALSE for one being read.
    virtual BOOL IsStoring() = 0;
    // Buffered write of count bytes. Throws the framework's CFileException / CArchiveException
    // when the bytes cannot be written or the archive is for reading.
    virtual void Write(const void* data, UINT count) = 0;
    // Buffered read of up to count bytes; the read never passes the end of the chunk, so fewer
    // come back at its end. *read (when not NULL) receives the count read. TRUE; an I/O error
    // or a store-mode archive throws as Write does.
    virtual BOOL Read(void* data, UINT count, UINT* read) = 0;
    // Reads a record that begins with a WORD holding its own total size S (that WORD
    // included) into buffer, which holds bufferSize bytes; available is what the caller knows
    // remains of the record's chunk. The stored WORD is not copied: buffer[0..1] keep the
    // caller's value. n = min(S, bufferSize, available) bytes of the record are taken (bytes
    // 2..n-1 land at buffer + 2; the caller's bytes beyond n keep their defaults, so older,
    // shorter records read alike) and the rest of the stored record, up to available, is
    // skipped so the archive stands after it. *consumed (when not NULL) receives the bytes
    // taken from the stream.
    // - available < 2: FALSE, nothing read, *consumed = 0.
    // - S < 2 (a damaged size): the two size bytes are consumed, nothing is copied, TRUE with
    //   *consumed = 2, so a caller walking records stays in step.
    // - bufferSize < 2: the size WORD is consumed and the record skipped, nothing is copied.
    // - The chunk ends inside the record: FALSE, *consumed = the bytes actually taken.
    virtual BOOL ReadSizedRecord(BYTE* buffer, UINT bufferSize, UINT available, UINT* consumed) = 0;
    // Passes over count bytes. TRUE when all of them were there, FALSE when the chunk ended
    // first (the archive then stands at its end).
    virtual BOOL Skip(UINT count) = 0;

protected:
    // Owned and deleted by the RIFF file that created it, never through this interface.
    ~IArchive() = default;
};
