/*
 * Shows the uninstaller's question as a modal Qt message box; a QApplication must exist before
 * AskYesNo runs.
 */
#include "CMessageBoxYesNoPrompt.h"

#include <QMessageBox>
#include <QString>
#include <cstdlib>

namespace {

QString ToQString(const std::u16string& text)
{
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to an empty text counts as not set.
    return value != nullptr && *value != '\0';
}

} // namespace

bool CMessageBoxYesNoPrompt::AskYesNo(const std::u16string& title, const std::u16string& question)
{
    QMessageBox box(QMessageBox::Question, ToQString(title), ToQString(question), QMessageBox::Yes | QMessageBox::No);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Enter pressed without reading keeps the personal settings.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool CanShowWindows()
{
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
}
