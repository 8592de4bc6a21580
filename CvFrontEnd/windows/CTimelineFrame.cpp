/*
 * Copies the tracks, segments and markers of the engine's mix into the timeline control and
 * carries the user's gestures back to the engine. Engine notices enter at OnUiUpdate, which picks
 * the refreshes to run; RebuildTimeline keeps m_tracks in step with the mix, and BuildTrack pushes
 * one track to the control. Edits take the other way: OnItemValueChanged and OnSegmentChanged
 * change a track's edit copy and note its id in m_edits, and OnEditsDone commits the noted ids
 * together. The engine counts in microseconds and the control in CMusicTime, so times cross
 * between them through the master beat map.
 */
#include "CTimelineFrame.h"

#include <QAction>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

#include "CCvEngineMgr.h"
#include "CItemIdList2.h"
#include "ClipboardFormatNames.h"
#include "ConfirmPlaylistSize.h"
#include "FloatEdit.h"
#include "ICatDisplayItem.h"
#include "ICatDisplayItemMgr.h"
#include "ICatalog.h"
#include "IMasterBeatMap.h"
#include "IMixManager.h"
#include "IPlayManager.h"
#include "KnobCtrl.h"
#include "ResourcePictures.h"
#include "SettingsStore.h"
#include "Skin.h"
#include "SliderCtrl.h"
#include "StringTable.h"
#include "UiUpdateMsg.h"
#include "VuMeters.h"
#include "seams/UiPrompts.h"

namespace {

// Marker kinds of the mix model the pane treats apart.
constexpr DWORD kKindAnchors = 0x7;
// Six bits, 0x100000 to 0x2000000: the masks 0x1f00000 and 0x2000000 of kMarkerRows taken
// together. Markers of both rows therefore read and write their value in the same way.
constexpr DWORD kKindParameters = 0x3f00000;
constexpr DWORD kKindLabel = 0x4000000;
constexpr DWORD kKindEffect = 0x8000000;
// Segments of the mix model (primary and overlay kinds).
constexpr DWORD kRangeKinds = 3;
// BuildTrack counts the segments of a track for its "single" flag when this style bit is set.
constexpr DWORD kStylePrimary = 0x10000;

// Timeline palette entry ranges and the skin colour each range starts at.
struct PaletteRun {
    int first, last, skin;
};
// Both ends of a run are included, and entry i takes skin colour skin + i - first: in {4, 9, 54},
// entry 6 gets colour 56. Entries 75 and 76 belong to no run, so FillPalette leaves them as it
// finds them.
constexpr PaletteRun kPaletteRuns[] = {
    {0, 3, 50},    {4, 9, 54},    {10, 10, 72},  {11, 20, 88},  {21, 21, 60},  {22, 22, 61},
    {23, 26, 104}, {27, 27, 108}, {28, 29, 62},  {30, 34, 109}, {35, 35, 64},  {36, 36, 65},
    {37, 40, 114}, {41, 43, 99},  {44, 44, 66},  {45, 49, 67},  {50, 50, 98},  {51, 63, 141},
    {64, 64, 154}, {65, 71, 73},  {72, 74, 84},  {77, 78, 102},
};

// A clock text of whole seconds.
QString Clock(LONGLONG seconds)
{
    // Hours are not wrapped, while minutes and seconds are reduced to 0..59: 3725 seconds gives 1,
    // 2 and 5.
    return FrontEndFormat(2164, int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
}

}  // namespace

// Each row pairs a mask of marker kinds with the item class under which the control gets those
// markers. No two masks share a bit, so a marker with a single kind bit is loaded under one class
// at most. BuildTrack walks the rows in this order and makes one LoadTrackMarkers pass for each.
const TimelineMarkerRow CTimelineFrame::kMarkerRows[14] = {
    {0x1, 0x1},           {0x2, 0x2},           {0x10000, 0x200},      {0x20000, 0x400},
    {0x40000, 0x800},     {0x40000000, 0x10000}, {0x80000000, 0x20000}, {0x1f00000, 0x40000},
    {0x2000000, 0x80000}, {0xfe70, 0x100},      {0x80, 0x10000100},    {0x100, 0x20000100},
    {0x4000000, 0x1000},  {0x8000000, 0x100000},
};

// Creates the children first, then lets ApplySkin give them their pictures. LayoutChildren comes
// last because it asks the slider and the tool bars for sizes, and m_bars must be filled before
// either of the two runs.
CTimelineFrame::CTimelineFrame(QWidget* parent) : CFramePane(kControlId, parent)
{
    setObjectName(QStringLiteral("TimelineFrame"));
    m_wnd->setObjectName(QStringLiteral("TimelineWindow"));
    m_wnd->SetCallback(this);
    // Cursors of the segment handle, the crop edges and the length edges.
    const QString folder = InitSkin().ProgramFolder();
    const QCursor cursors[CCvTimelineCtrlWnd::kCursorCount] = {
        respic::LoadCursor(folder, 1078), respic::LoadCursor(folder, 1074), respic::LoadCursor(folder, 1076), respic::LoadCursor(folder, 1075),
        respic::LoadCursor(folder, 1077)};
    m_wnd->SetCursors(cursors);
    FillPalette(m_wnd->Palette());
    m_wnd->ApplyRulerColors();

    TIMELINECTRL_TEXTS& texts = m_ctrl.Texts();
    const int textIds[16] = {2225, 2226, 2227, 2228, 2117, 2135, 2229, 2115,
                             2239, 2119, 2122, 2237, 2238, 2265, 2266, 2267};
    for (int i = 0; i < 16; ++i)
        texts.text[i] = FrontEndString(textIds[i]);
    m_wnd->SetKnobToolTips(texts.text);
    m_wnd->ShowVolumeTab(ReadSettingBool(u"Show Volume Tab", true));
    m_wnd->ShowLoopTab(ReadSettingBool(u"Show Loop Tab", true));

    m_slider = new CCvSliderCtrl(this);
    m_slider->SetToolTip(FrontEndString(2165));
    connect(m_slider, &CCvSliderCtrl::sliderChanged, this, [this](int value) { OnSliderChanged(value); });

    m_bpm = new CFloatEdit(this);
    m_bpm->SetRange(40.0f, 250.0f);
    m_bpm->SetFontFace(QStringLiteral("Verdana"));
    m_bpm->SetFontSize(80);
    m_bpm->SetToolTip(FrontEndString(2224));
    connect(m_bpm, &CFloatEdit::editingLeft, this, [this] { CommitMasterBpm(); });

    // The loop variable is a reference to the array's pointer, so the new meter lands in m_meters.
    // UpdatePositions later feeds meter 0 from the transport stream and meter 1 from the main
    // stream.
    for (CVuMeters*& meter : m_meters)
        meter = new CVuMeters(this);
    m_masterKnob = new CCvKnobCtrl(this);
    m_masterKnob->SetId(kMasterKnobId);
    m_masterKnob->SetToolTip(FrontEndString(2244));
    m_cueKnob = new CCvKnobCtrl(this);
    m_cueKnob->SetId(kCueKnobId);
    m_cueKnob->SetToolTip(FrontEndString(2301));
    // Both knobs report to one handler, so the ids set above are what OnKnob tells them apart by.
    for (CCvKnobCtrl* knob : {m_masterKnob, m_cueKnob})
        connect(knob, &CCvKnobCtrl::knobChanged, this, [this](int id, int value) { OnKnob(id, value); });

    // The pane's keys work while the focus is in the pane; the tempo edit keeps every key
    // typed into it (see eventFilter).
    const struct {
        QKeySequence keys;
        int id;
    } keys[] = {{QKeySequence(Qt::Key_V), tl_cmd::kAddVolumeMarker},   {QKeySequence(Qt::Key_T), tl_cmd::kAddTrebleMarker},
                {QKeySequence(Qt::Key_M), tl_cmd::kAddMidMarker},      {QKeySequence(Qt::Key_B), tl_cmd::kAddBassMarker},
                {QKeySequence(Qt::Key_E), tl_cmd::kAddEffectMarker},   {QKeySequence(Qt::Key_L), tl_cmd::kAddLabelMarker},
                {QKeySequence(Qt::Key_9), tl_cmd::kAddLoopStart},      {QKeySequence(Qt::Key_0), tl_cmd::kAddLoopEnd},
                {QKeySequence(Qt::Key_S), tl_cmd::kSplit},             {QKeySequence(Qt::Key_Escape), tl_cmd::kCancel},
                {QKeySequence(Qt::Key_Left), tl_cmd::kCursorLeft},     {QKeySequence(Qt::Key_Right), tl_cmd::kCursorRight}};
    for (const auto& k : keys) {
        auto* action = new QAction(this);
        action->setShortcut(k.keys);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // The command id is copied into the lambda, because the keys array is gone once the
        // constructor returns.
        connect(action, &QAction::triggered, this, [this, id = k.id] { OnCommand(id); });
        addAction(action);
    }
    m_bpm->installEventFilter(this);
    // The playlist's size warning, with its lasting "don't show again" answer.
    confirmPlaylistSize = [this](LONG) {
        // Without an engine manager there are no dialogs to ask through, and the answer is false.
        CCvEngineMgr* mgr = EngineMgr();
        return mgr && ConfirmPlaylistSize(&mgr->Dialogs(), this) != FALSE;
    };
    // One tool bar with one button each: snap, tempo up, tempo down. The order matters, since
    // SetSnapEnabled checks the button of bar 0 and LayoutChildren places bars 1 and 2 one above
    // the other beside the tempo edit.
    const struct {
        int id, width, firstState;
    } bars[3] = {{40081, 23, 47}, {tl_cmd::kBpmUp, 18, 72}, {tl_cmd::kBpmDown, 18, 76}};
    for (int i = 0; i < 3; ++i) {
        m_bars[i] = new CCvToolBar(this, nullptr);
        CCvToolBarItem item;
        item.commandId = bars[i].id;
        item.width = item.compactWidth = bars[i].width;
        m_bars[i]->SetItems(&item, 1, FALSE);
        m_bars[i]->SetStateBitmaps(InitSkin().GetStateBitmaps(bars[i].firstState));
        m_bars[i]->SetStringLookup(FrontEndString);
    }
    ApplySkin();
    m_drop.SetOwner(this);
    m_drop.Register(this);
    LayoutChildren();
}

// The picture members are refilled in place before their addresses go to the controls. The knob
// strip and knob background are shared by the timeline window and the two volume knobs, so these
// members have to stay alive as long as the controls may draw with them.
void CTimelineFrame::ApplySkin()
{
    QImage picture;
    GetSkinBitmap(168, m_knobStrip.Image());
    GetSkinBitmap(167, m_knobBack.Image());
    GetSkinBitmap(52, picture);
    m_wnd->SetKnobBitmaps(&m_knobStrip, &m_knobBack, GetSkinColor(185), picture);
    m_wnd->SetStripToolBarBitmaps(InitSkin().GetStateBitmaps(53), InitSkin().GetStateBitmaps(57),
                                  InitSkin().GetStateBitmaps(65));
    QImage tabs[4];
    for (int i = 0; i < 4; ++i)
        GetSkinBitmap(61 + i, tabs[i]);
    m_wnd->SetStripBitmaps(tabs[0], tabs[1], tabs[2], tabs[3]);
    for (CCvKnobCtrl* knob : {m_masterKnob, m_cueKnob}) {
        knob->SetBitmaps(&m_knobStrip, &m_knobBack);
        knob->SetTextStyle(GetSkinColor(185), QStringLiteral("Verdana"));
    }
    GetSkinBitmap(98, m_sliderParts[0].Image());
    GetSkinBitmap(99, m_sliderParts[1].Image());
    GetSkinBitmap(101, m_sliderParts[2].Image());
    m_sliderParts[3].Image() = respic::LoadPicture(InitSkin().ProgramFolder(), 121);
    m_slider->SetBitmaps(&m_sliderParts[0], &m_sliderParts[1], &m_sliderParts[2], &m_sliderParts[3]);
    GetSkinBitmap(70, picture);
    m_bpm->SetBackgroundBitmap(picture);
    m_bpm->SetColours(GetSkinColor(82), GetSkinColor(82));
    // Parts 0 to 10 come from skin bitmaps 36 to 46, in the order paintEvent relies on: four
    // corners, then the top, left, right and bottom edges, then the left end, middle and right end
    // of the status strip. Part 11 is the picture behind the tempo edit.
    for (int i = 0; i < 11; ++i)
        GetSkinBitmap(36 + i, m_skinParts[i]);
    GetSkinBitmap(71, m_skinParts[11]);
}

void CTimelineFrame::OnToolbarCommand(int id, int)
{
    // The snap button is the frame's command; the tempo buttons are the pane's.
    if (id == tl_cmd::kBpmUp || id == tl_cmd::kBpmDown)
        OnCommand(id);
    else if (m_router)
        m_router->Post(id);
}

// Qt sends ShortcutOverride before it triggers a shortcut; accepting it makes the key arrive as an
// ordinary key press. Without this, typing a 9 or 0 into the tempo edit would run the loop marker
// commands. The event still goes on to the base class.
bool CTimelineFrame::eventFilter(QObject* watched, QEvent* event)
{
    // A key typed into the tempo edit is the edit's, never one of the pane's shortcuts.
    if (watched == m_bpm && event->type() == QEvent::ShortcutOverride)
        event->accept();
    return CFramePane::eventFilter(watched, event);
}

// A click on the pane, or on a meter (which leaves its mouse events to the pane), leaves no
// track current.
void CTimelineFrame::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        if (CSmartPtr<IMixManager> mix = Mix())
            mix->SetCurrentTrack(-1, FALSE, TRUE);
    CFramePane::mouseReleaseEvent(event);
}

