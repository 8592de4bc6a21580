// The system's plain file: a descriptor with 64-bit positions, opened with the framework's mode
// flags, used wherever the engine reads or writes raw bytes. Beside it stand static helpers for
// moving, copying, deleting and finding files and for taking paths apart, and two free functions
// that join a folder and a name and test free disk space.
//
// Results: 0 success, -1 generic failure, -8 a file or folder that cannot be opened, found or
// deleted, -9 a file that cannot be created (BaseResults.h). No helper throws.
//
// Paths: both '/' and '\\' separate components when a path is taken apart; paths made here use
// '/'. Paths are canonicalised lexically ("." and ".." resolved, duplicate separators removed)
// and handed to the operating system as UTF-8.
//
// A CCVFile object is used by one thread at a time; the static helpers are thread-safe.
#pragma once

#include "CCVBase.h"
#include "CCVString.h"

class CCVFile : public CCVBase {
public:
    // Framework values: the low four bits select the access.
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
    };

    CCVFile();
    // Opens path for reading (flags 0); a failure shows as a file that is not open.
    explicit CCVFile(const CCVString& path);
    ~CCVFile() override;

    CCVFile(const CCVFile&) = delete;
    CCVFile& operator=(const CCVFile&) = delete;

    // The current position; 0 when not open.
    virtual INT64 GetPosition();
    // The canonical path given to the last Open (empty before any).
    virtual const CCVString& GetFilePath() const;
    // Closes a file still open, keeps the canonical path and opens it:
    //   access 0 read: existing regular file (a FIFO, socket or device is refused at once), -8
    //                  on failure (the create flag must be clear)
    //   access 1 write: created or truncated, -9 (create and no-truncate must be clear)
    //   access 2 read-write: existing file, -8; with create: created or truncated, -9;
    //                        with create and no-truncate: opened or created, -9.
    // The combinations that must be clear, other access values and folders are refused with
    // that row's failure code. Returns 0 on success; on failure the object has no file and every
    // later operation returns 0 or FALSE without touching the disk.
    virtual int Open(const CCVString& path, UINT flags);
    // Moves to the end / the start; returns the new position (0 when not open).
    virtual INT64 SeekToEnd();
    virtual INT64 SeekToBegin();
    // origin 0 from the start, 1 from the current position, any other value from the end.
    // Returns the new position; 0 when not open; -1 when the move is refused (the position
    // before a file's start), the position then being unchanged.
    virtual INT64 Seek(INT64 offset, UINT origin);
    // The file size; 0 when not open or when the size cannot be read.
    virtual INT64 GetLength();
    // Returns the bytes read (fewer only at the end of the file); 0 when not open or when the
    // read fails.
    virtual UINT Read(void* buffer, UINT count);
    // TRUE when every byte was written (short writes are continued); FALSE when not open or
    // when the write fails (a full disk included).
    virtual BOOL Write(const void* buffer, UINT count);
    // TRUE when an open file closed cleanly; FALSE when the close reported an error or nothing
    // was open.
    virtual int Close();

    // Renames existingPath to newPath, never replacing an existing newPath; across file systems
    // a file is copied (synced), then the original removed. The folders are synced afterwards.
    // 0 or -1.
    static int Move(const CCVString& newPath, const CCVString& existingPath);
    // Copies existingPath over newPath atomically: the bytes go to a temporary file beside
    // newPath, which replaces newPath only once complete and synced. A failed copy leaves an
    // existing newPath intact. 0 or -1.
    static int Copy(const CCVString& newPath, const CCVString& existingPath);
    // Removes a file. 0 or -8.
    static int Delete(const CCVString& path);
    // Removes every file in folder whose name matches pattern ('*' any run, '?' one character,
    // letters in either case; a folder part in pattern is taken as a subfolder). Subfolders are
    // not files and are skipped. Stops at the first file that cannot be removed (-8); 0 when all
    // were removed or none matched.
    static int DeleteMatching(const CCVString& folder, const CCVString& pattern);
    // TRUE when path names an entry that is not hidden (its name does not start with '.') and,
    // with filesOnly, is not a folder. Wildcards in the last component are matched as in
    // DeleteMatching: TRUE when any matching entry qualifies.
    static BOOL Exists(const CCVString& path, BOOL filesOnly = FALSE);
    static BOOL IsFolder(const CCVString& path);
    // Creates path after any missing parent folders. -8 when the final folder cannot be created,
    // also when it exists already; else 0.
    static int CreateFolderTree(const CCVString& path);

    // out = path without its last component and the separator before it (a root stays). 0.
    static int GetFolderPart(CCVString& out, const CCVString& path);
    // out = the last component (trailing separators ignored); -8 when that is empty, else 0.
    static int GetNamePart(CCVString& out, const CCVString& path);
    // out = the canonical form of path with ".." appended, 0. For a root, an empty path or a
    // single relative name (no parent that can be named) out is emptied and the result is -8.
    static int GetParentFolder(CCVString& out, const CCVString& path);
    // out = path below base, without one leading separator, in the letter case path was given
    // in; empty when base is empty or not a folder above path. Letter case is ignored, and '/'
    // and '\\' compare equal. base matches only as whole components: "/Music" is a base of
    // "/Music/a" but not of "/Music2/a". Returns out.
    static CCVString& GetRelativePath(CCVString& out, const CCVString& base, const CCVString& path);
    // When the last '.' follows the last separator: out = the lower-cased text after it (possibly
    // empty), TRUE. Otherwise FALSE and out unchanged.
    static BOOL GetExtension(const CCVString& path, CCVString& out);
    // Replaces the extension (given without its dot). 0.
    static int ChangeExtension(CCVString& path, const CCVString& extension);
    // TRUE when the path's extension (empty when none) equals an item of list, ignoring case;
    // every item ends with ';' ("mp3;wma;"), text after the last ';' is no item. FALSE when
    // either is empty.
    static BOOL HasExtensionInList(const CCVString& path, const CCVString& list);
    // path = path '/' more, with exactly one separator between them; long paths are kept whole.
    // 0.
    static int AppendPath(CCVString& path, const CCVString& more);

private:
    int m_fd = -1;
    CCVString m_path;
};

// out = folder, then '/' unless folder is empty or already ends in a separator, then name.
// NULL counts as empty. 0.
int JoinPath(const WCHAR* folder, const WCHAR* name, CCVString& out);

// TRUE when the space available to the user in the folder of path (up to its last separator) in
// whole MiB is below bytesNeeded in whole MiB. FALSE when path has no separator or the space
// cannot be read.
BOOL IsDiskSpaceLow(const WCHAR* path, INT64 bytesNeeded);
