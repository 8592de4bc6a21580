// List printing laid out on a paint device that records what is drawn, and once on a PDF read
// back with the poppler tools; the print job's page loop, Cancel and failure; the progress
// dialog against a scripted progress object.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "CCatPrint.h"
#include "CPrintWnd.h"
#include "CProgressDlg.h"
#include "ICatPrintSource.h"
#include "IProgressStatus.h"

namespace {

// A paint engine that keeps the texts (with their baseline points) and lines drawn.
class RecordingEngine final : public QPaintEngine {
public:
    struct Text {
        QPointF at;
        QString text;
    };
    std::vector<Text> texts;
    std::vector<QLineF> lines;

    // Claiming every feature keeps QPainter from emulating anything itself, so text and lines
    // arrive here as text and lines. Since updateState ignores the state, a transform or clip
    // would not show in the recorded positions.
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawTextItem(const QPointF& p, const QTextItem& item) override { texts.push_back({p, item.text()}); }
    using QPaintEngine::drawLines;
    // The base class's integer overload converts to QLineF and calls this one, so rules drawn with
    // either kind of coordinate end up in the same list.
    void drawLines(const QLineF* l, int count) override { lines.insert(lines.end(), l, l + count); }
    Type type() const override { return QPaintEngine::User; }
};

// A page of w x h device pixels at 300 dpi, like a printer's.
class RecordingPage final : public QPaintDevice {
public:
    RecordingPage(int w, int h) : m_w(w), m_h(h) {}
    ~RecordingPage() override = default;
    QPaintEngine* paintEngine() const override { return &m_engine; }
    RecordingEngine& Engine() { return m_engine; }

protected:
    // QPainter and QFontMetrics size fonts from these answers, so the resolution must be the same
    // 300 in all four dpi cases for text to come out as on a printer.
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return m_w;
        case PdmHeight: return m_h;
        // An inch is 25.4 mm, so millimetres are pixels * 25.4 / 300, written in integers as 254 /
        // 3000: 2400 pixels give 203 mm, the fraction dropped.
        case PdmWidthMM: return m_w * 254 / 3000;
        case PdmHeightMM: return m_h * 254 / 3000;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 300;
        case PdmDepth: return 32;
        case PdmNumColors: return INT_MAX;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    int m_w;
    int m_h;
    // Mutable because paintEngine() is const in QPaintDevice but must hand out a pointer through
    // which the painter changes the engine.
    mutable RecordingEngine m_engine;
};

// Rows "row <n>" in every column, or one text for all cells; records the counts it was given.
struct TableSource final : ICatPrintSource {
    QString fixed;
    std::vector<int> counts;
    QString GetPrintText(long row, long columnId, int count) override
    {
        // Noted before the text is chosen, so counts holds one entry for each cell asked for, in
        // the order of asking. A column that is skipped leaves no entry.
        counts.push_back(count);
        if (!fixed.isEmpty())
            return fixed;
        return QStringLiteral("row %1 col %2").arg(row).arg(columnId);
    }
};

constexpr int kWidth = 2400;  // 8 inches at 300 dpi

// Column ids run up from 10 and the three titles repeat, so a third column is id 12 with title
// 2263. ListPrinter's source relies on the first id being 10.
std::vector<PRINT_COLUMN> Columns(const std::vector<double>& fractions)
{
    // Titles from the string table: "Beat Slicer", "Turntable Style", "Automatic".
    const int titles[] = {2111, 2256, 2263};
    std::vector<PRINT_COLUMN> columns;
    for (size_t i = 0; i < fractions.size(); ++i)
        columns.push_back({long(10 + i), fractions[i], titles[i % 3]});
    return columns;
}

// The line height of the printing font on a 300-dpi page.
int LineHeight()
{
    // The width and resolution match the pages of the tests. The height does not matter for the
    // line height, which RowsPerPageAndPageCount confirms by comparing it on pages of several
    // heights.
    RecordingPage page(kWidth, 3000);
    QPainter dc(&page);
    CCatPrint print;
    CPrintInfo info;
    print.BeginPrinting(dc, 0, Columns({1.0}), info);
    // The height is taken from a real BeginPrinting, so tests can build pages of a whole number of
    // lines without repeating the font's metrics.
    return print.LineHeight();
}

}  // namespace