// Tracks go first, while the window can still be told to drop them and the edit copies and plots
// can be returned to the mix manager and the catalog. The child widgets are deleted by the base
// class after this body, so m_wnd is still valid here.
CTimelineFrame::~CTimelineFrame()
{
    RemoveStaleTracks(TRUE);
    m_drop.Revoke();
    // An open value editor commits when its focus goes during the teardown: not to this pane.
    m_wnd->SetCallback(nullptr);
}

void CTimelineFrame::FillPalette(CColor* palette)
{
    for (const PaletteRun& run : kPaletteRuns)
        for (int i = run.first; i <= run.last; ++i)
            palette[i] = CColor(GetSkinColor(run.skin + i - run.first));
}

// Fetches an engine interface afresh for one use. Without an engine manager, an engine or the
// interface, the result is an empty pointer, which callers test before use. The void pointer is
// cast unchecked, so iid must be the id of T itself.
template <class T>
CSmartPtr<T> CTimelineFrame::Query(const IID& iid) const
{
    ICvEngine* engine = EngineMgr() ? EngineMgr()->Engine() : nullptr;
    if (!engine)
        return {};
    void* object = nullptr;
    if (FAILED(engine->QueryInterface(iid, &object)) || !object)
        return {};
    return CSmartPtr<T>(static_cast<T*>(object));
}

CSmartPtr<IMixManager> CTimelineFrame::Mix() const
{
    return Query<IMixManager>(IID_IMixManager);
}

// This and MainStream return the same interface type; the interface id alone decides which of its
// play managers the engine hands out.
CSmartPtr<IPlayManager> CTimelineFrame::TransportStream() const
{
    return Query<IPlayManager>(IID_IPlayManagerTransport);
}

CSmartPtr<IPlayManager> CTimelineFrame::MainStream() const
{
    return Query<IPlayManager>(IID_IPlayManagerPerformance);
}

bool CTimelineFrame::HasPreview() const
{
    CSmartPtr<IMixManager> mix = Mix();
    return mix && mix->HasPreviewPlayManager() != 0;
}

// ---- frame operations

void CTimelineFrame::SetDisplayType(int type)
{
    m_wnd->SetDisplayType(type);
    Record(QStringLiteral("SetDisplayType %1").arg(type));
    update();
}

void CTimelineFrame::ZoomIn()
{
    Record(QStringLiteral("ZoomIn"));
    m_wnd->ZoomIn();
    // The window decides how far a step goes, so the slider takes the zoom read back from it
    // instead of a value worked out here.
    SetSliderPos(GetZoom());
}

