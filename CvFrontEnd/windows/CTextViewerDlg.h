// The program's own text viewer: a read-only window on a text file of the program folder
// (the licence), so that such files never go to the desktop's shell to be opened.
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;

class CTextViewerDlg final : public QDialog {
    Q_OBJECT
public:
    // Files larger than this are not shown: the viewer is for the program's short texts.
    static constexpr qint64 kMaxBytes = 1024 * 1024;

    explicit CTextViewerDlg(QWidget* parent = nullptr);
    // Reads path as UTF-8 (bad sequences shown as replacement characters). false when the
    // file cannot be read or is larger than kMaxBytes; the viewer is then empty.
    bool Load(const QString& path);
    QString Text() const;

private:
    QPlainTextEdit* m_text;
};