TEST(CatPrint, ColumnWidthsShareTheLineAndTheLastTakesTheRest)
{
    struct Case {
        std::vector<double> fractions;
        std::vector<int> widths;
    };
    // The line holds 82 characters and each share is rounded to the nearest: 0.6 * 82 = 49.2 gives
    // 49, and the last column gets 82 - 49 = 33. A single column takes all 82 whatever its
    // fraction. With three times 0.9, each is 73.8, so 74, and the rest would be 82 - 148 = -66,
    // so the last keeps its own 74.
    const Case cases[] = {
        {{0.5, 0.25, 0.25}, {41, 21, 20}},  // 41 + 21 + 21 = 83: the last gives one back
        {{1.0}, {82}},
        {{0.3}, {82}},
        {{}, {}},
        {{0.6, 0.6}, {49, 33}},
        {{1.0, 1.0}, {82, 0}},
        {{0.9, 0.9, 0.9}, {74, 74, 74}},  // the last would be negative: left as it is
    };
    for (const Case& c : cases)
        EXPECT_EQ(CCatPrint::ColumnWidths(c.fractions), c.widths);
}

TEST(CatPrint, RowsPerPageAndPageCount)
{
    const int lh = LineHeight();
    ASSERT_GT(lh, 0);
    struct Case {
        int pageLines;
        long rows;
        int rowsPerPage;
        int pages;
    };
    // Ten lines of a page are not rows: 66 lines leave 56 and 12 leave 2, while 10 or 5 would
    // leave none and are raised to 1. Pages are rows / rowsPerPage rounded up, but at least 1: 113
    // rows at 56 a page need 3, and an empty list still prints one page.
    const Case cases[] = {
        {66, 0, 56, 1},  {66, 1, 56, 1},  {66, 56, 56, 1}, {66, 57, 56, 2},
        {66, 113, 56, 3}, {12, 3, 2, 2},  {10, 3, 1, 3},   {5, 3, 1, 3},  // too small: one row a page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pageLines) + " lines, " + std::to_string(c.rows) + " rows");
        // The height is an exact multiple of the line height, so no partial line can shift the
        // expected row count.
        RecordingPage page(kWidth, c.pageLines * lh);
        QPainter dc(&page);
        CCatPrint print;
        CPrintInfo info;
        print.BeginPrinting(dc, c.rows, Columns({0.5, 0.5}), info);
        EXPECT_EQ(print.LineHeight(), lh);
        EXPECT_EQ(print.RowsPerPage(), c.rowsPerPage);
        EXPECT_EQ(info.maxPage, c.pages);
        // The 82-character line is centred: what is left of the page width is split evenly, with
        // integer division.
        EXPECT_EQ(print.LeftMargin(), (kWidth - print.LineWidth()) / 2);
    }
}

TEST(CatPrint, CellsAndTitlesAreCutToLeaveBlanksBetweenColumns)
{
    RecordingPage page(kWidth, 3000);
    QPainter dc(&page);
    CCatPrint print;
    CPrintInfo info;
    // Widths 8 and 74.
    print.BeginPrinting(dc, 1, Columns({0.1, 0.9}), info);
    ASSERT_EQ(print.Columns().size(), 2u);
    // 0.1 * 82 = 8.2 rounds to 8, so the second column starts at character 8 and gets the
    // remaining 74.
    EXPECT_EQ(print.Columns()[0].width, 8);
    EXPECT_EQ(print.Columns()[1].x, 8);

    TableSource source;
    source.fixed = QStringLiteral("ABCDEFGHIJ");
    const QString row = print.FormatRow(0, source);
    EXPECT_EQ(row.size(), 82);
    // The source is asked for 7 characters but only 6 are kept, as the 10-character text ignores
    // the count. The cell is then padded back to its width so that the next column starts at 8.
    EXPECT_EQ(row.left(8), QStringLiteral("ABCDEF  ")) << "cell cut to width - 2";
    EXPECT_EQ(row.mid(8, 12), QStringLiteral("ABCDEFGHIJ  "));
    EXPECT_EQ(source.counts, (std::vector<int>{7, 73})) << "count = width - 1";

    const QString header = print.HeaderText();
    // Titles keep one character more than cells do: 7 of "Beat Slicer" and one blank in a column
    // of 8.
    EXPECT_EQ(header.left(8), QStringLiteral("Beat Sl ")) << "title cut to width - 1";
    EXPECT_EQ(header.mid(8).trimmed(), QStringLiteral("Turntable Style"));
    EXPECT_EQ(header.size(), 82);
}

