/*
 * Fills, searches and edits an ordered list of counted track references, and turns the list into
 * bytes and back for the clipboard. Methods that bring in a track get one reference to it first
 * and hand that to the base container's Add, which then owns it. Lookups by id run through
 * FindIndexById and neighbour lookups through IndexOf, both plain scans from the front in which
 * the first match wins. Serialize is the one path for both archive directions: CopyToClipboard
 * reaches it through SaveToBytes, PasteFromClipboard through LoadFromBytes. The clipboard methods
 * share m_clipboardFormat, so a switch of format has to come before the copy or paste it is meant
 * for.
 */
#include "CTrackInfoContainer.h"

#include <new>

#include "Archive.h"
#include "CTrackLayer.h"
#include "Clipboard.h"
#include "File.h"

// The text identifies the format, so lists exchange tracks only while they register the same name.
// Data copied under one of these two names is not found by a list set to the other.
const WCHAR kTrackInfoContainerFormatName[] = u"Corvantide TrackInfo Container";
const WCHAR kTrackInfoContainerObjectsFormatName[] = u"Corvantide TrackInfo Container with TrackObjects";

namespace {

// The clipboard's archive buffer and memory-file growth step.
constexpr UINT kArchiveBufferBytes = 4096;
constexpr UINT kMemFileGrowBytes = 1024;

} // namespace

CTrackInfoContainer::CTrackInfoContainer()
    : m_clipboardFormat(CClipboard::RegisterFormat(kTrackInfoContainerFormatName))
{
}

CTrackInfoContainer::~CTrackInfoContainer() = default;

CTrackInfo* CTrackInfoContainer::At(unsigned index) const
{
    // Starts as null so that a GetAt that stores nothing yields null; GetNext counts on this when
    // it asks for the index after the last track.
    CTrackInfo* track = nullptr;
    GetAt(index, &track);
    return track;
}

int CTrackInfoContainer::IndexOf(const CTrackInfo* track) const
{
    if (track == nullptr)
        return -1;
    for (unsigned i = 0; i < GetCount(); ++i) {
        if (At(i) == track)
            return int(i);
    }
    return -1;
}

// ---- Membership ----

BOOL CTrackInfoContainer::Append(CTrackInfo* track)
{
    if (track == nullptr)
        return FALSE;
    track->AddRef();
    return Add(track); // Add releases the reference when it cannot store it
}

