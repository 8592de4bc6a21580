// The beat template of a track: the beat grid of its music file as measure markers (kind
// MARKER_KIND_MEASURE, one per measure start, in the file's source time) with the grid period
// (the length of one measure, microseconds; 0 = unknown), and the full-length segment of the
// file. The analysis results fill it; the mix manager and the track rebuild the track's layer
// maps from it and give one track the grid of another.
//
// Reference counted (CUnknownStandAlone), usually a member of its track; answers no interface
// id through QueryInterface (its owner hands ITrackTemplate out as a plain pointer, counted).
// Not locked: used on the UI thread.
#pragma once

#include <vector>

#include "CTrackObjContainer.h"
#include "CUnknownStandAlone.h"
#include "ITrackTemplate.h"

class CArchive;
class CTrackInfo;
class IRiffStream;

class CTrackTemplate final : public ITrackTemplate, public CUnknownStandAlone {
public:
    CTrackTemplate() = default;
    ~CTrackTemplate() override = default;

    DECLARE_CV_STANDALONE_IUNKNOWN

    // ITrackTemplate (see ITrackTemplate.h).
    HRESULT GetTrackId(LONG* out) override;
    HRESULT GetSourceTrackId(LONG* out) override;
    HRESULT GetCatalogId(LONG* out) override;
    HRESULT GetMarker(int index, DWORD kindMask, ITrackMarker** out) override;
    HRESULT AddMarker(LONGLONG time, DWORD kind) override;
    HRESULT RemoveMarker(LONG id) override;
    HRESULT GetTimeSpan(LONGLONG* out) override;
    // Builds a source-side beat map from the measure markers over the objects' span
    // (CBeatTimeMap::BuildFromBeatList with the grid period; 2,000,000 us per measure when
    // the period is unknown) and lists the source time of every whole measure of it. A
    // failure of the grid walk is passed on.
    HRESULT BuildTimeList(ITimeList** out) override;

    LONG GetTrackIdValue() const { return m_trackId; }
    // Kept in step with the owning track's id by the track.
    void SetTrackId(LONG id) { m_trackId = id; }
    void SetSourceTrackId(LONG id) { m_sourceTrackId = id; }
    LONGLONG GetGridPeriod() const { return m_gridPeriod; }
    CTrackObjContainer& GetObjects() { return m_objects; }
    const CTrackObjContainer& GetObjects() const { return m_objects; }

    // Removes every object, grid period 0, then SetCatalogId.
    HRESULT Reset(LONG catalogId, LONGLONG fileLength);
    // Stores the catalog id and replaces the segments by one kind-1 segment [0, fileLength].
    HRESULT SetCatalogId(LONG catalogId, LONGLONG fileLength);
    // Replaces the measure markers by one per listed time, in list order; grid period =
    // period.
    HRESULT SetBeatTimes(const std::vector<LONGLONG>& times, LONGLONG period);
    // Appends the measure marker times in container order; *period = the grid period.
    void GetBeatTimes(std::vector<LONGLONG>& times, LONGLONG* period) const;
    BOOL HasGridPeriod() const { return m_gridPeriod != 0 ? TRUE : FALSE; }
    // Adopts the measure length a. When a is about twice the stored period (stored / a
    // strictly between 0.4 and 0.6) the markers are thinned to the longer measure: a marker
    // lying within a quarter of a new measure of the middle between kept markers is dropped.
    // a = 0 makes the period unknown.
    HRESULT FitGridPeriod(LONGLONG a);
    // The three ids, the grid period and copies of the objects.
    HRESULT CopyFrom(const CTrackTemplate& other);
    BOOL IsEqual(const CTrackTemplate& other) const;

    // Archive form: int32 catalog id, track id, source track id, int64 grid period, then the
    // objects. Archive errors pass through as exceptions.
    void Serialize(CArchive& ar);
    // RIFF form in the current list: LIST "TKTM" { "TKTH" (int64 grid period), object chunks }.
    // The ids are not part of it.
    HRESULT SaveRiff(IRiffStream* writer) const;
    // Visits every "TKTM" list among the current list's children: a "TKTH" chunk sets the
    // grid period (TRACKOBJ_E_DAMAGED when shorter than 8 bytes), the object chunks replace
    // the objects. The first failure is returned.
    HRESULT LoadRiff(IRiffStream* reader);
    // TRUE when the reader's current list holds a template list with its header chunk.
    static BOOL HasStoredHeader(IRiffStream* stream);

    // Gives the track the template's track id, empties its first layer and fills it with
    // copies of the template's objects, then copies the template into the track's own.
    HRESULT ApplyToTrack(CTrackInfo* track) const;

private:
    LONG m_catalogId = -1;
    LONG m_trackId = -1;
    LONG m_sourceTrackId = -1;
    LONGLONG m_gridPeriod = 0;
    CTrackObjContainer m_objects;
};
