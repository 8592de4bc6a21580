/*
 * Joins the command line, the settings and the dialog: Run reads the configuration afresh, then
 * blocks in exec, whose result is dropped, so sent and cancelled look alike.
 */
#include "CCrashPostApp.h"

#include "CCrashPostDlg.h"
#include "CrashPostConfig.h"

CCrashPostApp::CCrashPostApp(ICredentialStore* credentials, ICrashPostPrompt* prompt)
    : m_credentials(credentials), m_prompt(prompt)
{
}

std::string CCrashPostApp::DumpPathOf(int argc, char** argv)
{
    return argc >= 2 && argv != nullptr && argv[1] != nullptr ? std::string(argv[1]) : std::string();
}

int CCrashPostApp::Run(int argc, char** argv)
{
    CCrashPostDlg dialog(ReadCrashPostConfig(), DumpPathOf(argc, argv), m_credentials, m_prompt);
    dialog.exec();
    return 0;
}
