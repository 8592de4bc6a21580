// "Clean Up Library": asks before the library drops every item whose music file can no longer
// be found. OK starts the clean-up (the caller does it); the music files are never touched.
#pragma once

#include <QDialog>

class CCatCleanUpDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kDialogId = 402 };
    explicit CCatCleanUpDlg(QWidget* parent = nullptr);
};