void CTimelineFrame::ZoomOut()
{
    Record(QStringLiteral("ZoomOut"));
    m_wnd->ZoomOut();
    SetSliderPos(GetZoom());
}

void CTimelineFrame::SetSnapEnabled(bool on)
{
    // Three holders of the snap state change together here: the pane's flag, the checked state of
    // the button on bar 0, and the window. Changing one elsewhere would leave the button showing
    // something else than the window does.
    m_snapEnabled = on;
    m_bars[0]->SetButtonChecked(40081, on ? TRUE : FALSE);
    m_wnd->SetSnapEnabled(on ? TRUE : FALSE);
    Record(QStringLiteral("SetSnapEnabled %1").arg(on ? 1 : 0));
}

void CTimelineFrame::SetSnapGrid(int code)
{
    m_snapGrid = code;
    m_wnd->SetSnapGrid(code);
    Record(QStringLiteral("SetSnapGrid %1").arg(code));
}

float CTimelineFrame::GetZoom() const
{
    return m_wnd->GetZoom();
}

void CTimelineFrame::SetZoom(float position)
{
    m_wnd->SetZoom(position);
}

void CTimelineFrame::SetSliderPos(float position)
{
    m_sliderPos = position;
    m_slider->SetPos(position);
}

void CTimelineFrame::OnSliderChanged(int value)
{
    // The slider reports whole steps of 1/kPositionScale. The position is stored directly and not
    // through SetSliderPos, because the slider is the source of the change and already stands
    // there.
    m_sliderPos = float(value) / float(CCvSliderCtrl::kPositionScale);
    SetZoom(m_sliderPos);
}

void CTimelineFrame::OnKnob(int id, int value)
{
    CSmartPtr<IMixManager> mix = Mix();
    if (!mix)
        return;
    // Knob values arrive as integers scaled by kKnobValueScale; the division is done in float, so
    // fractions of a decibel survive.
    const float dB = float(value) / kKnobValueScale;
    if (id == kMasterKnobId)
        mix->SetMasterVolume(dB);
    else if (id == kCueKnobId)
        mix->SetCueVolume(dB);
}

// ---- UI update codes

void CTimelineFrame::AttachEngine()
{
    // The window tells the mix manager its strip count when it gets an engine.
    ICvEngine* engine = EngineMgr() ? EngineMgr()->Engine() : nullptr;
    // Runs on each UI update, so the comparison keeps SetEngine to real changes. An engine that
    // has gone is passed on as null, which takes the old pointer away from the window.
    if (engine != m_wnd->GetEngine())
        m_wnd->SetEngine(engine);
}

// The window gets its engine before the code is handled, since the cases below make it redraw from
// engine data. Codes that alter the mix rebuild the tracks; position codes refresh just the status
// text, cursors, levels and tempo, which spares a rebuild while the mix is playing.
void CTimelineFrame::OnUiUpdate(LONG code, ULONG value)
{
    CFramePane::OnUiUpdate(code, value);
    AttachEngine();
    switch (code) {
    case UIUPDATE_TRACKPLOT_LOADED:
        RefreshTrackPlots(value);
        break;
    // The cue knob and the second meter have room just while a preview stream exists, so its
    // removal gives their column back to the timeline.
    case UIUPDATE_PREVIEW_STREAM_REMOVED:
        LayoutChildren();
        break;
    case UIUPDATE_ZOOM_STEP:
        SetSliderPos(std::clamp(GetZoom() + (value ? kZoomStep : -kZoomStep), 0.0f, 1.0f));
        break;
    // Maps 0..127 to positions 1..0: value 0 gives 1.0, 27 gives 100/127 or about 0.79, and 127
    // gives 0.0. The slider is then set from the zoom the window reports.
    case UIUPDATE_ZOOM_SET:
        // The difference is unsigned, as the value arrives: a value past 127 zooms out fully.
        SetZoom(float(uint32_t(127u - value)) / 127.0f);
        SetSliderPos(GetZoom());
        break;
    case UIUPDATE_SCROLL_BACK:
    case UIUPDATE_SCROLL_FORWARD: {
        m_wnd->Scroll(code == UIUPDATE_SCROLL_BACK ? CCvScrollBar::kLineUp : CCvScrollBar::kLineDown, 0);
        break;
    }
    case UIUPDATE_VIEWS_REFRESH:
    case UIUPDATE_MIX_CHANGED:
    case UIUPDATE_PERFORMED_CHANGED:
        // The cursors are set after the rebuild, because the rebuild may change the window's
        // origin and length and the tracks beneath them.
        BuildStatusText();
        RebuildTimeline();
        UpdatePositions();
        UpdateMasterBpm();
        UpdateVolumeKnobs();
        break;
    case UIUPDATE_SNAP_GRID:
        SetSnapGrid(int(value));
        break;
    case UIUPDATE_POSITION_CHANGED:
    case UIUPDATE_PLAY_STOPPED:
        BuildStatusText();
        UpdatePositions();
        UpdateMasterBpm();
        break;
    case UIUPDATE_CURSOR_MOVED:
        // Snapping comes first so that the cursor and the tempo are then read at the snapped
        // place. In the other order both would show the place before the snap.
        SnapCursorToGrid();
        UpdatePositions();
        UpdateMasterBpm();
        break;
    case UIUPDATE_RESUME_AUTOSCROLL:
        m_wnd->ResumeAutoScroll();
        break;
    case UIUPDATE_SPLIT:
        OnSplitAtCursor();
        break;
    case UIUPDATE_SELECT_RANGE:
        m_wnd->setFocus();
        m_ctrl.ToggleRangeSelection();
        break;
    case UIUPDATE_ZOOMCHANGED:
        SetSliderPos(GetZoom());
        break;
    default:
        break;
    }
}

// ---- rebuilding the picture

void CTimelineFrame::RebuildTimeline()
{
    // Compares the mix's track list with m_tracks and rebuilds what differs. If an interface is
    // missing it returns before a track is touched, so the present picture stays instead of being
    // taken for stale.
    CSmartPtr<IMixManager> mix = Mix();
    CSmartPtr<IMasterBeatMap> beats = Query<IMasterBeatMap>(IID_IMasterBeatMap);
    CSmartPtr<ICatalog> catalog = Query<ICatalog>(IID_ICatalog);
    if (!mix || !beats || !catalog)
        return;
    // Mark and sweep: the marks are cleared, the loop below sets them for ids the mix still lists,
    // and RemoveStaleTracks(FALSE) drops the tracks left unmarked.
    for (auto& [id, track] : m_tracks)
        track->seen = 0;
    LONG id = 0;
    for (LONG index = 0; mix->GetTrackIdAt(index, &id) == S_OK; ++index) {
        auto it = m_tracks.find(id);
        if (it != m_tracks.end()) {
            CTimelineTrack& track = *it->second;
            track.seen = 1;
            // S_FALSE is the answer for a changed track. Other results, failures among them, keep
            // the present copy and picture. The index is passed too, so the mix manager can take
            // the track's place in the list into account.
            if (mix->IsEditTrackUnchanged(track.EditId(), index) != S_FALSE)
                continue;
            if (track.Copy())
                mix->ReleaseEditTrack(track.Copy());
            // The old copy is given back before a new one is asked for. If CreateEditTrack then
            // fails, the track stays in the map without a copy, which is why users of the map such
            // as FindObject and GetSegmentPlot test Copy() first.
            track.DropCopy();
            CTrackInfo* copy = nullptr;
            if (SUCCEEDED(mix->CreateEditTrack(id, &copy)) && copy) {
                track.SetCopy(copy);
                BuildTrack(track);
            }
            continue;
        }
        CTrackInfo* copy = nullptr;
        if (FAILED(mix->CreateEditTrack(id, &copy)) || !copy)
            continue;
        auto track = std::make_unique<CTimelineTrack>();
        track->SetCopy(copy);
        track->seen = 1;
        // The plot is fetched once, when the track first appears, and kept when its edit copy is
        // replaced. A track for which the catalog gives no plot is still entered in the map, but
        // BuildTrack then puts nothing in the window.
        ITrackPlot* plot = nullptr;
        if (SUCCEEDED(catalog->GetTrackPlot(ULONG(track->CatalogId()), &plot)) && plot)
            track->SetPlot(plot);
        // The reference is taken before the move, since track is empty afterwards. It stays valid
        // because the map holds a pointer to the object, not the object itself.
        CTimelineTrack& shown = *track;
        m_tracks[track->TrackId()] = std::move(track);
        BuildTrack(shown);
    }
    RemoveStaleTracks(FALSE);

    LONGLONG t = 0;
    // If one of these two queries fails, the window keeps its former origin or length.
    if (SUCCEEDED(mix->GetPerformedEndTime(&t))) {
        const CMusicTime origin = ToMusicTime(t);
        m_wnd->SetOrigin(origin);
    }
    if (SUCCEEDED(mix->GetMixLength(&t))) {
        const CMusicTime length = ToMusicTime(t);
        m_wnd->SetLength(length);
    }
    LONG solo = 0, mute = 0, audible = 0;
    // Strips are read upward from 0 until GetStripState returns something other than S_OK. The
    // window takes audible before solo, the reverse of the order in which they are read; the mute
    // value is not passed on.
    for (LONG strip = 0; mix->GetStripState(strip, &solo, &mute, &audible) == S_OK; ++strip)
        m_wnd->SetSoloState(strip, audible, solo);
}

