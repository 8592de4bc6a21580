// The engine part that owns the mix: the ordered track list the playlist pane shows and the
// timeline edits, the global effect chain and master gain, the play managers that play the mix
// (the main stream, role 0; a preview stream, role 1, only where the player makes one), the
// master beat map that puts every track on one musical time line, the transition templates and
// the live-performance state. Every edit goes through IMixManager and ends in RecalculateMix.
//
// States and transitions:
//   constructed (not ready: no play manager, RecalculateMix does nothing; the master beat map
//     and the effect manager exist)
//   -> Initialize (ready: one main play manager, transition templates loaded, proxy-file
//     worker running, the empty mix recalculated once)
//   -> edits and engine ticks
//   -> ShutDown (every play manager shut down, tracks released, effect manager detached from
//     the engine, proxy-file worker stopped; ticks and recalculations do nothing from here on)
//   -> final release (ShutDown again, which then does nothing; the master beat map, the
//     effect manager and the play managers are released).
//
// Threads: every operation runs on the UI thread (front-end calls and the 25 ms tick); the mix
// manager takes no lock of its own. The play managers, the proxy-file worker and the effect
// manager guard their own state.
#pragma once

#include <random>
#include <set>

#include "CCVString.h"
#include "CMasterBeatMap.h"
#include "CProxyFileMgr.h"
#include "CSmartPtr.h"
#include "CSoloMuteState.h"
#include "CTrackInfoContainer.h"
#include "CTransTemplateMgr.h"
#include "CUndoManager.h"
#include "CUnknown.h"
#include "CVectorArray.h"
#include "IEfxCallback.h"
#include "IMixManager.h"
#include "MixGlobals.h"

class CEfxManager;
class CProfResults;
class CPlayItem;
class CPlayManager;
class CPlayerOutputExportInfo;
class CTrackTemplate;
class IVideoState;

class CMixManager : public CUnknown, public IMixManager, public IEfxCallback {
public:
    // Settings.
    static constexpr const WCHAR* kSettingTalkOver = u"Talk Over Attenuation";   // dB x 100
    static constexpr const WCHAR* kSettingDefaultTransition = u"Default Transition";
    static constexpr const WCHAR* kSettingShowPerformed = u"Show Performed Tracks";
    static constexpr const WCHAR* kSettingAutoSetTempo = u"Automatically Set Beatmix Tempo";
    static constexpr const WCHAR* kSettingVstDirectory = u"VST Directory";
    static constexpr const WCHAR* kSettingStripCount = u"Number of Strips in the Timeline";
    static constexpr DWORD kDefaultTalkOver = 1200;
    static constexpr const WCHAR* kTransitionsFile = u"transitions.xml";
    // Strips of the timeline.
    static constexpr LONG kMinStrips = 2;
    static constexpr LONG kMaxStrips = 8;
    // Play-manager roles.
    static constexpr LONG kRoleMain = 0;
    static constexpr LONG kRolePreview = 1;
    // The play flags of a recalculation that only refreshes the play lists.
    static constexpr DWORD kPlayFlagsOwn = 0x10000000;
    // GetPlaylistEntry's flag for a track whose library item is a sound effect.
    static constexpr DWORD kPlaylistEntrySoundEffect = 0x80000;
    // Engine ticks between the last continuous edit and its recalculation with undo.
    static constexpr LONG kDeferredRecalcTicks = 5;
    static constexpr int kOverlaySlots = 16;
    // The MIDI feedback the reset sends: the overlay slots and strips a control surface shows.
    static constexpr LONG kMidiOverlaySlots = 6;
    static constexpr LONG kMidiStrips = 8;
    // The plug-in folder kinds handed to the effect host.
    static constexpr int kPluginFolderUser = 0;
    static constexpr int kPluginFolderProgram = 1;

    // outer: the engine (NULL: stand-alone, count 1 for the caller). Creates the master beat
    // map (aggregated with the same outer) and the effect manager (asking the outer for what it
    // does not answer itself); 2 strips; nothing else is made.
    explicit CMixManager(IUnknown* outer);
    ~CMixManager() override;

