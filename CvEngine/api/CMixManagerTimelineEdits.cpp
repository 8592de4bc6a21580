// The mix manager's edits of one track at a time on the timeline: intro and outro anchors moved
// by snap steps at the play position, loops on a strip (and their growth while the play
// position nears the loop end), loop markers, and reversed segments.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "CCatalog.h"
#include "CMarker.h"
#include "CMixManager.h"
#include "ItemIdWalk.h"
#include "CPlayManager.h"
#include "CSegment.h"
#include "CatalogDbInterfaces.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CTrackObjContainer.h"
#include "ITrackRange.h"
#include "MixPlacement.h"

namespace {

// Bit 1 of a library item's flags: a video item.
constexpr DWORD kCatItemVideoFlag = 0x2;
constexpr DWORD kLoopMarkerKinds = 0xE0000000; // loop start, loop end and kind 0x20000000
// The intro-side and outro-side level markers that follow their anchor.
constexpr DWORD kIntroLevelKinds = 0xF0;
constexpr DWORD kOutroLevelKinds = 0x1F00;
// A loop grows while the play position lies within this of its end.
constexpr LONGLONG kLoopLookAheadUs = 1000000;
// The play flags of an anchor adjustment's immediate recalculation.
constexpr DWORD kPlayFlagsAdjust = 0x10000001;
// A track's segment reaches into a reversed range by more than this.
constexpr LONGLONG kReverseMarginUs = 2;
// What a loop of the copied section loses: anchors, level and equaliser points, automation.
constexpr DWORD kLoopCopyDroppedKinds = MARKER_MASK_ANCHORS | MARKER_MASK_LEVEL_EQ | MARKER_KIND_EFFECT;

// An overlay placed by music time without beat sync cannot loop.
bool CannotLoop(const CTrackInfo& track)
{
    return !track.IsPrimary() && (track.GetStyleFlagsWord() & TRACKSTYLE_SPLIT_LAYERS) != 0;
}

CMusicTime OneMeasure()
{
    CMusicTime unit;
    (void)unit.SetNoteValue(1);
    return unit;
}

// The source time of the first marker of the kind in the track's first layer.
bool FirstMarkerTime(CTrackInfo& track, DWORD kind, LONGLONG* time)
{
    ITrackMarker* marker = nullptr;
    if (FAILED(track.GetMarker(0, kind, &marker)) || marker == nullptr)
        return false;
    const HRESULT hr = marker->GetTime(time);
    marker->Release();
    return SUCCEEDED(hr);
}

// Every marker of the kinds in the first layer, AddRef'd.
std::vector<ITrackMarker*> MarkersOf(CTrackInfo& track, DWORD kinds)
{
    std::vector<ITrackMarker*> out;
    ITrackMarker* marker = nullptr;
    for (int i = 0; SUCCEEDED(track.GetMarker(i, kinds, &marker)) && marker != nullptr; ++i)
        out.push_back(marker);
    return out;
}

// The source length of a music-time length on the track's own beat map.
bool MusicLengthToSource(CTrackInfo& track, const CMusicTime& length, LONGLONG* out)
{
    CMusicTime zero;
    LONGLONG a = 0;
    LONGLONG b = 0;
    if (FAILED(track.MusicTimeToSourceTime(&zero, &a)) || FAILED(track.MusicTimeToSourceTime(&length, &b)))
        return false;
    *out = b - a;
    return true;
}

// The loop markers of the track replaced by a loop from start to end (source times).
void ReplaceLoopMarkers(CTrackInfo& track, LONGLONG start, LONGLONG end)
{
    track.RemoveMarkersOfKind(kLoopMarkerKinds);
    (void)track.AddMarkerAtSourceTime(start, MARKER_KIND_LOOP_START, nullptr);
    (void)track.AddMarkerAtSourceTime(end, MARKER_KIND_LOOP_END, nullptr);
}

// Where an anchor at the source time `from` lands after `steps` snap steps of the note value
// `snapCode`, and the source length of those steps. With notBeforeStart a music time before the
// track's start counts as its start.
bool SteppedAnchor(CTrackInfo& track, LONGLONG from, int snapCode, LONG steps, bool notBeforeStart,
                   LONGLONG* anchor, LONGLONG* delta)
{
    CMusicTime step;
    if (FAILED(step.SetNoteValue(snapCode)))
        return false;
    step.MultiplyInt(int(steps));
    CMusicTime m;
    if (FAILED(track.SourceTimeToMusicTime(from, &m)))
        return false;
    m += step;
    if (notBeforeStart && m.GetMeasures() < 0.0)
        m = CMusicTime();
    return SUCCEEDED(track.MusicTimeToSourceTime(&m, anchor)) && MusicLengthToSource(track, step, delta);
}

// Puts the first marker of anchorKind at anchor and moves the level markers of levelKinds that
// follow it by delta, each kept within low..high.
bool MoveAnchorWithLevels(CTrackInfo& track, DWORD anchorKind, LONGLONG anchor, DWORD levelKinds, LONGLONG delta,
                          LONGLONG low, LONGLONG high)
{
    ITrackMarker* marker = nullptr;
    if (FAILED(track.GetMarker(0, anchorKind, &marker)) || marker == nullptr)
        return false;
    (void)marker->SetTime(anchor);
    marker->Release();
    for (ITrackMarker* level : MarkersOf(track, levelKinds)) {
        LONGLONG t = 0;
        (void)level->GetTime(&t);
        (void)level->SetTime(std::clamp(t + delta, low, high));
        level->Release();
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Positions and strips

BOOL CMixManager::ReadPlayPosition(LONGLONG* position)
{
    LONGLONG p = 0;
    if (GetPlayPosition(&p) != S_OK)
        return FALSE;
    *position = p;
    return TRUE;
}

BOOL CMixManager::FindTrackOnStripAt(LONG strip, LONGLONG time, CTrackInfo** out)
{
    for (unsigned i = 0; i < m_tracks.GetCount(); ++i) {
        CTrackInfo* track = m_tracks.At(i);
        LONG index = -1;
        LONGLONG low = 0;
        LONGLONG high = 0;
        (void)track->GetStripIndex(&index);
        track->GetStripSpan(&low, &high);
        if (index == strip && low <= time && time <= high) {
            *out = track;
            return TRUE;
        }
    }
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Loops

void CMixManager::RebuildLoopingSet()
{
    m_loopingSet.clear();
    for (unsigned i = 0; i < m_tracks.GetCount(); ++i) {
        CTrackInfo* track = m_tracks.At(i);
        LONGLONG ignored = 0;
        if (FirstMarkerTime(*track, MARKER_KIND_LOOP_START | MARKER_KIND_LOOP_END, &ignored))
            m_loopingSet.insert(track->GetTrackId());
    }
}

void CMixManager::SetLoopAtPosition(LONGLONG position, const CMusicTime* length, CTrackInfo* track)
{
    if (length == nullptr) {
        track->RemoveMarkersOfKind(kLoopMarkerKinds);
        return;
    }
    CMusicTime end;
    if (FAILED(track->LayerMixTimeToMusicTime(position, &end)))
        return;
    end.QuantizeUp(OneMeasure());
    const CMusicTime start = end - *length;
    LONGLONG sourceStart = 0;
    LONGLONG sourceEnd = 0;
    // Both places are found before the old loop goes: a failed conversion changes nothing.
    if (FAILED(track->LayerMusicTimeToSourceTime(start, &sourceStart)) ||
        FAILED(track->LayerMusicTimeToSourceTime(end, &sourceEnd)))
        return;
    ReplaceLoopMarkers(*track, sourceStart, sourceEnd);
}

HRESULT CMixManager::SetStripLooping(LONG strip, IMusicTime* length)
{
    LONGLONG position = 0;
    if (!ReadPlayPosition(&position)) {
        if (length != nullptr)
            return S_FALSE;
        position = 0;
    }
    return SetStripLoopingAt(strip, length, position);
}

HRESULT CMixManager::SetStripLoopingAt(LONG strip, IMusicTime* length, LONGLONG position)
{
    CMusicTime loopLength;
    if (length != nullptr) {
        loopLength = CMusicTime(length);
        // A loop of no length would grow by nothing on every tick.
        if (!(loopLength.GetMeasures() > 0.0) || !std::isfinite(loopLength.GetMeasures()))
            return E_INVALIDARG;
    }
    CTrackInfo* track = nullptr;
    if (!FindTrackOnStripAt(strip, position, &track) || CannotLoop(*track))
        return S_FALSE;
    if (length != nullptr)
        m_loopingSet.insert(track->GetTrackId());
    else
        m_loopingSet.erase(track->GetTrackId());
    SetLoopAtPosition(position, length != nullptr ? &loopLength : nullptr, track);
    UpdateLoopingTracks();
    InvalidateMasterBeatMap();
    // Clearing a loop is an edit to undo; starting one is a performance gesture.
    RecalculateMix(length == nullptr, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

HRESULT CMixManager::DropLoopMarker(LONG strip, BOOL loopStart)
{
    LONGLONG position = 0;
    if (!ReadPlayPosition(&position))
        return S_FALSE;
    return DropLoopMarkerAt(strip, loopStart, position);
}

HRESULT CMixManager::DropLoopMarkerAt(LONG strip, BOOL loopStart, LONGLONG position)
{
    CTrackInfo* track = nullptr;
    if (!FindTrackOnStripAt(strip, position, &track) || CannotLoop(*track))
        return S_FALSE;
    CMusicTime m;
    LONGLONG at = 0;
    if (FAILED(track->LayerMixTimeToMusicTime(position, &m)))
        return S_FALSE;
    m.QuantizeNearest(OneMeasure());
    if (FAILED(track->LayerMusicTimeToMixTime(m, &at)))
        return S_FALSE;
    const DWORD kind = loopStart ? MARKER_KIND_LOOP_START : MARKER_KIND_LOOP_END;
    track->RemoveMarkersOfKind(kind);
    const HRESULT added = track->AddMarker(at, kind, nullptr);
    m_loopingSet.insert(track->GetTrackId());
    UpdateLoopingTracks();
    InvalidateMasterBeatMap();
    RecalculateMix(FALSE, TRUE, kPlayFlagsOwn, nullptr);
    return SUCCEEDED(added) ? S_OK : S_FALSE;
}

HRESULT CMixManager::SetLoopMarkers(LONGLONG start, LONGLONG end, DWORD kinds, IItemIdList* trackIds)
{
    const bool setsStart = (kinds & MARKER_KIND_LOOP_START) != 0;
    const bool setsEnd = (kinds & MARKER_KIND_LOOP_END) != 0;
    if (setsStart && setsEnd && end <= start)
        return E_INVALIDARG;
    // Every named track is checked first: a refusal leaves all of them as they were.
    std::vector<CTrackInfo*> tracks;
    bool refused = false;
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* track = nullptr;
        if (refused || !m_tracks.FindById(id, &track))
            return;
        if (CannotLoop(*track))
            refused = true;
        tracks.push_back(track);
    });
    if (refused)
        return S_FALSE;
    for (CTrackInfo* track : tracks) {
        track->RemoveMarkersOfKind(kinds);
        if (setsStart)
            (void)track->AddMarker(start, MARKER_KIND_LOOP_START, nullptr);
        if (setsEnd)
            (void)track->AddMarker(end, MARKER_KIND_LOOP_END, nullptr);
        m_loopingSet.insert(track->GetTrackId());
    }
    UpdateLoopingTracks();
    InvalidateMasterBeatMap();
    RecalculateMix(FALSE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

void CMixManager::UpdateLoopingTracks()
{
    LONGLONG position = 0;
    if (ReadPlayPosition(&position))
        UpdateLoopingTracksAt(position);
}

void CMixManager::UpdateLoopingTracksAt(LONGLONG position)
{
    if (!m_ready || m_shutDown)
        return;
    BOOL changed = FALSE;
    const std::set<LONG> looping(m_loopingSet);
    for (LONG id : looping) {
        CTrackInfo* track = nullptr;
        if (m_tracks.FindById(id, &track) && ExtendLoop(track, position))
            changed = TRUE;
    }
    if (changed) {
        InvalidateMasterBeatMap();
        RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    }
}

BOOL CMixManager::ExtendLoop(CTrackInfo* track, LONGLONG position)
{
    LONGLONG source = 0;
    LONGLONG loopStart = 0;
    LONGLONG loopEnd = 0;
    if (FAILED(track->MixToSourceTime(position, &source)) ||
        !FirstMarkerTime(*track, MARKER_KIND_LOOP_START, &loopStart) ||
        !FirstMarkerTime(*track, MARKER_KIND_LOOP_END, &loopEnd))
        return FALSE;
    // A loop that ends at or before its start has nothing to repeat.
    if (loopEnd <= loopStart)
        return FALSE;
    LONGLONG mixEnd = 0;
    if (source > loopEnd + kLoopLookAheadUs || FAILED(track->SourceToMixTime(loopEnd, &mixEnd)) ||
        mixEnd > position + kLoopLookAheadUs)
        return FALSE;
    const LONGLONG length = loopEnd - loopStart;

    CTrackInfo* section = new CTrackInfo();
    if (FAILED(section->ReplaceObjectsInRange(track, loopStart, loopEnd - 1))) {
        section->Release();
        return FALSE;
    }
    section->MarkForRecalculation();
    section->RemoveMarkersOfKind(kLoopCopyDroppedKinds);

    CTrackLayer* layer = nullptr;
    if (!track->GetFirstLayer(&layer)) {
        section->Release();
        return FALSE;
    }
    if (track->IsPrimary() && loopEnd >= track->GetFirstIntroAnchor())
        (void)CTrackLayer::InsertGap(layer, loopEnd, length);
    else if (track->IsPrimary())
        (void)layer->RemoveSourceSpanOfType(loopEnd, loopEnd + length - 1, TRACKOBJ_TYPEMASK_SEGMENTS);
    else
        (void)layer->RemoveSourceSpanOfType(loopEnd, loopEnd + length - 1, TRACKOBJ_TYPEMASK_ALL);
    (void)track->CopyFirstLayerObjects(section, length);
    section->Release();

    ReplaceLoopMarkers(*track, loopEnd, loopEnd + length);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Intro and outro anchors

BOOL CMixManager::AdjustIntroAnchor(CTrackInfo* track, LONG steps)
{
    int code = 0;
    LONGLONG anchor = 0;
    LONGLONG delta = 0;
    if (FAILED(m_masterMap->GetSnapPositionType(&code)) ||
        !SteppedAnchor(*track, track->GetLastIntroAnchor(), code, steps, true, &anchor, &delta))
        return FALSE;
    const LONGLONG outro = track->GetFirstOutroAnchor();
    if (anchor >= outro)
        anchor = outro - 1;
    if (anchor < 0)
        anchor = 0;
    return MoveAnchorWithLevels(*track, MARKER_KIND_INTRO, anchor, kIntroLevelKinds, delta, 0,
                                std::numeric_limits<LONGLONG>::max());
}

BOOL CMixManager::AdjustOutroAnchor(CTrackInfo* track, LONG steps)
{
    int code = 0;
    LONGLONG anchor = 0;
    LONGLONG delta = 0;
    if (FAILED(m_masterMap->GetSnapPositionType(&code)) ||
        !SteppedAnchor(*track, track->GetFirstOutroAnchor(), code, steps, false, &anchor, &delta))
        return FALSE;
    const LONGLONG intro = track->GetLastIntroAnchor();
    if (anchor <= intro)
        anchor = intro + 1;
    const CTrackObjContainer* objects = track->GetCurrentObjects();
    const LONGLONG latestEnd = objects != nullptr ? objects->GetLatestEnd() : anchor;
    anchor = std::min(anchor, latestEnd);
    return MoveAnchorWithLevels(*track, MARKER_KIND_OUTRO, anchor, kOutroLevelKinds, delta,
                                std::numeric_limits<LONGLONG>::min(), latestEnd);
}

HRESULT CMixManager::AdjustAnchorAtPlayPosition(BOOL intro, LONG steps)
{
    CSmartPtr<CPlayManager> main;
    if (!GetMainPlayManager(&main))
        return E_FAIL;
    CSmartPtr<CPlayManager> cue;
    const BOOL hasCue = FindPlayManager(kRolePreview, &cue);
    LONGLONG position = 0;
    if (main->IsPlaying(TRUE) == S_OK)
        (void)main->GetPlayPosition(&position);
    else if (hasCue && cue->IsPlaying(TRUE) == S_OK)
        (void)cue->GetPlayPosition(&position);
    else
        (void)(hasCue ? cue : main)->GetCursor(&position);

    CTrackInfo* playing = nullptr;
    LONGLONG middle = 0;
    for (unsigned i = 0; i < m_tracks.GetCount() && playing == nullptr; ++i) {
        LONGLONG start = 0;
        LONGLONG end = 0;
        if (m_tracks.At(i)->GetPlayRange(&start, &end, nullptr) == S_OK && start <= position && position <= end) {
            playing = m_tracks.At(i);
            middle = (start + end) / 2;
        }
    }
    if (playing == nullptr)
        return E_FAIL;
    // In the second half of a track's play range the transition to the next track is near:
    // the incoming intro and the playing outro; in the first half the playing intro and the
    // outro before it.
    BOOL moved = FALSE;
    if (intro) {
        CTrackInfo* next = position >= middle ? m_tracks.GetNextPrimary(playing) : nullptr;
        moved = AdjustIntroAnchor(next != nullptr ? next : playing, steps);
    } else {
        CTrackInfo* previous = position < middle ? m_tracks.GetPreviousPrimary(playing) : nullptr;
        moved = AdjustOutroAnchor(previous != nullptr ? previous : playing, steps);
    }
    if (!moved)
        return E_FAIL;
    // Heard at once; one undo step after the burst of adjustments ends.
    RecalculateMix(FALSE, TRUE, kPlayFlagsAdjust, nullptr);
    ScheduleDeferredRecalc();
    return S_OK;
}

HRESULT CMixManager::AdjustIntro(LONG steps)
{
    return AdjustAnchorAtPlayPosition(TRUE, steps);
}

HRESULT CMixManager::AdjustOutro(LONG steps)
{
    return AdjustAnchorAtPlayPosition(FALSE, steps);
}

// ---------------------------------------------------------------------------------------------
// Reversing

namespace {

// TRUE when the track's library item is a video item (its segments are never reversed).
bool IsVideoTrack(CCatalog& catalog, const CTrackInfo& track, bool* itemExists)
{
    CCatItemPtr item = catalog.GetItem(ULONG(track.GetCatalogIdValue()));
    *itemExists = static_cast<bool>(item);
    return item && (item->GetFileType() & kCatItemVideoFlag) != 0;
}

void ToggleReversed(ITrackRange* range)
{
    DWORD flags = 0;
    if (SUCCEEDED(range->GetFlags(&flags)))
        (void)range->SetFlags(flags ^ 1u);
}

} // namespace

HRESULT CMixManager::ReverseTimeRange(IItemIdList* trackIds, LONGLONG start, LONGLONG end)
{
    // The catalog is asked for first: without it nothing is split or changed.
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog)
        return E_FAIL;
    CMusicTime startMusic;
    CMusicTime endMusic;
    (void)m_masterMap->MixTimeToMusicTime(start, &startMusic);
    (void)m_masterMap->MixTimeToMusicTime(end, &endMusic);
    const bool whole = start == 0 && end == 0;
    if (start != 0 && end != 0) {
        SplitTracksAt(trackIds, start, startMusic);
        SplitTracksAt(trackIds, end, endMusic);
    }
    // The split pieces get ids and places before their mix spans are read.
    AssignTrackIds();
    NumberTrackObjects();
    BuildMasterBeatMap(m_tracks, *m_masterMap);
    PlaceTracksOnMasterBeatMap(*m_masterMap, m_tracks);
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* track = nullptr;
        bool exists = false;
        if (!m_tracks.FindById(id, &track) || IsVideoTrack(*catalog, *track, &exists))
            return;
        for (unsigned l = 0; l < track->GetLayers().GetCount(); ++l) {
            CTrackLayer* layer = nullptr;
            if (!track->GetLayerAt(int(l), &layer))
                continue;
            std::vector<ITrackRange*> ranges;
            ITrackRange* range = nullptr;
            for (int i = 0; SUCCEEDED(layer->GetRange(i, SEGMENT_KINDMASK_ALL, &range)) && range != nullptr; ++i)
                ranges.push_back(range);
            for (ITrackRange* r : ranges) {
                LONGLONG a = 0;
                LONGLONG b = 0;
                LONGLONG mixA = 0;
                LONGLONG mixB = 0;
                const bool inside = SUCCEEDED(r->GetStart(&a)) && SUCCEEDED(r->GetEnd(&b)) &&
                                    SUCCEEDED(layer->SourceToMixTime(a, &mixA)) &&
                                    SUCCEEDED(layer->SourceToMixTime(b, &mixB)) &&
                                    mixA < end - kReverseMarginUs && mixB > start + kReverseMarginUs;
                if (whole || inside)
                    ToggleReversed(r);
                r->Release();
            }
        }
    });
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

HRESULT CMixManager::ReverseSegments(IItemIdList* segmentIds)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog)
        return E_FAIL;
    ForEachId(segmentIds, [&](LONG id) {
        CVectorArray<LONG> one;
        one.Add(id);
        for (unsigned i = 0; i < m_tracks.GetCount(); ++i) {
            CTrackInfo* track = m_tracks.At(i);
            bool exists = false;
            if (!track->HasLayerObjects(one) || IsVideoTrack(*catalog, *track, &exists) || !exists)
                continue;
            IUnknown* object = nullptr;
            if (SUCCEEDED(track->FindObjectById(id, &object)) && object != nullptr) {
                void* range = nullptr;
                if (SUCCEEDED(object->QueryInterface(IID_ITrackRange, &range)) && range != nullptr) {
                    ToggleReversed(static_cast<ITrackRange*>(range));
                    static_cast<ITrackRange*>(range)->Release();
                }
                object->Release();
            }
            return;
        }
    });
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}
