// The uploader's one dialog: the dump's path, a progress bar, Send and Cancel.
//
// States: idle (Send enabled) -> Send -> uploading (Send disabled, the bar moving) -> success
// (the dialog hides, the success message shows, the dialog ends accepted), failure (the
// failure message once per attempt, Send enabled again) or cancelled (Send enabled again, no
// message). A path that is not a crash dump in the dump folder is refused when the dialog
// opens: a line says why and Send stays disabled. Send with no server set up or no password in
// the credential store says so and sends nothing. A 100 ms timer (OnTimer) does all updating from the
// uploader's flags. Closing the dialog (close box, Escape) cancels a running upload, waits for
// its worker (which ends at once) and ends the dialog rejected.
//
// Threads: the UI thread only; the uploader's worker never touches the dialog.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "CFtpUploader.h"
#include "CrashDumpPath.h"
#include "CrashPostConfig.h"
#include "ICrashPostPrompt.h"

class ICredentialStore;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

class CCrashPostDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTimerPeriodMs = 100;
    static constexpr int kProgressRange = 1000;

    // credentials and prompt are borrowed and must outlive the dialog.
    CCrashPostDlg(const CRASHPOST_CONFIG& config, const std::string& dumpPath, ICredentialStore* credentials,
                  ICrashPostPrompt* prompt, QWidget* parent = nullptr);
    ~CCrashPostDlg() override;

    void OnSend();
    void OnCancel();
    void OnTimer();
    void OnAbout();

    // The messages, as the prompt shows them.
    static QString SuccessText();
    static QString FailureText(const std::string& supportEmail, const std::string& reason);

    CFtpUploader& Uploader() { return m_uploader; }
    CRASHDUMP_PATH PathCheck() const { return m_pathCheck; }
    QPushButton* SendButton() const { return m_send; }
    QPushButton* CancelButton() const { return m_cancel; }
    QPushButton* AboutButton() const { return m_about; }
    QLineEdit* PathEdit() const { return m_pathEdit; }
    QProgressBar* ProgressBar() const { return m_progress; }
    QLabel* ProblemLabel() const { return m_problem; }

public slots:
    // Close box and Escape: cancel, wait for the worker, end the dialog.
    void reject() override;

private:
    void ShowMessage(CRASHPOST_MESSAGE kind, const QString& text);

    CRASHPOST_CONFIG m_config;
    std::string m_dumpPath;
    CRASHDUMP_PATH m_pathCheck;
    ICredentialStore* m_credentials;
    ICrashPostPrompt* m_prompt;
    CFtpUploader m_uploader;
    bool m_failureShown = false; // the failure message of this attempt was shown
    bool m_inResultStep = false; // re-entry guard: a message box runs the timer inside it

    QLineEdit* m_pathEdit = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_problem = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_about = nullptr;
    QTimer* m_timer = nullptr;
};
