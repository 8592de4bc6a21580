/*
 * Shows the state of a CD writer that works on its own, and passes the user's requests to it. The
 * buttons only start, abort or configure the work; what is shown and when the dialog ends is
 * decided in OnTimer, which polls the writer and calls UpdateProgress, ListDrives and
 * UpdateDiscStatus in turn. m_drivesListed holds the options back until the drive names are known,
 * and m_closing marks the writer's end, after which ticks do nothing and reject may really close.
 * DoModal has to be used to show the dialog, since it is what starts the timer.
 */
#include "CCdrWriteDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "CCdrWriteAdvDlg.h"
#include "DialogFactory.h"
#include "EngineQuery.h"
#include "StringTable.h"
#include "seams/UiPrompts.h"

using frontend::ToQString;

namespace {
const QString kStartFailed = QStringLiteral(
    "Corvantide is unable to proceed with the CD-Burning because there is not enough free disk space. Please make "
    "more space available or change the temporary directory to a different drive.");
const QString kInsertBlank = QStringLiteral("Please insert a blank CD-R");
}  // namespace

CCdrWriteDlg::CCdrWriteDlg(IBurnCdr* burner, IUiPrompts& prompts, IDialogFactory& dialogs, QWidget* parent)
    : QDialog(parent), m_prompts(prompts), m_dialogs(dialogs)
{
    m_burner.AssignRaw(burner);
    setObjectName(QString::number(kIdTemplate));
    setWindowTitle(QStringLiteral("Create CD-Recordable"));
    // Sets the numeric control id as object name and returns the widget with its own type, so that
    // creating, naming and storing fit in one statement.
    const auto make = [](auto* widget, int id) {
        widget->setObjectName(QString::number(id));
        return widget;
    };
    m_write = make(new QPushButton(QStringLiteral("Write"), this), kIdWrite);
    m_cancel = make(new QPushButton(QStringLiteral("Cancel"), this), kIdCancel);
    m_advanced = make(new QPushButton(QStringLiteral("Advanced..."), this), kIdAdvanced);
    m_drive = make(new QComboBox(this), kIdDrive);
    m_bar = make(new QProgressBar(this), kIdProgress);
    m_media = make(new QLabel(QStringLiteral("Media Status"), this), kIdMediaStatus);
    m_action = make(new QLabel(QStringLiteral("Action Status"), this), kIdActionStatus);
    m_progressText = make(new QLabel(QStringLiteral("Progress Text"), this), kIdProgressText);
    m_trackSplit = make(new QRadioButton(QStringLiteral("Automatically split into tracks"), this), kIdTrackSplit);
    m_markerSplit = make(new QRadioButton(QStringLiteral("Split into tracks at Label Markers"), this), kIdMarkerSplit);

    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Drive:"), this), 0, 0);
    grid->addWidget(m_drive, 0, 1);
    grid->addWidget(m_media, 1, 1);
    grid->addWidget(m_action, 2, 1);
    grid->addWidget(m_trackSplit, 3, 1);
    grid->addWidget(m_markerSplit, 4, 1);
    grid->addWidget(m_bar, 5, 1);
    grid->addWidget(m_progressText, 6, 1);
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_advanced);
    buttons->addStretch();
    buttons->addWidget(m_write);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    // These start disabled because nothing is known about the drive yet. UpdateDiscStatus opens
    // them as the writer reports; Cancel stays usable from the start.
    for (QWidget* w : {static_cast<QWidget*>(m_write), static_cast<QWidget*>(m_drive),
                       static_cast<QWidget*>(m_trackSplit), static_cast<QWidget*>(m_markerSplit),
                       static_cast<QWidget*>(m_advanced)})
        w->setEnabled(false);
    m_media->clear();
    m_action->clear();
    m_progressText->clear();
    // The range of 10000 lets the bar move in steps of a hundredth of a percent.
    m_bar->setRange(0, kBarRange);
    m_bar->setValue(0);
    if (m_burner) {
        if (m_burner->IsTrackSplit() == S_OK)
            m_trackSplit->setChecked(true);
        if (m_burner->IsMarkerSplit() == S_OK)
            m_markerSplit->setChecked(true);
    }

    connect(m_write, &QPushButton::clicked, this, &CCdrWriteDlg::OnWrite);
    connect(m_cancel, &QPushButton::clicked, this, &CCdrWriteDlg::OnCancel);
    connect(m_advanced, &QPushButton::clicked, this, &CCdrWriteDlg::OnAdvanced);
    // activated is sent only for a choice by the user, so setCurrentIndex in ListDrives does not
    // send the writer's own selection back to it.
    connect(m_drive, &QComboBox::activated, this, [this](int index) {
        if (m_burner)
            (void)m_burner->SelectDrive(index);
    });
    // clicked is likewise not sent by setChecked, so showing the writer's split mode above does
    // not set it again.
    connect(m_trackSplit, &QRadioButton::clicked, this, [this] {
        if (m_burner)
            (void)m_burner->UseTrackSplit();
    });
    connect(m_markerSplit, &QRadioButton::clicked, this, [this] {
        if (m_burner)
            (void)m_burner->UseMarkerSplit();
    });
    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &CCdrWriteDlg::OnTimer);
}

