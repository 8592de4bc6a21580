// One track of a mix: which music file it plays, where it stands in the play order, its tempo,
// key and blend settings, its transition names, its layers of segments and markers, its beat
// template, its own beat map (source time <-> music time) and its effect chain. The mix
// manager keeps the mix as a list of these records, the play list builder makes play items of
// them, the library stores one as a track preset, and the front end reads and edits them
// through ITrackDisplayItem / ITrackEditItem (this object implements both).
//
// Axes: source time is the track's own axis, mix time the mix timeline, file position the
// time inside the music file (all signed 64-bit microseconds); music time in measures. The
// current layer is the first layer: every operation that speaks of "the current layer" uses
// its object container (GetCurrentObjects), looked up afresh on each use so that reloading or
// replacing the layers can never leave a stale pointer behind.
//
// Style flags: bit 0 an overlay keeps each kind-2 segment on a layer of its own (SplitLayers);
// bit 1 beat sync (SetPrimary sets it; SetSyncMode with bit 1 and without bit 0 merges an
// overlay's layers); bit 16 primary track; bit 17 overlay track; bit 18 the analysis counts as
// applied; bit 20 set with outro mode bit 20 by SetStyleBit20.
// Mode flags: bits 0/1 the defaults (simple / beatmix) when no intro or outro bit is set;
// bits 16/17 intro simple / beatmix; bits 20/21 outro simple / beatmix (18-19 and 22-23 are
// cleared with them).
//
// Reference counted (count 1 at creation, freed by the last Release). QueryInterface answers
// the effects manager's interface (IID_IEfxManager gives the track's manager), then asks the
// query delegate. Not locked: used on the UI thread (the play engine works on copies). Even the
// const readers may lay out the track's beat map afresh (FollowTemplate), so one track is never
// read from two threads at once.
#pragma once

#include <utility>
#include <vector>

#include "CBeatTimeMap.h"
#include "CCVString.h"
#include "CMusicFileId.h"
#include "CMusicTime.h"
#include "CTrackLayerContainer.h"
#include "CTrackTemplate.h"
#include "CUnknownStandAlone.h"
#include "CVectorArray.h"
#include "ITrackEditItem.h"
#include "SystemTime.h"

class CArchive;
class ICatItemInfo;
class CEfxManager;
class CMarker;
class ITrackAnalysisResult;

// Style flag bits.
constexpr DWORD TRACKSTYLE_SPLIT_LAYERS = 0x1;
constexpr DWORD TRACKSTYLE_BEAT_SYNC = 0x2;
constexpr DWORD TRACKSTYLE_SYNC_MASK = 0xF;
constexpr DWORD TRACKSTYLE_PRIMARY = 0x10000;
constexpr DWORD TRACKSTYLE_OVERLAY = 0x20000;
constexpr DWORD TRACKSTYLE_ANALYSIS_APPLIED = 0x40000;
constexpr DWORD TRACKSTYLE_BIT20 = 0x100000;
// The whole style word of a primary / overlay track (SetPrimary).
constexpr DWORD TRACKSTYLE_PRIMARY_WORD = 0x10002;
constexpr DWORD TRACKSTYLE_OVERLAY_WORD = 0x20002;

// Mode flag bits.
constexpr DWORD TRACKMODE_DEFAULT_SIMPLE = 0x1;
constexpr DWORD TRACKMODE_DEFAULT_BEATMIX = 0x2;
constexpr DWORD TRACKMODE_INTRO_SIMPLE = 0x10000;
constexpr DWORD TRACKMODE_INTRO_BEATMIX = 0x20000;
constexpr DWORD TRACKMODE_INTRO_MASK = 0xF0000;
constexpr DWORD TRACKMODE_OUTRO_SIMPLE = 0x100000;
constexpr DWORD TRACKMODE_OUTRO_BEATMIX = 0x200000;
constexpr DWORD TRACKMODE_OUTRO_MASK = 0xF00000;

