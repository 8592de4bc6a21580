// The uploader's message boxes, behind a seam so that tests answer them without a nested event
// loop: a message with an OK button, modal to parent (which may be hidden or NULL).
#pragma once

class QString;
class QWidget;

enum class CRASHPOST_MESSAGE {
    Information, // success, nothing sent
    Failure,     // the upload failed
    About,       // the program's name and version
};

class ICrashPostPrompt {
public:
    virtual ~ICrashPostPrompt() = default;
    // Returns once the user has closed the message.
    virtual void ShowMessage(QWidget* parent, CRASHPOST_MESSAGE kind, const QString& title, const QString& text) = 0;
};

// The real prompt: QMessageBox.
class CMessageBoxPrompt final : public ICrashPostPrompt {
public:
    void ShowMessage(QWidget* parent, CRASHPOST_MESSAGE kind, const QString& title, const QString& text) override;
};
