/*
 * Shows the player's output devices in a box and writes the chosen one back on apply. The player
 * is queried from the engine once, in the constructor; without it the box stays empty, the
 * advanced button is disabled and applying does nothing. FillDevices serves both the first display
 * and the refill after the advanced dialog.
 */
#include "COptionsDlgAudioOutput.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "COptsDlgOutputAdv.h"
#include "EngineQuery.h"
#include "IPlayer.h"
#include "OutputDeviceBox.h"

COptionsDlgAudioOutput::COptionsDlgAudioOutput(IUnknown* engine, QWidget* parent)
    : COptionsPage(parent), m_player(frontend::Query<IPlayer>(engine, IID_IPlayer))
{
    setObjectName(QString::number(kIdTemplate));
    runAdvanced = [](COptsDlgOutputAdv& dialog) { return dialog.exec(); };

    m_devices = new QComboBox(this);
    m_devices->setObjectName(QString::number(kIdDevice));
    auto* advanced = new QPushButton(QStringLiteral("Advanced..."), this);
    advanced->setObjectName(QString::number(kIdAdvanced));
    advanced->setAutoDefault(false);
    advanced->setEnabled(m_player.Get() != nullptr);
    connect(advanced, &QPushButton::clicked, this, &COptionsDlgAudioOutput::OnAdvanced);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Output Device:"), this));
    auto* row = new QHBoxLayout;
    row->addWidget(m_devices, 1);
    row->addWidget(advanced);
    layout->addLayout(row);
    layout->addStretch();
}

COptionsDlgAudioOutput::~COptionsDlgAudioOutput() = default;

void COptionsDlgAudioOutput::OnInitPage()
{
    FillDevices();
}

void COptionsDlgAudioOutput::FillDevices()
{
    // Cleared before the player is asked, so a failed read leaves an empty box, not stale devices.
    m_devices->clear();
    PLAYER_OUTPUTCONFIG config;
    if (!m_player || FAILED(m_player->GetOutputConfig(&config)))
        return;
    OutputDeviceBoxFill(m_devices, m_player.Get());
    (void)OutputDeviceBoxSelect(m_devices, config.mainDevice);
}

void COptionsDlgAudioOutput::OnApply()
{
    // Read afresh so that only mainDevice changes; writing back a copy kept from page start could
    // undo what the advanced dialog has since changed.
    PLAYER_OUTPUTCONFIG config;
    if (!m_player || FAILED(m_player->GetOutputConfig(&config)))
        return;
    int device = 0;
    if (OutputDeviceBoxSelected(m_devices, &device))
        config.mainDevice = device;
    (void)m_player->SetOutputConfig(&config);
}

void COptionsDlgAudioOutput::OnAdvanced()
{
    COptsDlgOutputAdv dialog(m_player.Get(), this);
    // After a cancel the box is not refilled, so a selection not yet applied is kept.
    if (runAdvanced(dialog) == QDialog::Accepted)
        FillDevices();
}
