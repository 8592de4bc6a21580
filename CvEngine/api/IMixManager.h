// The mix manager's interface: every edit of the mix, the transport of the live performance,
// undo, tweaks and transitions, strips and effects, export, and the settings the mix keeps.
// The front end reaches it with QueryInterface for IID_IMixManager on the engine object; engine
// parts reach the mix manager object itself with IID_CMixManager (answered as this interface,
// AddRef'd) for the engine-internal operations at the end.
//
// Conventions of every operation:
// - UI thread only; the mix manager takes no lock of its own.
// - S_OK when done, S_FALSE when there was nothing to do or the answer is no, E_FAIL when a
//   needed object (main play manager, track, catalog, stream) is missing, E_POINTER or
//   E_INVALIDARG for a NULL out where the operation needs one.
// - Playlist positions ("index") count from the first unperformed track: while performed
//   tracks are hidden the performed count is added to reach the index in the mix.
// - Tracks are named by their track id (-1: outside the mix), edit copies by their edit id,
//   library items by their catalog id; id lists arrive as IItemIdList (read from index 0
//   while GetAt answers S_OK).
// - Times are microseconds on the mix timeline.
// - Operations whose behaviour is not built yet answer E_NOTIMPL and change nothing.
//
// The order of the operations is the interface's layout, which outside modules rely on: new
// operations are only ever added at the end.
#pragma once

#include "CCVString.h"
#include "CSmartPtr.h"
#include "Unknown.h"
#include "WinTypes.h"

class CMusicTime;
class CTrackInfo;
class CTrackTemplate;
class IBstrList;
class IBurnCdr;
class IItemIdList;
class IMusicTime;
class IProgressStatus;
class ITrackEditItem;
class ITrackTemplate;
struct PLAYER_EXPORTSETTINGS;
struct TRACKINFO_SETTINGS;

// {C2787037-B843-4237-9465-F53FF3D88470}
constexpr IID IID_IMixManager = {0xC2787037, 0xB843, 0x4237, {0x94, 0x65, 0xF5, 0x3F, 0xF3, 0xD8, 0x84, 0x70}};
// {88C69BAB-BD40-4C82-B98D-2AAEA6581598}: the mix manager object itself, for engine code.
constexpr IID IID_CMixManager = {0x88C69BAB, 0xBD40, 0x4C82, {0xB9, 0x8D, 0x2A, 0xAE, 0xA6, 0x58, 0x15, 0x98}};

class IMixManager : public IUnknown {
public:
    // ---- the playlist: tracks, positions and ids ----

    // Tracks in the mix minus the performed count.
    virtual HRESULT GetTrackCount(LONG* count) = 0;
    // A new copy (the caller's reference) of the track at the playlist position, marked
    // performed when it is a shown performed track.
    virtual HRESULT GetPlaylistTrack(LONG index, CTrackInfo** track) = 0;
    // A new copy of the track at the playlist position.
    virtual HRESULT GetTrackAt(LONG index, CTrackInfo** track) = 0;
    // All tracks of the mix.
    virtual HRESULT GetTotalTrackCount(LONG* count) = 0;
    // The live track object (AddRef'd), from the preview list first when asked.
    virtual HRESULT FindTrack(LONG trackId, CTrackInfo** track, BOOL previewFirst) = 0;
    // A new track of each library item, in order, before the track at the position (the
    // track count appends them).
    virtual HRESULT InsertCatalogItems(IItemIdList* catalogIds, LONG position) = 0;
    virtual HRESULT MoveTracks(IItemIdList* trackIds, LONG position) = 0;
    // New tracks for files and folders (folders are walked for music files).
    virtual HRESULT InsertFiles(IBstrList* paths, LONG position) = 0;

    // ---- transport ----

    // Starts the transition into the next track now.
    virtual HRESULT MixNow(BOOL mainStream) = 0;
    // Fades out and stops before the next track.
    virtual HRESULT StopAndCueNext() = 0;
    // A slot without an operation: E_NOTIMPL.
    virtual HRESULT ReservedTransport() = 0;
    // S_OK when MixNow applies.
    virtual HRESULT CanMixNow(BOOL mainStream) = 0;
    // S_OK while the main stream plays (both operations).
    virtual HRESULT IsPlaying() = 0;
    virtual HRESULT IsMixPlaying() = 0;

