// The main window. It owns the engine manager and the three panes (library, playlist,
// timeline), lays them out with two draggable splitters in its central widget, drives the
// engine with a 25 ms timer, routes commands to the pane with the focus first, passes every UI
// update message to the panes, keeps the title and the "Most Recent PlayList" setting in step
// with the open playlist and runs the orderly close. Its own commands (menus, shortcuts, tool
// bar buttons, media keys) are in CFrameWindowCommands.cpp.
//
// Threads: the UI thread only. The engine timer keeps firing inside modal dialogs and message
// boxes (Qt's nested event loops dispatch timers), so the engine is ticked during them, except
// while the missing-file prompt runs inside an engine call (EngineTick).
#pragma once

#include <QMainWindow>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "CSmartPtr.h"
#include "CommandRouter.h"
#include "FrameCommandIds.h"
#include "IAppFrame.h"
#include "ICvEngineMgrCallback.h"

class CCatalogWindow;
class CFindMusicFile;
class CFrameClient;
class ICatalog;
class IProgressStatus;
class CFramePane;
class CPlaylistWindow;
class CTimelineFrame;
class QAction;
class QMenu;

class CFrameWindow final : public QMainWindow, public IAppFrame, public ICvEngineMgrCallback, public ICommandTarget {
public:
    static constexpr int kEngineTimerMs = 25;
    static constexpr int kJogRepeatMs = 50;
    static constexpr int kUpdateCheckDays = 14;

    explicit CFrameWindow(const FrontEndServices& services);
    ~CFrameWindow() override;

    // ---- IAppFrame
    void SetLoggingFlag(BOOL logging) override { m_logging = logging; }
    bool CreateFrame() override;
    void InitMenusAndTimer() override;
    void ShowFrame(bool maximised) override;
    HRESULT OpenPlaylistFile(const QString& path) override;
    void OpenMostRecentPlaylist() override;
    void RecoverLastPlaylist() override;
    bool CheckStartupError() override;
    void CheckForUpdatesAtStart() override;
    bool IsPerforming() override;
    void RunSavePlaylistAs() override;
    CCvEngineMgr& EngineMgr() override { return *m_mgr; }
    QWidget* Widget() override { return this; }

    // ---- ICvEngineMgrCallback
    void OnUiUpdate(LONG code, ULONG value) override;
    void SetPlayListName(const QString& path) override;
    void SetModified(BOOL modified) override;

    // ---- ICommandTarget: the frame's own commands
    bool OnCommand(int id) override;
    bool OnUpdateCommandUI(CCmdUIState& state) override;

    // Runs a command from a menu, shortcut, tool bar or media key: through the router, and only
    // when the command is enabled (a disabled command's shortcut does nothing).
    bool RunCommand(int id);
    // The command's state as the router answers it (no handler: disabled).
    CCmdUIState CommandState(int id) const;

    // FALSE when the user cancelled.
    BOOL PromptSaveChanges();
    BOOL HasPreviewStream();
    void UpdateSnapButtons();
    void UpdateTitle();
    void UpdateMostRecentPlaylist();
    QString GetPlaylistDisplayName() const;

    // A pane took the focus (directly or through one of its children).
    void OnPaneSetFocus(QWidget* sender);
    CFramePane* ActivePane() const { return m_activePane; }

    CCatalogWindow* CatalogPane() const { return m_catalog; }
    CPlaylistWindow* PlaylistPane() const { return m_playlist; }
    CTimelineFrame* TimelinePane() const { return m_timeline; }
    CFrameClient* Client() const { return m_client; }
    const QString& PlaylistPath() const { return m_playlistPath; }
    BOOL IsModified() const { return m_modified; }
    int StartupErrorId() const { return m_startupErrorId; }

    // The jog buttons: pressing starts a 50 ms repeat of the jog command, releasing stops it.
    bool JogTimerActive(bool forward) const;
    // A tick of a jog button's repeat timer: one jog per whole period held since the press.
    void OnJogTimer(bool forward);
    // One engine tick, as the 25 ms timer runs it. Nothing while the missing-file prompt asks:
    // the engine is then inside the call that asked.
    void EngineTick();
    // The main menu's top-level menus (after InitMenusAndTimer).
    QList<QMenu*> Menus() const;
    // Refreshes the items of an opening menu from their commands' states.
    void UpdateMenu(QMenu* menu);
    // The action of a menu item or shortcut by command id (null when there is none).
    QAction* ActionFor(int id) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Command {
        std::function<void()> run;
        std::function<void(CCmdUIState&)> update;  // empty: always enabled
    };

    template <class T>
    CSmartPtr<T> Query(const IID& iid) const;

    void PlaceFromSavedLayout();
    void PlaceByDefault();
    void WriteWindowSettings();
    void WritePendingTags();
    void ShutDownEngine();

    // Commands (CFrameWindowCommands.cpp).
    void BuildCommandTable();
    void BuildMenus();
    void BuildShortcuts();
    void FillColumnsMenu(QMenu* menu);
    void FillRecentMenu(QMenu* menu);
    void Add(int id, std::function<void()> run, std::function<void(CCmdUIState&)> update = {});
    void RunTransport(int id);
    void Jog(double measures);
    void TogglePerformance();
    void SetSnapType(int code);
    void SetRulerType(int type);
    void OpenPlaylistCommand();
    void AppendPlaylistCommand();
    void SavePlaylistCommand();
    void AddFilesCommand();
    void AddFiles(bool soundEffects);
    void AddFolder();
    void ShowProgress(const QString& title, IProgressStatus* progress);
    void RunDialog(const QString& name);
    void OpenUrlString(int stringId);
    void WaitCursor(const std::function<void()>& work);
    void ClosePreviewer(bool alsoStop);
    void StartJog(bool forward);
    void StopJog(bool forward);
    // true when the playlist was saved under a chosen name.
    bool SavePlaylistAs();
    void withCatalogRun(const std::function<void(ICatalog&)>& work);
    void ShowHelp();

    FrontEndServices m_services;
    std::unique_ptr<CCvEngineMgr> m_mgr;
    CFrameClient* m_client = nullptr;
    CCatalogWindow* m_catalog = nullptr;
    CPlaylistWindow* m_playlist = nullptr;
    CTimelineFrame* m_timeline = nullptr;
    CFramePane* m_activePane = nullptr;
    CFindMusicFile* m_findMusicFile = nullptr;
    QString m_playlistPath;
    BOOL m_modified = FALSE;
    int m_startupErrorId = 0;
    BOOL m_logging = FALSE;
    bool m_closing = false;
    bool m_placementRestored = false; // the saved "Window Layout" placed the window
    QTimer m_engineTimer;
    QTimer m_jogBackTimer;
    QTimer m_jogForwardTimer;
    struct JogState {
        int64_t start = 0;
        int64_t done = 0;
    };
    JogState m_jogBack;
    JogState m_jogForward;
    std::map<int, Command> m_commands;
    std::map<int, QAction*> m_actions;
    std::vector<QAction*> m_shortcuts;
};

// The engine's interface for iid for the length of one call; null without an engine or the
// interface.
template <class T>
CSmartPtr<T> CFrameWindow::Query(const IID& iid) const
{
    ICvEngine* engine = m_mgr ? m_mgr->Engine() : nullptr;
    if (!engine)
        return {};
    void* object = nullptr;
    if (FAILED(engine->QueryInterface(iid, &object)) || !object)
        return {};
    return CSmartPtr<T>(static_cast<T*>(object));
}
