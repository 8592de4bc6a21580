// The base window of the library pane and the playlist pane (a frame pane that can print):
// runs a whole print job over the printer dialog, a printing-status dialog with Cancel and four
// hooks the pane fills in.
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>
#include <QWidget>

#include <memory>

#include "FramePane.h"

class QLabel;
class QPainter;
class QPrinter;

// What a print job knows while it runs (the hooks read and write it).
struct CPrintInfo {
    QPrinter* printer = nullptr;  // the printer the job prints on
    bool direct = false;          // print on the default printer without a dialog
    int minPage = 1;
    int maxPage = 1;              // set by the pane's OnBeginPrinting
    int fromPage = 1;             // the range the print dialog chose (0: all pages)
    int toPage = 0;
    int currentPage = 1;
    bool continuePrinting = true;
    QRect pageRect;               // the printable area of the page, in device pixels
    bool preview = false;
    QString outputFile;           // printing to a file: its name
};

// The printing-status dialog: document name (201), printer (202), port (203), page text (204)
// and Cancel. Cancel only raises a flag the print loop reads after each page.
class CPrintWndDialog final : public QDialog {
    Q_OBJECT
public:
    explicit CPrintWndDialog(QWidget* parent);
    void SetTexts(const QString& document, const QString& printer, const QString& port);
    void SetPageText(const QString& text);
    bool Cancelled() const { return m_cancelled; }

private:
    QLabel* m_document;
    QLabel* m_printer;
    QLabel* m_port;
    QLabel* m_page;
    bool m_cancelled = false;
};

class CPrintWnd : public CFramePane {
    Q_OBJECT
public:
    CPrintWnd(int controlId, QWidget* parent);
    ~CPrintWnd() override;

    // The print job: prepare (printer dialog), begin, pages with the status dialog, end. direct
    // prints on the default printer without asking. The end hook runs whenever begin ran.
    // The pane's call list records "PrintAll".
    void PrintAll(bool direct = false);

    // The printer the job uses: the application's printer settings, kept between jobs.
    QPrinter& Printer();

    static inline const QString kCouldNotStart = QStringLiteral("Could not start print job.");

protected:
    // The pane's hooks; the base versions do nothing and OnPreparePrinting answers false.
    virtual void OnBeginPrinting(QPainter& dc, CPrintInfo& info);
    virtual void OnPrint(QPainter& dc, CPrintInfo& info);
    virtual void OnEndPrinting(QPainter& dc, CPrintInfo& info);
    virtual bool OnPreparePrinting(CPrintInfo& info);

    // Shows the print dialog (or, for direct printing, takes the default printer); false when
    // the user cancelled or no printer results. Panes call it from OnPreparePrinting.
    bool DoPreparePrinting(CPrintInfo& info);

    // Seams of the modal pieces, so that a job can run unattended.
    virtual bool ExecPrintDialog(QPrinter& printer);
    virtual void ShowPrintError(const QString& text);
    // The status dialog while a job runs (null outside a job).
    CPrintWndDialog* StatusDialog() const { return m_status; }

private:
    std::unique_ptr<QPrinter> m_printer;
    CPrintWndDialog* m_status = nullptr;
};