    // ---- clipboard and deletion ----

    virtual HRESULT PasteTracks(LONG position) = 0;
    // S_OK when the clipboard holds tracks.
    virtual HRESULT CanPasteTracks() = 0;
    virtual HRESULT CopyTracks(IItemIdList* trackIds) = 0;
    // Removes the tracks with their sound effects.
    virtual HRESULT DeleteTracks(IItemIdList* trackIds) = 0;

    // ---- lengths, positions and track kinds ----

    virtual HRESULT GetMixLength(LONGLONG* length) = 0;
    // The position of the stream that plays.
    virtual HRESULT GetPlayPosition(LONGLONG* position) = 0;
    // S_OK when every named track is an analysed primary track.
    virtual HRESULT CanAdjustTracks(IItemIdList* trackIds) = 0;
    // S_OK when the first named track is primary.
    virtual HRESULT IsPrimaryTrack(IItemIdList* trackIds) = 0;
    // The next track of the live performance.
    virtual HRESULT SetAsNextPerformanceTrack(IItemIdList* trackIds) = 0;
    // S_OK when any named track is primary / an overlay.
    virtual HRESULT ContainsPrimaryTrack(IItemIdList* trackIds) = 0;
    virtual HRESULT ContainsOverlayTrack(IItemIdList* trackIds) = 0;
    // Overlays become primary tracks / primary tracks become overlays.
    virtual HRESULT MakePrimaryTracks(IItemIdList* trackIds) = 0;
    virtual HRESULT MakeOverlayTracks(IItemIdList* trackIds) = 0;
    // NULL: every track.
    virtual HRESULT SortTracksByTempo(IItemIdList* trackIds, BOOL ascending) = 0;
    // S_OK when at least two tracks take part.
    virtual HRESULT CanSortTracks(IItemIdList* trackIds) = 0;
    virtual HRESULT ShuffleTracks(IItemIdList* trackIds) = 0;
    virtual HRESULT CanShuffleTracks(IItemIdList* trackIds) = 0;
    // S_OK when the mix holds the track / a track refers to the library item.
    virtual HRESULT ContainsTrack(LONG trackId) = 0;
    virtual HRESULT ContainsCatalogItem(LONG catalogId) = 0;
    virtual HRESULT GetTrackIdAt(LONG index, LONG* trackId) = 0;

    // ---- edit copies ----

    // S_OK when an uncommitted edit copy equals its track.
    virtual HRESULT IsEditTrackUnchanged(LONG editId, LONG index) = 0;
    // A new edit copy of the track (the caller's reference; give it back with
    // ReleaseEditTrack).
    virtual HRESULT CreateEditTrack(LONG trackId, CTrackInfo** copy) = 0;
    virtual HRESULT ReleaseEditTrack(ITrackEditItem* copy) = 0;
    // Where the performed part of the mix ends.
    virtual HRESULT GetPerformedEndTime(LONGLONG* time) = 0;
    // Edit copies into their tracks, with or without an undo step. S_FALSE; E_INVALIDARG when a
    // copy with a marker further than kMarkerReachUs outside its file was left uncommitted.
    virtual HRESULT CommitEditTracks(IItemIdList* editIds, BOOL recordUndo) = 0;
    virtual HRESULT SetShowPerformedTracks(BOOL show) = 0;
    // S_OK when performed tracks are shown, S_FALSE otherwise.
    virtual HRESULT GetShowPerformedTracks() = 0;
    // Splits the tracks' segments at a mix time.
    virtual HRESULT SplitAtTime(IItemIdList* trackIds, LONGLONG time) = 0;

    // ---- undo ----

    virtual HRESULT CanUndo() = 0;
    virtual HRESULT CanRedo() = 0;
    virtual HRESULT Undo() = 0;
    virtual HRESULT Redo() = 0;

    // ---- track objects and time ranges ----

