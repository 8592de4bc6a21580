// "Record a new clip": records a capture device into a take and keeps it as a new library
// item appended to the playlist, or throws it away.
//
// The take opens on the chosen device when the dialog opens (IRecorder::Start) and again on
// every change of device (IRecorder::SelectDevice). The device's recording line and input
// level, where its card has a mixer, are chosen beside it; the meters show the take's peaks. Record and Pause switch writing on and
// off; the length shown is what GetRecordStatus reports on each tick. Save hands the texts,
// the file name and the two finishing choices to IRecorder::Save; a save that fails keeps the
// dialog (and the take) so that another name can be tried. Cancel, and any other close
// without a save, discards the take.
#pragma once

#include <QDialog>
#include <QString>

#include "CSmartPtr.h"
#include "IRecorder.h"

class IUiPrompts;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;

class CRecordDlg final : public QDialog {
    Q_OBJECT
public:
    // How often the length, the meters and the buttons follow the recorder.
    static constexpr int kTickMs = 250;
    // The meters show peaks from this level (dB) up to full scale.
    static constexpr float kMeterFloorDb = -60.0f;

    // recorder: the engine's recorder (held while the dialog lives); prompts: questions and
    // failure reports. Opens a take on the selected device.
    CRecordDlg(IRecorder* recorder, IUiPrompts& prompts, QWidget* parent = nullptr);
    ~CRecordDlg() override;

    void OnDeviceChanged(int index);
    void OnInputLineChanged(int index);
    // level: the slider's 0..100, the recorder's 0..1.
    void OnLevelChanged(int level);
    void OnRecord();
    void OnPause();
    void OnBrowse();
    void OnTick();
    // Saves the take; closes with IDOK unless the save failed or was not confirmed.
    void OnSave();
    void done(int result) override;

    // A meter's 0..100 for a peak in dB.
    static int MeterPercent(float db);
    // "m:ss" for a length in seconds.
    static QString LengthText(int seconds);
    // The file the recorder will write for a typed name: its extension made "wav".
    static QString TargetPath(const QString& typed);

private:
    void FillDevices();
    // The selected device's recording lines and its level; both are disabled without a mixer.
    void FillInputLines();
    void ShowWriting(bool writing);

    CSmartPtr<IRecorder> m_recorder;
    IUiPrompts& m_prompts;
    QComboBox* m_device;
    QPushButton* m_record;
    QPushButton* m_pause;
    QLabel* m_length;
    QComboBox* m_inputLine;
    QSlider* m_level;
    QProgressBar* m_meters[2];
    QLineEdit* m_title;
    QLineEdit* m_artist;
    QLineEdit* m_show;
    QLineEdit* m_fileName;
    QCheckBox* m_maximize;
    QCheckBox* m_noiseFilter;
    QTimer* m_timer;
    // Saved or discarded: the dialog has nothing more to do with the take.
    bool m_takeSettled = false;
};
