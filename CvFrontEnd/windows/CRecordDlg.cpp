/*
 * Drives a recorder from a form and a timer. The constructor fills the lists, starts a take and
 * then the timer, whose ticks poll the recorder for the length, the peaks and whether it is
 * writing. Record and Pause follow that polled state through ShowWriting; the dialog keeps no
 * writing flag of its own. m_takeSettled joins the endings: OnSave sets it once a save succeeds,
 * and done and the destructor discard the take while it is still false.
 */
#include "CRecordDlg.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include "EngineQuery.h"
#include "SmallDialogStrings.h"
#include "StringTable.h"
#include "seams/UiPrompts.h"

using frontend::ToCv;
using frontend::ToQString;

CRecordDlg::CRecordDlg(IRecorder* recorder, IUiPrompts& prompts, QWidget* parent)
    : QDialog(parent),
      m_prompts(prompts),
      m_device(new QComboBox(this)),
      m_record(new QPushButton(QStringLiteral("Record"), this)),
      m_pause(new QPushButton(QStringLiteral("Pause"), this)),
      m_length(new QLabel(LengthText(0), this)),
      m_inputLine(new QComboBox(this)),
      m_level(new QSlider(Qt::Horizontal, this)),
      m_meters{new QProgressBar(this), new QProgressBar(this)},
      m_title(new QLineEdit(this)),
      m_artist(new QLineEdit(this)),
      m_show(new QLineEdit(this)),
      m_fileName(new QLineEdit(this)),
      m_maximize(new QCheckBox(QStringLiteral("Maximize Volume"), this)),
      m_noiseFilter(new QCheckBox(QStringLiteral("Apply Noise Filter"), this)),
      m_timer(new QTimer(this))
{
    // A null recorder is accepted: each method that calls m_recorder tests it first, and the
    // dialog then opens with empty lists and with Record and Pause disabled.
    if (recorder)
        recorder->AddRef();
    m_recorder = CSmartPtr<IRecorder>(recorder);
    setObjectName(QStringLiteral("Record"));
    setWindowTitle(FrontEndString(IDS_RECORD_TITLE));
    m_device->setObjectName(QStringLiteral("device"));
    m_record->setObjectName(QStringLiteral("record"));
    m_pause->setObjectName(QStringLiteral("pause"));
    m_length->setObjectName(QStringLiteral("length"));
    m_inputLine->setObjectName(QStringLiteral("inputLine"));
    m_level->setObjectName(QStringLiteral("level"));
    m_level->setRange(0, 100);
    for (int i = 0; i < 2; ++i) {
        m_meters[i]->setObjectName(QString::fromLatin1(i == 0 ? "meterLeft" : "meterRight"));
        m_meters[i]->setRange(0, 100);
        m_meters[i]->setValue(0);
        m_meters[i]->setTextVisible(false);
    }
    m_title->setObjectName(QStringLiteral("title"));
    m_artist->setObjectName(QStringLiteral("artist"));
    m_show->setObjectName(QStringLiteral("show"));
    m_fileName->setObjectName(QStringLiteral("fileName"));
    m_maximize->setObjectName(QStringLiteral("maximizeVolume"));
    m_noiseFilter->setObjectName(QStringLiteral("noiseFilter"));

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Device:"), m_device);
    form->addRow(QStringLiteral("Input:"), m_inputLine);
    form->addRow(QStringLiteral("Level:"), m_level);
    form->addRow(m_meters[0]);
    form->addRow(m_meters[1]);
    auto* transport = new QHBoxLayout;
    transport->addWidget(m_record);
    transport->addWidget(m_pause);
    transport->addStretch();
    transport->addWidget(m_length);
    form->addRow(transport);
    form->addRow(QStringLiteral("Title:"), m_title);
    form->addRow(QStringLiteral("Artist:"), m_artist);
    form->addRow(QStringLiteral("Show:"), m_show);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_fileName);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setObjectName(QStringLiteral("browse"));
    fileRow->addWidget(browse);
    form->addRow(QStringLiteral("File Name:"), fileRow);
    form->addRow(m_maximize);
    form->addRow(m_noiseFilter);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("1"));
    buttons->addButton(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    layout->addWidget(buttons);

    connect(m_record, &QPushButton::clicked, this, &CRecordDlg::OnRecord);
    connect(m_pause, &QPushButton::clicked, this, &CRecordDlg::OnPause);
    connect(browse, &QPushButton::clicked, this, &CRecordDlg::OnBrowse);
    connect(buttons, &QDialogButtonBox::accepted, this, &CRecordDlg::OnSave);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    FillDevices();
    FillInputLines();
    // activated comes only from a choice by the user, so refilling the boxes in code does not call
    // these handlers. The slider's valueChanged also comes from setValue, which is why
    // FillInputLines blocks it.
    connect(m_device, &QComboBox::activated, this, &CRecordDlg::OnDeviceChanged);
    connect(m_inputLine, &QComboBox::activated, this, &CRecordDlg::OnInputLineChanged);
    connect(m_level, &QSlider::valueChanged, this, &CRecordDlg::OnLevelChanged);
    // A failed start is reported but leaves the dialog open, so that another device can be chosen.
    // The timer starts only after this, so no tick runs while the message is up.
    if (m_recorder && FAILED(m_recorder->Start(0)))
        m_prompts.MessageBox(this, FrontEndString(IDS_RECORD_START_FAILED), windowTitle(), PromptButtons::Ok,
                             PromptIcon::Error);
    ShowWriting(false);
    connect(m_timer, &QTimer::timeout, this, &CRecordDlg::OnTick);
    m_timer->start(kTickMs);
}

