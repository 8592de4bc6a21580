// Writes a file so that a reader or a crash sees either the old file or the complete new one,
// never a half-written one. Every writer of the system's files goes through this class.
//
// States and transitions:
//   closed  --Open-->   open      a fresh temporary file "<target name>.<random>.tmp" is created
//                                 with O_EXCL in the target's folder (so a rename stays on one
//                                 file system); an existing target's permission bits are copied.
//   open    --Write-->  open      every byte is written (short writes continued, EINTR retried).
//   open    --Write fails--> failed   the first error is kept; later Write and Commit return it.
//   open    --Commit--> closed    fsync, close (checked), rename over the target, fsync folder.
//   open/failed --Abort or destructor--> closed   the temporary file is removed.
// Commit that fails before the rename removes the temporary file and leaves the old target
// untouched. Only the last step, the folder sync, can fail after the target was replaced; it
// is reported (the new content is in place but may not be durable yet).
//
// One object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>

#include "WinTypes.h"

class CCVString;

class CAtomicFileWriter {
public:
    enum class CommitMode { ReplaceExisting, KeepExisting };
    // Steps at which a test can inject a failure.
    enum class Step { Create, Write, Sync, Close, Rename, SyncFolder };

    // HRESULTs for errno values (the Win32 error numbers wrapped as HRESULTs).
    static constexpr HRESULT kHrFileNotFound = static_cast<HRESULT>(0x80070002u);
    static constexpr HRESULT kHrPathNotFound = static_cast<HRESULT>(0x80070003u);
    static constexpr HRESULT kHrFileExists = static_cast<HRESULT>(0x80070050u);
    static constexpr HRESULT kHrDiskFull = static_cast<HRESULT>(0x80070070u);
    static constexpr HRESULT kHrNameTooLong = static_cast<HRESULT>(0x8007006Fu);
    static constexpr HRESULT kHrWriteFault = static_cast<HRESULT>(0x8007001Du);
    static HRESULT HResultFromErrno(int err);

    CAtomicFileWriter() = default;
    // Aborts when Commit did not succeed.
    ~CAtomicFileWriter();
    CAtomicFileWriter(const CAtomicFileWriter&) = delete;
    CAtomicFileWriter& operator=(const CAtomicFileWriter&) = delete;

    // Creates the temporary file for targetPath ('\\' is taken as '/'). E_UNEXPECTED when already
    // open; the errno's HRESULT when the file cannot be created (nothing is left behind).
    HRESULT Open(const CCVString& targetPath);
    HRESULT Open(const std::string& utf8TargetPath);

    // Sets the permission bits of the new file (the target gets them on Commit).
    HRESULT SetPermissions(UINT mode);

    // Writes size bytes. E_UNEXPECTED when not open; after a failure every call returns the
    // first failure (kHrDiskFull for a full disk).
    HRESULT Write(const void* data, size_t size);

    // Makes the written bytes the target's content (see the header comment). KeepExisting fails
    // with kHrFileExists when the target exists, leaving it untouched. The writer is closed
    // afterwards whatever the result.
    HRESULT Commit(CommitMode mode = CommitMode::ReplaceExisting);

    // Closes and removes the temporary file; the target is untouched. Safe to call at any time.
    void Abort();

    bool IsOpen() const { return m_fd >= 0; }
    // TRUE once the last Commit renamed the new file over the target: its content is in place
    // even when Commit then failed (the folder sync).
    bool IsTargetReplaced() const { return m_replaced; }
    // UTF-8 paths of the temporary file (empty when closed) and of the target.
    const std::string& GetTempPath() const { return m_tempPath; }
    const std::string& GetTargetPath() const { return m_targetPath; }

    // Test hooks: the nth call (from 1, counted over the object's life) of step fails with error;
    // each write system call counts as one Write. Set before Open for Step::Create.
    void InjectFault(Step step, int error, int nth = 1);
    // Test hook: no write system call passes more than maxBytes, so short writes are exercised.
    void LimitWriteChunk(size_t maxBytes) { m_maxChunk = maxBytes; }

private:
    // errno of the injected fault for this call of step, else 0.
    int TakeFault(Step step);
    void CloseAndRemove();

    int m_fd = -1;
    std::string m_targetPath;
    std::string m_tempPath;
    HRESULT m_failure = S_OK;
    bool m_replaced = false;
    size_t m_maxChunk = 0;

    Step m_faultStep = Step::Create;
    int m_faultError = 0;
    int m_faultNth = 0;
    int m_stepCalls[6] = {};
};
