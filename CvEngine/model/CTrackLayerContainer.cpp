/*
 * Keeps the layers of one track in m_layers and carries out the work that spans them: mix bounds,
 * removal and lookup of objects, copying between tracks, and the archive and RIFF forms. Most
 * methods walk the list by index and pass the real work to each layer, its object container or its
 * beat map. Operations between two containers pair layers by index or append new ones at the back.
 * AddLayer is the usual way to grow the list, and shrinking goes from the back so that the
 * remaining indexes hold. Failures come back as HRESULTs, except in Serialize, which throws.
 */
#include "CTrackLayerContainer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "Archive.h"
#include "IRiffStream.h"
#include "RiffTypes.h"

namespace {

// LoadRiff passes over every child list with another id, so a changed value would make existing
// files load as one empty layer without an error.
constexpr DWORD kListTypeLayer = CvFourCC("TKLY");

// The smallest archived layer: an empty object list (count 4) and an empty beat map (count 4
// and four int64 bounds).
constexpr ULONGLONG kMinArchivedLayerBytes = 4 + 4 + 4 * 8;

// Tells Serialize how much data can still follow. When there is no file or the file throws, the
// answer is the largest ULONGLONG: every count then passes the check, and the end of the data
// shows only in the reads themselves.
ULONGLONG ArchiveBytesLeft(CArchive& ar)
{
    CFile* file = ar.GetFile();
    if (file == nullptr)
        return std::numeric_limits<ULONGLONG>::max();
    try {
        // In MFC, flushing a loading archive moves the file pointer back over bytes that were
        // buffered but not yet read. Without it the position would be too far on and the answer
        // too small.
        ar.Flush();
        const ULONGLONG position = file->GetPosition();
        const ULONGLONG length = file->GetLength();
        // Both values are unsigned, so a position beyond the end would wrap to a huge number if
        // simply subtracted.
        return length > position ? length - position : 0;
    } catch (const CFileException&) {
        return std::numeric_limits<ULONGLONG>::max();
    }
}

} // namespace

CTrackLayerContainer::CTrackLayerContainer()
{
    m_layers.Add(new CTrackLayer);
}

CTrackLayerContainer::~CTrackLayerContainer()
{
    RemoveObjects(TRACKOBJ_TYPEMASK_ALL, TRACKOBJ_KINDMASK_ALL);
}

BOOL CTrackLayerContainer::GetLayer(unsigned index, CTrackLayer** out) const
{
    return m_layers.GetAt(index, out);
}

HRESULT CTrackLayerContainer::AddLayer(CTrackLayer** out)
{
    // Cleared before anything can fail, so a caller who ignores the result finds NULL and not an
    // old pointer. The layer is handed out only once the list owns it.
    if (out != nullptr)
        *out = nullptr;
    CTrackLayer* layer = new (std::nothrow) CTrackLayer;
    if (layer == nullptr)
        return E_FAIL;
    try {
        m_layers.Add(layer);
    } catch (const std::bad_alloc&) {
        return E_FAIL; // Add released the layer
    }
    if (out != nullptr)
        *out = layer;
    return S_OK;
}

CTrackObjContainer* CTrackLayerContainer::GetFirstLayerObjects() const
{
    CTrackLayer* first = nullptr;
    if (!m_layers.GetAt(0, &first))
        return nullptr;
    return &first->GetObjects();
}

void CTrackLayerContainer::ResetLayers()
{
    // The loop is entered with two or more layers, so the index cannot wrap, and a list of 0 or 1
    // layers is left alone.
    while (m_layers.GetCount() > 1)
        m_layers.RemoveAt(m_layers.GetCount() - 1);
}

