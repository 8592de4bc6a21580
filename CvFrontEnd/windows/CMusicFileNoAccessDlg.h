// "Unable to modify files": lists the music files whose tags could not be written. "Retry"
// ends the dialog with kIdRetry; OK (with "Don't try to update these files again." ticked)
// tells the caller to give those changes up.
#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;

class CMusicFileNoAccessDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdList = 1039, kIdRetry = 40072, kIdDontTryAgain = 1035 };
    // paths: shown in list order.
    explicit CMusicFileNoAccessDlg(const QStringList& paths, QWidget* parent = nullptr);

    // Read on OK.
    bool m_dontTryAgain = false;

    void accept() override;

private:
    QCheckBox* m_box;
};