// When done has already run, the flag is set and the take is not discarded a second time.
CRecordDlg::~CRecordDlg()
{
    // A dialog destroyed without closing (its parent went first) leaves no take behind.
    if (!m_takeSettled && m_recorder) {
        (void)m_recorder->Discard();
        m_takeSettled = true;
    }
}

void CRecordDlg::FillDevices()
{
    m_device->clear();
    if (!m_recorder)
        return;
    int selected = 0;
    // The selection is read before the loop so that the matching entry can be made current as it
    // is added. If it cannot be read or is not listed, the box stays on its first entry.
    const bool haveSelected = m_recorder->GetSelectedDevice(&selected) == S_OK;
    for (int index = 0;; ++index) {
        int id = 0;
        CCVString name;
        // The number of devices is not asked for: the first result other than S_OK, an error
        // included, ends the list.
        if (m_recorder->GetDevice(index, &id, &name) != S_OK)
            break;
        // The device's id travels as item data, because OnDeviceChanged needs the id and not the
        // row.
        m_device->addItem(ToQString(name), id);
        if (haveSelected && id == selected)
            m_device->setCurrentIndex(m_device->count() - 1);
    }
}

void CRecordDlg::FillInputLines()
{
    // Without the blocker, setValue below would reach OnLevelChanged and write the level just
    // read, now rounded to a whole percent, back to the recorder.
    const QSignalBlocker blockLevel(m_level);
    m_inputLine->clear();
    if (m_recorder) {
        int selected = 0;
        const bool haveSelected = m_recorder->GetSelectedInputLine(&selected) == S_OK;
        for (int index = 0;; ++index) {
            int id = 0;
            CCVString name;
            if (m_recorder->GetInputLine(index, &id, &name) != S_OK)
                break;
            m_inputLine->addItem(ToQString(name), id);
            if (haveSelected && id == selected)
                m_inputLine->setCurrentIndex(m_inputLine->count() - 1);
        }
    }
    float level = 0;
    // The level is asked for only when at least one line is listed.
    const bool haveLevel = m_recorder && m_inputLine->count() > 0 && m_recorder->GetRecordLevel(&level) == S_OK;
    // A level of 0.756 becomes 76. The clamp holds back values outside 0 to 1, and an unreadable
    // level shows as 0.
    m_level->setValue(haveLevel ? std::clamp(int(std::lround(level * 100.0f)), 0, 100) : 0);
    m_inputLine->setEnabled(m_inputLine->count() > 0);
    // The slider depends on the level and not on the lines, so a device with lines but no readable
    // level still lets the user choose a line.
    m_level->setEnabled(haveLevel);
}

void CRecordDlg::OnInputLineChanged(int index)
{
    if (m_recorder && index >= 0)
        (void)m_recorder->SetInputLine(m_inputLine->itemData(index).toInt());
}

void CRecordDlg::OnLevelChanged(int level)
{
    if (m_recorder)
        (void)m_recorder->SetRecordLevel(float(level) / 100.0f);
}

