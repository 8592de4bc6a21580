// "FTP Settings": the account the podcast is uploaded to (server, optional folder, user name,
// masked password), opened from the publishing page. The fields are exchanged with the edits
// when the page opens and on OK; Cancel leaves them as they were. Results: 1 OK, 2 Cancel.
//
// "Test" tries the account as it stands in the edits through the engine, which hands it to the
// publishing module, and tells the user how that went. The password only lives in this page's
// field and in what it returns: the caller keeps it in the desktop keyring, never in settings.
//
// Threads: the UI thread only; the test blocks the page until the module answers (its FTP
// session bounds every step in time).
#pragma once

#include <QDialog>
#include <QString>

#include "CSmartPtr.h"
#include "ICvEngine.h"

class IUiPrompts;
class IUrlOpener;
class QLineEdit;

class CPublishFtpDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdTemplate = 440, kIdServer = 1154, kIdFolder = 1160, kIdUser = 1155, kIdPassword = 1156,
                 kIdTest = 1165 };

    // engine may be null (the test then does nothing); a reference is kept for the page's life.
    // prompts and urls must outlive the page.
    CPublishFtpDlg(ICvEngine* engine, IUiPrompts& prompts, IUrlOpener& urls, QWidget* parent = nullptr);

    int DoModal();
    // Cancel, Escape and the close box end the page with 2.
    void reject() override;
    void OnInitDialog();
    // Tests the account in the edits and shows the outcome.
    void OnTest();

    QString m_server;
    QString m_folder;
    QString m_user;
    QString m_password;

private:
    void OnOk();

    CSmartPtr<ICvEngine> m_engine;
    IUiPrompts& m_prompts;
    IUrlOpener& m_urls;
    QLineEdit* m_serverEdit;
    QLineEdit* m_folderEdit;
    QLineEdit* m_userEdit;
    QLineEdit* m_passwordEdit;
};