void CTrackLayerContainer::RemoveObjects(DWORD typeMask, DWORD kindMask)
{
    // With the full type mask the kind mask is not looked at: objects of every kind go, and so do
    // the layers behind the first. A caller who wants to filter by kind alone must not pass this
    // type mask.
    if (typeMask == TRACKOBJ_TYPEMASK_ALL) {
        ResetLayers();
        if (CTrackObjContainer* first = GetFirstLayerObjects())
            first->RemoveMatching(TRACKOBJ_TYPEMASK_ALL, TRACKOBJ_KINDMASK_ALL);
        return;
    }
    // A filtered removal keeps layers that end up empty, so layer indexes held elsewhere stay
    // right.
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        m_layers.GetAt(i, &layer);
        layer->RemoveMatching(typeMask, kindMask);
    }
}

HRESULT CTrackLayerContainer::GetMixStart(LONGLONG* out) const
{
    if (out == nullptr)
        return E_INVALIDARG;
    bool found = false;
    LONGLONG best = 0;
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        m_layers.GetAt(i, &layer);
        LONGLONG t = 0;
        if (FAILED(layer->GetMixStart(&t)))
            continue;
        // The flag decides whether best holds a value yet. With starts 5000 and 2000 it becomes
        // 5000, then 2000; comparing with the initial 0 from the outset would wrongly give 0.
        best = found ? std::min(best, t) : t;
        found = true;
    }
    // *out is written only on success.
    if (!found)
        return E_FAIL;
    *out = best;
    return S_OK;
}

HRESULT CTrackLayerContainer::GetMixEnd(LONGLONG* out) const
{
    if (out == nullptr)
        return E_INVALIDARG;
    bool found = false;
    LONGLONG best = 0;
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        m_layers.GetAt(i, &layer);
        LONGLONG t = 0;
        if (FAILED(layer->GetMixEnd(&t)))
            continue;
        // As in GetMixStart, the first value is taken as it is. Ends of -300 and -100 give -100,
        // where a comparison with the initial 0 would give 0.
        best = found ? std::max(best, t) : t;
        found = true;
    }
    if (!found)
        return E_FAIL;
    *out = best;
    return S_OK;
}

void CTrackLayerContainer::ClearObjectIds()
{
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        m_layers.GetAt(i, &layer);
        layer->GetObjects().ClearIds();
    }
}

void CTrackLayerContainer::RemoveObjectById(LONG id)
{
    // Does not stop at the first hit, so an id that stands in several layers is removed from all
    // of them.
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        m_layers.GetAt(i, &layer);
        layer->GetObjects().RemoveById(id);
    }
}

BOOL CTrackLayerContainer::HasObject(LONG id) const
{
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        m_layers.GetAt(i, &layer);
        if (layer->GetObjects().FindById(id, nullptr))
            return TRUE;
    }
    return FALSE;
}

HRESULT CTrackLayerContainer::CopyObjectById(LONG id, const CTrackLayerContainer& other)
{
    // Layers are only added, never dropped, so this container may keep more than other has. Those
    // added before a failure stay.
    while (m_layers.GetCount() < other.m_layers.GetCount()) {
        if (FAILED(AddLayer(nullptr)))
            return E_FAIL;
    }
    for (unsigned i = 0; i < other.m_layers.GetCount(); ++i) {
        CTrackLayer* mine = nullptr;
        CTrackLayer* theirs = nullptr;
        m_layers.GetAt(i, &mine);
        other.m_layers.GetAt(i, &theirs);
        mine->GetObjects().AddCloneOf(id, theirs->GetObjects());
    }
    return S_OK;
}

