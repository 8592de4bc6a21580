/*
 * Shows the mix as a list of tracks under a transport bar and turns clicks, drops, update codes
 * and menu commands into engine calls. The engine owns the mix: edits go out through the engine
 * manager or the mix manager, and OnUiUpdate takes the change notices, on which OnMixChanged
 * refreshes the row count, m_selected and m_rows together. m_rows caches the entries' spans and
 * ids for drawing and progress; m_selected holds the track ids most commands act on. Popup menus
 * do not block, and m_popup marks the open one so that update codes can browse it with posted
 * keys.
 */
#include "CPlaylistWindow.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>

#include <algorithm>

#include "EngineQuery.h"
#include "CFileList.h"
#include "CSmartPtr.h"
#include "CTrackInfo.h"
#include "ClipboardBridge.h"
#include "ClipboardFormatNames.h"
#include "ConfirmPlaylistSize.h"
#include "CCvEngineMgr.h"
#include "DialogFactory.h"
#include "DrawUtil.h"
#include "FileListFormat.h"
#include "ICatDisplayItem.h"
#include "ICatDisplayItemMgr.h"
#include "ICatPreviewer.h"
#include "ICatalog.h"
#include "ICategoryManager.h"
#include "IMixManager.h"
#include "IPlayManager.h"
#include "ListCtrl.h"
#include "SettingsStore.h"
#include "Skin.h"
#include "StringTable.h"
#include "ToolBar.h"
#include "TrackDialogs.h"
#include "UiUpdateMsg.h"
#include "WaitCursor.h"

namespace {

using frontend::Query;
using frontend::ToQString;
using frontend::ToCv;

constexpr WCHAR kLayoutSetting[] = u"Playlist Window Settings";
// The stored column layout is at most this long.
constexpr int kMaxLayoutBytes = 1024;

enum PlaylistString : int {
    kStrTitleTransition = 2076,
    kStrQuickSave = 2112,
    kStrPercent = 2160,
    kStrScanningPercent = 2172,
    kStrEmptyList = 2175,
    kStrAddSoundEffect = 2182,
    kStrNoSoundEffect = 2185,
};

// The transport bar without a preview stream, then with one: command id (0 a spacer) and width.
struct TransportButton {
    int commandId;
    // Also the step to the next button's face in the state pictures, so a changed width shifts the
    // faces of the buttons after it.
    int width;
};
constexpr TransportButton kItemsNoPreview[] = {
    {40060, 57}, {40062, 57}, {41164, 60}, {41166, 55}, {41109, 58}, {0, 10}, {1, 47}, {40110, 87}, {40033, 70},
};
constexpr TransportButton kItemsPreview[] = {
    {40060, 57}, {40062, 57}, {41164, 60}, {41166, 56}, {41109, 57}, {0, 12}, {1, 40}, {42012, 50}, {42014, 58},
    {41129, 58},
};

// Skin colours of the list's roles, in the roles' order (the border line comes apart).
constexpr int kListColours[] = {0, 1, 2, 3, 4, 5, 11, 12, 13, 14, 6, 16, 17, 7, 8, 15};
// Must stay at eight entries to match the header array that the constructor fills from it.
constexpr int kHeaderColours[] = {32, 26, 27, 28, 29, 30, 31, 33};

}  // namespace

CPlaylistWindow::CPlaylistWindow(QWidget* parent, CommandRouter* router, IDialogFactory* dialogs)
    : CPrintWnd(kControlId, parent), m_dialogs(dialogs), m_selected(kTrackIdsFormat)
{
    setObjectName(QStringLiteral("PlaylistWindow"));
    m_dropTarget.SetOwner(this);
    (void)m_dropTarget.Register(this);

    m_list = new CCvListCtrl(this);
    m_list->setObjectName(QString::number(kListId));
    m_list->setGeometry(0, 0, 100, 100);
    m_list->SetCallback(this);
    m_list->AddColumn(FrontEndString(kStrTitleTransition), 100, LCF_BOXES, kTitleColumn);
    m_list->UpdateColumnWidths();
    m_list->SetLines(2, 2);
    m_list->SetDoubleHeightRows();
    static_assert(std::size(kListColours) == CCvListCtrl::kColourCount - 1);
    int role = 0;
    for (int colour : kListColours) {
        // The table has one colour fewer than the list has roles. Stepping over kBorder gives the
        // next colour to the role after it, and the static_assert above checks that this single
        // gap makes the counts agree.
        if (role == CCvListCtrl::kBorder)
            ++role;
        m_list->SetColour(CCvListCtrl::Colour(role++), GetSkinColor(colour));
    }
    m_list->SetBackColor(GetSkinColor(9));
    COLORREF header[8];
    for (size_t i = 0; i < std::size(kHeaderColours); ++i)
        header[i] = GetSkinColor(kHeaderColours[i]);
    m_list->SetHeaderColors(header);
    m_list->SetProgressInsets(RECT{4, 14, 4, 16});
    m_list->SetEmptyText(FrontEndString(kStrEmptyList), 240);
    // An empty or oversized value is passed over, and the title column added above stays as the
    // layout. The data object is released in both cases.
    if (CCVData* stored = ReadSettingBinary(kLayoutSetting)) {
        if (stored->GetSize() > 0 && stored->GetSize() <= ULONG(kMaxLayoutBytes))
            (void)m_list->LoadColumnLayout(
                QByteArray(reinterpret_cast<const char*>(stored->GetBytes()), int(stored->GetSize())));
        stored->Release();
    }
    m_list->show();

    m_toolBar = new CCvToolBar(this, router);
    m_toolBar->setObjectName(QString::number(kToolBarId));
    m_toolBar->setGeometry(0, 0, 100, 100);
    SetTransportButtons();
    m_toolBar->show();

    // Skin pictures 8 to 15 become m_borders[0] to m_borders[7]. paintEvent uses 0 to 3 as the
    // corners and 4 to 7 as the top, left, right and bottom edges.
    for (int i = 0; i < 8; ++i)
        GetSkinBitmap(8 + i, m_borders[i]);
}

CPlaylistWindow::~CPlaylistWindow()
{
    // The menu is a child widget, so it would otherwise be deleted by the base class destructor,
    // after m_popup and the other members its handlers use are gone.
    if (m_popup)
        delete m_popup.data();
    m_dropTarget.Revoke();
    // The column layout outlives the pane.
    const QByteArray layout = m_list->SaveColumnLayout();
    // The same limit as the constructor applies when reading, so no layout is stored that the next
    // start would pass over.
    if (!layout.isEmpty() && layout.size() <= kMaxLayoutBytes) {
        CCVData data(ULONG(layout.size()), reinterpret_cast<const BYTE*>(layout.constData()));
        (void)WriteSettingBinary(kLayoutSetting, data);
    }
}

