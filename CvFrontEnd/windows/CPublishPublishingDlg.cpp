/*
 * Edits the podcast's web address, staging folder, file names, audio format and upload account as
 * one wizard page. DoModal loads the public members into the widgets, and Leave copies the edits
 * and the upload box back for both "< Back" and "Next >". The format and the FTP account take
 * another path: their members change as soon as the user picks a format or accepts the FTP page.
 * Folder and FTP dialogs are opened by name through the dialog factory, with values passed both
 * ways in a map.
 */
#include "CPublishPublishingDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "EngineQuery.h"
#include "IPlayer.h"
#include "PublishDialogs.h"
#include "PublishPage.h"
#include "seams/UrlOpener.h"

using namespace publishpage;
using frontend::Query;
using frontend::ToQString;

CPublishPublishingDlg::CPublishPublishingDlg(IUnknown* engine, IDialogFactory& dialogs, IUrlOpener& urls,
                                             QWidget* parent)
    : QDialog(parent), m_engine(engine), m_dialogs(dialogs), m_urls(urls)
{
    setObjectName(QString::number(kIdTemplate));
    setWindowTitle(QStringLiteral("Publish Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    const auto edit = [this](int id) {
        auto* line = new QLineEdit(this);
        line->setObjectName(QString::number(id));
        return line;
    };
    m_webSiteEdit = edit(kIdWebSite);
    m_stagingEdit = edit(kIdStagingFolder);
    m_audioEdit = edit(kIdAudioFile);
    m_feedEdit = edit(kIdFeedFile);
    m_pageEdit = edit(kIdPageFile);
    m_formatBox = new QComboBox(this);
    m_formatBox->setObjectName(QString::number(kIdFormat));
    auto* stagingRow = new QHBoxLayout;
    stagingRow->addWidget(m_stagingEdit);
    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    browse->setObjectName(QString::number(kIdBrowse));
    // Push buttons in a QDialog are auto-default, so with the focus on this one Enter would open
    // the folder browser; switching that off leaves Enter to "Next >".
    browse->setAutoDefault(false);
    stagingRow->addWidget(browse);
    form->addRow(QStringLiteral("Web Site:"), m_webSiteEdit);
    form->addRow(QStringLiteral("Staging Folder:"), stagingRow);
    form->addRow(QStringLiteral("Audio File Name:"), m_audioEdit);
    form->addRow(QStringLiteral("Audio Format:"), m_formatBox);
    form->addRow(QStringLiteral("Subscription File Name:"), m_feedEdit);
    form->addRow(QStringLiteral("Show Web Page:"), m_pageEdit);
    layout->addLayout(form);

    m_autoUploadBox = new QCheckBox(QStringLiteral("Automatically Upload your Podcast"), this);
    m_autoUploadBox->setObjectName(QString::number(kIdAutoUpload));
    auto* uploadRow = new QHBoxLayout;
    m_serverLabel = new QLabel(QStringLiteral("none"), this);
    m_serverLabel->setObjectName(QString::number(kIdFtpServer));
    m_configure = new QPushButton(QStringLiteral("Configure..."), this);
    m_configure->setObjectName(QString::number(kIdConfigure));
    m_configure->setAutoDefault(false);
    uploadRow->addWidget(new QLabel(QStringLiteral("FTP Server:"), this));
    uploadRow->addWidget(m_serverLabel, 1);
    uploadRow->addWidget(m_configure);
    layout->addWidget(m_autoUploadBox);
    layout->addLayout(uploadRow);

    auto* row = new QHBoxLayout;
    QPushButton* help = AddButton(this, row, kIdHelp, QStringLiteral("Help"));
    row->addStretch();
    QPushButton* back = AddButton(this, row, kIdBack, QStringLiteral("< Back"));
    QPushButton* next = AddButton(this, row, kIdOk, QStringLiteral("Next >"));
    QPushButton* cancel = AddButton(this, row, kIdCancel, QStringLiteral("Cancel"));
    next->setDefault(true);
    layout->addLayout(row);

    connect(browse, &QPushButton::clicked, this, &CPublishPublishingDlg::OnBrowse);
    // Only the user's click acts: the box set when the page opens must not open the FTP page.
    connect(m_autoUploadBox, &QCheckBox::clicked, this, &CPublishPublishingDlg::OnAutoUpload);
    connect(m_configure, &QPushButton::clicked, this, &CPublishPublishingDlg::OnConfigure);
    // activated fires only for a choice made by the user, so filling the box or selecting a row in
    // FillFormats does not run this. The format id travels as the item's data, which makes the row
    // order irrelevant to what is stored.
    connect(m_formatBox, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            m_formatId = m_formatBox->itemData(index).toInt();
    });
    connect(help, &QPushButton::clicked, this, [this] { (void)m_urls.OpenUrl(HelpAddress(QStringLiteral("publish"))); });
    // Back and Next share Leave, so edits are kept when the user steps back in the wizard; the
    // result alone tells the caller which way to go.
    connect(back, &QPushButton::clicked, this, [this] { Leave(kIdBack); });
    connect(next, &QPushButton::clicked, this, [this] { Leave(kIdOk); });
    connect(cancel, &QPushButton::clicked, this, &CPublishPublishingDlg::reject);
}

