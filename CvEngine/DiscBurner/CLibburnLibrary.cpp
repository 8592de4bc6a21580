/*
 * Shares one running libburn between its users by counting them under g_mutex. Starting and
 * finishing happen inside the lock, so a second user cannot go on before the first has finished
 * starting it. Reading the message queue takes the same lock and needs at least one user.
 */
#include "CLibburnLibrary.h"

#include <libburn/libburn.h>

#include <mutex>

#include "ICdRecorder.h"

namespace {

std::mutex g_mutex;
int g_users = 0; // guarded by g_mutex

// Severities below this are notes and hints, not failures.
char kQueueSeverity[] = "SORRY";
char kPrintSeverity[] = "NEVER";
char kPrintPrefix[] = "DiscBurner: ";

} // namespace

int CLibburnLibrary::Acquire()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_users == 0) {
        // A failed start leaves g_users at 0, so the next Acquire tries again.
        if (burn::burn_initialize() == 0)
            return kCdrErrLibraryStart;
        burn::burn_msgs_set_severities(kQueueSeverity, kPrintSeverity, kPrintPrefix);
    }
    ++g_users;
    return 0;
}

void CLibburnLibrary::Release()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_users == 0)
        return;
    if (--g_users == 0)
        burn::burn_finish();
}

int CLibburnLibrary::GetUsers()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_users;
}

bool CLibburnLibrary::IsStarted()
{
    return GetUsers() > 0;
}

int CLibburnLibrary::TakeErrorCode(int fallback)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_users == 0)
        return fallback;
    int code = fallback;
    int worst = -1;
    // Runs until no message is left, so old failures are not blamed on a later call.
    for (;;) {
        int errorCode = 0, osErrno = 0;
        char text[BURN_MSGS_MESSAGE_LEN];
        char severity[80];
        char minimum[] = "SORRY";
        if (burn::burn_msgs_obtain(minimum, &errorCode, text, &osErrno, severity) != 1)
            break;
        int rank = 0;
        if (burn::burn_text_to_sev(severity, &rank, 0) > 0 && rank > worst) {
            worst = rank;
            code = errorCode;
        }
    }
    return code;
}