// Gives each dropped track's copy back to the mix manager and its plot back to the catalog, then
// removes it from the window and the map. With all set the marks are ignored, as the destructor
// needs. If the engine has gone, the two releases are skipped and the entries are still erased.
void CTimelineFrame::RemoveStaleTracks(BOOL all)
{
    CSmartPtr<IMixManager> mix = Mix();
    CSmartPtr<ICatalog> catalog = Query<ICatalog>(IID_ICatalog);
    for (auto it = m_tracks.begin(); it != m_tracks.end();) {
        CTimelineTrack& track = *it->second;
        if (!all && track.seen) {
            ++it;
            continue;
        }
        if (mix && track.Copy())
            mix->ReleaseEditTrack(track.Copy());
        if (catalog && track.Plot())
            catalog->ReleaseTrackPlot(track.Plot());
        m_wnd->RemoveTrack(it->first);
        Record(QStringLiteral("RemoveTrack %1").arg(it->first));
        // The key is read through the iterator above, so erasing comes last; erase returns the
        // next entry, and the loop must not step on by itself.
        it = m_tracks.erase(it);
    }
}

void CTimelineFrame::RefreshTrackPlots(ULONG catalogId)
{
    // The loop goes on after a match because several tracks of the mix can come from the same
    // catalog entry.
    for (auto& [id, track] : m_tracks) {
        if (ULONG(track->CatalogId()) != catalogId)
            continue;
        m_wnd->RefreshTrack(id);
        Record(QStringLiteral("RefreshTrack %1").arg(id));
    }
}

// Puts one track into the window from nothing: the track itself, its segments, its markers, then
// its picture. The old track is removed before the checks, so one that lacks a copy, a plot or the
// beat map disappears instead of showing old data.
void CTimelineFrame::BuildTrack(CTimelineTrack& track)
{
    const LONG trackId = track.TrackId();
    m_wnd->RemoveTrack(trackId);
    CSmartPtr<IMasterBeatMap> beats = Query<IMasterBeatMap>(IID_IMasterBeatMap);
    CTrackInfo* copy = track.Copy();
    if (!beats || !track.Plot() || !copy)
        return;
    ITrackEditItem* edit = copy;
    LONG strip = 0;
    edit->GetStripIndex(&strip);
    QString title;
    if (EngineMgr())
        EngineMgr()->GetTrackTitle(trackId, &title);
    LONGLONG a = 0, b = 0, c = 0;
    // The window gets the third time and then the second as the track's two ends; the first is
    // read but not passed on.
    edit->GetPlayRange(&a, &b, &c);
    m_wnd->AddTrack(trackId, strip, title, ToMusicTime(c), ToMusicTime(b));
    Record(QStringLiteral("AddTrack %1 %2 %3 %4").arg(trackId).arg(strip).arg(ToMusicTime(c).GetMeasures()).arg(
        ToMusicTime(b).GetMeasures()));

    DWORD style = 0;
    edit->GetStyleFlags(&style);
    bool single = false;
    // A counting pass of its own, because the flag for a lone segment must be known before the
    // first segment is added. The count runs over the layers together, and a track without
    // segments also counts as single.
    if (style & kStylePrimary) {
        int count = 0;
        ITrackLayer* layer = nullptr;
        for (int j = 0; edit->GetLayer(j, &layer) == S_OK; ++j) {
            ITrackRange* range = nullptr;
            for (int k = 0; layer->GetRange(k, kRangeKinds, &range) == S_OK; ++k) {
                ++count;
                range->Release();
            }
            layer->Release();
        }
        single = count <= 1;
    }
    ITrackLayer* layer = nullptr;
    for (int j = 0; edit->GetLayer(j, &layer) == S_OK; ++j) {
        ITrackRange* range = nullptr;
        for (int k = 0; layer->GetRange(k, kRangeKinds, &range) == S_OK; ++k) {
            LONGLONG s = 0, e = 0, ms = 0, me = 0;
            DWORD flags = 0, kind = 0;
            LONG segmentId = 0;
            range->GetStart(&s);
            range->GetEnd(&e);
            range->GetFlags(&flags);
            range->GetKind(&kind);
            range->GetId(&segmentId);
            // Released as soon as its values are read, so the continue below for a segment without
            // a place in the mix does not leak it.
            range->Release();
            if (FAILED(layer->SourceToMixTime(s, &ms)) || FAILED(layer->SourceToMixTime(e, &me)))
                continue;
            // Collects the window's display bits. A reversed segment of kind 1, alone on a track
            // of style 0x10001, gets 1 + 8 = 9. With style 0x10000 bit 4 joins them, because style
            // bit 1 is then missing, and the result is 13.
            int shown = 0;
            if (flags & TRACKRANGE_FLAG_REVERSED)
                shown |= 1;
            if (kind & 2)
                shown |= 2;
            if (!(style & 1))
                shown |= 4;
            if (single)
                shown |= 8;
            m_wnd->AddSegment(trackId, j, segmentId, ToMusicTime(ms), ToMusicTime(me), shown);
            Record(QStringLiteral("AddSegment %1 %2 %3 %4 %5 %6")
                       .arg(trackId)
                       .arg(j)
                       .arg(segmentId)
                       .arg(ToMusicTime(ms).GetMeasures())
                       .arg(ToMusicTime(me).GetMeasures())
                       .arg(shown));
        }
        layer->Release();
    }
    for (const TimelineMarkerRow& row : kMarkerRows)
        LoadTrackMarkers(copy, trackId, row.kindMask, row.itemClass, beats.Get());
    LoadThumbnail(copy, trackId);
}

