#include "CAboutDlg.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "CTextViewerDlg.h"
#include "ProgramVersion.h"
#include "SmallDialogStrings.h"
#include "StringTable.h"
#include "seams/UiPrompts.h"

CAboutDlg::CAboutDlg(const QString& programFolder, IUiPrompts& prompts, QWidget* parent)
    : QDialog(parent), m_programFolder(programFolder), m_prompts(prompts),
      m_version(new QLabel(QStringLiteral("Version: Unknown"), this))
{
    setObjectName(QStringLiteral("400"));
    m_version->setObjectName(QString::number(kIdVersion));
    DWORD high = 0;
    DWORD low = 0;
    // On failure the label keeps the "Version: Unknown" it was created with.
    if (SUCCEEDED(GetProgramVersion(&high, &low)))
        m_version->setText(VersionLine(high, low));

    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(FrontEndString(IDS_APP_NAME), this);
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    name->setFont(big);
    layout->addWidget(name);
    layout->addWidget(m_version);
    layout->addWidget(new QLabel(QStringLiteral("Copyright (C) ") + FrontEndString(IDS_COMPANY_NAME) +
                                     QStringLiteral(".\nThe libraries this program uses are named in the licence."),
                                 this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    // With ActionRole a click does not emit accepted, so the about box stays open behind the
    // licence.
    QPushButton* license = buttons->addButton(QStringLiteral("License..."), QDialogButtonBox::ActionRole);
    license->setObjectName(QString::number(kIdLicense));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(license, &QPushButton::clicked, this, &CAboutDlg::OnLicense);
}

// Each word packs two 16-bit numbers: high 0x00070002 and low 0x0001000A give 7, 2, 1 and 10. The
// casts to int match the %d conversions, which nothing checks.
QString CAboutDlg::VersionLine(DWORD high, DWORD low)
{
    return FrontEndFormat(IDS_ABOUT_VERSION, int(high >> 16), int(high & 0xFFFF), int(low >> 16), int(low & 0xFFFF));
}

void CAboutDlg::OnLicense()
{
    const QString path = QDir(m_programFolder).filePath(FrontEndString(IDS_LICENSE_FILE));
    CTextViewerDlg viewer(this);
    if (!viewer.Load(path)) {
        m_prompts.MessageBox(this, FrontEndFormat(IDS_FILE_NOT_READABLE, path.utf16()), FrontEndString(IDS_APP_NAME),
                             PromptButtons::Ok, PromptIcon::Error);
        return;
    }
    // The viewer lives on the stack, so RunModal has to block until it is closed.
    m_prompts.RunModal(&viewer);
}