// Gives an empty pointer when there is no engine manager, so callers test the result before they
// use it.
CSmartPtr<IMixManager> CPlaylistWindow::Mix() const
{
    CCvEngineMgr* mgr = EngineMgr();
    return mgr ? Query<IMixManager>(mgr->Engine(), IID_IMixManager) : CSmartPtr<IMixManager>();
}

// Asks for both the list and the pane, because the list is a child widget that paints itself while
// the pane paints just the frame.
void CPlaylistWindow::Repaint()
{
    ++m_repaints;
    m_list->update();
    update();
}

int CPlaylistWindow::FirstSelectedRow() const
{
    // The list answers its row count when nothing is selected.
    const int row = m_list->GetFirstSelectedIndex();
    // An unselected list of 5 rows answers 5, which becomes -1 here, and RowAt turns -1 into null.
    return row < m_list->GetItemCount() ? row : -1;
}

// The pointer leads into m_rows and holds until RebuildRowCache clears the vector, so do not keep
// it across a call that may bring a mix change.
const PLAYLIST_ROW* CPlaylistWindow::RowAt(int row) const
{
    return row >= 0 && size_t(row) < m_rows.size() ? &m_rows[size_t(row)] : nullptr;
}

// Undoes the offset that resizeEvent gives the list: kBorder from the left, and the bar's height
// plus kBorder from the top. The two must change together.
QPoint CPlaylistWindow::ToListPoint(QPoint panePoint) const
{
    return panePoint - QPoint(kBorder, m_toolBar->BarHeight() + kBorder);
}

// ---- tool bar, layout, painting

void CPlaylistWindow::SetTransportButtons()
{
    // The picture set and the button table are chosen by the same flag, since the faces are found
    // in the pictures by the table's widths.
    const bool preview = !m_noPreview;
    m_toolBar->SetStateBitmaps(InitSkin().GetStateBitmaps(preview ? 29 : 24));
    std::vector<CCvToolBarItem> items;
    // Each button's face follows the previous one's in the state pictures.
    int x = 0;
    auto add = [&](const TransportButton& button) {
        CCvToolBarItem item;
        item.commandId = button.commandId;
        item.width = item.compactWidth = button.width;
        // Without a preview the faces start at 0, 57, 114, 174 and 229. The spacer advances x as
        // well, so the button after it starts at 297 and not at 287.
        item.faceX = item.altFaceX = x;
        x += button.width;
        items.push_back(item);
    };
    if (preview)
        std::for_each(std::begin(kItemsPreview), std::end(kItemsPreview), add);
    else
        std::for_each(std::begin(kItemsNoPreview), std::end(kItemsNoPreview), add);
    m_toolBar->SetItems(items.data(), int(items.size()), TRUE);
}

void CPlaylistWindow::resizeEvent(QResizeEvent*)
{
    const int cx = width();
    const int cy = height();
    const int h = m_toolBar->BarHeight();
    // A QRect made from two points counts both as inside. The adjustment takes one pixel off,
    // which makes the second point an exclusive edge: with cx = 500 the bar's last column is 494,
    // not 495.
    m_toolBar->setGeometry(QRect(QPoint(kBorder, kBorder), QPoint(cx - 5, h + kBorder)).adjusted(0, 0, -1, -1));
    m_list->setGeometry(QRect(QPoint(kBorder, h + kBorder), QPoint(cx - kBorder, cy - 7)).adjusted(0, 0, -1, -1));
}

void CPlaylistWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The list paints itself; the pane paints the frame around it.
    painter.setClipRegion(QRegion(rect()).subtracted(QRegion(m_list->geometry())));
    CDrawUtil util(&painter);
    const int cx = width();
    const int cy = height();
    const QImage& top = m_borders[4];
    const QImage& left = m_borders[5];
    const QImage& right = m_borders[6];
    const QImage& bottom = m_borders[7];
    // The stretched edges are drawn first so that the corner pictures, drawn last, cover their
    // ends.
    util.DrawBitmapStretched(&top, 0, 0, cx, top.height());
    util.DrawBitmapStretched(&left, 0, top.height(), kBorder, cy - 7 - top.height());
    util.DrawBitmapStretched(&right, cx - kBorder, top.height(), kBorder, cy - 7 - top.height());
    // These 7 pixels are the strip that resizeEvent leaves free below the list.
    util.DrawBitmapStretched(&bottom, 1, cy - 7, cx - 1, bottom.height());
    util.DrawBitmap(&m_borders[0], 0, 0);
    util.DrawBitmap(&m_borders[1], cx - m_borders[1].width(), 0);
    util.DrawBitmap(&m_borders[2], 0, cy - m_borders[2].height());
    util.DrawBitmap(&m_borders[3], cx - m_borders[3].width(), cy - m_borders[3].height());
}

// ---- UI update codes

