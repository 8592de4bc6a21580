// Questions the front end asks the user: message boxes, file dialogs and modal dialogs. The
// windows ask through this interface; QtUiPrompts shows the real dialogs and ScriptedUiPrompts
// answers from a script and logs every question, for tests.
#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <variant>

class QDialog;
class QWidget;

// Buttons and answers, with the values of the classic message box results.
enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class PromptAnswer { Ok = 1, Cancel = 2, Retry = 4, Yes = 6, No = 7 };
enum class PromptIcon { None, Information, Warning, Error, Question };

struct FileDialogRequest {
    QString title;
    QString folder;
    QString fileName;
    QString filter;  // "Mixes (*.mix);;All files (*)"
    bool save = false;
    bool multiple = false;
};

class IUiPrompts {
public:
    virtual ~IUiPrompts() = default;
    virtual PromptAnswer MessageBox(QWidget* parent, const QString& text, const QString& caption, PromptButtons buttons,
                                    PromptIcon icon) = 0;
    // The chosen files; empty when the user cancelled.
    virtual QStringList FileDialog(QWidget* parent, const FileDialogRequest& request) = 0;
    // Runs a dialog modally; its result code.
    virtual int RunModal(QDialog* dialog) = 0;
};

class QtUiPrompts final : public IUiPrompts {
public:
    PromptAnswer MessageBox(QWidget* parent, const QString& text, const QString& caption, PromptButtons buttons,
                            PromptIcon icon) override;
    QStringList FileDialog(QWidget* parent, const FileDialogRequest& request) override;
    int RunModal(QDialog* dialog) override;
};

// Answers questions from a script, in order; a question without a scripted answer is answered
// with Cancel (or nothing chosen, or a rejected dialog) and counted as unexpected.
class ScriptedUiPrompts final : public IUiPrompts {
public:
    using Answer = std::variant<PromptAnswer, QStringList, int>;
    void Script(Answer answer) { m_script.push_back(std::move(answer)); }

    PromptAnswer MessageBox(QWidget* parent, const QString& text, const QString& caption, PromptButtons buttons,
                            PromptIcon icon) override;
    QStringList FileDialog(QWidget* parent, const FileDialogRequest& request) override;
    int RunModal(QDialog* dialog) override;

    // One line per question: "message: <text>", "file: <title>", "modal: <window title>".
    const QStringList& Log() const { return m_log; }
    int Unexpected() const { return m_unexpected; }
    bool ScriptDone() const { return m_script.empty(); }

private:
    template <typename T>
    T Next(T fallback);

    std::deque<Answer> m_script;
    QStringList m_log;
    int m_unexpected = 0;
};
