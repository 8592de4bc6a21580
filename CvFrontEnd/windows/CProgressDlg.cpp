/*
 * Polls an IProgressStatus from a timer while the dialog runs modally, copying its text and
 * fraction into the widgets. Cancel, Escape and the close box all lead to RequestCancel and leave
 * the dialog open; OnTimer closes it once GetCompletion reports an end. DoModal must be used
 * rather than exec() alone, because it starts the timer.
 */
#include "CProgressDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "CCVString.h"
#include "IProgressStatus.h"
#include "StringTable.h"

CProgressDlg::CProgressDlg(IProgressStatus* progress, int titleStringId, QWidget* parent)
    : QDialog(parent), m_title(titleStringId ? FrontEndString(titleStringId) : QString())
{
    m_progress.AssignRaw(progress);
    setObjectName(QStringLiteral("420"));
    setWindowTitle(QStringLiteral("status"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("1081"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("1082"));
    m_bar->setTextVisible(false);
    m_percent = new QLabel(QStringLiteral("0% complete"), this);
    m_percent->setObjectName(QStringLiteral("1083"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_bar);
    layout->addWidget(m_percent);
    layout->addWidget(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &CProgressDlg::OnCancel);
    connect(&m_timer, &QTimer::timeout, this, &CProgressDlg::OnTimer);

    if (!m_title.isEmpty())
        setWindowTitle(m_title);
    m_bar->setRange(0, kBarRange);
    m_timer.setInterval(kTimerMs);
}

CProgressDlg::~CProgressDlg()
{
    m_timer.stop();
}

int CProgressDlg::DoModal()
{
    m_timer.start();
    const int result = exec();
    m_timer.stop();
    // Qt's Rejected is 0, so it is mapped to 2 here.
    return result == QDialog::Accepted ? 1 : 2;
}

void CProgressDlg::reject()
{
    // Escape and the close box ask the job to stop like Cancel; only the job ends the dialog.
    OnCancel();
}

void CProgressDlg::OnCancel()
{
    if (m_progress)
        m_progress->RequestCancel();
}

void CProgressDlg::OnTimer()
{
    if (!m_progress)
        return;
    CCVString text;
    if (SUCCEEDED(m_progress->GetStatusText(text))) {
        const QString status = QString::fromUtf16(text.GetText(), text.GetLength());
        if (status != m_lastStatus) {
            m_lastStatus = status;
            m_status->setText(status);
        }
    }
    float fraction = 0.0f;
    // The last fraction starts at -1, so a first report of 0 still counts as a change. A fraction
    // of 0.4567 sets the bar to 457 of 1000 and the label to "45.7% complete"; a NaN or infinite
    // value is ignored.
    if (SUCCEEDED(m_progress->GetProgress(&fraction)) && std::isfinite(fraction) && fraction != m_lastProgress) {
        m_lastProgress = fraction;
        const double clamped = std::fmin(1.0, std::fmax(0.0, double(fraction)));
        m_bar->setValue(int(std::lround(clamped * kBarRange)));
        m_percent->setText(QString::asprintf("%.1f%% complete", double(fraction) * 100.0));
    }
    const HRESULT completion = m_progress->GetCompletion();
    // Success codes other than S_OK, such as S_FALSE, keep the polling going. A failed job without
    // a cancel request also ends as Accepted, so callers must ask the job itself whether it
    // succeeded. done() is called directly because reject() here only requests a cancel.
    if (completion == S_OK || FAILED(completion)) {
        m_timer.stop();
        done(m_progress->IsCancelRequested() == S_OK ? QDialog::Rejected : QDialog::Accepted);
    }
}
