// The options sheet's "Audio Output" page: the player's main output device among the devices
// of its driver type, and the advanced output dialog.
#pragma once

#include <functional>

#include "COptionsPage.h"
#include "CSmartPtr.h"

class COptsDlgOutputAdv;
class IPlayer;
class IUnknown;
class QComboBox;

class COptionsDlgAudioOutput final : public COptionsPage {
    Q_OBJECT
public:
    enum : int { kIdTemplate = 429, kIdDevice = 1092, kIdAdvanced = 1064 };

    explicit COptionsDlgAudioOutput(IUnknown* engine, QWidget* parent = nullptr);
    ~COptionsDlgAudioOutput() override;

    void OnInitPage() override;
    // Writes the selected device over the configuration as read now; with no device selected
    // (the player listed none, or none matched) the configured device stays.
    void OnApply() override;

    // Refills the box from the player and selects the configured main device.
    void FillDevices();
    // Runs the advanced dialog and refills the box after OK (the driver type may have changed).
    void OnAdvanced();

    // Runs the advanced dialog modally and answers its result; a test replaces it.
    std::function<int(COptsDlgOutputAdv&)> runAdvanced;

private:
    CSmartPtr<IPlayer> m_player;
    QComboBox* m_devices;
};
