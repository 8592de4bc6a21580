/*
 * Embeds Qt's own file dialog in a larger dialog and keeps it in step with the extra controls for
 * format, size estimate and splitting. The caller sets the presets, then calls BuildFilter, then
 * DoModal; BuildFilter fills the type list and applies the presets through the same handlers that
 * answer the user's picks. A type change refills the formats and goes on to OnFormatChange, which
 * looks up the bit rate and refreshes the estimate. The type, format and bit rate members are
 * updated along the way, so they can change even when the dialog is cancelled.
 */
#include "CExtSaveAsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "CCvEngineMgr.h"
#include "EngineQuery.h"

using frontend::Query;
using frontend::ToQString;

namespace {
// ShowDiskSpace divides a number of bits by this. An estimate of 10485760, for example, is
// multiplied by 8 to 83886080 and shown as 10MB; a remainder is dropped.
constexpr ULONGLONG kBitsPerMebibyte = 8ull * 1024 * 1024;
}  // namespace

CExtSaveAsDlg::CExtSaveAsDlg(IUnknown* engine, QWidget* parent)
    : QDialog(parent),
      m_player(Query<IPlayer>(engine, IID_IPlayer)),
      m_mix(Query<IMixManager>(engine, IID_IMixManager))
{
    setObjectName(QString::number(kIdFileDialog));
    m_files = new QFileDialog(this, Qt::Widget);
    m_files->setObjectName(QStringLiteral("files"));
    // Must stay set: a native dialog has no child widgets, so it could be neither embedded here
    // nor searched for its name box below.
    m_files->setOption(QFileDialog::DontUseNativeDialog, true);
    m_files->setOption(QFileDialog::ReadOnly, false);
    m_files->setAcceptMode(QFileDialog::AcceptSave);
    m_files->setFileMode(QFileDialog::AnyFile);
    m_files->setSizeGripEnabled(false);
    // The file dialog makes itself a window of its own; here it is a part of this one.
    m_files->setWindowFlags(Qt::Widget);
    // The box is found by the object name Qt gives it inside its dialog, and then renamed. The
    // pointer stays null if it is not found, so each use of it is checked.
    m_nameBox = m_files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (m_nameBox)
        m_nameBox->setObjectName(QString::number(kIdFileName));

    m_diskSpace = new QLabel(QStringLiteral("Disk Space Required: X MB"), this);
    m_diskSpace->setObjectName(QString::number(kIdDiskSpace));
    m_perSongBox = new QCheckBox(QStringLiteral("Automatically create separate files for each song"), this);
    m_perSongBox->setObjectName(QString::number(kIdPerSong));
    m_atMarkersBox = new QCheckBox(QStringLiteral("Create separate track files using label markers"), this);
    m_atMarkersBox->setObjectName(QString::number(kIdAtMarkers));
    m_format = new QComboBox(this);
    m_format->setObjectName(QString::number(kIdFormat));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_files);
    auto* extra = new QGridLayout;
    extra->addWidget(new QLabel(QStringLiteral("Format:"), this), 0, 0);
    extra->addWidget(m_format, 0, 1);
    extra->addWidget(m_diskSpace, 1, 1);
    extra->addWidget(m_perSongBox, 2, 1);
    extra->addWidget(m_atMarkersBox, 3, 1);
    layout->addLayout(extra);

    connect(m_files, &QFileDialog::filterSelected, this, [this](const QString& filter) {
        // The signal carries the filter's text, so the index is found again in m_filters; two
        // types with the same text would both give the first one's index.
        const int index = int(m_filters.indexOf(filter));
        if (index >= 0)
            OnTypeChange(index);
    });
    // The embedded dialog's own Save and Cancel buttons end the whole dialog: its result is passed
    // on, and m_path is set only when a file was selected.
    connect(m_files, &QFileDialog::finished, this, [this](int result) {
        if (result == QDialog::Accepted && !m_files->selectedFiles().isEmpty()) {
            m_path = m_files->selectedFiles().constFirst();
            accept();
        } else {
            reject();
        }
    });
    // activated comes only from the user, not from changes made in code, so refilling the list
    // does not call OnFormatChange for each step; OnTypeChange and Prepare call it themselves.
    connect(m_format, &QComboBox::activated, this, [this](int) { OnFormatChange(); });
    // clicked, unlike toggled, is not sent by setChecked, so clearing the other box in
    // OnSplitClicked does not call the handler again.
    connect(m_perSongBox, &QCheckBox::clicked, this, [this] { OnSplitClicked(m_perSongBox, m_atMarkersBox); });
    connect(m_atMarkersBox, &QCheckBox::clicked, this, [this] { OnSplitClicked(m_atMarkersBox, m_perSongBox); });
}

CExtSaveAsDlg::~CExtSaveAsDlg() = default;

void CExtSaveAsDlg::ShowFiles()
{
    // A dialog embedded as a widget stays hidden with its parent unless shown itself.
    m_files->setVisible(true);
}

