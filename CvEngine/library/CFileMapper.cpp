/*
 * Turns file references that may be stale into library items by trying a fixed series of places
 * until one yields an item. MapFile does this for a single path, MapFiles for a list of paths and
 * MapTrackFiles for the tracks of a container. All three go through EnsureItem, which finds or
 * adds the item and reports additions through a flag, so that the display list is refreshed once
 * at the end. MapTrackFiles also leaves behind the playlist folder that later MapFile calls
 * search. ScanFolders only collects files and resolves nothing, so its result still has to go
 * through MapFiles.
 */
#include "CFileMapper.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "CCVFile.h"
#include "CCatItem.h"
#include "CCatalog.h"
#include "CMusicFileId.h"
#include "CTrackInfoContainer.h"
#include "CatalogFiles.h"
#include "CatalogServices.h"
#include "Utf.h"

namespace {

// A relative path taken against the current folder; an absolute one as it is.
CCVString MakeAbsolute(const CCVString& path)
{
    if (CatalogFiles::IsAbsolutePath(path))
        return path;
    CCVString absolute;
    // When the current folder cannot be read, the caller gets the relative path back. MapFiles
    // therefore tests for an absolute path again in its branch without a catalog.
    if (!CFileMapper::GetCurrentFolder(&absolute))
        return path;
    CCVFile::AppendPath(absolute, path);
    return absolute;
}

} // namespace

CFileMapper::CFileMapper(IUnknown* outer, CCatalog* catalog) : CUnknown(outer), m_catalog(catalog) {}

CFileMapper::~CFileMapper() = default;

HRESULT CFileMapper::NondelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    // Both ids hand out the IFileMapper base pointer. QueryFileMapper casts back through that same
    // base, so the two places must change together: with two bases, a direct cast from void* could
    // give a wrong address.
    if (IsEqualGUID(riid, IID_IFileMapper) || IsEqualGUID(riid, IID_CFileMapper))
        return FinishQI(static_cast<IFileMapper*>(this), ppv);
    return CUnknown::NondelegatingQueryInterface(riid, ppv);
}

void QueryFileMapper(IUnknown* object, CSmartPtr<CFileMapper>* holder)
{
    if (holder == nullptr)
        return;
    holder->Release();
    void* mapper = nullptr;
    if (object == nullptr || FAILED(object->QueryInterface(IID_CFileMapper, &mapper)) || mapper == nullptr)
        return;
    *holder = CSmartPtr<CFileMapper>(static_cast<CFileMapper*>(static_cast<IFileMapper*>(mapper)));
}

BOOL CFileMapper::GetCurrentFolder(CCVString* folder)
{
    if (folder == nullptr)
        return FALSE;
    // getcwd with a NULL buffer allocates what the path needs: no length limit.
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd)
        return FALSE;
    *folder = CCVString(std::u16string_view(Utf8ToUtf16(cwd.get())));
    return TRUE;
}

// ---- attaching the dialog ----

HRESULT CFileMapper::AttachFindMusicFile(IFindMusicFile* callback)
{
    m_findCallback.AssignRaw(callback);
    return S_OK;
}

HRESULT CFileMapper::DetachFindMusicFile()
{
    if (m_findCallback.IsEmpty())
        return S_FALSE;
    m_findCallback.Release();
    return S_OK;
}

HRESULT CFileMapper::ResetFindChoice()
{
    StartBatch();
    return S_OK;
}

void CFileMapper::StartBatch()
{
    // Held for the call: the dialog may detach itself.
    CSmartPtr<IFindMusicFile> callback = m_findCallback;
    if (callback)
        callback->ResetChoice();
}

BOOL CFileMapper::AskUser(const CCVString& missingPath, CCVString* newPath)
{
    // The local reference keeps the dialog object alive while LocateFile runs, even if it detaches
    // itself meanwhile.
    CSmartPtr<IFindMusicFile> callback = m_findCallback;
    if (!callback)
        return FALSE;
    CCVString second;
    CCVString answer;
    // Any result but S_OK, S_FALSE included, counts as no answer and leaves newPath untouched.
    if (callback->LocateFile(missingPath, &second, &answer) != S_OK)
        return FALSE;
    *newPath = answer;
    return TRUE;
}