int CRecordDlg::MeterPercent(float db)
{
    // The test is written as a negation because each comparison with a NaN is false: "db <=
    // kMeterFloorDb" would let a NaN through to lround.
    if (!(db > kMeterFloorDb))  // also a NaN or -inf of silence
        return 0;
    // The range from the floor to 0 dB is spread evenly over the meter: -45 dB gives 15 / 60, or
    // 25, and -6 dB gives 90. Peaks above 0 dB stay at 100.
    return std::clamp(int(std::lround((db - kMeterFloorDb) / -kMeterFloorDb * 100.0f)), 0, 100);
}

void CRecordDlg::OnDeviceChanged(int index)
{
    if (!m_recorder || index < 0)
        return;
    if (FAILED(m_recorder->SelectDevice(m_device->itemData(index).toInt())))
        m_prompts.MessageBox(this, FrontEndString(IDS_RECORD_START_FAILED), windowTitle(), PromptButtons::Ok,
                             PromptIcon::Error);
    // The lines and the level belong to the device, so they are read again, even after a failed
    // change.
    FillInputLines();
    ShowWriting(false);
    // An immediate tick replaces the old device's length and peaks without waiting for the timer.
    // It must follow ShowWriting, which enables Record even if the change failed; with no take the
    // tick disables it again.
    OnTick();
}

void CRecordDlg::OnRecord()
{
    if (!m_recorder)
        return;
    if (FAILED(m_recorder->Record())) {
        m_prompts.MessageBox(this, FrontEndString(IDS_RECORD_START_FAILED), windowTitle(), PromptButtons::Ok,
                             PromptIcon::Error);
        ShowWriting(false);
        return;
    }
    // The buttons switch at once instead of up to kTickMs later.
    ShowWriting(true);
}

void CRecordDlg::OnPause()
{
    if (m_recorder)
        (void)m_recorder->PauseRecording();
    // The result of the pause is not checked here; if the recorder is still writing, the next tick
    // enables Pause again.
    ShowWriting(false);
}

void CRecordDlg::OnBrowse()
{
    FileDialogRequest request;
    request.title = FrontEndString(IDS_RECORD_SAVE_AS);
    QString filter = FrontEndString(IDS_RECORD_FILTER);
    // "Wave Files (.wav)|*.wav||" in Qt's form.
    const QStringList parts = filter.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    // The text in the example splits into two parts, as the empty ones are skipped, and becomes
    // "Wave Files (.wav) (*.wav)". With fewer than two parts no filter is set.
    request.filter = parts.size() >= 2 ? parts[0] + QStringLiteral(" (") + parts[1] + QLatin1Char(')') : QString();
    request.save = true;
    request.fileName = m_fileName->text();
    if (request.fileName.isEmpty())
        request.folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    const QStringList chosen = m_prompts.FileDialog(this, request);
    // An empty result leaves the typed name alone.
    if (!chosen.isEmpty())
        m_fileName->setText(chosen.first());
}

void CRecordDlg::OnTick()
{
    if (!m_recorder)
        return;
    int seconds = 0;
    int writing = 0;
    int reserved = 0;
    const HRESULT hr = m_recorder->GetRecordStatus(&seconds, &writing, &reserved);
    // Only E_FAIL stops here, with the length and meters left as they were. Other failures go on,
    // so that the length is still updated, and end in ShowWriting(false). The timer keeps running,
    // so a later tick can enable the buttons again.
    if (hr == E_FAIL) {
        // No take: nothing to record into.
        m_record->setEnabled(false);
        m_pause->setEnabled(false);
        return;
    }
    m_length->setText(LengthText(seconds));
    // Four values are passed although only the first two have a meter. They start at the floor,
    // and the two shown are put back there when the call does not return S_OK, so a partly filled
    // array is not displayed.
    float levels[4] = {kMeterFloorDb, kMeterFloorDb, kMeterFloorDb, kMeterFloorDb};
    if (m_recorder->GetLevels(levels, TRUE) != S_OK)
        levels[0] = levels[1] = kMeterFloorDb;
    for (int i = 0; i < 2; ++i)
        m_meters[i]->setValue(MeterPercent(levels[i]));
    // A write failure (a full disk) ends writing; what was kept can still be saved.
    ShowWriting(SUCCEEDED(hr) && writing != 0);
}