    DECLARE_CV_IUNKNOWN
    // IID_CMixManager and IID_IMixManager: this object; the transport play manager id: the
    // preview play manager, else the main one; the performance and main play manager ids: the
    // main play manager; IID_IMasterBeatMap and IID_IEfxManager: those parts. A play-manager
    // id without such a play manager, and every other id: the CUnknown answer.
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
    // The CUnknown part's release, ShutDown, then the master beat map, the effect manager and
    // the play managers are released.
    void FinalRelease() override;

    // Once, from ICvEngine::Initialize (UI thread): reads "Talk Over Attenuation", creates the
    // main play manager with that talk-over level (value / 100 dB), resets the MIDI feedback,
    // loads the transition templates from the program folder's "transitions.xml" with
    // "Default Transition" as the default, reads "Show Performed Tracks", starts the
    // proxy-file worker with the catalog, the engine's UI queue and the engine data folder,
    // reads "Automatically Set Beatmix Tempo", becomes ready and recalculates the empty mix.
    // S_OK; S_FALSE when already done; the proxy-file manager's failure when its worker cannot
    // start (the play manager stays; ShutDown stops it).
    HRESULT Initialize();
    // From ICvEngine::ShutDown and the final release. The first call shuts every play manager
    // down, releases the tracks and the working template, detaches the effect manager from the
    // engine and stops the proxy-file worker: S_OK, or the proxy-file manager's failure when
    // its worker did not end in time. Later calls do nothing (S_FALSE).
    HRESULT ShutDown();
    BOOL IsReady() const { return m_ready; }
    BOOL IsShutDown() const { return m_shutDown; }

    // ---- internal operations (UI thread) ----

    // The first play manager of role 0, AddRef'd into *holder (which releases what it held
    // before). FALSE (holder empty) when there is none.
    BOOL GetMainPlayManager(CSmartPtr<CPlayManager>* holder);
    // The play manager of role 1, else the main one.
    BOOL GetPreviewPlayManager(CSmartPtr<CPlayManager>* holder);
    // The main play manager's length in microseconds; 0 without one.
    LONGLONG GetMixLengthInternal();
    ULONG GetPerformedCount() const { return m_performedCount; }
    // TRUE when performed tracks are shown and index is below the performed count.
    BOOL IsPerformedIndex(LONG index) const;
    // Posts UIUPDATE_MIX_CHANGED (0), then UIUPDATE_MODIFIED (modified).
    void PostMixChanged(BOOL modified);
    // Stores the modified flag (0 or 1) and posts UIUPDATE_MODIFIED with it.
    void SetModified(BOOL modified);
    BOOL IsModified() const { return m_modified; }
    // Removes every play manager of role 1 (their proxy files released, their effect hosts
    // handed back, each shut down and released), then posts UIUPDATE_PREVIEW_STREAM_REMOVED.
    void RemovePreviewPlayManagers();
    // The id the next track that enters the mix gets (the first is 2).
    LONG NextTrackId() { return ++m_nextTrackId; }

    // The engine tick, in this order: every play manager advances (CPlayManager::Update) and
    // the performed count follows (UpdatePerformedCount); the looping tracks are extended; the
    // deferred recalculation counts down. Nothing before Initialize or after ShutDown.
    void UpdatePlayManagers();
    // One play manager's tick: it advances, then every unprepared item whose range (its strip
    // span, or its mix start and end when the span is empty) overlaps the preparation window
    // is prepared and the play manager marked modified.
    void UpdatePlayManager(CPlayManager* playManager);
    // Every unprepared item of the play manager is prepared, whatever the window.
    void PrepareAllPlayItems(CPlayManager* playManager);
    void UpdateLoopingTracks();
    void TickDeferredRecalc();
    // Continuous controls: a recalculation with undo follows kDeferredRecalcTicks ticks after
    // the last call.
    void ScheduleDeferredRecalc();
    // Runs the pending deferred recalculation now (before saving or exporting).
    void FlushDeferredRecalc();
    // Export and burn: the mix's track boundaries with their library texts (title, artist,
    // album). Type 1: one boundary per primary track, at its last outro anchor (the last one at
    // the mix length); type 2: one per label marker, and the mix length. Sorted by position.
    BOOL BuildExportInfo(int type, CPlayerOutputExportInfo* info);

