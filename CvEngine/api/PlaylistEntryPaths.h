// The entries of M3U playlists and plain path lists as paths of this machine. Lists come from
// other machines and programs: entries may use '\' as the separator, name a drive ("C:\..."),
// or be relative to the list's own folder. PlaylistEntryPaths turns each entry into the path
// to look for first; what cannot be found there is left to the file mapper (its current-folder
// and library look-ups and the find-file dialog).
//
// Pure functions apart from the existence checks; any thread.
#pragma once

#include "CCVString.h"
#include "WinTypes.h"

namespace PlaylistEntryPaths {

// The entry with every '\' turned into '/' (playlists carry '\' from other machines; a list
// names no file whose own name holds a '\').
CCVString NormalizeSeparators(const CCVString& entry);

// TRUE for "X:" followed by a separator or the end: a drive path written on another system.
BOOL IsDrivePath(const CCVString& entry);

// The folder of the list file (path up to its last separator); empty for a bare name.
CCVString ListFolder(const CCVString& listPath);

// Where the entry's file is, given the folder of the list (may be empty):
//   an absolute path whose file exists: the path;
//   a relative path (not a drive path) whose file exists below the list's folder: that path
//     (".." and "." taken out);
//   an absolute or drive path whose file is missing, when a file of its name lies in the
//     list's folder: that file;
//   otherwise the entry with '/' separators, as it stands (the file mapper goes on from there).
// An empty entry gives an empty result.
CCVString ResolveEntry(const CCVString& entry, const CCVString& listFolder);

} // namespace PlaylistEntryPaths