TEST(CatPrint, ColumnsTooNarrowForTextAreNotAsked)
{
    RecordingPage page(kWidth, 3000);
    QPainter dc(&page);
    CCatPrint print;
    CPrintInfo info;
    // Widths 1, 2 and 79: the first two hold no text at all.
    print.BeginPrinting(dc, 1, Columns({0.01, 0.02, 0.97}), info);
    // 0.82 rounds to 1 and 1.64 to 2. Less the two blanks, these columns have -1 and 0 characters
    // for text, so FormatRow must not ask the source about them.
    ASSERT_EQ(print.Columns()[0].width, 1);
    ASSERT_EQ(print.Columns()[1].width, 2);
    TableSource source;
    source.fixed = QStringLiteral("XYZ");
    const QString row = print.FormatRow(0, source);
    EXPECT_EQ(source.counts, (std::vector<int>{78}));
    // The skipped columns still take up their 1 + 2 characters as blanks, otherwise the text would
    // no longer stand under its title.
    EXPECT_EQ(row.left(6), QStringLiteral("   XYZ"));
}

TEST(CatPrint, PageDrawsHeaderRowsAndFooterAtTheirLines)
{
    const int lh = LineHeight();
    struct Case {
        long rows;
        int page;
        std::vector<QString> rowTexts;  // the first cell of each row drawn
    };
    // With 56 rows a page, page 2 starts at row (2 - 1) * 56 = 56, which is the last of 57 rows
    // counted from 0. The expected texts are the first 9 characters of each row.
    const Case cases[] = {
        {0, 1, {}},
        {3, 1, {QStringLiteral("row 0 col"), QStringLiteral("row 1 col"), QStringLiteral("row 2 col")}},
        {57, 2, {QStringLiteral("row 56 co")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, page " + std::to_string(c.page));
        RecordingPage page(kWidth, 66 * lh);
        QPainter dc(&page);
        CCatPrint print;
        CPrintInfo info;
        print.BeginPrinting(dc, c.rows, Columns({0.5, 0.25, 0.25}), info);
        // Set after BeginPrinting, by hand, as no print job runs here. PrintPage works out which
        // rows to draw from this number.
        info.currentPage = c.page;
        TableSource source;
        print.PrintPage(dc, info, source);
        dc.end();

        const auto& texts = page.Engine().texts;
        // One text for the header, one for each row and one for the footer. A row must therefore
        // be drawn as a single string and not cell by cell.
        ASSERT_EQ(texts.size(), c.rowTexts.size() + 2);
        // The recorder gets baselines while the layout counts line tops, so the ascent is added to
        // each expected y. It has to be measured for the same font on the same device, because 10
        // points depend on the dpi.
        const int ascent = QFontMetrics(QFont(QStringLiteral("Liberation Mono"), 10), &page).ascent();
        const qreal left = print.LeftMargin();
        EXPECT_EQ(texts[0].text, print.HeaderText());
        EXPECT_EQ(texts[0].at, QPointF(left, 2 * lh + ascent));
        for (size_t i = 0; i < c.rowTexts.size(); ++i) {
            EXPECT_EQ(texts[i + 1].text.left(9), c.rowTexts[i]);
            EXPECT_EQ(texts[i + 1].text.size(), 82);
            EXPECT_EQ(texts[i + 1].at, QPointF(left, (5 + int(i)) * lh + ascent));
        }
        const auto& footer = texts.back();
        EXPECT_EQ(footer.text, QStringLiteral("Page %1").arg(c.page).rightJustified(82));
        // The footer's line comes from the rows a page can hold, not from those drawn: 56 + 8 = 64
        // also on an empty page or a nearly empty last one.
        EXPECT_EQ(footer.at, QPointF(left, (56 + 8) * lh + ascent));

        const auto& lines = page.Engine().lines;
        ASSERT_EQ(lines.size(), 2u);
        // The rule lies at three and a half lines, between header and rows. The multiplication
        // comes first, so with a line height of 41 it is 287 / 2 = 143, and not 7 * 20 = 140.
        EXPECT_EQ(lines[0], QLineF(left, 7 * lh / 2, left + print.LineWidth(), 7 * lh / 2));
        // Half a line above the footer. The order of rounding matters for odd heights: with 41
        // this is 2624 - 20 = 2604, while 127 * lh / 2 would give 2603.
        const int footerRule = 64 * lh - lh / 2;
        EXPECT_EQ(lines[1], QLineF(left, footerRule, left + print.LineWidth(), footerRule));
    }
}

namespace {

// A pane's printing as the library and playlist panes do it: a list of titles in two columns.
class ListPrinter final : public CPrintWnd {
public:
    QStringList titles;
    std::vector<int> printedPages;
    int begun = 0;
    int ended = 0;
    // Copied out in OnBeginPrinting so that a test can still read it after the job has ended.
    int rowsPerPage = 0;
    QStringList errors;
    // Runs inside the job, after a page is drawn and before the next one, which lets a test act on
    // the status dialog in mid-print.
    std::function<void(ListPrinter&)> onPage;
    int dialogAnswer = -1;  // the print dialog's answer: 1 Print, 0 Cancel, -1 not expected
    int dialogsShown = 0;

    ListPrinter() : CPrintWnd(0, nullptr) {}
    using CPrintWnd::StatusDialog;

protected:
    bool OnPreparePrinting(CPrintInfo& info) override { return DoPreparePrinting(info); }
    void OnBeginPrinting(QPainter& dc, CPrintInfo& info) override
    {
        ++begun;
        // Beyond laying out the columns, this sets info.maxPage from the number of titles, and so
        // tells the job where the document ends.
        m_print.BeginPrinting(dc, titles.size(), Columns({0.75, 0.25}), info);
        rowsPerPage = m_print.RowsPerPage();
    }
    void OnPrint(QPainter& dc, CPrintInfo& info) override
    {
        printedPages.push_back(info.currentPage);
        m_print.PrintPage(dc, info, m_source);
        if (onPage)
            onPage(*this);
    }
    void OnEndPrinting(QPainter&, CPrintInfo&) override
    {
        ++ended;
        m_print.EndPrinting();
    }
    // Answers in place of the modal dialog, which would wait for a user. With dialogAnswer at -1
    // the call itself is a test failure, and since ADD_FAILURE does not return, the answer is then
    // false, as for Cancel.
    bool ExecPrintDialog(QPrinter&) override
    {
        ++dialogsShown;
        if (dialogAnswer < 0)
            ADD_FAILURE() << "direct printing shows no dialog";
        return dialogAnswer > 0;
    }
    void ShowPrintError(const QString& text) override { errors << text; }

private:
    struct Source final : ICatPrintSource {
        ListPrinter* owner;
        explicit Source(ListPrinter* o) : owner(o) {}
        QString GetPrintText(long row, long columnId, int) override
        {
            // The titles are read from the owner at print time, so a test may fill them after
            // construction. A row past the end gives an empty string. The other column counts up
            // from "120 BPM" at row 0.
            return columnId == 10 ? owner->titles.value(int(row)) : QStringLiteral("%1 BPM").arg(120 + row);
        }
    };
    CCatPrint m_print;
    Source m_source{this};
};

QString RunTool(const QString& tool, const QStringList& arguments)
{
    QProcess process;
    process.start(tool, arguments);
    // A tool that cannot start, runs over a minute or fails gives an empty string, which then
    // fails the caller's contains() check.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

TEST(PrintWnd, PrintsTheListToAPdf)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "poppler-utils are not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("list.pdf"));

    ListPrinter window;
    window.titles = {QStringLiteral("Night Drive"), QStringLiteral("Low Tide"), QStringLiteral("Harbour Lights")};
    window.Printer().setOutputFormat(QPrinter::PdfFormat);
    window.Printer().setOutputFileName(pdf);
    window.PrintAll(true);
    EXPECT_TRUE(window.errors.isEmpty());
    EXPECT_EQ(window.printedPages, std::vector<int>{1});
    EXPECT_EQ(window.ended, 1);

    // The newline in the pattern ties the count down: without it "Pages: 12" would match too.
    EXPECT_TRUE(RunTool(QStringLiteral("pdfinfo"), {pdf}).contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))));
    const QStringList lines = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList found;
    // Runs of blanks between the columns shrink to one, so each line can be compared whole without
    // knowing the column widths.
    for (const QString& line : lines)
        found << line.simplified();
    EXPECT_TRUE(found.contains(QStringLiteral("Beat Slicer Turntable Style"))) << found.join(QLatin1Char('|')).toStdString();
    for (int i = 0; i < window.titles.size(); ++i)
        EXPECT_TRUE(found.contains(QStringLiteral("%1 %2 BPM").arg(window.titles[i]).arg(120 + i))) << i;
    EXPECT_TRUE(found.contains(QStringLiteral("Page 1")));
    // Each row starts in the same place: the columns are fixed-width text.
    int titleColumn = -1;
    // The unsimplified lines are used here because the blanks matter. The first title found sets
    // the column that the others must share.
    for (const QString& line : lines) {
        for (const QString& title : window.titles) {
            if (line.contains(title)) {
                if (titleColumn < 0)
                    titleColumn = int(line.indexOf(title));
                EXPECT_EQ(line.indexOf(title), titleColumn) << line.toStdString();
            }
        }
    }

    // One row more than a page holds gives a second page.
    const int perPage = window.rowsPerPage;
    // The first list has three titles, so its single page says something about paging only if a
    // page holds more than that.
    ASSERT_GT(perPage, 3);
    ListPrinter longer;
    // The bound is inclusive: titles 0 to perPage make perPage + 1 rows, and the last one falls
    // alone on page 2.
    for (int i = 0; i <= perPage; ++i)
        longer.titles << QStringLiteral("Track %1").arg(i);
    const QString pdf2 = dir.filePath(QStringLiteral("long.pdf"));
    longer.Printer().setOutputFormat(QPrinter::PdfFormat);
    longer.Printer().setOutputFileName(pdf2);
    longer.PrintAll(true);
    EXPECT_EQ(longer.printedPages, (std::vector<int>{1, 2}));
    EXPECT_TRUE(RunTool(QStringLiteral("pdfinfo"), {pdf2}).contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))));
    const QString text2 = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf2, QStringLiteral("-")});
    // The blank after the number keeps a longer number with the same first digits from matching.
    EXPECT_TRUE(text2.contains(QStringLiteral("Track %1 ").arg(perPage)));
    EXPECT_TRUE(text2.contains(QStringLiteral("Page 2")));
}

