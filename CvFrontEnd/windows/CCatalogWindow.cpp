/*
 * Runs the library pane: a list of library items and a list of sound effects share one area, each
 * with its own tool bar, and SetMode decides which pair is visible. Library rows stay in the
 * engine, which is queried again at each use; the lists call back for cell texts, sorting and
 * selection changes. Engine changes arrive in OnUiUpdate, which refreshes counts, selection and
 * boxes, while tool bar buttons and menu entries end in OnCommand. Initialize loads the stored
 * layout once, on first show, and the destructor saves it only if that happened.
 */
#include "CCatalogWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QShowEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QRegion>
#include <QGuiApplication>
#include <QResizeEvent>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <memory>
#include <utility>

#include "EngineQuery.h"
#include "CCvEngineMgr.h"
#include "CFileList.h"
#include "CSmartPtr.h"
#include "COleDropTargetCustom.h"
#include "ClipboardFormatNames.h"
#include "ConfirmPlaylistSize.h"
#include "CustomComboBoxControl.h"
#include "CvEditCtrl.h"
#include "DialogFactory.h"
#include "FileListFormat.h"
#include "ICatDisplayItemMgr.h"
#include "LibraryDialogs.h"
#include "ICatPreviewer.h"
#include "ICatalog.h"
#include "ICategoryManager.h"
#include "IMixManager.h"
#include "IProgressStatus.h"
#include "ListCtrl.h"
#include "SettingsStore.h"
#include "Skin.h"
#include "StringTable.h"
#include "ToolBar.h"
#include "ToolBarTables.h"
#include "TrackDialogs.h"
#include "UiUpdateMsg.h"
#include "seams/UiPrompts.h"

