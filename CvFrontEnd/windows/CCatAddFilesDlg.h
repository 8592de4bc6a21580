// "Add Music Files To The Library": how to add music, one choice of three. The folder choice
// is set when the dialog opens, so a plain OK adds a folder.
#pragma once

#include <QDialog>

class QRadioButton;

class CCatAddFilesDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdSingleFile = 1002, kIdFolder = 1001, kIdMonitor = 1003 };
    explicit CCatAddFilesDlg(QWidget* parent = nullptr);

    // Read on OK; exactly one is set after OK.
    bool m_addFile = false;
    bool m_addFolder = false;
    bool m_monitorFolders = false;

    void accept() override;

private:
    QRadioButton* m_file;
    QRadioButton* m_folder;
    QRadioButton* m_monitor;
};
