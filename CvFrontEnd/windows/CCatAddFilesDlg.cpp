/*
 * Builds a dialog of three radio buttons and, on OK, copies their states into three public flags
 * for the caller to read. Cancel does not run accept, so the flags then stay false.
 */
#include "CCatAddFilesDlg.h"

#include <QDialogButtonBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "DialogButtons.h"

CCatAddFilesDlg::CCatAddFilesDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("404"));
    setWindowTitle(QStringLiteral("Add Music Files To The Library"));
    auto* layout = new QVBoxLayout(this);
    auto option = [&](int id, const char* text) {
        auto* button = new QRadioButton(QString::fromUtf8(text), this);
        button->setObjectName(QString::number(id));
        layout->addWidget(button);
        return button;
    };
    m_file = option(kIdSingleFile, "Add a single file...");
    m_folder = option(kIdFolder, "Add an entire folder of files...");
    m_monitor = option(kIdMonitor, "Automatically add files by monitoring folders...");
    // The three buttons share this dialog as parent, so Qt keeps them exclusive and one of them
    // stays checked.
    m_folder->setChecked(true);
    AddOkCancel(this, layout);
}

void CCatAddFilesDlg::accept()
{
    m_addFile = m_file->isChecked();
    m_addFolder = m_folder->isChecked();
    m_monitorFolders = m_monitor->isChecked();
    QDialog::accept();
}
