// Resolves the music files that mix files, playlists and dropped file lists refer to by path,
// since paths go stale when the user moves or renames files. Every reference becomes a library
// item before the mix manager uses it; references that cannot be resolved are dropped from the
// list. The places tried, in order:
//   1. the path itself, when the file is there;
//   2. the library item with the same content id (CMusicFileId) whose file exists;
//   3. the file name in the current folder (TryFileNameOnly);
//   4. the file name in the playlist folder (tracks and MapFile only);
//   5. the user, through the front end's IFindMusicFile dialog, when one is attached.
// A file found by any step is added to the library when it is not in it yet (EnsureItem); when
// a call added items, the default display list is refreshed once at its end.
//
// State: the playlist folder (the folder of the last track container that had a file name,
// set by MapTrackFiles; empty until then), the attached dialog, and the files of the last
// folder scan (ScanFolders).
//
// Paths are taken apart at '/' and '\\' (playlists from other machines carry '\\'); the paths
// made here use '/' and are always absolute, so the library never stores a name relative to
// the current folder. Only files count as found: a folder, or a path whose file is gone, never
// resolves, even when the library still has an item of that path.
//
// Threads: the UI thread only (the engine and the mix manager); the dialog is modal and
// returns when the user has answered. Not locked.
#pragma once

#include "CCVString.h"
#include "CSmartPtr.h"
#include "CUnknown.h"
#include "CVectorArray.h"
#include "IFileMapper.h"
#include "IFindMusicFile.h"

class CCatItem;
class CCatalog;
class CMusicFileId;
class CTrackInfo;
class CTrackInfoContainer;

// {7279284A-1B64-43F5-937B-688199B0AACD}: the mapper object itself (used by the mix manager).
constexpr IID IID_CFileMapper = {0x7279284A, 0x1B64, 0x43F5, {0x93, 0x7B, 0x68, 0x81, 0x99, 0xB0, 0xAA, 0xCD}};

class CFileMapper : public CUnknown, public IFileMapper {
public:
    // outer: the engine (NULL: stand-alone, count 1 for the caller). catalog: the engine's
    // catalog, which outlives the mapper (not owned); NULL: asked of the outer object on each
    // call (IID_CCatalog). Without a catalog nothing is resolved.
    CFileMapper(IUnknown* outer, CCatalog* catalog);
    ~CFileMapper() override;

    DECLARE_CV_IUNKNOWN
    // IID_IFileMapper, and IID_CFileMapper for the object itself; both AddRef'd.
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFileMapper
    HRESULT ResetFindChoice() override;
    HRESULT MapFile(const CCVString& path, IMusicFileId* fileId, ULONG* catalogId) override;

    // ---- engine side ----

    // Keeps callback (one reference) in place of the one attached before. NULL detaches. S_OK.
    HRESULT AttachFindMusicFile(IFindMusicFile* callback);
    // Releases the attached dialog. S_OK; S_FALSE when none was attached.
    HRESULT DetachFindMusicFile();

    // Resolves a list of paths in place (M3U and CSV playlists with askUser TRUE, dropped files
    // with askUser FALSE, which never asks). Starts the batch (ResetChoice). Each entry:
    //   a. a file that exists stays (a relative path made absolute against the current
    //      folder) when it is in the library or can be added;
    //   b. else the same name in the current folder;
    //   c. else, only with askUser TRUE, the dialog's answer;
    //   d. else the entry is removed.
    // Without a catalog only the entries whose files exist stay (made absolute). S_OK when
    // every entry stayed, S_FALSE when some were removed.
    HRESULT MapFiles(CVectorArray<CCVString>& paths, BOOL askUser);

    // Resolves the tracks of a container in place (mix files, inserted tracks). Starts the
    // batch (ResetChoice); a container with a file name (GetName) makes that file's folder
    // the playlist folder. Tracks with style bit 18 are removed. Every other track gets catalog
    // id -1 and, when it has none yet, the content id of the file at its path; then the track
    // is resolved (steps 1-5 above; the dialog is asked when askUser is TRUE or the file is of
    // a supported type), its path, catalog id and the item's details set (UpdateFromCatalogItem),
    // or it is removed. S_OK when no track was removed, S_FALSE when some were; E_INVALIDARG
    // for NULL; E_FAIL without a catalog (the container is left as it was).
    HRESULT MapTrackFiles(CTrackInfoContainer* tracks, BOOL askUser);

    // Empties the found files, walks every entry of paths as a folder tree (symbolic links to
    // folders followed once, so a link loop ends) and collects the files of a supported type,
    // then appends them to paths. The entries themselves stay (MapFiles drops the folders).
    // A relative entry is taken against the current folder. S_OK; E_FAIL without a catalog
    // (nothing appended).
    HRESULT ScanFolders(CVectorArray<CCVString>& paths);

    const CCVString& GetPlaylistFolder() const { return m_playlistFolder; }
    const CVectorArray<CCVString>& GetFoundFiles() const { return m_foundFiles; }

    // The process's current folder (any length), '/'-separated; FALSE when it cannot be read.
    static BOOL GetCurrentFolder(CCVString* folder);

    CFileMapper(const CFileMapper&) = delete;
    CFileMapper& operator=(const CFileMapper&) = delete;

private:
    using ItemPtr = CSmartPtr<CCatItem>;

    CSmartPtr<CCatalog> GetCatalog();
    void StartBatch();
    // TRUE when path names a regular file by an absolute path.
    [[nodiscard]] static BOOL IsExistingFile(CCatalog* catalog, const CCVString& path);
    // The library item of an existing file, added when absent (*added then TRUE). NULL when
    // the file is gone or cannot be added.
    [[nodiscard]] ItemPtr EnsureItem(CCatalog* catalog, const CCVString& path, BOOL* added);
    // EnsureItem on the track's path; on success the track takes the item's catalog id and
    // details.
    [[nodiscard]] BOOL EnsureTrackItem(CCatalog* catalog, CTrackInfo* track, BOOL* added);
    // *candidate = the last component of path in the current folder; TRUE when that file
    // exists.
    [[nodiscard]] BOOL TryFileNameOnly(CCatalog* catalog, const CCVString& path, CCVString* candidate);
    // *candidate = the last component of path in the playlist folder; TRUE when that file
    // exists. FALSE while there is no playlist folder.
    [[nodiscard]] BOOL TryPlaylistFolder(CCatalog* catalog, const CCVString& path, CCVString* candidate);
    // A library item with the content id whose file exists (not just the first item with it:
    // the entry of a moved file's old path may still be there). NULL for an unset id.
    [[nodiscard]] static ItemPtr FindExistingItemById(CCatalog* catalog, const CMusicFileId& id);
    // The dialog's answer for missingPath; FALSE when there is no dialog or it skipped.
    [[nodiscard]] BOOL AskUser(const CCVString& missingPath, CCVString* newPath);
    [[nodiscard]] BOOL ResolveTrack(CCatalog* catalog, CTrackInfo* track, BOOL askUser, BOOL* added);
    void RefreshDisplayList();

    CCVString m_playlistFolder;
    CSmartPtr<IFindMusicFile> m_findCallback;
    CVectorArray<CCVString> m_foundFiles;
    CCatalog* m_catalog;
};

// Clears *holder, then asks object (the engine) for its file mapper; the holder then holds it
// AddRef'd, or nothing when object is NULL or has none.
void QueryFileMapper(IUnknown* object, CSmartPtr<CFileMapper>* holder);