// Intro / outro flags.
constexpr DWORD TRACKSIDE_CUSTOM = 0x1;
constexpr DWORD TRACKSIDE_APPLIED = 0x10;

// Blend mode: bit 0 beat slicer, bit 2 turntable style, bits 8 and up the slice size.
constexpr DWORD TRACKBLEND_DEFAULT = 1;

// The automation lane of a new track.
constexpr LONG TRACKLANE_NONE_KEY1 = -2;

// Tempo range of a track, BPM.
constexpr float TRACK_TEMPO_MIN = 40.0f;
constexpr float TRACK_TEMPO_MAX = 250.0f;

// Length of a range added by CTrackInfo::AddRange, microseconds.
constexpr LONGLONG TRACK_ADDED_RANGE_LENGTH = 200000;

// Archive form version of the record.
constexpr WORD TRACKINFO_ARCHIVE_VERSION = 6;
constexpr WORD TRACKINFO_ARCHIVE_SUBVERSION = 2;

// String resource of a label marker's text (its number).
constexpr UINT IDS_TRACK_LABEL_FORMAT = 57782;

// One measure (four beats) at the tempo in microseconds, rounded; 0 for a tempo of 0 or one
// that gives no finite length.
LONGLONG MeasureLengthFromBpm(float bpm);
// The tempo whose measure lasts t microseconds; 0 for 0.
float BpmFromMeasureLength(LONGLONG t);
// TRUE when a is earlier than b (compared as calendar times).
BOOL IsSystemTimeEarlier(const SYSTEMTIME& a, const SYSTEMTIME& b);

class CTrackInfo final : public ITrackEditItem, public CUnknownStandAlone {
public:
    // Tempo 0, blend mode 1, automation lane (-2, 0), strip audible 1, every id -1, one empty
    // layer, an empty template and beat map, a new, empty effect list.
    CTrackInfo();
    // Releases the effect list, then the rest.
    ~CTrackInfo() override;

    DECLARE_CV_STANDALONE_IUNKNOWN
    // The effect list's answer (none today; the query delegate answers).
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;
    // Also remembered so that objects handed out by FindObjectById get the same delegate.
    HRESULT SetQueryDelegate(IUnknown* delegate);

    // ---- ITrackDisplayItem ----
    HRESULT GetAudibleMixStart(LONGLONG* out) override;
    HRESULT GetAudibleMixEnd(LONGLONG* out) override;
    HRESULT GetMixStart(LONGLONG* out) override;
    HRESULT GetMixEnd(LONGLONG* out) override;
    HRESULT GetCatalogId(LONG* out) override;
    HRESULT GetTrackId(LONG* out) override;
    HRESULT GetSettings(TRACKINFO_SETTINGS* out) override;
    HRESULT GetIntroAnchorRange(LONGLONG* first, LONGLONG* last) override;
    HRESULT GetOutroAnchorRange(LONGLONG* first, LONGLONG* last) override;
    HRESULT GetAuxValue(LONG* out) override;
    HRESULT GetStyleFlags(DWORD* out) override;
    HRESULT SourceToMixTime(LONGLONG source, LONGLONG* mix) override;
    HRESULT MixToSourceTime(LONGLONG mix, LONGLONG* source) override;
    HRESULT GetMeasureCount(LONGLONG from, LONGLONG to, WORD* out) override;
    HRESULT GetMeasures(LONGLONG from, LONGLONG to, float* out) override;
    HRESULT MixTimeToFilePosition(LONGLONG mix, LONGLONG* filePosition) override;
    HRESULT GetMeasureLength(LONGLONG* out) override;
    HRESULT GetLoadSerial(LONG* out) override;
    HRESULT IsOverlay() override;
    HRESULT GetPlayRange(LONGLONG* a, LONGLONG* b, LONGLONG* c) override;

