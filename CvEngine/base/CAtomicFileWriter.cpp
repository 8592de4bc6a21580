/*
 * Builds new file content in a temporary file and renames it over the target, so a reader of the
 * target path finds the old content or the complete new content. Open creates the temporary, Write
 * appends to it, and Commit syncs, closes, renames and then syncs the folder. A failed write is
 * remembered and makes Commit discard the temporary; Abort and the destructor discard it too. Each
 * step first asks TakeFault for an injected error, which then follows the same path as a real one.
 */
#include "CAtomicFileWriter.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "CCVString.h"
#include "PathHelpers.h"

namespace {

// The dot, eight hex digits and ".tmp" take 13 bytes, which leaves 242 for the stem.
constexpr size_t kMaxNameBytes = 255;
constexpr int kMaxCreateAttempts = 100;

// A random 8-digit hex tag for the temporary name.
std::string RandomTag()
{
    // One generator per thread, so threads creating files at the same time need no lock here.
    static thread_local std::mt19937 generator{std::random_device{}()};
    static const char kDigits[] = "0123456789abcdef";
    std::uint32_t value = generator();
    std::string tag(8, '0');
    // The lowest four bits come first: 0x1234abcd gives "dcba4321".
    for (char& c : tag) {
        c = kDigits[value & 15];
        value >>= 4;
    }
    return tag;
}

// The target's name cut to at most maxBytes without splitting a UTF-8 sequence.
std::string CutName(const std::string& name, size_t maxBytes)
{
    if (name.size() <= maxBytes)
        return name;
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut);
}

} // namespace

HRESULT CAtomicFileWriter::HResultFromErrno(int err)
{
    // Zero maps to S_OK, which lets Commit pass its last error through here unconditionally.
    switch (err) {
    case 0: return S_OK;
    case ENOENT: return kHrPathNotFound;
    case ENOTDIR: return kHrPathNotFound;
    case EEXIST: return kHrFileExists;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kHrDiskFull;
    case ENAMETOOLONG: return kHrNameTooLong;
    case ENOMEM: return E_OUTOFMEMORY;
    case EIO: return kHrWriteFault;
    case EINVAL: return E_INVALIDARG;
    default: return E_FAIL;
    }
}

CAtomicFileWriter::~CAtomicFileWriter()
{
    Abort();
}

void CAtomicFileWriter::InjectFault(Step step, int error, int nth)
{
    m_faultStep = step;
    m_faultError = error;
    m_faultNth = nth;
}

int CAtomicFileWriter::TakeFault(Step step)
{
    // Calls are counted even when no fault is set, and InjectFault does not restart the count. The
    // equality test makes a fault fire on one call only.
    const int calls = ++m_stepCalls[static_cast<int>(step)];
    if (m_faultError != 0 && step == m_faultStep && calls == m_faultNth)
        return m_faultError;
    return 0;
}

HRESULT CAtomicFileWriter::Open(const CCVString& targetPath)
{
    return Open(CvPath::ToOsPath(targetPath.View()));
}

HRESULT CAtomicFileWriter::Open(const std::string& utf8TargetPath)
{
    if (IsOpen())
        return E_UNEXPECTED;
    std::string target = utf8TargetPath;
    for (char& c : target)
        if (c == '\\')
            c = '/';
    const std::string name = CvPath::OsNameOf(target);
    if (name.empty() || name == "." || name == "..")
        return E_INVALIDARG;

    if (const int err = TakeFault(Step::Create))
        return HResultFromErrno(err);

    // The temporary file lives beside the target, so that the rename stays on one file system.
    const std::string prefix = target.substr(0, target.size() - name.size());
    // "<name>.<8 hex>.tmp" must stay within the file system's name limit.
    const std::string stem = CutName(name, kMaxNameBytes - 13);

    int fd = -1;
    std::string tempPath;
    for (int attempt = 0; attempt < kMaxCreateAttempts && fd < 0; ++attempt) {
        tempPath = prefix + stem + "." + RandomTag() + ".tmp";
        do {
            // O_EXCL refuses a name that already exists, so another writer's temporary is never
            // opened or truncated.
            fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        // Only a name collision is worth another random tag; other errors would just repeat.
        if (fd < 0 && errno != EEXIST)
            return HResultFromErrno(errno);
    }
    if (fd < 0)
        return kHrFileExists;

    // A replaced file keeps its permission bits.
    struct stat st {};
    // For a new target stat fails, and the file keeps 0666 as reduced by the umask.
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fd, st.st_mode & 07777); // best effort: the default bits are a valid outcome

    m_fd = fd;
    m_tempPath = tempPath;
    m_targetPath = target;
    m_failure = S_OK;
    m_replaced = false;
    return S_OK;
}

