// "Advanced CD Create Options": the writer's speed, test write and temporary folder, read
// from and written back to the CD writer (which keeps them in its own settings).
#pragma once

#include <QDialog>

#include "CSmartPtr.h"
#include "IBurnCdr.h"

class IDialogFactory;
class QCheckBox;
class QComboBox;
class QLineEdit;

class CCdrWriteAdvDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdSpeed = 1031, kIdTestWrite = 1020, kIdTempFolder = 1030, kIdBrowse = 40010, kIdTemplate = 407 };
    // The writer's test-write flag makes every burn a simulation; the box says so plainly.
    static constexpr const char16_t* kTestWriteText = u"Test write only (nothing is written to the disc)";

    CCdrWriteAdvDlg(IBurnCdr* burner, IDialogFactory& dialogs, QWidget* parent = nullptr);
    ~CCdrWriteAdvDlg() override;

    int DoModal();
    void accept() override;
    void OnBrowse();

private:
    CSmartPtr<IBurnCdr> m_burner;
    IDialogFactory& m_dialogs;
    QComboBox* m_speed;
    QCheckBox* m_testWrite;
    QLineEdit* m_folder;
};