// Gathers the markers that match kindMask from the layers of one track and hands them over as one
// list for itemClass. An empty list makes no call; BuildTrack has removed the track beforehand, so
// there is no earlier list to clear.
void CTimelineFrame::LoadTrackMarkers(CTrackInfo* copy, LONG trackId, DWORD kindMask, int itemClass,
                                      IMasterBeatMap* beats)
{
    ITrackEditItem* edit = copy;
    LONG laneKey1 = 0, laneKey2 = 0;
    edit->GetAutomationLane(&laneKey1, &laneKey2);
    std::vector<TIMELINE_MARKER_RECORD> records;
    ITrackLayer* layer = nullptr;
    for (int j = 0; edit->GetLayer(j, &layer) == S_OK; ++j) {
        ITrackMarker* marker = nullptr;
        for (int i = 0; layer->GetMarker(i, kindMask, &marker) == S_OK; ++i) {
            // Owning the marker here covers the continue statements below as well, which leave the
            // loop body early.
            CSmartPtr<ITrackMarker> m(marker);
            LONGLONG source = 0, mix = 0;
            DWORD kind = 0;
            m->GetTime(&source);
            m->GetKind(&kind);
            if (FAILED(layer->SourceToMixTime(source, &mix)))
                continue;
            TIMELINE_MARKER_RECORD r;
            LONG id = 0;
            m->GetId(&id);
            r.objectId = id;
            CMusicTime t;
            // A marker the beat map cannot place is kept at the default time, unlike one whose
            // source time has no mix time, which was skipped above.
            if (FAILED(beats->TimeToMusicTime(mix, &t)))
                t = CMusicTime();
            r.time = t;
            // The kind decides which value slot holds the number: parameter, effect or, for kinds
            // not named here, gain. Labels carry text and leave the value at its default.
            if (kind & kKindParameters) {
                m->GetValue(TRACKMARKER_VALUE_PARAM, &r.value);
            } else if (kind & kKindEffect) {
                LONG key1 = 0, key2 = 0;
                m->GetValue(TRACKMARKER_VALUE_EFFECT, &r.value);
                m->GetParam(TRACKMARKER_PARAM_HIGH20, &key1);
                m->GetParam(TRACKMARKER_PARAM_LOW12, &key2);
                // Just the markers of the effect parameter chosen as the track's automation lane
                // are shown. Both keys must match, since markers of different effects can share
                // one of the two.
                if (key1 != laneKey1 || key2 != laneKey2)
                    continue;
                r.effectKey1 = key1;
                r.effectKey2 = key2;
            } else if (kind & kKindLabel) {
                CCVString label;
                m->GetLabel(TRACKMARKER_LABEL_TEXT, &label);
                r.label = QString::fromUtf16(label.GetText(), label.GetLength());
            } else {
                m->GetValue(TRACKMARKER_VALUE_GAIN, &r.value);
            }
            records.push_back(std::move(r));
        }
        layer->Release();
    }
    if (records.empty())
        return;
    m_wnd->SetMarkers(trackId, itemClass, records);
    QString call = QStringLiteral("SetMarkers %1 0x%2").arg(trackId).arg(uint32_t(itemClass), 0, 16);
    for (const TIMELINE_MARKER_RECORD& r : records) {
        call += QStringLiteral(" %1@%2=%3").arg(r.objectId).arg(r.time.GetMeasures()).arg(double(r.value));
        if (r.effectKey1 || r.effectKey2)
            call += QStringLiteral("[%1/%2]").arg(r.effectKey1).arg(r.effectKey2);
        if (!r.label.isEmpty())
            call += QStringLiteral("'%1'").arg(r.label);
    }
    Record(call);
}

void CTimelineFrame::LoadThumbnail(CTrackInfo* copy, LONG trackId)
{
    CSmartPtr<ICatDisplayItemMgr> view = Query<ICatDisplayItemMgr>(IID_ICatDisplayItemMgr);
    LONG catalogId = -1;
    static_cast<ITrackDisplayItem*>(copy)->GetCatalogId(&catalogId);
    if (!view)
        return;
    ICatDisplayItem* raw = nullptr;
    if (FAILED(view->GetItemById(ULONG(catalogId), &raw)) || !raw)
        return;
    CSmartPtr<ICatDisplayItem> item(raw);
    unsigned long flags = 0;
    // Flag value 2 has to be set on the catalog item before its picture is asked for.
    if (FAILED(item->GetFlags(&flags)) || !(flags & 2))
        return;
    unsigned long size = 0;
    // First call of two: a null buffer asks for the size, and the second call fills a buffer of
    // that size. The second call writes size again, so it is compared with the buffer before use;
    // a larger figure would make SetTrackBitmap read past the end.
    if (FAILED(item->GetThumbnail(0, nullptr, &size)) || size == 0)
        return;
    std::vector<BYTE> bytes(size);
    if (FAILED(item->GetThumbnail(0, bytes.data(), &size)) || size > bytes.size())
        return;
    m_wnd->SetTrackBitmap(trackId, bytes.data(), size);
}

// ---- positions, tempo, volumes, status

void CTimelineFrame::UpdatePositions()
{
    CSmartPtr<IMixManager> mix = Mix();
    LONGLONG t = 0;
    // S_OK is required, not mere success: another success code counts as having no play position,
    // and the loop buttons are then off.
    m_wnd->EnableLoopButtons(mix && mix->GetPlayPosition(&t) == S_OK ? TRUE : FALSE);
    const bool preview = HasPreview();
    float levels[4] = {};
    if (CSmartPtr<IPlayManager> main = MainStream()) {
        // Reset before the call, so a query that fails puts the cursor at 0 and not at the time
        // read just above.
        t = 0;
        main->GetPerformancePosition(&t);
        m_wnd->SetPerformanceCursor(ToMusicTime(t), main->IsPerforming() == S_OK ? 1 : 0);
        // Meter 1 has an empty rectangle without a preview stream, so its levels are not fetched
        // then.
        if (preview && SUCCEEDED(main->GetOutputLevels(levels)))
            m_meters[1]->SetLevels(levels[0], levels[1], levels[2], levels[3]);
    }
    if (CSmartPtr<IPlayManager> transport = TransportStream()) {
        t = 0;
        transport->GetPlayPosition(&t);
        m_wnd->SetPlayCursor(ToMusicTime(t), transport->IsPlaying(FALSE) == S_OK ? 1 : 0);
        if (SUCCEEDED(transport->GetOutputLevels(levels)))
            m_meters[0]->SetLevels(levels[0], levels[1], levels[2], levels[3]);
    }
}

void CTimelineFrame::SnapCursorToGrid()
{
    CSmartPtr<IPlayManager> transport = TransportStream();
    if (!transport)
        return;
    LONGLONG cursor = 0;
    if (FAILED(transport->GetCursor(&cursor)))
        return;
    const CMusicTime t = ToMusicTime(cursor);
    CMusicTime snapped = t;
    m_ctrl.SnapToGrid(&snapped);
    // A cursor already on the grid is not written back to the transport. The control's own edit
    // cursor is set in both cases.
    if (snapped != t)
        transport->SetCursor(ToMixTime(snapped), FALSE);
    m_ctrl.SetEditCursor(snapped);
}

// The time whose tempo the tempo edit stands for: the play position while there is one, otherwise
// the edit cursor. UpdateMasterBpm and CommitMasterBpm both use it, so showing and setting follow
// the same rule.
LONGLONG CTimelineFrame::BpmTime()
{
    CSmartPtr<IMixManager> mix = Mix();
    LONGLONG t = 0;
    if (mix && mix->GetPlayPosition(&t) == S_OK)
        return t;
    return GetEditCursorTime();
}

void CTimelineFrame::UpdateMasterBpm()
{
    // While the user types, a refresh would overwrite the text. The edit's value is sent by
    // CommitMasterBpm when it is left.
    if (m_bpm->hasFocus())
        return;
    CSmartPtr<IMixManager> mix = Mix();
    if (!mix)
        return;
    float bpm = 0.0f;
    if (SUCCEEDED(mix->GetTempoAt(BpmTime(), &bpm)))
        m_bpm->SetValue(bpm);
}

void CTimelineFrame::CommitMasterBpm()
{
    CSmartPtr<IMixManager> mix = Mix();
    if (mix)
        mix->SetTempoAt(BpmTime(), m_bpm->Value());
}

void CTimelineFrame::UpdateVolumeKnobs()
{
    CSmartPtr<IMixManager> mix = Mix();
    if (!mix)
        return;
    float dB = 0.0f;
    // The two volumes are read independently; a failed read leaves its knob where it stands.
    if (SUCCEEDED(mix->GetMasterVolume(&dB)))
        m_masterKnob->SetValue(dB);
    if (SUCCEEDED(mix->GetCueVolume(&dB)))
        m_cueKnob->SetValue(dB);
}

