/*
 * Turns list rows into lines of monospaced text and paints them page by page. BeginPrinting must
 * run first: it fixes the column widths, line metrics, rows per page and page count that PrintPage
 * and its helpers rely on. Row texts are fetched from the source while a page is painted.
 * EndPrinting drops just the font, so the layout figures can still be read afterwards.
 */
#include "CCatPrint.h"

#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>

#include <cmath>

#include "CPrintWnd.h"
#include "ICatPrintSource.h"
#include "StringTable.h"

namespace {

// Measures the line width of the page: 82 characters.
const QString kRuler = QStringLiteral("---------1---------2---------3---------4---------5---------6---------7---------8-");

// A monospaced printing font on every Linux desk, in the place of the classic typewriter face.
const QString kFontFamily = QStringLiteral("Liberation Mono");

// Cuts the text to keep characters and pads it with blanks to width. A keep of 0 or less gives
// blanks alone, and the final true also cuts at width, so a long text cannot push later columns
// out of line.
QString Cell(const QString& text, int keep, int width)
{
    QString cell = keep > 0 ? text.left(keep) : QString();
    return cell.leftJustified(width, QLatin1Char(' '), true);
}

}  // namespace

std::vector<int> CCatPrint::ColumnWidths(const std::vector<double>& fractions)
{
    std::vector<int> widths;
    int sum = 0;
    for (double fraction : fractions) {
        // A NaN or infinite fraction counts as 0, since lround has no usable result for either.
        const double chars = std::isfinite(fraction) ? fraction * kLineChars : 0.0;
        const int width = int(std::lround(std::fmin(std::fmax(chars, 0.0), double(kLineChars))));
        widths.push_back(width);
        sum += width;
    }
    if (!widths.empty()) {
        // Rounding each width alone can miss 82: three fractions of one third give 27 each, 81 in
        // all, so the last becomes 28. If the earlier columns already exceed 82 this is negative,
        // and the rounded width stays.
        const int last = widths.back() + (kLineChars - sum);
        if (last >= 0)
            widths.back() = last;
    }
    return widths;
}

void CCatPrint::BeginPrinting(QPainter& dc, long rowCount, const std::vector<PRINT_COLUMN>& columns, CPrintInfo& info)
{
    m_columns = columns;
    std::vector<double> fractions;
    for (const PRINT_COLUMN& column : m_columns)
        fractions.push_back(column.widthFraction);
    const std::vector<int> widths = ColumnWidths(fractions);
    int x = 0;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        m_columns[i].x = x;
        m_columns[i].width = widths[i];
        x += widths[i];
    }

    m_font = QFont(kFontFamily);
    m_font.setStyleHint(QFont::Monospace);
    m_font.setPointSize(kPointSize);
    m_hasFont = true;
    QPaintDevice* device = dc.device();
    const QFontMetrics metrics(m_font, device);
    m_lineHeight = std::max(1, metrics.height() + metrics.leading());
    m_lineWidth = metrics.horizontalAdvance(kRuler);

    const int horzRes = device ? device->width() : 0;
    const int vertRes = device ? device->height() : 0;
    m_rowCount = std::max(0L, rowCount);
    // A page too small for the header and footer still takes one row, never divides by zero.
    m_rowsPerPage = std::max(1, (vertRes - 7 * m_lineHeight) / m_lineHeight - 3);
    // Rounds up: 81 rows at 40 a page give (81 + 39) / 40 = 3 pages.
    const long pages = (m_rowCount + m_rowsPerPage - 1) / m_rowsPerPage;
    info.maxPage = int(std::max(1L, pages));
    m_leftMargin = (horzRes - m_lineWidth) / 2;
}

void CCatPrint::EndPrinting()
{
    m_font = QFont();
    m_hasFont = false;
}

QString CCatPrint::HeaderText() const
{
    QString line;
    for (const PRINT_COLUMN& column : m_columns)
        line += Cell(FrontEndString(column.titleStringId), column.width - 1, column.width);
    return line;
}

QString CCatPrint::FormatRow(long row, ICatPrintSource& source) const
{
    QString line;
    for (const PRINT_COLUMN& column : m_columns) {
        // A column 20 wide asks for 19 characters and keeps 18, so two blanks part it from the
        // next. Columns under 3 wide are not asked for at all.
        const int count = column.width - 1;
        const QString text = count > 1 ? source.GetPrintText(row, column.columnId, count) : QString();
        line += Cell(text, column.width - 2, column.width);
    }
    return line;
}

void CCatPrint::PrintPage(QPainter& dc, const CPrintInfo& info, ICatPrintSource& source)
{
    if (m_hasFont)
        dc.setFont(m_font);
    dc.setPen(Qt::black);
    PrintHeader(dc);
    PrintRows(dc, std::max(1, info.currentPage), source);
    PrintFooter(dc, std::max(1, info.currentPage));
}

void CCatPrint::PrintHeader(QPainter& dc) const
{
    const int ascent = dc.fontMetrics().ascent();
    // drawText takes the baseline, so the ascent is added to the top of the line.
    dc.drawText(QPoint(m_leftMargin, 2 * m_lineHeight + ascent), HeaderText());
    const int rule = (7 * m_lineHeight) / 2;
    dc.drawLine(m_leftMargin, rule, m_leftMargin + m_lineWidth, rule);
}

void CCatPrint::PrintRows(QPainter& dc, int page, ICatPrintSource& source) const
{
    const int ascent = dc.fontMetrics().ascent();
    // With 40 rows a page, page 2 covers rows 40 to 79, cut off at the last row. An empty list
    // makes last -1, and the loop draws nothing.
    const long first = long(page - 1) * m_rowsPerPage;
    const long last = std::min(long(page) * m_rowsPerPage - 1, m_rowCount - 1);
    for (long row = first; row <= last; ++row) {
        const int y = int(5 + (row - first)) * m_lineHeight;
        dc.drawText(QPoint(m_leftMargin, y + ascent), FormatRow(row, source));
    }
}

void CCatPrint::PrintFooter(QPainter& dc, int page) const
{
    const int ascent = dc.fontMetrics().ascent();
    const int y = (m_rowsPerPage + 8) * m_lineHeight;
    const int rule = y - m_lineHeight / 2;
    dc.drawLine(m_leftMargin, rule, m_leftMargin + m_lineWidth, rule);
    const QString text = QStringLiteral("Page %1").arg(page).rightJustified(kLineChars, QLatin1Char(' '));
    dc.drawText(QPoint(m_leftMargin, y + ascent), text);
}