// ---- the steps ----

CSmartPtr<CCatalog> CFileMapper::GetCatalog()
{
    CSmartPtr<CCatalog> catalog;
    if (m_catalog != nullptr)
        catalog.AssignRaw(m_catalog);
    else
        QueryCatalogInterface(GetOuterUnknown(), &catalog);
    return catalog;
}

BOOL CFileMapper::IsExistingFile(CCatalog* catalog, const CCVString& path)
{
    return catalog->FileExists(path) && !CCVFile::IsFolder(path) ? TRUE : FALSE;
}

CFileMapper::ItemPtr CFileMapper::EnsureItem(CCatalog* catalog, const CCVString& path, BOOL* added)
{
    // The library may still hold an item of a path whose file is gone: that is no answer.
    if (!IsExistingFile(catalog, path))
        return ItemPtr();
    CCatItem* item = nullptr;
    if (catalog->FindItemByFileName(path, &item))
        return ItemPtr(item);
    // The flag is set to TRUE on an addition and never cleared here, so one flag can gather the
    // additions of a whole batch. The caller must start it at FALSE.
    if (!catalog->AddFile(path, &item, FALSE, FALSE, FALSE))
        return ItemPtr();
    *added = TRUE;
    return ItemPtr(item);
}

BOOL CFileMapper::EnsureTrackItem(CCatalog* catalog, CTrackInfo* track, BOOL* added)
{
    // Works on the path the track holds now, so a caller trying another place must write that path
    // into the track first, as ResolveTrack's tryCandidate does.
    const ItemPtr item = EnsureItem(catalog, track->GetFilePath(), added);
    if (!item)
        return FALSE;
    track->SetCatalogId(item->GetCatalogId());
    track->UpdateFromCatalogItem(item.Get());
    return TRUE;
}

BOOL CFileMapper::TryFileNameOnly(CCatalog* catalog, const CCVString& path, CCVString* candidate)
{
    CCVString name;
    if (CCVFile::GetNamePart(name, path) != 0)
        return FALSE;
    CCVString folder;
    if (!GetCurrentFolder(&folder))
        return FALSE;
    // With the current folder /home/me, a missing /old/disc/song.mp3 gives /home/me/song.mp3. The
    // candidate is written even when no such file exists, so it counts only after a TRUE result.
    CCVFile::AppendPath(folder, name);
    *candidate = folder;
    return IsExistingFile(catalog, folder);
}

BOOL CFileMapper::TryPlaylistFolder(CCatalog* catalog, const CCVString& path, CCVString* candidate)
{
    if (m_playlistFolder.IsEmpty())
        return FALSE;
    CCVString name;
    if (CCVFile::GetNamePart(name, path) != 0)
        return FALSE;
    CCVString joined = m_playlistFolder;
    CCVFile::AppendPath(joined, name);
    *candidate = joined;
    return IsExistingFile(catalog, joined);
}

CFileMapper::ItemPtr CFileMapper::FindExistingItemById(CCatalog* catalog, const CMusicFileId& id)
{
    if (!id.IsSet())
        return ItemPtr();
    CCVString path;
    CCatItem* first = nullptr;
    if (!catalog->FindItemByMusicFileId(id, &first))
        return ItemPtr();
    // Holding the first match also keeps its address valid for the comparison in the loop below.
    ItemPtr item(first);
    item->GetFileName(&path);
    if (IsExistingFile(catalog, path))
        return item;
    // The first item with the id is the entry of a path that is gone: a moved file that was
    // added again (by an import or the folder watcher) has a later entry of its own.
    const LONG count = catalog->GetLibraryItemCount();
    // This pass over the whole library is reached only when the first match has lost its file. It
    // skips that match and returns the first other item that has the id and an existing file.
    for (LONG i = 0; i < count; ++i) {
        CCatItem* raw = nullptr;
        if (!catalog->GetLibraryItemAt(unsigned(i), &raw))
            break;
        ItemPtr candidate(raw);
        if (candidate.Get() == first || !candidate->HasMusicFileId(id))
            continue;
        candidate->GetFileName(&path);
        if (IsExistingFile(catalog, path))
            return candidate;
    }
    return ItemPtr();
}

