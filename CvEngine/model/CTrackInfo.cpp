/*
 * Holds one track's settings, layers, template, beat map and effect manager, and moves them as a
 * set between tracks, catalog items and archives. CopyRecordFrom is the shared core for copying
 * everything except effects: CopyFrom adds the manager's own copy, while loading fills a scratch
 * track, copies it over and hands its effect list to this track's manager. The beat map has to
 * match the template and layers, so copying, comparing and storing call FollowTemplate before they
 * use it. A field that belongs to the stored record has to appear in CopyFields, IsEqual and both
 * halves of Serialize.
 */
#include "CTrackInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Archive.h"
#include "ICatItemInfo.h"
#include "CEfxManager.h"
#include "CMarker.h"
#include "CSegment.h"
#include "CSysTime.h"
#include "CTrackLayerMap.h"
#include "ITrackAnalysisResult.h"
#include "TimeBounds.h"

namespace {

// A plain cast of a value outside the 64-bit range would keep only its low 64 bits and could flip
// the sign, so such values stop at the nearest limit.
LONGLONG SaturateToInt64(__int128 v)
{
    if (v > __int128(std::numeric_limits<LONGLONG>::max()))
        return std::numeric_limits<LONGLONG>::max();
    if (v < __int128(std::numeric_limits<LONGLONG>::min()))
        return std::numeric_limits<LONGLONG>::min();
    return LONGLONG(v);
}

// Writes eight 16-bit values, 16 bytes in all, with the weekday before the day as in SYSTEMTIME
// itself. ReadSystemTime has to keep the same order.
void WriteSystemTime(CArchive& ar, const SYSTEMTIME& t)
{
    ar << t.wYear << t.wMonth << t.wDayOfWeek << t.wDay << t.wHour << t.wMinute << t.wSecond << t.wMilliseconds;
}

void ReadSystemTime(CArchive& ar, SYSTEMTIME& t)
{
    ar >> t.wYear >> t.wMonth >> t.wDayOfWeek >> t.wDay >> t.wHour >> t.wMinute >> t.wSecond >> t.wMilliseconds;
}

bool SameSystemTime(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
           a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond &&
           a.wMilliseconds == b.wMilliseconds;
}

// Floats compare by their bits, so that a stored-and-read record equals its source also for NaN.
bool SameFloat(float a, float b)
{
    // The bit comparison also makes 0.0f and -0.0f unequal.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

// ---- Free helpers ----

LONGLONG MeasureLengthFromBpm(float bpm)
{
    if (bpm == 0.0f)
        return 0;
    // The factor 0.25 / 60 turns beats per minute into measures of four beats per second, and the
    // length comes out in microseconds. At 120 BPM perSecond is 0.5 and length is 2000000.5, which
    // is cut to 2000000. The added 0.5 turns the cut into rounding to nearest for positive tempos.
    const double perSecond = double(bpm) * 0.25 / 60.0;
    const double length = 1000000.0 / perSecond + 0.5;
    // A NaN tempo passes the zero test above and makes length NaN, which has no integer value, so
    // it gives 0 as well.
    if (!std::isfinite(length))
        return 0;
    return CvTruncToInt64(length);
}

float BpmFromMeasureLength(LONGLONG t)
{
    if (t == 0)
        return 0.0f;
    // The inverse of MeasureLengthFromBpm: 2000000 gives 0.5 measures per second, times 4 beats
    // and 60 seconds is 120 BPM. Zero maps to zero in both directions.
    return float(1000000.0 / double(t) * 4.0 * 60.0);
}

BOOL IsSystemTimeEarlier(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return CSysTime(b).IsLaterThan(CSysTime(a));
}

// ---- Construction ----

CTrackInfo::CTrackInfo() : m_pEffects(new CEfxManager) {}

CTrackInfo::~CTrackInfo()
{
    // Gives back the reference that came with creating the manager in the constructor. It is
    // released, not deleted, because others may still hold references to it.
    if (m_pEffects != nullptr)
        m_pEffects->Release();
}

// The track answers no interface itself: each id goes to the effect manager, so a successful query
// yields an interface of the manager.
HRESULT CTrackInfo::InternalQueryInterface(REFIID riid, void** ppv)
{
    if (m_pEffects == nullptr)
        return E_NOINTERFACE;
    return m_pEffects->InternalQueryInterface(riid, ppv);
}

HRESULT CTrackInfo::SetQueryDelegate(IUnknown* delegate)
{
    m_pQueryDelegate = delegate;
    return CUnknownStandAlone::SetQueryDelegate(delegate);
}

// Makes this object a fresh track for the item. The track id, strip index, strip span, track
// numbers, music times and modified time keep their values. An error return can leave the track
// partly reset, because the plain fields are overwritten before the steps that can fail.
HRESULT CTrackInfo::InitFromCatalogItem(const ICatItemInfo* item)
{
    if (item == nullptr)
        return E_INVALIDARG;
    m_editId = -1;
    m_anchorTrackId = -1;
    m_loadSerial = -1;
    m_committed = 0;
    m_analysisApplied = 0;
    m_performed = 0;
    m_tempo = 0.0f;
    m_keyAdjustment = 0.0f;
    m_auxValue = 0;
    m_modeFlags = 0;
    m_playRange[0] = m_playRange[1] = m_playRange[2] = 0;
    m_volumeId1 = m_volumeId2 = -1;
    m_volumeValue1 = m_volumeValue2 = 0.0f;
    m_blendMode = TRACKBLEND_DEFAULT;
    m_laneKey1 = TRACKLANE_NONE_KEY1;
    m_laneKey2 = 0;
    m_stripAudible = 1;
    m_introFlags = m_outroFlags = 0;
    m_transitionIn = CCVString();
    m_transitionOut = CCVString();
    m_analysisPath = CCVString();

    item->GetFileName(&m_path);
    item->GetMusicFileIdValue(&m_fileId);
    m_sampleRate = item->GetSampleRate();
    // The unsigned count is limited before the cast; a value above the largest LONGLONG would
    // otherwise turn negative.
    m_sampleCount = LONGLONG(std::min<ULONGLONG>(item->GetSampleCount(), ULONGLONG(std::numeric_limits<LONGLONG>::max())));
    m_catalogId = item->GetCatalogId();

    m_layers.RemoveObjects(TRACKOBJ_TYPEMASK_ALL, TRACKOBJ_KINDMASK_ALL);
    CTrackObjContainer* current = GetCurrentObjects();
    // Without a current container there is nothing to put the full range into, so a layer is added
    // and the pointer fetched again.
    if (current == nullptr) {
        HRESULT hr = m_layers.AddLayer(nullptr);
        if (FAILED(hr))
            return hr;
        current = GetCurrentObjects();
    }
    HRESULT hr = current->AddFullRange(GetDuration());
    if (FAILED(hr))
        return hr;
    m_styleFlags = TRACKSTYLE_PRIMARY_WORD;
    hr = ResetAnchors();
    if (FAILED(hr))
        return hr;
    // Starts at 0, so an item that leaves the value unset gives the track a tempo of 0.
    float bpm = 0.0f;
    item->GetBpm(&bpm);
    m_tempo = bpm;
    hr = m_template.Reset(m_catalogId, GetDuration());
    if (FAILED(hr))
        return hr;
    m_pEffects->ClearEffects();
    return S_OK;
}

// Refreshes only what describes the music file: file id, sample rate and sample count. The track
// keeps its own catalog id, even if the item has another, along with its path, tempo, layers and
// effects. The unchanged id is passed to the template again so that it receives the current
// duration.
HRESULT CTrackInfo::UpdateFromCatalogItem(const ICatItemInfo* item)
{
    if (item == nullptr)
        return E_INVALIDARG;
    item->GetMusicFileIdValue(&m_fileId);
    m_sampleRate = item->GetSampleRate();
    m_sampleCount = LONGLONG(std::min<ULONGLONG>(item->GetSampleCount(), ULONGLONG(std::numeric_limits<LONGLONG>::max())));
    return m_template.SetCatalogId(m_catalogId, GetDuration());
}

// Takes over how the source is mixed while this track keeps its identity: path, file id, sample
// data, track id and catalog id stay. The steps run in sequence and the first failure ends the
// call, with the earlier steps already applied.
HRESULT CTrackInfo::ApplySettingsFrom(const CTrackInfo* source)
{
    if (source == nullptr)
        return E_INVALIDARG;
    if (source == this)
        return S_OK;
    m_tempo = source->m_tempo;
    m_analysisApplied = source->m_analysisApplied;
    m_auxValue = source->m_auxValue;
    m_modeFlags = source->m_modeFlags;
    m_styleFlags = source->m_styleFlags;
    HRESULT hr = m_layers.CopyFrom(source->m_layers);
    if (FAILED(hr))
        return hr;
    m_volumeId1 = source->m_volumeId1;
    m_volumeValue1 = source->m_volumeValue1;
    m_volumeId2 = source->m_volumeId2;
    m_volumeValue2 = source->m_volumeValue2;
    m_blendMode = source->m_blendMode;
    m_transitionIn = source->m_transitionIn;
    m_transitionOut = source->m_transitionOut;
    hr = m_template.CopyFrom(source->m_template);
    if (FAILED(hr))
        return hr;
    // The template was copied from another track, so it is tied again to this track's own ids and
    // duration, none of which were taken over.
    m_template.SetTrackId(m_trackId);
    hr = m_template.SetCatalogId(m_catalogId, GetDuration());
    if (FAILED(hr))
        return hr;
    hr = RefreshMeasureMarkers();
    if (FAILED(hr))
        return hr;
    // Only the list is taken over and this track's own manager applies it. Copying the manager, as
    // CopyFrom does, would bring in the source's hosts.
    CEfxInfoCntr effects;
    source->m_pEffects->GetEffectList(&effects);
    m_pEffects->SetEffectList(effects);
    m_modifiedTime = source->m_modifiedTime;
    // The source's anchor id is not copied. The style flags taken over above decide: a primary
    // track becomes its own anchor, any other gets -1.
    m_anchorTrackId = (m_styleFlags & TRACKSTYLE_PRIMARY) ? m_trackId : -1;
    // The source's intro and outro flags are not taken over; a primary track only gains the
    // applied bit on both sides, and its other side flags stay.
    if (IsPrimary()) {
        m_introFlags |= TRACKSIDE_APPLIED;
        m_outroFlags |= TRACKSIDE_APPLIED;
    }
    return SplitLayers();
}

// Copies the plain values only; layers, template, beat map and effects are left to the callers.
// The track id and strip position come along too, so the result stands for the same track as the
// source. m_committed and m_performed are not copied.
void CTrackInfo::CopyFields(const CTrackInfo& s)
{
    m_path = s.m_path;
    m_sampleRate = s.m_sampleRate;
    m_sampleCount = s.m_sampleCount;
    m_catalogId = s.m_catalogId;
    m_trackId = s.m_trackId;
    m_anchorTrackId = s.m_anchorTrackId;
    m_loadSerial = s.m_loadSerial;
    m_modeFlags = s.m_modeFlags;
    m_styleFlags = s.m_styleFlags;
    m_auxValue = s.m_auxValue;
    m_analysisApplied = s.m_analysisApplied;
    m_tempo = s.m_tempo;
    m_modifiedTime = s.m_modifiedTime;
    m_keyAdjustment = s.m_keyAdjustment;
    m_volumeId1 = s.m_volumeId1;
    m_volumeValue1 = s.m_volumeValue1;
    m_volumeId2 = s.m_volumeId2;
    m_volumeValue2 = s.m_volumeValue2;
    m_blendMode = s.m_blendMode;
    m_stripIndex = s.m_stripIndex;
    m_needsRecalculation = s.m_needsRecalculation;
    m_laneKey1 = s.m_laneKey1;
    m_laneKey2 = s.m_laneKey2;
    m_stripAudible = s.m_stripAudible;
    m_primaryNumber = s.m_primaryNumber;
    m_overlayNumber = s.m_overlayNumber;
    m_transitionIn = s.m_transitionIn;
    m_transitionOut = s.m_transitionOut;
    m_introFlags = s.m_introFlags;
    m_outroFlags = s.m_outroFlags;
    m_analysisPath = s.m_analysisPath;
    m_fileId = s.m_fileId;
    for (int i = 0; i < 3; ++i) {
        m_playRange[i] = s.m_playRange[i];
        m_musicTimes[i] = s.m_musicTimes[i];
    }
    m_stripSpanStart = s.m_stripSpanStart;
    m_stripSpanEnd = s.m_stripSpanEnd;
}

HRESULT CTrackInfo::CopyRecordFrom(const CTrackInfo& source)
{
    // The fields go first because the template below needs the new track id. The layers and
    // template can fail after that, so an error return leaves the fields already replaced.
    CopyFields(source);
    HRESULT hr = m_layers.CopyFrom(source.m_layers);
    if (FAILED(hr))
        return hr;
    hr = m_template.CopyFrom(source.m_template);
    if (FAILED(hr))
        return hr;
    m_template.SetTrackId(m_trackId);
    // Brings the source's beat map in line with its template and layers before it is copied.
    // m_beatLayout travels with the map, so this track knows which layout the map was made for and
    // need not take it as outdated.
    source.FollowTemplate();
    m_beatMap.CopyFrom(source.m_beatMap);
    m_beatLayout = source.m_beatLayout;
    return S_OK;
}

HRESULT CTrackInfo::CopyFrom(const CTrackInfo* source)
{
    if (source == nullptr)
        return E_INVALIDARG;
    if (source == this)
        return S_OK;
    const HRESULT hr = CopyRecordFrom(*source);
    if (FAILED(hr))
        return hr;
    // The copy runs on the source's hosts (a play copy drives the same effect chain).
    m_pEffects->CopyFrom(*source->m_pEffects);
    return S_OK;
}

// Compares what the record stands for, not its working state: m_needsRecalculation, m_committed
// and m_performed are ignored, so a track still waiting for recalculation can equal one that is
// not. Two NULL pointers are equal.
BOOL CTrackInfo::IsEqual(const CTrackInfo* a, const CTrackInfo* b)
{
    if (a == b)
        return TRUE;
    if (a == nullptr || b == nullptr)
        return FALSE;
    const bool fields =
        a->m_path == b->m_path && a->m_sampleRate == b->m_sampleRate && a->m_sampleCount == b->m_sampleCount &&
        a->m_catalogId == b->m_catalogId && a->m_trackId == b->m_trackId && a->m_anchorTrackId == b->m_anchorTrackId &&
        a->m_loadSerial == b->m_loadSerial && a->m_modeFlags == b->m_modeFlags && a->m_styleFlags == b->m_styleFlags &&
        a->m_auxValue == b->m_auxValue && a->m_analysisApplied == b->m_analysisApplied &&
        SameFloat(a->m_tempo, b->m_tempo) && SameSystemTime(a->m_modifiedTime, b->m_modifiedTime) &&
        SameFloat(a->m_keyAdjustment, b->m_keyAdjustment) && a->m_volumeId1 == b->m_volumeId1 &&
        SameFloat(a->m_volumeValue1, b->m_volumeValue1) && a->m_volumeId2 == b->m_volumeId2 &&
        SameFloat(a->m_volumeValue2, b->m_volumeValue2) && a->m_blendMode == b->m_blendMode &&
        a->m_stripIndex == b->m_stripIndex && a->m_laneKey1 == b->m_laneKey1 && a->m_laneKey2 == b->m_laneKey2 &&
        a->m_stripAudible == b->m_stripAudible && a->m_primaryNumber == b->m_primaryNumber &&
        a->m_overlayNumber == b->m_overlayNumber && a->m_transitionIn == b->m_transitionIn &&
        a->m_transitionOut == b->m_transitionOut && a->m_introFlags == b->m_introFlags &&
        a->m_outroFlags == b->m_outroFlags && a->m_analysisPath == b->m_analysisPath &&
        a->m_fileId.IsEqual(b->m_fileId) && a->m_stripSpanStart == b->m_stripSpanStart &&
        a->m_stripSpanEnd == b->m_stripSpanEnd;
    if (!fields)
        return FALSE;
    for (int i = 0; i < 3; ++i) {
        if (a->m_playRange[i] != b->m_playRange[i])
            return FALSE;
        // Music times compare by their bits for the same reason as the floats.
        const double x = a->m_musicTimes[i].GetMeasures();
        const double y = b->m_musicTimes[i].GetMeasures();
        if (std::memcmp(&x, &y, sizeof x) != 0)
            return FALSE;
    }
    // Reached only when the plain values match. Both maps are brought up to date first; otherwise
    // equal tracks could differ merely because one had not yet followed its template.
    a->FollowTemplate();
    b->FollowTemplate();
    return a->m_layers.IsEqual(b->m_layers) && a->m_beatMap.IsEqual(b->m_beatMap) &&
           a->m_template.IsEqual(b->m_template) && a->m_pEffects->HasEqualEffects(*b->m_pEffects);
}

// ---- Archive form ----

void CTrackInfo::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << TRACKINFO_ARCHIVE_VERSION << TRACKINFO_ARCHIVE_SUBVERSION;
        ar.WriteString16(m_path.View());
        // The casts fix each value at 32 or 64 bits, whatever width LONG and DWORD have on the
        // platform. The record has no field tags, so the loading half must read the same widths in
        // the same order.
        ar << std::int32_t(m_anchorTrackId) << std::int32_t(m_trackId) << std::int32_t(m_catalogId) << std::int32_t(m_loadSerial);
        CMusicFileId id = m_fileId;
        UINT64 low = 0;
        UINT64 high = 0;
        id.GetId(&low, &high);
        ar << INT64(low) << INT64(high);
        ar << std::uint32_t(m_sampleRate) << INT64(m_sampleCount);
        ar << std::int32_t(m_auxValue) << m_tempo << std::int32_t(m_analysisApplied) << std::uint32_t(m_modeFlags) << std::uint32_t(m_styleFlags)
           << m_keyAdjustment << std::int32_t(m_stripIndex);
        ar << INT64(m_stripSpanStart) << INT64(m_stripSpanEnd);
        m_layers.Serialize(ar);
        WriteSystemTime(ar, m_modifiedTime);
        ar << INT64(m_playRange[0]) << INT64(m_playRange[1]) << INT64(m_playRange[2]);
        ar << std::int32_t(m_volumeId1) << m_volumeValue1 << std::int32_t(m_volumeId2) << m_volumeValue2 << std::uint32_t(m_blendMode);
        ar << std::int32_t(m_laneKey1) << std::int32_t(m_laneKey2) << std::int32_t(m_stripAudible) << std::int32_t(m_primaryNumber)
           << std::int32_t(m_overlayNumber);
        ar.WriteString16(m_transitionIn.View());
        ar.WriteString16(m_transitionOut.View());
        ar << std::uint32_t(m_introFlags) << std::uint32_t(m_outroFlags);
        ar.WriteString16(m_analysisPath.View());
        for (CMusicTime& m : m_musicTimes)
            m.Serialize(ar);
        // Loading takes the stored map as matching the stored template and layers, so the map must
        // be current before it is written.
        FollowTemplate();
        m_beatMap.Serialize(ar);
        m_template.Serialize(ar);
        m_pEffects->Serialize(ar);
        return;
    }

