/*
 * On OK the edit's text is copied into m_name before the base class ends the dialog, so the caller
 * can read it once the modal call returns. An empty name is accepted too.
 */
#include "CCategAddDlg.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "DialogButtons.h"

CCategAddDlg::CCategAddDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("442"));
    setWindowTitle(QStringLiteral("Add Category to Catalog"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QString::number(kIdName));
    form->addRow(QStringLiteral("Category Name:"), m_edit);
    layout->addLayout(form);
    AddOkCancel(this, layout);
}

void CCategAddDlg::accept()
{
    m_name = m_edit->text();
    QDialog::accept();
}
