/*
 * Answers the program's prompts in two ways: one class opens real Qt dialogs and blocks until the
 * user closes them, the other logs each request and takes its answer from a queued script. Both
 * fall back to the cancelling answer: Cancel, an empty file list or Rejected.
 */
#include "UiPrompts.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

PromptAnswer QtUiPrompts::MessageBox(QWidget* parent, const QString& text, const QString& caption, PromptButtons buttons,
                                     PromptIcon icon)
{
    QMessageBox box(parent);
    box.setText(text);
    box.setWindowTitle(caption);
    box.setTextFormat(Qt::PlainText);  // user texts (file names, tags) are never markup
    switch (icon) {
    case PromptIcon::Information: box.setIcon(QMessageBox::Information); break;
    case PromptIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case PromptIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case PromptIcon::Question: box.setIcon(QMessageBox::Question); break;
    case PromptIcon::None: break;
    }
    QMessageBox::StandardButtons standard;
    switch (buttons) {
    case PromptButtons::Ok: standard = QMessageBox::Ok; break;
    case PromptButtons::OkCancel: standard = QMessageBox::Ok | QMessageBox::Cancel; break;
    case PromptButtons::YesNo: standard = QMessageBox::Yes | QMessageBox::No; break;
    case PromptButtons::YesNoCancel: standard = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
    case PromptButtons::RetryCancel: standard = QMessageBox::Retry | QMessageBox::Cancel; break;
    }
    box.setStandardButtons(standard);
    switch (box.exec()) {
    case QMessageBox::Ok: return PromptAnswer::Ok;
    case QMessageBox::Yes: return PromptAnswer::Yes;
    case QMessageBox::No: return PromptAnswer::No;
    case QMessageBox::Retry: return PromptAnswer::Retry;
    // Every result without a case of its own, Cancel included, comes back as Cancel.
    default: return PromptAnswer::Cancel;
    }
}

QStringList QtUiPrompts::FileDialog(QWidget* parent, const FileDialogRequest& request)
{
    QFileDialog dialog(parent, request.title, request.folder, request.filter);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving must accept a name that doesn't exist yet, so request.multiple counts only when
    // opening.
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : (request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile));
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

int QtUiPrompts::RunModal(QDialog* dialog)
{
    // A null dialog counts as rejected, without running anything.
    return dialog ? dialog->exec() : QDialog::Rejected;
}

// Takes the front answer only if it has the type asked for. With a file list in front, a message
// box gets Cancel, the miss is counted and the list stays, so answers of other types behind it
// wait until a file dialog takes it.
template <typename T>
T ScriptedUiPrompts::Next(T fallback)
{
    if (!m_script.empty() && std::holds_alternative<T>(m_script.front())) {
        // Copied out first, as pop_front destroys the entry.
        T answer = std::get<T>(m_script.front());
        m_script.pop_front();
        return answer;
    }
    ++m_unexpected;
    return fallback;
}

PromptAnswer ScriptedUiPrompts::MessageBox(QWidget*, const QString& text, const QString&, PromptButtons, PromptIcon)
{
    // Logged before the answer is looked up, so unscripted prompts show up too.
    m_log << QStringLiteral("message: ") + text;
    return Next<PromptAnswer>(PromptAnswer::Cancel);
}

QStringList ScriptedUiPrompts::FileDialog(QWidget*, const FileDialogRequest& request)
{
    m_log << QStringLiteral("file: ") + request.title;
    return Next<QStringList>(QStringList());
}

int ScriptedUiPrompts::RunModal(QDialog* dialog)
{
    m_log << QStringLiteral("modal: ") + (dialog ? dialog->windowTitle() : QString());
    return Next<int>(QDialog::Rejected);
}