QString CTimelineFrame::BuildStatusText()
{
    CSmartPtr<IMixManager> mix = Mix();
    LONGLONG total = 0, position = 0;
    LONG count = 0, index = 0, found = 0;
    if (mix) {
        if (FAILED(mix->GetMixLength(&total)))
            total = 0;
        if (FAILED(mix->GetTotalTrackCount(&count)))
            count = 0;
        // Tries the play position, then the transport's cursor, then 0. The explicit resets matter
        // because a failing call could have left something in position.
        if (mix->GetPlayPosition(&position) != S_OK) {
            position = 0;
            if (CSmartPtr<IPlayManager> transport = TransportStream())
                if (FAILED(transport->GetCursor(&position)))
                    position = 0;
        }
        if (FAILED(mix->FindTrackAtTime(position, &found, &index)))
            index = 0;
    }
    // Microseconds are cut to whole seconds, and the position is held within the mix so that the
    // remaining time cannot be negative. With 185.6 s in total, position 62.9 s and index 2 of 5
    // tracks, the parts are 0:01:02 and 3, then 0:02:03 and 2, then 0:03:05 and 5.
    const LONGLONG totalSeconds = std::max<LONGLONG>(total / 1000000, 0);
    const LONGLONG current = std::clamp<LONGLONG>(position / 1000000, 0, totalSeconds);
    // The index counts from 0 and the display from 1. Taking the smaller value makes an empty mix
    // show 0 and not 1.
    const LONG n = std::min<LONG>(index + 1, count);
    // The utf16 pointers belong to temporary strings, which live until this whole statement ends.
    // Splitting off a pointer into a variable would leave it dangling.
    m_status = FrontEndFormat(2162, Clock(current).utf16(), int(n)) +
               FrontEndFormat(2243, Clock(totalSeconds - current).utf16(), int(count - n)) +
               FrontEndFormat(2163, Clock(totalSeconds).utf16(), int(count));
    update();
    return m_status;
}

// ---- layout and painting

void CTimelineFrame::LayoutChildren()
{
    // QRect built from two points includes its lower right point, hence the trailing - 1 on each
    // edge. At a width of 1000 the master knob spans 949 to 993, which is 45 pixels.
    const int w = width(), h = height();
    const bool preview = HasPreview();
    m_masterKnob->setGeometry(QRect(QPoint(w - 51, h - 52), QPoint(w - 6 - 1, h - 7 - 1)));
    if (preview)
        m_cueKnob->setGeometry(QRect(QPoint(w - 96, h - 52), QPoint(w - 51 - 1, h - 7 - 1)));
    else
        m_cueKnob->setGeometry(QRect());
    // With a preview stream a second column of 45 pixels opens at the right. Meter 0 moves into
    // the new left column, and the timeline ends where it begins: at a width of 1000 the last
    // timeline pixel is 903 instead of 948.
    const int meterLeft = preview ? w - 96 : w - 51;
    m_meters[0]->setGeometry(QRect(QPoint(meterLeft, 31), QPoint(meterLeft + 45 - 1, h - 52 - 1)));
    if (preview)
        m_meters[1]->setGeometry(QRect(QPoint(w - 51, 31), QPoint(w - 6 - 1, h - 52 - 1)));
    else
        m_meters[1]->setGeometry(QRect());
    m_wnd->setGeometry(QRect(QPoint(7, 31), QPoint(meterLeft - 1, h - 7 - 1)));
    const int sliderLeft = w - 287;
    m_slider->setGeometry(sliderLeft, 13, 280, std::max(m_slider->GetThumbHeight(), 1));
    SetSliderPos(GetZoom());
    const int barHeight = std::max(m_bars[0]->BarHeight(), 1);
    m_bars[0]->setGeometry(8, 7, std::max(m_bars[0]->GetButtonsWidth(), 1), barHeight);
    const int upWidth = std::max(m_bars[1]->GetButtonsWidth(), 1);
    const int upHeight = std::max(m_bars[1]->BarHeight(), 1);
    m_bars[1]->setGeometry(sliderLeft - 30 - upWidth, 9, upWidth, upHeight);
    const int downWidth = std::max(m_bars[2]->GetButtonsWidth(), 1);
    const int downHeight = std::max(m_bars[2]->BarHeight(), 1);
    // Tempo up starts at 9 and tempo down is set so that it ends at 27. Both end 30 pixels left of
    // the slider.
    m_bars[2]->setGeometry(sliderLeft - 30 - downWidth, 27 - downHeight, downWidth, downHeight);
    // Reads the left edge of bar 1, so that bar has to be placed before the tempo edit.
    m_bpm->setGeometry(QRect(QPoint(sliderLeft - 92, 11), QPoint(m_bars[1]->x() - 1 - 1, 27 - 1)));
}

void CTimelineFrame::resizeEvent(QResizeEvent* event)
{
    CFramePane::resizeEvent(event);
    LayoutChildren();
}

QRect CTimelineFrame::StatusRect() const
{
    // Sixteen pixels stand in while the middle picture of the strip is missing, so the strip drawn
    // in paintEvent has a height to work with.
    const int height = m_skinParts[9].isNull() ? 16 : m_skinParts[9].height();
    return QRect(m_bars[0]->geometry().right() + 1 + 10, 7, 500, height);
}

void CTimelineFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width(), h = height();
    const QColor face = palette().color(QPalette::Window);
    // The plain fill comes first, so that places without a skin picture show the window colour.
    p.fillRect(rect(), face);
    const auto tile = [&p](const QImage& piece, const QRect& area) {
        if (!piece.isNull() && !area.isEmpty())
            p.drawTiledPixmap(area, QPixmap::fromImage(piece));
    };
    // Top, left and right beside the timeline, bottom, then the four corners.
    const QImage* parts = m_skinParts;
    tile(parts[4], QRect(0, 0, w, parts[4].height()));
    tile(parts[5], QRect(0, 31, 7, h - 7 - 31));
    // The right edge reaches from the first meter to the border and so covers both columns when a
    // preview stream exists. The corners are drawn after the edges because they overlap their
    // ends.
    const int right = m_meters[0]->geometry().isEmpty() ? w - 7 : m_meters[0]->x();
    tile(parts[6], QRect(right, 31, std::max(w - right, 0), h - 7 - 31));
    tile(parts[7], QRect(0, h - 7, w, 7));
    p.drawImage(0, 0, parts[0]);
    p.drawImage(w - parts[1].width(), 0, parts[1]);
    p.drawImage(0, h - parts[2].height(), parts[2]);
    p.drawImage(w - parts[3].width(), h - parts[3].height(), parts[3]);
    const int sliderLeft = w - 287;
    p.drawImage(sliderLeft - 117, 9, parts[11]);
    // The zoom scale over the slider: ticks drawn further apart each step.
    const auto colour = [](int index) {
        // A COLORREF holds red in its lowest byte, then green, then blue.
        const COLORREF c = GetSkinColor(index);
        return QColor(int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff));
    };
    // The gap grows by 1.555 each time and is cut to whole pixels when added. At a width of 1000
    // the ticks stand at 740, 766, 806, 868 and 965; the next one would lie past the limit of 978.
    double spacing = 26.0;
    for (int x = w - 260; x <= w - 22;) {
        p.setPen(colour(81));
        p.drawLine(x, 29, x, 23);
        p.setPen(colour(80));
        p.drawLine(x + 1, 30, x + 1, 23);
        x += int(spacing);
        spacing *= 1.555;
    }
    // The status strip, drawn off screen and copied in one step.
    const QRect status = StatusRect();
    QImage strip(status.size(), QImage::Format_RGB32);
    strip.fill(face);
    {
        // The inner block ends this painter before the image is drawn on the pane.
        QPainter s(&strip);
        const QImage& left = parts[8];
        const QImage& middle = parts[9];
        const QImage& end = parts[10];
        if (!middle.isNull())
            s.drawTiledPixmap(QRect(left.width(), 0, std::max(status.width() - left.width() - end.width(), 0),
                                    status.height()),
                              QPixmap::fromImage(middle));
        s.drawImage(0, 0, left);
        s.drawImage(status.width() - end.width(), 0, end);
        QFont font(QStringLiteral("Verdana"));
        font.setPointSizeF(8.0);
        s.setFont(font);
        s.setPen(colour(87));
        s.drawText(QRect(19, 3, status.width() - 19, status.height() - 3), Qt::AlignLeft | Qt::AlignTop, m_status);
    }
    p.drawImage(status.topLeft(), strip);
}

void CTimelineFrame::wheelEvent(QWheelEvent* event)
{
    // A wheel notch is 120 units, and finer devices send less, so the rest is carried to the next
    // event: 90 kept plus 60 new makes one step and leaves 30. Division cuts toward zero, so -150
    // gives one step out and leaves -30, and just the loop for the sign of steps runs.
    const int total = int(m_wheelRemainder) + event->angleDelta().y();
    const int steps = total / 120;
    m_wheelRemainder = int16_t(total % 120);
    for (int i = 0; i < steps; ++i)
        m_wnd->ZoomInAtMouse();
    for (int i = 0; i > steps; --i)
        m_wnd->ZoomOutAtMouse();
    // The slider is not moved here; OnUiUpdate does that when the zoom-changed code arrives.
    if (EngineMgr())
        EngineMgr()->BroadcastZoomChanged();
    event->accept();
}

