/*
 * Reads file stamps, moves files to the user's trash folder and walks folder trees, converting
 * between CCVString paths and the byte strings of the system calls. MoveToTrash reserves a name by
 * creating the info file first, then renames the file into the trash under that name, and deletes
 * it outright when any of this fails. WalkFolder checks and trims the root, then hands it to the
 * recursive Walk, which shares one set of visited folders over the whole tree. Nothing is kept
 * between calls.
 */
#include "CatalogFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cctype>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "PathHelpers.h"
#include "Utf.h"

namespace {

CCVString FromUtf8(const std::string& text)
{
    return CCVString(std::u16string_view(Utf8ToUtf16(text)));
}

// Percent-encodes a path for the "Path=" line of a trash info file (RFC 2396 escaping; '/'
// stays).
std::string EncodePath(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken as unsigned because isalnum is undefined for negative values and the shift
    // forms an index. A space (0x20) becomes "%20"; a two-byte UTF-8 character becomes two
    // escapes.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out += char(c);
        else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Creates one level only, open to the user alone. EEXIST is also reported for a plain file of that
// name, hence the check afterwards.
bool EnsureFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the info text under a temporary name and renames it to info/<name>.trashinfo without
// replacing an existing one, trying "name", "name.2", ... Returns the name reserved ("" when
// none could be).
std::string ReserveInfoFile(const std::string& infoFolder, const std::string& baseName, const std::string& text)
{
    // For "song.mp3" the names tried are "song.mp3", "song.mp3.2" and so on up to "song.mp3.999".
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const std::string name = attempt == 1 ? baseName : baseName + "." + std::to_string(attempt);
        const std::string target = infoFolder + "/" + name + ".trashinfo";
        const std::string temp = infoFolder + "/." + name + ".trashinfo.tmp" + std::to_string(getpid());
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return std::string();
        // A short write counts as failure. The text is synced before the rename, so the final name
        // does not appear ahead of its content.
        const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
        close(fd);
        if (!written) {
            unlink(temp.c_str());
            return std::string();
        }
        const int rc = CvPath::RenameNoReplace(temp, target);
        if (rc == 0)
            return name;
        unlink(temp.c_str());
        // Only a name already taken is worth another attempt; any other error would meet the next
        // name too.
        if (rc != EEXIST)
            return std::string();
    }
    return std::string();
}

// Device and inode together identify a folder whatever path or link led to it.
struct FolderKey {
    dev_t dev;
    ino_t ino;
    bool operator<(const FolderKey& o) const { return std::tie(dev, ino) < std::tie(o.dev, o.ino); }
};

// False means cancelled or stopped by visit, and unwinds every level of the recursion. A folder
// that is missing or cannot be opened is passed over with true, so the rest of the walk goes on.
bool Walk(const std::string& folder, std::set<FolderKey>& visited, const std::atomic<bool>* cancel,
          const std::function<bool(const CCVString&)>& visit)
{
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return true;
    if (!visited.insert({st.st_dev, st.st_ino}).second)
        return true; // a loop, or a folder reached twice through links
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return true;
    // The names are gathered and the folder closed before descending, so deep trees do not hold
    // one open handle per level. Sorting by bytes makes the order independent of the file
    // system's.
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (cancel != nullptr && cancel->load())
            return false;
        const std::string path = folder + "/" + name;
        // Follows links: a linked folder is entered and a linked file is visited under the link's
        // path.
        struct stat entry {};
        if (stat(path.c_str(), &entry) != 0)
            continue; // a dangling link
        if (S_ISDIR(entry.st_mode)) {
            if (!Walk(path, visited, cancel, visit))
                return false;
        } else if (S_ISREG(entry.st_mode)) {
            if (!visit(FromUtf8(path)))
                return false;
        }
    }
    return true;
}

} // namespace

namespace CatalogFiles {

// Follows links, so a link to a regular file gives the target's stamp. On FALSE, out is left
// untouched.
BOOL ReadFileStamp(const CCVString& path, FileStamp* out)
{
    struct stat st {};
    if (path.IsEmpty() || stat(CvPath::ToOsPath(path.View()).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return FALSE;
    if (out != nullptr) {
        out->seconds = INT64(st.st_mtim.tv_sec);
        out->nanoseconds = LONG(st.st_mtim.tv_nsec);
        out->size = INT64(st.st_size);
    }
    return TRUE;
}

BOOL IsRegularFile(const CCVString& path)
{
    return ReadFileStamp(path, nullptr);
}

bool IsAbsolutePath(const CCVString& path)
{
    return path.GetLength() > 0 && path.GetAt(0) == u'/';
}

// A relative or empty variable is passed over. The result is empty when neither variable holds an
// absolute path.
CCVString GetTrashFolder()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/')
        return FromUtf8(std::string(dataHome) + "/Trash");
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return FromUtf8(std::string(home) + "/.local/share/Trash");
    return CCVString();
}

// S_OK means the file is in the trash, S_FALSE that it was deleted for good, E_FAIL that it could
// not be removed at all.
HRESULT MoveToTrash(const CCVString& path)
{
    if (!IsAbsolutePath(path))
        return E_INVALIDARG;
    const std::string osPath = CvPath::ToOsPath(path.View());
    struct stat st {};
    // lstat looks at the link itself, so a link is trashed rather than its target, and a dangling
    // one is accepted too.
    if (lstat(osPath.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        return E_INVALIDARG;

    const CCVString trash = GetTrashFolder();
    if (!trash.IsEmpty()) {
        const std::string trashPath = trash.ToUtf8();
        const std::string parent = CvPath::OsFolderOf(trashPath);
        struct stat parentStat {};
        // The folder above the trash must already exist; only the trash folder and its two
        // subfolders are created.
        if (stat(parent.c_str(), &parentStat) == 0 && EnsureFolder(trashPath) && EnsureFolder(trashPath + "/files") &&
            EnsureFolder(trashPath + "/info")) {
            char date[32] = {};
            const std::time_t now = std::time(nullptr);
            std::tm local {};
            localtime_r(&now, &local);
            std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
            const std::string info = "[Trash Info]\nPath=" + EncodePath(osPath) + "\nDeletionDate=" + date + "\n";
            const std::string name = ReserveInfoFile(trashPath + "/info", CvPath::OsNameOf(osPath), info);
            if (!name.empty()) {
                if (CvPath::RenameNoReplace(osPath, trashPath + "/files/" + name) == 0) {
                    CvPath::SyncFolder(trashPath + "/files");
                    return S_OK;
                }
                // Takes the reservation back, so no info file describes a file that never arrived.
                unlink((trashPath + "/info/" + name + ".trashinfo").c_str());
            }
        }
    }
    return unlink(osPath.c_str()) == 0 ? S_FALSE : E_FAIL;
}

BOOL WalkFolder(const CCVString& folder, const std::atomic<bool>* cancel,
                const std::function<bool(const CCVString& path)>& visit)
{
    if (!IsAbsolutePath(folder))
        return FALSE;
    std::string root = CvPath::ToOsPath(folder.View());
    // "/music//" becomes "/music", while "/" alone is kept because an empty root would name no
    // folder.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    std::set<FolderKey> visited;
    // The result is not passed on: TRUE says only that the folder path was absolute, even if the
    // walk was cancelled or the folder does not exist.
    Walk(root, visited, cancel, visit);
    return TRUE;
}

} // namespace CatalogFiles