    // The end of every edit (nothing before Initialize or after ShutDown): numbers new tracks
    // and objects, chains the primary tracks on the master beat map (MixPlacement.h), places
    // the overlays, lays the tracks out on the strips, rebuilds every play list, copies the
    // live global effect list into the mix globals, hands a video state given and the new mix
    // to the video module, sets the modified flag (cleared when keepModified is FALSE, else set
    // when recordUndo is TRUE, else kept), posts UIUPDATE_CURRENT_TRACK -1 when the current
    // track left the mix, then UIUPDATE_MIX_CHANGED and UIUPDATE_MODIFIED, and with recordUndo
    // records an undo snapshot.
    void RecalculateMix(BOOL recordUndo, BOOL keepModified, DWORD playFlags, IVideoState* videoState);
    // Every mix (then preview) track without an id gets NextTrackId.
    // Analysis results that arrived since a track entered the mix or the preview list: its
    // tempo, anchors and beat template follow them.
    void ApplyPendingAnalysis();
    void AssignTrackIds();
    // New objects of every mix track are numbered from the manager's next object id.
    void NumberTrackObjects();
    // Strip index, strip span, audibility and play-order numbers of every mix track: track i
    // on strip i mod n; its span runs from one past the span of the track n before it (0 for
    // the first n) to the midpoint between its mix end and the mix start of the track n after
    // it (the largest time for the last n).
    void AssignStrips();
    // The play manager's items follow the mix (and preview) list: items of tracks that left are
    // dropped, new tracks get items, every item takes its track afresh, the items sounding at
    // the play position are prepared at once. Nothing without a catalog.
    void RebuildPlayList(CPlayManager* playManager, DWORD playFlags);
    // Builds the item's playback (and sample map when audible or playing on a stream of its
    // own) from its track, found in the mix list, else the preview list.
    void PrepareItemPlayback(CPlayItem* item, BOOL separateStreams);
    // Before a recalculation that follows a change of the primary tracks: the primary track
    // layers are laid out afresh; each primary track inherits the volume transition of the
    // primary before it, an applied outro becomes custom when the next intro was changed by hand
    // or names another transition, and an intro whose mode differs from the outro before it
    // takes that mode when the track has analysis results; sound-effect tracks after the last
    // primary track leave the mix. (Transition templates are applied by the transition
    // operations, not here.)
    void UpdateTransitions();
    // The track's library item's analysis results; FALSE without catalog, item or results.
    BOOL GetTrackProfResults(const CTrackInfo* track, CProfResults* out);
    // A track made from a library item: its default track preset, when the library has one
    // (the track id is kept).
    void ApplyNewTrackDefaults(CTrackInfo* track);
    // Before an edit that changes the primary tracks: each overlay remembers its place on the
    // primary track it plays over, restored at the next recalculation.
    void InvalidateMasterBeatMap();
    // The snapshot named by "Active Undo Filename" becomes the mix, its tracks with new ids,
    // recalculated without an undo step. S_OK; S_FALSE when there is none or it is damaged
    // (nothing changes then).
    HRESULT RecoverPreviousSession();
    CUndoManager& GetUndoManager() { return m_undo; }
    // Inserts the tracks at the playlist position (counted after the performed tracks) / at the
    // mix index. A track that carries an id already in the mix is moved: the track with that id
    // leaves its old place. Tracks marked as not to be inserted (style bit 18) are dropped.
    // Ends in a recalculation with undo. S_OK.
    HRESULT InsertTracks(CTrackInfoContainer& tracks, LONG position);
    HRESULT InsertTracksAt(CTrackInfoContainer& tracks, LONG index);
    // Numbers the track's new objects, normalises a primary track's objects, gives an overlay a
    // sync mode when it has none (a beat-synced overlay stays synced), splits and compacts its
    // layers, then keeps its extents (TrackExtents.h) against source, the track as it stood
    // before the edit (NULL: none).
    void PrepareTrack(CTrackInfo* track, const CTrackInfo* source = nullptr);
    // The generator the shuffle draws from (one per engine); tests fix it.
    void SeedShuffle(unsigned seed) { m_shuffleRandom.seed(seed); }
    // The mix, in running order (the edits and the tests read and change it here).
    CTrackInfoContainer& GetTracks() { return m_tracks; }

