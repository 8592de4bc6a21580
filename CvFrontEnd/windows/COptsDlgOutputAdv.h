// "Advanced Output Configuration": the player's driver type and output buffer. The buffer is
// shown inverted on the "Output Delay" slider: the left end is the largest buffer (reliable),
// the right end the smallest (responsive). Only driverType and bufferBytes change; the rest
// of the configuration goes back to the player as it was read.
#pragma once

#include <QDialog>

#include "CSmartPtr.h"
#include "WinTypes.h"

class IPlayer;
class QRadioButton;
class QSlider;

// The largest buffer, two seconds of 16-bit stereo at 44,100 Hz; the slider shows this minus
// the buffer in bytes.
constexpr LONG OUTPUT_BUFFER_MAX_BYTES = 352800;
// The slider's range, 0 .. OUTPUT_DELAY_RANGE; its right end is a buffer of 14,112 bytes (80 ms).
constexpr LONG OUTPUT_DELAY_RANGE = 338688;
// "Restore Defaults": a buffer of 52,480 bytes.
constexpr LONG OUTPUT_DELAY_DEFAULT_POS = 300320;

class COptsDlgOutputAdv final : public QDialog {
    Q_OBJECT
public:
    enum : int {
        kIdTemplate = 425, kIdPulseAudio = 1034, kIdAlsa = 1112, kIdDelay = 1067, kIdRestoreDefaults = 40079,
    };
    // The driver types of the output configuration.
    enum : LONG { kDriverPulseAudio = 1, kDriverAlsa = 2, kDriverJack = 3 };

    // player may be null: the controls then stay unset and OK writes nothing.
    explicit COptsDlgOutputAdv(IPlayer* player, QWidget* parent = nullptr);
    ~COptsDlgOutputAdv() override;

    // Reads the configuration into the controls.
    void OnInitDialog();
    void OnRestoreDefaults();
    // Writes the driver type and buffer when the configuration can be read again, then closes.
    void accept() override;

private:
    CSmartPtr<IPlayer> m_player;
    QRadioButton* m_pulse;
    QRadioButton* m_alsa;
    QSlider* m_delay;
};
