/*
 * Runs a print job from PrintAll: OnPreparePrinting settles the printer and range, a painter opens
 * on that printer, OnBeginPrinting can set the page count, and a loop calls OnPrint until the last
 * page, a cancel or a failed page. One CPrintInfo on PrintAll's stack carries the job's state, so
 * the hooks steer the job by writing to it.
 */
#include "CPrintWnd.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

CPrintWndDialog::CPrintWndDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Printing"));
    m_document = new QLabel(this);
    m_printer = new QLabel(this);
    m_port = new QLabel(this);
    m_page = new QLabel(this);
    m_document->setObjectName(QStringLiteral("201"));
    m_printer->setObjectName(QStringLiteral("202"));
    m_port->setObjectName(QStringLiteral("203"));
    m_page->setObjectName(QStringLiteral("204"));
    auto* layout = new QVBoxLayout(this);
    for (QLabel* label : {m_document, m_printer, m_port, m_page})
        layout->addWidget(label);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { m_cancelled = true; });
}

void CPrintWndDialog::SetTexts(const QString& document, const QString& printer, const QString& port)
{
    m_document->setText(document);
    m_printer->setText(printer);
    m_port->setText(port);
}

void CPrintWndDialog::SetPageText(const QString& text)
{
    m_page->setText(text);
}

CPrintWnd::CPrintWnd(int controlId, QWidget* parent) : CFramePane(controlId, parent) {}

// Defined here because the header only forward-declares QPrinter, and unique_ptr needs the
// complete type to delete it.
CPrintWnd::~CPrintWnd() = default;

QPrinter& CPrintWnd::Printer()
{
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *m_printer;
}

void CPrintWnd::OnBeginPrinting(QPainter&, CPrintInfo&) {}
void CPrintWnd::OnPrint(QPainter&, CPrintInfo&) {}
void CPrintWnd::OnEndPrinting(QPainter&, CPrintInfo&) {}
// A pane must override this to print at all: the false returned here ends PrintAll before the
// painter opens.
bool CPrintWnd::OnPreparePrinting(CPrintInfo&)
{
    return false;
}

bool CPrintWnd::ExecPrintDialog(QPrinter& printer)
{
    QPrintDialog dialog(&printer, this);
    return dialog.exec() == QDialog::Accepted;
}

void CPrintWnd::ShowPrintError(const QString& text)
{
    QMessageBox::warning(this, QCoreApplication::applicationName(), text);
}

bool CPrintWnd::DoPreparePrinting(CPrintInfo& info)
{
    QPrinter& printer = info.printer ? *info.printer : Printer();
    info.printer = &printer;
    if (!info.direct && !ExecPrintDialog(printer))
        return false;
    if (!printer.isValid())
        return false;
    // The dialog leaves its choices in the printer, so they are read only after it closes; they
    // replace whatever range the info held.
    info.fromPage = printer.fromPage();
    info.toPage = printer.toPage();
    info.outputFile = printer.outputFileName();
    return true;
}

void CPrintWnd::PrintAll(bool direct)
{
    Record(QStringLiteral("PrintAll"));
    CPrintInfo info;
    info.printer = &Printer();
    info.direct = direct;
    // A direct job has no dialog for picking another printer, so an invalid one is reported here;
    // DoPreparePrinting would return false without a message.
    if (direct && !info.printer->isValid()) {
        ShowPrintError(kCouldNotStart);
        return;
    }
    if (!OnPreparePrinting(info))
        return;
    QPrinter& printer = *info.printer;
    // An empty document name; printing to a file names its output.
    printer.setDocName(QString());

    QPainter dc;
    if (!dc.begin(&printer)) {
        ShowPrintError(kCouldNotStart);
        return;
    }
    info.pageRect = QRect(0, 0, printer.width(), printer.height());
    OnBeginPrinting(dc, info);

    // The status dialog is application-modal while the job runs: the rest of the program
    // takes no input, and its Cancel is read after each page.
    CPrintWndDialog status(this);
    status.setWindowModality(Qt::ApplicationModal);
    status.SetTexts(QString(), printer.printerName(), info.outputFile);
    status.show();
    // Set after OnBeginPrinting, so StatusDialog() is still null in that hook. The dialog is a
    // local, so the pointer must be cleared before PrintAll returns.
    m_status = &status;

    // Zero bounds mean the first and last page, and both are clamped to the document. With maxPage
    // 8, a range of 3 to 12 prints 3 to 8, while 5 to 2 gives step -1 and prints 5, 4, 3, 2.
    const int maxPage = std::max(1, info.maxPage);
    int first = info.fromPage > 0 ? info.fromPage : 1;
    int last = info.toPage > 0 ? info.toPage : maxPage;
    first = std::clamp(first, 1, maxPage);
    last = std::clamp(last, 1, maxPage);
    const int step = first <= last ? 1 : -1;
    bool error = false;
    for (int page = first;; page += step) {
        // Opening the painter already started the first page, so newPage() is called only from the
        // second one on.
        if (page != first && !printer.newPage()) {
            error = true;
            break;
        }
        status.SetPageText(QStringLiteral("Page %1").arg(page).left(79));
        info.currentPage = page;
        info.pageRect = QRect(0, 0, printer.width(), printer.height());
        OnPrint(dc, info);
        // The loop occupies the UI thread, so a click on Cancel reaches its flag only when events
        // are pumped here.
        QCoreApplication::processEvents();
        // A hook that clears continuePrinting ends the job normally and keeps the printed pages; a
        // cancel counts as an error and aborts it.
        if (status.Cancelled() || !info.continuePrinting) {
            error = status.Cancelled();
            break;
        }
        if (page == last)
            break;
    }
    if (error)
        printer.abort();
    if (dc.isActive())
        dc.end();
    // The painter is already closed, so this hook can release resources but not draw.
    OnEndPrinting(dc, info);
    m_status = nullptr;
    status.hide();
}
