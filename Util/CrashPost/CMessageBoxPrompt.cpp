/*
 * Shows one modal message box with an OK button and an icon chosen by the kind of message. exec()
 * runs a nested event loop, so timers still fire until the user closes the box.
 */
#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "ICrashPostPrompt.h"

void CMessageBoxPrompt::ShowMessage(QWidget* parent, CRASHPOST_MESSAGE kind, const QString& title,
                                    const QString& text)
{
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    switch (kind) {
    case CRASHPOST_MESSAGE::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case CRASHPOST_MESSAGE::Failure:
        box.setIcon(QMessageBox::Warning);
        break;
    case CRASHPOST_MESSAGE::About:
        box.setIconPixmap(QApplication::windowIcon().pixmap(48, 48));
        break;
    }
    box.exec();
}