    CMasterBeatMap* GetMasterBeatMap() const { return m_masterMap; }
    CEfxManager* GetEffectManager() const { return m_effects; }
    CProxyFileMgr& GetProxyFiles() { return m_proxyFiles; }
    const CTransTemplateMgr& GetTransitions() const { return m_transitions; }
    const CSoloMuteState& GetSoloMuteState() const { return m_soloMute; }
    LONG GetPlayManagerCount() const { return m_playManagers.GetCount(); }

    // ---- IMixManager (see IMixManager.h) ----

    HRESULT GetTrackCount(LONG* count) override;
    HRESULT GetPlaylistTrack(LONG index, CTrackInfo** track) override;
    HRESULT GetTrackAt(LONG index, CTrackInfo** track) override;
    HRESULT GetTotalTrackCount(LONG* count) override;
    HRESULT FindTrack(LONG trackId, CTrackInfo** track, BOOL previewFirst) override;
    HRESULT InsertCatalogItems(IItemIdList* catalogIds, LONG position) override;
    HRESULT MoveTracks(IItemIdList* trackIds, LONG position) override;
    HRESULT InsertFiles(IBstrList* paths, LONG position) override;
    HRESULT MixNow(BOOL mainStream) override;
    HRESULT StopAndCueNext() override;
    HRESULT ReservedTransport() override;
    HRESULT CanMixNow(BOOL mainStream) override;
    HRESULT IsPlaying() override;
    HRESULT IsMixPlaying() override;
    HRESULT PasteTracks(LONG position) override;
    HRESULT CanPasteTracks() override;
    HRESULT CopyTracks(IItemIdList* trackIds) override;
    HRESULT DeleteTracks(IItemIdList* trackIds) override;
    HRESULT GetMixLength(LONGLONG* length) override;
    HRESULT GetPlayPosition(LONGLONG* position) override;
    HRESULT CanAdjustTracks(IItemIdList* trackIds) override;
    HRESULT IsPrimaryTrack(IItemIdList* trackIds) override;
    HRESULT SetAsNextPerformanceTrack(IItemIdList* trackIds) override;
    HRESULT ContainsPrimaryTrack(IItemIdList* trackIds) override;
    HRESULT ContainsOverlayTrack(IItemIdList* trackIds) override;
    HRESULT MakePrimaryTracks(IItemIdList* trackIds) override;
    HRESULT MakeOverlayTracks(IItemIdList* trackIds) override;
    HRESULT SortTracksByTempo(IItemIdList* trackIds, BOOL ascending) override;
    HRESULT CanSortTracks(IItemIdList* trackIds) override;
    HRESULT ShuffleTracks(IItemIdList* trackIds) override;
    HRESULT CanShuffleTracks(IItemIdList* trackIds) override;
    HRESULT ContainsTrack(LONG trackId) override;
    HRESULT ContainsCatalogItem(LONG catalogId) override;
    HRESULT GetTrackIdAt(LONG index, LONG* trackId) override;
    HRESULT IsEditTrackUnchanged(LONG editId, LONG index) override;
    HRESULT CreateEditTrack(LONG trackId, CTrackInfo** copy) override;
    HRESULT ReleaseEditTrack(ITrackEditItem* copy) override;
    HRESULT GetPerformedEndTime(LONGLONG* time) override;
    HRESULT CommitEditTracks(IItemIdList* editIds, BOOL recordUndo) override;
    HRESULT SetShowPerformedTracks(BOOL show) override;
    HRESULT GetShowPerformedTracks() override;
    HRESULT SplitAtTime(IItemIdList* trackIds, LONGLONG time) override;
    HRESULT CanUndo() override;
    HRESULT CanRedo() override;
    HRESULT Undo() override;
    HRESULT Redo() override;
    HRESULT CopyTrackObjects(IItemIdList* objectIds) override;
    HRESULT DeleteTrackObjects(IItemIdList* objectIds) override;
    HRESULT PasteTrackObjects(IItemIdList* trackIds, LONGLONG time) override;
    HRESULT CanPasteTrackObjects() override;
    HRESULT CopyTimeRange(IItemIdList* trackIds, LONGLONG start, LONGLONG end) override;
    HRESULT DeleteTimeRange(IItemIdList* trackIds, LONGLONG start, LONGLONG end) override;
    HRESULT DeleteObjectsInRange(IItemIdList* trackIds, LONGLONG start, LONGLONG end, DWORD kinds) override;
    HRESULT DeleteEffectAutomation(IItemIdList* trackIds, LONG effectId, LONG parameterIndex) override;
    HRESULT HasMainPlayManager() override;
    HRESULT TouchPlayManagers() override;
    HRESULT InsertOverlayItems(IItemIdList* catalogIds, const CMusicTime* time) override;
    LONG HasPreviewPlayManager() override;
    HRESULT RefreshCatalogItemAnalysis(LONG catalogId) override;
    HRESULT RefreshCatalogItemTempo(LONG catalogId) override;
    HRESULT GetPlaylistEntry(LONG index, LONG* trackId, DWORD* flags, LONG* value) override;
    HRESULT ReverseTimeRange(IItemIdList* trackIds, LONGLONG start, LONGLONG end) override;
    HRESULT ReverseSegments(IItemIdList* trackIds) override;
    HRESULT GetTrackSettings(LONG trackId, TRACKINFO_SETTINGS* settings) override;
    HRESULT SaveUndoSnapshot(BOOL setModified) override;
    HRESULT FindTrackAtTime(LONGLONG time, LONG* trackId, LONG* index) override;
    HRESULT HasTracks(IItemIdList* trackIds) override;
    HRESULT ReservedTweak() override;
    HRESULT GetTweakNames(IItemIdList* trackIds, IBstrList* names) override;
    HRESULT LoadTweak(LONG trackId, LONG tweakId) override;
    HRESULT LoadTweakByName(const CCVString& name, IItemIdList* trackIds) override;
    HRESULT SaveTweak(LONG trackId, LONG tweakId) override;
    HRESULT SaveTweakAs(LONG trackId, const CCVString& name, LONG* tweakId) override;
    HRESULT QuickSaveTweak(const CCVString& name, IItemIdList* trackIds, BOOL makeDefault) override;
    HRESULT GetTrackKeyName(LONG trackId, short notation, CCVString* name) override;
    HRESULT PauseAfterLastTrack() override;
    HRESULT GetTalkOverAttenuation(float* dB) override;
    HRESULT SetTalkOverAttenuation(float dB) override;
    HRESULT ExportMix(const CCVString& path, const PLAYER_EXPORTSETTINGS* settings, IProgressStatus** progress) override;
    HRESULT EndExport() override;
    HRESULT BurnCd(IBurnCdr** burner) override;
    HRESULT ApplyTransition(IItemIdList* trackIds, LONG index) override;
    HRESULT GetTrackTransition(LONG trackId, CCVString* name, LONG* index, LONG* flags) override;
    HRESULT GetTransitionName(LONG index, CCVString* name) override;
    HRESULT GetTransitionCount(LONG* count) override;
    HRESULT SetDefaultTransition(LONG index) override;
    HRESULT GetEngineDataFolder(CCVString* folder) override;
    HRESULT GetSoundEffect(LONG index, CCVString* name, LONG* catalogId) override;
    HRESULT GetTrackSoundEffect(LONG trackId, CCVString* name, LONG* catalogId) override;
    HRESULT SetTrackSoundEffect(IItemIdList* trackIds, LONG catalogId) override;
    HRESULT RemoveCatalogItems(IItemIdList* catalogIds, BOOL deleteMusicFiles) override;
    HRESULT GetTrackSpan(LONG index, LONGLONG* start, LONGLONG* end, LONG* trackId, LONG* catalogId) override;
    HRESULT CreateTrackFromRange(IItemIdList* trackIds, LONGLONG start, LONGLONG end) override;
    HRESULT SetCurrentTrack(LONG trackId, BOOL notify, BOOL selected) override;
    HRESULT GetCurrentTrack(LONG* trackId) override;
    HRESULT BeginTrackTemplate(LONG trackId, CTrackTemplate** trackTemplate) override;
    HRESULT CommitTrackTemplate(ITrackTemplate* trackTemplate) override;
    HRESULT ResetTracksFromAnalysis(IItemIdList* trackIds) override;
    HRESULT PreviewTrackTemplate(LONG trackId, LONGLONG time) override;
    HRESULT StopPreview() override;
    HRESULT GetTrackCursor(LONGLONG* time) override;
    HRESULT SetTrackCursor(LONGLONG time) override;
    HRESULT GetStripCount(LONG* count) override;
    HRESULT SetStripCount(LONG count) override;
    HRESULT SetStripLevelAtPlayPosition(DWORD flags, LONG strip, LONG control, float value, LONG relative) override;
    HRESULT SetStripLooping(LONG strip, IMusicTime* length) override;
    HRESULT GetTempoAt(LONGLONG time, float* bpm) override;
    HRESULT SetTempoAt(LONGLONG time, float bpm) override;
    HRESULT NudgePlayPosition(LONG steps) override;
    HRESULT Jog(IMusicTime* amount, BOOL previewStream) override;
    HRESULT SetOverlayBeatSync(IItemIdList* trackIds, BOOL sync) override;
    HRESULT SetOverlaySlot(LONG slot, LONG catalogId) override;
    HRESULT TriggerOverlay(LONG slot) override;
    HRESULT GetOverlaySlot(LONG slot, BOOL* assigned, BOOL* active) override;
    HRESULT GetVstDirectory(CCVString* folder) override;
    HRESULT SetVstDirectory(const CCVString& folder) override;
    HRESULT ToggleStripSolo(LONG strip) override;
    HRESULT GetStripState(LONG strip, LONG* solo, LONG* mute, LONG* audible) override;
    HRESULT GetMasterVolume(float* dB) override;
    HRESULT SetMasterVolume(float dB) override;
    HRESULT SetLoopMarkers(LONGLONG start, LONGLONG end, DWORD flags, IItemIdList* trackIds) override;
    HRESULT DropLoopMarker(LONG strip, BOOL start) override;
    HRESULT GetEffectChain(LONG trackId, void** effectManager) override;
    HRESULT Recalculate() override;
    HRESULT SetAutomationLane(LONG trackId, LONG effectId, LONG parameterIndex) override;
    HRESULT DeleteEffectAutomationAll(LONG trackId, LONG effectId) override;
    HRESULT Refresh() override;
    HRESULT GetAutoSetBeatmixTempo(BYTE* on) override;
    HRESULT SetAutoSetBeatmixTempo(BOOL on) override;
    HRESULT AdjustEffectParameter(LONG trackId, LONG effectId, LONG parameterIndex, float value,
                                  LONG relativePercent) override;
    HRESULT GetCueVolume(float* dB) override;
    HRESULT SetCueVolume(float dB) override;
    HRESULT AdjustIntro(LONG steps) override;
    HRESULT AdjustOutro(LONG steps) override;
    HRESULT ResetMidiFeedback() override;
    HRESULT PreviewCatalogItem(ULONG catalogId, float startFraction, LONGLONG* rangeStart,
                               LONGLONG* rangeEnd) override;
    HRESULT ClearPreviewList() override;
    HRESULT SetPreviewTrack(LONG id) override;
    BOOL OnOutputsConfigured() override;

