// "Publish Settings", the last page of the podcast publishing wizard: the web site, the staging
// folder the show is rendered into, the names of the audio, feed and page files, the audio
// format, and whether the show is uploaded by FTP (with the account, edited on the FTP page
// that "Configure..." opens through the dialog seam as kDialogPublishFtp).
//
// The fields are exchanged with the controls when the page opens and when it is left with
// "Next >" or "< Back"; Cancel leaves them as they were. The FTP account changes only when the
// FTP page ends with OK. Results: 1 "Next >", 41103 "< Back", 2 Cancel.
//
// The format box lists the engine player's formats of export type 3 (MP3), each with its format
// id; the stored id selects its entry, and an id that is not listed selects the first entry (so
// that the box always shows the format the show will be rendered in). Without the player the
// box stays empty and the stored id is kept.
//
// Threads: the UI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include "WinTypes.h"

class IDialogFactory;
class IUnknown;
class IUrlOpener;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CPublishPublishingDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdTemplate = 439, kIdWebSite = 1153, kIdStagingFolder = 1150, kIdBrowse = 1140,
                 kIdAudioFile = 1151, kIdFormat = 1166, kIdFeedFile = 1152, kIdPageFile = 1159,
                 kIdAutoUpload = 1157, kIdFtpServer = 1154, kIdConfigure = 1158 };
    // The export type whose formats the box lists.
    static constexpr int kExportTypeMp3 = 3;

    // engine (may be null) is asked for the player when the page opens. dialogs runs the FTP
    // page and the folder browser; dialogs and urls must outlive the page.
    CPublishPublishingDlg(IUnknown* engine, IDialogFactory& dialogs, IUrlOpener& urls, QWidget* parent = nullptr);

    int DoModal();
    // Cancel, Escape and the close box end the page with 2.
    void reject() override;
    void OnInitDialog();
    // Runs the FTP page and shows its server afterwards.
    void OnConfigure();
    // The automatic-upload box was clicked.
    void OnAutoUpload();
    void OnBrowse();

    QString m_webUrl;
    QString m_stagingFolder;
    QString m_audioFileName;
    QString m_feedFileName;
    QString m_pageFileName;
    BOOL m_autoUpload = FALSE;
    int m_formatId = 0;
    // The FTP page's fields.
    QString m_ftpServer;
    QString m_ftpFolder;
    QString m_ftpUser;
    QString m_ftpPassword;

private:
    void FillFormats();
    void ShowServer();
    void EnableUpload(bool enable);
    void Leave(int result);

    IUnknown* m_engine;
    IDialogFactory& m_dialogs;
    IUrlOpener& m_urls;
    QLineEdit* m_webSiteEdit;
    QLineEdit* m_stagingEdit;
    QLineEdit* m_audioEdit;
    QComboBox* m_formatBox;
    QLineEdit* m_feedEdit;
    QLineEdit* m_pageEdit;
    QCheckBox* m_autoUploadBox;
    QLabel* m_serverLabel;
    QPushButton* m_configure;
};
