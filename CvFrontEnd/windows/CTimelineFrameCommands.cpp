// The timeline pane's commands, context menus and drops. Every command asks the engine for the
// interfaces it needs when it runs and ends quietly when one is missing or a call fails.
#include <QApplication>
#include <QMenu>

#include "CCvEngineMgr.h"
#include "CItemIdList2.h"
#include "ClipboardBridge.h"
#include "ClipboardFormatNames.h"
#include "CTimelineFrame.h"
#include "FloatEdit.h"
#include "IEfxManager.h"
#include "IMasterBeatMap.h"
#include "IMixManager.h"
#include "IPlayManager.h"
#include "TrackDialogs.h"

namespace {

// Marker kinds are single bits, so several can be joined into one mask for a delete call.
// kKindVolumeLevels is such a mask: 0xfff0 covers bits 4 to 15, which include kKindVolume
// (0x8000). Adding a volume marker therefore uses one bit, while deleting volume markers covers
// twelve.
constexpr DWORD kKindVolume = 0x8000;
constexpr DWORD kKindTreble = 0x10000;
constexpr DWORD kKindMid = 0x20000;
constexpr DWORD kKindBass = 0x40000;
constexpr DWORD kKindEffect = 0x8000000;
constexpr DWORD kKindLabel = 0x4000000;
constexpr DWORD kKindTempo = 0x1000000;
constexpr DWORD kKindLoopStart = 0x40000000;
constexpr DWORD kKindLoopEnd = 0x80000000;
constexpr DWORD kKindVolumeLevels = 0xfff0;
// The effect parameter index that switches an effect on and off over time.
constexpr LONG kEffectSwitchParameter = 4095;

// 0 means that the command adds no marker at the edit cursor, and OnCommand then tries its next
// group. The loop start and end commands are left out on purpose: OnLoopMarker handles them with
// one engine call for the whole track list instead of one edit copy per track.
DWORD MarkerKindOf(int id)
{
    switch (id) {
    case tl_cmd::kAddVolumeMarker: return kKindVolume;
    case tl_cmd::kAddTrebleMarker: return kKindTreble;
    case tl_cmd::kAddMidMarker: return kKindMid;
    case tl_cmd::kAddBassMarker: return kKindBass;
    case tl_cmd::kAddEffectMarker: return kKindEffect;
    case tl_cmd::kAddLabelMarker: return kKindLabel;
    default: return 0;
    }
}

// Works like MarkerKindOf, with 0 for a command that deletes no markers. The result is a mask, so
// one command can cover several kinds, as the volume one does.
DWORD DeleteKindOf(int id)
{
    switch (id) {
    case tl_cmd::kDeleteVolumeMarkers: return kKindVolumeLevels;
    case tl_cmd::kDeleteTrebleMarkers: return kKindTreble;
    case tl_cmd::kDeleteMidMarkers: return kKindMid;
    case tl_cmd::kDeleteBassMarkers: return kKindBass;
    case tl_cmd::kDeleteEffectMarkers: return kKindEffect;
    default: return 0;
    }
}

void FillList(CItemIdList2& list, const std::vector<LONG>& ids)
{
    for (LONG id : ids)
        list.Add(id);
}

// An empty pointer covers both a failed call and a call that succeeds without giving a chain, so
// callers test just the pointer. DropPlugin also passes -1 as the track id, for a drop that hit no
// track.
CSmartPtr<IEfxManager> EffectChain(IMixManager& mix, LONG trackId)
{
    void* chain = nullptr;
    if (FAILED(mix.GetEffectChain(trackId, &chain)) || !chain)
        return {};
    return CSmartPtr<IEfxManager>(static_cast<IEfxManager*>(chain));
}

// The text may carry a shortcut key after a tab, which MakeMenu splits off. The id is what the
// action passes to OnCommand.
struct MenuItem {
    int id;
    const char* text;
};

}  // namespace

// ---- routing

bool CTimelineFrame::HandlesCommand(int id) const
{
    // The range test matches the one in OnCommand. The ids below have to stay in step with the
    // branches there too; OnCommand has four more cases, the cut, copy, paste and clear commands
    // of the cmd namespace.
    if (id >= tl_cmd::kFirstTransition && id <= tl_cmd::kLastTransition)
        return true;
    switch (id) {
    case tl_cmd::kAddVolumeMarker: case tl_cmd::kAddTrebleMarker: case tl_cmd::kAddMidMarker:
    case tl_cmd::kAddBassMarker: case tl_cmd::kAddEffectMarker: case tl_cmd::kAddLabelMarker:
    case tl_cmd::kAddLoopStart: case tl_cmd::kAddLoopEnd: case tl_cmd::kSplit: case tl_cmd::kReverse:
    case tl_cmd::kDeleteVolumeMarkers: case tl_cmd::kDeleteTrebleMarkers: case tl_cmd::kDeleteMidMarkers:
    case tl_cmd::kDeleteBassMarkers: case tl_cmd::kDeleteEffectMarkers: case tl_cmd::kAddTempoMarker:
    case tl_cmd::kAddOriginalTempoMarker: case tl_cmd::kDeleteRulerMark: case tl_cmd::kDeleteItem:
    case tl_cmd::kEditRulerMark: case tl_cmd::kEditItem:
    case tl_cmd::kBpmUp: case tl_cmd::kBpmDown: case tl_cmd::kCancel: case tl_cmd::kCursorLeft:
    case tl_cmd::kCursorRight: case tl_cmd::kTrackSettings: case tl_cmd::kTweaks:
        return true;
    default:
        return false;
    }
}

