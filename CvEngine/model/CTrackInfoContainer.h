// The ordered list of tracks that makes up a mix, and every temporary list of tracks the mix
// manager builds (undo snapshots, clipboard contents, the tracks of a file being opened). Each
// element holds one reference to its track; removing, emptying or destroying the list releases
// them. Track ids may repeat in temporary lists.
//
// The archive form (Serialize) is the track count (DWORD) and each track's archive record; the
// clipboard carries that form under the container's clipboard format.
//
// Not locked: used on the UI thread (the clipboard itself is thread-safe).
#pragma once

#include "CCVString.h"
#include "CUPtrContainer.h"
#include "CVectorArray.h"
#include "CTrackInfo.h"
#include "WinTypes.h"

class CArchive;
class ICatItemInfo;

// The registered clipboard format names.
extern const WCHAR kTrackInfoContainerFormatName[];
extern const WCHAR kTrackInfoContainerObjectsFormatName[];

class CTrackInfoContainer : public CUPtrContainer<CTrackInfo> {
public:
    // Empty, using the whole-tracks clipboard format.
    CTrackInfoContainer();
    ~CTrackInfoContainer() override;

    // ---- Membership ----

    // Adds a reference to track and appends it. FALSE for NULL or when it cannot be stored.
    BOOL Append(CTrackInfo* track);
    // Appends a new track made by CTrackInfo::CopyFrom. E_INVALIDARG for NULL, E_OUTOFMEMORY,
    // or the copy's failure (nothing appended then).
    HRESULT AddCopy(const CTrackInfo* track);
    // Appends a new track made by CTrackInfo::InitFromCatalogItem (nothing on failure).
    HRESULT AddFromCatalogItem(ICatItemInfo* item);
    // A copy of every track of source, in order. The first failure stops it (the copies made
    // so far stay).
    HRESULT AppendCopiesOf(const CTrackInfoContainer& source);
    // Removes every track with the id.
    void RemoveById(LONG id);
    // Removes every track that is not primary.
    void RemoveOverlayTracks();
    // Makes this list a copy of source: tracks present in both positions are overwritten in
    // place, missing ones created, surplus ones released. The first failure is returned.
    HRESULT CopyFrom(const CTrackInfoContainer& source);
    HRESULT Assign(const CTrackInfoContainer& source) { return CopyFrom(source); }
    // Every track id becomes -1.
    void ClearTrackIds();

    // ---- Lookup (no reference added to returned tracks) ----

    BOOL FindById(LONG id, CTrackInfo** out) const;
    BOOL FindIndexById(LONG id, int* index) const;
    BOOL ContainsId(LONG id) const;
    // FALSE past the end.
    BOOL GetTrackIdAt(unsigned index, LONG* id) const;
    // The neighbour of track (by pointer); NULL at the ends or when track is not in the list.
    CTrackInfo* GetNext(const CTrackInfo* track) const;
    CTrackInfo* GetPrevious(const CTrackInfo* track) const;
    // The nearest primary track after / before track; NULL when none or not in the list.
    CTrackInfo* GetNextPrimary(const CTrackInfo* track) const;
    CTrackInfo* GetPreviousPrimary(const CTrackInfo* track) const;
    // The nearest primary track before index; NULL for index 0 or at or past the end.
    CTrackInfo* GetPrimaryBefore(int index) const;
    // -1 when there is no primary track.
    int GetLastPrimaryIndex() const;
    // Searching from the end: the first primary track with mix start <= time <= mix end.
    BOOL FindPrimaryAtTime(LONGLONG time, CTrackInfo** out) const;

    // ---- Whole-list edits ----

    void MarkAllForRecalculation();
    // Moves each layer's objects so that its earliest object starts at 0.
    void ShiftObjectsToZero();
    // Finds the first track of source holding the listed objects and copies them into the
    // track with the same id here, appending a new track with that id when there is none.
    // S_FALSE when no source track holds them.
    HRESULT MergeLayerObjectsFrom(const CVectorArray<LONG>& ids, const CTrackInfoContainer& source);
    // For each source track with a namesake here: its layer objects are copied into that
    // track, moved by that track's source time at mixTime.
    HRESULT UpdateLayerObjectsFrom(const CTrackInfoContainer& source, LONGLONG mixTime);

    // ---- Archive and clipboard ----

    // Storing: the count and each track's record. Loading is all or nothing: the count is
    // checked against the bytes left before any track is made, and the list is replaced only
    // when every record read; otherwise the CArchiveException passes on and the list is
    // unchanged.
    void Serialize(CArchive& ar);
    // Registers and selects the "with TrackObjects" format; returns its id.
    UINT UseTrackObjectsFormat();
    UINT GetClipboardFormat() const { return m_clipboardFormat; }
    // Puts the archive form on the clipboard under the current format (the other formats
    // are dropped). FALSE when it cannot be built or stored (the clipboard then unchanged).
    BOOL CopyToClipboard() const;
    // The archive form as bytes. FALSE when it cannot be built.
    BOOL SaveToBytes(std::vector<BYTE>& out) const;
    BOOL IsOnClipboard() const;
    // Replaces the list with the clipboard's tracks. FALSE when the clipboard does not offer
    // the format or its data does not read (the list is then unchanged).
    BOOL PasteFromClipboard();
    // Replaces the list with the tracks of an archive form. FALSE (list unchanged) when the
    // bytes do not read completely.
    BOOL LoadFromBytes(const BYTE* data, size_t size);

    void SetName(const CCVString& name) { m_name = name; }
    const CCVString& GetName() const { return m_name; }

    // The track at index, no reference added (index below GetCount).
    CTrackInfo* At(unsigned index) const;

private:
    int IndexOf(const CTrackInfo* track) const;

    UINT m_clipboardFormat = 0;
    CCVString m_name;
};