TEST(PrintWnd, PageRangeIsClampedToTheDocument)
{
    QTemporaryDir dir;
    ListPrinter window;
    for (int i = 0; i < 200; ++i)
        window.titles << QStringLiteral("Track %1").arg(i);
    window.Printer().setOutputFormat(QPrinter::PdfFormat);
    window.Printer().setOutputFileName(dir.filePath(QStringLiteral("range.pdf")));
    window.Printer().setFromTo(2, 99);
    window.PrintAll(true);
    ASSERT_GT(window.rowsPerPage, 0);
    // Rounds up: at 56 rows a page, (200 + 55) / 56 = 4, so the requested range 2 to 99 must print
    // pages 2, 3 and 4.
    const int pages = (200 + window.rowsPerPage - 1) / window.rowsPerPage;
    ASSERT_GE(pages, 3);
    std::vector<int> expected;
    for (int p = 2; p <= pages; ++p)
        expected.push_back(p);
    EXPECT_EQ(window.printedPages, expected);
}

TEST(PrintWnd, CancelInTheStatusDialogEndsTheJobAndTheEndHookRuns)
{
    QTemporaryDir dir;
    ListPrinter window;
    for (int i = 0; i < 200; ++i)
        window.titles << QStringLiteral("Track %1").arg(i);
    window.Printer().setOutputFormat(QPrinter::PdfFormat);
    window.Printer().setOutputFileName(dir.filePath(QStringLiteral("cancel.pdf")));
    QString pageText;
    // Called between pages of the running job, so the click lands before page 2 is begun. The 200
    // titles need several pages, hence a printed list of just page 1 shows that Cancel took
    // effect.
    window.onPage = [&](ListPrinter& w) {
        CPrintWndDialog* status = w.StatusDialog();
        ASSERT_NE(status, nullptr);
        EXPECT_TRUE(status->isVisible());
        EXPECT_TRUE(status->isModal());
        // The text is copied now because the status dialog no longer exists once PrintAll returns.
        pageText = status->findChild<QLabel*>(QStringLiteral("204"))->text();
        status->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    };
    window.PrintAll(true);
    EXPECT_EQ(window.printedPages, std::vector<int>{1});
    EXPECT_EQ(pageText, QStringLiteral("Page 1"));
    EXPECT_EQ(window.begun, 1);
    EXPECT_EQ(window.ended, 1);
    EXPECT_EQ(window.StatusDialog(), nullptr);
}

