/*
 * Lets a save replace a file in one step: the content goes to a uniquely named neighbour, which is
 * then renamed over the target. CreateBeside must succeed before writing, and Commit ends the
 * sequence. m_pending marks that a temporary name is still on disk, so Discard, also run by the
 * destructor, knows whether to unlink it. Each overridden step first asks the fault hook.
 */
#include "CRiffTempFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longest part of the target's name kept in the temporary name, so the name stays below the
// file system's 255-byte limit.
constexpr size_t kMaxNameBytes = 100;

// "a/b" gives "a", "b" gives "." and "/b" gives "/", so the result can be opened as a folder in
// each case.
std::string FolderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > kMaxNameBytes) {
        // Looks at the first byte to be dropped. If a three-byte character fills bytes 99 to 101,
        // byte 100 is a continuation byte, so the cut moves back to 99 and the whole character
        // goes.
        size_t cut = kMaxNameBytes;
        // Never cut inside a UTF-8 sequence.
        while (cut > 0 && (BYTE(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name;
}

void ThrowFor(int err, const std::string& path)
{
    throw CFileException(CFileException::CauseFromErrno(err), err, path);
}

} // namespace

CRiffTempFile::~CRiffTempFile()
{
    Discard();
}

void CRiffTempFile::Attach(int fd, const std::string& path)
{
    m_fd = fd;
    m_path = path;
}

BOOL CRiffTempFile::CreateBeside(const std::string& targetPath, CFileException* error)
{
    if (m_fd >= 0 || m_pending || targetPath.empty() || targetPath.back() == '/') {
        if (error)
            *error = CFileException(CFileException::badPath, EINVAL, targetPath);
        return FALSE;
    }
    m_target = targetPath;
    struct stat st {};
    // lstat reports the link itself, where stat would already have followed it and hidden that
    // m_target needs resolving.
    bool targetExists = ::lstat(targetPath.c_str(), &st) == 0;
    if (targetExists && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(targetPath.c_str(), resolved) != nullptr)
            m_target = resolved;
        targetExists = ::stat(m_target.c_str(), &st) == 0;
    }
    // Taken from the resolved target: a link may lead to another file system, and rename cannot
    // cross from one to another.
    m_folder = FolderOf(m_target);
    const std::string name = NameOf(m_target);

    static std::atomic<unsigned> s_counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%x-%x-%08x.tmp", unsigned(::getpid()), s_counter.fetch_add(1),
                      unsigned(random()));
        std::string path = m_folder + "/." + name + suffix;
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            // O_EXCL refuses a name already in use. The next attempt has a new counter value and a
            // new random number; other errors end the search at once.
            if (errno == EEXIST)
                continue;
            if (error)
                *error = CFileException(CFileException::CauseFromErrno(errno), errno, path);
            return FALSE;
        }
        // The saved file keeps the target's permissions. This is a courtesy: a file system
        // that refuses it (vfat) still gets a complete file.
        if (targetExists && S_ISREG(st.st_mode))
            (void)::fchmod(fd, st.st_mode & 07777);
        Attach(fd, path);
        m_pending = true;
        return TRUE;
    }
    if (error)
        *error = CFileException(CFileException::genericException, EEXIST, m_folder);
    return FALSE;
}

void CRiffTempFile::CheckFault(RiffIoStep step) const
{
    if (m_hook) {
        if (int err = m_hook(step))
            ThrowFor(err, m_path);
    }
}

void CRiffTempFile::Write(const void* buffer, UINT count)
{
    CheckFault(RiffIoStep::Write);
    CFile::Write(buffer, count);
}

void CRiffTempFile::Flush()
{
    CheckFault(RiffIoStep::Sync);
    CFile::Flush();
}

void CRiffTempFile::Commit()
{
    if (!m_pending || m_fd < 0)
        ThrowFor(EBADF, m_path);
    // The content is flushed before the rename, so the target's name is not given to data still
    // waiting to be written.
    Flush();
    CFile::Close();
    CheckFault(RiffIoStep::Rename);
    if (::rename(m_path.c_str(), m_target.c_str()) != 0)
        ThrowFor(errno, m_path);
    // Cleared as soon as the rename succeeds: the temporary name is gone, so a failure in the
    // folder steps below leaves Discard nothing to unlink.
    m_pending = false;

    // The rename is durable only once the folder is.
    CheckFault(RiffIoStep::SyncFolder);
    int dirFd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        ThrowFor(errno, m_folder);
    int rc = ::fsync(dirFd);
    // Saved before close, which may change errno.
    int err = errno;
    ::close(dirFd);
    // EINVAL and EROFS are tolerated, as some file systems cannot sync a folder.
    if (rc != 0 && err != EINVAL && err != EROFS)
        ThrowFor(err, m_folder);
}

void CRiffTempFile::Discard() noexcept
{
    Abort();
    if (m_pending) {
        ::unlink(m_path.c_str());
        m_pending = false;
    }
}
