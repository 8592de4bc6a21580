// The list's column header: columns the user resizes by their dividers, reorders by dragging,
// hides and shows from a menu, and clicks to sort. Widths are kept as fractions of the header
// width, so the layout survives a resize and is what the panes save.
#pragma once

#include <QByteArray>
#include <QWidget>

#include <memory>
#include <vector>

#include "ListCallbacks.h"

struct CCvListHeaderItem {
    QString text;
    int columnId = 0;
    int width = 0;  // 0: hidden
    int position = 0;
    DWORD flags = 0;
    float fraction = 0.0f;
    int x = 0;
    int grip1 = -1;
    int grip2 = -1;
};

class CCvListHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDragThreshold = 6;
    static constexpr int kGripHalf = 4;
    static constexpr int kMenuFirstId = 4096;
    static constexpr int kRecordSize = 12;

    explicit CCvListHeader(QWidget* parent = nullptr);

    void SetCallback(ICvListHeaderCallback* callback) { m_callback = callback; }
    void SetFont(const QString& face, int tenthsOfPoint);
    // text, second divider, first divider, top line, bottom line, gradient top, gradient
    // bottom, sort arrow.
    void SetHeaderColors(const COLORREF colours[8]);

    void AddColumn(const QString& text, int width, DWORD flags, int columnId);
    // Fractions from the current pixel widths.
    void UpdateColumnWidths();
    // Widths, places and grips from the fractions for a header width.
    void Layout(int headerWidth);
    void SetSortColumn(int columnId, BOOL ascending);
    int SortColumnId() const;
    BOOL SortAscending() const { return m_ascending; }
    BOOL GetColumn(int index, QString* text, BOOL* visible) const;
    void ShowColumn(int index);
    // Refused (false) when it is the only visible column.
    bool HideColumn(int index);
    // What choosing a menu entry does (hide a visible column, show a hidden one).
    void OnMenuCommand(int id);

    // 12-byte little-endian records in display order: id, display position, width fraction.
    QByteArray SaveColumnLayout() const;
    // Applies saved records to the columns with those ids. A trailing partial record is
    // ignored; a layout with a fraction outside 0..1 or not finite, or one that would show no
    // column, is ignored as a whole. False when ignored.
    bool LoadColumnLayout(const QByteArray& data);
    std::vector<LISTCOLUMN_LAYOUT> GetColumnLayout() const;

    const std::vector<std::shared_ptr<CCvListHeaderItem>>& Columns() const { return m_columns; }
    int HeaderWidth() const { return m_headerWidth; }
    COLORREF TextColour() const { return m_colours[0]; }
    const QString& FontFace() const { return m_face; }

    void Render(QPainter& painter);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int ColumnAt(int x) const;
    int GripAt(int x) const;
    void ResizeDivider(int x);
    void MoveColumn(int x);
    void Changed();
    int VisibleCount() const;

    std::vector<std::shared_ptr<CCvListHeaderItem>> m_columns;
    int m_divider = -1;
    int m_pressed = -1;
    int m_sortColumn = -1;  // index
    BOOL m_ascending = TRUE;
    BOOL m_notOnDivider = TRUE;
    int m_mouseState = 0;
    QPoint m_pressPoint;
    ICvListHeaderCallback* m_callback = nullptr;
    int m_headerWidth = 0;
    QString m_face = QStringLiteral("Verdana");
    int m_size = 80;
    COLORREF m_colours[8] = {0, 0x555555, 0x555555, 0x555555, 0x555555, 0x555555, 0x555555, 0};
    COLORREF m_sideColour = 0;
};
