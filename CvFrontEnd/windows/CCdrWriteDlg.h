// "Create CD-Recordable": follows the CD writer from drive start-up to the end of its work.
// A 100 ms timer reads the writer's disc status, burn state and progress into the media,
// action and progress texts and enables "Write" when a blank disc of enough length is in the
// drive; the dialog closes itself once the writer's work has ended (IDOK, or IDCANCEL after
// an abort). "Cancel" only asks the writer to abort. The writer is called on the UI thread.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

#include "CSmartPtr.h"
#include "IBurnCdr.h"

class IDialogFactory;
class IUiPrompts;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

class CCdrWriteDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int {
        kIdWrite = 40097,
        kIdCancel = 2,
        kIdDrive = 1027,
        kIdProgress = 1028,
        kIdMediaStatus = 1050,
        kIdActionStatus = 1000,
        kIdProgressText = 1029,
        kIdTrackSplit = 1009,
        kIdMarkerSplit = 1048,
        kIdAdvanced = 40017,
        kIdTemplate = 406,
    };
    static constexpr int kTimerMs = 100;
    // The writer's own housekeeping runs on every this-many timer ticks.
    static constexpr int kTicksPerWriterTick = 10;
    static constexpr int kBarRange = 10000;

    // Disc status flags of IBurnCdr::GetDiscStatus.
    static constexpr int kDiscNotReady = 0x1;
    static constexpr int kDiscTooShort = 0x2;
    static constexpr int kDiscEngineFailed = 0x4;
    static constexpr int kDiscBlank = 0x100;
    static constexpr int kDiscNotBlank = 0x200;
    static constexpr int kDiscDriveEmpty = 0x400;
    static constexpr int kDiscChecking = 0x800;
    static constexpr int kDiscDriveBusy = 0x2000;
    // The writer's error code for a temporary folder that ran out of space.
    static constexpr int kErrorDiskFull = 1;

    // burner is AddRef'd for the dialog's life. The seams must outlive the dialog.
    CCdrWriteDlg(IBurnCdr* burner, IUiPrompts& prompts, IDialogFactory& dialogs, QWidget* parent = nullptr);
    ~CCdrWriteDlg() override;

    int DoModal();
    // One timer tick (public so a test drives the dialog step by step).
    void OnTimer();
    void OnWrite();
    void OnCancel();
    void OnAdvanced();
    // Escape and the close box ask for an abort like "Cancel".
    void reject() override;

private:
    void SetText(QLabel* label, const QString& text);
    void UpdateProgress();
    void ListDrives();
    void UpdateDiscStatus();

    CSmartPtr<IBurnCdr> m_burner;
    IUiPrompts& m_prompts;
    IDialogFactory& m_dialogs;
    bool m_drivesListed = false;
    bool m_closing = false;
    int m_ticks = 0;
    QTimer m_timer;
    QPushButton* m_write;
    QPushButton* m_cancel;
    QPushButton* m_advanced;
    QComboBox* m_drive;
    QProgressBar* m_bar;
    QLabel* m_media;
    QLabel* m_action;
    QLabel* m_progressText;
    QRadioButton* m_trackSplit;
    QRadioButton* m_markerSplit;
};
