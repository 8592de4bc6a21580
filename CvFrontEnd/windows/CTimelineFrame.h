// The timeline pane (control id 828): the timeline with the zoom slider, the master BPM edit,
// the master and cue knobs and the meters around it. It keeps the timeline's picture of the mix
// in step with the mix manager (one edit copy per shown track) and turns every edit made in the
// timeline into mix-manager calls. It holds no engine state: each operation asks the engine for
// the interface it needs and releases it again; without an engine manager, engine or interface
// an operation does nothing more. Everything runs on the UI thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "CMusicTime.h"
#include "CSmartPtr.h"
#include "CTimelineTrack.h"
#include "COleDropTargetCustom.h"
#include "CvTimelineCtrl.h"
#include "CvTimelineCtrlWnd.h"
#include "FramePane.h"
#include "ICvEngine.h"
#include "TimelineCallbacks.h"
#include "ToolBar.h"

class CCvKnobCtrl;
class IItemIdList;
class QMenu;
class CCvSliderCtrl;
class CFloatEdit;
class CVuMeters;
class IMasterBeatMap;
class IMixManager;
class IPlayManager;
class ITrackEditItem;

// Commands and context menus of the timeline pane.
namespace tl_cmd {
constexpr int kAddVolumeMarker = 40005;
constexpr int kAddTrebleMarker = 40004;
constexpr int kAddMidMarker = 41120;
constexpr int kAddBassMarker = 40000;
constexpr int kAddEffectMarker = 41162;
constexpr int kAddLabelMarker = 40002;
constexpr int kAddLoopStart = 41132;
constexpr int kAddLoopEnd = 41133;
constexpr int kSplit = 40084;
constexpr int kReverse = 40073;
constexpr int kDeleteVolumeMarkers = 41156;
constexpr int kDeleteTrebleMarkers = 41158;
constexpr int kDeleteMidMarkers = 41160;
constexpr int kDeleteBassMarkers = 41159;
constexpr int kDeleteEffectMarkers = 41161;
constexpr int kAddTempoMarker = 41143;
constexpr int kAddOriginalTempoMarker = 42022;
constexpr int kEditRulerMark = 41141;
constexpr int kDeleteRulerMark = 41144;
constexpr int kEditItem = 42016;
constexpr int kDeleteItem = 41168;
constexpr int kBpmUp = 41136;
constexpr int kBpmDown = 41137;
constexpr int kCancel = 40011;
constexpr int kCursorLeft = 40049;
constexpr int kCursorRight = 40050;
constexpr int kTrackSettings = 40023;
constexpr int kTweaks = 40093;
constexpr int kFirstTransition = 41190;
constexpr int kLastTransition = 41999;
// Context menus: track in the selected range, track elsewhere, ruler, ruler mark, item.
constexpr int kMenuRange = 820;
constexpr int kMenuTrack = 824;
constexpr int kMenuRuler = 3020;
constexpr int kMenuRulerMark = 3021;
constexpr int kMenuItem = 3023;
}  // namespace tl_cmd

// One row of the table of marker kinds the pane loads, in loading order.
struct TimelineMarkerRow {
    DWORD kindMask;
    int itemClass;
};