TEST(PrintWnd, AJobThatCannotStartSaysSoAndPrintsNothing)
{
    QTemporaryDir dir;
    ListPrinter window;
    window.titles = {QStringLiteral("Night Drive")};
    window.Printer().setOutputFormat(QPrinter::PdfFormat);
    // The parent folders do not exist, so the PDF file cannot be created and the job fails as it
    // starts.
    window.Printer().setOutputFileName(dir.filePath(QStringLiteral("missing/folder/list.pdf")));
    window.PrintAll(true);
    EXPECT_EQ(window.errors, QStringList{QStringLiteral("Could not start print job.")});
    EXPECT_TRUE(window.printedPages.empty());
    // Only the pairing is checked: whether or not the begin hook ran before the failure, the end
    // hook must have run as often.
    EXPECT_EQ(window.begun, window.ended);
}

TEST(PrintWnd, ThePrintDialogDecidesWhetherTheJobRuns)
{
    // The answer doubles as the expected count: one title fills one page, so Print gives 1 page, 1
    // begin and 1 end, and Cancel gives 0 of each.
    for (int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("asked.pdf"));
        ListPrinter window;
        window.titles = {QStringLiteral("Night Drive")};
        window.dialogAnswer = answer;
        window.Printer().setOutputFormat(QPrinter::PdfFormat);
        window.Printer().setOutputFileName(pdf);
        window.PrintAll();
        EXPECT_EQ(window.dialogsShown, 1);
        EXPECT_EQ(window.printedPages.size(), size_t(answer));
        EXPECT_EQ(window.begun, answer);
        EXPECT_EQ(window.ended, answer);
        // After Cancel there must be no file at all, so the output may not be opened before the
        // dialog has answered.
        EXPECT_EQ(QFile::exists(pdf), answer == 1);
    }
}