void CFileMapper::RefreshDisplayList()
{
    void* object = nullptr;
    // Without a display list manager there is nothing to refresh, and the files already added stay
    // in the library.
    if (FAILED(GetOuterUnknown()->QueryInterface(IID_CCatDisplayItemMgr, &object)) || object == nullptr)
        return;
    // A void pointer carries no type, so this cast holds only while IID_CCatDisplayItemMgr yields
    // an ICatDisplayListRefresh pointer.
    CSmartPtr<ICatDisplayListRefresh> view(static_cast<ICatDisplayListRefresh*>(object));
    view->Refresh();
}

// ---- IFileMapper ----

HRESULT CFileMapper::MapFile(const CCVString& path, IMusicFileId* fileId, ULONG* catalogId)
{
    if (catalogId == nullptr)
        return E_INVALIDARG;
    const CSmartPtr<CCatalog> catalog = GetCatalog();
    if (!catalog)
        return E_FAIL;

    BOOL added = FALSE;
    ItemPtr item = EnsureItem(catalog.Get(), path, &added);
    // This step returns an item the library already holds, so it leaves added alone. An id that
    // cannot be copied only skips the step.
    if (!item && fileId != nullptr) {
        CMusicFileId id;
        if (SUCCEEDED(id.CopyFrom(fileId)))
            item = FindExistingItemById(catalog.Get(), id);
    }
    CCVString candidate;
    // Each later step runs only while there is no item, which includes the case where a candidate
    // exists but could not be added.
    if (!item && TryFileNameOnly(catalog.Get(), path, &candidate))
        item = EnsureItem(catalog.Get(), candidate, &added);
    if (!item && TryPlaylistFolder(catalog.Get(), path, &candidate))
        item = EnsureItem(catalog.Get(), candidate, &added);
    // There is no askUser flag here: an attached dialog is asked whenever the other places fail.
    if (!item && AskUser(path, &candidate))
        item = EnsureItem(catalog.Get(), candidate, &added);

    if (added)
        RefreshDisplayList();
    if (!item)
        return E_FAIL;
    *catalogId = ULONG(item->GetCatalogId());
    return S_OK;
}

// ---- lists of paths ----

HRESULT CFileMapper::MapFiles(CVectorArray<CCVString>& paths, BOOL askUser)
{
    StartBatch();
    const CSmartPtr<CCatalog> catalog = GetCatalog();
    BOOL added = FALSE;
    std::vector<LONG> unresolved;
    for (LONG i = 0; i < paths.GetCount(); ++i) {
        const CCVString path = paths[i];
        // The absolute form serves only the first test. The later steps get the path as the list
        // had it, so the dialog is asked about the original reference.
        const CCVString absolute = MakeAbsolute(path);
        if (!catalog) {
            // Nothing can be added: only the files that are there stay.
            if (CatalogFiles::IsAbsolutePath(absolute) && CCVFile::Exists(absolute, TRUE))
                paths.SetAt(i, absolute);
            else
                unresolved.push_back(i);
            continue;
        }
        if (IsExistingFile(catalog.Get(), absolute)) {
            // Stored before the add is known to work. If it fails, a later step overwrites the
            // entry or the entry is removed, so no unadded path stays.
            paths.SetAt(i, absolute);
            if (EnsureItem(catalog.Get(), absolute, &added))
                continue;
        }
        CCVString candidate;
        if (TryFileNameOnly(catalog.Get(), path, &candidate) && EnsureItem(catalog.Get(), candidate, &added)) {
            paths.SetAt(i, candidate);
            continue;
        }
        if (askUser && AskUser(path, &candidate) && EnsureItem(catalog.Get(), candidate, &added)) {
            paths.SetAt(i, candidate);
            continue;
        }
        unresolved.push_back(i);
    }
    // Removal runs from the back so that the smaller indexes stay right. With 1 and 3 unresolved,
    // removing 1 first would move entry 3 to 2, and the wrong entry would go next.
    for (auto it = unresolved.rbegin(); it != unresolved.rend(); ++it)
        paths.RemoveAt(*it);
    if (added)
        RefreshDisplayList();
    return unresolved.empty() ? S_OK : S_FALSE;
}

// ---- tracks ----

