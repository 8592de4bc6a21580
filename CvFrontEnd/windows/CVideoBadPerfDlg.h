// "Poor video performance quality": suggests the video support page. The opener reads the
// box whichever button closed the dialog.
#pragma once

#include <QDialog>

#include "WinTypes.h"

class QCheckBox;

class CVideoBadPerfDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdDontShowAgain = 1236 };
    explicit CVideoBadPerfDlg(QWidget* parent = nullptr);

    // The box as it was when OK or Cancel closed the dialog.
    BOOL m_dontShowAgain = FALSE;

    void done(int result) override;

private:
    QCheckBox* m_box;
};
