// A stand-in for the mix manager in tests of the parts that call it (the recorder, the
// previewer, the player): every operation answers "not built" (E_NOTIMPL, 0 or FALSE) until a
// test's class overrides the ones it needs. The IUnknown part is left to the test's class.
#pragma once

#include "IMixManager.h"

// Gives a test's class a body for a wide interface, so that it writes just the operations its
// subject calls. The bodies here hold no state, ignore their arguments and leave output pointers
// unwritten, so calls may come in any order and one call cannot affect the next. Nothing is logged
// either: a call that reaches a default here leaves no trace beyond its return value, and a test
// that wants to see it must override the method and record it. The override keywords tie the
// signatures to IMixManager, so a changed signature there stops the build here.
class CMixManagerStandIn : public IMixManager {
public:
    // The count is not set to zero on this path: a caller's variable holding 5 still holds 5 after
    // the call. Code under test must check the result before it reads the output, and an override
    // that returns S_OK has to store the value itself.
    HRESULT GetTrackCount(LONG*) override { return E_NOTIMPL; }
    HRESULT GetPlaylistTrack(LONG, CTrackInfo**) override { return E_NOTIMPL; }
    HRESULT GetTrackAt(LONG, CTrackInfo**) override { return E_NOTIMPL; }
    HRESULT GetTotalTrackCount(LONG*) override { return E_NOTIMPL; }
    // No track pointer is stored, not even null. A caller that starts from an uninitialised
    // pointer and ignores the result would go on to use garbage.
    HRESULT FindTrack(LONG, CTrackInfo**, BOOL) override { return E_NOTIMPL; }
    HRESULT InsertCatalogItems(IItemIdList*, LONG) override { return E_NOTIMPL; }
    HRESULT MoveTracks(IItemIdList*, LONG) override { return E_NOTIMPL; }
    HRESULT InsertFiles(IBstrList*, LONG) override { return E_NOTIMPL; }
    HRESULT MixNow(BOOL) override { return E_NOTIMPL; }
    HRESULT StopAndCueNext() override { return E_NOTIMPL; }
    HRESULT ReservedTransport() override { return E_NOTIMPL; }
    // For a question answered through the HRESULT, the default is an error and not a plain no.
    // E_NOTIMPL is 0x80004001, which is negative, so SUCCEEDED is false and a comparison with S_OK
    // or with S_FALSE fails too. It is nonzero, though, so a bare truth test would take it for
    // yes. A test that needs a definite answer has to override the method.
    HRESULT CanMixNow(BOOL) override { return E_NOTIMPL; }
    HRESULT IsPlaying() override { return E_NOTIMPL; }
    HRESULT IsMixPlaying() override { return E_NOTIMPL; }
    HRESULT PasteTracks(LONG) override { return E_NOTIMPL; }
    HRESULT CanPasteTracks() override { return E_NOTIMPL; }
    HRESULT CopyTracks(IItemIdList*) override { return E_NOTIMPL; }
    HRESULT DeleteTracks(IItemIdList*) override { return E_NOTIMPL; }
    HRESULT GetMixLength(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetPlayPosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT CanAdjustTracks(IItemIdList*) override { return E_NOTIMPL; }
    HRESULT IsPrimaryTrack(IItemIdList*) override { return E_NOTIMPL; }
    HRESULT SetAsNextPerformanceTrack(IItemIdList*) override { return E_NOTIMPL; }
    HRESULT ContainsPrimaryTrack(IItemIdList*) override { return E_NOTIMPL; }
    HRESULT ContainsOverlayTrack(IItemIdList*) override { return E_NOTIMPL; }
    HRESULT MakePrimaryTracks(IItemIdList*) override { return E_NOTIMPL; }
    HRESULT MakeOverlayTracks(IItemIdList*) override { return E_NOTIMPL; }
    HRESULT SortTracksByTempo(IItemIdList*, BOOL) override { return E_NOTIMPL; }
    HRESULT CanSortTracks(IItemIdList*) override { return E_NOTIMPL; }
    HRESULT ShuffleTracks(IItemIdList*) override { return E_NOTIMPL; }
    HRESULT CanShuffleTracks(IItemIdList*) override { return E_NOTIMPL; }
    HRESULT ContainsTrack(LONG) override { return E_NOTIMPL; }
    HRESULT ContainsCatalogItem(LONG) override { return E_NOTIMPL; }
    HRESULT GetTrackIdAt(LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT IsEditTrackUnchanged(LONG, LONG) override { return E_NOTIMPL; }
    // Nothing is created here, so there is nothing to hand back. A test that overrides this one to
    // supply a track should look at ReleaseEditTrack as well, because the default there ignores
    // its argument and leaves the item exactly as it was.
    HRESULT CreateEditTrack(LONG, CTrackInfo**) override { return E_NOTIMPL; }
    HRESULT ReleaseEditTrack(ITrackEditItem*) override { return E_NOTIMPL; }
    HRESULT GetPerformedEndTime(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT CommitEditTracks(IItemIdList*, BOOL) override { return E_NOTIMPL; }
    HRESULT SetShowPerformedTracks(BOOL) override { return E_NOTIMPL; }
    // There is no output parameter, so the setting can be reported just through the HRESULT. The
    // default matches neither S_OK nor S_FALSE, and it is the same whatever SetShowPerformedTracks
    // was given before.
    HRESULT GetShowPerformedTracks() override { return E_NOTIMPL; }
    HRESULT SplitAtTime(IItemIdList*, LONGLONG) override { return E_NOTIMPL; }
    HRESULT CanUndo() override { return E_NOTIMPL; }
    HRESULT CanRedo() override { return E_NOTIMPL; }
    HRESULT Undo() override { return E_NOTIMPL; }
    HRESULT Redo() override { return E_NOTIMPL; }
    HRESULT CopyTrackObjects(IItemIdList*) override { return E_NOTIMPL; }
    HRESULT DeleteTrackObjects(IItemIdList*) override { return E_NOTIMPL; }
    HRESULT PasteTrackObjects(IItemIdList*, LONGLONG) override { return E_NOTIMPL; }
    HRESULT CanPasteTrackObjects() override { return E_NOTIMPL; }
    HRESULT CopyTimeRange(IItemIdList*, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT DeleteTimeRange(IItemIdList*, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT DeleteObjectsInRange(IItemIdList*, LONGLONG, LONGLONG, DWORD) override { return E_NOTIMPL; }
    HRESULT DeleteEffectAutomation(IItemIdList*, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT HasMainPlayManager() override { return E_NOTIMPL; }
    HRESULT TouchPlayManagers() override { return E_NOTIMPL; }
    HRESULT InsertOverlayItems(IItemIdList*, const CMusicTime*) override { return E_NOTIMPL; }
    // Returns a LONG and not an HRESULT, hence 0: E_NOTIMPL is nonzero and would read as true in a
    // condition.
    LONG HasPreviewPlayManager() override { return 0; }
    HRESULT RefreshCatalogItemAnalysis(LONG) override { return E_NOTIMPL; }
    HRESULT RefreshCatalogItemTempo(LONG) override { return E_NOTIMPL; }
    HRESULT GetPlaylistEntry(LONG, LONG*, DWORD*, LONG*) override { return E_NOTIMPL; }
    HRESULT ReverseTimeRange(IItemIdList*, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT ReverseSegments(IItemIdList*) override { return E_NOTIMPL; }
    HRESULT GetTrackSettings(LONG, TRACKINFO_SETTINGS*) override { return E_NOTIMPL; }
    HRESULT SaveUndoSnapshot(BOOL) override { return E_NOTIMPL; }
    HRESULT FindTrackAtTime(LONGLONG, LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT HasTracks(IItemIdList*) override { return E_NOTIMPL; }
    HRESULT ReservedTweak() override { return E_NOTIMPL; }
    HRESULT GetTweakNames(IItemIdList*, IBstrList*) override { return E_NOTIMPL; }
    HRESULT LoadTweak(LONG, LONG) override { return E_NOTIMPL; }
    HRESULT LoadTweakByName(const CCVString&, IItemIdList*) override { return E_NOTIMPL; }
    HRESULT SaveTweak(LONG, LONG) override { return E_NOTIMPL; }
    HRESULT SaveTweakAs(LONG, const CCVString&, LONG*) override { return E_NOTIMPL; }
    HRESULT QuickSaveTweak(const CCVString&, IItemIdList*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetTrackKeyName(LONG, short, CCVString*) override { return E_NOTIMPL; }
    HRESULT PauseAfterLastTrack() override { return E_NOTIMPL; }
    HRESULT GetTalkOverAttenuation(float*) override { return E_NOTIMPL; }
    // The value is dropped. After SetTalkOverAttenuation(0.5f) the getter still fails and leaves
    // the caller's float alone, so a test that needs a round trip overrides both and keeps the
    // value in a field of its own. The same holds for the other setter and getter pairs below.
    HRESULT SetTalkOverAttenuation(float) override { return E_NOTIMPL; }
    // The progress object is not supplied and its pointer is left unwritten, so a caller may poll
    // or release it only after a successful result.
    HRESULT ExportMix(const CCVString&, const PLAYER_EXPORTSETTINGS*, IProgressStatus**) override { return E_NOTIMPL; }
    HRESULT EndExport() override { return E_NOTIMPL; }
    HRESULT BurnCd(IBurnCdr**) override { return E_NOTIMPL; }
    HRESULT ApplyTransition(IItemIdList*, LONG) override { return E_NOTIMPL; }
    HRESULT GetTrackTransition(LONG, CCVString*, LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetTransitionName(LONG, CCVString*) override { return E_NOTIMPL; }
    HRESULT GetTransitionCount(LONG*) override { return E_NOTIMPL; }
    HRESULT SetDefaultTransition(LONG) override { return E_NOTIMPL; }
    HRESULT GetEngineDataFolder(CCVString*) override { return E_NOTIMPL; }
    HRESULT GetSoundEffect(LONG, CCVString*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetTrackSoundEffect(LONG, CCVString*, LONG*) override { return E_NOTIMPL; }
    HRESULT SetTrackSoundEffect(IItemIdList*, LONG) override { return E_NOTIMPL; }
    HRESULT RemoveCatalogItems(IItemIdList*, BOOL) override { return E_NOTIMPL; }
    // Four outputs belong to one result. An override that returns S_OK should fill each one the
    // caller passes, since those it skips keep their earlier contents.
    HRESULT GetTrackSpan(LONG, LONGLONG*, LONGLONG*, LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT CreateTrackFromRange(IItemIdList*, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT SetCurrentTrack(LONG, BOOL, BOOL) override { return E_NOTIMPL; }
    HRESULT GetCurrentTrack(LONG*) override { return E_NOTIMPL; }
    HRESULT BeginTrackTemplate(LONG, CTrackTemplate**) override { return E_NOTIMPL; }
    // The template is neither read nor released here, so its references stay as the caller left
    // them.
    HRESULT CommitTrackTemplate(ITrackTemplate*) override { return E_NOTIMPL; }
    HRESULT ResetTracksFromAnalysis(IItemIdList*) override { return E_NOTIMPL; }
    HRESULT PreviewTrackTemplate(LONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT StopPreview() override { return E_NOTIMPL; }
    HRESULT GetTrackCursor(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT SetTrackCursor(LONGLONG) override { return E_NOTIMPL; }
    HRESULT GetStripCount(LONG*) override { return E_NOTIMPL; }
    HRESULT SetStripCount(LONG) override { return E_NOTIMPL; }
    HRESULT SetStripLevelAtPlayPosition(DWORD, LONG, LONG, float, LONG) override { return E_NOTIMPL; }
    HRESULT SetStripLooping(LONG, IMusicTime*) override { return E_NOTIMPL; }
    HRESULT GetTempoAt(LONGLONG, float*) override { return E_NOTIMPL; }
    HRESULT SetTempoAt(LONGLONG, float) override { return E_NOTIMPL; }
    HRESULT NudgePlayPosition(LONG) override { return E_NOTIMPL; }
    HRESULT Jog(IMusicTime*, BOOL) override { return E_NOTIMPL; }
    HRESULT SetOverlayBeatSync(IItemIdList*, BOOL) override { return E_NOTIMPL; }
    HRESULT SetOverlaySlot(LONG, LONG) override { return E_NOTIMPL; }
    HRESULT TriggerOverlay(LONG) override { return E_NOTIMPL; }
    HRESULT GetOverlaySlot(LONG, BOOL*, BOOL*) override { return E_NOTIMPL; }
    HRESULT GetVstDirectory(CCVString*) override { return E_NOTIMPL; }
    HRESULT SetVstDirectory(const CCVString&) override { return E_NOTIMPL; }
    HRESULT ToggleStripSolo(LONG) override { return E_NOTIMPL; }
    HRESULT GetStripState(LONG, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetMasterVolume(float*) override { return E_NOTIMPL; }
    HRESULT SetMasterVolume(float) override { return E_NOTIMPL; }
    HRESULT SetLoopMarkers(LONGLONG, LONGLONG, DWORD, IItemIdList*) override { return E_NOTIMPL; }
    HRESULT DropLoopMarker(LONG, BOOL) override { return E_NOTIMPL; }
    HRESULT GetEffectChain(LONG, void**) override { return E_NOTIMPL; }
    HRESULT Recalculate() override { return E_NOTIMPL; }
    HRESULT SetAutomationLane(LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT DeleteEffectAutomationAll(LONG, LONG) override { return E_NOTIMPL; }
    HRESULT Refresh() override { return E_NOTIMPL; }
    // The output is a single BYTE, although the setter takes a BOOL. An override must store one
    // byte; writing a whole BOOL through a cast pointer would overrun the caller's variable.
    HRESULT GetAutoSetBeatmixTempo(BYTE*) override { return E_NOTIMPL; }
    HRESULT SetAutoSetBeatmixTempo(BOOL) override { return E_NOTIMPL; }
    HRESULT AdjustEffectParameter(LONG, LONG, LONG, float, LONG) override { return E_NOTIMPL; }
    HRESULT GetCueVolume(float*) override { return E_NOTIMPL; }
    HRESULT SetCueVolume(float) override { return E_NOTIMPL; }
    HRESULT AdjustIntro(LONG) override { return E_NOTIMPL; }
    HRESULT AdjustOutro(LONG) override { return E_NOTIMPL; }
    HRESULT ResetMidiFeedback() override { return E_NOTIMPL; }
    // The first parameter is a ULONG, while the other catalog calls that take one id use LONG. A
    // method in a derived class declared with LONG would hide this one instead of replacing it,
    // and calls through IMixManager would still get E_NOTIMPL. Marking it override turns that slip
    // into a compile error.
    HRESULT PreviewCatalogItem(ULONG, float, LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT ClearPreviewList() override { return E_NOTIMPL; }
    HRESULT SetPreviewTrack(LONG) override { return E_NOTIMPL; }
    // A BOOL result, so failure is FALSE; returning E_NOTIMPL here would convert to a nonzero
    // value and count as true.
    BOOL OnOutputsConfigured() override { return FALSE; }

protected:
    // Protected, so outside code can neither create a bare object of this class nor delete one
    // through a pointer to it. The test's class is destroyed as its own type, and the test decides
    // its lifetime.
    ~CMixManagerStandIn() = default;
};