bool CTimelineFrame::OnCommand(int id)
{
    // The base class decides first, and its refusal ends the routing. Past this point the method
    // returns true even for an id without a case below.
    if (!CFramePane::OnCommand(id))
        return false;
    if (const DWORD kind = MarkerKindOf(id)) {
        AddMarkerAtEditCursor(kind);
        return true;
    }
    if (const DWORD kinds = DeleteKindOf(id)) {
        OnDeleteMarkers(kinds);
        return true;
    }
    if (id >= tl_cmd::kFirstTransition && id <= tl_cmd::kLastTransition) {
        // The menu id becomes a zero-based index: 41190 gives 0 and 41999 gives 809.
        OnTransition(id - tl_cmd::kFirstTransition);
        return true;
    }
    switch (id) {
    case cmd::kEditCut: OnCut(); break;
    case cmd::kEditCopy: OnCopy(); break;
    case cmd::kEditPaste: OnPaste(); break;
    case cmd::kEditClear: OnDelete(); break;
    case tl_cmd::kAddLoopStart: OnLoopMarker(kKindLoopStart); break;
    case tl_cmd::kAddLoopEnd: OnLoopMarker(kKindLoopEnd); break;
    case tl_cmd::kSplit: OnSplitAtCursor(); break;
    case tl_cmd::kReverse: OnReverse(); break;
    // The ruler commands carry no position of their own. They use the time that OnRulerContextMenu
    // stored before it opened the menu, and that value stays until the next ruler menu.
    case tl_cmd::kAddTempoMarker: AddTempoMarker(m_contextTime, false); break;
    case tl_cmd::kAddOriginalTempoMarker: AddTempoMarker(m_contextTime, true); break;
    // Ruler marks and timeline items share one delete path, because both context menu handlers
    // leave the id in m_contextItem.
    case tl_cmd::kDeleteRulerMark:
    case tl_cmd::kDeleteItem: OnDeleteItem(); break;
    case tl_cmd::kEditRulerMark: m_wnd->EditTempoMark(m_contextItem); break;
    case tl_cmd::kEditItem: m_wnd->EditItemValue(int(m_contextItem)); break;
    case tl_cmd::kBpmUp: OnBpmUp(); break;
    case tl_cmd::kBpmDown: OnBpmDown(); break;
    case tl_cmd::kCancel: OnCancel(); break;
    case tl_cmd::kCursorLeft: m_ctrl.MoveEditCursorByGrid(-1); break;
    case tl_cmd::kCursorRight: m_ctrl.MoveEditCursorByGrid(1); break;
    case tl_cmd::kTrackSettings: OnTrackSettings(); break;
    case tl_cmd::kTweaks: OnTweaks(); break;
    default: break;
    }
    return true;
}

bool CTimelineFrame::OnUpdateCommandUI(CCmdUIState& state)
{
    const int id = state.GetID();
    if (!CFramePane::OnUpdateCommandUI(state))
        return false;
    // These commands act on whole tracks, so they depend on the selected tracks and not on the
    // time range or objects that HasSelection reports.
    if ((id >= tl_cmd::kFirstTransition && id <= tl_cmd::kLastTransition) || id == tl_cmd::kTrackSettings ||
        id == tl_cmd::kTweaks) {
        state.Enable(!GetSelectedTrackIds().empty());
        return true;
    }
    switch (id) {
    case tl_cmd::kAddVolumeMarker: case tl_cmd::kAddTrebleMarker: case tl_cmd::kAddMidMarker:
    case tl_cmd::kAddBassMarker: case tl_cmd::kAddEffectMarker: case tl_cmd::kAddLabelMarker:
    case tl_cmd::kAddLoopStart: case tl_cmd::kAddLoopEnd: case cmd::kEditCut: case cmd::kEditCopy:
    case cmd::kEditClear:
        state.Enable(m_wnd->HasSelection() != 0);
        break;
    case cmd::kEditPaste: {
        CSmartPtr<IMixManager> mix = Mix();
        // The bridge has to run before the engine is asked, in the same order as in OnPaste, so
        // that the enable state and the command work from the same clipboard content.
        if (mix)
            ClipboardBridge::ForApplication().BeforeEnginePaste();
        // Only S_OK enables the command. S_FALSE is a success code as well, so a SUCCEEDED test
        // would enable it wrongly.
        state.Enable(mix && mix->CanPasteTrackObjects() == S_OK);
        break;
    }
    default:
        break;
    }
    return true;
}

