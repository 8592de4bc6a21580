/*
 * Handles paths in two forms: UTF-16 text with either separator, and UTF-8 paths for system calls.
 * Canonicalize tidies the first form, ToOsPath turns it into the second, and the functions after
 * it split, rename and sync paths in that second form. The last two return 0 or an errno value.
 */
#include "PathHelpers.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Utf.h"

namespace CvPath {

// Gives 1 for "/x", 3 for "C:\x" and 0 for "x"; "C:x" also gives 0, as no separator follows the
// colon.
size_t RootLength(std::u16string_view path)
{
    if (!path.empty() && IsSeparator(path[0]))
        return 1;
    if (path.size() >= 3 && path[1] == u':' && IsSeparator(path[2])
        && ((path[0] >= u'a' && path[0] <= u'z') || (path[0] >= u'A' && path[0] <= u'Z')))
        return 3;
    return 0;
}

size_t LastSeparator(std::u16string_view path)
{
    return path.find_last_of(u"/\\");
}

// Works on the text alone, so ".." after a symbolic link removes the link's name instead of
// following it. "/a/./b//../c/" becomes "/a/c/", "/../x" becomes "/x", and "../../x" keeps both
// "..".
std::u16string Canonicalize(std::u16string_view path)
{
    const size_t rootLength = RootLength(path);
    std::u16string root(path.substr(0, rootLength));
    for (char16_t& c : root)
        if (c == u'\\')
            c = u'/';

    std::vector<std::u16string_view> parts;
    std::u16string_view rest = path.substr(rootLength);
    const bool trailingSeparator = !rest.empty() && IsSeparator(rest.back());
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t end = pos;
        while (end < rest.size() && !IsSeparator(rest[end]))
            ++end;
        const std::u16string_view part = rest.substr(pos, end - pos);
        if (part.empty() || part == u".") {
            // duplicate separator or current folder
        } else if (part == u"..") {
            if (!parts.empty() && parts.back() != u"..")
                parts.pop_back();
            else if (rootLength == 0)
                parts.push_back(part);
            // above a root: dropped
        } else {
            parts.push_back(part);
        }
        pos = end + 1;
    }

    std::u16string out = root;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += u'/';
        out += parts[i];
    }
    // Without the test for parts, "a/../" would turn from an empty relative path into the root
    // "/".
    if (trailingSeparator && !parts.empty())
        out += u'/';
    return out;
}

std::string ToOsPath(std::u16string_view path)
{
    std::string utf8 = Utf16ToUtf8(path);
    // '\\' never occurs inside a multi-byte UTF-8 sequence, so a byte-wise swap is safe.
    for (char& c : utf8)
        if (c == '\\')
            c = '/';
    return utf8;
}

std::string OsFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string OsNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    // These three codes can mean that the flag is not supported here; any other error, such as
    // EEXIST for a taken name, is final.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;

    // The file system cannot rename without replacing. A hard link fails atomically when the
    // target exists; where links are not possible either, a check just before the rename is
    // the best that remains.
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0)
        return errno;
    // Folders cannot be hard-linked, so they go straight to the check and rename below.
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            if (::unlink(from.c_str()) == 0)
                return 0;
            // Saved first because the next unlink may overwrite errno; that unlink takes the new
            // name back, so the file keeps only its old one.
            const int unlinkErr = errno;
            ::unlink(to.c_str());
            return unlinkErr;
        }
        if (errno == EEXIST)
            return EEXIST;
    }
    // lstat does not follow links, so even a dangling symbolic link at the target counts as
    // existing.
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    if (::rename(from.c_str(), to.c_str()) != 0)
        return errno;
    return 0;
}

int SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = 0;
    // Syncing a folder makes changes to its entries durable; EINVAL and EROFS, given where this is
    // not supported, count as success.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        err = errno;
    ::close(fd);
    return err;
}

} // namespace CvPath