CCdrWriteDlg::~CCdrWriteDlg()
{
    m_timer.stop();
}

int CCdrWriteDlg::DoModal()
{
    // Without a writer OnTimer would return at once on each tick and never end the dialog, so it
    // is not shown and counts as cancelled.
    if (!m_burner)
        return 2;
    // Polling is limited to the time the dialog runs. exec returns after OnTimer calls done, or
    // after a reject that was let through.
    m_timer.start();
    const int result = exec();
    m_timer.stop();
    return result == QDialog::Accepted ? 1 : 2;
}

void CCdrWriteDlg::SetText(QLabel* label, const QString& text)
{
    // Called on each tick, mostly with the same text; comparing first avoids needless updates of
    // the label.
    if (label->text() != text)
        label->setText(text);
}

void CCdrWriteDlg::OnTimer()
{
    if (!m_burner || m_closing)
        return;
    // The counter is raised before the test, so the first Tick comes on the tenth timer event,
    // about one second after the start, and then once in every ten.
    if (++m_ticks % kTicksPerWriterTick == 0)
        (void)m_burner->Tick();

    UpdateProgress();
    // The drives are listed once, as soon as the writer is ready. This comes before
    // UpdateDiscStatus so that the options can open in the same tick.
    if (!m_drivesListed && m_burner->IsDriveReady() == S_OK)
        ListDrives();
    UpdateDiscStatus();

    // The writer's work has ended: finished, failed or aborted.
    if (m_burner->IsRunning() == S_FALSE) {
        // Set before done so that a late timer event returns early and a close request is no
        // longer turned into an abort.
        m_closing = true;
        m_timer.stop();
        // Only an abort gives Rejected. Work that ended with an error also closes as Accepted, so
        // the caller can't tell success from failure by this result.
        done(m_burner->IsAborted() == S_OK ? QDialog::Rejected : QDialog::Accepted);
    }
}

void CCdrWriteDlg::UpdateProgress()
{
    QString text;
    // Starts from the present value, so a branch that does not set the bar leaves it where it is,
    // as while initializing.
    int bar = m_bar->value();
    if (m_burner->IsDriveReady() != S_OK) {
        text = QStringLiteral("Initializing...");
    } else {
        // S_FALSE is handled as work not yet finished, S_OK as finished, and any other value as an
        // error.
        const HRESULT state = m_burner->GetBurnState();
        float progress = 0.0f;
        if (state == S_FALSE) {
            (void)m_burner->GetProgress(&progress);
            // Zero progress, as before "Write" is pressed, gives an empty text and an empty bar
            // rather than "0.0% Complete".
            if (progress != 0.0f) {
                text = QString::asprintf("%.1f%% Complete", double(progress) * 100.0);
                // Progress is a fraction of 1: 0.25 gives "25.0% Complete" and a bar value of
                // 2500.
                bar = int(progress * float(kBarRange));
            } else {
                bar = 0;
            }
        } else if (state == S_OK) {
            // A test write leaves the disc blank: say so rather than report an export.
            text = m_burner->GetTestWrite() == S_OK ? QStringLiteral("Test write complete (nothing was written to the disc)")
                                                    : QStringLiteral("Exporting complete");
            bar = kBarRange;
        } else {
            int code = 0;
            (void)m_burner->GetLastError(&code);
            text = code == kErrorDiskFull ? QStringLiteral("Hard disk error: Make sure you have 600-800MB free.")
                                          : QStringLiteral("There was a error in exporting. (Error code %1)").arg(code);
            // After an error the bar shows how far the writer got; if that can't be read, it stays
            // put.
            if (SUCCEEDED(m_burner->GetProgress(&progress)))
                bar = int(progress * float(kBarRange));
        }
    }
    SetText(m_progressText, text);
    if (m_bar->value() != bar)
        m_bar->setValue(bar);
}