    // ---- IEfxCallback ----

    HRESULT ParameterChanged(LONG trackId, LONG ignored, LONG effectId, LONG parameterIndex, float value) override;

    // Member-wise copies would share and release the parts twice.
    CMixManager(const CMixManager&) = delete;
    CMixManager& operator=(const CMixManager&) = delete;

private:
    struct PLAY_MANAGER_ENTRY {
        CPlayManager* manager; // one non-delegating reference
        LONG role;
    };

    // The engine's UI queue group (AddRef'd), or empty.
    CSmartPtr<IUiUpdateQueue> QueryUiQueue();
    void Post(LONG code, ULONG value);
    // The first play manager of the role, AddRef'd into *holder; FALSE (holder empty) when none.
    BOOL FindPlayManager(LONG role, CSmartPtr<CPlayManager>* holder);
    // TRUE for a play manager of role 0.
    BOOL IsMainPlayManager(CPlayManager* playManager) const;
    // Makes a play manager of the role with the talk-over level; NULL when it cannot be made.
    CPlayManager* CreatePlayManager(LONG role, float talkOverDb);

    // Replaces the mix and its globals with loaded ones and recalculates without undo.
    void ReplaceMixWith(CTrackInfoContainer& tracks, MIX_GLOBALS& globals);
    // Undo or redo: the loaded state replaces the mix only when the step read it (S_OK).
    HRESULT LoadUndoStep(HRESULT (CUndoManager::*step)(CTrackInfoContainer&, MIX_GLOBALS&));

