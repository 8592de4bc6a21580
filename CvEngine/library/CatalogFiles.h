// File-system steps of the catalog that need care: what the library notes of a music file to
// tell when it changed, moving a music file to the user's trash instead of unlinking it, and
// walking a folder tree without following symbolic-link loops.
#pragma once

#include <atomic>
#include <functional>

#include "CCVString.h"
#include "WinTypes.h"

namespace CatalogFiles {

// What the library notes of a music file when it reads or writes it: the last-write time to
// the nanosecond and the size. A file whose stamp differs in any part (an older time too: a
// file replaced by a copy that kept its date) has changed.
struct FileStamp {
    INT64 seconds = 0;     // UTC seconds since 1970
    LONG nanoseconds = 0;  // 0..999,999,999
    INT64 size = -1;       // bytes; -1: not known (a row written before sizes were kept)

    bool operator==(const FileStamp& other) const = default;
};

// The stamp of the regular file at path (symbolic links followed). FALSE when path is missing
// or names anything but a regular file (a folder, a FIFO, a device, a socket).
BOOL ReadFileStamp(const CCVString& path, FileStamp* out);

// TRUE when path names a regular file (links followed). Only regular files are music files: a
// FIFO or a device could block a reader for ever.
BOOL IsRegularFile(const CCVString& path);

// TRUE for an absolute path ("/..."): the catalog never resolves a bare or relative name
// against the current folder.
bool IsAbsolutePath(const CCVString& path);

// The user's trash folder: $XDG_DATA_HOME/Trash (when absolute), else ~/.local/share/Trash.
// Empty when neither variable gives a folder.
CCVString GetTrashFolder();

// Moves the file at path (absolute; a symbolic link is moved as the link) into the trash
// following the freedesktop.org trash layout: "files/<name>" and "info/<name>.trashinfo"
// (the info file written first, under a name reserved without replacing anything). When the
// trash cannot be used (no trash folder, another file system), the file is deleted instead.
// S_OK when moved to the trash, S_FALSE when deleted, E_INVALIDARG for a path that is not
// absolute or not a regular file or link, E_FAIL when it could be neither moved nor deleted.
HRESULT MoveToTrash(const CCVString& path);

// Calls visit for every regular file below folder (sub-folders included), in name order per
// folder. Symbolic links to folders are followed at most once per folder (by device and
// inode), so a link loop ends the walk of that branch. Stops early when cancel becomes true
// or visit returns false. FALSE when folder is not an absolute folder path.
BOOL WalkFolder(const CCVString& folder, const std::atomic<bool>* cancel,
                const std::function<bool(const CCVString& path)>& visit);

} // namespace CatalogFiles
