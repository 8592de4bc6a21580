/*
 * Shows five channel fields in a modal page and hands the edited values back through public
 * members. The caller fills the members, calls DoModal and reads them again when the result is 1.
 * Text typed into the edits stays there until OnNext copies it, so leaving through reject()
 * discards it.
 */
#include "CPublishChannelDlg.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "PublishPage.h"
#include "seams/UrlOpener.h"

using namespace publishpage;

CPublishChannelDlg::CPublishChannelDlg(IUrlOpener& urls, QWidget* parent) : QDialog(parent), m_urls(urls)
{
    setObjectName(QString::number(kIdTemplate));
    setWindowTitle(QStringLiteral("Channel Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // The numeric id becomes the object name, so an edit can be found by its id with findChild.
    const auto edit = [this](int id) {
        auto* line = new QLineEdit(this);
        line->setObjectName(QString::number(id));
        return line;
    };
    m_titleEdit = edit(kIdTitle);
    m_descriptionEdit = new QPlainTextEdit(this);
    m_descriptionEdit->setObjectName(QString::number(kIdDescription));
    m_linkEdit = edit(kIdLink);
    m_copyrightEdit = edit(kIdCopyright);
    m_emailEdit = edit(kIdEmail);
    form->addRow(QStringLiteral("Channel Title:"), m_titleEdit);
    form->addRow(QStringLiteral("Channel Description:"), m_descriptionEdit);
    form->addRow(QStringLiteral("Channel Link:"), m_linkEdit);
    form->addRow(QStringLiteral("Copyright:"), m_copyrightEdit);
    form->addRow(QStringLiteral("E-mail Address:"), m_emailEdit);
    layout->addLayout(form);

    auto* row = new QHBoxLayout;
    QPushButton* help = AddButton(this, row, kIdHelp, QStringLiteral("Help"));
    row->addStretch();
    QPushButton* next = AddButton(this, row, kIdOk, QStringLiteral("Next >"));
    QPushButton* cancel = AddButton(this, row, kIdCancel, QStringLiteral("Cancel"));
    // Makes Enter in a single-line edit act as "Next >".
    next->setDefault(true);
    layout->addLayout(row);
    connect(help, &QPushButton::clicked, this, [this] { (void)m_urls.OpenUrl(HelpAddress(QStringLiteral("channel"))); });
    connect(next, &QPushButton::clicked, this, &CPublishChannelDlg::OnNext);
    connect(cancel, &QPushButton::clicked, this, &CPublishChannelDlg::reject);
}

// QDialog's own reject() would end with 0, so it is overridden to give callers the documented 2.
void CPublishChannelDlg::reject()
{
    done(kIdCancel);
}

int CPublishChannelDlg::DoModal()
{
    // The edits must be filled before the page runs: with empty edits, "Next >" would overwrite
    // the members with empty strings.
    OnInitDialog();
    return exec();
}

void CPublishChannelDlg::OnInitDialog()
{
    m_titleEdit->setText(m_channelTitle);
    m_descriptionEdit->setPlainText(m_channelDescription);
    m_linkEdit->setText(m_channelLink);
    m_copyrightEdit->setText(m_copyright);
    m_emailEdit->setText(m_email);
}

// Copies the edits as they are, with no check for empty or malformed input; a caller that needs a
// title or a valid link has to check for it.
void CPublishChannelDlg::OnNext()
{
    m_channelTitle = m_titleEdit->text();
    m_channelDescription = m_descriptionEdit->toPlainText();
    m_channelLink = m_linkEdit->text();
    m_copyright = m_copyrightEdit->text();
    m_email = m_emailEdit->text();
    done(kIdOk);
}
