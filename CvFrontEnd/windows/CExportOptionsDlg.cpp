/*
 * A stored yes/no setting is loaded into two radio buttons, shown modally, and copied back to the
 * result members and the setting on OK. Cancel goes straight to QDialog::reject, so the results
 * and the setting keep their earlier values; read the results only after DoModal returns 1.
 */
#include "CExportOptionsDlg.h"

#include <QDialogButtonBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "SettingsStore.h"

namespace {
const WCHAR kToFileSetting[] = u"Export To File";
}  // namespace

CExportOptionsDlg::CExportOptionsDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QString::number(kIdTemplate));
    setWindowTitle(QStringLiteral("Export Options"));
    m_file = new QRadioButton(QStringLiteral("Export my playlist to one or more files"), this);
    m_file->setObjectName(QString::number(kIdToFile));
    m_device = new QRadioButton(QStringLiteral("Export my playlist to an iPod or other portable device"), this);
    m_device->setObjectName(QString::number(kIdToDevice));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_file);
    layout->addWidget(m_device);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CExportOptionsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Radio buttons with the same parent exclude each other in Qt, so checking one is enough.
    if (ReadSettingBool(kToFileSetting, true))
        m_file->setChecked(true);
    else
        m_device->setChecked(true);
}

int CExportOptionsDlg::DoModal()
{
    return exec() == QDialog::Accepted ? 1 : 2;
}

void CExportOptionsDlg::accept()
{
    // Copied before QDialog::accept ends the modal loop, so the results are ready when DoModal
    // returns.
    m_toFile = m_file->isChecked();
    m_toDevice = m_device->isChecked();
    (void)WriteSettingBool(kToFileSetting, m_toFile);
    QDialog::accept();
}
