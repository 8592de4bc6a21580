// "Show Settings", the second page of the podcast publishing wizard: the show's title and
// description. The fields are exchanged with the edits when the page opens and when it is left
// with "Next >" or "< Back" (so that going back and forth keeps what was typed); Cancel leaves
// them as they were. Results: 1 "Next >", 41103 "< Back", 2 Cancel.
//
// Threads: the UI thread only.
#pragma once

#include <QDialog>
#include <QString>

class IUrlOpener;
class QLineEdit;
class QPlainTextEdit;

class CPublishShowDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdTemplate = 438, kIdTitle = 1148, kIdDescription = 1149 };

    // urls opens the page's help; it must outlive the page.
    explicit CPublishShowDlg(IUrlOpener& urls, QWidget* parent = nullptr);

    int DoModal();
    // Cancel, Escape and the close box end the page with 2.
    void reject() override;
    void OnInitDialog();

    QString m_showTitle;
    QString m_showDescription;

private:
    void Leave(int result);

    IUrlOpener& m_urls;
    QLineEdit* m_titleEdit;
    QPlainTextEdit* m_descriptionEdit;
};