HRESULT CTrackInfoContainer::AddCopy(const CTrackInfo* track)
{
    if (track == nullptr)
        return E_INVALIDARG;
    // The new track's first reference belongs to this method until Add takes it over, so a failed
    // copy must release it here, while after Add no release may follow.
    CTrackInfo* copy = new (std::nothrow) CTrackInfo;
    if (copy == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = copy->CopyFrom(track);
    if (FAILED(hr)) {
        copy->Release();
        return hr;
    }
    return Add(copy) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CTrackInfoContainer::AddFromCatalogItem(ICatItemInfo* item)
{
    if (item == nullptr)
        return E_INVALIDARG;
    CTrackInfo* track = new (std::nothrow) CTrackInfo;
    if (track == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = track->InitFromCatalogItem(item);
    if (FAILED(hr)) {
        track->Release();
        return hr;
    }
    return Add(track) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CTrackInfoContainer::AppendCopiesOf(const CTrackInfoContainer& source)
{
    // Counted first so that appending a list to itself copies each track once.
    const unsigned count = source.GetCount();
    for (unsigned i = 0; i < count; ++i) {
        const HRESULT hr = AddCopy(source.At(i));
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

void CTrackInfoContainer::RemoveById(LONG id)
{
    // Runs backward because a removal moves the later tracks down one place; a forward loop would
    // skip the track after each removed one. The test comes before the decrement, so an empty list
    // never enters the body with a wrapped index.
    for (unsigned i = GetCount(); i-- > 0;) {
        if (At(i)->GetTrackIdValue() == id)
            RemoveAt(i);
    }
}

void CTrackInfoContainer::RemoveOverlayTracks()
{
    for (unsigned i = GetCount(); i-- > 0;) {
        if (!At(i)->IsPrimary())
            RemoveAt(i);
    }
}

HRESULT CTrackInfoContainer::CopyFrom(const CTrackInfoContainer& source)
{
    if (&source == this)
        return S_OK;
    const unsigned count = source.GetCount();
    for (unsigned i = 0; i < count; ++i) {
        HRESULT hr = S_OK;
        // GetCount is read afresh on each pass because AddCopy makes the list grow. With 3 tracks
        // here and 5 in source, indexes 0 to 2 are overwritten and 3 and 4 appended. A failure
        // returns before the surplus is trimmed, leaving the list partly copied.
        if (i < GetCount())
            hr = At(i)->CopyFrom(source.At(i));
        else
            hr = AddCopy(source.At(i));
        if (FAILED(hr))
            return hr;
    }
    while (GetCount() > count)
        RemoveAt(GetCount() - 1);
    return S_OK;
}

void CTrackInfoContainer::ClearTrackIds()
{
    for (unsigned i = 0; i < GetCount(); ++i)
        At(i)->ClearTrackId();
}

// ---- Lookup ----

BOOL CTrackInfoContainer::FindById(LONG id, CTrackInfo** out) const
{
    int index = -1;
    if (!FindIndexById(id, &index))
        return FALSE;
    // On a miss the method has already returned, so out keeps the caller's value; callers set
    // their pointer to null beforehand.
    if (out != nullptr)
        *out = At(unsigned(index));
    return TRUE;
}

BOOL CTrackInfoContainer::FindIndexById(LONG id, int* index) const
{
    for (unsigned i = 0; i < GetCount(); ++i) {
        if (At(i)->GetTrackIdValue() == id) {
            if (index != nullptr)
                *index = int(i);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CTrackInfoContainer::ContainsId(LONG id) const
{
    return FindIndexById(id, nullptr);
}

BOOL CTrackInfoContainer::GetTrackIdAt(unsigned index, LONG* id) const
{
    CTrackInfo* track = At(index);
    if (track == nullptr || id == nullptr)
        return FALSE;
    *id = track->GetTrackIdValue();
    return TRUE;
}

CTrackInfo* CTrackInfoContainer::GetNext(const CTrackInfo* track) const
{
    const int i = IndexOf(track);
    return i < 0 ? nullptr : At(unsigned(i) + 1);
}

CTrackInfo* CTrackInfoContainer::GetPrevious(const CTrackInfo* track) const
{
    const int i = IndexOf(track);
    // Covers both -1 for a track not in the list and 0 for the first one, where the unsigned
    // subtraction would wrap round to a huge index.
    return i <= 0 ? nullptr : At(unsigned(i) - 1);
}

CTrackInfo* CTrackInfoContainer::GetNextPrimary(const CTrackInfo* track) const
{
    const int i = IndexOf(track);
    if (i < 0)
        return nullptr;
    for (unsigned j = unsigned(i) + 1; j < GetCount(); ++j) {
        if (At(j)->IsPrimary())
            return At(j);
    }
    return nullptr;
}

CTrackInfo* CTrackInfoContainer::GetPreviousPrimary(const CTrackInfo* track) const
{
    const int i = IndexOf(track);
    return i < 0 ? nullptr : GetPrimaryBefore(i);
}

CTrackInfo* CTrackInfoContainer::GetPrimaryBefore(int index) const
{
    if (index <= 0 || unsigned(index) >= GetCount())
        return nullptr;
    // The index is signed so that the loop can end by reaching -1; an unsigned one would always be
    // at least 0.
    for (int j = index - 1; j >= 0; --j) {
        if (At(unsigned(j))->IsPrimary())
            return At(unsigned(j));
    }
    return nullptr;
}

int CTrackInfoContainer::GetLastPrimaryIndex() const
{
    for (unsigned i = GetCount(); i-- > 0;) {
        if (At(i)->IsPrimary())
            return int(i);
    }
    return -1;
}

BOOL CTrackInfoContainer::FindPrimaryAtTime(LONGLONG time, CTrackInfo** out) const
{
    // Where neighbouring tracks overlap, the one later in the list wins. With A from 0 to 100 and
    // B from 80 to 200, time 90 gives B. Both ends count as inside, so a time at which one track
    // ends and the next starts also gives the later one.
    for (unsigned i = GetCount(); i-- > 0;) {
        CTrackInfo* track = At(i);
        if (!track->IsPrimary())
            continue;
        LONGLONG start = 0;
        LONGLONG end = 0;
        // A track whose mix times cannot be had is passed over, and the search goes on with the
        // earlier ones.
        if (FAILED(track->GetMixStart(&start)) || FAILED(track->GetMixEnd(&end)))
            continue;
        if (start <= time && time <= end) {
            if (out != nullptr)
                *out = track;
            return TRUE;
        }
    }
    return FALSE;
}

// ---- Whole-list edits ----

void CTrackInfoContainer::MarkAllForRecalculation()
{
    for (unsigned i = 0; i < GetCount(); ++i)
        At(i)->MarkForRecalculation();
}

void CTrackInfoContainer::ShiftObjectsToZero()
{
    for (unsigned i = 0; i < GetCount(); ++i) {
        CTrackLayerContainer& layers = At(i)->GetLayers();
        for (unsigned n = 0; n < layers.GetCount(); ++n) {
            CTrackLayer* layer = nullptr;
            if (!layers.GetLayer(n, &layer))
                continue;
            CTrackObjContainer& objects = layer->GetObjects();
            const LONGLONG earliest = objects.GetEarliestStart();
            // The whole layer moves by one amount, which keeps the spacing: starts of 500 and 700
            // become 0 and 200. A negative earliest start moves the objects later instead.
            if (earliest != 0)
                objects.MoveBy(-earliest);
        }
    }
}

HRESULT CTrackInfoContainer::MergeLayerObjectsFrom(const CVectorArray<LONG>& ids, const CTrackInfoContainer& source)
{
    for (unsigned i = 0; i < source.GetCount(); ++i) {
        const CTrackInfo* from = source.At(i);
        if (!from->HasLayerObjects(ids))
            continue;
        const LONG id = from->GetTrackIdValue();
        CTrackInfo* into = nullptr;
        // Returns after the first source track that holds listed objects, so ids lying in further
        // source tracks are not merged by this call.
        if (FindById(id, &into))
            return into->CopyLayersFromTrack(from, ids);
        CTrackInfo* track = new (std::nothrow) CTrackInfo;
        if (track == nullptr)
            return E_OUTOFMEMORY;
        // Gives the new track the source's id, so that a later merge for the same id finds this
        // track and does not append a second one.
        track->SetTrackId(id);
        if (!Add(track))
            return E_OUTOFMEMORY;
        return track->CopyLayersFromTrack(from, ids);
    }
    return S_FALSE;
}

HRESULT CTrackInfoContainer::UpdateLayerObjectsFrom(const CTrackInfoContainer& source, LONGLONG mixTime)
{
    for (unsigned i = 0; i < source.GetCount(); ++i) {
        const CTrackInfo* from = source.At(i);
        CTrackInfo* into = nullptr;
        if (!FindById(from->GetTrackIdValue(), &into))
            continue;
        LONGLONG sourceTime = 0;
        // The shift is worked out by the receiving track, not the source track, so the same
        // mixTime can give a different shift for each pair. A failure stops the loop, and tracks
        // already updated keep their new objects.
        HRESULT hr = into->MixToSourceTime(mixTime, &sourceTime);
        if (FAILED(hr))
            return hr;
        hr = into->CopyLayerObjectsShifted(from, sourceTime);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// ---- Archive and clipboard ----

void CTrackInfoContainer::Serialize(CArchive& ar)
{
    CUPtrContainer<CTrackInfo>::Serialize(ar);
}

UINT CTrackInfoContainer::UseTrackObjectsFormat()
{
    // Changes this list's format only, and the bytes written are the same under either name. If
    // registration yields 0, copying, pasting and the availability check all return FALSE.
    m_clipboardFormat = CClipboard::RegisterFormat(kTrackInfoContainerObjectsFormatName);
    return m_clipboardFormat;
}

BOOL CTrackInfoContainer::SaveToBytes(std::vector<BYTE>& out) const
{
    out.clear();
    try {
        // Declared before the archive, so it is destroyed after it; the archive holds a pointer to
        // the file.
        CMemFile file(kMemFileGrowBytes);
        CArchive ar(&file, CArchive::store, kArchiveBufferBytes);
        // Storing does not change the list; the archive interface is simply not const.
        const_cast<CTrackInfoContainer*>(this)->Serialize(ar);
        // Closing flushes what is still in the archive's buffer. Without it the file's bytes and
        // length taken below could lack the end of the data.
        ar.Close();
        const BYTE* bytes = file.GetBuffer();
        out.assign(bytes, bytes + file.GetLength());
    } catch (const CException&) {
        out.clear();
        return FALSE;
    } catch (const std::bad_alloc&) {
        out.clear();
        return FALSE;
    }
    return TRUE;
}

BOOL CTrackInfoContainer::CopyToClipboard() const
{
    std::vector<BYTE> bytes;
    // The bytes are built before the clipboard is emptied, so a failed build leaves its contents
    // alone.
    if (m_clipboardFormat == 0 || !SaveToBytes(bytes))
        return FALSE;
    // The clipboard offers what was copied last: the other formats are dropped.
    CClipboard::Empty();
    return CClipboard::SetData(m_clipboardFormat, bytes.data(), bytes.size());
}

BOOL CTrackInfoContainer::IsOnClipboard() const
{
    return m_clipboardFormat != 0 && CClipboard::IsFormatAvailable(m_clipboardFormat);
}

BOOL CTrackInfoContainer::PasteFromClipboard()
{
    std::vector<BYTE> bytes;
    if (m_clipboardFormat == 0 || !CClipboard::GetData(m_clipboardFormat, bytes))
        return FALSE;
    return LoadFromBytes(bytes.data(), bytes.size());
}

BOOL CTrackInfoContainer::LoadFromBytes(const BYTE* data, size_t size)
{
    // The memory file takes its length as a UINT. A larger size would be cut down by the cast,
    // 0x100000001 to 1 for example, so it is refused.
    if (data == nullptr || size > 0xFFFFFFFFu)
        return FALSE;
    try {
        // The memory file reads the caller's bytes in place and never writes them.
        CMemFile file(const_cast<BYTE*>(data), UINT(size));
        CArchive ar(&file, CArchive::load, kArchiveBufferBytes);
        Serialize(ar);
    } catch (const CException&) {
        return FALSE;
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    return TRUE;
}