void CPlaylistWindow::OnUiUpdate(LONG code, ULONG value)
{
    CFramePane::OnUiUpdate(code, value);
    CCvEngineMgr* mgr = EngineMgr();
    auto mix = Mix();
    if (!mgr || !mix)
        return;
    // The percentage is part of the code itself: the base plus 42 means 42 percent, and value is
    // the catalog id it belongs to. The ranges cover 101 codes each, so they are tested before the
    // switch.
    if (code >= UIUPDATE_PROFILE_PROGRESS && code <= UIUPDATE_PROFILE_PROGRESS + 100) {
        m_analysisId = LONG(value);
        m_analysisPercent = code - UIUPDATE_PROFILE_PROGRESS;
        Repaint();
        return;
    }
    if (code >= UIUPDATE_PROXY_PROGRESS && code <= UIUPDATE_PROXY_PROGRESS + 100) {
        m_proxyId = LONG(value);
        m_proxyPercent = code - UIUPDATE_PROXY_PROGRESS;
        Repaint();
        return;
    }
    switch (code) {
    case UIUPDATE_CATITEM_CHANGED:
        Repaint();
        break;
    case UIUPDATE_PREVIEW_STREAM_REMOVED:
        // Asked of the mix rather than concluded from the code, so the bar shows the preview
        // buttons whenever a preview manager is still there.
        m_noPreview = mix->HasPreviewPlayManager() == 0;
        SetTransportButtons();
        break;
    case UIUPDATE_PROFILE_QUEUE_IDLE:
        // -1 marks that no track is being analysed, so the next drawing shows the tempo again
        // where the percentage stood.
        m_analysisId = -1;
        m_analysisPercent = 0;
        Repaint();
        break;
    case UIUPDATE_PROXY_READY:
        m_proxyId = -1;
        m_proxyPercent = 0;
        Repaint();
        break;
    case UIUPDATE_PLAYLIST_UP:
    case UIUPDATE_PLAYLIST_DOWN:
    case UIUPDATE_MOVE_BEGIN:
    case UIUPDATE_MOVE_END:
        Browse(code, LONG(value));
        break;
    case UIUPDATE_TRANSITION_MENU_UP:
    case UIUPDATE_TRANSITION_MENU_DOWN:
    case UIUPDATE_TWEAK_MENU_UP:
    case UIUPDATE_TWEAK_MENU_DOWN: {
        // The same codes open a menu and move through it. With a menu open they become key
        // presses; without one they open the transition or the tweak menu for the selected row.
        if (m_popup) {
            LONG steps = LONG(value);
            // An up code negates the count, and the sign then picks the key. Up with 3 gives -3
            // and so three Key_Up presses, while up with -3 gives three Key_Down presses.
            if (code == UIUPDATE_TRANSITION_MENU_UP || code == UIUPDATE_TWEAK_MENU_UP)
                steps = -steps;
            SendKeysToPopup(steps >= 0 ? Qt::Key_Down : Qt::Key_Up, std::abs(int(steps)));
        } else if (code == UIUPDATE_TRANSITION_MENU_UP || code == UIUPDATE_TRANSITION_MENU_DOWN) {
            int row = -1;
            RECT part;
            int partNumber = 0;
            // Opens the same menu as a mouse click on that part of the row, because it goes
            // through the list's click callback.
            if (m_list->GetFirstSelectedPartRect(&row, &part, &partNumber))
                OnItemPartClick(row, part, partNumber);
        } else {
            OpenTweakMenu();
        }
        break;
    }
    case UIUPDATE_TRANSITION_CHOOSE:
    case UIUPDATE_TWEAK_CHOOSE:
        // Return picks the highlighted entry. Without an open menu the code has no effect.
        if (m_popup)
            SendKeysToPopup(Qt::Key_Return, 1);
        break;
    case UIUPDATE_MIX_CHANGED:
        OnMixChanged();
        break;
    case UIUPDATE_PERFORMED_CHANGED:
        // The list is refreshed only on the exact answer S_FALSE; another answer, a failure
        // included, leaves the rows as they are.
        if (mix->GetShowPerformedTracks() == S_FALSE)
            OnMixChanged();
        break;
    case UIUPDATE_POSITION_CHANGED:
    case UIUPDATE_PLAY_STOPPED:
        RefreshPlayProgress();
        break;
    case UIUPDATE_TRACK_CHANGED:
        RefreshPlayProgress();
        Repaint();
        break;
    default:
        break;
    }
}

// The order matters. The row count comes first, then the selection, which is read from the list's
// rows, then m_rows, and last the progress, which is worked out from m_rows. The engine manager is
// used unchecked here because OnUiUpdate has tested it.
void CPlaylistWindow::OnMixChanged()
{
    LONG count = 0;
    (void)EngineMgr()->GetEntryCount(&count);
    if (count != m_list->GetItemCount())
        m_list->SetItemCount(int(count));
    UpdateSelectedTrackIds();
    RebuildRowCache();
    RefreshPlayProgress();
    Repaint();
}

