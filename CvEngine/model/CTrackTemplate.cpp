/*
 * Keeps a track's ids, its grid period and one container of markers and segments, and edits,
 * stores and applies them as a unit. The beat grid has no list of its own: it is the set of
 * measure markers in the container, so SetBeatTimes replaces those markers and GetBeatTimes
 * collects them again. FitGridPeriod and BuildTimeList both start from that collected grid.
 * Serialize stores everything, whereas the RIFF form holds only the period and the objects, so
 * LoadRiff leaves the three ids as they were. ApplyToTrack finally copies the objects into a
 * track's first layer and the whole template into the track's own.
 */
#include "CTrackTemplate.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "Archive.h"
#include "CBeatTimeMap.h"
#include "CMarker.h"
#include "CSegment.h"
#include "CTimeList.h"
#include "CTrackInfo.h"
#include "IArchive.h"
#include "IRiffStream.h"
#include "RiffTypes.h"
#include "TimeBounds.h"

namespace {

// SaveRiff writes these ids, and LoadRiff and HasStoredHeader look for them. With a changed id,
// LoadRiff would pass over templates already saved and still return S_OK.
constexpr DWORD kListTypeTemplate = CvFourCC("TKTM");
constexpr DWORD kChunkIdTemplateHeader = CvFourCC("TKTH");
constexpr UINT kTemplateHeaderBytes = 8;

} // namespace

// ---- ITrackTemplate ----

HRESULT CTrackTemplate::GetTrackId(LONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_trackId;
    return S_OK;
}

HRESULT CTrackTemplate::GetSourceTrackId(LONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_sourceTrackId;
    return S_OK;
}

HRESULT CTrackTemplate::GetCatalogId(LONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = m_catalogId;
    return S_OK;
}

HRESULT CTrackTemplate::GetMarker(int index, DWORD kindMask, ITrackMarker** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    ITrackMarker* marker = nullptr;
    // When no marker matches, *out is not written, so the caller must test for S_FALSE before
    // using it.
    if (!m_objects.GetMarker(index, kindMask, &marker, nullptr))
        return S_FALSE;
    // The caller receives a reference of its own and has to release it.
    marker->AddRef();
    *out = marker;
    return S_OK;
}

HRESULT CTrackTemplate::AddMarker(LONGLONG time, DWORD kind)
{
    CMarker* marker = nullptr;
    if (FAILED(m_objects.AddMarker(kind, &marker)) || marker == nullptr)
        return E_FAIL;
    marker->SetTime(time);
    return S_OK;
}

HRESULT CTrackTemplate::RemoveMarker(LONG id)
{
    // S_FALSE is a success code, so a caller testing only with FAILED does not notice that nothing
    // was removed.
    return m_objects.RemoveById(id) ? S_OK : S_FALSE;
}

HRESULT CTrackTemplate::GetTimeSpan(LONGLONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = CvDurationSub(m_objects.GetLatestEnd(), m_objects.GetEarliestStart());
    return S_OK;
}