// ---- track dialogs

void CTimelineFrame::OnTrackSettings()
{
    CCvEngineMgr* mgr = EngineMgr();
    const std::vector<LONG> tracks = GetSelectedTrackIds();
    if (!mgr || tracks.empty())
        return;
    // The title is optional: when the lookup fails, the dialog still opens with whatever the
    // string holds. Of several selected tracks, the first one is used.
    QString title;
    (void)mgr->GetTrackTitle(tracks.front(), &title);
    (void)mgr->Dialogs().Run(kDialogTrackSettings, this, {{"trackId", int(tracks.front())}, {"title", title}});
    // Puts the keyboard focus back on the timeline once the dialog call returns.
    m_wnd->setFocus();
}

void CTimelineFrame::OnTweaks()
{
    CCvEngineMgr* mgr = EngineMgr();
    const std::vector<LONG> tracks = GetSelectedTrackIds();
    if (!mgr || tracks.empty())
        return;
    // The catalog id comes from the pane's own picture of the track, so a track that is selected
    // but not in m_tracks gets no dialog.
    const auto shown = m_tracks.find(tracks.front());
    if (shown == m_tracks.end())
        return;
    (void)mgr->Dialogs().Run(kDialogTweaks, this,
                             {{"trackId", int(tracks.front())}, {"catalogId", int(shown->second->CatalogId())}});
    m_wnd->setFocus();
}

// ---- selection and cursor

std::vector<LONG> CTimelineFrame::GetSelectedTrackIds() const
{
    // The cast is needed because the control's accessors are not const; nothing is changed through
    // it. The ids are returned as a copy, so callers can loop over them while engine calls change
    // the selection.
    const std::vector<int>& selected = const_cast<CCvTimelineCtrl&>(m_ctrl).View().selectedTracks;
    return std::vector<LONG>(selected.begin(), selected.end());
}

LONGLONG CTimelineFrame::GetEditCursorTime()
{
    // 0 is an ordinary time value too, so the result alone does not tell whether there is a
    // cursor. A caller that must know checks m_state itself, as OnPaste does.
    if (!m_ctrl.EditCursor()->m_state)
        return 0;
    return ToMixTime(m_ctrl.GetEditCursor());
}

// With kind bit 0 the values are track ids and start and end bound the range; with bit 1 they are
// object ids. Callers test bit 0 first, so it wins if both are set. On failure start, end and
// values keep what the caller put there.
bool CTimelineFrame::ReadSelection(LONGLONG* start, LONGLONG* end, std::vector<LONG>* values, int* kind)
{
    CMusicTime s, e;
    std::vector<int> items;
    *kind = 0;
    if (!m_wnd->GetSelection(&s, &e, &items, kind))
        return false;
    *start = ToMixTime(s);
    *end = ToMixTime(e);
    values->assign(items.begin(), items.end());
    return true;
}

// Expects the id of an edit copy, from GetEditId, and not the track id. The list's format tells
// the engine which sort of id it holds.
void CTimelineFrame::CommitEditId(LONG editId)
{
    CSmartPtr<IMixManager> mix = Mix();
    if (!mix)
        return;
    CItemIdList2 list(kEditTrackIdsFormat);
    list.Add(editId);
    mix->CommitEditTracks(&list, TRUE);
}

// ---- markers

void CTimelineFrame::AddMarkerAtEditCursor(DWORD kind)
{
    // The time is read once before the loop, so the selected tracks all get the same time even
    // though each commit may change the mix.
    const LONGLONG t = GetEditCursorTime();
    for (LONG id : GetSelectedTrackIds())
        AddMarkerToTrack(kind, t, id);
}