    // ---- ITrackEditItem ----
    HRESULT SetPlayRange(LONGLONG a, LONGLONG b, LONGLONG c) override;
    HRESULT IsNotFlag18() override;
    HRESULT GetVolumeTransitions(int* id1, float* value1, int* id2, float* value2) override;
    HRESULT GetBlendMode(DWORD* out) override;
    HRESULT MusicTimeToSourceTime(const IMusicTime* music, LONGLONG* out) override;
    HRESULT SourceTimeToMusicTime(LONGLONG source, IMusicTime* out) override;
    HRESULT GetStripIndex(LONG* out) override;
    HRESULT GetAutomationLane(LONG* key1, LONG* key2) override;
    HRESULT GetPlayOrderNumbers(LONG* primary, LONG* overlay) override;
    HRESULT GetMarker(int index, DWORD kindMask, ITrackMarker** out) override;
    HRESULT GetRange(int index, DWORD kindMask, ITrackRange** out) override;
    HRESULT GetLayer(int index, ITrackLayer** out) override;
    HRESULT GetEditId(LONG* out) override;
    HRESULT FindObjectById(LONG id, IUnknown** out) override;
    HRESULT SetAuxValue(LONG value) override;
    HRESULT AddMarker(LONGLONG mix, DWORD kind, ITrackMarker** out) override;
    HRESULT AddMarkerAtCurrentLevel(LONGLONG mix, DWORD kind, ITrackMarker** out) override;
    HRESULT ShiftTempoMarkers(float newTempo, BOOL clear) override;
    HRESULT SetKeyAdjustment(float semitones) override;
    HRESULT SetVolumeTransitions(int id1, float value1, int id2, float value2) override;
    HRESULT SetBlendMode(DWORD mode) override;
    HRESULT SetTempo(float bpm) override;
    HRESULT RemoveObjectById(LONG id) override;
    HRESULT BringRangeToFront(LONG id) override;

    // ---- Construction, reset, copy, comparison ----

    // Makes the record a fresh primary track of the library item: resets the per-track
    // settings (the track id, strip index and span, play-order numbers, music times and beat
    // map stay), takes path, content id, format and catalog id from the item, one layer with a
    // kind-1 segment over the whole file, default anchors, the item's tempo, a fresh template,
    // no effects. E_INVALIDARG for NULL; E_OUTOFMEMORY when the layer cannot be filled.
    HRESULT InitFromCatalogItem(const ICatItemInfo* item);
    // Refreshes the content id and the format from the item and gives the template the new
    // duration. E_INVALIDARG for NULL.
    HRESULT UpdateFromCatalogItem(const ICatItemInfo* item);
    // Applies the stored settings of another track of the same music file (a track preset).
    // E_INVALIDARG for NULL.
    HRESULT ApplySettingsFrom(const CTrackInfo* source);
    // Every field but edit id, committed, performed and pending re-time. E_INVALIDARG for
    // NULL; a failure of a layer or template copy is passed on (the record is then partly
    // copied).
    HRESULT CopyFrom(const CTrackInfo* source);
    // TRUE when every field CopyFrom copies is equal (needs-recalculation aside).
    static BOOL IsEqual(const CTrackInfo* a, const CTrackInfo* b);

    // The archive form (clipboard, undo): WORD version 6, WORD 2, then the fields. Loading is
    // all or nothing: the record is read into a scratch record and copied over only when the
    // whole record read. A record of another version throws CArchiveException(badSchema)
    // (there is no stored size to skip it by, and the fields after it could not be found);
    // data cut short throws endOfFile; counts are checked against the bytes left before
    // anything is allocated. The record is unchanged after any exception.
    void Serialize(CArchive& ar);

    // ---- Small accessors ----