void CExtSaveAsDlg::BuildFilter()
{
    m_filters.clear();
    m_filterIndex = 0;
    for (int i = 0; m_player; ++i) {
        // The engine's types are read by index until a call fails. One filter is added per index,
        // so a position in m_filters is also the index that OnTypeChange hands to GetExportType.
        int typeId = 0;
        CCVString name;
        CCVString extension;
        if (FAILED(m_player->GetExportType(i, &typeId, &name, &extension)))
            break;
        const QString ext = ToQString(extension);
        m_filters.append(QStringLiteral("%1 (*.%2)").arg(ToQString(name), ext));
        if (typeId == m_typeId)
            m_filterIndex = i;
    }
    m_files->setDefaultSuffix(m_defaultExtension);
    if (!m_folder.isEmpty())
        m_files->setDirectory(m_folder);
    m_files->setNameFilters(m_filters);
    if (!m_filters.isEmpty())
        m_files->selectNameFilter(m_filters.at(m_filterIndex));
    // Selecting the filter in code does not send filterSelected, so the formats for the chosen
    // type are loaded explicitly.
    Prepare();
}

void CExtSaveAsDlg::Prepare()
{
    // OnTypeChange ends by storing the first format's id in m_formatId, so the preset must be
    // saved before the call. If the preset is -1 or not among this type's formats, the first
    // format stays chosen.
    const int presetFormat = m_formatId;
    OnTypeChange(m_filterIndex);
    if (presetFormat != -1) {
        const int entry = m_format->findData(presetFormat);
        if (entry >= 0) {
            m_format->setCurrentIndex(entry);
            OnFormatChange();
        }
    }
}

int CExtSaveAsDlg::DoModal()
{
    ShowFiles();
    // Typing goes to the name box first, as in any save dialog.
    if (m_nameBox)
        m_nameBox->setFocus();
    // 1 and 2 are the values of IDOK and IDCANCEL.
    return exec() == QDialog::Accepted ? 1 : 2;
}

void CExtSaveAsDlg::OnTypeChange(int filterIndex)
{
    m_filterIndex = filterIndex;
    // Splitting is offered only for the first type, the wave file.
    const bool splitAllowed = filterIndex == 0;
    m_perSongBox->setEnabled(splitAllowed);
    m_atMarkersBox->setEnabled(splitAllowed);

    int typeId = -1;
    // m_typeId changes only when the engine knows the index; otherwise the formats below are
    // listed for the previous type.
    if (m_player && SUCCEEDED(m_player->GetExportType(filterIndex, &typeId, nullptr, nullptr)))
        m_typeId = typeId;
    m_format->clear();
    for (int i = 0; m_player; ++i) {
        int formatId = 0;
        CCVString name;
        int bitRate = 0;
        if (FAILED(m_player->GetExportFormat(m_typeId, i, &formatId, &name, &bitRate)))
            break;
        m_format->addItem(ToQString(name), formatId);
    }
    if (m_format->count() > 0)
        m_format->setCurrentIndex(0);
    m_format->setEnabled(true);
    // Needed even when the list came out empty, as it also refreshes the estimate; the format id
    // and bit rate are then left alone.
    OnFormatChange();
}

void CExtSaveAsDlg::OnFormatChange()
{
    if (m_format->currentIndex() >= 0) {
        m_formatId = m_format->currentData().toInt();
        m_bitRate = LookUpBitRate(m_typeId, m_formatId);
    }
    ShowDiskSpace();
}

ULONG CExtSaveAsDlg::LookUpBitRate(int typeId, int formatId) const
{
    // Walks the type's formats until the id matches. An unknown id, a missing player or a rate
    // that is not positive gives 0, which ShowDiskSpace takes as no estimate.
    for (int i = 0; m_player; ++i) {
        int id = 0;
        int bitRate = 0;
        if (FAILED(m_player->GetExportFormat(typeId, i, &id, nullptr, &bitRate)))
            break;
        if (id == formatId)
            return bitRate > 0 ? ULONG(bitRate) : 0;
    }
    return 0;
}

void CExtSaveAsDlg::ShowDiskSpace()
{
    LONGLONG length = 0;
    // Without a mix length or a bit rate the label keeps the text it has.
    if (!m_mix || FAILED(m_mix->GetMixLength(&length)) || m_bitRate == 0)
        return;
    // The same 64-bit estimate as the export command's, in whole mebibytes.
    const ULONGLONG megabytes = EstimatedExportSize(length, m_bitRate) * 8 / kBitsPerMebibyte;
    m_diskSpace->setText(QStringLiteral("Estimated Disk Space Required: %1MB").arg(megabytes));
}

void CExtSaveAsDlg::OnSplitClicked(QCheckBox* clicked, QCheckBox* other)
{
    // At most one split may be on: ticking a box clears the other, while unticking leaves both
    // off.
    if (clicked->isChecked())
        other->setChecked(false);
    m_perSong = m_perSongBox->isChecked();
    m_atMarkers = m_atMarkersBox->isChecked();
    if (!m_nameBox)
        return;
    if (m_perSong || m_atMarkers) {
        // The export makes the names itself, so the box shows a fixed text and is locked against
        // typing.
        m_nameBox->setText(QString::fromUtf16(kAutomaticName));
        m_nameBox->setEnabled(false);
    } else {
        // Emptied so that the fixed text is not left behind as a file name.
        m_nameBox->clear();
        m_nameBox->setEnabled(true);
    }
}