HRESULT CAtomicFileWriter::SetPermissions(UINT mode)
{
    if (!IsOpen())
        return E_UNEXPECTED;
    if (::fchmod(m_fd, static_cast<mode_t>(mode & 07777)) != 0)
        return HResultFromErrno(errno);
    return S_OK;
}

HRESULT CAtomicFileWriter::Write(const void* data, size_t size)
{
    // The first failure sticks: later data must not land after a gap and look complete.
    if (FAILED(m_failure))
        return m_failure;
    if (!IsOpen())
        return E_UNEXPECTED;
    if (size > 0 && data == nullptr)
        return E_POINTER;
    const auto* p = static_cast<const BYTE*>(data);
    size_t done = 0;
    while (done < size) {
        size_t chunk = size - done;
        if (chunk > SSIZE_MAX)
            chunk = SSIZE_MAX;
        // Zero means no limit. With a limit of 4, ten bytes go out as 4, 4 and 2, and each pass
        // counts as one Write step.
        if (m_maxChunk != 0 && chunk > m_maxChunk)
            chunk = m_maxChunk;
        ssize_t n;
        if (const int err = TakeFault(Step::Write)) {
            n = -1;
            errno = err;
        } else {
            n = ::write(m_fd, p + done, chunk);
        }
        if (n < 0) {
            // Nothing was written, so the same range is tried again; an injected EINTR has used up
            // its count by then.
            if (errno == EINTR)
                continue;
            m_failure = HResultFromErrno(errno);
            return m_failure;
        }
        if (n == 0) {
            // A regular file accepts at least one byte or reports why not; never spin.
            m_failure = kHrDiskFull;
            return m_failure;
        }
        done += static_cast<size_t>(n);
    }
    return S_OK;
}

HRESULT CAtomicFileWriter::Commit(CommitMode mode)
{
    if (FAILED(m_failure)) {
        // Copied first because CloseAndRemove resets m_failure.
        const HRESULT hr = m_failure;
        CloseAndRemove();
        return hr;
    }
    if (!IsOpen())
        return E_UNEXPECTED;

    // The data must reach the disk before the rename, or a crash could leave the target name on an
    // incomplete file.
    int err = TakeFault(Step::Sync);
    if (err == 0 && ::fsync(m_fd) != 0)
        err = errno;
    if (err != 0) {
        CloseAndRemove();
        return HResultFromErrno(err);
    }

    // close() can report a delayed write error; the descriptor is gone either way.
    const int fd = m_fd;
    // Cleared before closing so that CloseAndRemove cannot close the number again after another
    // thread has reused it.
    m_fd = -1;
    err = TakeFault(Step::Close);
    if (::close(fd) != 0 && err == 0 && errno != EINTR)
        err = errno;
    if (err != 0) {
        CloseAndRemove();
        return HResultFromErrno(err);
    }

    err = TakeFault(Step::Rename);
    if (err == 0) {
        if (mode == CommitMode::KeepExisting)
            err = CvPath::RenameNoReplace(m_tempPath, m_targetPath);
        else if (::rename(m_tempPath.c_str(), m_targetPath.c_str()) != 0)
            err = errno;
    }
    if (err != 0) {
        CloseAndRemove();
        return HResultFromErrno(err);
    }
    // The temporary name no longer exists; clearing it stops a later cleanup from unlinking that
    // path.
    m_tempPath.clear();
    m_replaced = true;

    // An error from here on is returned although the target already has the new content;
    // m_replaced records that.
    err = TakeFault(Step::SyncFolder);
    if (err == 0)
        err = CvPath::SyncFolder(CvPath::OsFolderOf(m_targetPath));
    return HResultFromErrno(err);
}

void CAtomicFileWriter::Abort()
{
    CloseAndRemove();
}

void CAtomicFileWriter::CloseAndRemove()
{
    // After a successful Commit both the descriptor and the path are empty, so the destructor's
    // call does nothing.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
    m_failure = S_OK;
}
