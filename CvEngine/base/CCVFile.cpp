/*
 * Reads and writes one file through a POSIX descriptor, and offers file-system and path-text
 * helpers that need no open file. Paths are canonicalized and converted to the system's form
 * before a system call sees them, while the path-part helpers work on the text alone. Copying, and
 * moving between file systems, stream through CAtomicFileWriter, so the target appears only at
 * Commit. Wildcard work goes through one directory listing shared by deletion and the existence
 * test. An open object owns its descriptor, and opening again closes the previous one first.
 */
#include "CCVFile.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "BaseResults.h"
#include "CAtomicFileWriter.h"
#include "PathHelpers.h"

namespace {

constexpr size_t kCopyBlockBytes = 64 * 1024;

std::string OsPath(const CCVString& path)
{
    return CvPath::ToOsPath(CvPath::Canonicalize(path.View()));
}

// read() that continues after EINTR and short reads; the bytes read, or -1 on error.
ssize_t ReadFully(int fd, void* buffer, size_t count)
{
    // An error gives -1 even when earlier rounds already read bytes, so a caller never takes a
    // damaged read for a short file. A result below count therefore means end of file.
    auto* p = static_cast<BYTE*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Copies the regular file at source into writer. FALSE on any failure.
bool CopyInto(const std::string& source, CAtomicFileWriter& writer, const std::string& target)
{
    // Leaves the writer open on success, because the caller chooses the commit mode. On failure
    // the caller's writer still owns any temporary file and removes it when destroyed.
    int fd;
    do {
        fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    bool ok = false;
    struct stat st {};
    // The source is checked before writer.Open, so a folder or device as source creates no
    // temporary file. The mask 07777 drops the file-type bits and keeps the permission bits with
    // setuid, setgid and sticky.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && SUCCEEDED(writer.Open(target))
        && SUCCEEDED(writer.SetPermissions(st.st_mode & 07777))) {
        std::vector<BYTE> block(kCopyBlockBytes);
        ok = true;
        for (;;) {
            const ssize_t n = ReadFully(fd, block.data(), block.size());
            // The sign is tested first, since -1 cast to size_t would become a huge length.
            if (n < 0 || FAILED(writer.Write(block.data(), static_cast<size_t>(n)))) {
                ok = false;
                break;
            }
            // A block that is not full is the last one. A file of 100000 bytes gives 65536 and
            // then 34464, which ends the loop; one of exactly 65536 bytes needs a second round
            // that reads and writes 0 bytes.
            if (static_cast<size_t>(n) < block.size())
                break;
        }
    }
    ::close(fd);
    return ok;
}

// '*' and '?' are the only wildcards of the patterns; '[' is literal there but a set in
// fnmatch, so it is written as the set that holds only itself.
std::string FnmatchPattern(const std::string& pattern)
{
    // For example "a[1]*" becomes "a[[]1]*"; the ']' needs no change because it is literal outside
    // a set.
    std::string out;
    for (char c : pattern) {
        if (c == '[')
            out += "[[]";
        else
            out += c;
    }
    return out;
}

bool HasWildcard(const std::string& name)
{
    return name.find_first_of("*?") != std::string::npos;
}

// Names in folder (without "." and "..") that match pattern, letters in either case.
std::vector<std::string> MatchingNames(const std::string& folder, const std::string& pattern)
{
    // The names are collected before the caller acts on them, so DeleteMatching does not remove
    // entries from a folder that is still being read. A folder that cannot be opened gives the
    // same empty list as one without matches.
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    const std::string fnPattern = FnmatchPattern(pattern);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // FNM_NOESCAPE keeps a backslash in the pattern literal. As FNM_PERIOD is not set, '*'
        // also matches names that begin with a dot; callers that don't want those must filter
        // them.
        if (::fnmatch(fnPattern.c_str(), name.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0)
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

std::string JoinOs(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

bool QualifiesAsExisting(const std::string& osPath, const std::string& name, BOOL filesOnly)
{
    // Names beginning with a dot count as absent, whether they were given literally or found
    // through a wildcard.
    if (name.empty() || name[0] == '.')
        return false;
    struct stat st {};
    // stat follows symbolic links, so a link whose target is gone does not exist here, and a link
    // to a folder counts as a folder.
    if (::stat(osPath.c_str(), &st) != 0)
        return false;
    return !(filesOnly && S_ISDIR(st.st_mode));
}

bool IsOsFolder(const std::string& osPath)
{
    struct stat st {};
    return ::stat(osPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// ---------------------------------------------------------------- the file object

CCVFile::CCVFile() = default;

CCVFile::CCVFile(const CCVString& path)
{
    // The result shows as a file that is not open.
    (void)Open(path, modeRead);
}

CCVFile::~CCVFile()
{
    Close();
}

INT64 CCVFile::GetPosition()
{
    // A closed file and a failed lseek both report 0, so 0 alone does not prove that the position
    // is the start.
    if (m_fd < 0)
        return 0;
    const off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
    return pos < 0 ? 0 : static_cast<INT64>(pos);
}

const CCVString& CCVFile::GetFilePath() const
{
    return m_path;
}

int CCVFile::Open(const CCVString& path, UINT flags)
{
    Close();
    // The path is stored before any check, so GetFilePath names the requested file even when
    // opening fails.
    m_path = CCVString(std::u16string_view(CvPath::Canonicalize(path.View())));

    // The low four bits select one access mode; the create and no-truncate flags are tested
    // separately.
    const UINT access = flags & 0xF;
    const bool create = (flags & modeCreate) != 0;
    const bool noTruncate = (flags & modeNoTruncate) != 0;
    int oflags = O_CLOEXEC;
    // Each valid mode sets its own error code here, which later failures return:
    // CV_ERR_CANNOT_CREATE where the call may create the file, otherwise CV_ERR_CANNOT_OPEN.
    int failure;
    switch (access) {
    case modeRead:
        failure = CV_ERR_CANNOT_OPEN;
        if (create)
            return failure; // a caller error: reading never creates
        // Without waiting: a FIFO named like a file would block the open until a writer came.
        oflags |= O_RDONLY | O_NONBLOCK;
        break;
    case modeWrite:
        failure = CV_ERR_CANNOT_CREATE;
        if (create || noTruncate)
            return failure; // a caller error: write access always creates or truncates
        oflags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case modeReadWrite:
        oflags |= O_RDWR;
        if (!create) {
            failure = CV_ERR_CANNOT_OPEN;
        } else {
            failure = CV_ERR_CANNOT_CREATE;
            oflags |= O_CREAT;
            // Read-write access empties an existing file only when modeCreate is given without
            // modeNoTruncate; without modeCreate the content stays.
            if (!noTruncate)
                oflags |= O_TRUNC;
        }
        break;
    default:
        return CV_ERR_CANNOT_OPEN;
    }

    const std::string osPath = CvPath::ToOsPath(m_path.View());
    int fd;
    do {
        fd = ::open(osPath.c_str(), oflags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return failure;
    // A folder opens for reading here, but it is no file. Reading takes regular files only (a
    // FIFO, socket or device would block the reads), which then read blocking as usual.
    struct stat st {};
    bool refused = ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode);
    if (!refused && access == modeRead) {
        const int status = ::fcntl(fd, F_GETFL);
        // O_NONBLOCK was needed only for the open itself. Clearing it in the status read back from
        // the descriptor leaves the other status flags as they were.
        refused = !S_ISREG(st.st_mode) || status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0;
    }
    if (refused) {
        ::close(fd);
        return failure;
    }
    // The member is set only after every check has passed, so a refused file leaves the object
    // closed.
    m_fd = fd;
    return CV_OK;
}

INT64 CCVFile::SeekToEnd()
{
    return Seek(0, 2);
}

INT64 CCVFile::SeekToBegin()
{
    return Seek(0, 0);
}

INT64 CCVFile::Seek(INT64 offset, UINT origin)
{
    if (m_fd < 0)
        return 0;
    // Origin 0 is the start and 1 the current position; every other value counts from the end.
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    return pos < 0 ? CV_ERR_FAIL : static_cast<INT64>(pos);
}

INT64 CCVFile::GetLength()
{
    if (m_fd < 0)
        return 0;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return 0;
    return static_cast<INT64>(st.st_size);
}

UINT CCVFile::Read(void* buffer, UINT count)
{
    if (m_fd < 0 || (buffer == nullptr && count > 0))
        return 0;
    // The result is less than count at the end of the file, and an error also gives 0, so the
    // caller cannot tell a failed read from an empty one.
    const ssize_t n = ReadFully(m_fd, buffer, count);
    return n < 0 ? 0 : static_cast<UINT>(n);
}

BOOL CCVFile::Write(const void* buffer, UINT count)
{
    if (m_fd < 0 || (buffer == nullptr && count > 0))
        return FALSE;
    const auto* p = static_cast<const BYTE*>(buffer);
    UINT done = 0;
    // write may take only part of the data, so the loop continues from done. When a later round
    // fails, the bytes already written stay in the file and the result is still FALSE.
    while (done < count) {
        const ssize_t n = ::write(m_fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FALSE; // ENOSPC and every other error
        }
        if (n == 0)
            return FALSE;
        done += static_cast<UINT>(n);
    }
    return TRUE;
}

int CCVFile::Close()
{
    // The result is TRUE or FALSE, not a CV_ code as from Open: FALSE when nothing was open or
    // close reported an error other than EINTR.
    if (m_fd < 0)
        return FALSE;
    const int fd = m_fd;
    // Cleared before the close, so the number is never closed twice; the system may already have
    // given it to another file.
    m_fd = -1;
    // The descriptor is released even when close reports an error (EINTR included).
    if (::close(fd) != 0 && errno != EINTR)
        return FALSE;
    return TRUE;
}

// ---------------------------------------------------------------- file-system helpers

int CCVFile::Move(const CCVString& newPath, const CCVString& existingPath)
{
    // The new path is the first parameter, while the rename below takes the source first.
    const std::string target = OsPath(newPath);
    const std::string source = OsPath(existingPath);
    if (target.empty() || source.empty())
        return CV_ERR_FAIL;

    const int err = CvPath::RenameNoReplace(source, target);
    if (err == 0) {
        // The rename has happened; a folder that cannot be synced does not undo it.
        (void)CvPath::SyncFolder(CvPath::OsFolderOf(target));
        // A rename between two folders changes both, so each is synced; within one folder a single
        // sync covers it.
        if (CvPath::OsFolderOf(source) != CvPath::OsFolderOf(target))
            (void)CvPath::SyncFolder(CvPath::OsFolderOf(source));
        return CV_OK;
    }
    if (err != EXDEV)
        return CV_ERR_FAIL;

    // Another file system: copy a file (folders are not copied), then remove the original.
    CAtomicFileWriter writer;
    if (!CopyInto(source, writer, target))
        return CV_ERR_FAIL;
    // KeepExisting makes the copying route refuse an existing target, so a move never overwrites
    // one here, unlike Copy.
    if (FAILED(writer.Commit(CAtomicFileWriter::CommitMode::KeepExisting)))
        return CV_ERR_FAIL;
    if (::unlink(source.c_str()) != 0) {
        // Leave one file, not two: the copy goes again.
        ::unlink(target.c_str());
        (void)CvPath::SyncFolder(CvPath::OsFolderOf(target));
        return CV_ERR_FAIL;
    }
    (void)CvPath::SyncFolder(CvPath::OsFolderOf(source));
    return CV_OK;
}

int CCVFile::Copy(const CCVString& newPath, const CCVString& existingPath)
{
    const std::string target = OsPath(newPath);
    const std::string source = OsPath(existingPath);
    if (target.empty() || source.empty())
        return CV_ERR_FAIL;
    CAtomicFileWriter writer;
    if (!CopyInto(source, writer, target))
        return CV_ERR_FAIL; // the writer's destructor removes its temporary file
    // Commit's default mode replaces an existing target; until then the old content stays, so a
    // failed read or a full disk during copying does not harm it.
    return SUCCEEDED(writer.Commit()) ? CV_OK : CV_ERR_FAIL;
}

int CCVFile::Delete(const CCVString& path)
{
    const std::string osPath = OsPath(path);
    // unlink does not remove folders, so a folder path fails here as a missing file does.
    if (osPath.empty() || ::unlink(osPath.c_str()) != 0)
        return CV_ERR_CANNOT_OPEN;
    return CV_OK;
}

int CCVFile::DeleteMatching(const CCVString& folder, const CCVString& pattern)
{
    // The pattern is joined to the folder first and split off again after conversion, so a pattern
    // that itself contains a folder part is searched in that subfolder.
    CCVString search = folder;
    AppendPath(search, pattern);
    const std::string osSearch = OsPath(search);
    const std::string searchFolder = CvPath::OsFolderOf(osSearch);
    const std::string namePattern = CvPath::OsNameOf(osSearch);
    if (namePattern.empty())
        return CV_OK;
    for (const std::string& name : MatchingNames(searchFolder, namePattern)) {
        const std::string full = JoinOs(searchFolder, name);
        if (IsOsFolder(full))
            continue;
        // The first file that cannot be removed ends the run: earlier matches are gone and later
        // ones remain. No match at all counts as success.
        if (::unlink(full.c_str()) != 0)
            return CV_ERR_CANNOT_OPEN;
    }
    return CV_OK;
}

BOOL CCVFile::Exists(const CCVString& path, BOOL filesOnly)
{
    const std::string osPath = OsPath(path);
    std::string trimmed = osPath;
    // Trailing separators are dropped so that "/data/in/" yields the name "in"; the size test
    // keeps a lone "/" from becoming empty.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const std::string name = CvPath::OsNameOf(trimmed);
    // Only the last component may hold wildcards; those in the folder part are passed to opendir
    // as ordinary characters.
    if (!HasWildcard(name))
        return QualifiesAsExisting(osPath, name, filesOnly) ? TRUE : FALSE;

    const std::string folder = CvPath::OsFolderOf(trimmed);
    for (const std::string& match : MatchingNames(folder, name))
        if (QualifiesAsExisting(JoinOs(folder, match), match, filesOnly))
            return TRUE;
    return FALSE;
}

BOOL CCVFile::IsFolder(const CCVString& path)
{
    const std::string osPath = OsPath(path);
    return !osPath.empty() && IsOsFolder(osPath) ? TRUE : FALSE;
}

int CCVFile::CreateFolderTree(const CCVString& path)
{
    // Walk up to the first folder that exists (or no parent can be named), then create the
    // missing ones from the top down. A loop rather than recursion: the depth comes from data.
    std::vector<CCVString> missing;
    CCVString current = path;
    for (;;) {
        CCVString parent;
        // With only "/a" present, "/a/b/c" first gives the parent "/a/b", which is recorded, and
        // then "/a", which ends the walk. "/a/b" is created next, and "/a/b/c" last.
        if (GetParentFolder(parent, current) != CV_OK || IsFolder(parent))
            break;
        missing.push_back(parent);
        current = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        ::mkdir(OsPath(*it).c_str(), 0777); // a failure shows in the final mkdir

    const std::string osPath = OsPath(path);
    // A folder that already exists makes this mkdir fail too, so callers that accept an existing
    // one must test with IsFolder.
    if (osPath.empty() || ::mkdir(osPath.c_str(), 0777) != 0)
        return CV_ERR_CANNOT_OPEN;
    return CV_OK;
}

// ---------------------------------------------------------------- path parts

int CCVFile::GetFolderPart(CCVString& out, const CCVString& path)
{
    const std::u16string_view text = path.View();
    const size_t rootLength = CvPath::RootLength(text);
    const size_t slash = CvPath::LastSeparator(text);
    if (slash == std::u16string_view::npos) {
        out.Empty();
        return CV_OK;
    }
    // The last separator belongs to the root, so the whole root is returned, separator included;
    // cutting at the separator would leave a root that means something else.
    if (slash < rootLength) {
        out = CCVString(text.substr(0, rootLength));
        return CV_OK;
    }
    size_t end = slash;
    // Repeated separators before the name are dropped as well: without a root, "a/b//c" has its
    // last separator at index 4, end moves to 3, and the result is "a/b".
    while (end > rootLength && CvPath::IsSeparator(text[end - 1]))
        --end;
    out = CCVString(text.substr(0, end));
    return CV_OK;
}

int CCVFile::GetNamePart(CCVString& out, const CCVString& path)
{
    const std::u16string_view text = path.View();
    const size_t rootLength = CvPath::RootLength(text);
    size_t end = text.size();
    // Trailing separators don't hide the name: "a/b/" is cut to "a/b" and gives "b". A path that
    // is nothing but a root has no name and returns CV_ERR_CANNOT_OPEN.
    while (end > rootLength && CvPath::IsSeparator(text[end - 1]))
        --end;
    const std::u16string_view head = text.substr(0, end);
    const size_t slash = CvPath::LastSeparator(head);
    const size_t start = slash == std::u16string_view::npos ? 0 : slash + 1;
    // The start is never inside the root, so no part of a root is returned as a name.
    out = CCVString(head.substr(start < rootLength ? rootLength : start));
    return out.IsEmpty() ? CV_ERR_CANNOT_OPEN : CV_OK;
}

int CCVFile::GetParentFolder(CCVString& out, const CCVString& path)
{
    const std::u16string canonical = CvPath::Canonicalize(path.View());
    // A path as long as its root has nothing above it. This is also what ends the upward walk in
    // CreateFolderTree.
    if (canonical.empty() || canonical.size() == CvPath::RootLength(canonical)) {
        out.Empty();
        return CV_ERR_CANNOT_OPEN;
    }
    const std::u16string parent = CvPath::Canonicalize(canonical + u"/..");
    if (parent.empty()) {
        out.Empty();
        return CV_ERR_CANNOT_OPEN;
    }
    out = CCVString(std::u16string_view(parent));
    return CV_OK;
}

CCVString& CCVFile::GetRelativePath(CCVString& out, const CCVString& base, const CCVString& path)
{
    CCVString lowerBase = base;
    CCVString lowerPath = path;
    lowerBase.MakeLower();
    lowerPath.MakeLower();
    const std::u16string_view b = lowerBase.View();
    const std::u16string_view p = lowerPath.View();

    // The lowered path must keep its length, because the offset found in it is used below to cut
    // the original text.
    bool match = !b.empty() && b.size() <= p.size() && p.size() == path.View().size();
    for (size_t i = 0; match && i < b.size(); ++i) {
        const bool bothSeparators = CvPath::IsSeparator(b[i]) && CvPath::IsSeparator(p[i]);
        match = bothSeparators || b[i] == p[i];
    }
    // Whole components only: the base ends with a separator or the path continues with one.
    if (match)
        match = CvPath::IsSeparator(b.back()) || (p.size() > b.size() && CvPath::IsSeparator(p[b.size()]));
    if (!match) {
        out.Empty();
        return out;
    }
    // Cut from the original path, so the result keeps its letter case. Base "/data" and path
    // "/Data/A.txt" give "A.txt", while "/database/A.txt" fails because a 'b' follows the base. A
    // path equal to the base gives an empty result, just like no match.
    std::u16string_view rest = path.View().substr(b.size());
    if (!rest.empty() && CvPath::IsSeparator(rest.front()))
        rest.remove_prefix(1);
    out = CCVString(rest);
    return out;
}

BOOL CCVFile::GetExtension(const CCVString& path, CCVString& out)
{
    const std::u16string_view text = path.View();
    const size_t dot = text.rfind(u'.');
    if (dot == std::u16string_view::npos)
        return FALSE;
    const size_t slash = CvPath::LastSeparator(text);
    // A dot in a folder name is no extension: in "a.b/c" the separator at 3 lies after the dot at
    // 1. On FALSE, out is left unchanged; a name ending in a dot returns TRUE with an empty
    // extension.
    if (slash != std::u16string_view::npos && slash > dot)
        return FALSE;
    out = CCVString(text.substr(dot + 1));
    out.MakeLower();
    return TRUE;
}

int CCVFile::ChangeExtension(CCVString& path, const CCVString& extension)
{
    // The new extension is given without its dot, which is added here, so an empty one still
    // leaves a trailing dot.
    path.RemoveExtension();
    path.AppendChar(u'.');
    path.AppendString(extension);
    return CV_OK;
}

BOOL CCVFile::HasExtensionInList(const CCVString& path, const CCVString& list)
{
    if (path.IsEmpty() || list.IsEmpty())
        return FALSE;
    CCVString extension;
    // A path without an extension is looked up as an empty item, so it matches a list that
    // contains one, such as ";txt;".
    if (!GetExtension(path, extension))
        extension.Empty();
    CCVString lowerList = list;
    lowerList.MakeLower();
    const std::u16string_view items = lowerList.View();
    const std::u16string_view wanted = extension.View();
    size_t start = 0;
    // An item counts only when a ';' follows it: "jpg;png;" is compared as "jpg" at 0 and "png" at
    // 4, and text after the last ';' is not compared.
    for (size_t semi = items.find(u';'); semi != std::u16string_view::npos; semi = items.find(u';', start)) {
        if (items.substr(start, semi - start) == wanted)
            return TRUE;
        start = semi + 1;
    }
    return FALSE;
}

int CCVFile::AppendPath(CCVString& path, const CCVString& more)
{
    std::u16string_view tail = more.View();
    // Leading separators of the tail are removed, so it always continues path and never restarts
    // at a root: "a" and "/b" give "a/b". An empty tail adds no separator.
    while (!tail.empty() && CvPath::IsSeparator(tail.front()))
        tail.remove_prefix(1);
    std::u16string joined(path.View());
    if (!joined.empty() && !CvPath::IsSeparator(joined.back()) && !tail.empty())
        joined += u'/';
    joined += tail;
    path = CCVString(std::u16string_view(joined));
    return CV_OK;
}

// ---------------------------------------------------------------- free functions

int JoinPath(const WCHAR* folder, const WCHAR* name, CCVString& out)
{
    const std::u16string_view f = folder ? std::u16string_view(folder) : std::u16string_view();
    const std::u16string_view n = name ? std::u16string_view(name) : std::u16string_view();
    // Unlike AppendPath, this keeps the name's leading separators and adds one for an empty name:
    // "a" with "/b" gives "a//b", and "a" with "" gives "a/".
    std::u16string joined(f);
    if (!f.empty() && !CvPath::IsSeparator(f.back()))
        joined += u'/';
    joined += n;
    out = CCVString(std::u16string_view(joined));
    return CV_OK;
}

BOOL IsDiskSpaceLow(const WCHAR* path, INT64 bytesNeeded)
{
    if (path == nullptr)
        return FALSE;
    const std::u16string_view text(path);
    const size_t slash = CvPath::LastSeparator(text);
    if (slash == std::u16string_view::npos)
        return FALSE;
    // The separator is kept so that a file directly under the root is measured at "/" and not at
    // an empty path. The file itself need not exist.
    const std::string folder = CvPath::ToOsPath(text.substr(0, slash + 1));
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0)
        return FALSE;
    if (bytesNeeded < (INT64(1) << 20))
        return FALSE; // nothing is below 0 MiB
    // 128 bits: blocks times block size cannot overflow before the shift.
    const unsigned __int128 available = static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize;
    // Both sides are rounded down to whole MiB: a need of 5.5 MiB with 5.1 MiB free compares 5
    // with 5 and is not low. FALSE is also the answer when the space cannot be determined.
    return (available >> 20) < static_cast<unsigned __int128>(bytesNeeded >> 20) ? TRUE : FALSE;
}