    // The mix track after the primary track with this id that plays a sound effect of the
    // library, up to the next primary track; NULL when there is none.
    CTrackInfo* FindAttachedSoundEffect(LONG primaryTrackId);
    // Turns the track into an overlay at the master music time: every segment of every layer
    // takes it as its position and plays at rate 1.0, sync mode 1.
    void MakeOverlayAt(CTrackInfo* track, const CMusicTime& position);
    // Copies of the tracks named by the list, in the list's order (unknown ids skipped).
    void CopyNamedTracks(IItemIdList* ids, CTrackInfoContainer& out);
    // Invalidate, recalculate with undo.
    void FinishEdit();

    CUndoManager m_undo;
    std::mt19937 m_shuffleRandom{std::random_device{}()};
    CTrackInfoContainer m_tracks;        // the mix, in running order
    CTrackInfoContainer m_previewTracks; // played only by the preview stream
    CTrackTemplate* m_workingTemplate = nullptr; // one reference, or NULL
    MIX_GLOBALS m_globals;
    CSoloMuteState m_soloMute;
    CVectorArray<PLAY_MANAGER_ENTRY> m_playManagers;
    CVectorArray<CTrackInfo*> m_editCopies; // one reference each
    CMasterBeatMap* m_masterMap = nullptr;   // one non-delegating reference
    CTransTemplateMgr m_transitions;
    CEfxManager* m_effects = nullptr; // one reference
    CProxyFileMgr m_proxyFiles;
    LONG m_nextTrackId = 1;
    LONG m_nextEditId = 1;
    LONG m_nextObjectId = 1;
    LONG m_currentTrack = -1;
    LONG m_previewTrack = -1; // the id SetPreviewTrack stored
    BOOL m_showPerformed = FALSE;
    BOOL m_ready = FALSE;
    BOOL m_shutDown = FALSE;
    BOOL m_modified = FALSE;
    BOOL m_recalcDone = TRUE;
    BOOL m_deferredPending = FALSE;
    LONG m_stripCount = kMinStrips;
    std::set<LONG> m_loopingSet;
    LONG m_deferredCountdown = 0;
    LONGLONG m_trackCursor = 0;
    BOOL m_overlayRestorePending = FALSE;
    LONG m_overlaySlots[kOverlaySlots];
    ULONG m_performedCount = 0;
    BOOL m_autoSetBeatmixTempo = TRUE;
    float m_cueVolume = 0.0f;

