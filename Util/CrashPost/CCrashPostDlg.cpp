/*
 * Drives one upload from the UI thread by polling. The constructor judges the dump path once, and
 * that verdict gates Send from then on. OnSend completes a copy of the settings with the password
 * and starts the uploader; OnTimer then reads the uploader's flags, moves the bar and turns the
 * end of an upload into a message. Cancel only requests the stop, while reject and the destructor
 * also wait for the worker.
 */
#include "CCrashPostDlg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ICredentialStore.h"

namespace {

const char* const kTitle = "Corvantide Submit Error Report";
const char* const kAboutTitle = "About CrashPost";
const char* const kAboutText = "CrashPost Version 1.0";
// The dialog's size in the original layout (320 x 200 dialog units at the usual font).
constexpr int kWidthPx = 480;
constexpr int kHeightPx = 325;

QLabel* WrappedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

CCrashPostDlg::CCrashPostDlg(const CRASHPOST_CONFIG& config, const std::string& dumpPath,
                             ICredentialStore* credentials, ICrashPostPrompt* prompt, QWidget* parent)
    : QDialog(parent),
      m_config(config),
      m_dumpPath(dumpPath),
      m_pathCheck(CheckCrashDumpPath(dumpPath, config.dumpFolder)),
      m_credentials(credentials),
      m_prompt(prompt)
{
    setWindowTitle(QString::fromUtf8(kTitle));
    setWindowIcon(QApplication::windowIcon());
    resize(kWidthPx, kHeightPx);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(WrappedLabel(QStringLiteral("You've just encountered a crash in Corvantide."), this));
    layout->addWidget(WrappedLabel(QStringLiteral("The software created a snapshot of what it was doing when the "
                                                  "crash occurred. The file name is:"),
                                   this));
    // Decoded as UTF-8 for display only; the uploader gets the untouched bytes of m_dumpPath.
    m_pathEdit = new QLineEdit(QString::fromUtf8(dumpPath.c_str()), this);
    m_pathEdit->setReadOnly(true);
    m_pathEdit->setObjectName(QStringLiteral("pathEdit"));
    layout->addWidget(m_pathEdit);
    m_problem = WrappedLabel(QString::fromStdString(DescribeCrashDumpPath(m_pathCheck, config.dumpFolder)), this);
    m_problem->setObjectName(QStringLiteral("problemLabel"));
    m_problem->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_problem->setVisible(m_pathCheck != CRASHDUMP_PATH::Accepted);
    layout->addWidget(m_problem);
    layout->addWidget(WrappedLabel(
        QStringLiteral("Please submit this report to Corvantide Technology by clicking the send button."), this));
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, kProgressRange);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    // The About command sits in the window's system menu elsewhere; here it is a button.
    m_about = new QPushButton(QStringLiteral("&About CrashPost..."), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_send = new QPushButton(QStringLiteral("Send"), this);
    // Buttons in a QDialog are auto-default unless told otherwise, so Enter would press About or
    // Cancel when focused; switched off, Enter stays with Send.
    m_about->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    m_send->setDefault(true);
    m_send->setEnabled(m_pathCheck == CRASHDUMP_PATH::Accepted);
    buttons->addWidget(m_about);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_send);
    layout->addLayout(buttons);

    connect(m_send, &QPushButton::clicked, this, &CCrashPostDlg::OnSend);
    connect(m_cancel, &QPushButton::clicked, this, &CCrashPostDlg::OnCancel);
    connect(m_about, &QPushButton::clicked, this, &CCrashPostDlg::OnAbout);

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CCrashPostDlg::OnTimer);
    // Runs from the start, not just during an upload; until the first Send, IsDone() is false and
    // a tick only refreshes the button and the bar.
    m_timer->start(kTimerPeriodMs);
}

CCrashPostDlg::~CCrashPostDlg()
{
    // After reject the worker is already joined, so this second Abort and Join have nothing to
    // wait for.
    m_timer->stop();
    m_uploader.Abort();
    m_uploader.Join();
}

QString CCrashPostDlg::SuccessText()
{
    return QStringLiteral("You have successfully uploaded your file. Thank you for your submission.");
}

