// The main frame window as the application object sees it. The application object makes the
// frame through an AppFrameFactory, so its start-up and exit can run against a fake frame in
// tests; the program's factory makes the real frame window.
//
// Threads: the UI thread only.
#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "CCvEngineMgr.h"

class CommandRouter;
class CRecentFileListX;
class IClock;
class IDialogFactory;
class ISoundPlayer;
class IUiPrompts;
class IUrlOpener;
class QWidget;

// The process-wide services the application object owns and hands to the frame. All
// references stay valid for the frame's whole life.
struct FrontEndServices {
    IUiPrompts& prompts;
    IUrlOpener& urls;
    IDialogFactory& dialogs;
    ISoundPlayer& sounds;
    const IClock& clock;
    CommandRouter& router;
    // The recent playlists; the frame adds a playlist when it opens or saves one under a name.
    CRecentFileListX& recentFiles;
    // Makes the engine object the frame's engine manager creates.
    CCvEngineMgr::EngineFactory engineFactory;
    // The folder of the program's own files (skin, help, sample playlist, crash uploader).
    QString programFolder;
};

class IAppFrame {
public:
    virtual ~IAppFrame() = default;

    // Non-zero makes the engine write its log file (read by CreateWindow's engine start).
    virtual void SetLoggingFlag(BOOL logging) = 0;
    // Creates the window (hidden): restores the saved placement, shows the splash and creates
    // the engine. false when the window cannot be made (the program then ends silently).
    virtual bool CreateFrame() = 0;
    // Menus, the 25 ms timer, title, shortcuts and the snap buttons.
    virtual void InitMenusAndTimer() = 0;
    // Shows the frame maximised or normal.
    virtual void ShowFrame(bool maximised) = 0;

    // Opens a playlist: S_OK; 1 when the user wants to keep a copy of an old-version playlist;
    // a negative HRESULT when it failed.
    virtual HRESULT OpenPlaylistFile(const QString& path) = 0;
    // Opens the playlist named by "Most Recent PlayList" (the sample playlist without one).
    virtual void OpenMostRecentPlaylist() = 0;
    // Restores the last session's mix.
    virtual void RecoverLastPlaylist() = 0;
    // When the engine failed to start: shows its message, asks the frame to close and returns
    // true (the caller skips the update check).
    virtual bool CheckStartupError() = 0;
    virtual void CheckForUpdatesAtStart() = 0;
    // The main stream is performing (playlist commands are then greyed).
    virtual bool IsPerforming() = 0;
    // The Save Playlist As command.
    virtual void RunSavePlaylistAs() = 0;

    virtual CCvEngineMgr& EngineMgr() = 0;
    // The window itself (the splash's owner and message boxes' parent).
    virtual QWidget* Widget() = 0;
};

using AppFrameFactory = std::function<std::unique_ptr<IAppFrame>(const FrontEndServices& services)>;
