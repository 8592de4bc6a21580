// The device export's options: the portable player to export to (from the engine's device
// list), the format for it, and the artist and title the mix gets on the device. The choices
// are kept for the next time ("Export Device", "Export Format", "Export Artist",
// "Export Title"); the format is kept by its id, the same value the file export keeps.
#pragma once

#include <QDialog>
#include <QString>

#include "CSmartPtr.h"
#include "IPlayer.h"
#include "WinTypes.h"

class QComboBox;
class QLineEdit;

class CExpToDevOptionsDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdDevice = 1122, kIdFormat = 1123, kIdArtist = 1124, kIdTitle = 1125, kIdTemplate = 426 };
    // A device entry with this bit is a portable player with formats of its own; the others
    // (the iTunes entry) take the mix at CD rate.
    static constexpr int kPortableDevice = 0x20000000;
    static constexpr int kDeviceFormatType = 2;
    static constexpr ULONG kDefaultBitRate = 1411200;

    explicit CExpToDevOptionsDlg(IUnknown* engine, QWidget* parent = nullptr);
    ~CExpToDevOptionsDlg() override;

    int DoModal();
    void accept() override;

    // Results after IDOK.
    int m_deviceId = 0;
    int m_formatId = 0;
    ULONG m_bitRate = kDefaultBitRate;
    QString m_artist;
    QString m_title;

    void OnDeviceChange();
    void OnFormatChange();

private:
    CSmartPtr<IPlayer> m_player;
    QComboBox* m_device;
    QComboBox* m_format;
    QLineEdit* m_artistEdit;
    QLineEdit* m_titleEdit;
};
