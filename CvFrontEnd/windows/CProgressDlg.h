// The modal dialog that follows a long engine job (library import, export, clean-up): status
// text, a 0..1000 bar and "n% complete", polled every 33 ms. Cancel asks the job to stop; the
// dialog stays until the job itself reports that it ended.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

#include "CSmartPtr.h"

class IProgressStatus;
class QLabel;
class QProgressBar;
class QPushButton;

class CProgressDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTimerId = 703;
    static constexpr int kTimerMs = 33;
    static constexpr int kBarRange = 1000;

    // progress is AddRef'd for the dialog's life; titleStringId 0 keeps the standard caption.
    CProgressDlg(IProgressStatus* progress, int titleStringId, QWidget* parent = nullptr);
    ~CProgressDlg() override;

    // Runs modally: 1 (IDOK) when the job completed or failed, 2 (IDCANCEL) when a cancel had
    // been requested.
    int DoModal();

    // One poll of the job (the timer calls it; public so a test can drive it step by step).
    void OnTimer();
    void OnCancel();
    // Escape and the close box request a cancel like the button; the job ends the dialog.
    void reject() override;

private:
    CSmartPtr<IProgressStatus> m_progress;
    QString m_title;
    QString m_lastStatus;
    float m_lastProgress = -1.0f;
    QTimer m_timer;
    QLabel* m_status;
    QProgressBar* m_bar;
    QLabel* m_percent;
    QPushButton* m_cancel;
};
