// Removes one engine installation's per-user files: always its working files, and, when the
// user answers Yes, its personal settings (library, MIDI settings, analysis caches, settings
// keys). Nothing is reported: a file that cannot be deleted or a folder that is not empty is
// left as it is and the next step runs.
//
// Folders: data in $XDG_DATA_HOME/Corvantide Technology/<engine>/ (the base folder), settings
// keys under $XDG_CONFIG_HOME/Corvantide Technology/. Files are deleted by pattern in one
// folder only: a link is removed itself (its target stays), subfolders are never entered and a
// folder is removed only when it is empty. The settings keys of the engine and the
// application are removed whole (they hold only the settings store's own files).
//
// An engine or application name that is not a single folder name deletes nothing at all.
#pragma once

#include <string>

#include "UninstallOptions.h"

// The question to the user, behind a seam so that tests answer it.
class IUninstallPrompt {
public:
    virtual ~IUninstallPrompt() = default;
    // TRUE for Yes. Blocks until answered.
    virtual bool AskYesNo(const std::u16string& title, const std::u16string& question) = 0;
};

class CUninstaller {
public:
    // prompt is borrowed; NULL answers No without asking.
    explicit CUninstaller(IUninstallPrompt* prompt) : m_prompt(prompt) {}

    // The whole run: working files, the question, the personal settings on Yes. Always 0.
    int Run(const UNINSTALL_OPTIONS& options);

    void RemoveWorkingFiles(const std::string& baseFolder);
    void RemovePersonalSettings(const UNINSTALL_OPTIONS& options, const std::string& baseFolder);

private:
    IUninstallPrompt* m_prompt;
};

// Deletes the files matching pattern in folder until one cannot be deleted (then stops). A
// matching link is removed, not its target; subfolders are skipped.
void DeleteMatchingFiles(const std::string& folder, const std::u16string& pattern);
// Removes folder when it is an empty folder (not a link); anything else is left.
void RemoveFolderIfEmpty(const std::string& folder);