// The keys are posted, so the menu handles them after the current code is done and may still be
// open when this returns. A count of zero or less posts nothing.
void CPlaylistWindow::SendKeysToPopup(int key, int count)
{
    for (int i = 0; i < count && m_popup; ++i) {
        QApplication::postEvent(m_popup.data(), new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
        QApplication::postEvent(m_popup.data(), new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
    }
}

void CPlaylistWindow::Browse(LONG code, LONG value)
{
    // The Escape key is posted too, so the menu closes once the event loop reaches it, not before
    // the lines below run.
    if (m_popup)
        SendKeysToPopup(Qt::Key_Escape, 1);
    m_list->setFocus();
    const int reference = FirstSelectedRow();
    const int count = m_list->GetItemCount();
    switch (code) {
    case UIUPDATE_PLAYLIST_UP:
    case UIUPDATE_PLAYLIST_DOWN:
        if (m_moveMode) {
            // A target is a gap between rows, from 0 to count, where gap n lies before row n. The
            // first step starts from the gap below the source row: with source 3 in a list of 8,
            // the first up gives 3 and the first down gives 5. The mark moves one gap for a code,
            // whatever value says.
            const int from = m_moveTarget >= 0 ? m_moveTarget : m_moveSource + 1;
            m_moveTarget = code == UIUPDATE_PLAYLIST_UP ? std::max(0, from - 1) : std::min(count, from + 1);
            m_list->SetInsertMark(m_moveTarget);
            // The gap after the last row has no row of its own, so the last row is brought into
            // view for it.
            m_list->EnsureVisible(std::min(m_moveTarget, count - 1));
        } else if (count > 0) {
            // No selection counts as row -1, so one step down lands on row 0. A larger value than
            // there are rows left stops at the first or last row.
            const int row = code == UIUPDATE_PLAYLIST_UP ? std::max(0, reference - int(value))
                                                         : std::min(reference + int(value), count - 1);
            m_list->SelectRange(row, row, FALSE);
            m_list->EnsureVisible(row);
        }
        break;
    case UIUPDATE_MOVE_BEGIN:
        m_moveSource = reference;
        m_moveMode = true;
        // Without a selection the move mode still starts, but the source stays -1 and RowAt gives
        // null at the end, so nothing is moved.
        if (m_moveSource >= 0)
            m_list->SetInsertMark(m_moveSource + 1);
        break;
    case UIUPDATE_MOVE_END: {
        m_moveMode = false;
        m_list->SetInsertMark(-1);
        const PLAYLIST_ROW* source = RowAt(m_moveSource);
        // The target is -1 when no step followed the start, and the gap equal to the source row is
        // where the track already lies. Neither case reaches the engine.
        if (m_moveTarget >= 0 && m_moveTarget != m_moveSource && source) {
            // The id is copied out before the move, since source points into m_rows and a mix
            // change rebuilds that vector.
            CItemIdList2 moved(kTrackIdsFormat);
            (void)moved.Add(source->trackId);
            (void)EngineMgr()->MoveTracksToEntry(&moved, m_moveTarget);
            // Taking the track out shifts the rows below it up by one. Moving row 2 to gap 5
            // leaves it in row 4, while moving row 5 to gap 2 leaves it in row 2.
            const int select = m_moveSource < m_moveTarget ? m_moveTarget - 1 : m_moveTarget;
            m_list->SelectRange(select, select, FALSE);
            m_list->EnsureVisible(select);
        }
        m_moveSource = m_moveTarget = -1;
        break;
    }
    default:
        break;
    }
}

// ---- rows, selection, progress

void CPlaylistWindow::RebuildRowCache()
{
    m_rows.clear();
    CCvEngineMgr* mgr = EngineMgr();
    if (!mgr)
        return;
    // Entries are read until the engine fails an index, so the cache's length does not depend on
    // the list's row count, and a position in m_rows equals the entry index.
    for (LONG index = 0;; ++index) {
        PLAYLIST_ROW row;
        LONGLONG start = 0, end = 0;
        LONG trackId = 0, catalogId = 0;
        if (FAILED(mgr->GetEntrySpan(index, &start, &end, &trackId, &catalogId)))
            break;
        row.start = start;
        row.end = end;
        row.entryIndex = index;
        row.trackId = trackId;
        row.catalogId = catalogId;
        m_rows.push_back(row);
    }
}

void CPlaylistWindow::RefreshPlayProgress()
{
    m_list->ClearItemProgress();
    auto mix = Mix();
    LONGLONG position = 0;
    // A success code other than S_OK also counts as no position, and the rows keep the cleared
    // state set above.
    if (mix && mix->GetPlayPosition(&position) == S_OK) {
        for (const PLAYLIST_ROW& row : m_rows) {
            // Both ends of a span belong to it, and the loop goes on after a hit, so two
            // overlapping tracks both show progress. With start 100, end 300 and position 150 the
            // value is 0.25. An empty span is left out, as it would divide by zero.
            if (row.start <= position && position <= row.end && row.end > row.start)
                m_list->SetItemProgress(row.entryIndex, float(double(position - row.start) / double(row.end - row.start)));
        }
    }
    m_list->RepaintProgress();
}

void CPlaylistWindow::UpdateSelectedTrackIds()
{
    // ClearSelectionQuietly switches this off while it empties the list, so that callbacks in
    // between leave m_selected alone.
    if (!m_syncSelection)
        return;
    m_selected.RemoveAll();
    CCvEngineMgr* mgr = EngineMgr();
    if (!mgr)
        return;
    for (int row : m_list->GetSelectedIndexes()) {
        CTrackInfo* track = nullptr;
        if (FAILED(mgr->GetEntryTrack(row, &track)) || track == nullptr)
            continue;
        // GetEntryTrack hands over a reference; held releases it at the end of this round, also
        // when the id cannot be read.
        CSmartPtr<CTrackInfo> held(track);
        LONG id = 0;
        if (SUCCEEDED(held->GetTrackId(&id)))
            (void)m_selected.Add(id);
    }
    // The mix's current track follows the selection only while the list has the focus. A refresh
    // with the focus elsewhere updates m_selected and leaves the current track alone.
    if (m_list->hasFocus() && HasSelection()) {
        if (auto mix = Mix())
            (void)mix->SetCurrentTrack(FirstSelectedTrack(), FALSE, FALSE);
    }
}

// Moves the transport's cursor to the audible start of the first selected track, which is where
// OnItemActivate later starts playing. A missing row, track or transport leaves the cursor where
// it is.
void CPlaylistWindow::CueSelectedTrack()
{
    CCvEngineMgr* mgr = EngineMgr();
    const int row = FirstSelectedRow();
    if (!mgr || row < 0)
        return;
    CTrackInfo* track = nullptr;
    if (FAILED(mgr->GetEntryTrack(row, &track)) || track == nullptr)
        return;
    CSmartPtr<CTrackInfo> held(track);
    LONGLONG start = 0;
    auto transport = Query<IPlayManager>(mgr->Engine(), IID_IPlayManagerTransport);
    if (transport && SUCCEEDED(held->GetAudibleMixStart(&start)))
        (void)transport->SetCursor(start, TRUE);
}

void CPlaylistWindow::ClearSelectionQuietly()
{
    // With the flag off, selection callbacks raised by the clearing do not touch m_selected. The
    // call after it brings the ids up to date once.
    m_syncSelection = false;
    m_list->ClearSelection();
    m_syncSelection = true;
    UpdateSelectedTrackIds();
}

// Maps the selected track ids to catalog ids in the same order. Tracks the mix cannot find are
// left out, so the result can be shorter than the selection or empty, and repeated catalog ids are
// not removed.
std::vector<LONG> CPlaylistWindow::GetSelectedCatalogIds()
{
    std::vector<LONG> out;
    auto mix = Mix();
    if (!mix)
        return out;
    for (LONG id : m_selected.GetIds()) {
        CTrackInfo* track = nullptr;
        if (FAILED(mix->FindTrack(id, &track, FALSE)) || track == nullptr)
            continue;
        CSmartPtr<CTrackInfo> held(track);
        LONG catalogId = 0;
        if (SUCCEEDED(held->GetCatalogId(&catalogId)))
            out.push_back(catalogId);
    }
    return out;
}

// ---- list callbacks

BOOL CPlaylistWindow::GetCellText(int columnId, int row, int subLine, QString* text, QString* secondText, int*,
                                  DWORD* flags)
{
    CCvEngineMgr* mgr = EngineMgr();
    if (!mgr)
        return FALSE;
    if (columnId == 0)
        return TRUE;
    // OnMixChanged sets the row count before it rebuilds m_rows, so the list may ask for a row
    // that is not cached yet. Such a cell keeps the text it was passed.
    const PLAYLIST_ROW* cached = RowAt(row);
    if (!cached || !text || !secondText || !flags)
        return TRUE;
    const LONG track = cached->trackId;
    switch (columnId) {
    case kTitleColumn:
        if (subLine == 0) {
            (void)mgr->GetTrackTitle(track, text);
            if (cached->catalogId == m_analysisId)
                *secondText = FrontEndFormat(kStrScanningPercent, m_analysisPercent);
            else
                (void)mgr->GetTrackTempoText(track, secondText);
            *flags = LCF_TEXT;
        } else if (row + 1 < int(m_rows.size())) {
            // The last track has no transition after it, so no second line.
            LONG value = 0;
            *flags = mgr->GetEntryTransitionText(row, text, &value) ? LCF_BOXES : 0;
            // A missing or empty name turns the second box into the prompt to add an effect, and
            // the extra flag highlights it.
            if (!mgr->GetTrackSoundEffectName(track, secondText) || secondText->isEmpty()) {
                *secondText = FrontEndString(kStrAddSoundEffect);
                *flags |= LCF_BOX2HIGHLIGHT;
            }
        } else {
            *flags = 0;
        }
        break;
    case kTransitionColumn: {
        LONG value = 0;
        (void)mgr->GetEntryTransitionText(row, text, &value);
        *flags = LCF_BOXES | (value != 0 ? LCF_BOXFOLLOWSSEL : 0);
        break;
    }
    case kNumberColumn:
        (void)mgr->GetTrackNumberText(track, text);
        break;
    case kTempoColumn:
        // Analysis is tested first, so its percentage is the one shown when both kinds of work run
        // on the same item.
        if (cached->catalogId == m_analysisId)
            *text = FrontEndFormat(kStrPercent, m_analysisPercent);
        else if (cached->catalogId == m_proxyId)
            *text = FrontEndFormat(kStrPercent, m_proxyPercent);
        else
            (void)mgr->GetTrackTempoText(track, text);
        break;
    case 2560:
    case 2816:
        (void)mgr->GetTrackKeyName(track, short(columnId), text);
        break;
    // A column id without a case above is passed on as a catalog field id and looked up by catalog
    // id, so further catalog columns need no code here.
    default:
        (void)mgr->GetCatalogFieldText(ULONG(cached->catalogId), short(columnId), text);
        break;
    }
    return TRUE;
}

void CPlaylistWindow::OnSelectionChanged()
{
    UpdateSelectedTrackIds();
    CueSelectedTrack();
}

void CPlaylistWindow::OnBeginDrag()
{
    // The drag carries track ids, the format that OnDrop answers with a move inside the mix rather
    // than an insertion.
    if (HasSelection())
        (void)m_selected.DoDragDrop(m_list);
}

// The row is not used: playing starts at the transport's cursor, which OnSelectionChanged has put
// at the first selected track.
void CPlaylistWindow::OnItemActivate(int)
{
    CCvEngineMgr* mgr = EngineMgr();
    if (!mgr)
        return;
    if (auto transport = Query<IPlayManager>(mgr->Engine(), IID_IPlayManagerTransport))
        (void)transport->PlayFromCursor();
    if (auto previewer = Query<ICatPreviewer>(mgr->Engine(), IID_ICatPreviewer))
        (void)previewer->Close();
}

CBitmapDraw* CPlaylistWindow::GetCellBitmap(const QString& text)
{
    return GetSkinKeyBitmap(text);
}

void CPlaylistWindow::ShowPopup(QMenu* menu, QPoint screen)
{
    // An earlier menu goes first, so at most one is open and posted keys have a single receiver.
    if (m_popup)
        delete m_popup.data();
    m_popup = menu;
    // The actions carry their command ids as data, so a menu choice runs through the same
    // OnCommand as other commands.
    connect(menu, &QMenu::triggered, this, [this](QAction* action) { OnCommand(action->data().toInt()); });
    // Closing ends the menu's browsing at once, so the command it chose is taken.
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        // Cleared before the chosen action is reported, because OnTweakPreset refuses to act while
        // m_popup is set. The comparison keeps a newer menu's pointer from being wiped by an older
        // one closing.
        if (m_popup == menu)
            m_popup = nullptr;
        // The menu hides before it emits triggered, so it must outlive this handler and is deleted
        // from the event loop.
        menu->deleteLater();
    });
    menu->popup(screen);
}