// ---- conversions

LONGLONG CTimelineFrame::ToMixTime(const CMusicTime& t)
{
    // A failed conversion gives 0, which looks like the real time 0. Code that must tell them
    // apart has to call MusicTimeToTime and test its result.
    int64_t us = 0;
    return MusicTimeToTime(&t, &us) ? us : 0;
}

CMusicTime CTimelineFrame::ToMusicTime(LONGLONG t)
{
    CMusicTime m;
    if (!TimeToMusicTime(t, &m))
        return CMusicTime();
    return m;
}

BOOL CTimelineFrame::MusicTimeToTime(const CMusicTime* time, int64_t* microseconds)
{
    CSmartPtr<IMasterBeatMap> beats = Query<IMasterBeatMap>(IID_IMasterBeatMap);
    if (!beats || !time || !microseconds)
        return FALSE;
    // The beat map takes a pointer to a time that is not const, so it gets a copy. The caller's
    // output is written on success alone.
    CMusicTime t = *time;
    LONGLONG us = 0;
    if (FAILED(beats->MusicTimeToTime(&t, &us)))
        return FALSE;
    *microseconds = us;
    return TRUE;
}

BOOL CTimelineFrame::TimeToMusicTime(int64_t microseconds, CMusicTime* time)
{
    // Unlike MusicTimeToTime, a failure here overwrites the output with a default time, so the
    // caller does not go on with an old value.
    CSmartPtr<IMasterBeatMap> beats = Query<IMasterBeatMap>(IID_IMasterBeatMap);
    if (!time)
        return FALSE;
    if (!beats) {
        *time = CMusicTime();
        return FALSE;
    }
    if (FAILED(beats->TimeToMusicTime(microseconds, time))) {
        *time = CMusicTime();
        return FALSE;
    }
    return TRUE;
}

// ---- timeline callbacks

BOOL CTimelineFrame::GetSegmentPlot(int trackValue, int layerIndex, const CMusicTime* start, const CMusicTime* end,
                                    const CMusicTime* step, std::vector<float>& values)
{
    // A track that is not in the map counts as answered, with no values added; TRUE is returned. A
    // missing interface, copy, plot, layer or argument gives FALSE.
    auto it = m_tracks.find(trackValue);
    if (it == m_tracks.end())
        return TRUE;
    CSmartPtr<IMasterBeatMap> beats = Query<IMasterBeatMap>(IID_IMasterBeatMap);
    CTrackInfo* copy = it->second->Copy();
    ITrackPlot* plot = it->second->Plot();
    if (!beats || !copy || !plot || !start || !end || !step)
        return FALSE;
    ITrackLayer* rawLayer = nullptr;
    if (FAILED(static_cast<ITrackEditItem*>(copy)->GetLayer(layerIndex, &rawLayer)) || !rawLayer)
        return FALSE;
    CSmartPtr<ITrackLayer> layer(rawLayer);
    const BOOL looped = static_cast<ITrackDisplayItem*>(copy)->IsOverlay() == 1 ? TRUE : FALSE;
    // A value needs two neighbouring points, so the walk goes one step past the end. From 0 to 4
    // in steps of 1 it visits 0, 1, 2, 3 and 4, and these five points give four values.
    const CMusicTime limit = *end + *step;
    LONGLONG previous = 0;
    int points = 0;
    // A step that does not advance would never end: one point is all it gives.
    for (CMusicTime g = *start; g < limit && points < kMaxPlotPoints; g += *step, ++points) {
        LONGLONG mix = 0, position = 0;
        beats->MusicTimeToTime(&g, &mix);
        layer->MixTimeToFilePosition(mix, &position);
        if (points > 0) {
            // The file position can run backwards along the mix, as in a reversed segment, so the
            // two positions are put in order for GetLevel. The byte 0..255 becomes 0..1, and a
            // level that cannot be read counts as 0.
            BYTE level = 0;
            BOOL crossed = FALSE;
            if (plot->GetLevel(std::min(previous, position), std::max(previous, position), looped, &level,
                               &crossed) != S_OK)
                level = 0;
            values.push_back(float(level) / 255.0f);
        }
        previous = position;
        if (!(step->GetMeasures() > 0.0))
            break;
    }
    return TRUE;
}

void CTimelineFrame::OnEditCursorMoved(const CMusicTime& time)
{
    // Two cursors follow the edit cursor: the transport's in mix time, and the current track's as
    // a position in its file. The second is skipped when no track is current or the track has no
    // edit copy.
    if (CSmartPtr<IPlayManager> transport = TransportStream())
        transport->SetCursor(ToMixTime(time), TRUE);
    CSmartPtr<IMixManager> mix = Mix();
    LONG current = -1;
    if (!mix || FAILED(mix->GetCurrentTrack(&current)))
        return;
    auto it = m_tracks.find(current);
    if (it == m_tracks.end() || !it->second->Copy())
        return;
    LONGLONG position = 0;
    if (SUCCEEDED(static_cast<ITrackDisplayItem*>(it->second->Copy())->MixTimeToFilePosition(ToMixTime(time),
                                                                                             &position)))
        mix->SetTrackCursor(position);
}

void CTimelineFrame::OnSetPerformancePosition(const CMusicTime& time)
{
    // A mix manager without a preview stream ends the call here, so the performance position is
    // left alone.
    CSmartPtr<IMixManager> mix = Mix();
    if (mix && mix->HasPreviewPlayManager() == 0)
        return;
    if (CSmartPtr<IPlayManager> main = MainStream())
        main->SetPerformancePosition(ToMixTime(time));
}

// Asks each track's edit copy in turn for the id and stops at the first that knows it. Both
// outputs are set on success and untouched otherwise. The copy returned is the one held in
// m_tracks, so what callers change in it is what OnEditsDone commits.
bool CTimelineFrame::FindObject(LONG objectId, CSmartPtr<CTrackInfo>* copy, CSmartPtr<IUnknown>* object) const
{
    for (const auto& [id, track] : m_tracks) {
        CTrackInfo* c = track->Copy();
        IUnknown* found = nullptr;
        if (c && SUCCEEDED(static_cast<ITrackEditItem*>(c)->FindObjectById(objectId, &found)) && found) {
            copy->AssignRaw(c);
            *object = CSmartPtr<IUnknown>(found);
            return true;
        }
    }
    return false;
}

// Null time or text means that part stays as it is. The marker's kind decides the rest: anchors
// may snap to the grid, labels take the text, and the value goes into the slot or slots of that
// kind. Nothing is committed here; the track's edit id waits in m_edits.
void CTimelineFrame::OnItemValueChanged(int itemValue, const CMusicTime* time, float value, QString* text)
{
    LONGLONG t = 0;
    if (time)
        t = ToMixTime(*time);
    CSmartPtr<CTrackInfo> copy;
    CSmartPtr<IUnknown> object;
    if (!FindObject(itemValue, &copy, &object))
        return;
    void* raw = nullptr;
    if (FAILED(object->QueryInterface(IID_ITrackMarker, &raw)) || !raw)
        return;
    CSmartPtr<ITrackMarker> marker(static_cast<ITrackMarker*>(raw));
    ITrackEditItem* edit = copy.Get();
    LONGLONG s = 0;
    edit->MixToSourceTime(t, &s);
    DWORD kind = 0;
    marker->GetKind(&kind);
    // The time is rounded in the track's own music time, reached through the edit copy, and not in
    // the mix's. If snapping is off or a conversion fails, s stays at the unrounded time.
    if (kind & kKindAnchors) {
        CSmartPtr<IMasterBeatMap> beats = Query<IMasterBeatMap>(IID_IMasterBeatMap);
        int code = 0;
        CMusicTime m, unit;
        if (time && beats && beats->IsSnapEnabled() == S_OK && SUCCEEDED(beats->GetSnapPositionType(&code)) &&
            SUCCEEDED(unit.SetNoteValue(code)) && SUCCEEDED(edit->SourceTimeToMusicTime(s, &m))) {
            m.QuantizeNearest(unit);
            LONGLONG snapped = 0;
            if (SUCCEEDED(edit->MusicTimeToSourceTime(&m, &snapped)))
                s = snapped;
        }
        marker->SetParam(TRACKMARKER_PARAM_WORD, 1);
    }
    if ((kind & kKindLabel) && text)
        marker->SetLabel(TRACKMARKER_LABEL_TEXT, CCVString(reinterpret_cast<const WCHAR*>(text->utf16())));
    if (time)
        marker->SetTime(s);
    if (kind & kKindEffect) {
        // An effect parameter lives in 0..1; the value editor offers the gain range.
        marker->SetValue(TRACKMARKER_VALUE_EFFECT, std::clamp(value, 0.0f, 1.0f));
    } else {
        marker->SetValue(TRACKMARKER_VALUE_GAIN, value);
        marker->SetParam(TRACKMARKER_PARAM_WORD, 1);
    }
    // LoadTrackMarkers reads parameter markers from this slot, so they need the value here as well
    // as in the gain slot.
    if (kind & kKindParameters)
        marker->SetValue(TRACKMARKER_VALUE_PARAM, value);
    LONG editId = -1;
    edit->GetEditId(&editId);
    m_edits.insert(editId);
}

