/*
 * Lets the user pick the one output device the player uses, with a button that opens the advanced
 * driver and buffer dialog. The constructor builds the controls and ends in OnInitDialog, which
 * fills the device box through FillDevices and then looks for the configured main device.
 * Accepting the advanced dialog runs OnInitDialog again, since the driver type, and with it the
 * device list, may have changed. This dialog's own choice reaches the player in accept.
 */
#include "COptionsDlgOutput.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "COptsDlgOutputAdv.h"
#include "IPlayer.h"
#include "OutputDeviceBox.h"

COptionsDlgOutput::COptionsDlgOutput(IPlayer* player, QWidget* parent) : QDialog(parent), m_player(player)
{
    if (player)
        player->AddRef();  // m_player holds its own reference
    setObjectName(QString::number(kIdTemplate));
    setWindowTitle(QStringLiteral("Audio Output Configuration"));
    // OnAdvanced goes through this public function object, so whoever replaces it decides whether
    // the dialog really runs and what result it gives.
    runAdvanced = [](COptsDlgOutputAdv& dialog) { return dialog.exec(); };

    m_single = new QRadioButton(QStringLiteral("Single output"), this);
    m_single->setObjectName(QString::number(kIdSingle));
    m_devices = new QComboBox(this);
    m_devices->setObjectName(QString::number(kIdDevice));
    auto* dual = new QRadioButton(QStringLiteral("Dual output"), this);
    dual->setObjectName(QString::number(kIdDual));
    dual->setEnabled(false);
    auto* dualMain = new QComboBox(this);
    dualMain->setObjectName(QString::number(kIdDualMain));
    dualMain->setEnabled(false);
    auto* dualPreview = new QComboBox(this);
    dualPreview->setObjectName(QString::number(kIdDualPreview));
    dualPreview->setEnabled(false);
    auto* advanced = new QPushButton(QStringLiteral("Advanced..."), this);
    advanced->setObjectName(QString::number(kIdAdvanced));
    // An auto-default push button in a dialog can take over the Return key, which belongs to OK
    // here.
    advanced->setAutoDefault(false);
    advanced->setEnabled(m_player.Get() != nullptr);

    auto* grid = new QGridLayout;
    grid->addWidget(m_single, 0, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Output Device:"), this), 1, 0);
    grid->addWidget(m_devices, 1, 1);
    grid->addWidget(dual, 2, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Main:"), this), 3, 0);
    grid->addWidget(dualMain, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Preview:"), this), 4, 0);
    grid->addWidget(dualPreview, 4, 1);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(advanced);
    bottom->addStretch();
    bottom->addWidget(buttons);
    layout->addLayout(bottom);

    connect(m_single, &QRadioButton::clicked, this, &COptionsDlgOutput::OnSingleOutput);
    connect(advanced, &QPushButton::clicked, this, &COptionsDlgOutput::OnAdvanced);
    // Comes last because it works on m_single and m_devices, which must exist by now.
    OnInitDialog();
}

COptionsDlgOutput::~COptionsDlgOutput() = default;

void COptionsDlgOutput::OnInitDialog()
{
    // Single output is the only choice offered, whatever mode the player is in.
    m_single->setChecked(true);
    m_devices->setEnabled(true);
    FillDevices();
    PLAYER_OUTPUTCONFIG config;
    // FillDevices has already put the box on its first entry, so a failed read leaves that entry
    // selected. A configured device that is not listed leads to the first entry too, or to -1 in
    // an empty box.
    if (m_player && SUCCEEDED(m_player->GetOutputConfig(&config)) && !OutputDeviceBoxSelect(m_devices, config.mainDevice))
        m_devices->setCurrentIndex(m_devices->count() > 0 ? 0 : -1);
}

void COptionsDlgOutput::FillDevices()
{
    OutputDeviceBoxFill(m_devices, m_player.Get());
    m_devices->setCurrentIndex(m_devices->count() > 0 ? 0 : -1);
}

void COptionsDlgOutput::OnSingleOutput()
{
    m_devices->setEnabled(true);
    FillDevices();
}

void COptionsDlgOutput::OnAdvanced()
{
    COptsDlgOutputAdv dialog(m_player.Get(), this);
    if (runAdvanced(dialog) == QDialog::Accepted)
        OnInitDialog();
}

void COptionsDlgOutput::accept()
{
    PLAYER_OUTPUTCONFIG config;
    // Reading the whole record first keeps the driver type and buffer size that this dialog does
    // not show. If the read fails, nothing is written and the dialog still closes.
    if (m_player && SUCCEEDED(m_player->GetOutputConfig(&config))) {
        config.mode = kModeOneDevice;
        int device = 0;
        // When the box yields no device, the main device just read stays in the record.
        if (OutputDeviceBoxSelected(m_devices, &device))
            config.mainDevice = device;
        (void)m_player->SetOutputConfig(&config);
    }
    QDialog::accept();
}
