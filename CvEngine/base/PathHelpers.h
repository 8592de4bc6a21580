// Private helpers of the file classes: lexical path work on UTF-16 text and the few
// file-system steps (no-replace rename, folder sync) shared by CCVFile and CAtomicFileWriter.
//
// Paths are taken apart with both '/' and '\\' as separators, since playlists and settings from
// other machines carry '\\'; paths made here use '/'. A root is a leading separator ("/") or a
// drive prefix followed by a separator ("C:/"); ".." never climbs above a root.
#pragma once

#include <string>
#include <string_view>

namespace CvPath {

constexpr bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Length of the root prefix of path: 1 for a leading separator, 3 for "X:" and a separator,
// else 0.
size_t RootLength(std::u16string_view path);

// Index of the last separator, or npos.
size_t LastSeparator(std::u16string_view path);

// Lexical canonical form: separators become '/', runs of separators collapse, "." components
// go, ".." removes the component before it (above a root it is dropped; at the start of a
// relative path it stays). A trailing separator is kept when components remain. A relative path
// that reduces to nothing gives "".
std::u16string Canonicalize(std::u16string_view path);

// UTF-8 text for the operating system, with every '\\' turned into '/'.
std::string ToOsPath(std::u16string_view path);

// The folder of an operating-system path (up to its last '/', the root kept); "." when the path
// has no folder part.
std::string OsFolderOf(const std::string& path);

// The last component of an operating-system path.
std::string OsNameOf(const std::string& path);

// rename() that fails with EEXIST instead of replacing an existing target. Returns 0 or an
// errno value.
int RenameNoReplace(const std::string& from, const std::string& to);

// fsync of a folder, so that a rename or unlink inside it reaches the disk. Returns 0 or an
// errno value; file systems that cannot sync a folder count as success.
int SyncFolder(const std::string& folder);

} // namespace CvPath