// Only objects are carried over; the beat map of a new layer stays as constructed. Layers appended
// before a failure are not taken back.
HRESULT CTrackLayerContainer::AppendShiftedFrom(const CTrackLayerContainer& other, LONGLONG delta)
{
    // Fixed before the loop: other may be this container, which grows on the way.
    const unsigned count = other.m_layers.GetCount();
    for (unsigned i = 0; i < count; ++i) {
        CTrackLayer* source = nullptr;
        other.m_layers.GetAt(i, &source);
        CTrackLayer* target = nullptr;
        // Layers of other with segments A, markers only, and segments C, appended to a container
        // of two layers, give four: A becomes index 2, C index 3, and the markers join index 0.
        if (source->GetObjects().CountSegments() > 0) {
            if (FAILED(AddLayer(&target)))
                return E_FAIL;
        } else if (!m_layers.GetAt(0, &target)) {
            return E_FAIL;
        }
        const HRESULT hr = target->GetObjects().AppendShiftedFrom(source->GetObjects(), delta, TRACKOBJ_TYPEMASK_ALL);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CTrackLayerContainer::CopyMixRange(const CTrackLayerContainer& other, LONGLONG from, LONGLONG to)
{
    if (&other == this)
        return E_INVALIDARG;
    // Every layer's new objects and map are made first; this container changes only when
    // all of them could be made, so a failure leaves it as it was.
    struct Pending {
        unsigned index = 0;
        std::unique_ptr<CTrackObjContainer> objects;
        CBeatTimeMap map;
    };
    try {
        std::vector<Pending> pending;
        for (unsigned i = 0; i < other.m_layers.GetCount(); ++i) {
            CTrackLayer* source = nullptr;
            other.m_layers.GetAt(i, &source);
            LONGLONG mixStart = 0;
            LONGLONG mixEnd = 0;
            if (FAILED(source->GetMixStart(&mixStart)) || FAILED(source->GetMixEnd(&mixEnd)))
                continue; // an empty map places the layer nowhere on the mix
            // Both ends count as inside: a layer ending at exactly from, or starting at exactly
            // to, still takes part.
            if (mixEnd < from || mixStart > to)
                continue;
            LONGLONG sourceFrom = 0;
            LONGLONG sourceTo = 0;
            // The span is converted for each layer separately, because each has its own beat map
            // and the same mix span can mean different source times.
            if (FAILED(source->MixSpanToSource(from, to, FALSE, &sourceFrom, &sourceTo)))
                return E_FAIL;
            Pending p;
            p.index = i;
            p.objects = std::make_unique<CTrackObjContainer>();
            CTrackLayer* target = nullptr;
            if (m_layers.GetAt(i, &target)) {
                // The pending container starts with what the target layer already holds, so it can
                // later replace the target's objects as a whole. For a layer that does not exist
                // yet it starts empty.
                const HRESULT hr = p.objects->CopyFrom(target->GetObjects());
                if (FAILED(hr))
                    return hr;
                p.map = target->GetBeatMap();
            }
            const HRESULT hr =
                p.objects->AppendAndClip(source->GetObjects(), sourceFrom, sourceTo, TRACKOBJ_TYPEMASK_ALL);
            if (FAILED(hr))
                return hr;
            p.map.CopyFrom(source->GetBeatMap());
            pending.push_back(std::move(p));
        }
        const unsigned before = m_layers.GetCount();
        // Pending entries are in ascending index order, so the last has the highest index. With
        // entries for layers 0 and 3 and two layers here, needed is 4: layers 2 and 3 are added,
        // and layer 2 stays empty.
        const unsigned needed = pending.empty() ? 0 : pending.back().index + 1;
        while (m_layers.GetCount() < needed) {
            if (FAILED(AddLayer(nullptr))) {
                // Takes back only the layers added by this call.
                while (m_layers.GetCount() > before)
                    m_layers.RemoveAt(m_layers.GetCount() - 1);
                return E_FAIL;
            }
        }
        for (Pending& p : pending) {
            CTrackLayer* target = nullptr;
            m_layers.GetAt(p.index, &target);
            // The old objects move into the pending entry and are destroyed with it when the block
            // ends.
            target->GetObjects().SwapObjects(*p.objects);
            target->GetBeatMap() = std::move(p.map);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CTrackLayerContainer::AppendNonEmptyLayers(const CTrackLayerContainer& other)
{
    // Read once for the same reason as in AppendShiftedFrom: other may be this container.
    const unsigned count = other.m_layers.GetCount();
    for (unsigned i = 0; i < count; ++i) {
        CTrackLayer* source = nullptr;
        other.m_layers.GetAt(i, &source);
        // Any object counts here, not just segments, so a layer of markers alone becomes a layer
        // of its own instead of joining the first.
        if (source->GetObjects().GetCount() == 0)
            continue;
        CTrackLayer* target = nullptr;
        if (FAILED(AddLayer(&target)))
            return E_FAIL;
        const HRESULT hr = target->GetObjects().AppendShiftedFrom(source->GetObjects(), 0, TRACKOBJ_TYPEMASK_ALL);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CTrackLayerContainer::CompactLayers()
{
    CTrackLayer* first = nullptr;
    if (!m_layers.GetAt(0, &first))
        return S_OK;
    // Layers with no segments, no segments, A and B become A and B: A is copied into layer 0, its
    // old place is emptied, and the second loop drops indexes 2 and 1. Copying keeps layer 0 the
    // same object.
    if (first->GetObjects().CountSegments() == 0) {
        for (unsigned i = 1; i < m_layers.GetCount(); ++i) {
            CTrackLayer* layer = nullptr;
            m_layers.GetAt(i, &layer);
            if (layer->GetObjects().CountSegments() == 0)
                continue;
            const HRESULT hr = first->CopyFrom(*layer);
            if (FAILED(hr))
                return hr;
            // Without this the segments would stand in two layers, and the loop below would keep
            // the old one.
            layer->RemoveMatching(TRACKOBJ_TYPEMASK_ALL, TRACKOBJ_KINDMASK_ALL);
            break;
        }
    }
    // Runs from the last index down to 1, so a removal does not shift the layers still to be
    // visited and layer 0 is never reached. Other objects in a layer without segments go with it.
    for (unsigned i = m_layers.GetCount(); i-- > 1;) {
        CTrackLayer* layer = nullptr;
        m_layers.GetAt(i, &layer);
        if (layer->GetObjects().CountSegments() == 0)
            m_layers.RemoveAt(i);
    }
    return S_OK;
}

HRESULT CTrackLayerContainer::CopyFrom(const CTrackLayerContainer& other)
{
    if (&other == this)
        return S_OK;
    for (unsigned i = 0; i < other.m_layers.GetCount(); ++i) {
        CTrackLayer* source = nullptr;
        other.m_layers.GetAt(i, &source);
        CTrackLayer* target = nullptr;
        // AddLayer runs only when this index has no layer yet. Layers overwritten before a failure
        // keep their new content.
        if (!m_layers.GetAt(i, &target) && FAILED(AddLayer(&target)))
            return E_FAIL;
        const HRESULT hr = target->CopyFrom(*source);
        if (FAILED(hr))
            return hr;
    }
    // Unlike ResetLayers this can go down to zero, when other has no layers.
    while (m_layers.GetCount() > other.m_layers.GetCount())
        m_layers.RemoveAt(m_layers.GetCount() - 1);
    return S_OK;
}

BOOL CTrackLayerContainer::IsEqual(const CTrackLayerContainer& other) const
{
    if (m_layers.GetCount() != other.m_layers.GetCount())
        return FALSE;
    // Layers are compared by position, so the same layers in another order are not equal.
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* a = nullptr;
        CTrackLayer* b = nullptr;
        m_layers.GetAt(i, &a);
        other.m_layers.GetAt(i, &b);
        if (!a->IsEqual(*b))
            return FALSE;
    }
    return TRUE;
}

void CTrackLayerContainer::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << std::uint32_t(m_layers.GetCount());
        for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
            CTrackLayer* layer = nullptr;
            m_layers.GetAt(i, &layer);
            layer->Serialize(ar);
        }
        return;
    }

    std::uint32_t count = 0;
    ar >> count;
    // A count of 3 needs at least 3 * 40 = 120 bytes. The product is taken in 64 bits, where even
    // the largest uint32 count cannot overflow.
    if (ULONGLONG(count) * kMinArchivedLayerBytes > ArchiveBytesLeft(ar))
        throw CArchiveException(CArchiveException::endOfFile, "CTrackLayerContainer");

    // Read aside, so that a damaged record keeps the track's layers.
    std::vector<CTrackLayer*> loaded;
    try {
        for (std::uint32_t i = 0; i < count; ++i) {
            CTrackLayer* layer = new CTrackLayer;
            // Until push_back succeeds only the local pointer knows the layer, so it is released
            // here. Afterwards the outer handler releases it, also when its own Serialize throws.
            try {
                loaded.push_back(layer);
            } catch (...) {
                layer->Release();
                throw;
            }
            layer->Serialize(ar);
        }
    } catch (...) {
        for (CTrackLayer* layer : loaded)
            layer->Release();
        throw;
    }

    RemoveObjects(TRACKOBJ_TYPEMASK_ALL, TRACKOBJ_KINDMASK_ALL);
    // Drops the first layer too, which RemoveObjects keeps, so that the loaded layers start at
    // index 0.
    m_layers.ReleaseAll();
    // Declared outside the try because the handler needs it. If Add fails at index 2 of 5, layers
    // 0 and 1 belong to m_layers, Add has released 2, and the handler releases 3 and 4.
    size_t taken = 0;
    try {
        for (; taken < loaded.size(); ++taken)
            m_layers.Add(loaded[taken]);
    } catch (...) {
        // Add released the layer it failed on; the rest were never handed over.
        for (size_t i = taken + 1; i < loaded.size(); ++i)
            loaded[i]->Release();
        throw;
    }
}

HRESULT CTrackLayerContainer::LoadRiff(IRiffStream* reader, DWORD version)
{
    if (reader == nullptr)
        return E_POINTER;
    RemoveObjects(TRACKOBJ_TYPEMASK_ALL, TRACKOBJ_KINDMASK_ALL);
    // RemoveObjects leaves a list without layers as it is. The code below uses the first layer
    // unchecked and depends on this line.
    if (m_layers.GetCount() == 0 && FAILED(AddLayer(nullptr)))
        return E_FAIL;
    if (version == TRACKLAYERS_VERSION_NOLAYERS)
        return GetFirstLayerObjects()->ReadChunks(reader);

    bool firstList = true;
    for (int n = 0;; ++n) {
        DWORD id = 0;
        if (!reader->GetChildId(n, &id))
            break;
        // A list that could not be entered is skipped without an Ascend, since the reader has not
        // moved into it.
        if (id != kListTypeLayer || !reader->Descend(n))
            continue;
        CTrackLayer* layer = nullptr;
        HRESULT hr = S_OK;
        if (firstList)
            m_layers.GetAt(0, &layer);
        else
            hr = AddLayer(&layer);
        if (SUCCEEDED(hr))
            hr = layer->GetObjects().ReadChunks(reader);
        // Comes before the result is checked, so the reader is back in the track's list on failure
        // as well.
        reader->Ascend();
        if (FAILED(hr))
            return hr;
        firstList = false;
    }
    return S_OK;
}

HRESULT CTrackLayerContainer::SaveRiff(IRiffStream* writer, BOOL alsoFlat, BOOL firstOnly) const
{
    if (writer == nullptr)
        return E_POINTER;
    // Layers without objects get a list too, so each layer finds its index again on loading.
    for (unsigned i = 0; i < m_layers.GetCount(); ++i) {
        CTrackLayer* layer = nullptr;
        m_layers.GetAt(i, &layer);
        if (!writer->CreateList(kListTypeLayer))
            return E_FAIL;
        const HRESULT hr = layer->GetObjects().WriteChunks(writer);
        if (FAILED(hr))
            return hr;
        if (!writer->Ascend())
            return E_FAIL;
    }
    if (!alsoFlat)
        return S_OK;
    // LoadRiff reads these loose chunks only for TRACKLAYERS_VERSION_NOLAYERS; for other versions
    // it takes just the layer lists, so the objects do not come in twice.
    const unsigned flatCount = firstOnly ? std::min(1u, m_layers.GetCount()) : m_layers.GetCount();
    for (unsigned i = 0; i < flatCount; ++i) {
        CTrackLayer* layer = nullptr;
        m_layers.GetAt(i, &layer);
        const HRESULT hr = layer->GetObjects().WriteChunks(writer);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}