// row is not used, as the menu's commands act on the selected tracks. Part 1 lists the transitions
// and part 2 the sound effects.
void CPlaylistWindow::OnItemPartClick(int row, const RECT& part, int partNumber)
{
    CCvEngineMgr* mgr = EngineMgr();
    if (!mgr)
        return;
    if (HasSelection())
        (void)mgr->CueTransition(FirstSelectedTrack());
    auto* menu = new QMenu(this);
    QString name;
    if (partNumber == 1) {
        // The engine's index is added to the first command id, and OnCommand subtracts it again.
        // The loop ends at the first index without a name or at the end of the command range, so
        // no id spills into another command's range.
        for (int i = 0; kFirstTransition + i <= kLastTransition && mgr->GetTransitionName(i, &name); ++i)
            menu->addAction(name)->setData(kFirstTransition + i);
    } else if (partNumber == 2) {
        menu->addAction(FrontEndString(kStrNoSoundEffect))->setData(kNoSoundEffect);
        menu->addSeparator();
        for (int i = 0; kFirstSoundEffect + i <= kLastSoundEffect && mgr->GetSoundEffectName(i, &name); ++i)
            menu->addAction(name)->setData(kFirstSoundEffect + i);
    } else {
        // Other parts have no menu. It is deleted here because ShowPopup, which otherwise arranges
        // that, is not reached.
        delete menu;
        return;
    }
    (void)row;
    ShowPopup(menu, m_list->mapToGlobal(QPoint(part.left, part.bottom)));
}

// Gives the names the transition menu would list, in the same order and with the same bound, but
// without opening it. With nothing selected the list is empty.
QStringList CPlaylistWindow::TransitionMenuNames()
{
    QStringList names;
    CCvEngineMgr* mgr = EngineMgr();
    QString name;
    for (int i = 0; mgr && HasSelection() && kFirstTransition + i <= kLastTransition && mgr->GetTransitionName(i, &name); ++i)
        names.append(name);
    return names;
}

// OpenTweakMenu numbers its entries by their position in this list, and OnTweakPreset fetches the
// list again to turn the position back into a preset id. Both must therefore use this method's
// order as it comes.
std::vector<LONG> CPlaylistWindow::PresetIds(LONG catalogId)
{
    CCvEngineMgr* mgr = EngineMgr();
    CItemIdList2 ids(kTrackPresetIdsFormat);
    if (mgr) {
        if (auto catalog = Query<ICatalog>(mgr->Engine(), IID_ICatalog))
            (void)catalog->GetTrackPresetIds(ULONG(catalogId), &ids);
    }
    return ids.GetIds();
}

void CPlaylistWindow::OpenTweakMenu()
{
    RECT rect;
    int row = -1;
    if (!m_list->GetFirstSelectedRect(&row, &rect))
        return;
    const PLAYLIST_ROW* cached = RowAt(row);
    auto catalog = Query<ICatalog>(EngineMgr()->Engine(), IID_ICatalog);
    if (!cached || !catalog)
        return;
    const std::vector<LONG> presets = PresetIds(cached->catalogId);
    auto* menu = new QMenu(this);
    // Presets beyond the command range are not offered, since their ids would no longer be
    // recognised as tweak commands.
    for (size_t i = 0; i < presets.size() && kFirstTweak + int(i) <= kLastTweak; ++i) {
        CCVString name;
        (void)catalog->GetTrackPresetName(presets[i], &name);
        menu->addAction(ToQString(name))->setData(kFirstTweak + int(i));
    }
    ShowPopup(menu, m_list->mapToGlobal(QPoint(rect.left, rect.bottom)));
}

// ---- drag and drop

DROPEFFECT CPlaylistWindow::OnDragEnter(QWidget* window, const QMimeData* data, DWORD keyState, QPoint point)
{
    return OnDragOver(window, data, keyState, point);
}

DROPEFFECT CPlaylistWindow::OnDragOver(QWidget*, const QMimeData* data, DWORD, QPoint point)
{
    if (!data)
        return DROPEFFECT_NONE;
    // These are the four kinds of data that OnDrop can read; a kind added to one place must be
    // added to the other.
    const bool accepted = CItemIdList2(kCatalogItemIdsFormat).IsAvailable(data) || HasFileList(data) ||
                          CItemIdList2(kTrackIdsFormat).IsAvailable(data) ||
                          CItemIdList2(kSoundEffectIdsFormat).IsAvailable(data);
    if (!accepted)
        return DROPEFFECT_NONE;
    const QPoint p = ToListPoint(point);
    // OnDrop takes its row from the list's insert mark and not from its own point, so the mark has
    // to follow the pointer here.
    m_list->TrackDropPosition(p.x(), p.y());
    return DROPEFFECT_COPY;
}

