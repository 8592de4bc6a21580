// The file a RIFF container is written into before it replaces its target: a fresh file
// created exclusively beside the target (same folder, so the final rename stays on one file
// system), seekable so that headers can be patched, and renamed over the target only by
// Commit. Until then the target is untouched; an object destroyed before Commit removes its
// file.
#pragma once

#include <functional>
#include <string>

#include "File.h"

// The I/O steps of a save that a fault hook can make fail.
enum class RiffIoStep { Write, Sync, Rename, SyncFolder };
// Asked before each step; a nonzero result is the errno with which that step then fails
// (for tests that simulate a full disk or a failing rename).
using RiffFaultHook = std::function<int(RiffIoStep)>;

class CRiffTempFile : public CFile {
public:
    CRiffTempFile() = default;
    // Removes the file when it was not committed.
    ~CRiffTempFile() override;

    // Creates the temporary file beside targetPath (UTF-8), read-write, with the permissions
    // of the target when it exists. A symbolic link as target is followed, so the file it
    // points to is replaced. FALSE (and *error filled when given) when no file can be made.
    BOOL CreateBeside(const std::string& targetPath, CFileException* error = nullptr);
    void SetFaultHook(RiffFaultHook hook) { m_hook = std::move(hook); }

    void Write(const void* buffer, UINT count) override;
    void Flush() override;

    // Forces the content to storage, closes the file, renames it over the target and forces
    // the folder entry to storage. Throws CFileException on failure; a failure before the
    // rename leaves the target as it was (Discard then removes the temporary file), a failure
    // of the last step leaves the new content in place but perhaps not yet durable.
    void Commit();
    // Closes and removes the temporary file unless it was committed. Never throws.
    void Discard() noexcept;

    const std::string& GetTargetPath() const { return m_target; }
    const std::string& GetTempPath() const { return m_path; }

private:
    // Takes over an open descriptor of the file at path.
    void Attach(int fd, const std::string& path);
    void CheckFault(RiffIoStep step) const;

    std::string m_target;
    std::string m_folder;
    bool m_pending = false; // the temporary file exists under its own name
    RiffFaultHook m_hook;
};