class CTimelineFrame final : public CFramePane,
                             public ICvTimelineCtrlCallback,
                             public IOleDropTargetCustom,
                             public IToolBarCommandSink {
public:
    static constexpr int kControlId = 828;
    static constexpr int kMasterKnobId = 863;
    static constexpr int kCueKnobId = 874;
    // Knob values arrive scaled by this.
    static constexpr float kKnobValueScale = 1048576.0f;
    // A zoom step of UI code 26, as a part of the slider's travel.
    static constexpr float kZoomStep = 0.08f;
    // The most points one plot request gives.
    static constexpr int kMaxPlotPoints = 65537;
    static const TimelineMarkerRow kMarkerRows[14];

    explicit CTimelineFrame(QWidget* parent = nullptr);
    ~CTimelineFrame() override;

    // 1 time, 2 measures and beats.
    void SetDisplayType(int type);
    int GetDisplayType() const { return m_wnd->GetDisplayType(); }
    void ZoomIn();
    void ZoomOut();
    void OnBpmUp();
    void OnBpmDown();

    // The timeline's snap button and grid.
    void SetSnapEnabled(bool on);
    void SetSnapGrid(int code);
    bool SnapEnabled() const { return m_snapEnabled; }
    int SnapGrid() const { return m_snapGrid; }

    // The frame's router, which takes the snap button's command (may stay null).
    void SetCommandRouter(CommandRouter* router) { m_router = router; }
    // The skin's pictures and colours for the pane and its children.
    void ApplySkin();
    // IToolBarCommandSink: the pane's three one-button tool bars.
    void OnToolbarCommand(int id, int tag) override;
    // Hands the engine manager's engine (or none) to the timeline window.
    void AttachEngine();
    void OnUiUpdate(LONG code, ULONG value) override;
    bool OnCommand(int id) override;
    bool OnUpdateCommandUI(CCmdUIState& state) override;

    // ---- commands (CTimelineFrameCommands.cpp)
    std::vector<LONG> GetSelectedTrackIds() const;
    // The track settings and tweaks dialogs for the first selected track.
    void OnTrackSettings();
    void OnTweaks();
    // The edit cursor as mix time; 0 without an edit cursor.
    LONGLONG GetEditCursorTime();
    void AddMarkerAtEditCursor(DWORD kind);
    void AddMarkerToTrack(DWORD kind, LONGLONG t, LONG trackId);
    void AddTempoMarker(const CMusicTime& time, bool ownTempo);
    void OnCopy();
    void OnDelete();
    void OnCut();
    void OnPaste();
    void OnReverse();
    void OnDeleteMarkers(DWORD kinds);
    void OnSplitAtCursor();
    void OnLoopMarker(DWORD kind);
    void OnDeleteItem();
    void OnCancel();
    void OnTransition(int index);
    // A context menu as it opens: the pane's commands with their enable states (the caller
    // owns it). Null when it cannot open.
    QMenu* MakeTrackMenu(int trackValue, BOOL insideRange);
    QMenu* MakeMenu(int menuId);
    // Runs a context menu at a screen point; tests replace it.
    std::function<void(QMenu*, const QPoint&)> runMenu;

    // ---- drops: library items and effect plug-ins on the timeline
    // The drag over the timeline at (x, y) in pane coordinates; Ctrl makes overlays.
    void DragOverItems(bool catalogItems, bool control, int x, int y);
    void DragLeave();
    // TRUE only when the items became overlays at the drop time.
    BOOL DropCatalogItems(IItemIdList* ids);
    BOOL DropPlugin(LONG pluginId);
    // Asked before more than kConfirmDropCount items join the playlist; tests replace it.
    static constexpr LONG kConfirmDropCount = 100;
    std::function<bool(LONG count)> confirmPlaylistSize;

    // ---- keeping the picture in step with the mix
    void RebuildTimeline();
    // all: every track, else those the last rebuild did not see.
    void RemoveStaleTracks(BOOL all);
    void RefreshTrackPlots(ULONG catalogId);
    void UpdatePositions();
    void UpdateMasterBpm();
    void CommitMasterBpm();
    void UpdateVolumeKnobs();
    void SnapCursorToGrid();
    // The status line from the mix manager's figures.
    QString BuildStatusText();
    void LayoutChildren();
    // The zoom as a slider position 0..1 (1 is the closest view).
    float GetZoom() const;
    void SetZoom(float position);

    // ---- pieces the tests and the frame read
    CCvTimelineCtrl& Timeline() { return m_ctrl; }
    CCvTimelineCtrlWnd* TimelineWindow() const { return m_wnd; }
    CCvSliderCtrl* ZoomSlider() const { return m_slider; }
    float ZoomSliderPos() const { return m_sliderPos; }
    CFloatEdit* BpmEdit() const { return m_bpm; }
    CCvKnobCtrl* MasterKnob() const { return m_masterKnob; }
    CCvKnobCtrl* CueKnob() const { return m_cueKnob; }
    CVuMeters* TransportMeter() const { return m_meters[0]; }
    CVuMeters* MainMeter() const { return m_meters[1]; }
    CCvToolBar* SnapBar() const { return m_bars[0]; }
    // The status strip's rectangle in the pane.
    QRect StatusRect() const;
    const QString& StatusText() const { return m_status; }
    const std::map<LONG, std::unique_ptr<CTimelineTrack>>& ShownTracks() const { return m_tracks; }
    const std::set<LONG>& PendingEdits() const { return m_edits; }
    // 1: library items dropped on the timeline are appended to the playlist; 0: overlays.
    int DropMode() const { return m_dropMode; }
    // Fills the timeline's colour table from the skin colours.
    static void FillPalette(CColor* palette);

    // ---- ICvTimelineCtrlCallback
    BOOL GetSegmentPlot(int trackValue, int layerIndex, const CMusicTime* start, const CMusicTime* end,
                        const CMusicTime* step, std::vector<float>& values) override;
    BOOL MusicTimeToTime(const CMusicTime* time, int64_t* microseconds) override;
    BOOL TimeToMusicTime(int64_t microseconds, CMusicTime* time) override;
    void OnEditCursorMoved(const CMusicTime& time) override;
    void OnSetPerformancePosition(const CMusicTime& time) override;
    void OnItemValueChanged(int itemValue, const CMusicTime* time, float value, QString* text) override;
    void OnSegmentChanged(int itemValue, const CMusicTime* start, const CMusicTime* end, const void* reserved,
                          const CMusicTime* x4, const CMusicTime* x5, const CMusicTime* x6,
                          const CMusicTime* x7) override;
    void OnEditsDone() override;
    void ReservedNotify() override {}
    void ReservedNotifyValue(int32_t) override {}
    void OnDoubleClick(const CMusicTime& time) override;
    void OnCtrlDoubleClick(const CMusicTime& time) override;
    void OnMixPerformanceNow() override;
    void SetTrackLoop(int stripIndex, const CMusicTime* loopLength) override;
    void OnTrackContextMenu(int screenX, int screenY, int trackValue, BOOL insideRange) override;
    void OnItemContextMenu(int screenX, int screenY, int itemValue) override;
    void OnRulerContextMenu(int screenX, int screenY, const CMusicTime* time, long markId) override;
    void OnKnobChanged(int stripIndex, int controlCode, float value) override;
    void OnSelectionChanged() override;
    void OnSoloTrack(int stripIndex) override;
    void OnShowVolumeTab(BOOL show) override;
    void OnShowLoopTab(BOOL show) override;
    void MarkLoopPoint(int stripIndex, BOOL start) override;
    void OnZoomChanged() override;
    BOOL IsTrackSoloed(int stripIndex) override;

    // ---- IOleDropTargetCustom: library items and effect plug-ins dropped on the pane
    DROPEFFECT OnDragEnter(QWidget* window, const QMimeData* data, DWORD keyState, QPoint point) override;
    DROPEFFECT OnDragOver(QWidget* window, const QMimeData* data, DWORD keyState, QPoint point) override;
    BOOL OnDrop(QWidget* window, const QMimeData* data, DROPEFFECT effect, QPoint point) override;
    void OnDragLeave(QWidget* window) override;
    DROPEFFECT OnDragScroll(QWidget* window, DWORD keyState, QPoint point) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    template <class T>
    CSmartPtr<T> Query(const IID& iid) const;
    CSmartPtr<IMixManager> Mix() const;
    // The preview stream when one exists, else the main one.
    CSmartPtr<IPlayManager> TransportStream() const;
    CSmartPtr<IPlayManager> MainStream() const;
    bool HasPreview() const;
    bool HandlesCommand(int id) const override;
    // The selection as mix times: kind bit 0 a time range over the tracks, bit 1 objects.
    bool ReadSelection(LONGLONG* start, LONGLONG* end, std::vector<LONG>* values, int* kind);
    void CommitEditId(LONG editId);
    void DeleteTracks(const std::vector<LONG>& trackIds);
    void RunContextMenu(QMenu* menu, int x, int y);

    void BuildTrack(CTimelineTrack& track);
    void LoadTrackMarkers(CTrackInfo* copy, LONG trackId, DWORD kindMask, int itemClass, IMasterBeatMap* beats);
    void LoadThumbnail(CTrackInfo* copy, LONG trackId);
    // The first shown copy holding the object, with the object (both AddRef'd).
    bool FindObject(LONG objectId, CSmartPtr<CTrackInfo>* copy, CSmartPtr<IUnknown>* object) const;
    LONGLONG ToMixTime(const CMusicTime& t);
    CMusicTime ToMusicTime(LONGLONG t);
    LONGLONG BpmTime();
    void SetSliderPos(float position);
    void OnSliderChanged(int value);
    void OnKnob(int id, int value);

    CCvTimelineCtrlWnd* m_wnd = new CCvTimelineCtrlWnd(this);
    CCvTimelineCtrl& m_ctrl = m_wnd->Control();
    COleDropTargetCustom m_drop;
    CCvSliderCtrl* m_slider = nullptr;
    CFloatEdit* m_bpm = nullptr;
    CCvKnobCtrl* m_masterKnob = nullptr;
    CCvKnobCtrl* m_cueKnob = nullptr;
    CVuMeters* m_meters[2] = {nullptr, nullptr};
    // Tool bars 821 (snap), 840 (tempo up) and 869 (tempo down).
    CCvToolBar* m_bars[3] = {nullptr, nullptr, nullptr};
    CommandRouter* m_router = nullptr;
    CBitmapDraw m_knobStrip, m_knobBack;
    CBitmapDraw m_sliderParts[4];
    // Skin pieces 36-46 (borders, corners, status strip) and 71 (behind the tempo edit).
    QImage m_skinParts[12];
    float m_sliderPos = 0.0f;

    std::map<LONG, std::unique_ptr<CTimelineTrack>> m_tracks;
    std::set<LONG> m_edits;
    CMusicTime m_contextTime;
    long m_contextItem = 0;
    int m_dropMode = 1;
    int16_t m_wheelRemainder = 0;
    QString m_status;

    bool m_snapEnabled = false;
    int m_snapGrid = 0;
};