void CPlaylistWindow::OnDragLeave(QWidget*)
{
    m_list->SetInsertMark(-1);
}

DROPEFFECT CPlaylistWindow::OnDragScroll(QWidget*, DWORD, QPoint point)
{
    // The list scrolls by one line per call while the pointer is over its top or bottom visible
    // row.
    const QPoint p = ToListPoint(point);
    RECT top, bottom;
    if (m_list->GetTopRowRect(&top) && top.ToQRect().contains(p)) {
        m_list->ScrollLineUp();
    } else if (m_list->GetBottomRowRect(&bottom) && bottom.ToQRect().contains(p)) {
        m_list->ScrollLineDown();
    } else {
        // Zero reports that the pointer is on neither of the two edge rows, so nothing scrolled.
        return 0;
    }
    m_list->update();
    return DROPEFFECT_SCROLL;
}

BOOL CPlaylistWindow::OnDrop(QWidget*, const QMimeData* data, DROPEFFECT, QPoint)
{
    CCvEngineMgr* mgr = EngineMgr();
    // The mark shown during the drag is the entry to insert before, so the drop lands where the
    // user saw it. A negative mark means no position, and the drop is refused.
    const int row = m_list->InsertMark();
    if (!mgr || !data || row < 0) {
        m_list->SetInsertMark(-1);
        return FALSE;
    }
    WaitCursor wait;
    BOOL done = FALSE;
    int keepSelected = -1;
    CFileList files;
    CItemIdList2 items(kCatalogItemIdsFormat);
    CItemIdList2 tracks(kTrackIdsFormat);
    CItemIdList2 effects(kSoundEffectIdsFormat);
    // Data may come in several formats at once; the first one that can be read, in this order,
    // decides what happens.
    if (GetFileList(data, files)) {
        if (ConfirmPlaylistSizeFor(files.Count(), m_dialogs, this))
            (void)mgr->InsertFilesAtEntry(&files, row);
        // Set even if the user declined the size question: the drop was dealt with, although
        // nothing was inserted.
        done = TRUE;
    } else if (items.ReadFrom(data)) {
        if (ConfirmPlaylistSizeFor(items.GetCount(), m_dialogs, this))
            (void)mgr->InsertItemsAtEntry(&items, row);
        done = TRUE;
    } else if (tracks.ReadFrom(data)) {
        (void)mgr->MoveTracksToEntry(&tracks, row);
        done = TRUE;
    } else if (effects.ReadFrom(data) && effects.GetCount() > 0) {
        // m_selected serves here as the target list for SetSoundEffectItem. ClearSelectionQuietly
        // below fills it again from the list, so the borrowed id does not stay behind. If several
        // effects were dropped, the first is used.
        m_selected.RemoveAll();
        CTrackInfo* track = nullptr;
        if (SUCCEEDED(mgr->GetEntryTrack(row, &track)) && track != nullptr) {
            CSmartPtr<CTrackInfo> held(track);
            LONG id = 0;
            if (SUCCEEDED(held->GetTrackId(&id)))
                (void)m_selected.Add(id);
            (void)mgr->SetSoundEffectItem(&m_selected, effects.GetIds().front());
            keepSelected = row;
        }
    }
    m_list->SetInsertMark(-1);
    ClearSelectionQuietly();
    // The track that took the sound effect stays selected, so the list shows what changed.
    if (keepSelected >= 0)
        m_list->SelectRange(keepSelected, keepSelected, FALSE);
    return done;
}

// ---- printing

QString CPlaylistWindow::GetPrintText(long row, long columnId, int count)
{
    CCvEngineMgr* mgr = EngineMgr();
    // long can be wider than the int that RowAt takes; a larger number is treated as a missing row
    // instead of being cut down to a wrong one.
    const PLAYLIST_ROW* cached = row <= INT32_MAX ? RowAt(int(row)) : nullptr;
    // A cell without room for a character gets no text.
    if (!mgr || !cached || count <= 1)
        return {};
    QString text;
    // The tempo is read from the track in the mix, the other columns from the catalog item behind
    // it.
    if (columnId == kTempoColumn)
        (void)mgr->GetTrackTempoText(cached->trackId, &text);
    else
        (void)mgr->GetCatalogFieldText(ULONG(cached->catalogId), short(columnId), &text);
    // One place of count stays unused, so a count of 10 gives at most 9 characters.
    return text.left(count - 1);
}

std::vector<PRINT_COLUMN> CPlaylistWindow::PrintColumns()
{
    // Widths share a line of 260 units.
    constexpr double kLine = 260.0;
    std::vector<PRINT_COLUMN> columns(3);
    // The shares 120, 100 and 40 fill the whole 260, or about 46, 38 and 15 percent of the line. A
    // wider column must take its share from another one.
    columns[0].columnId = 1, columns[0].widthFraction = 120 / kLine, columns[0].titleStringId = 2043;
    columns[1].columnId = 3, columns[1].widthFraction = 100 / kLine, columns[1].titleStringId = 2031;
    columns[2].columnId = kTempoColumn, columns[2].widthFraction = 40 / kLine, columns[2].titleStringId = 2033;
    return columns;
}

void CPlaylistWindow::OnBeginPrinting(QPainter& dc, CPrintInfo& info)
{
    m_print.BeginPrinting(dc, m_list->GetItemCount(), PrintColumns(), info);
}

void CPlaylistWindow::OnPrint(QPainter& dc, CPrintInfo& info)
{
    m_print.PrintPage(dc, info, *this);
}

void CPlaylistWindow::OnEndPrinting(QPainter&, CPrintInfo&)
{
    m_print.EndPrinting();
}

// ---- commands

BOOL CPlaylistWindow::CanPaste()
{
    // Either of these formats is enough by itself, so the mix is asked about copied tracks only
    // when both are absent.
    if (CItemIdList2(kCatalogItemIdsFormat).IsOnClipboard() || ClipboardHasFileList())
        return TRUE;
    auto mix = Mix();
    if (!mix)
        return FALSE;
    // Tracks copied in another instance reach the engine's clipboard first.
    (void)ClipboardBridge::ForApplication().BeforeEnginePaste();
    return mix->CanPasteTracks() == S_OK;
}

