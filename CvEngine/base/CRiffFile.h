// A RIFF container on disk or in memory (IRiffStream).
//
// Reading (Open for reading, OpenMemory) indexes the whole chunk tree once, into a table of
// RIFF_CHUNKITEM in file order; navigation walks that table, never the file. The current entry
// is the list whose children the ordinals of IRiffStream count; it starts at the form (entry 0).
// The reader is lenient about damage and strict about limits:
// - every chunk and list is cut back to the end of its parent and of the file, and the table
//   records the cut size, so an archive never reads past either;
// - chunks of size 0 and 1 are ordinary entries, only the first header of the file must
//   declare at least 2 bytes;
// - offsets are 64-bit, so a size near 4 GiB can neither wrap nor stall the walk; entries that
//   would begin past 4 GiB cannot be addressed and are not indexed;
// - more than kMaxEntries entries or lists nested kMaxDepth deep make the open fail.
//
// Writing (Open for writing, CreateInMemory) appends lists and chunks with a size of 0 and
// patches each header when the chunk is closed (CloseChunk) or the list ascended (Ascend);
// the current entry is the list being appended to. A disk file is written into a fresh
// temporary file beside the target and renamed over it only by a successful Close (or by the
// destructor when Close was not called and nothing failed), so a failed save leaves the old file
// as it was. The first failed write puts the object into a failed state: every later writing
// call returns FALSE and Close reports the failure and removes the temporary file.
//
// Single-threaded: one thread uses an object at a time.
#pragma once

#include <memory>
#include <string>

#include "CCVString.h"
#include "CRiffTempFile.h"
#include "CVectorArray.h"
#include "File.h"
#include "IRiffStream.h"
#include "RiffTypes.h"

class CRiffArchive;

class CRiffFile : public IRiffStream {
public:
    static constexpr LONG kMaxEntries = 1000000;
    // Lists may nest so that entries reach depth kMaxDepth - 1.
    static constexpr WORD kMaxDepth = 64;

    // No file, reading mode, not open, empty table, no current entry.
    CRiffFile();
    // Closes as Close does; a write that was not closed is committed unless a write failed,
    // otherwise its temporary file is removed.
    ~CRiffFile() override;
    CRiffFile(const CRiffFile&) = delete;
    CRiffFile& operator=(const CRiffFile&) = delete;

    // FALSE at once when the object already has a file.
    // Reading: the file must begin with "RIFF", a size and the form type (returned in
    // *formType when not NULL), and its tree must index; the current entry is then the form.
    // Writing: creates the temporary file beside path and starts the form of type *formType
    // (which must not be NULL); the form is the current list. FALSE when either fails.
    BOOL Open(const CCVString& path, BOOL forReading, DWORD* formType);
    // Reads a caller-owned block in place (no copy); the block must outlive the object.
    // FALSE when the object is already open or has a file, or when the tree does not index.
    BOOL OpenMemory(BYTE* data, UINT size);
    // Writes into a memory file that grows in steps of 1024 bytes and starts the form of type
    // *formType. FALSE when the object already has a file or formType is NULL.
    BOOL CreateInMemory(DWORD* formType);
    // Ends the open chunk; when writing, ascends every open list and, for a disk file, commits
    // (flush to storage, close, rename over the target, flush the folder). The object is then
    // closed (a memory file's content is gone: copy it out first). FALSE when anything written
    // failed or the commit failed; the target file is then as it was before Open (except when
    // only the final folder flush failed). TRUE when nothing was open.
    BOOL Close();

    // The length of the open file or memory block; 0 when not open.
    ULONGLONG GetLength();
    // Copies the first size bytes of the content into buffer. FALSE when not open or when the
    // content is shorter. Call it after every list has been ascended.
    BOOL CopyTo(void* buffer, UINT size);
    // Writes the whole content to path through a temporary file renamed into place. FALSE
    // when there is nothing to copy, no buffer can be had, or any step fails; the file at path
    // is then as it was.
    BOOL SaveToFile(const CCVString& path);

    // Rebuilds the chunk table from the whole file; the current entry is then the first one.
    // FALSE when the file holds no entry or breaks a rule listed above.
    BOOL IndexAll();

    // Depth of the current entry; FALSE when there is none.
    BOOL GetCurrentDepth(WORD* depth);
    // Table index of the n-th child of the current entry; FALSE when there is none.
    BOOL FindChild(int n, int* index);

    BOOL GetChildId(int n, DWORD* id) override;
    BOOL OpenChunk(int n, IArchive** archive, DWORD* size) override;
    // Reading only: a writer's current entry is always the list it appends to (FALSE).
    BOOL Descend(int n) override;
    BOOL CreateChunk(DWORD id, IArchive** archive) override;
    // Ends an open chunk first, so that its bytes and size land before the new list.
    BOOL CreateList(DWORD listType) override;
    BOOL Ascend() override;
    void CloseChunk() override;

    // The chunk table, for inspection.
    LONG GetEntryCount() const { return m_chunks.GetSize(); }
    BOOL GetEntry(LONG index, RIFF_CHUNKITEM* item) const;
    // TRUE after a write failed (the object is then in its failed state).
    BOOL HasWriteFailed() const { return m_failed ? TRUE : FALSE; }

    // Makes chosen I/O steps of the disk writes (Open for writing, SaveToFile) fail, to test
    // failure handling. Applies to the file being written and to later saves.
    void SetFaultHook(RiffFaultHook hook);

protected:
    // Appends the entries of [start, end) at depth, recursing into lists. FALSE when a rule
    // listed above is broken or the file cannot be read.
    BOOL IndexRange(ULONGLONG start, ULONGLONG end, WORD depth);

private:
    // Frees the archive and the file (an uncommitted temporary file is removed) and empties
    // the table.
    void Reset() noexcept;
    [[nodiscard]] UINT ReadAt(ULONGLONG offset, BYTE* buffer, UINT count);
    void WriteAt(ULONGLONG offset, const BYTE* data, UINT count);
    // Patches the header of entry index to cover up to the end of the file, padding an odd
    // size first; returns with the file at its end. Throws on failure.
    void FinishEntry(LONG index, bool isList);
    [[nodiscard]] bool CanWrite() const { return m_open && !m_reading && !m_failed; }
    [[nodiscard]] bool CanAddEntry(WORD depth) const;
    LONG AddEntry(const RIFF_CHUNKITEM& item);

    std::unique_ptr<CFile> m_pFile;
    CRiffTempFile* m_pTemp = nullptr; // m_pFile when writing to disk
    std::unique_ptr<CRiffArchive> m_pArchive;
    LONG m_openChunk = -1; // writing: table index of the chunk m_pArchive writes
    BOOL m_reading = TRUE;
    BOOL m_open = FALSE;
    bool m_failed = false;
    CVectorArray<RIFF_CHUNKITEM> m_chunks;
    LONG m_current = -1;
    RiffFaultHook m_faultHook;

    // The last child FindChild found, so that walking the children 0, 1, 2... of one list
    // costs one pass over the table.
    LONG m_findParent = -1;
    int m_findOrdinal = -1;
    LONG m_findIndex = -1;
};
