// The playlist's save dialog: a save file dialog (asks before overwriting) with the choice
// of copying the playlist's music files into the folder the playlist is saved in.
#pragma once

#include <QDialog>
#include <QString>

#include "WinTypes.h"

class QCheckBox;
class QFileDialog;

class CPlaylistSaveAsDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdCopyMusicFiles = 1191 };

    // filter: Qt's form ("Playlists (*.cvp);;Text (*.txt)"); extension: added to a name
    // typed without one.
    CPlaylistSaveAsDlg(const QString& title, const QString& filter, const QString& extension,
                       QWidget* parent = nullptr);

    QFileDialog* FileDialog() const { return m_files; }

    // After IDOK: the chosen file and the copy choice.
    QString m_path;
    BOOL m_copyMusicFiles = FALSE;

private:
    void OnFileChosen(const QString& path);

    QFileDialog* m_files;
    QCheckBox* m_copy;
};