    virtual HRESULT CopyTrackObjects(IItemIdList* objectIds) = 0;
    virtual HRESULT DeleteTrackObjects(IItemIdList* objectIds) = 0;
    virtual HRESULT PasteTrackObjects(IItemIdList* trackIds, LONGLONG time) = 0;
    // S_OK when the clipboard holds track objects.
    virtual HRESULT CanPasteTrackObjects() = 0;
    virtual HRESULT CopyTimeRange(IItemIdList* trackIds, LONGLONG start, LONGLONG end) = 0;
    virtual HRESULT DeleteTimeRange(IItemIdList* trackIds, LONGLONG start, LONGLONG end) = 0;
    virtual HRESULT DeleteObjectsInRange(IItemIdList* trackIds, LONGLONG start, LONGLONG end, DWORD kinds) = 0;
    virtual HRESULT DeleteEffectAutomation(IItemIdList* trackIds, LONG effectId, LONG parameterIndex) = 0;

    // ---- play managers ----

    // S_FALSE with a main play manager, else E_FAIL.
    virtual HRESULT HasMainPlayManager() = 0;
    // No effect; S_OK.
    virtual HRESULT TouchPlayManagers() = 0;
    // Library items as overlays at a music time.
    virtual HRESULT InsertOverlayItems(IItemIdList* catalogIds, const CMusicTime* time) = 0;
    // The number 1 when more than one play manager exists, else 0: a count used as a
    // boolean, not an HRESULT.
    virtual LONG HasPreviewPlayManager() = 0;

    // ---- analysis, playlist rows and segments ----

    // Applies new analysis results / a changed tempo of the library item to its tracks.
    virtual HRESULT RefreshCatalogItemAnalysis(LONG catalogId) = 0;
    virtual HRESULT RefreshCatalogItemTempo(LONG catalogId) = 0;
    // One playlist row.
    virtual HRESULT GetPlaylistEntry(LONG index, LONG* trackId, DWORD* flags, LONG* value) = 0;
    virtual HRESULT ReverseTimeRange(IItemIdList* trackIds, LONGLONG start, LONGLONG end) = 0;
    virtual HRESULT ReverseSegments(IItemIdList* trackIds) = 0;
    // The track's settings record (the caller sets its size field).
    virtual HRESULT GetTrackSettings(LONG trackId, TRACKINFO_SETTINGS* settings) = 0;
    // Writes an undo snapshot (S_FALSE while a recalculation runs).
    virtual HRESULT SaveUndoSnapshot(BOOL setModified) = 0;
    // The track playing at a time and its playlist position.
    virtual HRESULT FindTrackAtTime(LONGLONG time, LONG* trackId, LONG* index) = 0;
    // S_OK when the list is not empty.
    virtual HRESULT HasTracks(IItemIdList* trackIds) = 0;

    // ---- tweaks (saved track presets) ----

    // A slot without an operation: E_NOTIMPL.
    virtual HRESULT ReservedTweak() = 0;
    virtual HRESULT GetTweakNames(IItemIdList* trackIds, IBstrList* names) = 0;
    virtual HRESULT LoadTweak(LONG trackId, LONG tweakId) = 0;
    virtual HRESULT LoadTweakByName(const CCVString& name, IItemIdList* trackIds) = 0;
    virtual HRESULT SaveTweak(LONG trackId, LONG tweakId) = 0;
    virtual HRESULT SaveTweakAs(LONG trackId, const CCVString& name, LONG* tweakId) = 0;
    virtual HRESULT QuickSaveTweak(const CCVString& name, IItemIdList* trackIds, BOOL makeDefault) = 0;
    // The track's key name with its key adjustment, in one of two notations.
    virtual HRESULT GetTrackKeyName(LONG trackId, short notation, CCVString* name) = 0;
    // A pause transition after the last primary track.
    virtual HRESULT PauseAfterLastTrack() = 0;

    // ---- talk-over, export and burning ----

    // The "Talk Over Attenuation" setting in dB.
    virtual HRESULT GetTalkOverAttenuation(float* dB) = 0;
    // Sets the main play manager's talk-over level and the setting.
    virtual HRESULT SetTalkOverAttenuation(float dB) = 0;
    // Renders the mix to a file; *progress (AddRef'd) follows the export.
    virtual HRESULT ExportMix(const CCVString& path, const PLAYER_EXPORTSETTINGS* settings,
                              IProgressStatus** progress) = 0;
    // Ends an export or a burn.
    virtual HRESULT EndExport() = 0;
    // Burns the mix to CD; *burner (AddRef'd) is the CD writer.
    virtual HRESULT BurnCd(IBurnCdr** burner) = 0;

