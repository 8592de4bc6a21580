// The uploader program: reads its settings, checks the dump path it was given and runs the
// dialog until the user sends the report or closes it.
//
// The dump path is the first argument alone (a path with blanks arrives as one argument; any
// further arguments are ignored). The program writes no files and always ends with 0.
#pragma once

#include <string>

class ICredentialStore;
class ICrashPostPrompt;

class CCrashPostApp {
public:
    // Both are borrowed and must outlive Run.
    CCrashPostApp(ICredentialStore* credentials, ICrashPostPrompt* prompt);

    // The dump path of a command line: argv[1], or "" when there is none.
    static std::string DumpPathOf(int argc, char** argv);
    // Runs the dialog modally (a QApplication must exist); the program's exit code.
    int Run(int argc, char** argv);

private:
    ICredentialStore* m_credentials;
    ICrashPostPrompt* m_prompt;
};