BOOL CFileMapper::ResolveTrack(CCatalog* catalog, CTrackInfo* track, BOOL askUser, BOOL* added)
{
    track->SetCatalogId(-1);
    // A copy, because the track's own path changes while candidates are tried and must be
    // restorable.
    const CCVString path = track->GetFilePath();
    // The id is taken while the file is still at its path; it is what lets FindExistingItemById
    // find the file after a move. If it cannot be computed, the track is still resolved by path.
    if (!track->GetMusicFileId().IsSet() && IsExistingFile(catalog, path)) {
        CMusicFileId id;
        if (id.ComputeFromFile(path))
            track->SetMusicFileId(id);
    }

    if (IsExistingFile(catalog, path) && EnsureTrackItem(catalog, track, added))
        return TRUE;

    // The item is already in the library, so nothing is added; the track takes over the item's
    // path instead.
    if (const ItemPtr item = FindExistingItemById(catalog, track->GetMusicFileId())) {
        CCVString itemPath;
        item->GetFileName(&itemPath);
        track->SetFilePath(itemPath);
        track->SetCatalogId(item->GetCatalogId());
        track->UpdateFromCatalogItem(item.Get());
        return TRUE;
    }

    // A candidate that fails to be added leaves the track's path as it was for the next step.
    CCVString candidate;
    const auto tryCandidate = [&](const CCVString& newPath) {
        track->SetFilePath(newPath);
        if (EnsureTrackItem(catalog, track, added))
            return true;
        track->SetFilePath(path);
        return false;
    };
    if (TryFileNameOnly(catalog, path, &candidate) && tryCandidate(candidate))
        return TRUE;
    if (TryPlaylistFolder(catalog, path, &candidate) && tryCandidate(candidate))
        return TRUE;
    if ((askUser || catalog->IsSupportedFile(path)) && AskUser(path, &candidate) && tryCandidate(candidate))
        return TRUE;
    return FALSE;
}

HRESULT CFileMapper::MapTrackFiles(CTrackInfoContainer* tracks, BOOL askUser)
{
    if (tracks == nullptr)
        return E_INVALIDARG;
    // Checked before StartBatch and before the playlist folder changes, so E_FAIL leaves the
    // dialog's choice and the folder as they were. MapFiles, which can work without a catalog,
    // starts the batch first.
    const CSmartPtr<CCatalog> catalog = GetCatalog();
    if (!catalog)
        return E_FAIL;
    StartBatch();
    // A container without a name keeps the folder of an earlier one in force.
    if (!tracks->GetName().IsEmpty())
        CCVFile::GetFolderPart(m_playlistFolder, tracks->GetName());

    BOOL added = FALSE;
    std::vector<unsigned> unresolved;
    for (unsigned i = 0; i < tracks->GetCount(); ++i) {
        CTrackInfo* track = nullptr;
        tracks->GetAt(i, &track);
        // The style test comes first, so for such a track nothing is looked up, added or asked
        // before it is removed.
        if (track->HasStyleBit18() || !ResolveTrack(catalog.Get(), track, askUser, &added))
            unresolved.push_back(i);
    }
    // From the back, for the same reason as in MapFiles.
    for (auto it = unresolved.rbegin(); it != unresolved.rend(); ++it)
        tracks->RemoveAt(*it);
    if (added)
        RefreshDisplayList();
    return unresolved.empty() ? S_OK : S_FALSE;
}

// ---- folder scan ----

HRESULT CFileMapper::ScanFolders(CVectorArray<CCVString>& paths)
{
    // Emptied before the catalog test, so after E_FAIL GetFoundFiles shows no results of an
    // earlier scan.
    m_foundFiles.RemoveAll();
    const CSmartPtr<CCatalog> catalog = GetCatalog();
    if (!catalog)
        return E_FAIL;
    for (LONG i = 0; i < paths.GetCount(); ++i) {
        CatalogFiles::WalkFolder(MakeAbsolute(paths[i]), nullptr, [&](const CCVString& file) {
            if (catalog->IsSupportedFile(file))
                m_foundFiles.Add(file);
            return true;
        });
    }
    // Appended only after the loop, which reads the count on each pass and would otherwise walk
    // the files just found as well.
    paths.Append(m_foundFiles);
    return S_OK;
}
