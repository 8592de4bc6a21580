/*
 * Decides whether a path may be sent through checks that stop at the first refusal: empty path,
 * unsendable name, wrong folder, then the file itself. A second function turns the result into a
 * sentence for the user.
 */
#include "CrashDumpPath.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "CFtpUploader.h"

namespace {

// The folder's real path (links and "." or ".." resolved); "" when it cannot be resolved.
std::string RealFolder(const std::string& folder)
{
    std::unique_ptr<char, decltype(&std::free)> real(realpath(folder.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

} // namespace

CRASHDUMP_PATH CheckCrashDumpPath(const std::string& path, const std::string& dumpFolder)
{
    if (path.empty())
        return CRASHDUMP_PATH::Missing;
    std::string name;
    if (!CFtpUploader::RemoteNameOf(path, &name))
        return CRASHDUMP_PATH::UnsendableName;

    const size_t slash = path.rfind('/');
    // The slash is kept, so "/x.dmp" gives "/" and not an empty folder; a bare "x.dmp" gives ".".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string realFolder = RealFolder(folder);
    const std::string realDumpFolder = dumpFolder.empty() ? std::string() : RealFolder(dumpFolder);
    // The empty tests matter: two folders that cannot be resolved would otherwise compare equal.
    if (realFolder.empty() || realDumpFolder.empty() || realFolder != realDumpFolder)
        return CRASHDUMP_PATH::OutsideFolder;

    struct stat st {};
    // lstat, not stat: a link is seen as a link and fails the regular-file test below, even when
    // it points to a real dump.
    if (lstat(path.c_str(), &st) != 0)
        return CRASHDUMP_PATH::Missing;
    if (!S_ISREG(st.st_mode))
        return CRASHDUMP_PATH::NotRegularFile;
    return CRASHDUMP_PATH::Accepted;
}

std::string DescribeCrashDumpPath(CRASHDUMP_PATH result, const std::string& dumpFolder)
{
    switch (result) {
    case CRASHDUMP_PATH::Accepted:
        return {};
    case CRASHDUMP_PATH::Missing:
        return "There is no crash report file at this path.";
    case CRASHDUMP_PATH::OutsideFolder:
        return "Only crash reports in the folder " + dumpFolder + " can be sent.";
    case CRASHDUMP_PATH::NotRegularFile:
        return "This is not a crash report file (a link, folder or device cannot be sent).";
    case CRASHDUMP_PATH::UnsendableName:
        return "The name of this file cannot be sent.";
    }
    return {};
}