    WORD version = 0;
    WORD subVersion = 0;
    // The second word is read to move past it but not checked, so a layout change that old readers
    // cannot handle has to raise the first one.
    ar >> version >> subVersion;
    if (version != TRACKINFO_ARCHIVE_VERSION) {
        // The record carries no size, so the bytes after an unknown layout cannot be found:
        // refusing the whole read keeps the caller from taking the rest of the stream as
        // tracks.
        throw CArchiveException(CArchiveException::badSchema, "CTrackInfo");
    }

    // Everything goes into a scratch record first, so a record cut short or damaged anywhere
    // leaves this one as it was.
    CTrackInfo* loaded = new CTrackInfo;
    try {
        CTrackInfo& t = *loaded;
        t.m_path = CCVString(std::u16string_view(ar.ReadString16()));
        // Values are read through these fixed-width temporaries and then assigned, because a
        // field's own type may have another width than the stored value.
        std::int32_t i32 = 0;
        std::uint32_t u32 = 0;
        INT64 i64 = 0;
        ar >> i32;
        t.m_anchorTrackId = i32;
        ar >> i32;
        t.m_trackId = i32;
        ar >> i32;
        t.m_catalogId = i32;
        ar >> i32;
        t.m_loadSerial = i32;
        UINT64 low = 0;
        UINT64 high = 0;
        ar >> low >> high;
        BYTE idBytes[16];
        // Rebuilds the 16 id bytes from the two stored halves, lowest byte first: low fills bytes
        // 0 to 7 and high fills 8 to 15. A low half of 0x0807060504030201 gives the bytes 1, 2, 3
        // up to 8. Shifting keeps the result independent of the machine's byte order.
        for (int i = 0; i < 8; ++i) {
            idBytes[i] = BYTE(low >> (8 * i));
            idBytes[8 + i] = BYTE(high >> (8 * i));
        }
        t.m_fileId.SetBytes(idBytes);
        ar >> u32;
        t.m_sampleRate = u32;
        ar >> i64;
        t.m_sampleCount = i64;
        ar >> i32;
        t.m_auxValue = i32;
        ar >> t.m_tempo;
        ar >> i32;
        t.m_analysisApplied = i32;
        ar >> u32;
        t.m_modeFlags = u32;
        ar >> u32;
        t.m_styleFlags = u32;
        ar >> t.m_keyAdjustment;
        ar >> i32;
        t.m_stripIndex = i32;
        ar >> i64;
        t.m_stripSpanStart = i64;
        ar >> i64;
        t.m_stripSpanEnd = i64;
        t.m_layers.Serialize(ar);
        ReadSystemTime(ar, t.m_modifiedTime);
        for (LONGLONG& v : t.m_playRange) {
            ar >> i64;
            v = i64;
        }
        ar >> i32;
        t.m_volumeId1 = i32;
        ar >> t.m_volumeValue1;
        ar >> i32;
        t.m_volumeId2 = i32;
        ar >> t.m_volumeValue2;
        ar >> u32;
        t.m_blendMode = u32;
        ar >> i32;
        t.m_laneKey1 = i32;
        ar >> i32;
        t.m_laneKey2 = i32;
        ar >> i32;
        t.m_stripAudible = i32;
        ar >> i32;
        t.m_primaryNumber = i32;
        ar >> i32;
        t.m_overlayNumber = i32;
        t.m_transitionIn = CCVString(std::u16string_view(ar.ReadString16()));
        t.m_transitionOut = CCVString(std::u16string_view(ar.ReadString16()));
        ar >> u32;
        t.m_introFlags = u32;
        ar >> u32;
        t.m_outroFlags = u32;
        t.m_analysisPath = CCVString(std::u16string_view(ar.ReadString16()));
        for (CMusicTime& m : t.m_musicTimes)
            m.Serialize(ar);
        t.m_beatMap.Serialize(ar);
        t.m_template.Serialize(ar);
        t.m_pEffects->Serialize(ar);
        // The stored map stands for the stored template and layers.
        t.m_beatLayout = t.TemplateLayout();
    } catch (...) {
        // The scratch record has to be released on this path too before the archive's exception
        // goes on to the caller.
        loaded->Release();
        throw;
    }
    // This flag is not in the archive, so the scratch record holds only its initial value, and
    // CopyRecordFrom would copy that over. It is put back even after a failed copy, because the
    // fields are replaced first.
    const LONG keepRecalculation = m_needsRecalculation;
    const HRESULT hr = CopyRecordFrom(*loaded);
    m_needsRecalculation = keepRecalculation;
    if (SUCCEEDED(hr)) {
        // The loaded list goes to this track's own manager and hosts; a copy would take the
        // loading record's (empty) host list instead.
        CEfxInfoCntr effects;
        loaded->m_pEffects->GetEffectList(&effects);
        m_pEffects->SetEffectList(effects);
    }
    loaded->Release();
    // Serialize returns nothing, so a failed copy is reported as an exception, thrown only after
    // the scratch record has been released.
    if (FAILED(hr))
        throw CArchiveException(CArchiveException::genericException, "CTrackInfo");
}