    // ---- transitions ----

    virtual HRESULT ApplyTransition(IItemIdList* trackIds, LONG index) = 0;
    virtual HRESULT GetTrackTransition(LONG trackId, CCVString* name, LONG* index, LONG* flags) = 0;
    virtual HRESULT GetTransitionName(LONG index, CCVString* name) = 0;
    virtual HRESULT GetTransitionCount(LONG* count) = 0;
    // The default template and its setting.
    virtual HRESULT SetDefaultTransition(LONG index) = 0;

    // ---- folders, sound effects and library items ----

    // The engine's per-user data folder. S_OK.
    virtual HRESULT GetEngineDataFolder(CCVString* folder) = 0;
    virtual HRESULT GetSoundEffect(LONG index, CCVString* name, LONG* catalogId) = 0;
    // The sound effect after a primary track.
    virtual HRESULT GetTrackSoundEffect(LONG trackId, CCVString* name, LONG* catalogId) = 0;
    virtual HRESULT SetTrackSoundEffect(IItemIdList* trackIds, LONG catalogId) = 0;
    // Removes the items' tracks from the mix, then the items from the library.
    virtual HRESULT RemoveCatalogItems(IItemIdList* catalogIds, BOOL deleteMusicFiles) = 0;
    // Mix span and ids of a playlist row.
    virtual HRESULT GetTrackSpan(LONG index, LONGLONG* start, LONGLONG* end, LONG* trackId, LONG* catalogId) = 0;
    // A new track from a time range.
    virtual HRESULT CreateTrackFromRange(IItemIdList* trackIds, LONGLONG start, LONGLONG end) = 0;

    // ---- current track, templates and preview ----

    virtual HRESULT SetCurrentTrack(LONG trackId, BOOL notify, BOOL selected) = 0;
    // S_FALSE when there is none.
    virtual HRESULT GetCurrentTrack(LONG* trackId) = 0;
    // The working template of a track (the caller's reference).
    virtual HRESULT BeginTrackTemplate(LONG trackId, CTrackTemplate** trackTemplate) = 0;
    virtual HRESULT CommitTrackTemplate(ITrackTemplate* trackTemplate) = 0;
    virtual HRESULT ResetTracksFromAnalysis(IItemIdList* trackIds) = 0;
    // Plays the working template in the preview stream.
    virtual HRESULT PreviewTrackTemplate(LONG trackId, LONGLONG time) = 0;
    virtual HRESULT StopPreview() = 0;
    virtual HRESULT GetTrackCursor(LONGLONG* time) = 0;
    virtual HRESULT SetTrackCursor(LONGLONG time) = 0;

    // ---- strips, tempo and overlays ----

    // The number of timeline strips. S_OK.
    virtual HRESULT GetStripCount(LONG* count) = 0;
    // The count clamped to 2..8 and written to "Number of Strips in the Timeline". S_OK.
    virtual HRESULT SetStripCount(LONG count) = 0;
    // A knob's level at the play position.
    virtual HRESULT SetStripLevelAtPlayPosition(DWORD flags, LONG strip, LONG control, float value, LONG relative) = 0;
    // Loops the strip's track at the play position; NULL stops.
    virtual HRESULT SetStripLooping(LONG strip, IMusicTime* length) = 0;
    // The master tempo at a time.
    virtual HRESULT GetTempoAt(LONGLONG time, float* bpm) = 0;
    virtual HRESULT SetTempoAt(LONGLONG time, float bpm) = 0;
    // Nudges by 5000 us steps.
    virtual HRESULT NudgePlayPosition(LONG steps) = 0;
    // Moves the play position or cursor by a music time.
    virtual HRESULT Jog(IMusicTime* amount, BOOL previewStream) = 0;
    virtual HRESULT SetOverlayBeatSync(IItemIdList* trackIds, BOOL sync) = 0;
    // Overlay slots 1..16.
    virtual HRESULT SetOverlaySlot(LONG slot, LONG catalogId) = 0;
    virtual HRESULT TriggerOverlay(LONG slot) = 0;
    virtual HRESULT GetOverlaySlot(LONG slot, BOOL* assigned, BOOL* active) = 0;
    // The effect plug-in folder ("VST Directory", default the program folder). S_OK.
    virtual HRESULT GetVstDirectory(CCVString* folder) = 0;
    // Writes the setting, makes the effect host rescan and posts UIUPDATE_VST_DIRECTORY. S_OK.
    virtual HRESULT SetVstDirectory(const CCVString& folder) = 0;
    virtual HRESULT ToggleStripSolo(LONG strip) = 0;
    virtual HRESULT GetStripState(LONG strip, LONG* solo, LONG* mute, LONG* audible) = 0;
    virtual HRESULT GetMasterVolume(float* dB) = 0;
    virtual HRESULT SetMasterVolume(float dB) = 0;
    virtual HRESULT SetLoopMarkers(LONGLONG start, LONGLONG end, DWORD flags, IItemIdList* trackIds) = 0;
    virtual HRESULT DropLoopMarker(LONG strip, BOOL start) = 0;

