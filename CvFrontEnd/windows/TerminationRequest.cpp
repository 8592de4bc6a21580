/*
 * The constructor makes a non-blocking socket pair and one handler for both signals; a signal's
 * byte goes in at s_fds[0], and OnReadable drains s_fds[1] before it emits and calls the close
 * function.
 */
#include "TerminationRequest.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

int s_fds[2] = {-1, -1};
struct sigaction s_oldTerm;
struct sigaction s_oldInt;

void OnSignal(int)
{
    // write may change errno under the code that the signal interrupted.
    const int saved = errno;
    const char byte = 1;
    (void)!write(s_fds[0], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationRequest::TerminationRequest(std::function<void()> close, QObject* parent)
    : QObject(parent), m_close(std::move(close))
{
    // An open pair belongs to another instance; this one then stays uninstalled, and its
    // destructor leaves the pair alone.
    if (s_fds[0] >= 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s_fds) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(s_fds[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationRequest::OnReadable);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &s_oldTerm);
    sigaction(SIGINT, &action, &s_oldInt);
    m_installed = true;
}

TerminationRequest::~TerminationRequest()
{
    if (!m_installed)
        return;
    // Handlers go back first, so that later signals do not write to closed descriptors.
    sigaction(SIGTERM, &s_oldTerm, nullptr);
    sigaction(SIGINT, &s_oldInt, nullptr);
    m_notifier.reset();
    close(s_fds[0]);
    close(s_fds[1]);
    s_fds[0] = s_fds[1] = -1;
}

void TerminationRequest::OnReadable()
{
    char bytes[16];
    // Reads until the socket is empty, so signals that pile up make one request.
    while (read(s_fds[1], bytes, sizeof(bytes)) > 0) {
    }
    emit requested();
    if (m_close)
        m_close();
}