// Works on a temporary edit copy: create it, add the marker, commit it by its edit id if the
// marker is usable, and release it. Leaving without the commit is how a marker is given up again.
void CTimelineFrame::AddMarkerToTrack(DWORD kind, LONGLONG t, LONG trackId)
{
    CSmartPtr<IMixManager> mix = Mix();
    CTrackInfo* raw = nullptr;
    if (!mix || FAILED(mix->CreateEditTrack(trackId, &raw)) || !raw)
        return;
    CSmartPtr<CTrackInfo> copy(raw);
    ITrackEditItem* edit = copy.Get();
    LONGLONG start = 0, end = 0;
    bool commit = false;
    ITrackMarker* added = nullptr;
    // The order of the tests matters: the marker is added only once the time is known to lie
    // inside the track, both ends included. For a track from 10 to 20, times 10 and 20 are
    // accepted and 21 adds nothing.
    if (SUCCEEDED(edit->GetMixStart(&start)) && SUCCEEDED(edit->GetMixEnd(&end)) && start <= t && t <= end &&
        SUCCEEDED(edit->AddMarkerAtCurrentLevel(t, kind, &added)) && added) {
        CSmartPtr<ITrackMarker> marker(added);
        commit = true;
        if (kind == kKindEffect) {
            // The marker belongs to the effect the track's lane shows; without that effect in
            // the track's chain it would steer nothing.
            LONG key1 = 0, key2 = 0;
            edit->GetAutomationLane(&key1, &key2);
            // The parameter is split in two: the effect instance in the upper 20 bits and the
            // effect's parameter index in the lower 12. DropPlugin fills the same two parts.
            marker->SetParam(TRACKMARKER_PARAM_HIGH20, key1);
            marker->SetParam(TRACKMARKER_PARAM_LOW12, key2);
            // Taken back until the instance is found in the chain below. If there is no chain or
            // no match, the copy is released uncommitted.
            commit = false;
            if (CSmartPtr<IEfxManager> chain = EffectChain(*mix, trackId)) {
                int instance = 0;
                CCVString name;
                // The index runs up until the enumeration fails, which marks the end of the chain.
                // An empty chain fails at index 0 and leaves commit false.
                for (int i = 0; SUCCEEDED(chain->EnumEffectInstances(i, &name, &instance, 0)); ++i)
                    if (instance == key1)
                        commit = true;
            }
        }
    }
    if (commit) {
        LONG editId = -1;
        edit->GetEditId(&editId);
        CommitEditId(editId);
    }
    // Releases the copy whether or not it was committed, and only after the commit, which still
    // needs its edit id. The early return above has no copy to release.
    mix->ReleaseEditTrack(edit);
}

// The ruler shows the mark, but the marker is stored on a track, so a time at which the engine
// finds no track gets none. With a mix tempo of 128 and a track tempo of 125, the marker gets 128,
// or 125 when ownTempo is set.
void CTimelineFrame::AddTempoMarker(const CMusicTime& time, bool ownTempo)
{
    CSmartPtr<IMixManager> mix = Mix();
    if (!mix)
        return;
    const LONGLONG t = ToMixTime(time);
    // 120 is the fallback when the engine gives no tempo. The answer goes to a separate variable,
    // so a failed call cannot disturb the fallback.
    float bpm = 120.0f;
    float tempo = 0.0f;
    if (SUCCEEDED(mix->GetTempoAt(t, &tempo)))
        bpm = tempo;
    LONG trackId = -1, index = 0;
    if (FAILED(mix->FindTrackAtTime(t, &trackId, &index)))
        return;
    CTrackInfo* raw = nullptr;
    if (FAILED(mix->CreateEditTrack(trackId, &raw)) || !raw)
        return;
    CSmartPtr<CTrackInfo> copy(raw);
    ITrackEditItem* edit = copy.Get();
    if (ownTempo) {
        TRACKINFO_SETTINGS settings{};
        // The size has to be filled in before the call, as the structure carries its own length.
        // If the call fails, the mix tempo found above stays in use.
        settings.size = sizeof(settings);
        if (SUCCEEDED(edit->GetSettings(&settings)))
            bpm = settings.tempo;
    }
    ITrackMarker* added = nullptr;
    if (SUCCEEDED(edit->AddMarker(t, kKindTempo, &added)) && added) {
        CSmartPtr<ITrackMarker> marker(added);
        marker->SetValue(TRACKMARKER_VALUE_PARAM, bpm);
        LONG editId = -1;
        edit->GetEditId(&editId);
        CommitEditId(editId);
    }
    mix->ReleaseEditTrack(edit);
}

void CTimelineFrame::OnLoopMarker(DWORD kind)
{
    CSmartPtr<IMixManager> mix = Mix();
    if (!mix)
        return;
    const LONGLONG t = GetEditCursorTime();
    CItemIdList2 tracks(kTrackIdsFormat);
    FillList(tracks, GetSelectedTrackIds());
    // Start and end are the same time because one marker is set per command; the kind says which
    // end of the loop it is. The engine works on the track list directly, so there is no edit copy
    // to commit or release.
    mix->SetLoopMarkers(t, t, kind, &tracks);
}

void CTimelineFrame::OnSplitAtCursor()
{
    CSmartPtr<IMixManager> mix = Mix();
    if (!mix)
        return;
    CItemIdList2 tracks(kTrackIdsFormat);
    FillList(tracks, GetSelectedTrackIds());
    mix->SplitAtTime(&tracks, GetEditCursorTime());
}

void CTimelineFrame::OnDeleteItem()
{
    CSmartPtr<IMixManager> mix = Mix();
    if (!mix)
        return;
    CItemIdList2 objects(kTrackObjectIdsFormat);
    objects.Add(m_contextItem);
    mix->DeleteTrackObjects(&objects);
}

// ---- copy, delete, cut, paste, reverse

