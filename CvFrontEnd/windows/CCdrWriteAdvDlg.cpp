/*
 * Copies the CD writer's settings into the controls once, in the constructor, and writes them back
 * only in accept, so Cancel leaves the writer as it was. The folder browser changes just the
 * edit's text. Without a writer the controls stay empty and OK only closes the dialog.
 */
#include "CCdrWriteAdvDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "DialogFactory.h"
#include "EngineQuery.h"

using frontend::ToCv;
using frontend::ToQString;

CCdrWriteAdvDlg::CCdrWriteAdvDlg(IBurnCdr* burner, IDialogFactory& dialogs, QWidget* parent)
    : QDialog(parent), m_dialogs(dialogs)
{
    m_burner.AssignRaw(burner);
    setObjectName(QString::number(kIdTemplate));
    setWindowTitle(QStringLiteral("Advanced CD Create Options"));
    m_speed = new QComboBox(this);
    m_speed->setObjectName(QString::number(kIdSpeed));
    m_testWrite = new QCheckBox(QString::fromUtf16(kTestWriteText), this);
    m_testWrite->setObjectName(QString::number(kIdTestWrite));
    m_folder = new QLineEdit(this);
    m_folder->setObjectName(QString::number(kIdTempFolder));
    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    browse->setObjectName(QString::number(kIdBrowse));

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Write Speed"), m_speed);
    form->addRow(m_testWrite);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(m_folder);
    folderRow->addWidget(browse);
    form->addRow(QStringLiteral("Temp File Directory"), folderRow);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CCdrWriteAdvDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &CCdrWriteAdvDlg::OnBrowse);

    if (!m_burner)
        return;
    m_testWrite->setChecked(m_burner->GetTestWrite() == S_OK);
    // Each entry carries its speed as item data, and "Maximum" carries 0. accept sends that data,
    // not the text, to the writer.
    m_speed->addItem(QStringLiteral("Maximum"), 0);
    // The number of speeds is not known beforehand; the first index the writer refuses ends the
    // list.
    for (int i = 0;; ++i) {
        int speed = 0;
        if (FAILED(m_burner->GetSupportedSpeed(i, &speed)))
            break;
        m_speed->addItem(QStringLiteral("%1 X").arg(speed), speed);
    }
    m_speed->setCurrentIndex(0);
    int current = 0;
    if (SUCCEEDED(m_burner->GetWriteSpeed(&current))) {
        // A current speed that is not in the list leaves "Maximum" selected, and OK then writes 0
        // as the speed.
        const int entry = m_speed->findData(current);
        if (entry >= 0)
            m_speed->setCurrentIndex(entry);
    }
    CCVString folder;
    if (SUCCEEDED(m_burner->GetTempFolder(&folder)))
        m_folder->setText(ToQString(folder));
}

CCdrWriteAdvDlg::~CCdrWriteAdvDlg() = default;

int CCdrWriteAdvDlg::DoModal()
{
    // 1 and 2 are the Windows values IDOK and IDCANCEL.
    return exec() == QDialog::Accepted ? 1 : 2;
}

void CCdrWriteAdvDlg::OnBrowse()
{
    const DialogResult result =
        m_dialogs.Run(QStringLiteral("FolderBrowser"), this, {{QStringLiteral("folder"), m_folder->text()}});
    const QString folder = result.values.value(QStringLiteral("folder")).toString();
    // Both tests are needed: a cancelled browser, or one that returns no folder, must not wipe the
    // text already in the edit.
    if (result.button == 1 && !folder.isEmpty())
        m_folder->setText(folder);
}

void CCdrWriteAdvDlg::accept()
{
    if (m_burner) {
        (void)m_burner->SetTestWrite(m_testWrite->isChecked() ? TRUE : FALSE);
        if (m_speed->currentIndex() >= 0)
            (void)m_burner->SetWriteSpeed(m_speed->currentData().toInt());
        // The writer joins file names straight onto the folder, so a folder ends in a separator.
        QString folder = m_folder->text();
        // "/tmp/cd" becomes "/tmp/cd/", while "/tmp/cd/" is kept. An empty text stays empty,
        // because adding the separator would turn it into the root folder.
        if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
            folder.append(QLatin1Char('/'));
        const CCVString text = ToCv(folder);
        (void)m_burner->SetTempFolder(&text);
    }
    QDialog::accept();
}
