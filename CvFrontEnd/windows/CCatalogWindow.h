// The library pane (control id 803): the library list of the engine's default display view
// (every cell asked of the view when painted), the sound-effects list, the search and
// category boxes, the previewer's progress in the previewed row, imports by drop or paste and
// the library's edit commands. It keeps no library data of its own.
//
// Every engine interface is obtained for one operation and released at its end; a missing
// interface or a failed call ends the operation silently. UI thread only.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

#include "CCatPrint.h"
#include "CItemIdList2.h"
#include "CPrintWnd.h"
#include "ICatPrintSource.h"
#include "IOleDropTargetCustom.h"
#include "ListCallbacks.h"
#include "ToolBar.h"

class COleDropTargetCustom;
class CCvEditCtrl;
class CCustomComboBoxControl;
class CCvListCtrl;
class IProgressStatus;
class QMenu;
class QMimeData;

// Command ids of the pane.
namespace catalog_cmd {
constexpr int kAddToPlaylist = 40006;
constexpr int kPreview = 40014;
constexpr int kStopPreview = 40016;
constexpr int kEditTag = 40021;
constexpr int kFindSimilar = 40041;
constexpr int kSkipForward = 40050;
constexpr int kTweaks = 40093;
constexpr int kClearSearch = 40098;
constexpr int kNewCategory = 41170;
constexpr int kAddToCategory = 41176;
constexpr int kRemoveFromCategory = 41177;
constexpr int kDeleteCategory = 41178;
}  // namespace catalog_cmd

// A library column: header text's string id, starting width (0 = hidden at first) and
// catalog field id.
struct LIBRARY_COLUMN {
    int headerStringId;
    int width;
    int columnId;
};

