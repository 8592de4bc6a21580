// "Audio Output Configuration": one output device among the player's devices of its driver
// type, and the advanced output dialog. OK configures the player for one device (mode 1) on
// the selected entry. The dual output choice and its two boxes are shown but disabled: the
// player's second (preview) device is not offered here.
#pragma once

#include <QDialog>

#include <functional>

#include "CSmartPtr.h"
#include "WinTypes.h"

class COptsDlgOutputAdv;
class IPlayer;
class QComboBox;
class QRadioButton;

class COptionsDlgOutput final : public QDialog {
    Q_OBJECT
public:
    enum : int {
        kIdTemplate = 418, kIdSingle = 1093, kIdDevice = 1092, kIdAdvanced = 1064, kIdDual = 1052,
        kIdDualMain = 1049, kIdDualPreview = 1080,
    };
    static constexpr LONG kModeOneDevice = 1;

    // player may be null: the box stays empty and OK writes nothing.
    explicit COptionsDlgOutput(IPlayer* player, QWidget* parent = nullptr);
    ~COptionsDlgOutput() override;

    // Fills the box and selects the configured main device (the first entry when it is not
    // listed).
    void OnInitDialog();
    void OnSingleOutput();
    void OnAdvanced();
    // Writes mode 1 and the selected device over the configuration as read now, then closes.
    void accept() override;

    std::function<int(COptsDlgOutputAdv&)> runAdvanced;

private:
    void FillDevices();

    CSmartPtr<IPlayer> m_player;
    QRadioButton* m_single;
    QComboBox* m_devices;
};
