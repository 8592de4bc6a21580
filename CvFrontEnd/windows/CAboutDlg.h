// The about box: the program's version and the licence.
#pragma once

#include <QDialog>
#include <QString>

#include "WinTypes.h"

class IUiPrompts;
class QLabel;

class CAboutDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdVersion = 1111, kIdLicense = 40031 };

    // programFolder: where "license.txt" lies. The version line is the build's version.
    CAboutDlg(const QString& programFolder, IUiPrompts& prompts, QWidget* parent = nullptr);

    // The version line for a version resource's two words (major.minor in high, build.revision
    // in low).
    static QString VersionLine(DWORD high, DWORD low);
    // Shows "license.txt" of the program folder in the text viewer; a file that cannot be read
    // is reported instead.
    void OnLicense();

private:
    QString m_programFolder;
    IUiPrompts& m_prompts;
    QLabel* m_version;
};
