/*
 * Implements binary file access twice behind one interface: CFile passes calls to a POSIX
 * descriptor, while CMemFile keeps its own position and length over a memory block. In CFile, a
 * descriptor of -1 means closed, and reading, writing or seeking then throws invalidFile. System
 * errors pass through CauseFromErrno, which turns errno into the portable cause, with the raw
 * value kept beside it. In CMemFile, growth goes through GrowTo, which either makes room or throws
 * before position and length change.
 */
#include "File.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "Utf.h"

// Several errno values share one cause, for example EACCES and EROFS both give accessDenied.
// Values without a case become genericException.
int CFileException::CauseFromErrno(int err)
{
    switch (err) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return accessDenied;
    case EBADF: return invalidFile;
    case ESPIPE: return badSeek;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return diskFull;
    case EIO: return hardIO;
    default: return genericException;
    }
}

// Errors from closing are lost here; call Close first to see them.
CFile::~CFile()
{
    Abort();
}

BOOL CFile::Open(const char* path, UINT flags, CFileException* error)
{
    // An object that already holds a file is refused, as a second descriptor would overwrite the
    // first and leak it.
    if (m_fd >= 0 || path == nullptr) {
        if (error)
            *error = CFileException(CFileException::genericException, 0, path ? path : "");
        return FALSE;
    }
    int oflags = O_CLOEXEC;
    // The low two bits select the access; the unused value 3 falls to read-only.
    switch (flags & 3) {
    case modeWrite: oflags |= O_WRONLY; break;
    case modeReadWrite: oflags |= O_RDWR; break;
    default: oflags |= O_RDONLY; break;
    }
    if (flags & modeCreate) {
        oflags |= O_CREAT;
        if (!(flags & modeNoTruncate))
            oflags |= O_TRUNC;
    }
    int fd;
    do {
        fd = ::open(path, oflags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error)
            *error = CFileException(CFileException::CauseFromErrno(errno), errno, path);
        return FALSE;
    }
    struct stat st {};
    // POSIX lets a directory be opened read-only, and only later reads would fail, so it is turned
    // away here as accessDenied.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        if (error)
            *error = CFileException(CFileException::accessDenied, EISDIR, path);
        return FALSE;
    }
    // Stored only once every check has passed, so a failed Open leaves the object closed.
    m_fd = fd;
    m_path = path;
    return TRUE;
}

BOOL CFile::Open(const char16_t* path, UINT flags, CFileException* error)
{
    if (path == nullptr)
        return Open(static_cast<const char*>(nullptr), flags, error);
    // The temporary UTF-8 string lives until the inner Open returns, and that call keeps its own
    // copy in m_path.
    return Open(Utf16ToUtf8(path).c_str(), flags, error);
}

void CFile::ThrowErrno(int err) const
{
    throw CFileException(CFileException::CauseFromErrno(err), err, m_path);
}

UINT CFile::Read(void* buffer, UINT count)
{
    if (m_fd < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_path);
    auto* p = static_cast<char*>(buffer);
    UINT total = 0;
    // A single read may return fewer bytes than asked for before the end, so the loop goes on
    // until count is reached or read gives 0. A signal that interrupts the call only causes a
    // retry.
    while (total < count) {
        ssize_t n = ::read(m_fd, p + total, count - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(errno);
        }
        if (n == 0)
            break;
        total += UINT(n);
    }
    return total;
}

void CFile::Write(const void* buffer, UINT count)
{
    if (m_fd < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_path);
    const auto* p = static_cast<const char*>(buffer);
    UINT total = 0;
    while (total < count) {
        ssize_t n = ::write(m_fd, p + total, count - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(errno);
        }
        // No progress without an error would loop forever, so it is reported as diskFull.
        if (n == 0)
            ThrowErrno(ENOSPC);
        total += UINT(n);
    }
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from)
{
    if (m_fd < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_path);
    int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
    off_t pos = ::lseek(m_fd, off_t(offset), whence);
    // lseek gives EINVAL for a position before the start, which CauseFromErrno would map to
    // badPath; replacing it with ESPIPE yields badSeek.
    if (pos < 0)
        ThrowErrno(errno == EINVAL ? ESPIPE : errno);
    return ULONGLONG(pos);
}

ULONGLONG CFile::GetPosition() const
{
    if (m_fd < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_path);
    off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
    if (pos < 0)
        ThrowErrno(errno);
    return ULONGLONG(pos);
}

ULONGLONG CFile::GetLength() const
{
    if (m_fd < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_path);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        ThrowErrno(errno);
    return ULONGLONG(st.st_size);
}

// ftruncate does not move the file position, so after shortening it may lie past the end.
// CMemFile::SetLength pulls its position back instead.
void CFile::SetLength(ULONGLONG length)
{
    if (m_fd < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_path);
    if (::ftruncate(m_fd, off_t(length)) != 0)
        ThrowErrno(errno);
}

