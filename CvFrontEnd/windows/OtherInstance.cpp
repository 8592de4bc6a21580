/*
 * Detects a second copy of the program by comparing the executable behind each numeric process
 * folder with our own, and stops at the first match. Failure to read the folder or our own link
 * counts as "no other instance".
 */
#include "OtherInstance.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// The target of folder/PID/exe; empty when it cannot be read.
std::string ExeOf(const std::string& root, const std::string& pid)
{
    const std::string link = root + "/" + pid + "/exe";
    std::string target(4096, '\0');
    const ssize_t n = readlink(link.c_str(), target.data(), target.size());
    // readlink does not report truncation, so a result that fills all 4096 bytes is rejected as
    // possibly cut off.
    if (n <= 0 || size_t(n) >= target.size())
        return {};
    target.resize(size_t(n));
    return target;
}

// Keeps out names such as "self", whose exe link leads back to this very process and would count
// as a match.
bool IsPid(const char* name)
{
    if (*name == 0)
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

}  // namespace

BOOL IsAnotherInstanceRunning(const QString& procRoot)
{
    const std::string root = procRoot.toStdString();
    const std::string self = std::to_string(getpid());
    const std::string ours = ExeOf(root, self);
    // Without this test, an empty path of ours would equal the empty answer for any process whose
    // link cannot be read.
    if (ours.empty())
        return FALSE;
    DIR* dir = opendir(root.c_str());
    if (dir == nullptr)
        return FALSE;
    BOOL found = FALSE;
    while (dirent* entry = readdir(dir)) {
        if (!IsPid(entry->d_name) || self == entry->d_name)
            continue;
        if (ExeOf(root, entry->d_name) == ours) {
            found = TRUE;
            break;
        }
    }
    closedir(dir);
    return found;
}
