// "Library Delete Options": whether deleting items from the library also deletes their music
// files, and whether to ask again. The caller presets the options from its stored choice and
// reads them after OK.
#pragma once

#include <QDialog>

class QCheckBox;
class QRadioButton;

class CCatItemDelDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdKeepFile = 1025, kIdDeleteFile = 1024, kIdDontAsk = 1026 };
    explicit CCatItemDelDlg(QWidget* parent = nullptr);

    // The delete option takes the stored choice, the keep option its opposite.
    void Preset(bool deleteFile);

    // Read on OK.
    bool m_keepFile = false;
    bool m_deleteFile = false;
    bool m_dontAsk = false;

    void accept() override;

private:
    QRadioButton* m_keep;
    QRadioButton* m_delete;
    QCheckBox* m_again;
};