// The return value tells whether the command belongs to this pane, and state tells whether it can
// be used now. BuildContextMenu needs both.
bool CPlaylistWindow::OnUpdateCommandUI(CCmdUIState& state)
{
    const int id = state.GetID();
    auto mix = Mix();
    switch (id) {
    case cmd::kEditCut:
    case cmd::kEditCopy:
    case cmd::kEditClear:
    case 40021:
    case 40093:
    case 42020:
    case 41176:
    case 40041:
        state.Enable(HasSelection());
        return true;
    case cmd::kEditPaste:
        state.Enable(CanPaste() != FALSE);
        return true;
    case cmd::kEditSelectAll:
        state.Enable(m_list->GetItemCount() > 0);
        return true;
    case 40023:
        // The mix is asked last, when there is a mix and a selection to ask about; only S_OK
        // enables the command.
        state.Enable(mix && HasSelection() && mix->CanAdjustTracks(&m_selected) == S_OK);
        return true;
    case kPlayNextCommand:
        state.Enable(mix && HasSelection() && mix->IsPrimaryTrack(&m_selected) == S_OK);
        return true;
    default:
        break;
    }
    if (id >= kFirstTransition && id <= kLastTransition) {
        state.Enable(HasSelection());
        return true;
    }
    // Enabled without a look at the selection: OnSoundEffect and OnTweakPreset check it
    // themselves, and a new category can be created without one.
    if ((id >= kFirstSoundEffect && id <= kLastSoundEffect) || id == kNoSoundEffect || id == 41170 ||
        (id >= kFirstTweak && id <= kLastTweak)) {
        state.Enable(true);
        return true;
    }
    return false;
}

// True means the id was taken here, even if the handler found nothing to do. Cut, copy, paste and
// clear also pass through the base class first, and its answer is not used.
bool CPlaylistWindow::OnCommand(int id)
{
    switch (id) {
    case cmd::kEditCut: CFramePane::OnCommand(id); OnCut(); return true;
    case cmd::kEditCopy: CFramePane::OnCommand(id); OnCopy(); return true;
    case cmd::kEditPaste: CFramePane::OnCommand(id); OnPaste(); return true;
    case cmd::kEditClear: CFramePane::OnCommand(id); OnDelete(); return true;
    case cmd::kEditSelectAll: m_list->SelectAll(); return true;
    case 40021: OnEditTag(); return true;
    case 40023: OnTrackSettings(); return true;
    case 40093: OnTweaks(); return true;
    case 42020: OnQuickSaveTweak(); return true;
    case kPlayNextCommand: Record(QStringLiteral("Command %1").arg(id)); OnSetNextPerformanceTrack(); return true;
    case 41176: OnAddToCategory(); return true;
    case 41170: OnNewCategory(); return true;
    case 40041: OnFindSimilar(); return true;
    // -1 stands for no sound effect, while the effects in the menu count from 0.
    case kNoSoundEffect: OnSoundEffect(-1); return true;
    default: break;
    }
    // Takes off the offset that the menu added, so kFirstTransition + 3 reaches OnTransition as
    // index 3.
    if (id >= kFirstTransition && id <= kLastTransition) {
        OnTransition(id - kFirstTransition);
        return true;
    }
    if (id >= kFirstSoundEffect && id <= kLastSoundEffect) {
        OnSoundEffect(id - kFirstSoundEffect);
        return true;
    }
    if (id >= kFirstTweak && id <= kLastTweak) {
        OnTweakPreset(id - kFirstTweak);
        return true;
    }
    return false;
}

void CPlaylistWindow::OnCut()
{
    // The order below matters: the tracks are copied while they are still in the mix, the copy is
    // passed on to other instances, and only then are the tracks deleted.
    auto mix = Mix();
    if (!mix || !HasSelection())
        return;
    (void)mix->CopyTracks(&m_selected);
    (void)ClipboardBridge::ForApplication().AfterEngineCopy();
    (void)mix->DeleteTracks(&m_selected);
    ClearSelectionQuietly();
}

void CPlaylistWindow::OnCopy()
{
    if (auto mix = Mix(); mix && HasSelection()) {
        (void)mix->CopyTracks(&m_selected);
        // Other instances can paste what was copied.
        (void)ClipboardBridge::ForApplication().AfterEngineCopy();
    }
}

void CPlaylistWindow::OnDelete()
{
    auto mix = Mix();
    if (!mix || !HasSelection())
        return;
    (void)mix->DeleteTracks(&m_selected);
    // The list keeps its selection by row, so the tracks that move up into the deleted rows could
    // otherwise count as selected.
    ClearSelectionQuietly();
}

void CPlaylistWindow::OnPaste()
{
    CCvEngineMgr* mgr = EngineMgr();
    auto mix = Mix();
    const int row = FirstSelectedRow();
    // Everything goes before the selected row's track; without one nothing is pasted.
    if (!mgr || !mix || row < 0)
        return;
    WaitCursor wait;
    CItemIdList2 items(kCatalogItemIdsFormat);
    // Once catalog items are on the clipboard they settle the matter: if they cannot be read or
    // the user declines, the method ends without trying files or tracks.
    if (items.IsOnClipboard()) {
        if (items.PasteFromClipboard() && ConfirmPlaylistSizeFor(items.GetCount(), m_dialogs, this))
            (void)mgr->InsertItemsAtEntry(&items, row);
        return;
    }
    CFileList files;
    // A file list that cannot be read falls through to the copied tracks below, whereas a declined
    // size question ends the paste.
    if (ClipboardHasFileList() && GetClipboardFileList(files)) {
        if (ConfirmPlaylistSizeFor(files.Count(), m_dialogs, this))
            (void)mgr->InsertFilesAtEntry(&files, row);
        return;
    }
    (void)ClipboardBridge::ForApplication().BeforeEnginePaste();
    if (mix->CanPasteTracks() == S_OK)
        (void)mgr->PasteTracksAtEntry(row);
}

void CPlaylistWindow::OnEditTag()
{
    CCvEngineMgr* mgr = EngineMgr();
    const std::vector<LONG> catalogIds = GetSelectedCatalogIds();
    if (!mgr || !m_dialogs || catalogIds.empty())
        return;
    auto view = Query<ICatDisplayItemMgr>(mgr->Engine(), IID_ICatDisplayItemMgr);
    ICatDisplayItem* item = nullptr;
    if (!view || FAILED(view->GetItemById(ULONG(catalogIds.front()), &item)) || item == nullptr)
        return;
    CSmartPtr<ICatDisplayItem> held(item);
    auto previewer = Query<ICatPreviewer>(mgr->Engine(), IID_ICatPreviewer);
    // The dialog edits the first selected item alone. It receives bare pointers, and held and
    // previewer keep both objects alive until Run returns.
    const DialogResult result =
        m_dialogs->Run(kDialogEditTag, this,
                       {{"catalogId", int(catalogIds.front())},
                        {"item", QVariant::fromValue(static_cast<void*>(item))},
                        {"previewer", QVariant::fromValue(static_cast<void*>(previewer.Get()))}});
    // Button 1 is the confirming one; with another result the item is not committed.
    if (result.button == 1)
        (void)view->CommitItem(item);
    // Besides serving the keyboard, the focus decides whether UpdateSelectedTrackIds passes the
    // selection on to the mix.
    m_list->setFocus();
}