    // ---- playlist files and playlist generation ----
public:
    // Installs a new mix (every load, the clearing of the playlist): missing music files of
    // the tracks are looked for (the file mapper may ask the user), the tracks are prepared
    // (those marked as not to enter are dropped) and become the mix; the globals become a copy
    // of globals (empty globals, 0 dB, for NULL) and the effect manager takes their chain; a
    // plug-in the effect host does not offer sets bit 0 of *warnings (when given). Solo and
    // mute are reset, the mix is recalculated with an undo snapshot and the modified flag
    // cleared. converted: a mix read from an older file, whose overlays stored their place as
    // a mix time: each overlay is placed from it and the mix recalculated again. The main
    // stream's performance position returns to 0. S_OK.
    HRESULT ReplaceMix(CTrackInfoContainer* tracks, MIX_GLOBALS* globals, IVideoState* videoState, ULONG* warnings,
                       BOOL converted);
    // The mix's global settings (the master chain and gain) as saved.
    const MIX_GLOBALS& GetGlobals() const { return m_globals; }
    // ---- Transport and live performance (CMixManagerTransport.cpp) ----
public:
    // NudgePlayPosition's step.
    static constexpr LONGLONG NUDGE_STEP_US = 5000;
    // SetTempoAt replaces the tempo points of the track this close to the time (either side).
    static constexpr LONGLONG kTempoPointReachUs = 500000;