QString CCrashPostDlg::FailureText(const std::string& supportEmail, const std::string& reason)
{
    QString text = QStringLiteral("Unable to upload you file. Please try again, or try emailing it to ");
    text += supportEmail.empty() ? QStringLiteral("Corvantide Technology support.")
                                 : QString::fromStdString(supportEmail);
    if (!reason.empty())
        text += QStringLiteral("\n\n") + QString::fromStdString(reason);
    return text;
}

void CCrashPostDlg::ShowMessage(CRASHPOST_MESSAGE kind, const QString& text)
{
    // OnTimer hides the dialog before the success message, which therefore gets no parent window.
    if (m_prompt != nullptr)
        m_prompt->ShowMessage(isVisible() ? this : nullptr, kind, windowTitle(), text);
}

void CCrashPostDlg::OnSend()
{
    // Tested here as well as through the button's state, because OnSend is public and can be
    // called without a click.
    if (m_pathCheck != CRASHDUMP_PATH::Accepted || m_uploader.IsBusy())
        return;
    // The password is put into this local copy only, so m_config never receives it.
    FTPUPLOAD_SETTINGS settings = m_config.upload;
    if (settings.host.empty()) {
        ShowMessage(CRASHPOST_MESSAGE::Information,
                    QStringLiteral("No crash-report server is set up, so nothing was sent."));
        return;
    }
    if (m_credentials == nullptr || !m_credentials->Lookup(settings.host, settings.user, &settings.password)) {
        // Clears anything left in the copy before the message opens, as the function stays alive
        // while it shows.
        WipeSecret(&settings.password);
        ShowMessage(CRASHPOST_MESSAGE::Information,
                    QStringLiteral("No password for the crash-report account %1 on %2 is set up, so nothing was sent.")
                        .arg(QString::fromStdString(settings.user), QString::fromStdString(settings.host)));
        return;
    }
    // A new attempt may report its own failure again.
    m_failureShown = false;
    // Start sets busy before it returns, so the next tick cannot take the previous attempt's done
    // flag for this one's.
    m_uploader.Start(m_dumpPath.c_str(), settings);
    // The uploader has its own copy by now and wipes that one when the worker finishes.
    WipeSecret(&settings.password);
    m_send->setEnabled(false);
}

void CCrashPostDlg::OnCancel()
{
    // Does not wait: a later tick sees busy go false and enables Send. Abort also zeroes the size,
    // so ticks keep the bar at 0.
    m_uploader.Abort();
    m_progress->setValue(0);
}

void CCrashPostDlg::OnAbout()
{
    if (m_prompt != nullptr)
        m_prompt->ShowMessage(this, CRASHPOST_MESSAGE::About, QString::fromUtf8(kAboutTitle),
                              QString::fromUtf8(kAboutText));
}

void CCrashPostDlg::OnTimer()
{
    // Read before the other flags: once busy is false the worker writes nothing more, so the error
    // flag and failure text used below are final.
    const bool busy = m_uploader.IsBusy();
    m_send->setEnabled(m_pathCheck == CRASHDUMP_PATH::Accepted && !busy);
    // With 1,000,000 of 4,000,000 bytes sent, the position is 250 of 1000.
    m_progress->setValue(CFtpUploader::ProgressPosition(m_uploader.GetSent(), m_uploader.GetSize(), kProgressRange));

    if (busy || !m_uploader.IsDone() || m_uploader.IsAborted() || m_inResultStep)
        return;
    m_inResultStep = true;
    if (!m_uploader.HadError()) {
        // Done stays set after the upload, so a running timer would keep coming back to this
        // result.
        m_timer->stop();
        hide();
        ShowMessage(CRASHPOST_MESSAGE::Information, SuccessText());
        done(QDialog::Accepted);
    } else if (!m_failureShown) {
        // The timer goes on after a failure and finds the same flags every 100 ms; this keeps the
        // message to one per attempt. Set before the message opens, not after.
        m_failureShown = true;
        ShowMessage(CRASHPOST_MESSAGE::Failure, FailureText(m_config.supportEmail, m_uploader.GetFailureText()));
    }
    m_inResultStep = false;
}

void CCrashPostDlg::reject()
{
    m_timer->stop();
    // Abort has to come before Join, which would otherwise block the UI thread until the transfer
    // ended by itself.
    m_uploader.Abort();
    m_uploader.Join();
    QDialog::reject();
}