void CFile::Flush()
{
    if (m_fd < 0)
        return;
    // EINVAL and EROFS mean that the descriptor, such as a pipe, does not support syncing, so they
    // are not treated as failures.
    if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS)
        ThrowErrno(errno);
}

void CFile::Close()
{
    if (m_fd < 0)
        return;
    int fd = m_fd;
    // Cleared before closing, so that even when this throws the object counts as closed and the
    // destructor does not close the same number again.
    m_fd = -1;
    // A failed close can be the first report of a failed delayed write.
    if (::close(fd) != 0 && errno != EINTR)
        ThrowErrno(errno);
}

void CFile::Abort()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void CFile::Remove(const char* path)
{
    if (::unlink(path) != 0)
        throw CFileException(CFileException::CauseFromErrno(errno), errno, path);
}

void CFile::Rename(const char* from, const char* to)
{
    if (::rename(from, to) != 0)
        throw CFileException(CFileException::CauseFromErrno(errno), errno, from);
}

// ---------------------------------------------------------------------------------------------

CMemFile::CMemFile(UINT growBytes) : m_growBytes(growBytes ? growBytes : 1024) {}

// The whole block counts as file contents from the start: GetLength gives size and reading begins
// at byte 0.
CMemFile::CMemFile(BYTE* buffer, UINT size, UINT growBytes)
    : m_buffer(buffer), m_bufferSize(size), m_fileSize(size), m_growBytes(growBytes), m_owned(false)
{
}

// Needed because the base destructor runs CFile::Abort, which knows nothing of the memory block.
CMemFile::~CMemFile()
{
    Close();
}

// Frees only an owned block; an attached one stays with the caller. An owned file can be written
// again afterwards, starting empty.
void CMemFile::Close()
{
    if (m_owned)
        std::free(m_buffer);
    m_buffer = nullptr;
    m_bufferSize = m_fileSize = m_position = 0;
}

BYTE* CMemFile::Detach()
{
    BYTE* p = m_buffer;
    m_buffer = nullptr;
    m_bufferSize = m_fileSize = m_position = 0;
    // Any later block will be this object's own. A file attached with growBytes 0 still cannot
    // grow.
    m_owned = true;
    return p;
}

void CMemFile::GrowTo(ULONGLONG size)
{
    if (size <= m_bufferSize)
        return;
    // A caller's block must not be reallocated, so running past its end is reported like a full
    // disk.
    if (!m_owned || m_growBytes == 0)
        throw CFileException(CFileException::diskFull, ENOSPC);
    // Rounds up to a whole number of steps: with 1024, a size of 1500 gives (1500 + 1023) / 1024 =
    // 2 steps, or 2048 bytes.
    ULONGLONG newSize = ((size + m_growBytes - 1) / m_growBytes) * m_growBytes;
    if (newSize > ULONGLONG(UINT_MAX))
        throw CFileException(CFileException::diskFull, EFBIG);
    // The block must come from the malloc family, since Close and callers of Detach release it
    // with free. If realloc fails, m_buffer still holds the old block.
    auto* p = static_cast<BYTE*>(std::realloc(m_buffer, size_t(newSize)));
    if (p == nullptr)
        throw std::bad_alloc();
    // Added bytes can become contents without being written, through SetLength or a Write after a
    // seek past the end, so they start as zero.
    std::memset(p + m_bufferSize, 0, size_t(newSize - m_bufferSize));
    m_buffer = p;
    m_bufferSize = newSize;
}

UINT CMemFile::Read(void* buffer, UINT count)
{
    // Seek may leave the position past the end; without this test the unsigned subtraction below
    // would wrap.
    if (m_position >= m_fileSize || count == 0)
        return 0;
    ULONGLONG n = m_fileSize - m_position;
    if (n > count)
        n = count;
    std::memcpy(buffer, m_buffer + m_position, size_t(n));
    m_position += n;
    return UINT(n);
}

void CMemFile::Write(const void* buffer, UINT count)
{
    if (count == 0)
        return;
    GrowTo(m_position + count);
    std::memcpy(m_buffer + m_position, buffer, count);
    m_position += count;
    // Overwriting in the middle leaves the length alone; only a write past the old end extends it.
    if (m_position > m_fileSize)
        m_fileSize = m_position;
}

ULONGLONG CMemFile::Seek(LONGLONG offset, UINT from)
{
    LONGLONG base = from == current ? LONGLONG(m_position) : from == end ? LONGLONG(m_fileSize) : 0;
    LONGLONG pos;
    // Going past the end is allowed and allocates nothing until a Write. A negative or overflowing
    // result throws and leaves the position as it was.
    if (__builtin_add_overflow(base, offset, &pos) || pos < 0)
        throw CFileException(CFileException::badSeek, EINVAL);
    m_position = ULONGLONG(pos);
    return m_position;
}

// Shortening keeps the block at its size.
void CMemFile::SetLength(ULONGLONG length)
{
    GrowTo(length);
    m_fileSize = length;
    if (m_position > length)
        m_position = length;
}