// ---- Small accessors ----

void CTrackInfo::SetStyleBit20(BOOL on)
{
    // Setting the bit also forces the outro to simple. Clearing it leaves the outro mode alone, so
    // the earlier mode does not come back.
    if (on) {
        m_styleFlags |= TRACKSTYLE_BIT20;
        SetOutroSimple();
    } else {
        m_styleFlags &= ~TRACKSTYLE_BIT20;
    }
}

// The side's own bits win over the defaults. With TRACKMODE_INTRO_BEATMIX and
// TRACKMODE_DEFAULT_SIMPLE set, the second test answers FALSE before the default is looked at.
BOOL CTrackInfo::IsIntroSimple() const
{
    if (m_modeFlags & TRACKMODE_INTRO_SIMPLE)
        return TRUE;
    if (m_modeFlags & TRACKMODE_INTRO_BEATMIX)
        return FALSE;
    return (m_modeFlags & TRACKMODE_DEFAULT_SIMPLE) ? TRUE : FALSE;
}

// Not simply the opposite of IsIntroSimple: with no intro bit and no default bit set, both answer
// FALSE, so callers should ask for the mode they mean.
BOOL CTrackInfo::IsIntroBeatmix() const
{
    if (m_modeFlags & TRACKMODE_INTRO_BEATMIX)
        return TRUE;
    if (m_modeFlags & TRACKMODE_INTRO_SIMPLE)
        return FALSE;
    return (m_modeFlags & TRACKMODE_DEFAULT_BEATMIX) ? TRUE : FALSE;
}

