/*
 * Builds the whole dialog in its constructor and reports the user's choice through the dialog
 * result, plus one public field that is filled in when the dialog is accepted.
 */
#include "CMusicFileNoAccessDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "DialogButtons.h"

CMusicFileNoAccessDlg::CMusicFileNoAccessDlg(const QStringList& paths, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("414"));
    setWindowTitle(QStringLiteral("Unable to modify files"));
    auto* layout = new QVBoxLayout(this);
    auto* list = new QListWidget(this);
    list->setObjectName(QString::number(kIdList));
    list->addItems(paths);
    layout->addWidget(list);
    m_box = new QCheckBox(QStringLiteral("Don't try to update these files again."), this);
    m_box->setObjectName(QString::number(kIdDontTryAgain));
    layout->addWidget(m_box);
    QDialogButtonBox* buttons = AddOkCancel(this, layout, false);
    QPushButton* retry = buttons->addButton(QStringLiteral("Retry"), QDialogButtonBox::ActionRole);
    retry->setObjectName(QString::number(kIdRetry));
    // Ending through done skips accept, so the tick is not copied on Retry and m_dontTryAgain
    // keeps its value.
    connect(retry, &QPushButton::clicked, this, [this] { done(kIdRetry); });
}

void CMusicFileNoAccessDlg::accept()
{
    // Copied before the base call ends the dialog, so the caller finds the field already set.
    m_dontTryAgain = m_box->isChecked();
    QDialog::accept();
}
