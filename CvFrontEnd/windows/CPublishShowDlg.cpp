/*
 * Builds the page once and moves text between its two edits and the public fields. DoModal copies
 * the fields into the edits and then runs the modal loop, so the texts to show must be set before
 * it. Next and Back end through Leave, which stores the edits, while Cancel ends through reject
 * and stores nothing.
 */
#include "CPublishShowDlg.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "PublishPage.h"
#include "seams/UrlOpener.h"

using namespace publishpage;

CPublishShowDlg::CPublishShowDlg(IUrlOpener& urls, QWidget* parent) : QDialog(parent), m_urls(urls)
{
    setObjectName(QString::number(kIdTemplate));
    setWindowTitle(QStringLiteral("Show Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_titleEdit = new QLineEdit(this);
    m_titleEdit->setObjectName(QString::number(kIdTitle));
    m_descriptionEdit = new QPlainTextEdit(this);
    m_descriptionEdit->setObjectName(QString::number(kIdDescription));
    form->addRow(QStringLiteral("Show Title:"), m_titleEdit);
    form->addRow(QStringLiteral("Show Description:"), m_descriptionEdit);
    layout->addLayout(form);

    auto* row = new QHBoxLayout;
    QPushButton* help = AddButton(this, row, kIdHelp, QStringLiteral("Help"));
    row->addStretch();
    QPushButton* back = AddButton(this, row, kIdBack, QStringLiteral("< Back"));
    QPushButton* next = AddButton(this, row, kIdOk, QStringLiteral("Next >"));
    QPushButton* cancel = AddButton(this, row, kIdCancel, QStringLiteral("Cancel"));
    next->setDefault(true);
    layout->addLayout(row);
    // The result is dropped: if the help does not open, the page simply stays as it is.
    connect(help, &QPushButton::clicked, this, [this] { (void)m_urls.OpenUrl(HelpAddress(QStringLiteral("show"))); });
    connect(back, &QPushButton::clicked, this, [this] { Leave(kIdBack); });
    connect(next, &QPushButton::clicked, this, [this] { Leave(kIdOk); });
    connect(cancel, &QPushButton::clicked, this, &CPublishShowDlg::reject);
}

void CPublishShowDlg::reject()
{
    // QDialog's own reject would finish with 0 instead of kIdCancel.
    done(kIdCancel);
}

int CPublishShowDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

void CPublishShowDlg::OnInitDialog()
{
    m_titleEdit->setText(m_showTitle);
    m_descriptionEdit->setPlainText(m_showDescription);
}

void CPublishShowDlg::Leave(int result)
{
    // The texts are stored before done, so that whatever reacts to the finished signal already
    // sees the new values.
    m_showTitle = m_titleEdit->text();
    m_showDescription = m_descriptionEdit->toPlainText();
    done(result);
}