    void SetFilePath(const CCVString& path) { m_path = path; }
    const CCVString& GetFilePath() const { return m_path; }
    UINT GetSampleRate() const { return m_sampleRate; }
    void SetFormat(UINT sampleRate, LONGLONG sampleCount)
    {
        m_sampleRate = sampleRate;
        m_sampleCount = sampleCount;
    }
    LONGLONG GetSampleCount() const { return m_sampleCount; }
    // The sample count in microseconds.
    LONGLONG GetDuration() const { return SamplesToTime(m_sampleCount); }
    LONG GetCatalogIdValue() const { return m_catalogId; }
    void SetCatalogId(LONG id) { m_catalogId = id; }
    LONG GetTrackIdValue() const { return m_trackId; }
    LONG GetTrackId() const { return m_trackId; }
    // Also the template's copy of the id.
    void SetTrackId(LONG id)
    {
        m_trackId = id;
        m_template.SetTrackId(id);
    }
    BOOL HasTrackId() const { return m_trackId != -1 ? TRUE : FALSE; }
    void ClearTrackId() { SetTrackId(-1); }
    LONG GetEditIdValue() const { return m_editId; }
    void SetEditId(LONG id) { m_editId = id; }
    LONG GetCommitted() const { return m_committed; }
    void SetCommitted(LONG value) { m_committed = value; }
    void SetAnchorTrackId(LONG id) { m_anchorTrackId = id; }
    // A primary track's own track id, else the stored anchor track id.
    LONG GetAnchorTrackId() const { return IsPrimary() ? m_trackId : m_anchorTrackId; }
    void SetLoadSerial(LONG serial) { m_loadSerial = serial; }
    DWORD GetModeFlags() const { return m_modeFlags; }
    void SetModeFlags(DWORD flags) { m_modeFlags = flags; }
    DWORD GetStyleFlagsWord() const { return m_styleFlags; }
    void SetStyleFlagsWord(DWORD flags) { m_styleFlags = flags; }
    BOOL IsPrimary() const { return (m_styleFlags & TRACKSTYLE_PRIMARY) ? TRUE : FALSE; }
    BOOL IsOverlayStyle() const { return (m_styleFlags & TRACKSTYLE_OVERLAY) ? TRUE : FALSE; }
    BOOL HasStyleBit18() const { return (m_styleFlags & TRACKSTYLE_ANALYSIS_APPLIED) ? TRUE : FALSE; }
    BOOL HasStyleBit20() const { return (m_styleFlags & TRACKSTYLE_BIT20) ? TRUE : FALSE; }
    // TRUE: style bit 20 and outro simple. FALSE: clears style bit 20 only.
    void SetStyleBit20(BOOL on);
    // 1 for style bit 18, else the analysis-applied flag.
    LONG IsAnalysisApplied() const { return HasStyleBit18() ? 1 : m_analysisApplied; }
    void SetAnalysisApplied(LONG value) { m_analysisApplied = value; }
    LONG GetPerformed() const { return m_performed; }
    void SetPerformed(LONG value) { m_performed = value; }
    float GetTempo() const { return m_tempo; }
    float GetKeyAdjustment() const { return m_keyAdjustment; }
    const CMusicFileId& GetMusicFileId() const { return m_fileId; }
    void SetMusicFileId(const CMusicFileId& id) { m_fileId = id; }
    const SYSTEMTIME& GetModifiedTime() const { return m_modifiedTime; }
    void SetModifiedTime(const SYSTEMTIME& time) { m_modifiedTime = time; }
    void SetStripIndex(LONG index) { m_stripIndex = index; }
    LONG GetNeedsRecalculation() const { return m_needsRecalculation; }
    void SetStripAudible(LONG audible) { m_stripAudible = audible; }
    LONG GetStripAudible() const { return m_stripAudible; }
    void SetPlayOrderNumbers(LONG primary, LONG overlay)
    {
        m_primaryNumber = primary;
        m_overlayNumber = overlay;
    }
    LONG GetPendingRetime() const { return m_pendingRetime; }
    void SetPendingRetime(LONG value) { m_pendingRetime = value; }

