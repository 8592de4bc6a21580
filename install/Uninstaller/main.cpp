// Uninstaller: removes the per-user files of one engine installation; always exits with 0.
#include <QApplication>
#include <memory>

#include "CMessageBoxYesNoPrompt.h"
#include "CUninstaller.h"
#include "UninstallOptions.h"

int main(int argc, char** argv)
{
    const UNINSTALL_OPTIONS options = ParseUninstallCommandLine(JoinArguments(argc, argv));
    std::unique_ptr<QApplication> application;
    std::unique_ptr<CMessageBoxYesNoPrompt> prompt;
    if (CanShowWindows()) {
        // Made only when a window can be shown, because Qt ends the process when it cannot start a
        // platform.
        application = std::make_unique<QApplication>(argc, argv);
        prompt = std::make_unique<CMessageBoxYesNoPrompt>();
    }
    // Without windows the prompt is null, which counts as No.
    CUninstaller uninstaller(prompt.get());
    (void)uninstaller.Run(options);
    return 0;
}
