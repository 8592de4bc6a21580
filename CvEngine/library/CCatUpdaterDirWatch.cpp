/*
 * Keeps the inotify watches of one folder tree as a map from watch descriptor to folder path.
 * AddTree walks down from a folder and enters one watch per folder; RemoveTree and Forget take
 * entries out again, and Close empties the whole map. Callers pass the inotify descriptor in each
 * time, since the record does not store it, and it has to be the one the watches were made on.
 */
#include "CCatUpdaterDirWatch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "PathHelpers.h"
#include "Utf.h"

namespace {

// The folder as the system names it, without trailing separators.
std::string OsFolder(const CCVString& folder)
{
    std::string path = CvPath::ToOsPath(folder.View());
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

CCatUpdaterDirWatch::CCatUpdaterDirWatch(const CCVString& folder) : m_folder(folder) {}

void CCatUpdaterDirWatch::Close(int inotifyFd)
{
    if (inotifyFd >= 0) {
        for (const auto& [wd, folder] : m_folders)
            inotify_rm_watch(inotifyFd, wd);
    }
    m_folders.clear();
    m_rootWd = -1;
}

BOOL CCatUpdaterDirWatch::AddTree(int inotifyFd, const CCVString& folder, const std::function<bool(int wd)>& isTaken)
{
    if (inotifyFd < 0)
        return FALSE;
    const std::string osPath = OsFolder(folder);
    // Both sides go through OsFolder, so a trailing slash on either does not hide that this is the
    // root.
    const bool root = osPath == OsFolder(m_folder);
    bool added = false;
    AddFolder(inotifyFd, osPath, isTaken, root, &added);
    return added ? TRUE : FALSE;
}

void CCatUpdaterDirWatch::AddFolder(int inotifyFd, const std::string& osPath, const std::function<bool(int wd)>& isTaken,
                                    bool root, bool* added)
{
    const int wd = inotify_add_watch(inotifyFd, osPath.c_str(), kWatchMask);
    if (wd < 0)
        return;
    if (isTaken(wd)) {
        // The folder belongs to a nested watched folder's record, which watches its tree.
        *added = true;
        return;
    }
    if (!m_folders.emplace(wd, CCVString(std::u16string_view(Utf8ToUtf16(osPath)))).second) {
        *added = true; // reached twice through a link: its tree is watched already
        return;
    }
    *added = true;
    if (root)
        m_rootWd = wd;

    DIR* dir = opendir(osPath.c_str());
    if (dir == nullptr)
        return;
    // Sub-folders are gathered first and descended into after closedir, so a deep tree holds one
    // directory handle open at a time.
    std::vector<std::string> subFolders;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // DT_UNKNOWN comes from file systems that do not report a type; stat decides for it, and
        // follows links to the folder they name.
        if (entry->d_type != DT_DIR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        const std::string path = osPath == "/" ? "/" + name : osPath + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            subFolders.push_back(path);
    }
    closedir(dir);
    for (const std::string& path : subFolders) {
        bool ignored = false;
        AddFolder(inotifyFd, path, isTaken, false, &ignored);
    }
}

void CCatUpdaterDirWatch::RemoveTree(int inotifyFd, const CCVString& folder)
{
    const std::string base = OsFolder(folder);
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        const std::string path = CvPath::ToOsPath(it->second.View());
        // The separator test keeps siblings apart: for base /music/House, /music/House/2008 goes
        // but /music/House2 stays.
        const bool below = path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                                            path[base.size()] == '/');
        if (!below) {
            ++it;
            continue;
        }
        if (inotifyFd >= 0)
            inotify_rm_watch(inotifyFd, it->first);
        if (it->first == m_rootWd)
            m_rootWd = -1;
        it = m_folders.erase(it);
    }
}

void CCatUpdaterDirWatch::Forget(int wd)
{
    // A descriptor that is not in the map is ignored, so a late notice after RemoveTree does no
    // harm.
    m_folders.erase(wd);
    if (wd == m_rootWd)
        m_rootWd = -1;
}

BOOL CCatUpdaterDirWatch::GetWatchFolder(int wd, CCVString* folder) const
{
    const auto found = m_folders.find(wd);
    if (found == m_folders.end())
        return FALSE;
    if (folder != nullptr)
        *folder = found->second;
    return TRUE;
}