void CTimelineFrame::OnCopy()
{
    CSmartPtr<IMixManager> mix = Mix();
    LONGLONG start = 0, end = 0;
    std::vector<LONG> values;
    int kind = 0;
    if (!mix || !ReadSelection(&start, &end, &values, &kind))
        return;
    // The list format and the engine call have to agree: track ids go with a time range, object
    // ids with single objects. The same choice is made in OnDelete and OnReverse.
    CItemIdList2 list((kind & 1) ? kTrackIdsFormat : kTrackObjectIdsFormat);
    FillList(list, values);
    // Starting from S_FALSE means that a selection with neither bit set copies nothing and leaves
    // the shared clipboard alone.
    HRESULT hr = S_FALSE;
    if (kind & 1)
        hr = mix->CopyTimeRange(&list, start, end);
    else if (kind & 2)
        hr = mix->CopyTrackObjects(&list);
    // Another program (or instance) can paste what the engine now holds.
    if (hr == S_OK)
        ClipboardBridge::ForApplication().AfterEngineCopy();
}

void CTimelineFrame::DeleteTracks(const std::vector<LONG>& trackIds)
{
    CSmartPtr<IMixManager> mix = Mix();
    if (!mix || trackIds.empty())
        return;
    CItemIdList2 list(kTrackIdsFormat);
    FillList(list, trackIds);
    mix->DeleteTracks(&list);
}

void CTimelineFrame::OnDelete()
{
    CSmartPtr<IMixManager> mix = Mix();
    if (!mix)
        return;
    LONGLONG start = 0, end = 0;
    std::vector<LONG> values;
    int kind = 0;
    if (!ReadSelection(&start, &end, &values, &kind)) {
        // Without a range or object selection the command falls back to the selected tracks and
        // removes them whole.
        DeleteTracks(GetSelectedTrackIds());
        return;
    }
    CItemIdList2 list((kind & 1) ? kTrackIdsFormat : kTrackObjectIdsFormat);
    FillList(list, values);
    if (kind & 1) {
        mix->DeleteTimeRange(&list, start, end);
        m_wnd->ClearSelection();
    } else if (kind & 2) {
        mix->DeleteTrackObjects(&list);
        m_wnd->ClearSelection();
    }
}

void CTimelineFrame::OnCut()
{
    // Copying has to come first, since OnDelete removes the material and clears the selection that
    // OnCopy reads.
    OnCopy();
    OnDelete();
}

void CTimelineFrame::OnPaste()
{
    CSmartPtr<IMixManager> mix = Mix();
    if (!mix)
        return;
    ClipboardBridge::ForApplication().BeforeEnginePaste();
    // The cursor is checked here because GetEditCursorTime would give 0 without one, and the paste
    // would then go to that time.
    if (mix->CanPasteTrackObjects() != S_OK || !m_ctrl.EditCursor()->m_state)
        return;
    CItemIdList2 tracks(kTrackIdsFormat);
    FillList(tracks, GetSelectedTrackIds());
    mix->PasteTrackObjects(&tracks, GetEditCursorTime());
    SnapCursorToGrid();
}

void CTimelineFrame::OnReverse()
{
    CSmartPtr<IMixManager> mix = Mix();
    if (!mix)
        return;
    LONGLONG start = 0, end = 0;
    std::vector<LONG> values;
    int kind = 0;
    if (!ReadSelection(&start, &end, &values, &kind)) {
        const std::vector<LONG> tracks = GetSelectedTrackIds();
        if (tracks.empty())
            return;
        CItemIdList2 list(kTrackIdsFormat);
        FillList(list, tracks);
        // Without a selection the selected tracks are passed with start and end both 0 in place of
        // a range.
        mix->ReverseTimeRange(&list, 0, 0);
        return;
    }
    CItemIdList2 list((kind & 1) ? kTrackIdsFormat : kTrackObjectIdsFormat);
    FillList(list, values);
    if (kind & 1)
        mix->ReverseTimeRange(&list, start, end);
    else if (kind & 2)
        mix->ReverseSegments(&list);
}

void CTimelineFrame::OnDeleteMarkers(DWORD kinds)
{
    CSmartPtr<IMixManager> mix = Mix();
    LONGLONG start = 0, end = 0;
    std::vector<LONG> values;
    int kind = 0;
    // Needs a time range; a selection made only of objects does nothing here.
    if (!mix || !ReadSelection(&start, &end, &values, &kind) || !(kind & 1))
        return;
    CItemIdList2 list(kTrackIdsFormat);
    FillList(list, values);
    mix->DeleteObjectsInRange(&list, start, end, kinds);
}

void CTimelineFrame::OnCancel()
{
    m_wnd->CancelDrag();
    // All shown tracks are dropped before the rebuild, so what the cancelled drag had changed in
    // the picture is built anew from the mix.
    RemoveStaleTracks(TRUE);
    RebuildTimeline();
}

void CTimelineFrame::OnTransition(int index)
{
    CCvEngineMgr* mgr = EngineMgr();
    const std::vector<LONG> tracks = GetSelectedTrackIds();
    if (!mgr)
        return;
    CItemIdList2 list(kTrackIdsFormat);
    FillList(list, tracks);
    mgr->ApplyTransition(&list, index);
    // Only the cue needs a track, and it takes the first selected one. ApplyTransition is called
    // even with an empty list.
    if (!tracks.empty())
        mgr->CueTransition(tracks.front());
}

