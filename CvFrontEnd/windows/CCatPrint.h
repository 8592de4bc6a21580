// Lays out a list as fixed-width text columns on paper: a header of column titles under a
// rule, the rows of one page, and a right-aligned page number above a second rule. The page is
// 82 characters of a monospaced font wide and centred on the printable width.
#pragma once

#include <QFont>
#include <QString>

#include <vector>

class QPainter;
class ICatPrintSource;
struct CPrintInfo;

// One printed column. The caller fills columnId, widthFraction (share of the 82 characters)
// and titleStringId (string-table id of its title); BeginPrinting fills x and width.
struct PRINT_COLUMN {
    long columnId = 0;
    double widthFraction = 0.0;
    int titleStringId = 0;
    int x = 0;      // first character of the column within the line
    int width = 0;  // width in characters
};

class CCatPrint {
public:
    static constexpr int kLineChars = 82;
    static constexpr int kPointSize = 10;

    // Chooses the font for dc's device, works out the column widths, the line metrics, the
    // rows per page and info's maximum page (at least 1). The columns are copied.
    void BeginPrinting(QPainter& dc, long rowCount, const std::vector<PRINT_COLUMN>& columns, CPrintInfo& info);
    // Draws page info.currentPage (from 1): header, that page's rows from source, footer.
    void PrintPage(QPainter& dc, const CPrintInfo& info, ICatPrintSource& source);
    // Forgets the printing font (the pane's OnEndPrinting calls it).
    void EndPrinting();

    // The layout BeginPrinting worked out, in device units of the printer.
    const std::vector<PRINT_COLUMN>& Columns() const { return m_columns; }
    int LineHeight() const { return m_lineHeight; }
    int LineWidth() const { return m_lineWidth; }
    int LeftMargin() const { return m_leftMargin; }
    int RowsPerPage() const { return m_rowsPerPage; }
    long RowCount() const { return m_rowCount; }

    // The widths in characters of columns with these fractions, the last one taking up the
    // rest of the 82 characters when that is not negative.
    static std::vector<int> ColumnWidths(const std::vector<double>& fractions);
    // The printed line of one row: each cell cut to width - 2 characters and padded.
    QString FormatRow(long row, ICatPrintSource& source) const;
    // The header line: each title cut to width - 1 characters and padded.
    QString HeaderText() const;

private:
    void PrintHeader(QPainter& dc) const;
    void PrintRows(QPainter& dc, int page, ICatPrintSource& source) const;
    void PrintFooter(QPainter& dc, int page) const;

    QFont m_font;
    bool m_hasFont = false;
    std::vector<PRINT_COLUMN> m_columns;
    int m_leftMargin = 0;
    int m_lineWidth = 0;
    int m_lineHeight = 1;
    long m_rowCount = 0;
    int m_rowsPerPage = 1;
};
