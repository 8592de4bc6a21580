// "Import songs from iTunes": the whole iTunes library, or one of its playlists, optionally
// with a category per iTunes playlist. The dialog only collects the choice; RunImport starts
// the library's import with it.
#pragma once

#include <QDialog>
#include <QString>

#include "WinTypes.h"

class ICatalog;
class IProgressStatus;
class QCheckBox;
class QComboBox;
class QRadioButton;

class ImportFromiTunes final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdAll = 1240, kIdPlaylist = 1241, kIdPlaylists = 1242, kIdCategories = 1244 };

    // Fills the playlist box from catalog's iTunes playlists (empty when iTunes cannot be
    // reached or catalog is null), first entry selected, "all" chosen.
    explicit ImportFromiTunes(ICatalog* catalog, QWidget* parent = nullptr);

    // The playlist box is usable only while "from an iTunes playlist" is chosen.
    void UpdateControls();
    // Reads the choice into m_playlistName and m_createCategories and closes with IDOK.
    void OnOK();

    // Starts the import of the choice; the progress object (an added reference, null when
    // the import did not start) is the caller's to show and release.
    static HRESULT RunImport(ICatalog& catalog, const QString& playlistName, BOOL createCategories,
                             IProgressStatus** progress);

    // Empty: the whole iTunes library.
    QString m_playlistName;
    BOOL m_createCategories = FALSE;

private:
    QRadioButton* m_all;
    QRadioButton* m_playlist;
    QComboBox* m_playlists;
    QCheckBox* m_categories;
};