void CTimelineFrame::OnBpmUp()
{
    Record(QStringLiteral("OnBpmUp"));
    // The new value goes into the edit first, because CommitMasterBpm takes no argument.
    m_bpm->SetValue(m_bpm->Value() + m_bpm->Step());
    CommitMasterBpm();
}

void CTimelineFrame::OnBpmDown()
{
    Record(QStringLiteral("OnBpmDown"));
    m_bpm->SetValue(m_bpm->Value() - m_bpm->Step());
    CommitMasterBpm();
}

// ---- context menus

QMenu* CTimelineFrame::MakeMenu(int menuId)
{
    static const MenuItem range[] = {{cmd::kEditCut, "Cu&t"},
                                     {cmd::kEditCopy, "&Copy"},
                                     {cmd::kEditPaste, "&Paste"},
                                     {tl_cmd::kReverse, "&Reverse"},
                                     {tl_cmd::kDeleteVolumeMarkers, "Delete &Volume Markers"},
                                     {tl_cmd::kDeleteTrebleMarkers, "Delete &Treble Markers"},
                                     {tl_cmd::kDeleteMidMarkers, "Delete &Midrange Markers"},
                                     {tl_cmd::kDeleteBassMarkers, "Delete &Bass Markers"},
                                     {tl_cmd::kDeleteEffectMarkers, "Delete &Effects Markers"}};
    static const MenuItem track[] = {{cmd::kEditCut, "Cu&t"},
                                     {cmd::kEditCopy, "&Copy"},
                                     {cmd::kEditPaste, "&Paste"},
                                     {cmd::kEditClear, "&Delete"},
                                     {tl_cmd::kAddVolumeMarker, "Add &Volume Marker\tV"},
                                     {tl_cmd::kAddTrebleMarker, "Add &Treble Marker\tT"},
                                     {tl_cmd::kAddMidMarker, "Add &Midrange Marker\tM"},
                                     {tl_cmd::kAddBassMarker, "Add &Bass Marker\tB"},
                                     {tl_cmd::kAddEffectMarker, "Add &Effects Parameter Marker\tE"},
                                     {tl_cmd::kAddLabelMarker, "Add &Label Marker\tL"},
                                     {tl_cmd::kAddLoopStart, "Add &Loop Start Marker\t9"},
                                     {tl_cmd::kAddLoopEnd, "Add Loo&p End Marker\t0"},
                                     {tl_cmd::kSplit, "S&plit Segment at Cursor\tS"},
                                     {tl_cmd::kReverse, "&Reverse"}};
    static const MenuItem ruler[] = {{tl_cmd::kAddTempoMarker, "&Add Tempo Marker"},
                                     {tl_cmd::kAddOriginalTempoMarker, "Add &Original Tempo Marker"}};
    static const MenuItem mark[] = {{tl_cmd::kEditRulerMark, "&Edit"}, {tl_cmd::kDeleteRulerMark, "&Delete"}};
    static const MenuItem item[] = {{tl_cmd::kEditItem, "&Edit"}, {tl_cmd::kDeleteItem, "&Delete"}};
    const MenuItem* first = nullptr;
    size_t count = 0;
    bool grayed = false;
    switch (menuId) {
    // The range menu starts with its actions disabled, and MakeTrackMenu enables them when there
    // is a selection.
    case tl_cmd::kMenuRange: first = range, count = std::size(range), grayed = true; break;
    case tl_cmd::kMenuTrack: first = track, count = std::size(track); break;
    case tl_cmd::kMenuRuler: first = ruler, count = std::size(ruler); break;
    case tl_cmd::kMenuRulerMark: first = mark, count = std::size(mark); break;
    case tl_cmd::kMenuItem: first = item, count = std::size(item); break;
    default: return nullptr;
    }
    auto* menu = new QMenu(this);
    for (size_t i = 0; i < count; ++i) {
        const QString text = QString::fromLatin1(first[i].text);
        // "Add &Volume Marker\tV" becomes the text "Add &Volume Marker" with the shortcut V. A
        // text without a tab gives -1 and is used whole.
        const int tab = text.indexOf(QLatin1Char('\t'));
        QAction* action = menu->addAction(tab < 0 ? text : text.left(tab));
        if (tab >= 0)
            action->setShortcut(QKeySequence(text.mid(tab + 1)));
        action->setData(first[i].id);
        action->setEnabled(!grayed);
        // The id is captured by value, so the action does not depend on the table or the loop once
        // the menu is open.
        connect(action, &QAction::triggered, this, [this, id = first[i].id] { OnCommand(id); });
    }
    return menu;
}