TEST(PrintWnd, TheBaseWindowPrintsNothing)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("none.pdf"));
    CPrintWnd window(0, nullptr);
    window.Printer().setOutputFormat(QPrinter::PdfFormat);
    window.Printer().setOutputFileName(pdf);
    window.PrintAll(true);
    EXPECT_FALSE(QFile::exists(pdf));
    EXPECT_EQ(window.Calls(), QStringList{QStringLiteral("PrintAll")});
}

namespace {

// A job's progress as the worker would leave it between two polls.
class ScriptedProgress final : public IProgressStatus {
public:
    CCVString text;
    float fraction = 0.0f;
    // S_FALSE means the job is still running. Any other value ends it, be it success or an error.
    HRESULT completion = S_FALSE;
    bool cancelRequested = false;
    // After a cancel request the job takes this many more polls to stop.
    int pollsToStop = -1;
    int pollsAfterCancel = 0;
    int refs = 0;

    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ULONG(++refs); }
    // Only counts and never deletes, because the tests keep this object on the stack. The count
    // shows whether the dialog gives back its reference.
    ULONG Release() override { return ULONG(--refs); }
    HRESULT GetStatusText(CCVString& out) override
    {
        out = text;
        return S_OK;
    }
    HRESULT GetProgress(float* out) override
    {
        *out = fraction;
        return S_OK;
    }
    HRESULT GetCompletion() override
    {
        // Counting starts only after a cancel request. With pollsToStop = 3, calls 1 to 3 still
        // return S_FALSE and the fourth, as 4 > 3, returns S_OK.
        if (cancelRequested && pollsToStop >= 0 && ++pollsAfterCancel > pollsToStop)
            completion = S_OK;
        return completion;
    }
    // Both answers are success codes, so a caller has to compare with S_OK and cannot use
    // SUCCEEDED.
    HRESULT IsCancelRequested() override { return cancelRequested ? S_OK : S_FALSE; }
    HRESULT RequestCancel() override
    {
        cancelRequested = true;
        return S_OK;
    }
    HRESULT Reset() override { return S_OK; }
    HRESULT SetProgress(float) override { return S_OK; }
    HRESULT SetStatusText(const CCVString&) override { return S_OK; }
    HRESULT SetError(HRESULT) override { return S_OK; }
    HRESULT GetError(HRESULT*) override { return S_OK; }
    HRESULT SetComplete() override { return S_OK; }
    HRESULT SetUserValue(LONG) override { return S_OK; }
    HRESULT GetUserValue(LONG*) override { return S_OK; }
};

