#include "COptsDlgOutputAdv.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "IPlayer.h"

COptsDlgOutputAdv::COptsDlgOutputAdv(IPlayer* player, QWidget* parent) : QDialog(parent), m_player(player)
{
    if (player)
        player->AddRef();  // m_player holds its own reference
    setObjectName(QString::number(kIdTemplate));
    setWindowTitle(QStringLiteral("Advanced Output Configuration"));

    // The driver types as they are on this system: the sound server's sinks, or ALSA's
    // devices. With JACK configured neither is ticked and OK keeps JACK.
    auto* drivers = new QGroupBox(QStringLiteral("Output Driver"), this);
    m_pulse = new QRadioButton(QStringLiteral("Use PulseAudio (recommended)"), drivers);
    m_pulse->setObjectName(QString::number(kIdPulseAudio));
    m_alsa = new QRadioButton(QStringLiteral("Use ALSA Output"), drivers);
    m_alsa->setObjectName(QString::number(kIdAlsa));
    auto* driverLayout = new QVBoxLayout(drivers);
    driverLayout->addWidget(m_pulse);
    driverLayout->addWidget(m_alsa);

    auto* delay = new QGroupBox(QStringLiteral("Output Delay"), this);
    m_delay = new QSlider(Qt::Horizontal, delay);
    m_delay->setObjectName(QString::number(kIdDelay));
    m_delay->setRange(0, OUTPUT_DELAY_RANGE);
    m_delay->setPageStep(OUTPUT_DELAY_RANGE / 16);
    auto* delayLayout = new QVBoxLayout(delay);
    delayLayout->addWidget(m_delay);
    auto* ends = new QHBoxLayout;
    ends->addWidget(new QLabel(QStringLiteral("Reliable Playback"), delay));
    ends->addStretch();
    ends->addWidget(new QLabel(QStringLiteral("Responsive Playback"), delay));
    delayLayout->addLayout(ends);

    auto* restore = new QPushButton(QStringLiteral("Restore Defaults"), this);
    restore->setObjectName(QString::number(kIdRestoreDefaults));
    restore->setAutoDefault(false);
    connect(restore, &QPushButton::clicked, this, &COptsDlgOutputAdv::OnRestoreDefaults);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(drivers);
    layout->addWidget(delay);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(restore);
    bottom->addStretch();
    bottom->addWidget(buttons);
    layout->addLayout(bottom);

    OnInitDialog();
}

COptsDlgOutputAdv::~COptsDlgOutputAdv() = default;

void COptsDlgOutputAdv::OnInitDialog()
{
    PLAYER_OUTPUTCONFIG config;
    if (!m_player || FAILED(m_player->GetOutputConfig(&config)))
        return;
    // Both unticked first: auto-exclusive buttons cannot be unticked one by one.
    m_pulse->setAutoExclusive(false);
    m_alsa->setAutoExclusive(false);
    m_pulse->setChecked(config.driverType == kDriverPulseAudio);
    m_alsa->setChecked(config.driverType == kDriverAlsa);
    m_pulse->setAutoExclusive(true);
    m_alsa->setAutoExclusive(true);
    // The player keeps the buffer within the slider's range; QSlider clamps anything else.
    m_delay->setValue(int(OUTPUT_BUFFER_MAX_BYTES - config.bufferBytes));
}

void COptsDlgOutputAdv::OnRestoreDefaults()
{
    m_pulse->setChecked(true);
    m_alsa->setChecked(false);
    m_delay->setValue(OUTPUT_DELAY_DEFAULT_POS);
}

void COptsDlgOutputAdv::accept()
{
    // Written over the configuration as read now, so that fields this dialog does not show go
    // back unchanged; when it cannot be read nothing is written (a zeroed record would reset
    // the player's mode and devices).
    PLAYER_OUTPUTCONFIG config;
    if (m_player && SUCCEEDED(m_player->GetOutputConfig(&config))) {
        if (m_pulse->isChecked())
            config.driverType = kDriverPulseAudio;
        else if (m_alsa->isChecked())
            config.driverType = kDriverAlsa;
        config.bufferBytes = OUTPUT_BUFFER_MAX_BYTES - m_delay->value();
        (void)m_player->SetOutputConfig(&config);
    }
    QDialog::accept();
}
