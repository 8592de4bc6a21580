/*
 * Edits the four FTP account fields in a modal page and can try them out through the engine before
 * they are accepted. DoModal loads the public members into the edits, and OnOk copies them back.
 * OnTest reads the edits directly, so a test neither needs nor causes a change to the members.
 */
#include "CPublishFtpDlg.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "EngineQuery.h"
#include "PublishPage.h"
#include "seams/UiPrompts.h"
#include "seams/UrlOpener.h"

using namespace publishpage;
using frontend::ToCv;

CPublishFtpDlg::CPublishFtpDlg(ICvEngine* engine, IUiPrompts& prompts, IUrlOpener& urls, QWidget* parent)
    : QDialog(parent), m_prompts(prompts), m_urls(urls)
{
    m_engine.AssignRaw(engine);
    setObjectName(QString::number(kIdTemplate));
    setWindowTitle(QStringLiteral("FTP Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    const auto edit = [this](int id) {
        auto* line = new QLineEdit(this);
        line->setObjectName(QString::number(id));
        return line;
    };
    m_serverEdit = edit(kIdServer);
    m_folderEdit = edit(kIdFolder);
    m_userEdit = edit(kIdUser);
    m_passwordEdit = edit(kIdPassword);
    // Masks the characters on screen only; text() still returns what was typed, which OnTest and
    // OnOk rely on.
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("FTP Server:"), m_serverEdit);
    form->addRow(QStringLiteral("FTP Folder (optional):"), m_folderEdit);
    form->addRow(QStringLiteral("User Name:"), m_userEdit);
    form->addRow(QStringLiteral("Password:"), m_passwordEdit);
    layout->addLayout(form);

    auto* row = new QHBoxLayout;
    QPushButton* test = AddButton(this, row, kIdTest, QStringLiteral("Test"));
    QPushButton* help = AddButton(this, row, kIdHelp, QStringLiteral("Help"));
    row->addStretch();
    QPushButton* ok = AddButton(this, row, kIdOk, QStringLiteral("OK"));
    QPushButton* cancel = AddButton(this, row, kIdCancel, QStringLiteral("Cancel"));
    ok->setDefault(true);
    layout->addLayout(row);
    connect(test, &QPushButton::clicked, this, &CPublishFtpDlg::OnTest);
    connect(help, &QPushButton::clicked, this, [this] { (void)m_urls.OpenUrl(HelpAddress(QStringLiteral("ftp"))); });
    connect(ok, &QPushButton::clicked, this, &CPublishFtpDlg::OnOk);
    connect(cancel, &QPushButton::clicked, this, &CPublishFtpDlg::reject);
}

// Ends with 2 instead of QDialog's 0 and skips the copying in OnOk, so the members keep the values
// they had when the page opened.
void CPublishFtpDlg::reject()
{
    done(kIdCancel);
}

int CPublishFtpDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

void CPublishFtpDlg::OnInitDialog()
{
    m_serverEdit->setText(m_server);
    m_folderEdit->setText(m_folder);
    m_userEdit->setText(m_user);
    m_passwordEdit->setText(m_password);
}

void CPublishFtpDlg::OnTest()
{
    if (!m_engine.Get())
        return;
    // Starts at 0 so that the message has a defined number even if the call succeeds with
    // something other than S_OK and sets no code.
    ULONG code = 0;
    const HRESULT hr = m_engine->TestFtpConnection(ToCv(m_serverEdit->text()), ToCv(m_folderEdit->text()),
                                                   ToCv(m_userEdit->text()), ToCv(m_passwordEdit->text()), &code);
    const QString caption = FrontEndString(IDS_APP_NAME);
    // Only S_OK counts as a passed test; S_FALSE, though a success code, goes on to the warning.
    // The number there is hexadecimal and unsigned: an hr of 0x80004005 shows as "80004005", and
    // S_FALSE with a code of 530 shows as "212". The page stays open after either message, so the
    // user can correct the edits and test again.
    if (hr == S_OK) {
        (void)m_prompts.MessageBox(this, QStringLiteral("Corvantide has successfully tested your FTP settings."),
                                   caption, PromptButtons::Ok, PromptIcon::Information);
        return;
    }
    // A failure reports its HRESULT; a success other than S_OK reports the code the module gave.
    const quint32 shown = FAILED(hr) ? quint32(hr) : quint32(code);
    (void)m_prompts.MessageBox(this,
                               QStringLiteral("Corvantide was unable to complete the FTP test. Please check your "
                                              "settings and try again. Error code: %1.")
                                   .arg(shown, 0, 16),
                               caption, PromptButtons::Ok, PromptIcon::Warning);
}

// Accepts the edits whether or not they were tested, and does not check for an empty server.
void CPublishFtpDlg::OnOk()
{
    m_server = m_serverEdit->text();
    m_folder = m_folderEdit->text();
    m_user = m_userEdit->text();
    m_password = m_passwordEdit->text();
    done(kIdOk);
}
