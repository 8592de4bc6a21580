// Framework-style binary files: `CFile` over a POSIX descriptor and `CMemFile` over a growing
// (or caller-owned) memory block. Errors are thrown as `CFileException`, as callers of the
// framework file classes expect; the `Open` call alone reports failure by its result.
#pragma once

#include <exception>
#include <string>

#include "WinTypes.h"

class CException : public std::exception {
public:
    const char* what() const noexcept override { return "framework exception"; }
};

class CFileException : public CException {
public:
    enum Cause : int {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    CFileException(int cause = none, int osError = 0, std::string fileName = {})
        : m_cause(cause), m_osError(osError), m_fileName(std::move(fileName)) {}
    const char* what() const noexcept override { return "file exception"; }

    int m_cause;
    int m_osError;
    std::string m_fileName;

    // The cause that matches a POSIX errno value.
    static int CauseFromErrno(int err);
};

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
    };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

    CFile() = default;
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens a disk file by its UTF-8 path. FALSE (and *error filled when given) on failure.
    virtual BOOL Open(const char* path, UINT flags, CFileException* error = nullptr);
    BOOL Open(const char16_t* path, UINT flags, CFileException* error = nullptr);

    // Returns the bytes read (fewer at end of file). Throws on an I/O error.
    virtual UINT Read(void* buffer, UINT count);
    // Writes every byte or throws (diskFull, hardIO, ...).
    virtual void Write(const void* buffer, UINT count);
    virtual ULONGLONG Seek(LONGLONG offset, UINT from);
    virtual ULONGLONG GetPosition() const;
    virtual ULONGLONG GetLength() const;
    virtual void SetLength(ULONGLONG length);
    // Forces written bytes to the storage device.
    virtual void Flush();
    virtual void Close();
    // Closes without throwing.
    virtual void Abort();

    void SeekToBegin() { Seek(0, begin); }
    ULONGLONG SeekToEnd() { return Seek(0, end); }
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& GetFilePath() const { return m_path; }

    static void Remove(const char* path);
    static void Rename(const char* from, const char* to);

protected:
    [[noreturn]] void ThrowErrno(int err) const;

    int m_fd = -1;
    std::string m_path;
};

// A file in memory. Owned mode grows by `growBytes`; attached mode reads and writes a caller's
// block in place and cannot grow past it (growBytes 0).
class CMemFile : public CFile {
public:
    explicit CMemFile(UINT growBytes = 1024);
    CMemFile(BYTE* buffer, UINT size, UINT growBytes = 0);
    ~CMemFile() override;

    BOOL Open(const char*, UINT, CFileException* = nullptr) override { return FALSE; }
    UINT Read(void* buffer, UINT count) override;
    void Write(const void* buffer, UINT count) override;
    ULONGLONG Seek(LONGLONG offset, UINT from) override;
    ULONGLONG GetPosition() const override { return m_position; }
    ULONGLONG GetLength() const override { return m_fileSize; }
    void SetLength(ULONGLONG length) override;
    void Flush() override {}
    void Close() override;
    void Abort() override { Close(); }

    // Hands the block to the caller (who frees it with free()) and empties the file.
    BYTE* Detach();
    const BYTE* GetBuffer() const { return m_buffer; }

private:
    void GrowTo(ULONGLONG size);

    BYTE* m_buffer = nullptr;
    ULONGLONG m_bufferSize = 0;
    ULONGLONG m_fileSize = 0;
    ULONGLONG m_position = 0;
    UINT m_growBytes = 1024;
    bool m_owned = true;
};