// Follows the intro's order of tests with the outro bits. Both sides share the same default bits,
// so changing a default affects each side that has no choice of its own.
BOOL CTrackInfo::IsOutroSimple() const
{
    if (m_modeFlags & TRACKMODE_OUTRO_SIMPLE)
        return TRUE;
    if (m_modeFlags & TRACKMODE_OUTRO_BEATMIX)
        return FALSE;
    return (m_modeFlags & TRACKMODE_DEFAULT_SIMPLE) ? TRUE : FALSE;
}

BOOL CTrackInfo::IsOutroBeatmix() const
{
    if (m_modeFlags & TRACKMODE_OUTRO_BEATMIX)
        return TRUE;
    if (m_modeFlags & TRACKMODE_OUTRO_SIMPLE)
        return FALSE;
    return (m_modeFlags & TRACKMODE_DEFAULT_BEATMIX) ? TRUE : FALSE;
}

void CTrackInfo::SetIntroSimple()
{
    // Clearing the intro mask first removes an earlier choice, so the two intro modes are not set
    // together. Outro and default bits stay as they are.
    m_modeFlags = (m_modeFlags & ~TRACKMODE_INTRO_MASK) | TRACKMODE_INTRO_SIMPLE;
}

void CTrackInfo::SetIntroBeatmix()
{
    m_modeFlags = (m_modeFlags & ~TRACKMODE_INTRO_MASK) | TRACKMODE_INTRO_BEATMIX;
}

