// The file export's save dialog: a file dialog in save mode whose file types are the engine's
// export types, with the type's formats, the estimated disk space of the mix in the chosen
// format and the choice to split the export into one file per song or at label markers.
// Types, formats and bit rates come from the engine's IPlayer, the mix length from its
// IMixManager; without them the lists stay empty.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "CSmartPtr.h"
#include "IMixManager.h"
#include "IPlayer.h"
#include "WinTypes.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;

class CExtSaveAsDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int {
        kIdDiskSpace = 1117,
        kIdPerSong = 1118,
        kIdAtMarkers = 1120,
        kIdFormat = 1121,
        kIdFileName = 1148,
        kIdFileDialog = 424,
    };
    // The name box's text while the file names are made by the export.
    static constexpr const char16_t* kAutomaticName = u"automatically created";

    explicit CExtSaveAsDlg(IUnknown* engine, QWidget* parent = nullptr);
    ~CExtSaveAsDlg() override;

    // Presets, set before BuildFilter: the type and format ids (-1 none), the default extension.
    int m_typeId = -1;
    int m_formatId = -1;
    QString m_defaultExtension = QStringLiteral("wav");
    QString m_folder;
    // Results after IDOK (the ids, the chosen format's bit rate in bit/s, the split choices).
    ULONG m_bitRate = 0;
    bool m_perSong = false;
    bool m_atMarkers = false;
    QString m_path;

    // Lists the engine's export types as the file types; the preset type's entry is chosen
    // (the first when that type is gone).
    void BuildFilter();
    int DoModal();

    // The file types as listed and the index of the current one.
    const QStringList& Filters() const { return m_filters; }
    int FilterIndex() const { return m_filterIndex; }
    // What the type list's selection does: splits only for the first type, the type's formats.
    void OnTypeChange(int filterIndex);
    void OnFormatChange();
    QFileDialog* FileDialog() const { return m_files; }
    // The file part of the dialog, shown before the dialog runs.
    void ShowFiles();

private:
    void ShowDiskSpace();
    void OnSplitClicked(QCheckBox* clicked, QCheckBox* other);
    ULONG LookUpBitRate(int typeId, int formatId) const;
    void Prepare();

    CSmartPtr<IPlayer> m_player;
    CSmartPtr<IMixManager> m_mix;
    QStringList m_filters;
    int m_filterIndex = 0;
    QFileDialog* m_files;
    QLineEdit* m_nameBox = nullptr;
    QLabel* m_diskSpace;
    QCheckBox* m_perSongBox;
    QCheckBox* m_atMarkersBox;
    QComboBox* m_format;
};
