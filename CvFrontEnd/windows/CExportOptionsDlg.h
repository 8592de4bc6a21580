// "Export Options": whether the export button renders the mix into files or onto a portable
// player. The choice is kept as "Export To File".
#pragma once

#include <QDialog>

class QRadioButton;

class CExportOptionsDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdToFile = 1126, kIdToDevice = 1127, kIdTemplate = 427 };
    explicit CExportOptionsDlg(QWidget* parent = nullptr);

    int DoModal();
    void accept() override;

    // Results after IDOK.
    bool m_toFile = true;
    bool m_toDevice = false;

private:
    QRadioButton* m_file;
    QRadioButton* m_device;
};