// Lays a beat map over the collected grid and lists the source times of its measures. *out is NULL
// until the list is complete, so a failure never hands over a partial one.
HRESULT CTrackTemplate::BuildTimeList(ITimeList** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    try {
        std::vector<LONGLONG> grid;
        LONGLONG period = 0;
        GetBeatTimes(grid, &period);
        CBeatTimeMap map;
        map.BuildFromBeatList(grid, m_objects.GetEarliestStart(), m_objects.GetLatestEnd(), m_gridPeriod, 0);
        std::vector<LONGLONG> sourceTimes;
        std::vector<LONGLONG> mixTimes;
        // Both vectors are filled by the call, but only the source times go into the list.
        const HRESULT hr = map.GetGridTimes(kSnapUnit1Measure, sourceTimes, mixTimes);
        if (FAILED(hr))
            return hr;
        // The reference from creation passes to the caller on success; a failed Add gives it up
        // again.
        CTimeList* list = new CTimeList;
        for (LONGLONG t : sourceTimes) {
            if (FAILED(list->Add(t))) {
                list->Release();
                return E_FAIL;
            }
        }
        *out = list;
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    return S_OK;
}

// ---- Template operations ----

HRESULT CTrackTemplate::Reset(LONG catalogId, LONGLONG fileLength)
{
    // With the container emptied, SetCatalogId below finds no segment and so adds the full-length
    // one. The track id and source track id are kept.
    m_objects.RemoveMatching(TRACKOBJ_TYPEMASK_ALL, TRACKOBJ_KINDMASK_ALL);
    m_gridPeriod = 0;
    return SetCatalogId(catalogId, fileLength);
}

HRESULT CTrackTemplate::SetCatalogId(LONG catalogId, LONGLONG fileLength)
{
    m_catalogId = catalogId;
    // The one full-length segment already there stays where it is: a track opened from a file
    // takes its catalog id this way, and its template must read as it was saved.
    CTrackObjContainer wanted;
    // A scratch container builds the segment that fileLength calls for, so the existing one can be
    // compared with exactly what would replace it.
    HRESULT hr = wanted.AddFullRange(fileLength);
    if (FAILED(hr))
        return hr;
    const CTrackObj* only = nullptr;
    int segments = 0;
    for (LONG k = 0; k < m_objects.GetCount(); ++k) {
        const CTrackObj* obj = m_objects.GetAt(k);
        if (obj->GetType() == TRACKOBJ_TYPE_SEGMENT) {
            only = obj;
            ++segments;
        }
    }
    // The count is tested first because only is still null when there are no segments. Two or more
    // segments are replaced even if one of them matches.
    if (segments == 1 && only->IsEqual(wanted.GetAt(0)))
        return S_OK;
    // The segment mask leaves the markers, and with them the beat grid, in place.
    m_objects.RemoveMatching(TRACKOBJ_TYPEMASK_SEGMENTS, TRACKOBJ_KINDMASK_ALL);
    return m_objects.AddFullRange(fileLength);
}

// Replaces the grid but leaves segments and markers of other kinds alone. The period is stored
// before the markers are added, so a failure partway leaves the new period with only some of the
// markers.
HRESULT CTrackTemplate::SetBeatTimes(const std::vector<LONGLONG>& times, LONGLONG period)
{
    m_objects.RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_KIND_MEASURE);
    m_gridPeriod = period;
    for (LONGLONG t : times) {
        const HRESULT hr = AddMarker(t, MARKER_KIND_MEASURE);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Appends to times without clearing it, in the container's order. Kinds are bits, so a marker with
// several kinds counts when the measure bit is among them.
void CTrackTemplate::GetBeatTimes(std::vector<LONGLONG>& times, LONGLONG* period) const
{
    for (LONG i = 0; i < m_objects.GetCount(); ++i) {
        const CTrackObj* obj = m_objects.GetAt(i);
        if (obj->GetType() == TRACKOBJ_TYPE_MARKER && (obj->GetKind() & MARKER_KIND_MEASURE) != 0)
            times.push_back(obj->GetStartTime());
    }
    if (period != nullptr)
        *period = m_gridPeriod;
}

// Sets a new grid period and thins the measure markers when the new measure is about twice as long
// as the old. With an old period of 1000, a = 2000 and markers at 0, 1000, 2000 and 3000, the
// ratio is 0.5 and the markers at 0 and 2000 stay. For any other ratio, or for 0, only the period
// changes and no marker is moved, added or removed.
HRESULT CTrackTemplate::FitGridPeriod(LONGLONG a)
{
    if (a != 0) {
        const double r = double(m_gridPeriod) / double(a);
        if (r > 0.4 && r < 0.6) {
            std::vector<LONGLONG> times;
            GetBeatTimes(times, nullptr);
            std::vector<LONGLONG> kept;
            for (size_t i = 0; i < times.size(); ++i) {
                // The first marker is kept unconditionally and decides which half of the old
                // measure starts survives.
                if (i == 0) {
                    kept.push_back(times[i]);
                    continue;
                }
                // A marker about half a new measure after the last kept one is a measure
                // start of the old, shorter grid only.
                const double v = CvTimeDiff(times[i], kept.back()) / double(a);
                // Only the fraction counts, so a gap of several measures is no reason to drop a
                // marker. In the example above, 1000 lies 0.5 after 0 and is dropped, while 2000
                // lies 1.0 after 0 and has fraction 0.
                const double frac = v - std::trunc(v);
                if (frac >= 0.25 && frac <= 0.75)
                    continue;
                kept.push_back(times[i]);
            }
            return SetBeatTimes(kept, a);
        }
    }
    m_gridPeriod = a;
    return S_OK;
}

HRESULT CTrackTemplate::CopyFrom(const CTrackTemplate& other)
{
    if (&other == this)
        return S_OK;
    m_catalogId = other.m_catalogId;
    m_trackId = other.m_trackId;
    m_sourceTrackId = other.m_sourceTrackId;
    m_gridPeriod = other.m_gridPeriod;
    // The ids and period are already assigned here, so a failed object copy leaves them changed.
    return m_objects.CopyFrom(other.m_objects);
}

BOOL CTrackTemplate::IsEqual(const CTrackTemplate& other) const
{
    return m_catalogId == other.m_catalogId && m_trackId == other.m_trackId &&
                   m_sourceTrackId == other.m_sourceTrackId && m_gridPeriod == other.m_gridPeriod &&
                   m_objects.IsEqual(other.m_objects)
               ? TRUE
               : FALSE;
}

// ---- Storage ----

void CTrackTemplate::Serialize(CArchive& ar)
{
    // Loading must follow this order: three 32-bit ids, the 64-bit period, then the objects. The
    // fixed-width casts keep the layout independent of the width of LONG.
    if (ar.IsStoring()) {
        ar << std::int32_t(m_catalogId) << std::int32_t(m_trackId) << std::int32_t(m_sourceTrackId)
           << std::int64_t(m_gridPeriod);
        m_objects.Serialize(ar);
        return;
    }
    std::int32_t catalogId = 0;
    std::int32_t trackId = 0;
    std::int32_t sourceTrackId = 0;
    std::int64_t gridPeriod = 0;
    ar >> catalogId >> trackId >> sourceTrackId >> gridPeriod;
    m_catalogId = catalogId;
    m_trackId = trackId;
    m_sourceTrackId = sourceTrackId;
    m_gridPeriod = gridPeriod;
    m_objects.Serialize(ar);
}

HRESULT CTrackTemplate::SaveRiff(IRiffStream* writer) const
{
    if (writer == nullptr)
        return E_POINTER;
    if (!writer->CreateList(kListTypeTemplate))
        return E_FAIL;
    try {
        IArchive* archive = nullptr;
        if (!writer->CreateChunk(kChunkIdTemplateHeader, &archive) || archive == nullptr)
            return E_FAIL;
        BYTE header[kTemplateHeaderBytes];
        // Low byte first, so a period of 0x0102 starts with 02 01, followed by six zero bytes.
        for (UINT i = 0; i < kTemplateHeaderBytes; ++i)
            header[i] = BYTE(std::uint64_t(m_gridPeriod) >> (8 * i));
        archive->Write(header, sizeof header);
        writer->CloseChunk();
    } catch (const CException&) {
        return E_FAIL;
    }
    const HRESULT hr = m_objects.WriteChunks(writer);
    if (FAILED(hr))
        return hr;
    return writer->Ascend() ? S_OK : E_FAIL;
}

// Searches the template lists at the stream's current level for a header chunk by id alone,
// without opening it or loading anything.
BOOL CTrackTemplate::HasStoredHeader(IRiffStream* stream)
{
    if (stream == nullptr)
        return FALSE;
    BOOL found = FALSE;
    for (int n = 0; !found; ++n) {
        DWORD id = 0;
        if (!stream->GetChildId(n, &id))
            break;
        if (id != kListTypeTemplate || !stream->Descend(n))
            continue;
        for (int m = 0; !found; ++m) {
            DWORD childId = 0;
            if (!stream->GetChildId(m, &childId))
                break;
            found = childId == kChunkIdTemplateHeader ? TRUE : FALSE;
        }
        // Matches the Descend above, so that n counts children of the outer level again and the
        // caller gets the stream back where it was.
        stream->Ascend();
    }
    return found;
}

// Reads each template list at the current level, and a later header overwrites the period of an
// earlier one. A stream without such a list gives S_OK and changes nothing.
HRESULT CTrackTemplate::LoadRiff(IRiffStream* reader)
{
    if (reader == nullptr)
        return E_POINTER;
    for (int n = 0;; ++n) {
        DWORD id = 0;
        if (!reader->GetChildId(n, &id))
            break;
        if (id != kListTypeTemplate || !reader->Descend(n))
            continue;
        HRESULT hr = S_OK;
        for (int m = 0; SUCCEEDED(hr); ++m) {
            DWORD childId = 0;
            if (!reader->GetChildId(m, &childId))
                break;
            IArchive* archive = nullptr;
            DWORD size = 0;
            if (childId != kChunkIdTemplateHeader || !reader->OpenChunk(m, &archive, &size) || archive == nullptr)
                continue;
            BYTE header[kTemplateHeaderBytes];
            UINT got = 0;
            try {
                archive->Read(header, sizeof header, &got);
            } catch (const CException&) {
                hr = E_FAIL;
                break;
            }
            // A header shorter than 8 bytes is damaged; in a longer one only the first 8 are read.
            if (got < sizeof header) {
                hr = TRACKOBJ_E_DAMAGED;
                break;
            }
            std::uint64_t period = 0;
            // Starts at the last byte, the highest, which reverses the byte order SaveRiff writes.
            for (int i = int(kTemplateHeaderBytes) - 1; i >= 0; --i)
                period = period << 8 | header[i];
            m_gridPeriod = LONGLONG(period);
        }
        if (SUCCEEDED(hr))
            hr = m_objects.ReadChunks(reader);
        // Goes up on failure too, so the reader is back at the outer level before the error is
        // returned.
        reader->Ascend();
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CTrackTemplate::ApplyToTrack(CTrackInfo* track) const
{
    if (track == nullptr)
        return E_INVALIDARG;
    track->SetTrackId(m_trackId);
    // A track without a first layer skips this step and still receives the template.
    if (CTrackObjContainer* first = track->GetLayers().GetFirstLayerObjects()) {
        // Clearing first keeps repeated calls from piling up objects. If the append then fails,
        // the layer has already lost its old content and the track's template is not updated.
        first->RemoveMatching(TRACKOBJ_TYPEMASK_ALL, TRACKOBJ_KINDMASK_ALL);
        const HRESULT hr = first->AppendShiftedFrom(m_objects, 0, TRACKOBJ_TYPEMASK_ALL);
        if (FAILED(hr))
            return hr;
    }
    return track->GetTemplate().CopyFrom(*this);
}