void CTrackInfo::SetOutroSimple()
{
    // Changes the outro bits only. SetStyleBit20 relies on this to switch the outro without
    // touching the intro.
    m_modeFlags = (m_modeFlags & ~TRACKMODE_OUTRO_MASK) | TRACKMODE_OUTRO_SIMPLE;
}

void CTrackInfo::SetOutroBeatmix()
{
    m_modeFlags = (m_modeFlags & ~TRACKMODE_OUTRO_MASK) | TRACKMODE_OUTRO_BEATMIX;
}

// Pass NULL to ask only whether a name is set. An empty name is still copied out, so the caller's
// string is overwritten even when the answer is FALSE.
BOOL CTrackInfo::GetTransitionInName(CCVString* out) const
{
    if (out != nullptr)
        *out = m_transitionIn;
    return m_transitionIn.IsEmpty() ? FALSE : TRUE;
}

BOOL CTrackInfo::GetTransitionOutName(CCVString* out) const
{
    if (out != nullptr)
        *out = m_transitionOut;
    return m_transitionOut.IsEmpty() ? FALSE : TRUE;
}

// Either pointer may be NULL when only one end is wanted.
void CTrackInfo::GetStripSpan(LONGLONG* start, LONGLONG* end) const
{
    if (start != nullptr)
        *start = m_stripSpanStart;
    if (end != nullptr)
        *end = m_stripSpanEnd;
}