namespace {

using frontend::ToQString;
using frontend::ToCv;

// The names under which column layout, sort order and delete choice are stored. Renaming one makes
// the pane fall back to its default, as the old value is no longer found.
constexpr WCHAR kLayoutSetting[] = u"Catalog Window Settings";
constexpr WCHAR kSortColumnSetting[] = u"Catalog Sort Column";
constexpr WCHAR kSortAscendingSetting[] = u"Catalog Sort Ascending";
constexpr WCHAR kDeleteFileSetting[] = u"Catalog Delete Music File";
constexpr WCHAR kDeleteRepeatSetting[] = u"Catalog Delete Repeat";
constexpr int kToolBarHeight = 35;
constexpr int kMargin = 7;
// Category id 0 stands for the whole library, which can neither be deleted nor have items taken
// out as from a category.
constexpr int kEntireLibrary = 0;

// Asks the engine for one of its interfaces. Without an engine manager a null engine is passed on,
// and callers test the result before they use it.
template <typename T>
CSmartPtr<T> Query(CCvEngineMgr* mgr, const IID& iid)
{
    return frontend::Query<T>(mgr ? mgr->Engine() : nullptr, iid);
}

// The categories as the category manager lists them.
class IdNameList final : public IIdBstrList {
public:
    HRESULT Add(LONG id, const CCVString& name) override
    {
        // Keeps the entries in the order in which they arrive; FillCategories sorts them
        // afterwards.
        items.emplace_back(id, ToQString(name));
        return S_OK;
    }
    std::vector<std::pair<LONG, QString>> items;
};

// Shows the wait cursor for one engine operation.
class WaitCursor {
public:
    // The cursor is pushed here and popped in the destructor, so an early return restores it too
    // and nested uses stack up properly.
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// The one table behind the list's columns and the printed titles. Each entry holds the title's
// string id, a width and the column id. The column id doubles as the field id that GetCellText
// hands to an item and OnSortColumn hands to the sort, so it must not be renumbered freely.
const std::vector<LIBRARY_COLUMN>& CCatalogWindow::LibraryColumns()
{
    static const std::vector<LIBRARY_COLUMN> columns = {
        {IDS_COLUMN_TITLE, 100, 1},       {IDS_COLUMN_ARTIST, 100, 3},    {IDS_COLUMN_BPM, 60, 256},
        {IDS_COLUMN_ALBUM, 80, 2},        {IDS_COLUMN_TIME, 50, 768},     {IDS_COLUMN_YEAR, 0, 5},
        {IDS_COLUMN_GENRE, 0, 6},         {IDS_COLUMN_FILENAME, 0, 4},    {IDS_COLUMN_DATE_ADDED, 0, 1280},
        {IDS_COLUMN_RATING, 0, 2304},     {IDS_COLUMN_COMMENTS, 0, 9},    {IDS_COLUMN_TRACK, 0, 1792},
        {IDS_COLUMN_BITRATE, 0, 2048},    {IDS_COLUMN_LABEL, 0, 10},      {IDS_COLUMN_USER1, 0, 11},
        {IDS_COLUMN_USER2, 0, 12},
    };
    return columns;
}

CCatalogWindow::CCatalogWindow(QWidget* parent)
    : CPrintWnd(kControlId, parent), m_selection(kCatalogItemIdsFormat), m_effectSelection(kSoundEffectIdsFormat)
{
    setObjectName(QStringLiteral("CatalogWindow"));

    m_list = new CCvListCtrl(this);
    m_list->setObjectName(QString::number(kLibraryListId));
    m_list->SetCallback(this);
    for (const LIBRARY_COLUMN& column : LibraryColumns())
        m_list->AddColumn(FrontEndString(column.headerStringId), column.width, LCF_TEXT, column.columnId);
    m_list->UpdateColumnWidths();
    m_list->SetProgressInsets(RECT{4, 14, 4, 16});
    m_list->SetEmptyText(QStringLiteral("Library"), 240);

    ApplyListColours(*m_list, true);

    m_effects = new CCvListCtrl(this);
    m_effects->setObjectName(QString::number(kEffectsListId));
    m_effects->SetCallback(this);
    m_effects->AddColumn(QStringLiteral("SOUND EFFECT"), 100, LCF_ROWTEXT, 0);
    m_effects->UpdateColumnWidths();
    m_effects->SetEmptyText(QStringLiteral("Sound Effects"), 240);
    ApplyListColours(*m_effects, false);
    for (int i = 0; i < int(m_frame.size()); ++i)
        GetSkinBitmap(i, m_frame[size_t(i)]);

    m_dropTarget = new COleDropTargetCustom(this);
    m_dropTarget->SetOwner(this);
    m_dropTarget->Register(this);  // the lists take no drops themselves, so theirs come here

    // The bars' buttons post to this pane (IToolBarCommandSink); the frame's router is not
    // involved, so the pane's own commands work wherever the pane sits.
    m_libraryBar = new CCvToolBar(this, nullptr);
    m_libraryBar->setObjectName(QStringLiteral("802"));
    m_libraryBar->SetItems(kLibraryToolBarFirst, int(std::size(kLibraryToolBarFirst)), FALSE);
    m_effectsBar = new CCvToolBar(this, nullptr);
    m_effectsBar->setObjectName(QStringLiteral("855"));
    m_effectsBar->SetItems(kLibraryToolBarSecond, int(std::size(kLibraryToolBarSecond)), FALSE);

    m_search = new CCvEditCtrl(m_libraryBar);
    m_search->setObjectName(QString::number(kSearchBoxId));
    m_search->SetCueText(QStringLiteral("SEARCH LIBRARY"));
    m_search->SetTipText(QStringLiteral("Type a word to find in the Library"));
    // textChanged also fires when code changes the text, so clearing a filled box from a command
    // or a reset passes the empty filter to the engine as well.
    connect(m_search, &QLineEdit::textChanged, this, [this] { OnSearchTextChanged(); });

    m_categories = new CCustomComboBoxControl(m_libraryBar);
    m_categories->setObjectName(QString::number(kCategoryBoxId));
    // activated fires for a user's choice and not for setCurrentIndex, so FillCategories and
    // SelectActiveCategory do not set the active category again.
    connect(m_categories, qOverload<int>(&QComboBox::activated), this, [this](int index) { OnCategoryChosen(index); });

    // Comes last because SetMode shows or hides both lists and both bars and reads a selection, so
    // these must exist by now.
    SetMode(TRUE);
}

void CCatalogWindow::ApplyListColours(CCvListCtrl& list, bool progress)
{
    list.SetColour(CCvListCtrl::kText, GetSkinColor(0));
    list.SetColour(CCvListCtrl::kSelectedText, GetSkinColor(1));
    list.SetColour(CCvListCtrl::kSecondText, GetSkinColor(2));
    list.SetColour(CCvListCtrl::kSelectedSecondText, GetSkinColor(3));
    list.SetColour(CCvListCtrl::kBackground, GetSkinColor(4));
    list.SetColour(CCvListCtrl::kOddBackground, GetSkinColor(5));
    list.SetColour(CCvListCtrl::kSelectedBackground, GetSkinColor(11));
    list.SetBackColor(GetSkinColor(9));
    // The sound effects list passes false here, as preview progress is drawn in the library list
    // alone.
    if (progress) {
        list.SetColour(CCvListCtrl::kProgressFilled, GetSkinColor(7));
        list.SetColour(CCvListCtrl::kProgressTrack, GetSkinColor(8));
    }
    list.SetColour(CCvListCtrl::kEmptyText, GetSkinColor(15));
}

void CCatalogWindow::SetFramePieces(const std::array<QImage, 8>& pieces)
{
    m_frame = pieces;
    update();
}

void CCatalogWindow::paintEvent(QPaintEvent*)
{
    const int cx = width();
    const int cy = height();
    QPainter p(this);
    // The tool bars paint their own rectangle.
    p.setClipRegion(QRegion(rect()).subtracted(QRegion(QRect(QPoint(kMargin, kMargin), QPoint(cx - 6 - 1, 42 - 1)))));
    // The height of the top strip decides where the side strips begin. A null image has height 0,
    // and the sides then start at the top edge.
    const int h = m_frame[4].height();
    auto stretch = [&p](const QImage& piece, const QRect& target) {
        if (!piece.isNull() && target.width() > 0 && target.height() > 0)
            p.drawImage(target, piece);
    };
    stretch(m_frame[4], QRect(0, 0, cx, h));
    stretch(m_frame[5], QRect(0, h, kMargin, cy - kMargin - h + 1));
    stretch(m_frame[6], QRect(cx - 6, h, 6, cy - kMargin - h + 1));
    stretch(m_frame[7], QRect(1, cy - kMargin, cx - 2, kMargin));
    auto corner = [&p](const QImage& piece, int x, int y) {
        if (!piece.isNull())
            p.drawImage(x, y, piece);
    };
    // The corners are painted after the strips, so they cover the strips' ends.
    corner(m_frame[0], 0, 0);
    corner(m_frame[1], cx - m_frame[1].width(), 0);
    corner(m_frame[2], 0, cy - m_frame[2].height());
    corner(m_frame[3], cx - m_frame[3].width(), cy - m_frame[3].height());
}

CCatalogWindow::~CCatalogWindow()
{
    // A pane that was not initialised has not loaded its stored layout, and saving then would
    // replace it with the defaults.
    if (m_initialized)
        SaveSettings();
}

void CCatalogWindow::showEvent(QShowEvent* event)
{
    CPrintWnd::showEvent(event);
    Initialize();
}

void CCatalogWindow::Initialize()
{
    if (m_initialized)
        return;
    // Set before the steps below, so that a call arriving while they run returns at once.
    m_initialized = true;
    // The unique_ptr takes ownership of the block that was read. If nothing is stored, the columns
    // keep the widths from the constructor.
    if (std::unique_ptr<CCVData> layout(ReadSettingBinary(kLayoutSetting)); layout && layout->GetBytes())
        m_list->LoadColumnLayout(QByteArray(reinterpret_cast<const char*>(layout->GetBytes()), qsizetype(layout->GetSize())));
    ApplySortSettings();
    FillSoundEffects();
    FillCategories();
    // Repeats the current mode so that visibility and the selection ids are worked out again, now
    // from filled lists.
    SetMode(m_libraryMode);
}

void CCatalogWindow::SaveSettings()
{
    const QByteArray layout = m_list->SaveColumnLayout();
    const CCVData data(ULONG(layout.size()), reinterpret_cast<const BYTE*>(layout.constData()));
    WriteSettingBinary(kLayoutSetting, data);
}

void CCatalogWindow::ApplySortSettings()
{
    // Without a stored choice the list is sorted by column 1, the title, in ascending order.
    const DWORD column = ReadSettingDword(kSortColumnSetting, 1);
    const BOOL ascending = ReadSettingBool(kSortAscendingSetting, true);
    m_list->SetSortColumn(int(column), ascending);
    // This is the step that has the engine sort. It also writes the two settings just read back to
    // the store.
    OnSortColumn(int(column), ascending);
}

void CCatalogWindow::SetMode(BOOL library)
{
    m_libraryMode = library ? TRUE : FALSE;
    Record(QStringLiteral("SetMode %1").arg(m_libraryMode));
    m_list->setVisible(m_libraryMode);
    m_libraryBar->setVisible(m_libraryMode);
    m_effects->setVisible(!m_libraryMode);
    m_effectsBar->setVisible(!m_libraryMode);
    // Empties both id lists and refills the one for the new mode, so a command cannot act on rows
    // of the list that was just hidden.
    UpdateSelection();
}

BOOL CCatalogWindow::GetColumnInfo(int index, QString* text, BOOL* visible) const
{
    return m_list->Header().GetColumn(index, text, visible);
}

void CCatalogWindow::ShowColumn(int index, BOOL visible)
{
    Record(QStringLiteral("ShowColumn %1 %2").arg(index).arg(visible));
    if (visible)
        m_list->Header().ShowColumn(index);
    else
        m_list->Header().HideColumn(index);
    m_list->update();
}

// ---- cells

BOOL CCatalogWindow::GetCellText(int columnId, int row, int, QString* text, QString*, int*, DWORD*)
{
    if (text == nullptr)
        return TRUE;
    // Cleared first, so that each early return below leaves an empty cell instead of whatever text
    // the caller passed in.
    text->clear();
    auto view = Query<ICatDisplayItemMgr>(EngineMgr(), IID_ICatDisplayItemMgr);
    if (!view)
        return TRUE;
    ICatDisplayItem* raw = nullptr;
    if (FAILED(view->GetItemAt(row, &raw)) || raw == nullptr)
        return TRUE;  // a vanished item leaves the cell empty
    CSmartPtr<ICatDisplayItem> item(raw);
    // If GetId fails the id stays -1. m_analysedId is also -1 while nothing is analysed, hence the
    // extra test below, without which such an item would show a percentage.
    unsigned long id = static_cast<unsigned long>(-1);
    item->GetId(&id);
    if (columnId == kTempoColumn && m_analysedId != -1 && LONG(id) == m_analysedId) {
        *text = QStringLiteral("(%1%)").arg(m_analysisPercent);
        return TRUE;
    }
    // This column is no field of the item: the mix manager is asked anew for each cell. That is
    // why a changed mix needs no more than a repaint of the list.
    if (columnId == kInPlaylistColumn) {
        if (auto mix = Query<IMixManager>(EngineMgr(), IID_IMixManager); mix && mix->ContainsCatalogItem(LONG(id)) == S_OK)
            *text = QStringLiteral(">>>>>>>>");
        return TRUE;
    }
    CCVString field;
    if (item->GetFieldText(ULONG(columnId), &field))
        *text = ToQString(field);
    // An empty tempo gets a word instead. Bit 0 of the item's flags picks it, and flags that
    // remain 0 give "none".
    if (columnId == kTempoColumn && text->isEmpty()) {
        unsigned long flags = 0;
        item->GetFlags(&flags);
        *text = (flags & 1) ? QStringLiteral("Scanning...") : QStringLiteral("none");
    }
    return TRUE;
}

QString CCatalogWindow::GetPrintText(long row, long columnId, int count)
{
    if (count <= 1)
        return {};
    QString text;
    // Goes through GetCellText, so paper shows the same words as the screen, including a running
    // percentage. A count of 19 returns at most 18 characters.
    GetCellText(int(columnId), int(row), 0, &text, nullptr, nullptr, nullptr);
    return text.left(count - 1);
}

std::vector<PRINT_COLUMN> CCatalogWindow::PrintColumns() const
{
    std::vector<PRINT_COLUMN> out;
    // Columns are printed in the order of the list's layout, and those without a width are left
    // out.
    for (const LISTCOLUMN_LAYOUT& layout : m_list->GetColumnLayout()) {
        if (layout.widthFraction <= 0.0f)
            continue;
        PRINT_COLUMN column;
        column.columnId = layout.columnId;
        column.widthFraction = layout.widthFraction;
        // The layout carries no title, so it is looked up by column id; an id missing from the
        // table keeps title id 0.
        for (const LIBRARY_COLUMN& known : LibraryColumns())
            if (known.columnId == layout.columnId)
                column.titleStringId = known.headerStringId;
        out.push_back(column);
    }
    return out;
}

bool CCatalogWindow::OnPreparePrinting(CPrintInfo& info)
{
    return DoPreparePrinting(info);
}

void CCatalogWindow::OnBeginPrinting(QPainter& dc, CPrintInfo& info)
{
    // The row count and the columns are fixed here for the whole job, while cell texts are still
    // read from the engine as each page is painted.
    m_print.BeginPrinting(dc, m_list->GetItemCount(), PrintColumns(), info);
}

void CCatalogWindow::OnPrint(QPainter& dc, CPrintInfo& info)
{
    m_print.PrintPage(dc, info, *this);
}

void CCatalogWindow::OnEndPrinting(QPainter&, CPrintInfo&)
{
    m_print.EndPrinting();
}

// ---- list notifications

void CCatalogWindow::OnBeginDrag()
{
    // The two id lists were created with different clipboard formats, so a drop target can tell
    // library items from sound effects.
    const CItemIdList2& list = m_libraryMode ? m_selection : m_effectSelection;
    if (list.GetCount() > 0)
        list.DoDragDrop(m_libraryMode ? static_cast<QWidget*>(m_list) : m_effects);
}

BOOL CCatalogWindow::OnSortColumn(int columnId, BOOL ascending)
{
    // The playlist marks are worked out in GetCellText and are no field of the item, so sorting by
    // them is refused and the stored order stays.
    if (columnId == kInPlaylistColumn)
        return FALSE;
    // Just the first selected item is followed through the sort. The engine reports its move,
    // which the list then applies to the selection; -1 means that nothing was selected.
    const LONG kept = m_selection.GetCount() > 0 ? m_selection.GetIds().front() : -1;
    if (auto view = Query<ICatDisplayItemMgr>(EngineMgr(), IID_ICatDisplayItemMgr)) {
        LONG moved = 0;
        if (SUCCEEDED(view->Sort(short(columnId), ascending, ULONG(kept), &moved)) && kept != -1 && moved != 0)
            m_list->MoveSelection(int(moved));
    }
    // Written even if there was no view or the sort failed, so the user's choice holds for the
    // next start.
    WriteSettingDword(kSortColumnSetting, DWORD(columnId));
    WriteSettingBool(kSortAscendingSetting, ascending != FALSE);
    m_list->update();
    return TRUE;
}

void CCatalogWindow::OnItemActivate(int)
{
    if (m_libraryMode)
        OnCommand(catalog_cmd::kPreview);
}

void CCatalogWindow::OnItemPositionClick(int row, float fraction)
{
    // The previewer holds the item of m_previewRow, so a click in another row must not move the
    // playback position.
    if (row != m_previewRow)
        return;
    if (auto previewer = Query<ICatPreviewer>(EngineMgr(), IID_ICatPreviewer))
        previewer->SeekTo(fraction);
}

// ---- selection and preview

void CCatalogWindow::UpdateSelection()
{
    // Both lists are rebuilt from the rows selected now. Commands work with these ids because a
    // row number means another item after a sort or a filter.
    m_selection.RemoveAll();
    m_effectSelection.RemoveAll();
    if (!m_libraryMode) {
        // FillSoundEffects stored the effect's id as the row data, so the engine need not be asked
        // here.
        for (DWORD data : m_effects->GetSelectedItemData())
            m_effectSelection.Add(LONG(data));
        return;
    }
    int firstRow = -1;
    LONG firstId = -1;
    if (auto view = Query<ICatDisplayItemMgr>(EngineMgr(), IID_ICatDisplayItemMgr)) {
        for (int row : m_list->GetSelectedIndexes()) {
            ICatDisplayItem* raw = nullptr;
            // A row whose item has vanished is skipped, and the preview takes the first selected
            // row that still has one.
            if (FAILED(view->GetItemAt(row, &raw)) || raw == nullptr)
                continue;
            CSmartPtr<ICatDisplayItem> item(raw);
            unsigned long id = 0;
            if (FAILED(item->GetId(&id)))
                continue;
            m_selection.Add(LONG(id));
            if (firstRow == -1)
                firstRow = row, firstId = LONG(id);
        }
    }
    // With nothing selected both arguments are -1, which stops a loaded preview and loads no
    // other. The sound effects branch has returned before this point, so it leaves the preview
    // alone.
    LoadPreviewItem(firstRow, firstId);
}

void CCatalogWindow::LoadPreviewItem(int row, LONG id)
{
    auto previewer = Query<ICatPreviewer>(EngineMgr(), IID_ICatPreviewer);
    if (!previewer)
        return;
    ULONG loaded = ULONG(-1);
    previewer->GetItem(&loaded);
    // Row and id are both compared: a sort can move the loaded item to another row, and a filter
    // can put another item into the same row. If both still match, the preview is not stopped.
    if (row != m_previewRow || id != LONG(loaded)) {
        previewer->Stop();
        m_list->ClearItemProgress();
        m_previewRow = row;
    }
    if (id != -1) {
        previewer->SetItem(ULONG(id));
        m_list->SetItemProgress(row, 0.0f);
    }
    m_list->RepaintProgress();
}

void CCatalogWindow::UpdatePreviewProgress()
{
    auto previewer = Query<ICatPreviewer>(EngineMgr(), IID_ICatPreviewer);
    if (!previewer)
        return;
    float fraction = 0.0f;
    // Compared with S_OK because S_FALSE is a success code too, and SUCCEEDED would take it for an
    // active preview.
    if (previewer->IsActive() != S_OK)
        m_list->ClearItemProgress();
    else if (previewer->GetPosition(&fraction) == S_OK && m_previewRow >= 0)
        m_list->SetItemProgress(m_previewRow, fraction);
    m_list->RepaintProgress();
}

// ---- update codes

void CCatalogWindow::OnUiUpdate(LONG code, ULONG value)
{
    CPrintWnd::OnUiUpdate(code, value);
    // The percentage is part of the code itself: the base plus 40 means 40 percent for the item
    // whose id is in value. These 101 codes are a range, so they are handled ahead of the switch.
    if (code >= UIUPDATE_PROFILE_PROGRESS && code <= UIUPDATE_PROFILE_PROGRESS + 100) {
        m_analysedId = LONG(value);
        m_analysisPercent = int(code - UIUPDATE_PROFILE_PROGRESS);
        m_list->update();
        return;
    }
    // Takes the new row count from the engine. A negative count becomes 0, and a failed call
    // leaves the list's count as it was.
    auto rowCount = [this] {
        LONG count = 0;
        if (auto view = Query<ICatDisplayItemMgr>(EngineMgr(), IID_ICatDisplayItemMgr); view && SUCCEEDED(view->GetCount(&count)))
            m_list->SetItemCount(int(std::max<LONG>(count, 0)));
    };
    switch (code) {
    case UIUPDATE_CATDISPLAY_RESET:
        // The list was rebuilt from scratch: its filter is gone, so the box shows none either.
        rowCount();
        // Follows the new row count, so that the selection is read from the list at its present
        // length.
        UpdateSelection();
        m_search->clear();
        break;
    // Unlike the reset above, a changed filter leaves the typed words in the search box.
    case UIUPDATE_CATDISPLAY_FILTERED:
        rowCount();
        UpdateSelection();
        break;
    case UIUPDATE_CATDISPLAY_CHANGED:
        // A refresh re-reads the library without the filter; the typed words apply again.
        if (!m_search->text().isEmpty()) {
            if (auto view = Query<ICatDisplayItemMgr>(EngineMgr(), IID_ICatDisplayItemMgr))
                view->SetFilterText(ToCv(m_search->text()));
        }
        m_list->update();
        UpdateSelection();
        break;
    case UIUPDATE_CATITEM_CHANGED:
    case UIUPDATE_MIX_CHANGED:
        m_list->update();
        break;
    case UIUPDATE_CATEGORIES_CHANGED:
        FillCategories();
        break;
    case UIUPDATE_ACTIVE_CATEGORY_CHANGED:
        SelectActiveCategory();
        m_search->del();
        UpdateSelection();
        break;
    case UIUPDATE_PREVIEW_STATE:
        UpdatePreviewProgress();
        break;
    case UIUPDATE_PROFILE_QUEUE_IDLE:
        // With -1 no item matches the analysis test in GetCellText, so tempo cells show their
        // field text again.
        m_analysedId = -1;
        m_analysisPercent = 0;
        m_list->update();
        break;
    case UIUPDATE_VST_DIRECTORY:
    case UIUPDATE_SOUNDEFFECTS_IMPORTED:
        FillSoundEffects();
        break;
    case UIUPDATE_BROWSE_LIBRARY_UP:
        // The cast comes before the minus, so the negation is signed: a value of 1 becomes -1, one
        // row up.
        BrowseLibrary(-LONG(value));
        break;
    case UIUPDATE_BROWSE_LIBRARY_DOWN:
        BrowseLibrary(LONG(value));
        break;
    case UIUPDATE_LOAD_INTO_PLAYLIST:
        OnCommand(catalog_cmd::kAddToPlaylist);
        break;
    default:
        break;
    }
}

void CCatalogWindow::BrowseLibrary(LONG delta)
{
    m_list->setFocus();
    const int count = m_list->GetItemCount();
    const int firstIndex = m_list->GetFirstSelectedIndex();
    const LONG first = firstIndex < count ? firstIndex : -1;  // nothing selected counts as -1
    // Example with 10 rows: no selection and a delta of 1 give row 0, and row 8 with a delta of 5
    // is held at row 9. One up from row 0 gives -1, which clears the selection.
    LONG row = first + delta;
    if (delta > 0)
        row = std::min<LONG>(row, count - 1);
    // In an empty list the cap above yields -1, so that case ends here as well.
    if (row < 0 || row >= count) {
        m_list->ClearSelection();
        return;
    }
    m_list->SelectRange(int(row), int(row), FALSE);  // tells UpdateSelection
    m_list->EnsureVisible(int(row));
}

// ---- categories and sound effects

void CCatalogWindow::FillCategories()
{
    // The id is remembered rather than the index, because new entries and the sorting below move
    // the indexes.
    const QVariant chosen = m_categories->currentData();
    // Makes OnCategoryChosen return at once while the box is only partly filled.
    m_filling = true;
    m_categories->clear();
    // Added ahead of the sorted names so that it is entry 0, the entry used when the former
    // category is gone.
    m_categories->addItem(QStringLiteral("(Entire Library)"), kEntireLibrary);
    if (auto categories = Query<ICategoryManager>(EngineMgr(), IID_ICategoryManager)) {
        IdNameList list;
        if (SUCCEEDED(categories->GetCategoryList(&list, nullptr))) {
            // Names that differ only in case compare as equal, and the stable sort leaves them in
            // the order the manager gave.
            std::stable_sort(list.items.begin(), list.items.end(), [](const auto& a, const auto& b) {
                return QString::compare(a.second, b.second, Qt::CaseInsensitive) < 0;
            });
            for (const auto& [id, name] : list.items)
                m_categories->addItem(name, int(id));
        }
    }
    // An invalid value means that the box was empty until now, and findData gives -1 for a
    // category that has gone. Both cases end at entry 0.
    const int index = chosen.isValid() ? m_categories->findData(chosen) : 0;
    m_categories->setCurrentIndex(std::max(index, 0));
    m_filling = false;
}

void CCatalogWindow::SelectActiveCategory()
{
    auto categories = Query<ICategoryManager>(EngineMgr(), IID_ICategoryManager);
    ULONG id = 0;
    if (!categories || FAILED(categories->GetActiveCategory(&id)))
        return;
    const int index = m_categories->findData(int(id));
    // If the active category is not in the box, the shown entry stays as it is.
    if (index >= 0)
        m_categories->setCurrentIndex(index);
}

void CCatalogWindow::OnCategoryChosen(int index)
{
    if (m_filling || index < 0)
        return;
    if (auto categories = Query<ICategoryManager>(EngineMgr(), IID_ICategoryManager))
        categories->SetActiveCategory(ULONG(m_categories->itemData(index).toInt()));
}

void CCatalogWindow::FillSoundEffects()
{
    // The list is emptied first, as each import message runs this again and would otherwise add
    // the same effects twice.
    m_effects->SetItemCount(0);
    if (auto mix = Query<IMixManager>(EngineMgr(), IID_IMixManager)) {
        CCVString name;
        LONG id = 0;
        // The mix manager answers S_FALSE past the last sound effect.
        for (LONG index = 0; mix->GetSoundEffect(index, &name, &id) == S_OK; ++index)
            m_effects->AddItem(DWORD(id), ToQString(name));
    }
    // After sorting, a row no longer matches the manager's index, which is why the id was stored
    // with the row.
    m_effects->SortItemsByText();
}

void CCatalogWindow::OnSearchTextChanged()
{
    // Runs for each change of the text. The list is not touched here: its row count is read again
    // when UIUPDATE_CATDISPLAY_FILTERED arrives.
    if (auto view = Query<ICatDisplayItemMgr>(EngineMgr(), IID_ICatDisplayItemMgr))
        view->SetFilterText(ToCv(m_search->text()));
}

// ---- commands

bool CCatalogWindow::HasSelection() const
{
    return m_libraryMode ? m_selection.GetCount() > 0 : m_effectSelection.GetCount() > 0;
}

bool CCatalogWindow::AskYesNo(const QString& text)
{
    // Without an engine manager nobody can be asked. That counts as No, so the action in question
    // is not carried out.
    if (EngineMgr() == nullptr)
        return false;
    return EngineMgr()->Prompts().MessageBox(this, text, QStringLiteral("Corvantide Mix"), PromptButtons::YesNo,
                                             PromptIcon::Question) == PromptAnswer::Yes;
}

// Carries out a command from the tool bars, the context menu, an activated row or an update code.
// It returns false just for an id without a case; a known command that found nothing to do is
// still recorded and returns true.
bool CCatalogWindow::OnCommand(int id)
{
    using namespace catalog_cmd;
    const bool library = m_libraryMode != FALSE;
    switch (id) {
    case kAddToPlaylist: AddToPlaylist(); break;
    case kPreview:
        if (auto previewer = Query<ICatPreviewer>(EngineMgr(), IID_ICatPreviewer))
            previewer->Play();
        break;
    case kStopPreview:
        if (auto previewer = Query<ICatPreviewer>(EngineMgr(), IID_ICatPreviewer))
            previewer->Close();
        break;
    case kSkipForward:
        if (auto previewer = Query<ICatPreviewer>(EngineMgr(), IID_ICatPreviewer))
            previewer->SkipForward();
        break;
    case kClearSearch: m_search->clear(); break;
    case cmd::kEditCopy:
        if (library)
            m_selection.CopyToClipboard();
        break;
    case cmd::kEditCut:
        if (library) {
            // Copied first, because deleting clears the selection. If the user cancels the delete,
            // the ids nevertheless stay on the clipboard.
            m_selection.CopyToClipboard();
            DeleteFromLibrary();
        }
        break;
    case cmd::kEditClear: DeleteFromLibrary(); break;
    case cmd::kEditPaste: PasteFiles(); break;
    case cmd::kEditSelectAll:
        if (library)
            m_list->SelectAll();
        break;
    case kEditTag: EditTag(); break;
    case kTweaks: Tweaks(); break;
    case kFindSimilar:
        if (auto view = Query<ICatDisplayItemMgr>(EngineMgr(), IID_ICatDisplayItemMgr)) {
            WaitCursor wait;
            view->ShowSimilarItems(&m_selection);
        }
        break;
    case kNewCategory: NewCategory(); break;
    case kAddToCategory: AddToCategory(); break;
    case kRemoveFromCategory:
        if (auto categories = Query<ICategoryManager>(EngineMgr(), IID_ICategoryManager)) {
            ULONG active = 0;
            if (SUCCEEDED(categories->GetActiveCategory(&active)))
                categories->RemoveItemsFromCategory(&m_selection, active);
        }
        break;
    case kDeleteCategory: DeleteCategory(); break;
    default: return false;
    }
    Record(QStringLiteral("Command %1").arg(id));
    return true;
}

// Sets the enabled state of the commands that depend on the pane's state. Ids without a case, such
// as kNewCategory and kSkipForward, return false and leave the state untouched.
bool CCatalogWindow::OnUpdateCommandUI(CCmdUIState& state)
{
    using namespace catalog_cmd;
    const bool library = m_libraryMode != FALSE;
    const bool selected = m_selection.GetCount() > 0 || (!library && m_effectSelection.GetCount() > 0);
    switch (state.GetID()) {
    case kAddToPlaylist:
    case cmd::kEditClear:
    case cmd::kEditCopy:
    case cmd::kEditCut:
    case kEditTag:
    case kFindSimilar:
    case kTweaks:
    case kAddToCategory: state.Enable(library && m_selection.GetCount() > 0); return true;
    case kPreview:
    case kStopPreview: state.Enable(selected); return true;
    case kRemoveFromCategory: {
        ULONG active = 0;
        if (auto categories = Query<ICategoryManager>(EngineMgr(), IID_ICategoryManager))
            categories->GetActiveCategory(&active);
        // active stays 0 when there is no category manager, so the command is then disabled, just
        // as it is for the whole library.
        state.Enable(library && m_selection.GetCount() > 0 && active != 0);
        return true;
    }
    case kDeleteCategory: state.Enable(m_categories->currentData().toInt() != kEntireLibrary); return true;
    case cmd::kEditPaste: state.Enable(library && ClipboardHasFileList()); return true;
    case cmd::kEditSelectAll: state.Enable(library && m_list->GetItemCount() > 0); return true;
    case kClearSearch: state.Enable(!m_search->text().isEmpty()); return true;
    default: return false;
    }
}

void CCatalogWindow::AddToPlaylist()
{
    auto mix = Query<IMixManager>(EngineMgr(), IID_IMixManager);
    if (!mix || m_selection.GetCount() == 0)
        return;
    WaitCursor wait;
    LONG count = 0;
    if (FAILED(mix->GetTrackCount(&count)))
        return;
    // The playlist's own size warning, so that "don't show again" holds here too.
    if (!ConfirmPlaylistSizeFor(m_selection.GetCount(), &EngineMgr()->Dialogs(), this))
        return;
    // The current track count serves as the insert position, which puts the items after the last
    // track.
    mix->InsertCatalogItems(&m_selection, count);
}

void CCatalogWindow::DeleteFromLibrary()
{
    if (!m_libraryMode || m_selection.GetCount() == 0)
        return;
    auto mix = Query<IMixManager>(EngineMgr(), IID_IMixManager);
    if (!mix)
        return;
    const bool deleteFile = ReadSettingBool(kDeleteFileSetting, false) != FALSE;
    // The stored file choice serves two ends: it is applied directly if the user asked not to be
    // asked again, and otherwise it presets the dialog.
    if (ReadSettingBool(kDeleteRepeatSetting, false)) {
        mix->RemoveCatalogItems(&m_selection, deleteFile);
    } else {
        QVariantMap values;
        values.insert(QStringLiteral("deleteFile"), deleteFile);
        values.insert(QStringLiteral("dontAsk"), false);
        const DialogResult result = EngineMgr()->Dialogs().Run(kDialogDeleteOptions, this, values);
        // Button 1 is the accepting result; with another one, library and settings stay unchanged.
        if (result.button != 1)
            return;
        const bool chosen = result.values.value(QStringLiteral("deleteFile"), deleteFile).toBool();
        mix->RemoveCatalogItems(&m_selection, chosen);
        // Both settings are written only when the user ticked the box, so a choice made for one
        // delete does not become the next preset.
        if (result.values.value(QStringLiteral("dontAsk")).toBool()) {
            WriteSettingBool(kDeleteRepeatSetting, true);
            WriteSettingBool(kDeleteFileSetting, chosen);
        }
    }
    // The selected row numbers now belong to other items or to none, and clearing them keeps a
    // second delete from hitting items that the user did not pick.
    m_list->ClearSelection();
}

void CCatalogWindow::DeleteCategory()
{
    auto categories = Query<ICategoryManager>(EngineMgr(), IID_ICategoryManager);
    ULONG active = 0;
    // The whole library is ruled out here too, so the rule does not depend on the menu or button
    // being disabled.
    if (!categories || FAILED(categories->GetActiveCategory(&active)) || active == kEntireLibrary)
        return;
    // Deleting a category cannot be undone, so it is named and confirmed first.
    const int index = m_categories->findData(int(active));
    const QString name = index >= 0 ? m_categories->itemText(index) : QString();
    if (!AskYesNo(QStringLiteral("Do you want to delete the category \"%1\"?").arg(name)))
        return;
    categories->DeleteCategory(active);
}

void CCatalogWindow::NewCategory()
{
    auto categories = Query<ICategoryManager>(EngineMgr(), IID_ICategoryManager);
    if (!categories)
        return;
    const DialogResult result = EngineMgr()->Dialogs().Run(kDialogCategoryNew, this, {});
    if (result.button != 1)
        return;
    ULONG id = 0;
    // The selected items go into the new category at once, under the id that CreateCategory filled
    // in. If creation fails, nothing is added.
    if (SUCCEEDED(categories->CreateCategory(ToCv(result.values.value(QStringLiteral("name")).toString()), &id)))
        categories->AddItemsToCategory(&m_selection, id);
}

void CCatalogWindow::AddToCategory()
{
    auto categories = Query<ICategoryManager>(EngineMgr(), IID_ICategoryManager);
    if (!categories || m_selection.GetCount() == 0)
        return;
    QVariantList items;
    for (LONG id : m_selection.GetIds())
        items.append(qlonglong(id));
    const DialogResult result = EngineMgr()->Dialogs().Run(kDialogCategoryAddTo, this, {{QStringLiteral("items"), items}});
    if (result.button == 1)
        categories->AddItemsToCategory(&m_selection, ULONG(result.values.value(QStringLiteral("categoryId")).toInt()));
    // Returns the keyboard to the list after the dialog, whether it was accepted or cancelled.
    m_list->setFocus();
}

void CCatalogWindow::EditTag()
{
    auto view = Query<ICatDisplayItemMgr>(EngineMgr(), IID_ICatDisplayItemMgr);
    if (!view || m_selection.GetCount() == 0)
        return;
    ICatDisplayItem* raw = nullptr;
    if (FAILED(view->GetItemById(ULONG(m_selection.GetIds().front()), &raw)) || raw == nullptr)
        return;
    // The dialog receives the item as a plain pointer inside a variant, so this smart pointer has
    // to hold it until the dialog has closed and the commit is done. Of several selected items,
    // the first is the one edited.
    CSmartPtr<ICatDisplayItem> item(raw);
    QVariantMap values;
    values.insert(QStringLiteral("item"), QVariant::fromValue(static_cast<void*>(raw)));
    // The dialog changes the item object alone; without this commit the library would not take
    // over the new tags.
    if (EngineMgr()->Dialogs().Run(kDialogEditTag, this, values).button == 1)
        view->CommitItem(raw);
    m_list->setFocus();
}

void CCatalogWindow::Tweaks()
{
    if (m_selection.GetCount() == 0 || EngineMgr() == nullptr)
        return;
    QVariantMap values;
    values.insert(QStringLiteral("catalogId"), qlonglong(m_selection.GetIds().front()));
    // The item is named by its catalog id, and -1 fills the place of a playlist track id, as no
    // such track is involved.
    values.insert(QStringLiteral("trackId"), qlonglong(-1));
    EngineMgr()->Dialogs().Run(kDialogTweaks, this, values);
    m_list->setFocus();
}

// ---- imports

void CCatalogWindow::PasteFiles()
{
    // Pasting is for library files. Sound effects can be dropped on this pane but not pasted.
    if (!m_libraryMode)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    ImportFiles(clipboard ? clipboard->mimeData() : nullptr, FALSE);
}

DROPEFFECT CCatalogWindow::OnDragEnter(QWidget* window, const QMimeData* data, DWORD keyState, QPoint point)
{
    return OnDragOver(window, data, keyState, point);
}

DROPEFFECT CCatalogWindow::OnDragOver(QWidget*, const QMimeData* data, DWORD, QPoint)
{
    // A file list is accepted in both modes; OnDrop then chooses by the mode whether the files
    // become library items or sound effects.
    return HasFileList(data) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

BOOL CCatalogWindow::OnDrop(QWidget*, const QMimeData* data, DROPEFFECT, QPoint)
{
    WaitCursor wait;
    return ImportFiles(data, !m_libraryMode);
}

// Imports the files of a paste or a drop and runs a progress dialog meanwhile. It returns FALSE
// when there is no file list or no catalog; an import that fails to start or is cancelled still
// returns TRUE.
BOOL CCatalogWindow::ImportFiles(const QMimeData* data, BOOL effects)
{
    CFileList files;
    if (data == nullptr || !GetFileList(data, files))
        return FALSE;
    auto catalog = Query<ICatalog>(EngineMgr(), IID_ICatalog);
    if (!catalog)
        return FALSE;
    IProgressStatus* progress = nullptr;
    HRESULT hr = E_FAIL;
    CCVString path;
    if (effects) {
        // The paths are queued one by one, up to the first index for which GetAt does not answer
        // S_OK, and the start call below then takes the whole queue.
        for (LONG i = 0; files.GetAt(i, &path) == S_OK; ++i)
            catalog->AddSoundEffectImportFile(path);
        hr = catalog->StartSoundEffectImport(&progress);
    } else {
        for (LONG i = 0; files.GetAt(i, &path) == S_OK; ++i)
            catalog->AddImportFile(path);
        // New library files go into the active category. Without a category manager, or if it
        // fails, they go in under 0, the whole library.
        ULONG category = 0;
        if (auto categories = Query<ICategoryManager>(EngineMgr(), IID_ICategoryManager); !categories ||
            FAILED(categories->GetActiveCategory(&category)))
            category = 0;
        hr = catalog->StartImport(category, TRUE, &progress);
    }
    if (SUCCEEDED(hr)) {
        QVariantMap values;
        values.insert(QStringLiteral("title"), QStringLiteral("Adding Files To The Library"));
        values.insert(QStringLiteral("progress"), QVariant::fromValue(static_cast<void*>(progress)));
        // The result is looked at only if the dialog ended with button 1, so a cancelled import
        // shows no message.
        if (EngineMgr()->Dialogs().Run(QStringLiteral("Progress"), this, values).button == 1)
            ReportImportResult(progress);
    }
    // The start call handed out a reference in progress. The dialog and the report just borrow the
    // pointer, so it is released here, after both are done with it.
    if (progress)
        progress->Release();
    return TRUE;
}

void CCatalogWindow::ReportImportResult(IProgressStatus* progress)
{
    Record(QStringLiteral("ReportImportResult"));
    LONG value = 0;
    // A user value of 1 means that some files could not be imported. Another value, or a failed
    // read, ends without a message.
    if (progress == nullptr || FAILED(progress->GetUserValue(&value)) || value != 1 || EngineMgr() == nullptr)
        return;
    EngineMgr()->Prompts().MessageBox(this,
                                      QStringLiteral("Corvantide was unable to import one or more files. Please make sure "
                                                     "the file(s) are in a format Corvantide supports."),
                                      QStringLiteral("Corvantide Mix"), PromptButtons::Ok, PromptIcon::Information);
}

// ---- context menu

std::unique_ptr<QMenu> CCatalogWindow::MakeContextMenu(bool overCategoryBox)
{
    using namespace catalog_cmd;
    struct Entry {
        const char* text;
        int id;
    };
    static const Entry categoryMenu[] = {{"New Category...", kNewCategory}, {"Delete Category", kDeleteCategory}};
    static const Entry itemMenu[] = {
        {"Add to End of Playlist", kAddToPlaylist}, {"Delete from Library", cmd::kEditClear},
        {"Preview Song", kPreview},                 {"Stop Previewing", kStopPreview},
        {"Add To Category...", kAddToCategory},     {"Remove From Active Category...", kRemoveFromCategory},
        {"Find Similar Tracks", kFindSimilar},      {"Edit Tag...", kEditTag},
    };
    const bool selected = m_selection.GetCount() > 0;
    const bool entireLibrary = m_categories->currentData().toInt() == kEntireLibrary;
    // These rules stand beside those of OnUpdateCommandUI, so a change to one should be matched in
    // the other. The mode is not tested, because contextMenuEvent returns early for sound effects.
    auto enabled = [&](int id) {
        switch (id) {
        case kNewCategory: return true;
        case kDeleteCategory: return !entireLibrary;
        case kRemoveFromCategory: return selected && !entireLibrary;
        default: return selected;
        }
    };
    auto menu = std::make_unique<QMenu>(this);
    auto add = [&](const Entry& e) {
        QAction* action = menu->addAction(QString::fromLatin1(e.text));
        action->setData(e.id);
        action->setEnabled(enabled(e.id));
        connect(action, &QAction::triggered, this, [this, id = e.id] { OnCommand(id); });
    };
    if (overCategoryBox)
        for (const Entry& e : categoryMenu)
            add(e);
    else
        for (const Entry& e : itemMenu)
            add(e);
    return menu;
}

void CCatalogWindow::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_libraryMode)
        return;
    // The event's position is in the pane's coordinates while the box sits inside the tool bar, so
    // it is mapped into the box first.
    const bool overCategories = m_categories->isVisible() &&
                                m_categories->rect().contains(m_categories->mapFrom(this, event->pos()));
    std::unique_ptr<QMenu> menu = MakeContextMenu(overCategories);
    // exec returns once the menu has closed, and the chosen action has run OnCommand by then, so
    // the pointer may free the menu afterwards.
    menu->exec(event->globalPos());
}

// ---- layout

void CCatalogWindow::OnToolbarCommand(int id, int)
{
    OnCommand(id);
}

void CCatalogWindow::resizeEvent(QResizeEvent* event)
{
    CPrintWnd::resizeEvent(event);
    Layout(event->size().width(), event->size().height());
}

void CCatalogWindow::Layout(int cx, int cy)
{
    // A QRect made from two points includes both, so 1 is taken off the exclusive edges. The lists
    // end 6 from the right and 7 from the bottom, and they can share the place as one of them is
    // hidden.
    const QRect lists(QPoint(kMargin, 42), QPoint(cx - 6 - 1, cy - kMargin - 1));
    m_list->setGeometry(lists);
    m_effects->setGeometry(lists);
    const QRect bar(QPoint(kMargin, kMargin), QPoint(cx - 6 - 1, kMargin + kToolBarHeight - 1));
    m_libraryBar->setGeometry(bar);
    m_effectsBar->setGeometry(bar);

    // The boxes live in the tool bar's coordinates; right and bottom edges are exclusive.
    const int searchLeft = cx - 186;
    const QRect search(QPoint(searchLeft, 11), QPoint(cx - 40 - 1, 26 - 1));
    // A compact bar has no room for the search box.
    m_search->setGeometry(m_libraryBar->IsCompact() ? QRect() : search);
    m_search->setVisible(!m_libraryBar->IsCompact());
    // Starts with a box 200 wide whose right end is 40 left of the search box. Example: cx 500
    // gives searchLeft 314, so left is 74 and is raised to 112; right stays 274, and the box
    // shrinks to 162.
    int left = searchLeft - 240;
    int right = searchLeft - 40;
    if (left < 112) {
        left = 112;
    } else if (left > 152) {
        // Past 152 the box moves half as far as the pane widens and stays 200 wide. Example: cx
        // 700 gives searchLeft 514, so left is 152 + 61 = 213 and right is 413.
        left = 152 + (searchLeft - 392) / 2;
        right = left + 200;
    }
    // In a narrow pane the box gets an empty rectangle besides being hidden, because the loop
    // below goes by geometry and not by visibility.
    if (cx < kCategoryBoxMinWidth || right <= left) {
        m_categories->setGeometry(QRect());
        m_categories->hide();
    } else {
        m_categories->setGeometry(QRect(QPoint(left, 5), QPoint(right - 1, 28 - 1)));
        m_categories->show();
    }
    // The bar leaves the boxes' places unpainted.
    m_libraryBar->ClearExcludeRects();
    // The right and bottom of a QRect are the last pixels inside it, while those of a RECT lie one
    // beyond, hence the + 1.
    for (const QRect& r : {m_search->geometry(), m_categories->geometry()})
        if (!r.isEmpty())
            m_libraryBar->AddExcludeRect(RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
}

CBitmapDraw* CCatalogWindow::GetCellBitmap(const QString& text)
{
    return GetSkinKeyBitmap(text);
}