void CTimelineFrame::OnSegmentChanged(int itemValue, const CMusicTime* start, const CMusicTime* end, const void*,
                                      const CMusicTime* x4, const CMusicTime* x5, const CMusicTime* x6,
                                      const CMusicTime* x7)
{
    // A missing edge counts as mix time 0. The two times are used for tracks that are not
    // overlays; an overlay is set from x4 to x7 instead.
    const LONGLONG mixStart = start ? ToMixTime(*start) : 0;
    const LONGLONG mixEnd = end ? ToMixTime(*end) : 0;
    CSmartPtr<CTrackInfo> copy;
    CSmartPtr<IUnknown> object;
    if (!FindObject(itemValue, &copy, &object))
        return;
    ITrackEditItem* edit = copy.Get();
    void* raw = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_ITrackRange, &raw)) && raw) {
        CSmartPtr<ITrackRange> range(static_cast<ITrackRange*>(raw));
        if (edit->IsOverlay() == 1) {
            const CMusicTime* times[4] = {x4, x5, x6, x7};
            for (int i = 0; i < 4; ++i) {
                if (!times[i])
                    continue;
                CMusicTime m = *times[i];
                // The four times go into slots 4 to 7; a null pointer leaves its slot unchanged.
                range->SetMusicTime(4 + i, &m);
            }
        } else {
            LONGLONG s = 0, e = 0;
            edit->MixToSourceTime(mixStart, &s);
            edit->MixToSourceTime(mixEnd, &e);
            // A nonzero x6 marks a moved left edge. With the old start at 10000000, the new one at
            // 12000000 and an offset of 5000000, the offset becomes 7000000: two seconds later in,
            // two seconds further into the file. The old start must be read before SetStart
            // replaces it.
            LONGLONG oldStart = 0, offset = 0;
            // A moved left edge keeps the audio under the rest of the segment in place.
            if (x6 && *x6 != CMusicTime() && SUCCEEDED(range->GetStart(&oldStart)) &&
                SUCCEEDED(range->GetTime(TRACKRANGE_TIME_FILEOFFSET, &offset)))
                range->SetTime(TRACKRANGE_TIME_FILEOFFSET, offset + (s - oldStart));
            range->SetStart(s);
            range->SetEnd(e);
        }
        LONG editId = -1;
        edit->GetEditId(&editId);
        m_edits.insert(editId);
    }
    edit->BringRangeToFront(itemValue);
}

void CTimelineFrame::OnEditsDone()
{
    if (m_edits.empty())
        return;
    CItemIdList2 list(kEditTrackIdsFormat);
    for (LONG id : m_edits)
        list.Add(id);
    // Emptied before the commit, so ids that are noted while CommitEditTracks runs stay for the
    // next call. Without a mix manager the noted ids are dropped.
    m_edits.clear();
    if (CSmartPtr<IMixManager> mix = Mix())
        mix->CommitEditTracks(&list, TRUE);
}

void CTimelineFrame::OnDoubleClick(const CMusicTime& time)
{
    if (CSmartPtr<IPlayManager> transport = TransportStream())
        transport->PlayFrom(ToMixTime(time));
}

void CTimelineFrame::OnCtrlDoubleClick(const CMusicTime& time)
{
    CSmartPtr<IMixManager> mix = Mix();
    if (mix && mix->HasPreviewPlayManager() == 0)
        return;
    if (CSmartPtr<IPlayManager> main = MainStream()) {
        // The position is set before the start, so the performance begins at the clicked time.
        main->SetPerformancePosition(ToMixTime(time));
        main->StartPerformance();
    }
}

void CTimelineFrame::OnMixPerformanceNow()
{
    if (CSmartPtr<IMixManager> mix = Mix())
        mix->MixNow(TRUE);
}

void CTimelineFrame::SetTrackLoop(int stripIndex, const CMusicTime* loopLength)
{
    CSmartPtr<IMixManager> mix = Mix();
    if (!mix)
        return;
    // The call takes a pointer that is not const, so the length is copied. A null length is passed
    // on as null and not as a length of zero.
    CMusicTime length = loopLength ? *loopLength : CMusicTime();
    mix->SetStripLooping(stripIndex, loopLength ? &length : nullptr);
}

void CTimelineFrame::OnKnobChanged(int stripIndex, int controlCode, float value)
{
    LONG control = 0;
    // The codes equal the item classes 0x100, 0x200, 0x400 and 0x800 in kMarkerRows, and each
    // becomes one bit, code / 256: 1024 gives 4. Other codes are ignored.
    switch (controlCode) {
    case 256: control = 1; break;
    case 512: control = 2; break;
    case 1024: control = 4; break;
    case 2048: control = 8; break;
    default: return;
    }
    if (CSmartPtr<IMixManager> mix = Mix())
        mix->SetStripLevelAtPlayPosition(2, stripIndex, control, value, 0);
}

void CTimelineFrame::OnSelectionChanged()
{
    CMusicTime s, e;
    std::vector<int> values;
    int kind = 0;
    // The first selected value becomes the current track. With nothing selected -1 is sent, which
    // leaves no track current.
    LONG first = -1;
    if (m_wnd->GetSelection(&s, &e, &values, &kind) && !values.empty())
        first = values.front();
    if (CSmartPtr<IMixManager> mix = Mix())
        mix->SetCurrentTrack(first, FALSE, FALSE);
}

void CTimelineFrame::OnSoloTrack(int stripIndex)
{
    if (CSmartPtr<IMixManager> mix = Mix())
        mix->ToggleStripSolo(stripIndex);
}

void CTimelineFrame::OnShowVolumeTab(BOOL show)
{
    m_wnd->ShowVolumeTab(show);
    // Stored under the same name that the constructor reads, so the choice holds for the next
    // start. The loop tab works alike.
    WriteSettingBool(u"Show Volume Tab", show != 0);
}

void CTimelineFrame::OnShowLoopTab(BOOL show)
{
    m_wnd->ShowLoopTab(show);
    WriteSettingBool(u"Show Loop Tab", show != 0);
}

void CTimelineFrame::MarkLoopPoint(int stripIndex, BOOL start)
{
    if (CSmartPtr<IMixManager> mix = Mix())
        mix->DropLoopMarker(stripIndex, start);
}

void CTimelineFrame::OnZoomChanged()
{
    if (EngineMgr())
        EngineMgr()->BroadcastZoomChanged();
}

BOOL CTimelineFrame::IsTrackSoloed(int stripIndex)
{
    CSmartPtr<IMixManager> mix = Mix();
    LONG solo = 0, mute = 0, audible = 0;
    // Without a mix manager, or for a strip it does not know, the strip counts as not soloed.
    if (!mix || FAILED(mix->GetStripState(stripIndex, &solo, &mute, &audible)))
        return 0;
    return solo;
}