// The source's second volume pair becomes this track's first pair, so id and value continue from
// one track to the next. This track's own second pair is unchanged, and a NULL source changes
// nothing.
void CTrackInfo::InheritVolumeTransition(const CTrackInfo* source)
{
    if (source == nullptr)
        return;
    m_volumeId1 = source->m_volumeId2;
    m_volumeValue1 = source->m_volumeValue2;
}

// Despite the general name, the value goes only to the manager's copy-enabled switch.
void CTrackInfo::SetEffectManagerValue(int value)
{
    m_pEffects->SetCopyEnabled(value);
}

LONGLONG CTrackInfo::TimeToSamples(LONGLONG t) const
{
    // Times are in microseconds, and adding half the divisor rounds to the nearest sample for
    // times from 0 up. At 44100 Hz, 20 microseconds are 0.882 samples: (882000 + 500000) / 1000000
    // gives 1. The product is formed in 128 bits because a long time multiplied by the rate can
    // exceed 64.
    return SaturateToInt64((__int128(m_sampleRate) * t + 500000) / 1000000);
}

LONGLONG CTrackInfo::SamplesToTime(LONGLONG n) const
{
    // A track without a sample rate yields 0 here instead of dividing by zero; TimeToSamples gives
    // 0 in that case too.
    if (m_sampleRate == 0)
        return 0;
    // Half the rate is added to round to the nearest microsecond for counts from 0 up. One sample
    // at 44100 Hz is (1000000 + 22050) / 44100, cut to 23, and TimeToSamples turns 23 back into 1.
    return SaturateToInt64((__int128(n) * 1000000 + m_sampleRate / 2) / m_sampleRate);
}