    // ---- effects, recalculation and automation ----

    // A track's effect manager, or the global one (IEfxManager, AddRef'd).
    virtual HRESULT GetEffectChain(LONG trackId, void** effectManager) = 0;
    // Recalculates the mix with an undo step.
    virtual HRESULT Recalculate() = 0;
    virtual HRESULT SetAutomationLane(LONG trackId, LONG effectId, LONG parameterIndex) = 0;
    virtual HRESULT DeleteEffectAutomationAll(LONG trackId, LONG effectId) = 0;
    // Recalculates the mix without an undo step.
    virtual HRESULT Refresh() = 0;
    virtual HRESULT GetAutoSetBeatmixTempo(BYTE* on) = 0;
    virtual HRESULT SetAutoSetBeatmixTempo(BOOL on) = 0;
    virtual HRESULT AdjustEffectParameter(LONG trackId, LONG effectId, LONG parameterIndex, float value,
                                          LONG relativePercent) = 0;
    // The cue volume in dB, added to the preview stream's master gain.
    virtual HRESULT GetCueVolume(float* dB) = 0;
    virtual HRESULT SetCueVolume(float dB) = 0;
    // Moves an intro / outro anchor by snap steps.
    virtual HRESULT AdjustIntro(LONG steps) = 0;
    virtual HRESULT AdjustOutro(LONG steps) = 0;
    // Resets the MIDI controller's lamps and displays: E_FAIL without a main play manager.
    virtual HRESULT ResetMidiFeedback() = 0;

    // ---- engine-internal operations (reached through IID_CMixManager) ----

    // The library previewer: refills the preview list with one new track of the library item,
    // placed so that playback starts at startFraction of its play range, writes that range to
    // *rangeStart and *rangeEnd and starts the preview, except while the stream plays normally
    // (the track is then placed at the play position and nothing is started). S_OK, also for
    // an unknown item (nothing changes); E_FAIL when the catalog cannot be reached.
    virtual HRESULT PreviewCatalogItem(ULONG catalogId, float startFraction, LONGLONG* rangeStart,
                                       LONGLONG* rangeEnd) = 0;
    // S_OK after emptying the preview list and rebuilding; S_FALSE when it was already empty.
    virtual HRESULT ClearPreviewList() = 0;
    // The item whose file the proxy-file worker prepares first (-1: none). S_OK.
    virtual HRESULT SetPreviewTrack(LONG id) = 0;
    // The player after it applied a new output configuration: the preview play managers are
    // removed, then UIUPDATE_PREVIEW_STREAM_REMOVED and UIUPDATE_OUTPUTS_CONFIGURED are
    // posted. TRUE.
    virtual BOOL OnOutputsConfigured() = 0;

protected:
    ~IMixManager() = default;
};

// Holds the mix manager object for one use; Release gives it back and empties the holder.
using CMixManagerHolder = CSmartPtr<IMixManager>;

// Empties *holder, then asks object (the engine or any engine part) for the mix manager object
// itself (IID_CMixManager): the holder then holds it, or nothing when object is NULL or there
// is no mix manager.
inline void QueryMixManager(IUnknown* object, CMixManagerHolder* holder)
{
    if (holder == nullptr)
        return;
    holder->Release();
    void* mix = nullptr;
    if (object != nullptr && SUCCEEDED(object->QueryInterface(IID_CMixManager, &mix)) && mix != nullptr)
        *holder = CMixManagerHolder(static_cast<IMixManager*>(mix));
}
