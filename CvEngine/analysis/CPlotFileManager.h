// Decides where analysis cache files live and names, creates, opens, moves and deletes them.
//
// A music file's cache file lies either beside it or in the central cache folder:
// - side file: the music file's whole name with ".cvx" appended ("song.mp3" -> "song.mp3.cvx"),
//   so that "song.mp3" and "song.wav" in one folder each keep their own cache file;
// - central file: the cache folder, then "%08x-%08x-%08x-%08x.cvx" of the content id's four
//   32-bit words (upper then lower word of the low half, upper then lower word of the high
//   half), lower-case hex.
// Settings (the per-user settings key): "Profile Cache Directory" (string, the central folder;
// empty means the default, the engine data folder + "Archive", which Initialize writes back) and
// "Store Files Centrally" (DWORD, 1: only the central folder; 0: beside the music file first).
//
// Reading always tries the side file first, then the central one; writing tries the side file
// first unless storing centrally, and falls back to the central folder (a read-only medium).
// A file found stale while in use is deleted when it is closed (ClosePlotFile), so a damaged,
// outdated or foreign cache file is never trusted and the next analysis rebuilds it.
//
// Threads: the folder and the flag are guarded by the manager's token; any thread may call
// any method. Each CPlotFile handed out belongs to the calling thread until ClosePlotFile.
#pragma once

#include "CCVString.h"
#include "CMusicFileId.h"
#include "CSingleThreadToken.h"
#include "WinTypes.h"

class CPlotFile;
class IPlotFileCatalog;

class CPlotFileManager {
public:
    static constexpr const WCHAR* kSettingCacheFolder = u"Profile Cache Directory";
    static constexpr const WCHAR* kSettingStoreCentrally = u"Store Files Centrally";
    static constexpr const WCHAR* kExtension = u"cvx";

    // No folder, beside the music file.
    CPlotFileManager();
    virtual ~CPlotFileManager();

    CPlotFileManager(const CPlotFileManager&) = delete;
    CPlotFileManager& operator=(const CPlotFileManager&) = delete;

    // Reads both settings (an empty folder becomes the default and is written back), then
    // EnsureCacheDirectory. The settings key must be open for the settings to be read.
    void Initialize();
    // Creates the cache folder with its parents when it is not a folder. S_OK, or E_FAIL when
    // it cannot be created (central files then fail to open or be created).
    HRESULT EnsureCacheDirectory();

    // The engine data folder + "Archive", and *beside = FALSE. Either output may be NULL.
    // The engine data folder is GetEngineDataFolder's (empty: an empty folder).
    static void GetDefaultCacheDirectory(CCVString* folder, BOOL* beside);
    // The current folder and *beside = NOT store centrally. Either output may be NULL.
    void GetSettings(CCVString* folder, BOOL* beside);
    // Moves to a new folder and/or placement (see the .cpp for the migration of existing
    // files). A folder that does not exist is created; when that fails nothing changes.
    // catalog (or NULL) lists the items whose cache files move. Always S_OK.
    HRESULT SetSettings(const CCVString& folder, BOOL beside, IPlotFileCatalog* catalog);

    // *path = the central name of id in the current folder. FALSE when path is NULL.
    BOOL GetCentralFileName(const CMusicFileId& id, CCVString* path);
    // *path = the side name of musicPath. TRUE (FALSE only for a NULL path).
    static BOOL GetSideFileName(CCVString* path, const CCVString& musicPath);

    // A new cache file for writing: the side file unless storing centrally, else (or when that
    // cannot be created) the central file. TRUE with *out (owned by the caller until
    // ClosePlotFile) when one could be created; FALSE with *out = NULL otherwise.
    BOOL CreatePlotFile(const CCVString& musicPath, const CMusicFileId& id, CPlotFile** out);
    // The existing cache file for reading: the side file, then the central one (whatever the
    // placement). FALSE with *out = NULL when id is not set or neither opens as a cache file.
    BOOL OpenPlotFile(const CCVString& musicPath, const CMusicFileId& id, CPlotFile** out);
    // The cache file at path for reading, with no content id expected. FALSE (*out = NULL)
    // when it does not open as a cache file.
    BOOL OpenPlotFileAt(const CCVString& path, CPlotFile** out);
    // TRUE when the side file or else the central file exists (files and folders alike).
    BOOL PlotFileExists(const CCVString& musicPath, const CMusicFileId& id);
    // Closes (committing a write) and deletes file; then deletes the file on disk when it was
    // stale. NULL is ignored.
    void ClosePlotFile(CPlotFile* file);
    // Delete the file of that name when present. Always S_OK.
    HRESULT DeleteCentralFile(const CMusicFileId& id);
    HRESULT DeleteSideFile(const CCVString& musicPath);

private:
    // Central name of id in folder.
    static CCVString CentralName(const CCVString& folder, const CMusicFileId& id);

    CSingleThreadToken m_token;
    CCVString m_folder;
    BOOL m_storeCentrally = FALSE;
};