template <typename T>
T* Find(QWidget& dialog, const char* id)
{
    // The controls' object names are their numeric ids written as text. A missing one is reported
    // with its id before the caller uses the null pointer.
    T* control = dialog.findChild<T*>(QString::fromLatin1(id));
    EXPECT_NE(control, nullptr) << id;
    return control;
}

}  // namespace

TEST(ProgressDlg, ShowsTheJobsTextAndProgress)
{
    ScriptedProgress job;
    {
        CProgressDlg dialog(&job, 2011, nullptr);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Cleaning up the Library"));
        EXPECT_EQ(Find<QProgressBar>(dialog, "1082")->maximum(), 1000);
        // Before the first poll the label has no decimal. After a poll zero reads "0.0% complete",
        // as the last step shows.
        EXPECT_EQ(Find<QLabel>(dialog, "1083")->text(), QStringLiteral("0% complete"));
        struct Step {
            const char16_t* text;
            float fraction;
            int bar;
            const char* percent;
        };
        // The bar counts tenths of a percent, rounded and not cut off: 0.9996 is 999.6, so 1000,
        // and 99.96% reads 100.0%. The last step checks that empty text and progress going
        // backwards are shown as well.
        const Step steps[] = {
            {u"Importing a.mp3", 0.253f, 253, "25.3% complete"},
            {u"Importing b.mp3", 0.5f, 500, "50.0% complete"},
            {u"Importing b.mp3", 0.9996f, 1000, "100.0% complete"},
            {u"", 0.0f, 0, "0.0% complete"},
        };
        for (const Step& step : steps) {
            job.text = CCVString(step.text);
            job.fraction = step.fraction;
            // Called directly as one tick, so the test needs neither an event loop nor waiting.
            dialog.OnTimer();
            EXPECT_EQ(Find<QLabel>(dialog, "1081")->text(), QString::fromUtf16(step.text));
            EXPECT_EQ(Find<QProgressBar>(dialog, "1082")->value(), step.bar);
            EXPECT_EQ(Find<QLabel>(dialog, "1083")->text(), QString::fromLatin1(step.percent));
        }
        EXPECT_EQ(job.refs, 1) << "the dialog holds the job while it lives";
    }
    // The inner block has destroyed the dialog by now, so its reference must have been released.
    EXPECT_EQ(job.refs, 0);
    CProgressDlg untitled(&job, 0, nullptr);
    EXPECT_EQ(untitled.windowTitle(), QStringLiteral("status"));
}

TEST(ProgressDlg, CancelWaitsForTheJobToStopAndThenAnswersCancel)
{
    ScriptedProgress job;
    job.pollsToStop = 3;
    CProgressDlg dialog(&job, 0, nullptr);
    // DoModal blocks, so the clicks are queued first and run once its event loop has started.
    QTimer::singleShot(0, &dialog, [&] {
        // Cancel (and Escape) only ask; the job still runs and the dialog stays.
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible());
    });
    EXPECT_EQ(dialog.DoModal(), 2);
    EXPECT_TRUE(job.cancelRequested);
    // Three polls that still found the job running and the one that saw it end. A higher count
    // would mean polling went on after the end.
    EXPECT_EQ(job.pollsAfterCancel, 4) << "polled until the job itself stopped";
}

TEST(ProgressDlg, AnEndedJobClosesTheDialogWithOk)
{
    // Failure closes the dialog with the same answer as success: 1 says only that the user did not
    // cancel, not that the job worked.
    for (HRESULT end : {S_OK, E_FAIL}) {
        SCOPED_TRACE(end);
        ScriptedProgress job;
        job.completion = end;
        CProgressDlg dialog(&job, 0, nullptr);
        EXPECT_EQ(dialog.DoModal(), 1);
        EXPECT_FALSE(job.cancelRequested);
    }
}

TEST(ProgressDlg, StaysOpenAfterCancelUntilTheJobReportsItsEnd)
{
    ScriptedProgress job;
    CProgressDlg dialog(&job, 0, nullptr);
    // Shown without DoModal, so that the test keeps control and can make each poll itself.
    dialog.show();
    dialog.OnCancel();
    EXPECT_TRUE(job.cancelRequested);
    for (int i = 0; i < 5; ++i) {
        dialog.OnTimer();
        EXPECT_TRUE(dialog.isVisible()) << "poll " << i;
    }
    job.completion = S_OK;
    dialog.OnTimer();
    EXPECT_FALSE(dialog.isVisible());
    // The job ended with S_OK, yet the earlier Cancel decides the dialog's answer.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}