QMenu* CTimelineFrame::MakeTrackMenu(int trackValue, BOOL insideRange)
{
    CSmartPtr<IMixManager> mix = Mix();
    // Checked before the menu is made, so the null return leaves nothing to delete. A value of -1
    // needs no engine, as that menu keeps the states MakeMenu gave it.
    if (trackValue != -1 && !mix)
        return nullptr;
    QMenu* menu = MakeMenu(insideRange ? tl_cmd::kMenuRange : tl_cmd::kMenuTrack);
    if (trackValue == -1)
        return menu;
    const bool selection = m_wnd->HasSelection() != 0;
    const bool paste = mix->CanPasteTrackObjects() == S_OK;
    for (QAction* action : menu->actions()) {
        const int id = action->data().toInt();
        // Starting value for actions without a rule of their own: on outside the range, and tied
        // to the selection inside it. So Reverse is enabled in the track menu even without a
        // selection, but not in the range menu.
        bool on = !insideRange;
        if (id == cmd::kEditCut || id == cmd::kEditCopy || id == cmd::kEditClear)
            on = selection;
        else if (id == cmd::kEditPaste)
            on = paste;
        else if (insideRange)
            on = selection;
        action->setEnabled(on);
    }
    return menu;
}

// Takes over the menu and deletes it after it has run, so a runMenu replacement must neither
// delete nor keep it. A null menu is accepted, which lets callers pass on a failed MakeTrackMenu.
void CTimelineFrame::RunContextMenu(QMenu* menu, int x, int y)
{
    if (!menu)
        return;
    if (runMenu)
        runMenu(menu, QPoint(x, y));
    else
        menu->exec(QPoint(x, y));
    delete menu;
}

void CTimelineFrame::OnTrackContextMenu(int screenX, int screenY, int trackValue, BOOL insideRange)
{
    RunContextMenu(MakeTrackMenu(trackValue, insideRange), screenX, screenY);
}

void CTimelineFrame::OnItemContextMenu(int screenX, int screenY, int itemValue)
{
    // Has to be stored before the menu runs, because the chosen command reads it while the menu is
    // still being handled.
    m_contextItem = itemValue;
    RunContextMenu(MakeMenu(tl_cmd::kMenuItem), screenX, screenY);
}

void CTimelineFrame::OnRulerContextMenu(int screenX, int screenY, const CMusicTime* time, long markId)
{
    m_contextTime = time ? *time : CMusicTime();
    m_contextItem = markId;
    // A mark id of 0 stands for a bare spot on the ruler, which gets the menu for adding marks.
    RunContextMenu(MakeMenu(markId != 0 ? tl_cmd::kMenuRulerMark : tl_cmd::kMenuRuler), screenX, screenY);
}

// ---- drops

void CTimelineFrame::DragOverItems(bool catalogItems, bool control, int x, int y)
{
    // Points arrive in pane coordinates; the timeline starts at (7, 31).
    if (catalogItems) {
        // The mode is kept for the drop, which gets no key state of its own: the last drag-over
        // decides. A pane point of (107, 81) becomes (100, 50) in the timeline.
        m_dropMode = control ? 0 : 1;
        m_wnd->SetDropPosition(TRUE, m_dropMode, x - 7, y - 31);
    } else {
        m_wnd->SetDropPosition(FALSE, FALSE, x - 7, y - 31);
    }
}

void CTimelineFrame::DragLeave()
{
    m_wnd->ClearDropPosition();
}

BOOL CTimelineFrame::DropCatalogItems(IItemIdList* ids)
{
    BOOL done = FALSE;
    CSmartPtr<IMixManager> mix = Mix();
    LONG count = 0, id = 0;
    // The list is counted by reading until an index fails. A null list counts as 0 and is turned
    // away further down.
    while (ids && ids->GetAt(count, &id) == S_OK)
        ++count;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // 100 items pass without a question and 101 ask. With no confirmPlaylistSize set, a larger
    // drop is refused. The limit holds for overlays as well.
    const bool agreed = count <= kConfirmDropCount || (confirmPlaylistSize && confirmPlaylistSize(count));
    if (mix && ids && agreed) {
        if (m_dropMode == 1) {
            LONG tracks = 0;
            // The current track count is the insert position behind the last track. The result
            // stays FALSE here even when the insert succeeds.
            if (SUCCEEDED(mix->GetTrackCount(&tracks)))
                mix->InsertCatalogItems(ids, tracks);
        } else {
            CMusicTime at;
            int track = -1;
            // A line position of -1 means that no drop line is shown, and then nothing is
            // inserted.
            if (m_ctrl.DropLineX() != -1 && m_wnd->GetDropPosition(&track, &at, nullptr, nullptr) &&
                SUCCEEDED(mix->InsertOverlayItems(ids, &at)))
                done = TRUE;
        }
    }
    // Only now may the drop position be cleared, since the overlay branch reads it. This and the
    // cursor restore run whatever the outcome.
    m_wnd->ClearDropPosition();
    QApplication::restoreOverrideCursor();
    return done;
}