    BOOL IsIntroSimple() const;
    BOOL IsIntroBeatmix() const;
    BOOL IsOutroSimple() const;
    BOOL IsOutroBeatmix() const;
    void SetIntroSimple();
    void SetIntroBeatmix();
    void SetOutroSimple();
    void SetOutroBeatmix();
    BOOL IsIntroCustom() const { return (m_introFlags & TRACKSIDE_CUSTOM) ? TRUE : FALSE; }
    BOOL IsOutroCustom() const { return (m_outroFlags & TRACKSIDE_CUSTOM) ? TRUE : FALSE; }
    void SetIntroCustom(BOOL on) { SetBit(m_introFlags, TRACKSIDE_CUSTOM, on); }
    void SetOutroCustom(BOOL on) { SetBit(m_outroFlags, TRACKSIDE_CUSTOM, on); }
    BOOL IsIntroApplied() const { return (m_introFlags & TRACKSIDE_APPLIED) ? TRUE : FALSE; }
    BOOL IsOutroApplied() const { return (m_outroFlags & TRACKSIDE_APPLIED) ? TRUE : FALSE; }
    void SetIntroApplied(BOOL on) { SetBit(m_introFlags, TRACKSIDE_APPLIED, on); }
    void SetOutroApplied(BOOL on) { SetBit(m_outroFlags, TRACKSIDE_APPLIED, on); }

    void SetTransitionInName(const CCVString& name) { m_transitionIn = name; }
    void SetTransitionOutName(const CCVString& name) { m_transitionOut = name; }
    // TRUE when the name is not empty.
    BOOL GetTransitionInName(CCVString* out) const;
    BOOL GetTransitionOutName(CCVString* out) const;
    const CCVString& GetAnalysisFilePath() const { return m_analysisPath; }

    void SetAutomationLane(LONG key1, LONG key2)
    {
        m_laneKey1 = key1;
        m_laneKey2 = key2;
    }
    void SetStripSpan(LONGLONG start, LONGLONG end)
    {
        m_stripSpanStart = start;
        m_stripSpanEnd = end;
    }
    void GetStripSpan(LONGLONG* start, LONGLONG* end) const;
    // This track's first volume transition becomes the source's second. Nothing for NULL.
    void InheritVolumeTransition(const CTrackInfo* source);
    // The effects manager's copy switch (0 holds its effect list against copies).
    void SetEffectManagerValue(int value);
    // The track's effects manager (owned by the track; AddRef to keep it past the track).
    CEfxManager* GetEffects() const { return m_pEffects; }

    CMusicTime& MusicTimeAt(int index) { return m_musicTimes[index % 3]; }
    const CMusicTime& MusicTimeAt(int index) const { return m_musicTimes[index % 3]; }
    // The track's own beat map, laid out afresh first when it follows the template (below).
    CBeatTimeMap& GetBeatMap()
    {
        FollowTemplate();
        return m_beatMap;
    }
    const CBeatTimeMap& GetBeatMap() const
    {
        FollowTemplate();
        return m_beatMap;
    }
    CTrackLayerContainer& GetLayers() { return m_layers; }
    const CTrackLayerContainer& GetLayers() const { return m_layers; }
    CTrackTemplate& GetTemplate() { return m_template; }
    const CTrackTemplate& GetTemplate() const { return m_template; }
    // The first layer's objects; NULL when the track has no layer.
    CTrackObjContainer* GetCurrentObjects() const { return m_layers.GetFirstLayerObjects(); }

    // At the track's sample rate: (rate x t + 500000) / 1000000 and (n x 1000000 + rate / 2)
    // / rate (0 for rate 0), saturated to the 64-bit range.
    LONGLONG TimeToSamples(LONGLONG t) const;
    LONGLONG SamplesToTime(LONGLONG n) const;

    // ---- Layers and objects (current layer unless said otherwise) ----