// Bypasses Leave, so the text in the edits and the state of the upload box are dropped, and ends
// with the Cancel id rather than QDialog's 0.
void CPublishPublishingDlg::reject()
{
    done(kIdCancel);
}

int CPublishPublishingDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

void CPublishPublishingDlg::OnInitDialog()
{
    m_webSiteEdit->setText(m_webUrl);
    m_stagingEdit->setText(m_stagingFolder);
    m_audioEdit->setText(m_audioFileName);
    m_feedEdit->setText(m_feedFileName);
    m_pageEdit->setText(m_pageFileName);
    ShowServer();
    m_autoUploadBox->setChecked(m_autoUpload != FALSE);
    // setChecked does not emit clicked, so OnAutoUpload does not run and the upload controls have
    // to be set to match the box here.
    EnableUpload(m_autoUpload != FALSE);
    // Depends on m_formatId already holding the caller's choice, since that decides which row is
    // selected.
    FillFormats();
}

void CPublishPublishingDlg::FillFormats()
{
    m_formatBox->clear();
    CSmartPtr<IPlayer> player = Query<IPlayer>(m_engine, IID_IPlayer);
    // Without a player the box stays empty and m_formatId keeps its value, so the stored format
    // survives a visit to the page.
    if (!player.Get())
        return;
    int selected = -1;
    for (int i = 0;; ++i) {
        int formatId = 0;
        int bitRate = 0;
        CCVString name;
        // The number of formats is not known beforehand: indexes are tried from 0 upwards, and the
        // first failing call marks the end of the list.
        if (FAILED(player->GetExportFormat(kExportTypeMp3, i, &formatId, &name, &bitRate)))
            break;
        m_formatBox->addItem(ToQString(name), formatId);
        // The test on selected keeps the first match if an id occurs twice.
        if (formatId == m_formatId && selected < 0)
            selected = m_formatBox->count() - 1;
    }
    if (m_formatBox->count() == 0)
        return;
    // An id that is not on offer falls back to the first format, and the member is updated so that
    // it agrees with the box. With ids 10, 20 and 30, a stored 20 selects row 1, while a stored 99
    // selects row 0 and m_formatId becomes 10.
    if (selected < 0) {
        selected = 0;
        m_formatId = m_formatBox->itemData(0).toInt();
    }
    m_formatBox->setCurrentIndex(selected);
}

void CPublishPublishingDlg::ShowServer()
{
    m_serverLabel->setText(m_ftpServer.isEmpty() ? QStringLiteral("none") : m_ftpServer);
}

void CPublishPublishingDlg::EnableUpload(bool enable)
{
    m_configure->setEnabled(enable);
    m_serverLabel->setEnabled(enable);
}

// Switching upload on without a server leads straight to the FTP page. If that page is cancelled,
// the box stays ticked and the label still reads "none". Switching upload off only disables the
// controls; the account fields are kept for the next time.
void CPublishPublishingDlg::OnAutoUpload()
{
    const bool on = m_autoUploadBox->isChecked();
    EnableUpload(on);
    if (on && m_ftpServer.isEmpty())
        OnConfigure();
}

// The account goes to the FTP page in a map and comes back under the same keys, so both sides must
// use the shared key constants. The four members are replaced together, and only on OK.
void CPublishPublishingDlg::OnConfigure()
{
    QVariantMap values;
    values.insert(kPublishFtpServerValue, m_ftpServer);
    values.insert(kPublishFtpFolderValue, m_ftpFolder);
    values.insert(kPublishFtpUserValue, m_ftpUser);
    values.insert(kPublishFtpPasswordValue, m_ftpPassword);
    const DialogResult result = m_dialogs.Run(kDialogPublishFtp, this, values);
    if (result.button == kIdOk) {
        m_ftpServer = result.values.value(kPublishFtpServerValue).toString();
        m_ftpFolder = result.values.value(kPublishFtpFolderValue).toString();
        m_ftpUser = result.values.value(kPublishFtpUserValue).toString();
        m_ftpPassword = result.values.value(kPublishFtpPasswordValue).toString();
    }
    ShowServer();
}

void CPublishPublishingDlg::OnBrowse()
{
    QVariantMap values;
    values.insert(QStringLiteral("title"), FrontEndString(IDS_ADD_FOLDER_TITLE));
    values.insert(QStringLiteral("folder"), m_stagingEdit->text());
    const DialogResult result = m_dialogs.Run(QStringLiteral("FolderBrowser"), this, values);
    const QString folder = result.values.value(QStringLiteral("folder")).toString();
    // An empty folder is ignored even after OK, so it cannot wipe the path in the edit. The choice
    // goes into the edit only; m_stagingFolder follows in Leave.
    if (result.button == kIdOk && !folder.isEmpty())
        m_stagingEdit->setText(folder);
}

// Copies only what still lives in the widgets; the format and FTP members are already up to date.
// The copying comes before done(), so the members are current once exec() returns.
void CPublishPublishingDlg::Leave(int result)
{
    m_webUrl = m_webSiteEdit->text();
    m_stagingFolder = m_stagingEdit->text();
    m_audioFileName = m_audioEdit->text();
    m_feedFileName = m_feedEdit->text();
    m_pageFileName = m_pageEdit->text();
    m_autoUpload = m_autoUploadBox->isChecked() ? TRUE : FALSE;
    done(result);
}