void CCdrWriteDlg::ListDrives()
{
    m_drive->clear();
    for (int i = 0;; ++i) {
        CCVString name;
        // The writer gives no count, so the first index that fails ends the list. Positions in the
        // box therefore equal the writer's drive indexes, which SelectDrive relies on.
        if (FAILED(m_burner->GetDriveName(i, &name)))
            break;
        m_drive->addItem(ToQString(name));
    }
    int selected = -1;
    // The writer's selection is used only if it lies within the list. Otherwise the box keeps its
    // first entry, which Qt makes current when it is added.
    if (SUCCEEDED(m_burner->GetSelectedDrive(&selected)) && selected >= 0 && selected < m_drive->count())
        m_drive->setCurrentIndex(selected);
    m_drive->setEnabled(true);
    m_drivesListed = true;
}

void CCdrWriteDlg::UpdateDiscStatus()
{
    QString media;
    QString action;
    int flags = 0;
    int minutes = 0;
    const bool aborted = m_burner->IsAborted() == S_OK;
    const bool statusRead = SUCCEEDED(m_burner->GetDiscStatus(&flags, &minutes));
    // The order of these tests matters, since several flags can be set at once and the first match
    // wins. With 0x102, blank and too short, the too-short branch is taken and "Write" stays off;
    // testing for blank first would enable it.
    if (!statusRead) {
        m_write->setEnabled(false);
    } else if (flags & kDiscEngineFailed) {
        media = QStringLiteral("Unable to initialize the CD-R engine");
        m_write->setEnabled(false);
    } else if (flags & kDiscNotReady) {
        m_write->setEnabled(false);
    } else if (flags & kDiscDriveBusy) {
        media = QStringLiteral("Drive in use by another application");
        m_write->setEnabled(false);
    } else if (flags & kDiscChecking) {
        media = QStringLiteral("Checking disc type...");
        m_write->setEnabled(false);
    } else if (flags & kDiscDriveEmpty) {
        media = QStringLiteral("Drive empty");
        action = kInsertBlank;
        m_write->setEnabled(false);
    } else if (flags & kDiscNotBlank) {
        media = QStringLiteral("Contains non-blank CD");
        action = kInsertBlank;
        m_write->setEnabled(false);
    } else if (flags & kDiscTooShort) {
        media = QStringLiteral("Contains blank, %1 minute CD-R").arg(minutes);
        action = QStringLiteral("Insufficient space. Please insert a larger CD-R or shorten the mix");
        m_write->setEnabled(false);
    } else if (flags & kDiscBlank) {
        media = QStringLiteral("Contains blank CD-R");
        action = QStringLiteral("Ready to write");
        // A blank disc alone is not enough: once an abort is under way, no new burn may be
        // started.
        m_write->setEnabled(!aborted);
    }
    // The mask is 0x5. An empty drive, 0x400, passes and the options open, as they do not depend
    // on the disc. With 0x1 or 0x4, or when the status can't be read, they keep their present
    // state.
    if (statusRead && (flags & (kDiscEngineFailed | kDiscNotReady)) == 0) {
        const bool open = !aborted && m_drivesListed;
        m_trackSplit->setEnabled(open);
        m_markerSplit->setEnabled(open);
        m_advanced->setEnabled(open);
        // Before the list is filled the box must stay disabled; ListDrives enables it first.
        if (m_drivesListed)
            m_drive->setEnabled(open);
    }
    // Comes last so that it replaces whatever the flags chose. Cancel is not enabled again
    // anywhere, so an abort can be asked for only until it shows here.
    if (aborted) {
        media = QStringLiteral("Canceling. This make take a moment.");
        action.clear();
        m_cancel->setEnabled(false);
    }
    SetText(m_media, media);
    SetText(m_action, action);
}

void CCdrWriteDlg::OnWrite()
{
    if (!m_burner)
        return;
    // A failed start leaves the dialog open, so the user can change the folder under "Advanced..."
    // and try again. After a good start OnTimer follows the burn.
    if (FAILED(m_burner->StartBurn()))
        (void)m_prompts.MessageBox(this, kStartFailed, FrontEndString(IDS_APP_NAME), PromptButtons::Ok,
                                   PromptIcon::Warning);
}

void CCdrWriteDlg::OnCancel()
{
    // Does not close the dialog. OnTimer does that once the writer reports that it no longer runs.
    if (m_burner)
        (void)m_burner->Abort();
}

void CCdrWriteDlg::reject()
{
    // The dialog ends only when the writer has; until then a close asks for the abort.
    if (m_closing || !m_burner) {
        // Without a writer there is nothing to wait for, so the close is let through.
        QDialog::reject();
        return;
    }
    OnCancel();
}

void CCdrWriteDlg::OnAdvanced()
{
    // The timer is not stopped here, so the writer can still be polled while the options are open.
    CCdrWriteAdvDlg dialog(m_burner.Get(), m_dialogs, this);
    (void)m_prompts.RunModal(&dialog);
}
