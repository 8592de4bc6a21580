// The question before a large addition to the playlist, with a box that stops it for good.
#pragma once

#include <QDialog>

#include "WinTypes.h"

class QCheckBox;

class CPlaylistSizeWarnDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdDontShowAgain = 1128 };
    explicit CPlaylistSizeWarnDlg(QWidget* parent = nullptr);

    // The box's state, read on OK.
    BOOL m_dontShowAgain = FALSE;

private:
    QCheckBox* m_box;
};