    BOOL GetLayerAt(int index, CTrackLayer** out) const;
    BOOL GetFirstLayer(CTrackLayer** out) const { return GetLayerAt(0, out); }
    BOOL GetFirstLayerBeatMap(CBeatTimeMap** out) const;
    // A new layer with one segment [0, duration], its segments made kind 2 (overlays).
    BOOL AddFullLengthLayer(CTrackLayer** out);
    // A kind-1 segment of TRACK_ADDED_RANGE_LENGTH at start.
    HRESULT AddRange(LONGLONG start);
    // A new marker of the kind at time 0, AddRef'd. E_FAIL without a layer or memory.
    HRESULT CreateMarker(DWORD kind, ITrackMarker** out);
    // A new marker of the kind at the source time; a label marker gets the count of label
    // markers as its text. out may be NULL. E_FAIL when it cannot be made.
    HRESULT AddMarkerAtSourceTime(LONGLONG source, DWORD kind, ITrackMarker** out);
    void RemoveMarkersOfKind(DWORD kindMask);
    // Every marker and type-4 object of every layer, then RefreshLayers.
    void RemoveAllMarkers();
    void RemoveEffectMarkers(LONG effectKey, LONG paramIndex);
    // The mix-time edits of every layer (and CopyLayersRange) are all or nothing: when a bound
    // cannot be converted in some layer, or memory runs out, no layer changes.
    HRESULT RemoveMixSpanMatching(LONGLONG from, LONGLONG to, DWORD kindMask, LONG effectKey, LONG paramIndex);
    HRESULT RemoveMixSpan(LONGLONG from, LONGLONG to, IMusicTime* ignored, IMusicTime* afterStart);
    HRESULT CutAndCloseMix(LONGLONG from, LONGLONG to);
    HRESULT CutTime(LONGLONG from, LONGLONG to);
    void ShiftSources(LONGLONG delta);
    void NumberObjects(int* nextId);
    void RemoveObjectFromAllLayers(LONG id) { m_layers.RemoveObjectById(id); }
    BOOL GetObjectRange(LONG id, LONGLONG* start, LONGLONG* end) const;
    // TRUE unless the object is a kind-1 segment; E_FAIL when no layer holds it.
    HRESULT IsEditableObject(LONG id) const;
    int CountSegments() const;
    // TRUE when every listed object is in some layer.
    BOOL HasLayerObjects(const CVectorArray<LONG>& ids) const;
    // Copies the source's listed objects into the same layers of this track.
    HRESULT CopyLayersFromTrack(const CTrackInfo* source, const CVectorArray<LONG>& ids);
    // Appends the id of every object of every layer.
    void GetLayerObjectList(CVectorArray<LONG>& ids) const;
    HRESULT CopyLayerObjectsShifted(const CTrackInfo* source, LONGLONG delta);
    // Appends the source's layers that hold objects as layers of their own.
    HRESULT CopyLayerLayoutFrom(const CTrackInfo* source);
    // Appends clones of the source's first-layer objects, moved by offset.
    HRESULT CopyFirstLayerObjects(const CTrackInfo* source, LONGLONG offset);
    // The source's layers restricted to the mix span [from, to].
    HRESULT CopyLayersRange(const CTrackInfo* source, LONGLONG from, LONGLONG to);
    // The current layer's objects in the source span [from, to] are replaced by the source's.
    HRESULT ReplaceObjectsInRange(const CTrackInfo* source, LONGLONG from, LONGLONG to);
    HRESULT NormalizeObjects();
    HRESULT RefreshLayers() { return m_layers.CompactLayers(); }
    void ResetLayers() { m_layers.ResetLayers(); }
    void RemoveAllLayerObjects() { m_layers.RemoveObjects(TRACKOBJ_TYPEMASK_ALL, TRACKOBJ_KINDMASK_ALL); }

    // ---- Anchors and modes ----

    // Intro anchor at 1 us, outro anchor at duration + 1 us, mode flags 1.
    HRESULT ResetAnchors();
    BOOL HasOnlyDefaultAnchors() const;
    LONGLONG GetFirstIntroAnchor() const;
    LONGLONG GetLastIntroAnchor() const;
    LONGLONG GetFirstOutroAnchor() const;
    LONGLONG GetLastOutroAnchor() const;
    // FALSE for style 0 and for a primary track with fewer than two anchors; otherwise TRUE
    // when the current layer has a segment.
    BOOL IsPlayable() const;

