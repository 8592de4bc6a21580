// The uninstaller's real question: a topmost message box with the question icon and Yes and No.
#pragma once

#include "CUninstaller.h"

class CMessageBoxYesNoPrompt final : public IUninstallPrompt {
public:
    bool AskYesNo(const std::u16string& title, const std::u16string& question) override;
};

// TRUE when a window can be shown: a display server is named, or Qt is told which platform
// to use. Without one nothing is asked (and the personal settings stay).
bool CanShowWindows();
