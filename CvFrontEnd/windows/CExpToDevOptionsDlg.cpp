/*
 * Lets the user pick device, format, artist and title for an export to a device, starting from the
 * values last accepted. The player supplies both lists: a change of device refills the formats in
 * OnDeviceChange, which ends in OnFormatChange to find the bit rate. Settings are written only in
 * accept, so Cancel leaves them as they were.
 */
#include "CExpToDevOptionsDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "EngineQuery.h"
#include "SettingsStore.h"

using frontend::Query;
using frontend::ToQString;

namespace {
// Holds the row in the device list, not the device's id; the format setting below holds an id.
const WCHAR kDeviceSetting[] = u"Export Device";
const WCHAR kFormatSetting[] = u"Export Format";
const WCHAR kArtistSetting[] = u"Export Artist";
const WCHAR kTitleSetting[] = u"Export Title";

QString ReadText(const WCHAR* name)
{
    const CCVString text = ReadSettingString(name, u"");
    return ToQString(text);
}
}  // namespace

CExpToDevOptionsDlg::CExpToDevOptionsDlg(IUnknown* engine, QWidget* parent)
    : QDialog(parent), m_player(Query<IPlayer>(engine, IID_IPlayer))
{
    setObjectName(QString::number(kIdTemplate));
    setWindowTitle(QStringLiteral("Export Options"));
    m_device = new QComboBox(this);
    m_device->setObjectName(QString::number(kIdDevice));
    m_format = new QComboBox(this);
    m_format->setObjectName(QString::number(kIdFormat));
    m_artistEdit = new QLineEdit(ReadText(kArtistSetting), this);
    m_artistEdit->setObjectName(QString::number(kIdArtist));
    m_titleEdit = new QLineEdit(ReadText(kTitleSetting), this);
    m_titleEdit->setObjectName(QString::number(kIdTitle));

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Device:"), m_device);
    form->addRow(QStringLiteral("Format:"), m_format);
    form->addRow(QStringLiteral("Artist:"), m_artistEdit);
    form->addRow(QStringLiteral("Name your mix for your device:"), m_titleEdit);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CExpToDevOptionsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Without a player the loop never starts and the box stays empty. Any result but S_OK ends the
    // list, even another success code.
    for (int i = 0; m_player; ++i) {
        int id = 0;
        CCVString name;
        if (m_player->GetExportDevice(i, &id, nullptr, &name, nullptr, nullptr) != S_OK)
            break;
        m_device->addItem(ToQString(name), id);
    }
    if (m_device->count() > 0) {
        m_device->setCurrentIndex(0);
        const DWORD stored = ReadSettingDword(kDeviceSetting, 0);
        // A row past the end, such as 2 when only two devices are listed, leaves the first one
        // selected.
        if (stored < DWORD(m_device->count()))
            m_device->setCurrentIndex(int(stored));
    }
    // Fills the format box, which must happen before the stored format can be looked up in it.
    OnDeviceChange();
    // The stored format is an id (shared with the file export); one the box does not list
    // gives the first entry.
    const int storedFormat = m_format->findData(int(ReadSettingDword(kFormatSetting, 0)));
    if (m_format->count() > 0) {
        m_format->setCurrentIndex(storedFormat >= 0 ? storedFormat : 0);
        OnFormatChange();
    }

    // The activated signal comes only from the user's choice, not from setCurrentIndex, which is
    // why the code above calls the handlers itself.
    connect(m_device, &QComboBox::activated, this, [this](int) { OnDeviceChange(); });
    connect(m_format, &QComboBox::activated, this, [this](int) { OnFormatChange(); });
}

CExpToDevOptionsDlg::~CExpToDevOptionsDlg() = default;

int CExpToDevOptionsDlg::DoModal()
{
    return exec() == QDialog::Accepted ? 1 : 2;
}

void CExpToDevOptionsDlg::OnDeviceChange()
{
    m_format->clear();
    m_format->setEnabled(false);
    const int deviceId = m_device->currentIndex() >= 0 ? m_device->currentData().toInt() : 0;
    // Only ids with the kPortableDevice bit get formats; for others the box stays empty and
    // disabled.
    if ((deviceId & kPortableDevice) != 0 && m_player) {
        for (int i = 0;; ++i) {
            int formatId = 0;
            CCVString name;
            if (FAILED(m_player->GetExportFormat(kDeviceFormatType, i, &formatId, &name, nullptr)))
                break;
            m_format->addItem(ToQString(name), formatId);
        }
        if (m_format->count() > 0)
            m_format->setCurrentIndex(0);
        // A single format is shown but leaves nothing to choose.
        m_format->setEnabled(m_format->count() > 1);
    }
    OnFormatChange();
}

void CExpToDevOptionsDlg::OnFormatChange()
{
    m_formatId = m_format->currentIndex() >= 0 ? m_format->currentData().toInt() : 0;
    // Reset first, so the rate of the previous format does not linger when the id is not found or
    // its rate is not positive.
    m_bitRate = kDefaultBitRate;
    for (int i = 0; m_player && m_format->currentIndex() >= 0; ++i) {
        int id = 0;
        int bitRate = 0;
        if (FAILED(m_player->GetExportFormat(kDeviceFormatType, i, &id, nullptr, &bitRate)))
            break;
        if (id == m_formatId) {
            // Checked before the cast, since a negative rate would become a huge unsigned one.
            if (bitRate > 0)
                m_bitRate = ULONG(bitRate);
            break;
        }
    }
}

void CExpToDevOptionsDlg::accept()
{
    if (m_device->currentIndex() >= 0) {
        m_deviceId = m_device->currentData().toInt();
        (void)WriteSettingDword(kDeviceSetting, DWORD(m_device->currentIndex()));
    }
    // With an empty format box the stored format is left alone, so it is still there when a
    // portable device is chosen again.
    if (m_format->currentIndex() >= 0) {
        m_formatId = m_format->currentData().toInt();
        (void)WriteSettingDword(kFormatSetting, DWORD(m_formatId));
    }
    // Unlike device and format, both texts are written even when empty, so clearing a field lasts.
    // The members own the text that the utf16 pointers below refer to.
    m_artist = m_artistEdit->text();
    m_title = m_titleEdit->text();
    (void)WriteSettingString(kArtistSetting, reinterpret_cast<const WCHAR*>(m_artist.utf16()));
    (void)WriteSettingString(kTitleSetting, reinterpret_cast<const WCHAR*>(m_title.utf16()));
    QDialog::accept();
}