// At most one of the two buttons is enabled, and neither without a recorder.
void CRecordDlg::ShowWriting(bool writing)
{
    m_record->setEnabled(m_recorder && !writing);
    m_pause->setEnabled(m_recorder && writing);
}

QString CRecordDlg::LengthText(int seconds)
{
    seconds = std::max(seconds, 0);
    // Minutes are not carried into hours: 125 gives "2:05" and 3725 gives "62:05".
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString CRecordDlg::TargetPath(const QString& typed)
{
    const QFileInfo info(typed);
    // The comparison is case-sensitive, so "take.WAV" is rewritten as "take.wav" while "take.wav"
    // is returned as typed.
    if (info.suffix().compare(QLatin1String("wav"), Qt::CaseSensitive) == 0)
        return typed;
    // The extra 1 removes the dot: "take.mp3" has 8 characters, 4 are kept, and the result is
    // "take.wav". Only the last extension is replaced, so "a.b.mp3" becomes "a.b.wav".
    const QString base = info.suffix().isEmpty() ? typed : typed.left(typed.size() - info.suffix().size() - 1);
    return base + QStringLiteral(".wav");
}

void CRecordDlg::OnSave()
{
    if (!m_recorder)
        return;
    // Trimming makes a name of spaces alone count as empty.
    const QString typed = m_fileName->text().trimmed();
    if (typed.isEmpty()) {
        m_prompts.MessageBox(this, FrontEndString(IDS_RECORD_NO_FILE_NAME), windowTitle(), PromptButtons::Ok,
                             PromptIcon::Warning);
        m_fileName->setFocus();
        return;
    }
    // The recorder moves the take over whatever file has the name: ask before a file is lost.
    const QString target = TargetPath(typed);
    // The completed path is tested, not the typed text, so typing "take" also asks about an
    // existing take.wav. Any answer but Yes returns to the dialog with the take untouched.
    if (QFileInfo::exists(target) &&
        m_prompts.MessageBox(this, FrontEndFormat(IDS_RECORD_REPLACE_FILE, target.utf16()), windowTitle(),
                             PromptButtons::YesNo, PromptIcon::Warning) != PromptAnswer::Yes)
        return;
    // Save takes pointers, so the converted texts are held in locals that live until it returns.
    const CCVString title = ToCv(m_title->text());
    const CCVString artist = ToCv(m_artist->text());
    const CCVString album = ToCv(m_show->text());
    const CCVString path = ToCv(target);
    // No tick may poll the recorder during the save or while a message below is open. Only the
    // failure path starts the timer again.
    m_timer->stop();
    const HRESULT hr = m_recorder->Save(&title, &artist, &album, &path, m_maximize->isChecked() ? TRUE : FALSE,
                                        m_noiseFilter->isChecked() ? TRUE : FALSE);
    if (FAILED(hr)) {
        // The take stays in its temporary file; another name can be tried.
        m_prompts.MessageBox(this, FrontEndString(IDS_RECORD_SAVE_FAILED), windowTitle(), PromptButtons::Ok,
                             PromptIcon::Error);
        m_timer->start(kTickMs);
        return;
    }
    // Results that pass the FAILED test without being a plain success get a message, and the
    // dialog then closes as after a full save.
    if (hr == S_FALSE)
        m_prompts.MessageBox(this, FrontEndString(IDS_RECORD_NOTHING), windowTitle(), PromptButtons::Ok,
                             PromptIcon::Information);
    else if (hr == IRecorder::kHrSavedUnprocessed)
        m_prompts.MessageBox(this, FrontEndString(IDS_RECORD_UNPROCESSED), windowTitle(), PromptButtons::Ok,
                             PromptIcon::Warning);
    // This must come before done, which would otherwise discard the take after its save.
    m_takeSettled = true;
    done(QDialog::Accepted);
}

// Cancel, Escape and the close box arrive here too, because QDialog's reject calls done. This is
// why the discard stands here and not in a handler for Cancel.
void CRecordDlg::done(int result)
{
    m_timer->stop();
    if (!m_takeSettled && m_recorder) {
        (void)m_recorder->Discard();
        m_takeSettled = true;
    }
    QDialog::done(result);
}
