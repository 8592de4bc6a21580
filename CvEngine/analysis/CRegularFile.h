// A music file opened for reading only when it is a regular file. A FIFO, a device or a socket
// named like a music file would block a plain open (a FIFO waits for a writer) or every read
// after it, and with it the analysis and the library's add: the file is opened without waiting
// (O_NONBLOCK), checked with fstat, and anything but a regular file is refused at once. The
// readers (the wave reader and the decoder modules) and the tag readers open files this way.
//
// Header only: the decoder modules use it without linking the analysis library.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "File.h"
#include "Utf.h"

// A descriptor open for reading on path when it names a regular file (blocking reads, closed on
// exec), else -1 with errno set (EINVAL when it names something other than a regular file).
inline int OpenRegularFileForReading(const char* path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// TRUE when path names a regular file that can be opened for reading.
inline bool IsReadableRegularFile(const char* path)
{
    const int fd = OpenRegularFileForReading(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

inline bool IsReadableRegularFile(const char16_t* path)
{
    return path != nullptr && IsReadableRegularFile(Utf16ToUtf8(path).c_str());
}

// CFile that opens regular files for reading only (any other mode fails).
class CRegularFile : public CFile {
public:
    using CFile::Open;

    BOOL Open(const char* path, UINT flags, CFileException* error = nullptr) override
    {
        if (m_fd >= 0 || path == nullptr || (flags & (modeWrite | modeReadWrite | modeCreate)) != 0) {
            if (error != nullptr)
                *error = CFileException(CFileException::genericException, 0, path != nullptr ? path : "");
            return FALSE;
        }
        const int fd = OpenRegularFileForReading(path);
        if (fd < 0) {
            if (error != nullptr)
                *error = CFileException(CFileException::CauseFromErrno(errno), errno, path);
            return FALSE;
        }
        m_fd = fd;
        m_path = path;
        return TRUE;
    }
};
