// Where the file of an iTunes track lives on this machine. An iTunes library file comes from
// another machine (iTunes does not run here), so its locations ("C:/Users/dj/Music/iTunes/
// iTunes Media/Music/A/B/x.mp3", "/Users/dj/Music/...") rarely exist as written. A track is
// looked for, in this order:
//   1. at its location read as a local path, when that file exists (a library written here);
//   2. below the local music folder, at the location's path below the file's "Music Folder"
//      (the letter case of that prefix and '\' or '/' do not matter: drives and Mac disks
//      ignore case);
//   3. by its file name below the local music folder, as the file mapper looks for a moved
//      file by name; of several files of that name, the one whose folders end like the
//      location's wins (then the first in name order).
// The local music folder is the one the user chose (kSettingMusicFolder) or, by default, the
// "iTunes Media" or "iTunes Music" folder beside the library file.
//
// Threads: one mapper per import, used on its worker.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "CCVString.h"
#include "ITunesTrack.h"

namespace Corvantide::iTunes {

class LocationMapper {
public:
    // The setting (a string) naming the folder the iTunes music now lives in.
    static constexpr const WCHAR* kSettingMusicFolder = u"iTunes Music Folder";
    static constexpr const WCHAR* kMediaFolderNames[2] = {u"iTunes Media", u"iTunes Music"};

    // musicFolder: the library file's "Music Folder" (may be empty); localFolder: where that
    // music is now (may be empty: only step 1 is tried).
    LocationMapper(const CCVString& musicFolder, const CCVString& localFolder);

    // The local music folder for the library file at libraryFile: the setting's folder when it
    // is one, else the first of kMediaFolderNames beside the file that is a folder; empty when
    // there is none.
    static CCVString FindLocalFolder(const CCVString& libraryFile);

    // The existing local file of track; empty when it is nowhere.
    CCVString Map(const Track& track);

    LocationMapper(const LocationMapper&) = delete;
    LocationMapper& operator=(const LocationMapper&) = delete;

private:
    void IndexLocalFolder();

    std::u16string m_musicFolder; // '/'-separated, ending in '/'
    CCVString m_localFolder;
    bool m_indexed = false;
    std::map<std::u16string, std::vector<std::u16string>> m_byName; // lower-case name -> paths
};

} // namespace Corvantide::iTunes
