// Playlist files as the engine object opens and saves them (ICvEngine::OpenPlayList,
// SavePlayList): the mix file (".cvp"), the library's comma-separated export ("csv", read
// only), a tab-separated export ("txt", written only: file name, artist, BPM) and M3U or plain
// path lists (every other extension). The format is chosen by the file name's extension,
// compared without regard to letter case, the same way when opening and when saving, so
// "mix.xcvp" is a path list and "MIX.CVP" a mix file. An empty path names the default
// playlist, "defaultplaylist.cvp" in the engine data folder.
//
// Text lists are read as UTF-8 when valid, else Windows-1252, and written as UTF-8 through a
// temporary file renamed over the target (CM3uFile, CDelimitedTextFile), so a failed save keeps
// the old file. Relative entries of a path list are looked for below the list's own folder
// first (PlaylistEntryPaths), then by the file mapper.
//
// UI thread (the engine object's commands).
#pragma once

#include "CCVString.h"
#include "CVectorArray.h"
#include "Unknown.h"
#include "WinTypes.h"

class CMixManager;
class CTrackInfoContainer;

class CPlaylistFiles {
public:
    enum class Format { Mix, Csv, Text, PathList };

    static constexpr const WCHAR* kDefaultPlaylistName = u"defaultplaylist.cvp";
    // Mix files older than this keep their overlays' places as mix times: a load converts them.
    static constexpr DWORD kFirstUnconvertedVersion = 0x60009;
    // Save with copyMusicFiles: the playlist was written but some music files were not copied
    // next to it (another file of the same name is there, or the copy failed). A success code,
    // so the saved playlist counts as saved.
    static constexpr HRESULT kHrMusicFilesNotCopied = static_cast<HRESULT>(0x00040210u);

    // The format opening path reads: "cvp" a mix file, "csv" the library export, anything
    // else a path list.
    static Format FormatForOpening(const CCVString& path);
    // The format saving to path writes: "cvp" a mix file, "txt" the text export, anything else
    // a path list.
    static Format FormatForSaving(const CCVString& path);
    // The default playlist's path in the engine data folder.
    static CCVString DefaultPlaylistPath();

    // Opens path (see ICvEngine::OpenPlayList): append zero replaces the mix (ReplaceMix),
    // non-zero inserts the loaded tracks, without their overlays, at the end of the playlist and
    // keeps the current globals. *version and *warnings (may be NULL) start at 0; *version
    // receives a mix file's version. S_OK when tracks were loaded; S_FALSE when none (the mix is
    // unchanged); E_FAIL without mix manager.
    static HRESULT Open(IUnknown* engine, CMixManager* mix, const CCVString& path, int append, ULONG* version,
                        ULONG* warnings);
    // Saves the mix to path (see ICvEngine::SavePlayList). Only a written mix file clears the
    // modified flag. copyMusicFiles (mix files only): every track's music file is copied into
    // the playlist's folder under its own name, never over another file of that name and never
    // onto itself; *notCopied (may be NULL) receives the music files left out. S_OK;
    // kHrMusicFilesNotCopied when some music file was left out (the playlist is saved); E_FAIL
    // when the playlist could not be written (the old file is as it was) or without mix
    // manager.
    static HRESULT Save(IUnknown* engine, CMixManager* mix, const CCVString& path, int copyMusicFiles,
                        CVectorArray<CCVString>* notCopied);
    // Copies the music files of tracks into folder (see Save). S_OK, or kHrMusicFilesNotCopied
    // with the files left out appended to *notCopied (may be NULL).
    static HRESULT CopyMusicFiles(const CTrackInfoContainer& tracks, const CCVString& folder,
                                  CVectorArray<CCVString>* notCopied);

private:
    static void ReadCsv(IUnknown* engine, CMixManager* mix, const CCVString& path, CTrackInfoContainer& tracks);
    static void ReadPathList(IUnknown* engine, CMixManager* mix, const CCVString& path, CTrackInfoContainer& tracks);
    static HRESULT WriteText(IUnknown* engine, const CCVString& path, const CTrackInfoContainer& tracks);
    static HRESULT WritePathList(const CCVString& path, const CTrackInfoContainer& tracks);
};
