/*
 * Offers two exclusive radio options and a check box, and copies their states into public flags on
 * OK. The constructor starts with the keep option; a caller that wants the other start calls
 * Preset before showing the dialog.
 */
#include "CCatItemDelDlg.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "DialogButtons.h"

CCatItemDelDlg::CCatItemDelDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("403"));
    setWindowTitle(QStringLiteral("Library Delete Options"));
    auto* layout = new QVBoxLayout(this);
    m_keep = new QRadioButton(QStringLiteral("Change the library and leave the file"), this);
    m_keep->setObjectName(QString::number(kIdKeepFile));
    m_delete = new QRadioButton(QStringLiteral("Change the library and delete the file"), this);
    m_delete->setObjectName(QString::number(kIdDeleteFile));
    m_again = new QCheckBox(QStringLiteral("Don't ask again, always act this way"), this);
    m_again->setObjectName(QString::number(kIdDontAsk));
    layout->addWidget(m_keep);
    layout->addWidget(m_delete);
    layout->addWidget(m_again);
    AddOkCancel(this, layout);
    Preset(false);
}

void CCatItemDelDlg::Preset(bool deleteFile)
{
    // The call that passes true does the work: Qt then unchecks the exclusive sibling, and it
    // ignores an attempt to uncheck the checked button.
    m_delete->setChecked(deleteFile);
    m_keep->setChecked(!deleteFile);
}

void CCatItemDelDlg::accept()
{
    m_keepFile = m_keep->isChecked();
    m_deleteFile = m_delete->isChecked();
    m_dontAsk = m_again->isChecked();
    QDialog::accept();
}
