// "Save Tweak As...": asks for a tweak name. The name starts as the one last used in this
// process and is kept for the next use whether the dialog was confirmed or not.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

class CTrackPresetSaveAsDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdName = 1056 };
    explicit CTrackPresetSaveAsDlg(QWidget* parent = nullptr);
    ~CTrackPresetSaveAsDlg() override;

    int DoModal();
    // The name after IDOK.
    QString m_name;

private:
    QLineEdit* m_edit;
};
