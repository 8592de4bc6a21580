// Turns SIGTERM (and SIGINT) into a close request on the UI thread: the handler only writes
// one byte into a pipe (async-signal-safe); a socket notifier on the UI thread reads it and
// calls the close function, which closes the frame the way its close button does.
//
// One per process; the previous handlers are restored when it is destroyed.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class TerminationRequest final : public QObject {
    Q_OBJECT
public:
    explicit TerminationRequest(std::function<void()> close, QObject* parent = nullptr);
    ~TerminationRequest() override;
    // False when the pipe could not be made (the signals then keep their default action).
    bool IsInstalled() const { return m_installed; }

signals:
    void requested();

private:
    void OnReadable();

    std::function<void()> m_close;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_installed = false;
};