void CPlaylistWindow::OnTrackSettings()
{
    CCvEngineMgr* mgr = EngineMgr();
    if (!mgr || !m_dialogs || !HasSelection())
        return;
    QString title;
    (void)mgr->GetTrackTitle(FirstSelectedTrack(), &title);
    (void)m_dialogs->Run(kDialogTrackSettings, this, {{"trackId", int(FirstSelectedTrack())}, {"title", title}});
    m_list->setFocus();
}

void CPlaylistWindow::OnTweaks()
{
    CCvEngineMgr* mgr = EngineMgr();
    // The catalog is queried just to learn whether it is there; the pointer is dropped at once.
    if (!mgr || !m_dialogs || !HasSelection() || !Query<ICatalog>(mgr->Engine(), IID_ICatalog))
        return;
    const std::vector<LONG> catalogIds = GetSelectedCatalogIds();
    // Can be empty despite a selection, because ids that the mix no longer finds are left out.
    if (catalogIds.empty())
        return;
    (void)m_dialogs->Run(kDialogTweaks, this,
                         {{"trackId", int(FirstSelectedTrack())}, {"catalogId", int(catalogIds.front())}});
    m_list->setFocus();
}

void CPlaylistWindow::OnQuickSaveTweak()
{
    auto mix = Mix();
    if (!mix || !HasSelection())
        return;
    WaitCursor wait;
    (void)mix->QuickSaveTweak(ToCv(FrontEndString(kStrQuickSave)), &m_selected, TRUE);
}

void CPlaylistWindow::OnSetNextPerformanceTrack()
{
    if (auto mix = Mix(); mix && HasSelection())
        (void)mix->SetAsNextPerformanceTrack(&m_selected);
}

void CPlaylistWindow::OnAddToCategory()
{
    CCvEngineMgr* mgr = EngineMgr();
    if (!mgr || !m_dialogs || !HasSelection())
        return;
    // The ids are collected before the dialog runs, so what the dialog is shown is also what gets
    // added afterwards.
    CItemIdList2 ids(kCatalogItemIdsFormat);
    ids.SetFromVector(GetSelectedCatalogIds());
    QVariantList items;
    for (LONG id : ids.GetIds())
        items.append(qlonglong(id));
    const DialogResult result = m_dialogs->Run(kDialogCategoryAddTo, this, {{"items", items}});
    if (result.button == 1) {
        if (auto categories = Query<ICategoryManager>(mgr->Engine(), IID_ICategoryManager))
            (void)categories->AddItemsToCategory(&ids, result.values.value("categoryId").toUInt());
    }
    m_list->setFocus();
}

void CPlaylistWindow::OnNewCategory()
{
    CCvEngineMgr* mgr = EngineMgr();
    if (!mgr || !m_dialogs)
        return;
    const DialogResult result = m_dialogs->Run(kDialogCategoryNew, this, {});
    if (result.button != 1)
        return;
    auto categories = Query<ICategoryManager>(mgr->Engine(), IID_ICategoryManager);
    ULONG category = 0;
    // Without a new category there is nothing to add to, so a failed creation ends the command
    // here.
    if (!categories || FAILED(categories->CreateCategory(ToCv(result.values.value("name").toString()), &category)))
        return;
    // Collected after the dialog, from the selection as it is now. With nothing selected the list
    // is empty and the new category gets no items.
    CItemIdList2 ids(kCatalogItemIdsFormat);
    ids.SetFromVector(GetSelectedCatalogIds());
    (void)categories->AddItemsToCategory(&ids, category);
}

void CPlaylistWindow::OnFindSimilar()
{
    CCvEngineMgr* mgr = EngineMgr();
    if (!mgr || !HasSelection())
        return;
    WaitCursor wait;
    CItemIdList2 ids(kCatalogItemIdsFormat);
    ids.SetFromVector(GetSelectedCatalogIds());
    if (auto view = Query<ICatDisplayItemMgr>(mgr->Engine(), IID_ICatDisplayItemMgr))
        (void)view->ShowSimilarItems(&ids);
}

// The transition is applied to all selected tracks, but it is cued just for the first of them.
void CPlaylistWindow::OnTransition(int index)
{
    CCvEngineMgr* mgr = EngineMgr();
    if (!mgr || !HasSelection())
        return;
    (void)mgr->ApplyTransition(&m_selected, index);
    (void)mgr->CueTransition(FirstSelectedTrack());
}

void CPlaylistWindow::OnSoundEffect(int index)
{
    if (CCvEngineMgr* mgr = EngineMgr(); mgr && HasSelection())
        (void)mgr->SetSoundEffectByIndex(&m_selected, index);
}

void CPlaylistWindow::OnTweakPreset(int index)
{
    CCvEngineMgr* mgr = EngineMgr();
    auto mix = Mix();
    const PLAYLIST_ROW* cached = RowAt(FirstSelectedRow());
    // A menu still open is being browsed; its choice arrives once it closes.
    if (!mgr || !mix || m_popup || !cached)
        return;
    const std::vector<LONG> presets = PresetIds(cached->catalogId);
    // The presets were fetched anew and may be fewer than when the menu was built, so the index is
    // checked against the current list.
    if (index < 0 || size_t(index) >= presets.size())
        return;
    (void)mix->LoadTweak(cached->trackId, presets[size_t(index)]);
}

// ---- context menu

QMenu* CPlaylistWindow::BuildContextMenu()
{
    auto mix = Mix();
    if (!mix)
        return nullptr;
    struct Item {
        int id;
        const char* text;
    };
    // A null text marks a separator, and the id beside it is not used.
    static const Item kItems[] = {
        {cmd::kEditCut, "Cu&t"},
        {cmd::kEditCopy, "&Copy"},
        {cmd::kEditPaste, "&Paste"},
        {cmd::kEditClear, "&Delete"},
        {0, nullptr},
        {cmd::kEditSelectAll, "Select &All"},
        {0, nullptr},
        {40021, "&Edit Tag..."},
        {40023, "&Adjust Track Settings..."},
        {kPlayNextCommand, "Set As Next Performance Track"},
        {41176, "Add To Category..."},
        {40041, "&Find Similar Tracks"},
    };
    auto* menu = new QMenu(this);
    for (const Item& item : kItems) {
        if (!item.text) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromLatin1(item.text));
        action->setData(item.id);
        CCmdUIState state(item.id);
        // An id that OnUpdateCommandUI does not claim is shown disabled. For the paste entry this
        // line runs CanPaste and so looks at the clipboard.
        action->setEnabled(OnUpdateCommandUI(state) && state.IsEnabled());
    }
    return menu;
}

void CPlaylistWindow::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu is built anew for each request, so its enabled states fit the current selection and
    // clipboard. A null result, which means there is no mix, opens nothing.
    if (QMenu* menu = BuildContextMenu())
        ShowPopup(menu, event->globalPos());
}