    // ---- Analysis ----

    // Once per track: tempo (when 0), anchors (when asked, for a primary track that still has
    // only the default anchors), measure marks, template and beat map from the result, then
    // the analysis file path and the applied flag. Nothing when already applied or when the
    // result is not valid (S_FALSE).
    HRESULT ApplyAnalysis(const ITrackAnalysisResult& result, BOOL simple, BOOL applyAnchors);
    HRESULT SetIntroAnchorsFromAnalysis(const ITrackAnalysisResult& result);
    HRESULT SetOutroAnchorsFromAnalysis(const ITrackAnalysisResult& result);
    HRESULT SetIntroAnchorsFromBeatList(const ITrackAnalysisResult& result);
    HRESULT SetOutroAnchorsFromBeatList(const ITrackAnalysisResult& result);
    HRESULT RebuildMeasureMarkers(const ITrackAnalysisResult& result);
    HRESULT ApplyBeatListToTemplate(const ITrackAnalysisResult& result);
    HRESULT RebuildBeatMapFromTemplate();
    HRESULT RefreshMeasureMarkers();
    // The tempo of a stored track header, kept as stored: library and analysis tempos may lie
    // outside the range SetTempo clamps to.
    void RestoreTempo(float bpm) { m_tempo = bpm; }
    // Ends a read of the track's chunks, once the header, template and layers are all in:
    // without a stored template header the grid period is fitted to the tempo (as setting
    // the tempo does), then the beat map is laid out from the template over the current
    // layer. The layer's objects are left as read.
    HRESULT FinishChunkRead(BOOL templateHeaderRead);
    // The template's beat times; TRUE when there is at least one.
    BOOL GetTemplateBeatList(std::vector<LONGLONG>& times) const;

    // ---- Tempo and time ----

    HRESULT ApplyTempo(float bpm);
    // The tempo as played in the mix around the track's middle; the own tempo when the first
    // layer's map cannot tell.
    float GetEffectiveTempo() const;
    float GetAverageTempoMarkerValue() const;
    // TRUE when every tempo marker is active.
    BOOL CheckTempoMarkers() const;
    HRESULT LayerSourceTimeToMusicTime(LONGLONG source, CMusicTime* out) const;
    HRESULT LayerMusicTimeToSourceTime(const CMusicTime& music, LONGLONG* out) const;
    HRESULT LayerMusicTimeToMixTime(const CMusicTime& music, LONGLONG* out) const;
    HRESULT LayerMixTimeToMusicTime(LONGLONG mix, CMusicTime* out) const;
    // Adds m to music time 3 of every kind-2 segment of every layer.
    void OffsetRangeMusicTimes(const CMusicTime& m);
    BOOL GetEarliestRangeMusicTime(CMusicTime* out) const;
    // Mix times of the first loop-start and loop-end marker; both 0 and E_FAIL when either is
    // missing.
    HRESULT GetLoopRange(LONGLONG* loopStart, LONGLONG* loopEnd);
    // The level envelope (dB) at the mix time; S_FALSE and 0 without level markers.
    HRESULT GetLevelAtTime(LONGLONG mix, float* out);
    // Source time where the track falls silent for good in the current layer; always TRUE.
    BOOL GetLastAudibleTime(LONGLONG* out) const;

    // ---- Style, sync and effects ----