BOOL CTimelineFrame::DropPlugin(LONG pluginId)
{
    CSmartPtr<IMixManager> mix = Mix();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    int track = -1;
    CMusicTime at, start, end;
    // The result is not checked: track starts at -1, the value that stands for no track. Equal
    // start and end mean a drop without a range.
    m_wnd->GetDropPosition(&track, &at, &start, &end);
    if (mix && track == -1) {
        int instance = 0;
        CSmartPtr<IEfxManager> chain = EffectChain(*mix, -1);
        if (chain && SUCCEEDED(chain->AddEffect(int(pluginId), nullptr, &instance))) {
            chain->SetEffectState(instance, 1);
            if (EngineMgr())
                EngineMgr()->SelectTrack(-1);
            mix->Recalculate();
        }
    } else if (mix) {
        auto it = m_tracks.find(track);
        CSmartPtr<IEfxManager> chain = EffectChain(*mix, track);
        // Uses the edit copy the pane already holds for the shown track, so nothing is created or
        // released here, unlike in AddMarkerToTrack.
        CTrackInfo* copy = it != m_tracks.end() ? it->second->Copy() : nullptr;
        int instance = 0;
        const bool ranged = start != end;
        if (copy && chain && SUCCEEDED(chain->AddEffect(int(pluginId), nullptr, &instance))) {
            // A ranged drop starts switched off and is switched on only between its edges.
            chain->SetEffectState(instance, ranged ? 0 : 1);
            ITrackEditItem* edit = copy;
            if (ranged) {
                const struct {
                    const CMusicTime* time;
                    float value;
                } points[] = {{&start, 0.0f}, {&start, 1.0f}, {&end, 1.0f}, {&end, 0.0f}};
                // Two markers at each edge make the switch jump instead of glide. For a range from
                // 4 to 8 they are 0 and 1 at 4, then 1 and 0 at 8. A marker that cannot be added
                // is skipped and the others still go in.
                for (const auto& p : points) {
                    ITrackMarker* added = nullptr;
                    if (FAILED(edit->AddMarker(ToMixTime(*p.time), kKindEffect, &added)) || !added)
                        continue;
                    CSmartPtr<ITrackMarker> marker(added);
                    marker->SetValue(TRACKMARKER_VALUE_EFFECT, p.value);
                    marker->SetParam(TRACKMARKER_PARAM_LOW12, kEffectSwitchParameter);
                    marker->SetParam(TRACKMARKER_PARAM_HIGH20, instance);
                }
            }
            // Emptied first, so that the set holds just this copy when OnEditsDone runs.
            m_edits.clear();
            LONG editId = -1;
            edit->GetEditId(&editId);
            m_edits.insert(editId);
            OnEditsDone();
            if (EngineMgr())
                EngineMgr()->SelectTrack(track);
        }
    }
    m_wnd->ClearDropPosition();
    QApplication::restoreOverrideCursor();
    return FALSE;
}

DROPEFFECT CTimelineFrame::OnDragEnter(QWidget* window, const QMimeData* data, DWORD keyState, QPoint point)
{
    return OnDragOver(window, data, keyState, point);
}

DROPEFFECT CTimelineFrame::OnDragOver(QWidget*, const QMimeData* data, DWORD keyState, QPoint point)
{
    // Library items are tested before plug-ins, in the same order as in OnDrop, so data in both
    // formats gets the same treatment while dragging and on the drop.
    if (CItemIdList2(kCatalogItemIdsFormat).IsAvailable(data)) {
        DragOverItems(true, (keyState & MK_CONTROL) != 0, point.x(), point.y());
        return DROPEFFECT_COPY;
    }
    if (CItemIdList2(kPluginCatIdsFormat).IsAvailable(data)) {
        DragOverItems(false, false, point.x(), point.y());
        return DROPEFFECT_COPY;
    }
    return DROPEFFECT_NONE;
}

BOOL CTimelineFrame::OnDrop(QWidget*, const QMimeData* data, DROPEFFECT, QPoint)
{
    CItemIdList2 items(kCatalogItemIdsFormat);
    if (items.IsAvailable(data)) {
        if (!items.ReadFrom(data)) {
            // The drop handlers clear the drop mark themselves, so it is cleared here only on the
            // paths that reach neither of them.
            DragLeave();
            return FALSE;
        }
        return DropCatalogItems(&items);
    }
    CItemIdList2 plugins(kPluginCatIdsFormat);
    // Only the first plug-in of the list is used. The drop point is ignored, because the timeline
    // still holds the position from the last drag-over.
    if (plugins.ReadFrom(data) && plugins.GetCount() > 0)
        return DropPlugin(plugins.GetIds().front());
    DragLeave();
    return FALSE;
}

void CTimelineFrame::OnDragLeave(QWidget*)
{
    DragLeave();
}

DROPEFFECT CTimelineFrame::OnDragScroll(QWidget*, DWORD, QPoint)
{
    return DROPEFFECT_NONE;
}
