// "Unable to Find File": asks what to do about a music file that is not at its path: skip it
// or point to its new location, and whether to do the same for the rest of the batch.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;

class CCatFileError final : public QDialog {
    Q_OBJECT
public:
    enum : int {
        kIdPath = 1040,
        kIdSecondLine = 1041,
        kIdSkip = 1094,
        kIdBrowse = 1097,
        kIdAgain = 1088,
    };
    // path: the missing file, shown as the first line.
    explicit CCatFileError(const QString& path, QWidget* parent = nullptr);

    // The option button clicked last ("Skip this file" when none was).
    int m_option = kIdSkip;
    // "Do this again next time", read on OK.
    bool m_again = false;

    void accept() override;

private:
    QCheckBox* m_againBox;
};