    // The track playing at the mix time: the last track in list order whose play range holds
    // it, else the last primary track whose mix span holds it (both ends inclusive). FALSE when
    // none; trackId and index (its list index) may be NULL.
    BOOL LocateTrackAtTime(LONGLONG time, LONG* trackId, LONG* index);
    // The stream's play position (0 without a stream) into *position, and the track there.
    BOOL LocateTrackAtPlayPosition(CPlayManager* playManager, LONGLONG* position, LONG* trackId);
    // The performed count follows the main stream's performance position: 0 while performed
    // tracks are shown or nothing is performed, else the list index of the first primary track
    // that ends after the position (all tracks when none does). A change posts
    // UIUPDATE_PERFORMED_CHANGED. Run on every tick by UpdatePlayManagers.
    void UpdatePerformedCount();
    // The templates read from the transitions file (a test may load its own).
    CTransTemplateMgr& GetTransitionTemplates() { return m_transitions; }

private:
    // After a performance edit: overlays keep their places, optionally the transitions are
    // brought up to date, and the mix is recalculated with an undo step.
    void FinishPerformanceEdit(BOOL updateTransitions);
    // ---- Edit copies, track objects, time ranges and single-track timeline edits ----
public:
    // The number of edit copies the manager holds.
    LONG GetEditCopyCount() const { return m_editCopies.GetCount(); }
    // The looping set: the tracks whose loops grow on every tick.
    const std::set<LONG>& GetLoopingSet() const { return m_loopingSet; }
    // Empties the looping set and adds every mix track with a loop marker.
    void RebuildLoopingSet();
    // The first mix track on the strip whose strip range holds the time (both ends inclusive).
    BOOL FindTrackOnStripAt(LONG strip, LONGLONG time, CTrackInfo** out);
    // The loop operations at a known play position (the IMixManager forms read it first).
    HRESULT SetStripLoopingAt(LONG strip, IMusicTime* length, LONGLONG position);
    HRESULT DropLoopMarkerAt(LONG strip, BOOL loopStart, LONGLONG position);
    void UpdateLoopingTracksAt(LONGLONG position);
    // One more pass of the track's loop section follows its loop end when the position lies
    // within a second of it; the loop markers move on by one loop length. TRUE when it grew.
    BOOL ExtendLoop(CTrackInfo* track, LONGLONG position);

private:
    // TRUE with the play position only when IMixManager::GetPlayPosition answers S_OK.
    BOOL ReadPlayPosition(LONGLONG* position);
    // The loop of the given length (NULL: none) ending at the next whole measure at or after
    // the position, in the track's own music time.
    void SetLoopAtPosition(LONGLONG position, const CMusicTime* length, CTrackInfo* track);
    // The intro (outro) anchor at the play position moves by that many snap steps.
    HRESULT AdjustAnchorAtPlayPosition(BOOL intro, LONG steps);
    BOOL AdjustIntroAnchor(CTrackInfo* track, LONG steps);
    BOOL AdjustOutroAnchor(CTrackInfo* track, LONG steps);
    // Cuts the segment sounding at the mix time in each named track.
    void SplitTracksAt(IItemIdList* trackIds, LONGLONG time, const CMusicTime& musicTime);
    // Places the segments of a pasted track into the mix track with its id; the track that
    // received them and the source time where the pasted material ends.
    HRESULT PasteSegments(LONGLONG time, CTrackInfo* pasted, CTrackInfo** receiver, LONGLONG* pastedEnd);
    // Gives back every edit copy (at shut-down: a copy holds the engine).
    void ReleaseEditCopies();
    // ---- Tweaks, transitions and track templates (CMixManagerTweaks.cpp) ----
public:
    // The default template of the transitions file on a primary track whose outro has none
    // applied yet, once its analysis results are there.
    void ApplyDefaultTransition(CTrackInfo* track);
    // A library item's analysis arrived: the first mix track of the item takes it (or is reset
    // from the item without results) and the mix is recalculated keeping the modified flag.
    void RefreshCatalogItem(LONG catalogId);
    BOOL ContainsCatalogItemInternal(LONG catalogId);
    // The tracks the preview stream plays (the template preview's track and its clicks).
    CTrackInfoContainer& GetPreviewTracks() { return m_previewTracks; }
    LONGLONG GetPreviewPosition() const { return m_previewPosition; }
    float GetPreviewFraction() const { return m_previewFraction; }

private:
    // Invalidate, transitions updated, recalculated with undo.
    void FinishTweakLoad();
    LONGLONG m_previewPosition = 0; // where the template preview placed its track
    float m_previewFraction = 0.0f; // the share of the track's length before that position
};
