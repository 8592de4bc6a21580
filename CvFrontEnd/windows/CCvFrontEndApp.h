// The main program's application object. InitInstance prepares the process (names, settings
// key, recent list, skin), makes and shows the frame window, chooses the first playlist (the
// command line's, the most recent one, or the last session's after a run that did not end
// cleanly) and counts the start; ExitInstance resets the count on a clean exit.
//
// The seams (frame factory, engine factory, prompts, dialogs, sounds, other-instance check)
// default to the real ones; tests replace them before InitInstance.
//
// Threads: the UI thread only.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "CRecentFileListX.h"
#include "CommandRouter.h"
#include "DialogFactory.h"
#include "IAppFrame.h"
#include "SoundPlayer.h"
#include "seams/Clock.h"
#include "seams/UiPrompts.h"
#include "seams/UrlOpener.h"

// Settings values of the application object.
inline constexpr WCHAR kStartCountSetting[] = u"Application Start Count";
inline constexpr WCHAR kWindowAttributesSetting[] = u"Window Attributes";
inline constexpr DWORD kWindowMaximised = 0x1000000;
// The settings key every engine and front-end value lives in.
inline constexpr WCHAR kSettingsProductName[] = u"Corvantide Engine Sprint 7";

// What the command line asks for.
struct FrontEndCommandLine {
    QString fileToOpen;   // empty: none
    bool showSplash = true;
    bool logging = false;
};
// Reads the arguments after the program name: an argument equal to "logfile" turns the
// engine's log on (and is no file); "-nosplash" (or "--nosplash") hides the splash; other
// arguments starting with '-' are ignored; the first remaining argument is the file to open.
FrontEndCommandLine ParseFrontEndCommandLine(const QStringList& arguments);

class CCvFrontEndApp final : public QApplication, public ICommandTarget {
public:
    CCvFrontEndApp(int& argc, char** argv);
    ~CCvFrontEndApp() override;

    static CCvFrontEndApp* Instance();

    // ---- seams (set before InitInstance; the program's frame factory makes CFrameWindow)
    void SetFrameFactory(AppFrameFactory factory) { m_frameFactory = std::move(factory); }
    void SetEngineFactory(CCvEngineMgr::EngineFactory factory) { m_engineFactory = std::move(factory); }
    void SetPrompts(IUiPrompts* prompts) { m_prompts = prompts ? prompts : &m_qtPrompts; }
    void SetUrlOpener(IUrlOpener* urls) { m_urlOverride = urls; }
    void SetSoundPlayer(ISoundPlayer* sounds) { m_sounds = sounds ? sounds : &m_silentSounds; }
    void SetOtherInstanceCheck(std::function<bool()> check) { m_otherInstance = std::move(check); }
    void SetProgramFolder(const QString& folder) { m_programFolder = folder; }
    DialogFactory& Dialogs() { return m_dialogs; }
    CommandRouter& Router() { return m_router; }
    CRecentFileListX& RecentFiles() { return m_recentFiles; }

    // The start-up steps; FALSE ends the program (the frame could not be made).
    // arguments: the command line after the program name.
    BOOL InitInstance(const QStringList& arguments);
    // Deletes the frame and writes 0 to the start count; the exit code.
    int ExitInstance();
    // InitInstance with the process's arguments, the event loop, ExitInstance.
    int Run();

    // The frame made by InitInstance, or null.
    IAppFrame* Frame() const { return m_frame.get(); }
    // The folder of the program's own files.
    QString GetProgramFolder() const { return m_programFolder; }
    // The version text drawn on the splash.
    const QString& VersionText() const { return m_versionText; }

    // The recent-file commands 57616..57631.
    bool OnCommand(int id) override;
    bool OnUpdateCommandUI(CCmdUIState& state) override;
    // Opens entry id - 57616; an entry whose playlist does not open leaves the list.
    bool OnOpenRecentFile(int id);
    // Enabled while the list has a first entry and the main stream does not perform.
    bool OnUpdateRecentFiles(CCmdUIState& state);

private:
    FrontEndServices Services();

    QtUiPrompts m_qtPrompts;
    IUiPrompts* m_prompts = &m_qtPrompts;
    SilentSoundPlayer m_silentSounds;
    ISoundPlayer* m_sounds = &m_silentSounds;
    DialogFactory m_dialogs;
    SystemClock m_clock;
    CommandRouter m_router;
    CRecentFileListX m_recentFiles;
    std::unique_ptr<UrlOpener> m_urls;
    IUrlOpener* m_urlOverride = nullptr;
    AppFrameFactory m_frameFactory;
    CCvEngineMgr::EngineFactory m_engineFactory;
    std::function<bool()> m_otherInstance;
    QString m_programFolder;
    QString m_versionText;
    std::unique_ptr<IAppFrame> m_frame;
};

// The user's documents folder (created when missing); the default staging folder of publishing.
QString GetMyDocumentsFolder();