class CCatalogWindow final : public CPrintWnd,
                             public ICatPrintSource,
                             public ICvListCtrlCallback,
                             public IOleDropTargetCustom,
                             public IToolBarCommandSink {
public:
    static constexpr int kControlId = 803;
    static constexpr int kLibraryListId = 804;
    static constexpr int kEffectsListId = 846;
    static constexpr int kSearchBoxId = 801;
    static constexpr int kCategoryBoxId = 857;
    static constexpr int kClearSearchCommand = catalog_cmd::kClearSearch;
    // Column 48 marks items that are in the playlist; it is not in the column table.
    static constexpr int kInPlaylistColumn = 48;
    static constexpr int kTempoColumn = 256;
    // Below this client width the category box is hidden.
    static constexpr int kCategoryBoxMinWidth = 414;
    static const std::vector<LIBRARY_COLUMN>& LibraryColumns();

    explicit CCatalogWindow(QWidget* parent = nullptr);
    ~CCatalogWindow() override;

    // Reads the column layout and sort settings, fills the lists and the category box. Runs
    // once, at the latest when the pane is first shown (after the frame set the engine
    // manager); the layout is written back when the pane goes.
    void Initialize();
    // Writes the column layout ("Catalog Window Settings").
    void SaveSettings();

    // TRUE: the library; FALSE: the sound effects.
    void SetMode(BOOL library);
    BOOL GetMode() const { return m_libraryMode; }
    // FALSE past the last column.
    BOOL GetColumnInfo(int index, QString* text, BOOL* visible) const;
    void ShowColumn(int index, BOOL visible);
    // Tells the user when an import could not take some files (user value 1).
    void ReportImportResult(IProgressStatus* progress);

    void OnUiUpdate(LONG code, ULONG value) override;
    bool OnCommand(int id) override;
    bool OnUpdateCommandUI(CCmdUIState& state) override;

    // The clipboard's files into the library (library mode only).
    void PasteFiles();
    void DeleteFromLibrary();
    // The cell text cut to count - 1 characters; empty for count <= 1.
    QString GetPrintText(long row, long columnId, int count) override;
    // The visible library columns in display order, as printed.
    std::vector<PRINT_COLUMN> PrintColumns() const;

    // ICvListCtrlCallback
    BOOL GetCellText(int columnId, int row, int subLine, QString* text, QString* secondText, int* iconIndex,
                     DWORD* flags) override;
    void OnSelectionChanged() override { UpdateSelection(); }
    void OnBeginDrag() override;
    BOOL OnSortColumn(int columnId, BOOL ascending) override;
    void OnItemActivate(int row) override;
    void OnItemPositionClick(int row, float fraction) override;
    void OnItemPartClick(int, const RECT&, int) override {}
    CBitmapDraw* GetCellBitmap(const QString& text) override;

    // IOleDropTargetCustom
    DROPEFFECT OnDragEnter(QWidget* window, const QMimeData* data, DWORD keyState, QPoint point) override;
    DROPEFFECT OnDragOver(QWidget* window, const QMimeData* data, DWORD keyState, QPoint point) override;
    BOOL OnDrop(QWidget* window, const QMimeData* data, DROPEFFECT effect, QPoint point) override;
    void OnDragLeave(QWidget*) override {}
    DROPEFFECT OnDragScroll(QWidget*, DWORD, QPoint) override { return 0; }

    // The library mode's context menu: over the category box "New Category..." and "Delete
    // Category", elsewhere the item commands. Each action's data is its command id.
    std::unique_ptr<QMenu> MakeContextMenu(bool overCategoryBox);
    // The pane frame's skin pieces: corners (top left, top right, bottom left, bottom right),
    // then the top, left, right and bottom edges. Read from the skin at creation.
    void SetFramePieces(const std::array<QImage, 8>& pieces);
    // A button of the pane's tool bars.
    void OnToolbarCommand(int id, int tag) override;

    CCvListCtrl& LibraryList() { return *m_list; }
    CCvListCtrl& EffectsList() { return *m_effects; }
    CCvEditCtrl& SearchBox() { return *m_search; }
    CCustomComboBoxControl& CategoryBox() { return *m_categories; }
    CCvToolBar& LibraryBar() { return *m_libraryBar; }
    const CItemIdList2& Selection() const { return m_selection; }
    const CItemIdList2& EffectSelection() const { return m_effectSelection; }
    int PreviewedRow() const { return m_previewRow; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool OnPreparePrinting(CPrintInfo& info) override;
    void OnBeginPrinting(QPainter& dc, CPrintInfo& info) override;
    void OnPrint(QPainter& dc, CPrintInfo& info) override;
    void OnEndPrinting(QPainter& dc, CPrintInfo& info) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static void ApplyListColours(CCvListCtrl& list, bool progress);
    void UpdateSelection();
    void LoadPreviewItem(int row, LONG id);
    void UpdatePreviewProgress();
    void FillCategories();
    void SelectActiveCategory();
    void FillSoundEffects();
    void ApplySortSettings();
    void OnSearchTextChanged();
    void OnCategoryChosen(int index);
    void BrowseLibrary(LONG delta);
    void AddToPlaylist();
    void DeleteCategory();
    void NewCategory();
    void AddToCategory();
    void EditTag();
    void Tweaks();
    // The import sequence of a paste or a drop; FALSE when the data held no files or the
    // library could not be reached.
    BOOL ImportFiles(const QMimeData* data, BOOL effects);
    bool HasSelection() const;
    bool AskYesNo(const QString& text);
    void Layout(int cx, int cy);

    CCvListCtrl* m_list = nullptr;
    CCvListCtrl* m_effects = nullptr;
    COleDropTargetCustom* m_dropTarget = nullptr;
    CCvToolBar* m_libraryBar = nullptr;
    CCvToolBar* m_effectsBar = nullptr;
    CCvEditCtrl* m_search = nullptr;
    CCustomComboBoxControl* m_categories = nullptr;
    std::array<QImage, 8> m_frame;
    CCatPrint m_print;
    CItemIdList2 m_selection;
    CItemIdList2 m_effectSelection;
    LONG m_analysedId = -1;
    int m_analysisPercent = 0;
    int m_previewRow = -1;
    BOOL m_libraryMode = TRUE;
    bool m_filling = false;
    bool m_initialized = false;
};
