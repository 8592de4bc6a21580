// One watched folder of the folder watcher (CCatUpdater) on the updater's inotify instance.
//
// inotify watches one folder per descriptor and does not descend into sub-folders, so the
// record owns a watch descriptor for every folder of its tree: AddTree adds the folder and all
// folders below it (also later, when a new sub-folder appears), RemoveTree drops those of a
// sub-folder that moved away, Forget drops one the kernel removed itself (IN_IGNORED), and the
// destructor removes the rest. A folder reached twice (a symbolic-link loop, or a folder that
// already belongs to another record because watched folders nest) gets no second entry and is
// not descended into again: the instance answers the same descriptor for the same folder.
//
// Threads: used only under the updater's lock.
#pragma once

#include <sys/inotify.h>

#include <cstdint>
#include <functional>
#include <map>

#include "CCVString.h"
#include "WinTypes.h"

class CCatUpdaterDirWatch {
public:
    // What each folder's watch reports: files finished by their writer, files and folders moved
    // in or out, deletions, new folders (new files are taken when their writer closes them, not
    // when they are created), and the folder itself going away.
    static constexpr uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE |
                                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

    // folder: the watched folder (the root of the tree). Nothing is watched before AddTree.
    explicit CCatUpdaterDirWatch(const CCVString& folder);
    // Removes every watch still held from inotifyFd (the instance they were added to).
    void Close(int inotifyFd);
    ~CCatUpdaterDirWatch() = default;

    const CCVString& GetFolder() const { return m_folder; }

    // Watches folder (the root or a folder below it) and every folder below it. isTaken tells
    // whether another record already owns a descriptor. FALSE when folder itself could not be
    // watched (missing, not a folder, out of watches); folders below that cannot be watched are
    // left out.
    BOOL AddTree(int inotifyFd, const CCVString& folder, const std::function<bool(int wd)>& isTaken);
    // Removes the watches of folder and of every folder below it.
    void RemoveTree(int inotifyFd, const CCVString& folder);
    // Forgets a descriptor the kernel has removed.
    void Forget(int wd);

    bool Owns(int wd) const { return m_folders.count(wd) != 0; }
    bool IsRoot(int wd) const { return wd == m_rootWd && wd >= 0; }
    // The folder of a descriptor this record owns; FALSE for another one.
    BOOL GetWatchFolder(int wd, CCVString* folder) const;
    size_t GetWatchCount() const { return m_folders.size(); }

    CCatUpdaterDirWatch(const CCatUpdaterDirWatch&) = delete;
    CCatUpdaterDirWatch& operator=(const CCatUpdaterDirWatch&) = delete;

private:
    void AddFolder(int inotifyFd, const std::string& osPath, const std::function<bool(int wd)>& isTaken, bool root,
                   bool* added);

    CCVString m_folder;
    int m_rootWd = -1;
    std::map<int, CCVString> m_folders; // descriptor -> its folder
};
