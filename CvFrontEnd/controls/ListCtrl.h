// The owner-drawn multi-column list of the library and playlist panes. It holds one row
// object per entry; every cell's text, icon and kind are asked of the owner while painting
// (visible rows only), and every user action goes back to the owner through the same
// interface. It has a column header, a vertical scroll bar, multi-selection with anchor and
// caret, an insertion line for drops, optional two-line rows and in-row progress bars.
#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "ListCallbacks.h"
#include "ListHeader.h"
#include "ScrollBar.h"

struct CCvListCtrlItem {
    DWORD data = 0;
    int height = 0;
    BOOL selected = FALSE;
    RECT row;
    RECT part1;
    RECT part2;
    float progress = 0.0f;
    QString text;
};

class CCvListCtrl : public QWidget, public ICvListHeaderCallback {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 18;
    static constexpr int kScrollBarWidth = 16;
    static constexpr int kRowHeight = 17;
    static constexpr int kDoubleRowHeight = 34;
    static constexpr int kDragThreshold = 6;
    static constexpr int kWheelStep = 120;
    static constexpr int kIconSize = 16;

    // Colour roles, in the order the owners set them.
    enum Colour {
        kText, kSelectedText, kSecondText, kSelectedSecondText, kBackground, kOddBackground, kSelectedBackground,
        kBorder, kBox, kSelectedBox, kHighlightedBox, kBoxArrow, kFollowBoxUnselected, kFollowBoxSelected,
        kProgressFilled, kProgressTrack, kEmptyText, kColourCount
    };

    explicit CCvListCtrl(QWidget* parent = nullptr);
    ~CCvListCtrl() override;

    void SetCallback(ICvListCtrlCallback* callback) { m_callback = callback; }
    void SetColour(Colour role, COLORREF colour) { m_colours[role] = colour; }
    COLORREF GetColour(Colour role) const { return m_colours[role]; }
    void SetEmptyText(const QString& text, int tenthsOfPoint) { m_emptyText = text, m_emptySize = tenthsOfPoint; }
    void SetIconStrips(const CBitmapDraw* normal, const CBitmapDraw* selected);
    // Lines per row asked of the owner, and lines into which box cells divide a row.
    void SetLines(int linesPerRow, int boxLines);

    // Rows.
    void SetItemCount(int n);
    void AddItem(DWORD data, const QString& text);
    void SortItemsByText();
    void SetDoubleHeightRows();
    int GetItemCount() const { return int(m_rows.size()); }
    const CCvListCtrlItem* Item(int row) const;

    // Columns.
    CCvListHeader& Header() { return *m_header; }
    CCvScrollBar& ScrollBar() { return *m_scrollBar; }
    void AddColumn(const QString& text, int width, DWORD flags, int columnId);
    void UpdateColumnWidths();
    void SetSortColumn(int columnId, BOOL ascending);
    std::vector<LISTCOLUMN_LAYOUT> GetColumnLayout() const;
    QByteArray SaveColumnLayout() const;
    bool LoadColumnLayout(const QByteArray& data);

    // Selection.
    void SelectRange(int row, int anchor, BOOL add);
    void SelectAll();
    void ClearSelection();
    void MoveSelection(int delta);
    std::vector<int> GetSelectedIndexes() const;
    std::vector<DWORD> GetSelectedItemData() const;
    int GetFirstSelectedIndex() const;
    BOOL GetFirstSelectedRect(int* row, RECT* rect) const;
    BOOL GetFirstSelectedPartRect(int* row, RECT* rect, int* partNumber) const;
    int Caret() const { return m_caret; }
    int Anchor() const { return m_anchor; }

    // Scrolling.
    void ScrollLineUp();
    void ScrollLineDown();
    void ScrollPageUp();
    void ScrollPageDown();
    void EnsureVisible(int row);
    BOOL GetTopRowRect(RECT* rect) const;
    BOOL GetBottomRowRect(RECT* rect) const;
    int FirstVisible() const { return m_first; }
    int LastVisible() const { return m_last; }
    void OnWheel(int delta);

    // Drops.
    void TrackDropPosition(int x, int y);
    void SetInsertMark(int row);
    int InsertMark() const { return m_insertRow; }

    // Progress.
    void SetItemProgress(int row, float fraction);
    void ClearItemProgress();
    void RepaintProgress();
    int PendingProgressRows() const { return int(m_progressChanged.size()); }

    // Look.
    void SetHeaderColors(const COLORREF colours[8]) { m_header->SetHeaderColors(colours); }
    void SetBackColor(COLORREF colour) { m_colours[kBorder] = colour; }
    // left inset, top offset, right inset, bottom offset (from the row's left, top, right, top).
    void SetProgressInsets(const RECT& insets) { m_progressInsets = insets; }

    RECT ListArea() const;
    // Lays the rows out and sets the scroll bar (downward fill unless upward).
    void LayoutRows(bool upward = false);
    // Paints the list area.
    void Render(QPainter& painter);

    // ICvListHeaderCallback
    void OnColumnsResizing() override;
    void OnColumnsChanged() override;
    BOOL OnSortColumn(int columnId, BOOL ascending) override;

signals:
    // The list took the focus (the parent's cue to make it the active pane).
    void focusGained();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Sync() const;
    void PlaceChildren();
    int RowAt(const QPoint& p) const;
    bool ValidRow(int row) const { return row >= 0 && row < int(m_rows.size()); }
    void Click(int row, const QPoint& p, Qt::KeyboardModifiers modifiers);
    void Notify();
    void OnScroll(int code, int position);
    void PaintRow(QPainter* dc, int row);
    void PaintProgress(QPainter* dc, const CCvListCtrlItem& item, COLORREF background) const;
    RECT ProgressRect(const CCvListCtrlItem& item) const;

    std::vector<std::shared_ptr<CCvListCtrlItem>> m_rows;
    std::vector<std::shared_ptr<CCvListCtrlItem>> m_progressChanged;
    ICvListCtrlCallback* m_callback = nullptr;
    CCvScrollBar* m_scrollBar;
    CCvListHeader* m_header;
    int m_first = -1;
    int m_last = -1;
    int m_nextItemNumber = 1;
    COLORREF m_colours[kColourCount] = {0xFFFFFF, 0xAAAAAA, 0xFFFFFF, 0xAAAAAA, 0, 0, 0x111111, 0, 0, 0, 0, 0, 0, 0, 0, 0x888888, 0};
    RECT m_progressInsets;
    int m_mouseState = 0;
    QPoint m_pressPoint;
    Qt::KeyboardModifiers m_pressModifiers;
    int m_caret = -1;
    int m_anchor = -1;
    int m_wheelRemainder = 0;
    CBitmapDraw m_icons;
    CBitmapDraw m_selectedIcons;
    int m_insertRow = -1;
    int m_rowHeight = kRowHeight;
    int m_linesPerRow = 1;
    int m_boxLines = 1;
    QString m_face = QStringLiteral("Verdana");
    int m_size = 80;
    QString m_emptyText;
    int m_emptySize = 80;
    QSize m_laidOut{-1, -1};
};
