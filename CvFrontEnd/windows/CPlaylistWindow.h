// The playlist pane (control id 817): the mix as a list of two-line rows (title and tempo
// above, transition and sound effect below), the transport tool bar above it, reordering by
// drag or by remote keys, the edit commands, per-track menus and the per-track dialogs.
// Everything is read through the engine manager and the engine's interfaces; the pane keeps
// only a cache of the rows' spans so the play progress costs no engine call per row.
// UI thread only.
#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "CItemIdList2.h"
#include "COleDropTargetCustom.h"
#include "CCatPrint.h"
#include "CPrintWnd.h"
#include "ICatPrintSource.h"
#include "IOleDropTargetCustom.h"
#include "ListCallbacks.h"
#include "LibraryDialogs.h"

class CCvListCtrl;
class CCvToolBar;
class CommandRouter;
class IDialogFactory;
class IMixManager;
class QMenu;
template <typename T>
class CSmartPtr;

// One entry of the list, in entry order: its span in the mix (microseconds) and its ids.
struct PLAYLIST_ROW {
    int64_t start = 0;
    int64_t end = 0;
    int32_t entryIndex = 0;
    int32_t trackId = 0;
    int32_t catalogId = 0;
};


class CPlaylistWindow final : public CPrintWnd,
                              public ICvListCtrlCallback,
                              public IOleDropTargetCustom,
                              public ICatPrintSource {
public:
    static constexpr int kControlId = 817;
    static constexpr int kListId = 815;
    static constexpr int kToolBarId = 816;
    static constexpr int kPlayNextCommand = 42025;
    // Margin between the pane's edge and the list, where the border pictures are painted.
    static constexpr int kBorder = 6;
    // Command ranges of the per-track menus.
    static constexpr int kFirstTransition = 41190;
    static constexpr int kLastTransition = 41999;
    static constexpr int kFirstSoundEffect = 40111;
    static constexpr int kLastSoundEffect = 40999;
    static constexpr int kNoSoundEffect = 41001;
    static constexpr int kFirstTweak = 43000;
    static constexpr int kLastTweak = 43999;
    // Column ids with their own texts.
    static constexpr int kTitleColumn = 1;
    static constexpr int kTransitionColumn = 13;
    static constexpr int kNumberColumn = 14;
    static constexpr int kTempoColumn = 256;

    explicit CPlaylistWindow(QWidget* parent = nullptr, CommandRouter* router = nullptr,
                             IDialogFactory* dialogs = nullptr);
    ~CPlaylistWindow() override;

    void OnUiUpdate(LONG code, ULONG value) override;
    bool OnCommand(int id) override;
    bool OnUpdateCommandUI(CCmdUIState& state) override;

    // ICvListCtrlCallback
    BOOL GetCellText(int columnId, int row, int subLine, QString* text, QString* secondText, int* iconIndex,
                     DWORD* flags) override;
    void OnSelectionChanged() override;
    void OnBeginDrag() override;
    BOOL OnSortColumn(int, BOOL) override { return FALSE; }
    void OnItemActivate(int row) override;
    void OnItemPositionClick(int, float) override {}
    void OnItemPartClick(int row, const RECT& part, int partNumber) override;
    CBitmapDraw* GetCellBitmap(const QString& text) override;

    // IOleDropTargetCustom (points in the pane's coordinates)
    DROPEFFECT OnDragEnter(QWidget* window, const QMimeData* data, DWORD keyState, QPoint point) override;
    DROPEFFECT OnDragOver(QWidget* window, const QMimeData* data, DWORD keyState, QPoint point) override;
    BOOL OnDrop(QWidget* window, const QMimeData* data, DROPEFFECT effect, QPoint point) override;
    void OnDragLeave(QWidget* window) override;
    DROPEFFECT OnDragScroll(QWidget* window, DWORD keyState, QPoint point) override;

    // ICatPrintSource: column 256 prints the tempo, any other the library field.
    QString GetPrintText(long row, long columnId, int count) override;
    // The printed columns: title, artist and tempo.
    static std::vector<PRINT_COLUMN> PrintColumns();

    // The selection's ids, kept in row order.
    void UpdateSelectedTrackIds();
    void CueSelectedTrack();
    void RebuildRowCache();
    void RefreshPlayProgress();
    BOOL CanPaste();
    std::vector<LONG> GetSelectedCatalogIds();
    // Sets the tool bar's items for the current preview flag.
    void SetTransportButtons();

    // The transition names for the menu bar's transitions menu (commands kFirstTransition +
    // index); empty while no track is selected.
    QStringList TransitionMenuNames();
    // Replaces the printer dialog of the print job (answers whether to print); null restores
    // the desktop's dialog. Lets a job run unattended.
    void SetPrintDialog(std::function<bool(QPrinter&)> dialog) { m_printDialog = std::move(dialog); }
    // The context menu with every item enabled as its rule says (the caller owns it).
    QMenu* BuildContextMenu();

    // State, for the pane's owner and tests.
    CCvListCtrl& List() { return *m_list; }
    CCvToolBar& ToolBar() { return *m_toolBar; }
    const std::vector<LONG>& SelectedTrackIds() const { return m_selected.GetIds(); }
    const std::vector<PLAYLIST_ROW>& Rows() const { return m_rows; }
    QMenu* OpenPopup() const { return m_popup.data(); }
    bool NoPreview() const { return m_noPreview; }
    LONG AnalysisId() const { return m_analysisId; }
    int AnalysisPercent() const { return m_analysisPercent; }
    LONG ProxyId() const { return m_proxyId; }
    int ProxyPercent() const { return m_proxyPercent; }
    bool MoveMode() const { return m_moveMode; }
    int MoveSource() const { return m_moveSource; }
    int MoveTarget() const { return m_moveTarget; }
    // Full repaints asked for by UI codes (progress-only refreshes do not count).
    int RepaintCount() const { return m_repaints; }

protected:
    bool OnPreparePrinting(CPrintInfo& info) override { return DoPreparePrinting(info); }
    bool ExecPrintDialog(QPrinter& printer) override
    {
        return m_printDialog ? m_printDialog(printer) : CPrintWnd::ExecPrintDialog(printer);
    }
    void OnBeginPrinting(QPainter& dc, CPrintInfo& info) override;
    void OnPrint(QPainter& dc, CPrintInfo& info) override;
    void OnEndPrinting(QPainter& dc, CPrintInfo& info) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CSmartPtr<IMixManager> Mix() const;
    void Repaint();
    void OnMixChanged();
    void Browse(LONG code, LONG value);
    void ShowPopup(QMenu* menu, QPoint screen);
    void SendKeysToPopup(int key, int count);
    void OpenTweakMenu();
    void ClearSelectionQuietly();
    void OnCut();
    void OnCopy();
    void OnPaste();
    void OnDelete();
    void OnEditTag();
    void OnTrackSettings();
    void OnTweaks();
    void OnQuickSaveTweak();
    void OnSetNextPerformanceTrack();
    void OnAddToCategory();
    void OnNewCategory();
    void OnFindSimilar();
    void OnTransition(int index);
    void OnSoundEffect(int index);
    void OnTweakPreset(int index);
    bool HasSelection() const { return m_selected.GetCount() > 0; }
    LONG FirstSelectedTrack() const { return HasSelection() ? m_selected.GetIds().front() : -1; }
    // The first selected row, -1 when none.
    int FirstSelectedRow() const;
    const PLAYLIST_ROW* RowAt(int row) const;
    std::vector<LONG> PresetIds(LONG catalogId);
    QPoint ToListPoint(QPoint panePoint) const;

    IDialogFactory* m_dialogs;
    CCvListCtrl* m_list = nullptr;
    CCvToolBar* m_toolBar = nullptr;
    CItemIdList2 m_selected;
    COleDropTargetCustom m_dropTarget;
    bool m_syncSelection = true;
    bool m_noPreview = true;
    QImage m_borders[8];
    LONG m_analysisId = -1;
    int m_analysisPercent = 0;
    LONG m_proxyId = -1;
    int m_proxyPercent = 0;
    std::vector<PLAYLIST_ROW> m_rows;
    QPointer<QMenu> m_popup;
    int m_moveSource = -1;
    int m_moveTarget = -1;
    bool m_moveMode = false;
    int m_repaints = 0;
    CCatPrint m_print;
    std::function<bool(QPrinter&)> m_printDialog;
};
