// CrashPost: sends a crash dump to the crash-report server.
#include <QApplication>

#include "CCrashPostApp.h"
#include "CKeyringCredentialStore.h"
#include "CSecretStore.h"
#include "ICrashPostPrompt.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("CrashPost"));
    // The upload password is the one the program keeps in the desktop's secret service.
    CSecretStore secrets;
    CKeyringCredentialStore credentials(&secrets);
    CMessageBoxPrompt prompt;
    CCrashPostApp app(&credentials, &prompt);
    return app.Run(argc, argv);
}