    void SetPrimary(BOOL primary);
    void SetSyncMode(DWORD flags);
    HRESULT MergeLayers();
    HRESULT SplitLayers();
    void MarkForRecalculation();
    void SyncEffectMarkers();
    // FALSE when an effect names a plug-in that is not in the set; TRUE without effects.
    BOOL AreEffectsAvailable(const CVectorArray<GUID>& pluginIds) const;

private:
    HRESULT AudibleMixEdge(bool atStart, LONGLONG* out);
    static void SetBit(DWORD& word, DWORD bit, BOOL on) { word = on ? (word | bit) : (word & ~bit); }
    // The markers of the kinds in the container, as (time, marker) in list order.
    static void CollectMarkers(const CTrackObjContainer& objects, DWORD kindMask, std::vector<CMarker*>& out);
    // Adds a marker to the container at the source time (label text for label markers).
    HRESULT AddMarkerTo(CTrackLayer* layer, LONGLONG source, DWORD kind, bool hasValue, float value,
                        ITrackMarker** out);
    HRESULT AddMarkerAtMix(LONGLONG mix, DWORD kind, bool interpolate, ITrackMarker** out);
    // Every source time where the current layer plays the file time t.
    void CollectPlayTimes(const CTrackObjContainer& objects, LONGLONG fileTime, std::vector<LONGLONG>& out) const;
    // Source time of a file position in samples for an anchor; fallback when not played.
    LONGLONG AnchorTimeFromSamples(INT64 samples, bool intro) const;
    void CopyFields(const CTrackInfo& source);
    // CopyFrom without the effects: fields, layers, template and beat map.
    HRESULT CopyRecordFrom(const CTrackInfo& source);

    // What the beat map is laid out from: the template's beat times as played by the current
    // layer, the layer's span and the template's grid period.
    struct BeatLayout {
        std::vector<LONGLONG> beats;
        LONGLONG start = 0;
        LONGLONG end = 0;
        LONGLONG period = 0;
        bool operator==(const BeatLayout&) const = default;
    };
    BeatLayout TemplateLayout() const;
    void LayOutBeatMap(const BeatLayout& layout) const;
    // While the template has a grid period the beat map follows it: when the template's beats
    // or the current layer changed since the map was last laid out, it is laid out again, so
    // that the map never depends on the order in which the tempo and the objects were set.
    // A map built or edited otherwise stands until those inputs change.
    void FollowTemplate() const;

    CCVString m_path;
    UINT m_sampleRate = 0;
    LONGLONG m_sampleCount = 0;
    LONG m_catalogId = -1;
    LONG m_trackId = -1;
    LONG m_editId = -1;
    LONG m_committed = 0;
    LONG m_anchorTrackId = -1;
    LONG m_loadSerial = -1;
    DWORD m_modeFlags = 0;
    DWORD m_styleFlags = 0;
    LONG m_auxValue = 0;
    LONG m_analysisApplied = 0;
    LONG m_performed = 0;
    float m_tempo = 0.0f;
    SYSTEMTIME m_modifiedTime{};
    float m_keyAdjustment = 0.0f;
    LONG m_volumeId1 = -1;
    float m_volumeValue1 = 0.0f;
    LONG m_volumeId2 = -1;
    float m_volumeValue2 = 0.0f;
    DWORD m_blendMode = TRACKBLEND_DEFAULT;
    LONG m_stripIndex = 0;
    LONG m_needsRecalculation = 0;
    LONG m_laneKey1 = TRACKLANE_NONE_KEY1;
    LONG m_laneKey2 = 0;
    LONG m_stripAudible = 1;
    LONG m_primaryNumber = 0;
    LONG m_overlayNumber = 0;
    CCVString m_transitionIn;
    CCVString m_transitionOut;
    DWORD m_introFlags = 0;
    DWORD m_outroFlags = 0;
    CCVString m_analysisPath;
    LONG m_pendingRetime = 0;
    CMusicFileId m_fileId;
    CTrackLayerContainer m_layers;
    LONGLONG m_playRange[3] = {0, 0, 0};
    LONGLONG m_stripSpanStart = 0;
    LONGLONG m_stripSpanEnd = 0;
    CMusicTime m_musicTimes[3];
    // Laid out on demand by const readers (FollowTemplate): a cache of the template layout.
    mutable CBeatTimeMap m_beatMap;
    mutable BeatLayout m_beatLayout;
    CTrackTemplate m_template;
    CEfxManager* m_pEffects = nullptr;
    IUnknown* m_pQueryDelegate = nullptr; // not counted: the base holds the reference
};
