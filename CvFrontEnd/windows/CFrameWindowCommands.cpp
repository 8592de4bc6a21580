// The frame window's own commands: what each one calls on the engine and when it is enabled,
// the main menu and the shortcuts and media keys that run them.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "CCatalogWindow.h"
#include "CFrameClient.h"
#include "CFrameWindow.h"
#include "CMusicTime.h"
#include "CPlaylistWindow.h"
#include "CRecentFileListX.h"
#include "CTimelineFrame.h"
#include "seams/Clock.h"
#include "DialogFactory.h"
#include "ExportDialogs.h"
#include "FrameSettingBlocks.h"
#include "FrameStrings.h"
#include "ICatPreviewer.h"
#include "ICatalog.h"
#include "ICategoryManager.h"
#include "IMasterBeatMap.h"
#include "IMixManager.h"
#include "IPlayManager.h"
#include "ImportFromiTunes.h"
#include "LibraryDialogs.h"
#include "SmallDialogs.h"
#include "SettingsStore.h"
#include "StringTable.h"
#include "seams/UiPrompts.h"
#include "seams/UrlOpener.h"

namespace {

// The pointer aims into the QString's own buffer, so it holds only while that string lives and
// stays unchanged. A temporary works inside one full expression, as in CCVString(W(path)), but the
// result must not be stored past it.
const WCHAR* W(const QString& text)
{
    return reinterpret_cast<const WCHAR*>(text.utf16());
}

// The length is passed along with the pointer, so the conversion does not depend on a terminating
// zero.
QString FromCv(const CCVString& text)
{
    return QString::fromUtf16(text.GetText(), text.GetLength());
}

// "Name|*.a;*.b|Other|*.c||" as Qt writes it: "Name (*.a *.b);;Other (*.c)".
QString QtFilter(const QString& filter)
{
    // The example above splits into six parts: Name, *.a;*.b, Other, *.c and two empty ones. The
    // passes at 0 and 2 each add an entry, and the empty name at 4 ends the loop. A filter without
    // the closing bars ends by the bound instead, which also keeps a last name without patterns
    // from being read as a pair.
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            break;
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        out.append(parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return out.join(QStringLiteral(";;"));
}

// The snap items' unit codes, in menu order.
constexpr int kSnapCodes[] = {8, 4, 2, 1, 9, 10, 11, 12};
// Entry i belongs to entry i of kSnapCodes and to the command kFirstSnapType + i. For example,
// index 5 is "Quarter Note" with code 10. The loops that use the two tables count to a literal 8,
// so a new entry needs both tables and those loops changed together.
constexpr const char* kSnapTexts[] = {"8 Measures", "4 Measures", "2 Measures", "1 Measure",
                                      "Half Note", "Quarter Note", "Eighth Note", "Sixteenth Note"};
// Overlay slots count from 1, so slot n has its command at index n - 1.
constexpr int kOverlayIds[] = {frame_cmd::kOverlay1, frame_cmd::kOverlay2, frame_cmd::kOverlay3, frame_cmd::kOverlay4,
                               frame_cmd::kOverlay5};

// Qt keeps override cursors on a stack, so each set needs exactly one restore. Tying the pair to a
// scope restores the cursor on an early return or an exception too, and copying is barred because
// a copy would restore a second time.
class WaitCursorScope {
public:
    WaitCursorScope() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursorScope() { QApplication::restoreOverrideCursor(); }
    WaitCursorScope(const WaitCursorScope&) = delete;
    WaitCursorScope& operator=(const WaitCursorScope&) = delete;
};

// A menu item: a command id with its text (after a tab the shortcut hint), a separator (id 0)
// or a submenu (id -1, filled when it opens).
struct MenuItem {
    // Zero and the negative values are taken by the separator and the submenu kinds below, so a
    // real command needs a positive id. BuildMenus tells the three cases apart by the sign alone.
    int id;
    const char* text;
};
struct MenuDef {
    const char* title;
    std::vector<MenuItem> items;
};

constexpr int kSeparator = 0;
constexpr int kColumnsMenu = -1;
constexpr int kSnapMenu = -2;
constexpr int kTransitionsMenu = -3;
constexpr int kRecentMenu = -4;

// The table is built on the first call and lives until the program ends, so references into it
// stay valid. The key after a tab is display text and binds nothing: the working key is set in
// Shortcuts(), and a change to one must be repeated in the other.
const std::vector<MenuDef>& MainMenu()
{
    using namespace frame_cmd;
    static const std::vector<MenuDef> menus = {
        {"&File",
         {{kAddFilesToLibrary, "Add Files To &Library..."},
          {kAddSoundEffects, "Add Sound Effects..."},
          {kSeparator, ""},
          {kNewPlaylist, "&New Playlist\tCtrl+N"},
          {kOpenPlaylist, "&Open Playlist...\tCtrl+O"},
          {kAppendPlaylist, "Append Pla&ylist..."},
          {kSavePlaylist, "&Save Playlist...\tCtrl+S"},
          {kSavePlaylistAs, "Save Playlist &As..."},
          {kSeparator, ""},
          {kExportToFile, "&Export Playlist to File..."},
          {kExportToDevice, "Export Playlist to &Device..."},
          {kBurnCd, "&Burn CD..."},
          {kPublish, "P&ublish Podcast..."},
          {kSeparator, ""},
          {kPrintLibrary, "P&rint Library..."},
          {kPrintPlaylist, "&Print Playlist...\tCtrl+P"},
          {kSeparator, ""},
          {kRecentMenu, "Recent Files"},
          {kSeparator, ""},
          {kExit, "E&xit"}}},
        {"&Edit",
         {{kUndo, "&Undo\tCtrl+Z"},
          {kRedo, "&Redo\tCtrl+Y"},
          {kSeparator, ""},
          {cmd::kEditCut, "Cu&t\tCtrl+X"},
          {cmd::kEditCopy, "&Copy\tCtrl+C"},
          {cmd::kEditPaste, "&Paste\tCtrl+V"},
          {cmd::kEditClear, "&Delete\tDel"},
          {cmd::kEditSelectAll, "Select &All\tCtrl+A"}}},
        {"&View",
         {{kLibraryMode, "&Library"},
          {kSoundEffectsMode, "Sound &Effects"},
          {kSeparator, ""},
          {kZoomIn, "Zoom &In\t+"},
          {kZoomOut, "Zoom &Out\t-"}}},
        {"&Library",
         {{kColumnsMenu, "Co&lumns"},
          {kSeparator, ""},
          {kNewCategory, "&New Category..."},
          {kDeleteCategory, "&Delete Category..."},
          {kCleanUpLibrary, "&Clean Up Library..."},
          {kSeparator, ""},
          {kImportLibrary, "&Import Library..."},
          {kExportLibrary, "&Export Library..."},
          {kImportFromITunes, "Import from i&Tunes..."},
          {kSmartPlaylist, "Smart &Playlist..."}}},
        {"&Playback",
         {{kPlayPause, "&Play/Pause\tSpacebar"},
          {kStop, "&Stop\tCtrl+Spacebar"},
          {kMixNow, "&Mix Now\tF6"},
          {kSeparator, ""},
          {kPreviousTrack, "&Previous Track\tCtrl+Up"},
          {kNextTrack, "&Next Track\tCtrl+Down"},
          {kSeparator, ""},
          {kPerform, "Perform\tF12"},
          {kMixNowPreview, "Mix Now (Preview)\tF10"},
          {kStopAndCueNext, "Stop and Cue Next\tF11"}}},
        {"&Tools",
         {{kTransitionsMenu, "&Transitions"},
          {kSeparator, ""},
          {kSnapToBeat, "&Snap To Beat\tAlt+B"},
          {kSnapMenu, "S&nap To"},
          {kSeparator, ""},
          {kOptions, "&Options..."}}},
        {"E&xtras",
         {{kGetMoreMusic, "&Get More Music..."},
          {kGetMoreEffects, "Get More &Effects..."},
          {kListen, "&Listen to Music Streams..."},
          {kMoreProducts, "&More Corvantide Products..."}}},
        {"&Help",
         {{kHelp, "Corvantide Sprint &Help...\tF1"},
          {kTutorials, "&Tutorials..."},
          {kCheckForUpdates, "&Check For Updates..."},
          {kSupport, "&Support..."},
          {kSeparator, ""},
          {kAbout, "&About Corvantide Sprint..."}}},
    };
    return menus;
}

// One key binding. Several entries may name the same command, as Ctrl+Up and the media key for the
// previous track do.
struct ShortcutDef {
    QKeySequence keys;
    int id;
};

// A key sequence may stand here only once, because Qt treats a sequence bound twice in the same
// window as ambiguous and triggers neither action. Space is bound to kPlayPauseKey rather than the
// menu's kPlayPause: both run the same transport code, but the command table gives only kPlayPause
// a state handler.
std::vector<ShortcutDef> Shortcuts()
{
    using namespace frame_cmd;
    return {
        {QKeySequence(Qt::CTRL | Qt::Key_N), kNewPlaylist},
        {QKeySequence(Qt::CTRL | Qt::Key_O), kOpenPlaylist},
        {QKeySequence(Qt::CTRL | Qt::Key_S), kSavePlaylist},
        {QKeySequence(Qt::CTRL | Qt::Key_P), kPrintPlaylist},
        {QKeySequence(Qt::CTRL | Qt::Key_Z), kUndo},
        {QKeySequence(Qt::CTRL | Qt::Key_Y), kRedo},
        {QKeySequence(Qt::CTRL | Qt::Key_X), cmd::kEditCut},
        {QKeySequence(Qt::CTRL | Qt::Key_C), cmd::kEditCopy},
        {QKeySequence(Qt::CTRL | Qt::Key_V), cmd::kEditPaste},
        {QKeySequence(Qt::Key_Delete), cmd::kEditClear},
        {QKeySequence(Qt::CTRL | Qt::Key_A), cmd::kEditSelectAll},
        {QKeySequence(Qt::Key_Plus), kZoomIn},
        {QKeySequence(Qt::Key_Minus), kZoomOut},
        {QKeySequence(Qt::Key_Space), kPlayPauseKey},
        {QKeySequence(Qt::CTRL | Qt::Key_Space), kStop},
        {QKeySequence(Qt::Key_F6), kMixNow},
        {QKeySequence(Qt::CTRL | Qt::Key_Up), kPreviousTrack},
        {QKeySequence(Qt::CTRL | Qt::Key_Down), kNextTrack},
        {QKeySequence(Qt::CTRL | Qt::Key_Left), kJogBackward},
        {QKeySequence(Qt::CTRL | Qt::Key_Right), kJogForward},
        {QKeySequence(Qt::Key_BracketLeft), kNudgeBack},
        {QKeySequence(Qt::Key_BracketRight), kNudgeForward},
        {QKeySequence(Qt::Key_F12), kPerform},
        {QKeySequence(Qt::Key_F10), kMixNowPreview},
        {QKeySequence(Qt::Key_F11), kStopAndCueNext},
        {QKeySequence(Qt::CTRL | Qt::Key_R), kRewindPerformance},
        {QKeySequence(Qt::ALT | Qt::Key_R), kShowPerformed},
        {QKeySequence(Qt::ALT | Qt::Key_N), kPlayNext},
        {QKeySequence(Qt::ALT | Qt::Key_B), kSnapToBeat},
        {QKeySequence(Qt::Key_F1), kHelp},
        // The keyboard's media keys.
        {QKeySequence(Qt::Key_Back), kJogBackward},
        {QKeySequence(Qt::Key_Forward), kJogForward},
        {QKeySequence(Qt::Key_MediaNext), kNextTrack},
        {QKeySequence(Qt::Key_MediaPrevious), kPreviousTrack},
        {QKeySequence(Qt::Key_MediaStop), kStop},
        {QKeySequence(Qt::Key_MediaTogglePlayPause), kPlayPauseKey},
        {QKeySequence(Qt::Key_MediaPlay), kPlayPause},
        {QKeySequence(Qt::Key_MediaPause), kPause},
    };
}

}  // namespace

// ---- routing

bool CFrameWindow::OnCommand(int id)
{
    // This runs the command without looking at its state, so the check for a disabled command must
    // come earlier, as RunCommand does it. An id without a table entry returns false and runs
    // nothing.
    auto it = m_commands.find(id);
    if (it == m_commands.end())
        return false;
    it->second.run();
    return true;
}

bool CFrameWindow::OnUpdateCommandUI(CCmdUIState& state)
{
    auto it = m_commands.find(state.GetID());
    if (it == m_commands.end())
        return false;
    // Enabled is set before the handler runs, so an entry without a handler is enabled and a
    // handler that sets only the tick, such as the one for kLibraryMode, need not enable anything.
    // A handler that wants the command off must say so itself.
    state.Enable(true);
    if (it->second.update)
        it->second.update(state);
    return true;
}

CCmdUIState CFrameWindow::CommandState(int id) const
{
    // The result of Update is dropped, so a command that nobody handles comes back with whatever
    // state the fresh object holds.
    CCmdUIState state(id);
    m_services.router.Update(state);
    return state;
}

bool CFrameWindow::RunCommand(int id)
{
    // The state is asked at the moment of the key press, because the shortcut actions are not
    // refreshed the way menu items are when their menu opens. False means that no target knows the
    // command, that it is disabled, or that the dispatch itself returned false.
    CCmdUIState state(id);
    if (!m_services.router.Update(state) || !state.IsEnabled())
        return false;
    return m_services.router.Dispatch(id);
}

void CFrameWindow::Add(int id, std::function<void()> run, std::function<void(CCmdUIState&)> update)
{
    // Assignment replaces an earlier entry for the same id, together with its state handler. Code
    // that sets m_commands[id].update directly must therefore come after the Add for that id, or
    // the Add would wipe it.
    m_commands[id] = Command{std::move(run), std::move(update)};
}

// ---- shared pieces

void CFrameWindow::WaitCursor(const std::function<void()>& work)
{
    // The work runs synchronously inside this scope, so the cursor is back to normal by the time
    // the method returns.
    WaitCursorScope scope;
    work();
}

void CFrameWindow::RunDialog(const QString& name)
{
    // The dialog's answer is dropped. Commands that act on the pressed button or on returned
    // values call the dialog runner themselves.
    m_services.dialogs.Run(name, this, {});
}

void CFrameWindow::OpenUrlString(int stringId)
{
    // The id is looked up in the string table. The Extras commands and kSupport pass their own
    // command id here, so those command ids must also be the string ids of their addresses.
    m_services.urls.OpenUrl(FrontEndString(stringId));
}

void CFrameWindow::ClosePreviewer(bool alsoStop)
{
    // The play and pause commands only close the previewer, while kStop also stops it. Without an
    // engine or the interface nothing happens.
    CSmartPtr<ICatPreviewer> previewer = Query<ICatPreviewer>(IID_ICatPreviewer);
    if (!previewer.Get())
        return;
    previewer->Close();
    if (alsoStop)
        previewer->Stop();
}

void CFrameWindow::ShowProgress(const QString& title, IProgressStatus* progress)
{
    // This takes over the caller's reference to progress and releases it at the end, so a caller
    // must not use or release the pointer afterwards. Callers come here only after a successful
    // start and release the pointer themselves when the start failed.
    QVariantMap values;
    values.insert(QStringLiteral("title"), title);
    // The pointer travels as void*, which drops its type. The cast to IProgressStatus* comes first
    // by way of the parameter type, so the dialog must cast back to exactly that type.
    values.insert(QStringLiteral("progress"), QVariant::fromValue(static_cast<void*>(progress)));
    const DialogResult result = m_services.dialogs.Run(QStringLiteral("Progress"), this, values);
    // The report reads the progress object, so it has to come before the release. Any button other
    // than 1 skips the report, but the reference is still given up.
    if (result.button == 1 && m_catalog)
        m_catalog->ReportImportResult(progress);
    if (progress)
        progress->Release();
}

void CFrameWindow::RunTransport(int id)
{
    // These commands drive the transport play manager. The performance commands ask for a
    // different one, under IID_IPlayManagerPerformance, so the two can be in different states.
    CSmartPtr<IPlayManager> transport = Query<IPlayManager>(IID_IPlayManagerTransport);
    if (!transport.Get())
        return;
    switch (id) {
    case frame_cmd::kPlayPause:
    case frame_cmd::kPlayPauseKey:
        // The answer is compared with S_OK because S_FALSE is a success code as well: a SUCCEEDED
        // test would take "not playing" for "playing". While playing, the command toggles;
        // otherwise playback starts from the cursor.
        if (transport->IsPlaying(TRUE) == S_OK)
            transport->TogglePlay();
        else
            transport->PlayFromCursor();
        ClosePreviewer(false);
        break;
    // Unlike play/pause, this toggles without asking for the state, so it does not start from the
    // cursor.
    case frame_cmd::kPause:
        transport->TogglePlay();
        ClosePreviewer(false);
        break;
    // The previewer is stopped along with the mix. This fits the state handler of kStop, which
    // enables the command for an active previewer even when the mix is empty.
    case frame_cmd::kStop:
        transport->Stop();
        ClosePreviewer(true);
        break;
    case frame_cmd::kPreviousTrack: transport->PreviousTrack(); break;
    case frame_cmd::kNextTrack: transport->NextTrack(); break;
    default: break;
    }
}

void CFrameWindow::Jog(double measures)
{
    CSmartPtr<IMixManager> mix = Query<IMixManager>(IID_IMixManager);
    if (!mix.Get())
        return;
    // The sign gives the direction: the commands pass -1.0 for one measure back and 1.0 for one
    // measure forward. The engine gets the address of a local, which is valid only until the call
    // returns.
    CMusicTime amount(measures);
    mix->Jog(&amount, TRUE);
}

void CFrameWindow::TogglePerformance()
{
    CSmartPtr<IPlayManager> main = Query<IPlayManager>(IID_IPlayManagerPerformance);
    if (!main.Get())
        return;
    // A running performance is paused here rather than ended. kPerform and kPerformToggle share
    // this method and differ only in their state handlers.
    if (main->IsPerforming() == S_OK)
        main->PausePerformance();
    else
        main->StartPerformance();
}

void CFrameWindow::SetSnapType(int code)
{
    CSmartPtr<IMasterBeatMap> beats = Query<IMasterBeatMap>(IID_IMasterBeatMap);
    if (!beats.Get())
        return;
    // The engine holds the setting and the timeline is given the same code, so the two stay in
    // step. The menu tick is read back from the engine, and UpdateSnapButtons copies the value the
    // same way at start.
    beats->SetSnapPositionType(code);
    if (m_timeline)
        m_timeline->SetSnapGrid(code);
}

void CFrameWindow::SetRulerType(int type)
{
    if (!m_timeline)
        return;
    // Type 1 shows time and 2 shows measures and beats. The value is stored at once, and
    // CreateFrame reads it at the next start. Without a timeline neither the display nor the
    // setting changes.
    m_timeline->SetDisplayType(type);
    WriteSettingDword(u"Timeline Display Type", DWORD(type));
    m_timeline->update();
}

// ---- jog buttons

void CFrameWindow::StartJog(bool forward)
{
    // Both fields are set afresh on every press. If done kept the count of the last press, the new
    // one would not jog until it had been held longer than that. The monotonic clock keeps a
    // change of the system time from adding or swallowing jogs.
    JogState& jog = forward ? m_jogForward : m_jogBack;
    jog.start = m_services.clock.MonotonicMs();
    jog.done = 0;
    (forward ? m_jogForwardTimer : m_jogBackTimer).start();
}

void CFrameWindow::StopJog(bool forward)
{
    (forward ? m_jogForwardTimer : m_jogBackTimer).stop();
}

bool CFrameWindow::JogTimerActive(bool forward) const
{
    return (forward ? m_jogForwardTimer : m_jogBackTimer).isActive();
}

void CFrameWindow::OnJogTimer(bool forward)
{
    // A tick that arrives after the button was released is ignored, since StopJog has already
    // stopped the timer.
    if (!JogTimerActive(forward))
        return;
    // One jog per whole repeat period held, so late timer ticks on a busy machine lose none and
    // a press shorter than one period jogs never.
    JogState& jog = forward ? m_jogForward : m_jogBack;
    // The count comes from the time held, not from the number of ticks. With a 50 ms period, a
    // tick at 50 ms gives 1 and runs one jog; if the next comes only at 170 ms, 170 / 50 gives 3
    // and two more jogs run in that tick.
    const int64_t due = (m_services.clock.MonotonicMs() - jog.start) / kJogRepeatMs;
    while (jog.done < due) {
        // The period is counted before the command runs and whether or not it is enabled. Periods
        // that pass while jogging is disabled are therefore used up and do not come out in a burst
        // later.
        ++jog.done;
        RunCommand(forward ? frame_cmd::kJogForward : frame_cmd::kJogBackward);
    }
}

// ---- file commands

void CFrameWindow::RunSavePlaylistAs()
{
    SavePlaylistAs();
}

bool CFrameWindow::SavePlaylistAs()
{
    // Returns true only after the file was written, and PromptSaveChanges relies on that to decide
    // whether the changes may be dropped. The method leaves m_playlistPath alone, which is written
    // by SetPlayListName.
    QVariantMap values;
    values.insert(QStringLiteral("title"), FrontEndString(IDS_SAVE_PLAYLIST_TITLE));
    values.insert(QStringLiteral("filter"), QtFilter(FrontEndString(IDS_SAVE_PLAYLIST_FILTER)));
    values.insert(QStringLiteral("extension"), QStringLiteral("cvp"));
    QString path;
    bool copyFiles = false;
    const DialogResult result = m_services.dialogs.Run(QStringLiteral("PlaylistSaveAs"), this, values);
    // There are three outcomes. Button 1 takes the path and the copy option, another button with
    // values counts as cancelled and leaves the path empty, and an answer without values falls
    // through to the plain dialog.
    if (result.button == 1) {
        path = result.values.value(QStringLiteral("path")).toString();
        copyFiles = result.values.value(QStringLiteral("copyFiles")).toBool();
    } else if (result.values.isEmpty()) {
        // Without the save dialog with its copy option, the plain save dialog asks for the name.
        FileDialogRequest request;
        request.title = FrontEndString(IDS_SAVE_PLAYLIST_TITLE);
        request.filter = QtFilter(FrontEndString(IDS_SAVE_PLAYLIST_FILTER));
        request.save = true;
        const QStringList chosen = m_services.prompts.FileDialog(this, request);
        if (!chosen.isEmpty())
            path = chosen.first();
    }
    if (path.isEmpty())
        return false;
    // Any suffix counts, not only the program's own. "Mix" becomes "Mix.cvp", while "Mix.v2"
    // already has the suffix "v2" and keeps its name.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".cvp");
    // A failed save returns before the recent list is touched, so the list gains no entry for a
    // file that was not written.
    if (!m_mgr->SavePlayList(path, copyFiles ? TRUE : FALSE))
        return false;
    m_services.recentFiles.Add(path);
    return true;
}

void CFrameWindow::OpenPlaylistCommand()
{
    // The question comes before the file dialog, so a user who cancels it is not asked for a file
    // first. If the file dialog is then cancelled, the open playlist simply stays.
    if (!PromptSaveChanges())
        return;
    FileDialogRequest request;
    request.title = FrontEndString(IDS_OPEN_PLAYLIST_TITLE);
    request.filter = QtFilter(FrontEndString(IDS_OPEN_PLAYLIST_FILTER));
    const QStringList chosen = m_services.prompts.FileDialog(this, request);
    if (chosen.isEmpty())
        return;
    // The question was answered above; the open asks nothing more.
    const QString path = chosen.first();
    const HRESULT hr = m_mgr->OpenPlayList(path, FALSE);
    // Success is tested with hr >= 0, which includes the value 1. In that case the chosen file is
    // already in the recent list when the save dialog below opens.
    if (hr >= 0 && !path.isEmpty())
        m_services.recentFiles.Add(path);
    if (hr == 1)
        SavePlaylistAs();
}

void CFrameWindow::AppendPlaylistCommand()
{
    FileDialogRequest request;
    request.title = FrontEndString(IDS_APPEND_PLAYLIST_TITLE);
    request.filter = QtFilter(FrontEndString(IDS_OPEN_PLAYLIST_FILTER));
    const QStringList chosen = m_services.prompts.FileDialog(this, request);
    // TRUE asks for appending, where the open command passes FALSE. No save question is asked, and
    // the appended file does not enter the recent list.
    if (!chosen.isEmpty())
        m_mgr->OpenPlayList(chosen.first(), TRUE);
}

void CFrameWindow::SavePlaylistCommand()
{
    // An empty path means that the playlist has no name yet, so the user is asked for one.
    // Otherwise it is written back to its own path with the copy option off.
    if (m_playlistPath.isEmpty())
        SavePlaylistAs();
    else
        m_mgr->SavePlayList(m_playlistPath, FALSE);
}

void CFrameWindow::AddFilesCommand()
{
    const DialogResult result = m_services.dialogs.Run(QStringLiteral("CatAddFiles"), this, {});
    if (result.button != 1)
        return;
    // The dialog only tells which way to add music. The "monitored" choice opens the options
    // dialog at page 1, and a choice with any other text does nothing.
    const QString choice = result.values.value(QStringLiteral("choice")).toString();
    if (choice == QLatin1String("files"))
        AddFiles(false);
    else if (choice == QLatin1String("folder"))
        AddFolder();
    else if (choice == QLatin1String("monitored")) {
        QVariantMap values;
        values.insert(QStringLiteral("page"), 1);
        m_services.dialogs.Run(QStringLiteral("Options"), this, values);
    }
}

void CFrameWindow::AddFiles(bool soundEffects)
{
    // Music and sound effects each remember their own folder. The same key is read for the
    // dialog's start folder and written back at the end.
    const WCHAR* folderSetting = soundEffects ? u"Sound Effects Import Directory" : u"Catalog Import Directory";
    FileDialogRequest request;
    request.title = FrontEndString(soundEffects ? IDS_ADD_EFFECTS_TITLE : IDS_ADD_FILES_TITLE);
    request.filter = QtFilter(FrontEndString(IDS_MUSIC_FILES_FILTER));
    request.folder = FromCv(ReadSettingString(folderSetting, u""));
    request.multiple = true;
    const QStringList chosen = m_services.prompts.FileDialog(this, request);
    if (chosen.isEmpty())
        return;
    CSmartPtr<ICatalog> catalog = Query<ICatalog>(IID_ICatalog);
    if (catalog.Get()) {
        // The chosen files are first handed over one by one, and a single start call below then
        // imports them all. Starting inside the loop would open a progress dialog for each file.
        for (const QString& path : chosen) {
            if (soundEffects)
                catalog->AddSoundEffectImportFile(CCVString(W(path)));
            else
                catalog->AddImportFile(CCVString(W(path)));
        }
        IProgressStatus* progress = nullptr;
        HRESULT hr = E_FAIL;
        if (soundEffects) {
            hr = catalog->StartSoundEffectImport(&progress);
        } else {
            // Category 0 is passed when there is no category manager.
            ULONG category = 0;
            if (CSmartPtr<ICategoryManager> categories = Query<ICategoryManager>(IID_ICategoryManager); categories.Get())
                categories->GetActiveCategory(&category);
            hr = catalog->StartImport(category, FALSE, &progress);
        }
        // On success ShowProgress takes over the reference. On failure the object may still have
        // been handed out, so it is released here.
        if (SUCCEEDED(hr))
            ShowProgress(FrontEndString(IDS_ADD_FILES_PROGRESS_TITLE), progress);
        else if (progress)
            progress->Release();
    }
    // The folder is remembered once files were chosen, even if the catalog was absent or the
    // import failed. Only the first file counts: /music/a/x.mp3 stores /music/a.
    WriteSettingString(folderSetting, W(QFileInfo(chosen.first()).absolutePath()));
}

void CFrameWindow::AddFolder()
{
    QVariantMap values;
    values.insert(QStringLiteral("title"), FrontEndString(IDS_ADD_FOLDER_TITLE));
    // This setting is shared with AddFiles(false), so adding files and adding a folder start from
    // the same place.
    values.insert(QStringLiteral("folder"), FromCv(ReadSettingString(u"Catalog Import Directory", u"")));
    const DialogResult result = m_services.dialogs.Run(QStringLiteral("FolderBrowser"), this, values);
    const QString folder = result.values.value(QStringLiteral("folder")).toString();
    // Both tests are needed: the folder value may be filled when the dialog was cancelled, and it
    // may be empty when it was confirmed.
    if (result.button != 1 || folder.isEmpty())
        return;
    CSmartPtr<ICatalog> catalog = Query<ICatalog>(IID_ICatalog);
    if (!catalog.Get())
        return;
    ULONG category = 0;
    if (CSmartPtr<ICategoryManager> categories = Query<ICategoryManager>(IID_ICategoryManager); categories.Get())
        categories->GetActiveCategory(&category);
    IProgressStatus* progress = nullptr;
    if (SUCCEEDED(catalog->ImportFolder(CCVString(W(folder)), category, &progress)))
        ShowProgress(FrontEndString(IDS_ADD_FILES_PROGRESS_TITLE), progress);
    else if (progress)
        progress->Release();
    // The folder is stored even when the import could not start, but not when there is no catalog,
    // because the method has returned by then. AddFiles stores its folder in both cases.
    WriteSettingString(u"Catalog Import Directory", W(folder));
}

// ---- update check

namespace {
// Whether a newer version exists. The program never asks the network: no newer version is
// ever reported.
bool QueryUpdateAvailable()
{
    return false;
}
}  // namespace

void CFrameWindow::CheckForUpdatesAtStart()
{
    if (!ReadSettingBool(u"Check for Updates", true))
        return;
    const QDateTime now = m_services.clock.NowUtc();
    // The returned data belongs to this method. A missing setting gives null and counts as due, so
    // the first start writes a date.
    std::unique_ptr<CCVData> stored(ReadSettingBinary(u"Next Update Check Date"));
    if (stored) {
        const QDateTime next = frame_settings::DecodeSystemTime(
            QByteArray(reinterpret_cast<const char*>(stored->GetBytes()), qsizetype(stored->GetSize())));
        // Compared in whole seconds; a damaged date counts as due.
        const QDateTime nowSeconds = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), Qt::UTC);
        if (next.isValid() && next > nowSeconds)
            return;
    }
    (void)QueryUpdateAvailable();
    // The next date counts from now, not from the date that was due. A check due on day 1 but run
    // on day 10 is next due on day 24.
    const QByteArray due = frame_settings::EncodeSystemTime(now.addDays(kUpdateCheckDays));
    // The block is built from a pointer into due, so due is kept as a named variable that outlives
    // it.
    CCVData block(ULONG(due.size()), reinterpret_cast<const BYTE*>(due.constData()));
    WriteSettingBinary(u"Next Update Check Date", block);
}

// ---- the table

void CFrameWindow::BuildCommandTable()
{
    using namespace frame_cmd;
    // The constructor calls this before the engine and the panes exist. The handlers therefore
    // capture this and test m_catalog, m_playlist and m_timeline when they run; a pane pointer
    // copied here would stay null.
    const auto mixNotEmpty = [this] { return !m_mgr->IsMixEmpty(); };
    const auto notPerforming = [this](CCmdUIState& s) { s.Enable(!IsPerforming()); };
    // The helper is captured by value, here and below, because these locals are gone once the
    // table is built while the handlers live on in it.
    const auto whenMix = [mixNotEmpty](CCmdUIState& s) { s.Enable(mixNotEmpty()); };
    const auto whenMixIdle = [this, mixNotEmpty](CCmdUIState& s) { s.Enable(mixNotEmpty() && !IsPerforming()); };
    // This wraps f into a command that asks for the mix manager anew at each run, so no interface
    // is held between commands. Without an engine the command does nothing.
    const auto withMix = [this](auto&& f) {
        return [this, f] {
            if (CSmartPtr<IMixManager> mix = Query<IMixManager>(IID_IMixManager); mix.Get())
                f(*mix);
        };
    };
    // The state counterpart of withMix. It first turns off the enabled state that
    // OnUpdateCommandUI has set, so a command without a mix manager is greyed, and f must enable
    // the command itself.
    const auto mixState = [this](auto&& f) {
        return [this, f](CCmdUIState& s) {
            CSmartPtr<IMixManager> mix = Query<IMixManager>(IID_IMixManager);
            s.Enable(false);
            if (mix.Get())
                f(*mix, s);
        };
    };
    const auto mainState = [this](auto&& f) {
        return [this, f](CCmdUIState& s) {
            CSmartPtr<IPlayManager> main = Query<IPlayManager>(IID_IPlayManagerPerformance);
            s.Enable(false);
            if (main.Get())
                f(*main, s);
        };
    };
    // This returns a closure and runs nothing yet. A caller inside a command must add a second
    // pair of parentheses to run it, or pass it on to something that calls it.
    const auto withCatalog = [this](auto&& f) {
        return [this, f] {
            if (CSmartPtr<ICatalog> catalog = Query<ICatalog>(IID_ICatalog); catalog.Get())
                f(*catalog);
        };
    };

    // File
    Add(kAddFilesToLibrary, [this] { AddFilesCommand(); });
    Add(kAddSoundEffects, [this] { AddFiles(true); });
    Add(kNewPlaylist, [this] { if (PromptSaveChanges()) m_mgr->NewPlayList(); }, notPerforming);
    Add(kOpenPlaylist, [this] { OpenPlaylistCommand(); }, notPerforming);
    Add(kAppendPlaylist, [this] { AppendPlaylistCommand(); });
    Add(kSavePlaylist, [this] { SavePlaylistCommand(); }, whenMix);
    Add(kSavePlaylistAs, [this] { SavePlaylistAs(); }, whenMix);
    Add(kExportToFile, [this] { m_mgr->ExportToFile(); }, whenMixIdle);
    Add(kExportToDevice, [this] { m_mgr->ExportToDevice(); }, whenMixIdle);
    Add(kExportButton, [this] {
        const DialogResult r = m_services.dialogs.Run(QStringLiteral("ExportOptions"), this, {});
        if (r.button != 1)
            return;
        if (r.values.value(QStringLiteral("device")).toBool())
            m_mgr->ExportToDevice();
        else
            m_mgr->ExportToFile();
    }, whenMixIdle);
    Add(kBurnCd, withMix([this](IMixManager& mix) { RunCdBurn(mix, m_services.dialogs, m_services.prompts, this); }),
        whenMixIdle);
    Add(kPrintLibrary, [this] { if (m_catalog) m_catalog->PrintAll(); });
    Add(kPrintPlaylist, [this] { if (m_playlist) m_playlist->PrintAll(); });
    // The close is posted, so it starts only after this command's handler has returned. closeEvent
    // tests for a running performance again, since a close from the window's title bar does not
    // pass through this table.
    Add(kExit, [this] { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); }, notPerforming);

    // Edit
    Add(kUndo, withMix([](IMixManager& mix) { mix.Undo(); }),
        mixState([](IMixManager& mix, CCmdUIState& s) { s.Enable(mix.CanUndo() == S_OK); }));
    Add(kRedo, withMix([](IMixManager& mix) { mix.Redo(); }),
        mixState([](IMixManager& mix, CCmdUIState& s) { s.Enable(mix.CanRedo() == S_OK); }));

    // View
    Add(kLibraryMode, [this] { if (m_catalog) m_catalog->SetMode(TRUE); },
        [this](CCmdUIState& s) { s.SetCheck(m_catalog && m_catalog->GetMode()); });
    // The library and sound effects items read the same mode with opposite signs, so exactly one
    // of them is ticked while the catalog pane exists.
    Add(kSoundEffectsMode, [this] { if (m_catalog) m_catalog->SetMode(FALSE); },
        [this](CCmdUIState& s) { s.SetCheck(m_catalog && !m_catalog->GetMode()); });
    Add(kZoomIn, [this] { if (m_timeline) m_timeline->ZoomIn(); });
    Add(kZoomOut, [this] { if (m_timeline) m_timeline->ZoomOut(); });

    // Library
    for (int id = kFirstColumn; id <= kLastColumn; ++id) {
        // The index is copied into both lambdas. It is the command's distance from kFirstColumn,
        // and FillColumnsMenu builds its item ids by the same rule.
        const int index = id - kFirstColumn;
        Add(id,
            [this, index] {
                BOOL visible = FALSE;
                if (m_catalog && m_catalog->GetColumnInfo(index, nullptr, &visible))
                    m_catalog->ShowColumn(index, !visible);
            },
            [this, index](CCmdUIState& s) {
                BOOL visible = FALSE;
                // The table covers the whole range of column ids, whatever number of columns the
                // catalog has. An id past its last column is answered here as disabled and without
                // a tick.
                const bool exists = m_catalog && m_catalog->GetColumnInfo(index, nullptr, &visible);
                s.Enable(exists);
                s.SetCheck(exists && visible);
            });
    }
    Add(kNewCategory, [this] {
        const DialogResult r = m_services.dialogs.Run(QStringLiteral("CategAdd"), this, {});
        const QString name = r.values.value(QStringLiteral("name")).toString();
        // An empty name is treated like a cancelled dialog, so no category without a name is
        // created.
        if (r.button != 1 || name.isEmpty())
            return;
        if (CSmartPtr<ICategoryManager> categories = Query<ICategoryManager>(IID_ICategoryManager); categories.Get())
            categories->CreateCategory(CCVString(W(name)), nullptr);
    });
    Add(kDeleteCategory, [this] { RunDialog(QStringLiteral("CategDelete")); });
    Add(kCleanUpLibrary, [this] {
        if (m_services.dialogs.Run(kDialogCleanUpLibrary, this, {}).button != 1)
            return;
        withCatalogRun([this](ICatalog& catalog) {
            IProgressStatus* progress = nullptr;
            if (SUCCEEDED(catalog.StartLibraryCleanUp(0, 0, &progress)))
                ShowProgress(FrontEndString(IDS_CLEANUP_PROGRESS_TITLE), progress);
            else if (progress)
                progress->Release();
        });
    });
    Add(kImportLibrary, [this, withCatalog] {
        FileDialogRequest request;
        request.title = FrontEndString(IDS_IMPORT_LIBRARY_TITLE);
        request.filter = QtFilter(FrontEndString(IDS_IMPORT_LIBRARY_FILTER));
        const QStringList chosen = m_services.prompts.FileDialog(this, request);
        if (chosen.isEmpty())
            return;
        // The chosen path is copied into the lambda, and the parentheses at the end of the
        // statement run the closure at once. Without a catalog the choice has no effect.
        withCatalog([this, path = chosen.first()](ICatalog& catalog) {
            IProgressStatus* progress = nullptr;
            if (SUCCEEDED(catalog.ImportLibraryFile(CCVString(W(path)), &progress)))
                ShowProgress(FrontEndString(IDS_ADD_FILES_PROGRESS_TITLE), progress);
            else if (progress)
                progress->Release();
        })();
    });
    Add(kExportLibrary, [this, withCatalog] {
        FileDialogRequest request;
        request.title = FrontEndString(IDS_EXPORT_LIBRARY_TITLE);
        request.filter = QtFilter(FrontEndString(IDS_EXPORT_LIBRARY_FILTER));
        request.save = true;
        const QStringList chosen = m_services.prompts.FileDialog(this, request);
        if (chosen.isEmpty())
            return;
        QString path = chosen.first();
        // Here too any suffix is kept: "list" becomes "list.txt" and "list.csv" stays as it is.
        if (QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".txt");
        // The closure is handed over without being called, so that WaitCursor runs it while the
        // wait cursor shows.
        WaitCursor(withCatalog([path](ICatalog& catalog) { catalog.ExportLibraryFile(CCVString(W(path)), 1); }));
    });
    Add(kImportFromITunes, [this, withCatalog] {
        const DialogResult choice = m_services.dialogs.Run(QStringLiteral("ImportFromITunes"), this, {});
        if (choice.button != 1)
            return;
        withCatalog([this, choice](ICatalog& catalog) {
            IProgressStatus* progress = nullptr;
            if (SUCCEEDED(ImportFromiTunes::RunImport(catalog, choice.values.value(QStringLiteral("playlist")).toString(),
                                                      choice.values.value(QStringLiteral("createCategories")).toBool(),
                                                      &progress)))
                ShowProgress(FrontEndString(IDS_ADD_FILES_PROGRESS_TITLE), progress);
            else if (progress)
                progress->Release();
        })();
    });
    Add(kSmartPlaylist, [this] { RunDialog(QStringLiteral("SmartPlaylist")); });

    // Playback and transport
    for (int id : {kPlayPause, kPlayPauseKey, kPause, kStop, kPreviousTrack, kNextTrack})
        Add(id, [this, id] { RunTransport(id); });
    // These handlers are set after the loop has added the commands. kPlayPauseKey is left without
    // one, so the Space key stays enabled in this table even with an empty mix, while the menu
    // item is greyed.
    m_commands[kPlayPause].update = [this, mixNotEmpty](CCmdUIState& s) {
        s.Enable(mixNotEmpty());
        CSmartPtr<IPlayManager> transport = Query<IPlayManager>(IID_IPlayManagerTransport);
        s.SetCheck(transport.Get() && transport->IsPlayingNormal() == S_OK);
    };
    m_commands[kPause].update = whenMix;
    m_commands[kPreviousTrack].update = whenMix;
    m_commands[kNextTrack].update = whenMix;
    m_commands[kStop].update = [this, mixNotEmpty](CCmdUIState& s) {
        // A preview can play while the mix is empty, so an active previewer alone is enough to
        // enable the stop command.
        CSmartPtr<ICatPreviewer> previewer = Query<ICatPreviewer>(IID_ICatPreviewer);
        s.Enable(mixNotEmpty() || (previewer.Get() && previewer->IsActive() == S_OK));
    };
    Add(kMixNow, withMix([](IMixManager& mix) { mix.MixNow(FALSE); }),
        mixState([](IMixManager& mix, CCmdUIState& s) { s.Enable(mix.CanMixNow(FALSE) == S_OK); }));
    Add(kJogBackward, [this] { Jog(-1.0); }, whenMix);
    Add(kJogForward, [this] { Jog(1.0); }, whenMix);
    // The Down and Up commands only start and stop the repeat timer. Each jog then goes through
    // kJogBackward or kJogForward with its own state, so holding the button over an empty mix runs
    // the timer but moves nothing.
    Add(kJogBackwardDown, [this] { StartJog(false); });
    Add(kJogBackwardUp, [this] { StopJog(false); });
    Add(kJogForwardDown, [this] { StartJog(true); });
    Add(kJogForwardUp, [this] { StopJog(true); });
    Add(kNudgeBack, withMix([](IMixManager& mix) { mix.NudgePlayPosition(-1); }));
    Add(kNudgeForward, withMix([](IMixManager& mix) { mix.NudgePlayPosition(1); }));
    Add(kPerform, [this] { TogglePerformance(); }, [this](CCmdUIState& s) {
        // Without a preview stream the command is off and the rest is skipped, so no tick is set
        // either.
        if (!HasPreviewStream()) {
            s.Enable(false);
            return;
        }
        CSmartPtr<IPlayManager> main = Query<IPlayManager>(IID_IPlayManagerPerformance);
        const bool performing = main.Get() && main->IsPerforming() == S_OK;
        s.SetCheck(performing);
        // While performing, the command stays enabled whatever CanStartPerformance answers,
        // because the same button has to pause the performance.
        s.Enable(performing || (main.Get() && main->CanStartPerformance() == S_OK));
    });
    Add(kPerformToggle, [this] { TogglePerformance(); }, [this](CCmdUIState& s) { s.SetCheck(IsPerforming()); });
    Add(kPausePerformance, [this] {
        if (CSmartPtr<IPlayManager> main = Query<IPlayManager>(IID_IPlayManagerPerformance); main.Get())
            main->PausePerformance();
    }, [this](CCmdUIState& s) { s.Enable(IsPerforming()); });
    // TRUE selects the preview variant of the call that kMixNow makes with FALSE. The action and
    // the state test must use the same value, or the button would show the state of the other
    // variant.
    Add(kMixNowPreview, withMix([](IMixManager& mix) { mix.MixNow(TRUE); }), mixState([](IMixManager& mix, CCmdUIState& s) {
        s.Enable(mix.CanMixNow(TRUE) == S_OK && mix.HasPreviewPlayManager() != 0);
    }));
    Add(kStopAndCueNext, withMix([](IMixManager& mix) { mix.StopAndCueNext(); }),
        mixState([](IMixManager& mix, CCmdUIState& s) {
            s.Enable(mix.IsPlaying() == S_OK && mix.HasPreviewPlayManager() != 0);
        }));
    Add(kRewindPerformance, [this] {
        if (CSmartPtr<IPlayManager> main = Query<IPlayManager>(IID_IPlayManagerPerformance); main.Get())
            main->SetPerformancePosition(0);
    }, mainState([this](IPlayManager& main, CCmdUIState& s) {
        // Rewinding is tied to the test for starting a performance, and needs the preview stream
        // as well.
        s.Enable(main.CanStartPerformance() == S_OK && HasPreviewStream());
    }));
    // The new value is the opposite of the engine's current one, read when the command runs. The
    // state handler enables the command explicitly because mixState has turned it off.
    Add(kShowPerformed, withMix([](IMixManager& mix) { mix.SetShowPerformedTracks(mix.GetShowPerformedTracks() == S_OK ? FALSE : TRUE); }),
        mixState([](IMixManager& mix, CCmdUIState& s) {
            s.Enable(true);
            s.SetCheck(mix.GetShowPerformedTracks() == S_OK);
        }));
    // The playlist pane is called directly, so the shortcut works when another pane has the focus.
    // If the pane is absent or does not answer for the id, the command must be disabled here,
    // since OnUpdateCommandUI has already enabled it.
    Add(kPlayNext, [this] { if (m_playlist) m_playlist->OnCommand(kPlayNext); }, [this](CCmdUIState& s) {
        if (!m_playlist || !m_playlist->OnUpdateCommandUI(s))
            s.Enable(false);
    });
    for (int slot = 1; slot <= 5; ++slot) {
        // The slot is captured by value and counts from 1 to 5, so slot 1 takes the first overlay
        // id. A slot with nothing assigned is disabled, and so is one whose query fails.
        Add(kOverlayIds[slot - 1], withMix([slot](IMixManager& mix) { mix.TriggerOverlay(slot); }),
            mixState([slot](IMixManager& mix, CCmdUIState& s) {
                BOOL assigned = FALSE, active = FALSE;
                s.Enable(SUCCEEDED(mix.GetOverlaySlot(slot, &assigned, &active)) && assigned);
            }));
    }

    // Tools
    Add(kSnapToBeat, [this] {
        CSmartPtr<IMasterBeatMap> beats = Query<IMasterBeatMap>(IID_IMasterBeatMap);
        if (!beats.Get())
            return;
        // The new state is the opposite of the engine's, and any answer but S_OK counts as off.
        // The timeline gets the same value so that its display follows.
        const bool on = beats->IsSnapEnabled() != S_OK;
        beats->SetSnapEnabled(on ? TRUE : FALSE);
        if (m_timeline)
            m_timeline->SetSnapEnabled(on);
    }, [this](CCmdUIState& s) {
        CSmartPtr<IMasterBeatMap> beats = Query<IMasterBeatMap>(IID_IMasterBeatMap);
        s.SetCheck(beats.Get() && beats->IsSnapEnabled() == S_OK);
    });
    for (int i = 0; i < 8; ++i) {
        const int code = kSnapCodes[i];
        Add(kFirstSnapType + i, [this, code] { SetSnapType(code); }, [this, code](CCmdUIState& s) {
            CSmartPtr<IMasterBeatMap> beats = Query<IMasterBeatMap>(IID_IMasterBeatMap);
            int current = 0;
            // The tick compares the engine's current code with this item's code, so at most one
            // snap item is ticked, and none when the query fails.
            s.SetCheck(beats.Get() && SUCCEEDED(beats->GetSnapPositionType(&current)) && current == code);
        });
    }
    Add(kOptions, [this] { RunDialog(QStringLiteral("Options")); });
    // Two ids open the same dialog. Only this one is disabled while performing.
    Add(kOutputConfig, [this] { RunDialog(QStringLiteral("OptionsOutput")); }, notPerforming);
    Add(kOutputConfig2, [this] { RunDialog(QStringLiteral("OptionsOutput")); });
    Add(kRulerTime, [this] { SetRulerType(1); },
        [this](CCmdUIState& s) { s.SetCheck(m_timeline && m_timeline->GetDisplayType() == 1); });
    Add(kRulerMeasures, [this] { SetRulerType(2); },
        [this](CCmdUIState& s) { s.SetCheck(m_timeline && m_timeline->GetDisplayType() == 2); });
    Add(kBpmUp, [this] { if (m_timeline) m_timeline->OnBpmUp(); });
    Add(kBpmDown, [this] { if (m_timeline) m_timeline->OnBpmDown(); });
    // As with kPlayNext, the pane is called whatever has the focus, and its own answer decides
    // whether the command is enabled.
    Add(kClearSearch, [this] { if (m_catalog) m_catalog->OnCommand(kClearSearch); }, [this](CCmdUIState& s) {
        if (!m_catalog || !m_catalog->OnUpdateCommandUI(s))
            s.Enable(false);
    });
    Add(kRecordClip, [this] { RunDialog(kDialogRecord); });

    // Extras and Help
    for (int id : {kGetMoreMusic, kGetMoreEffects, kListen, kMoreProducts, kSupport})
        Add(id, [this, id] { OpenUrlString(id); });
    Add(kPublishHelp, [this] { OpenUrlString(IDS_PUBLISH_HELP_URL); });
    Add(kHelp, [this] { ShowHelp(); });
    Add(kTutorials, [this] {
        QVariantMap values;
        values.insert(QStringLiteral("page"), FrontEndString(IDS_TUTORIAL_PAGE));
        m_services.dialogs.Run(QStringLiteral("Tutorial"), this, values);
    });
    Add(kCheckForUpdates, [this] {
        WaitCursor([] {});
        m_services.prompts.MessageBox(this, FrontEndString(IDS_NO_UPDATES), FrontEndString(IDS_APP_NAME),
                                      PromptButtons::Ok, PromptIcon::Information);
    }, [](CCmdUIState& s) { s.Enable(false); });
    Add(kAbout, [this] { RunDialog(QStringLiteral("About")); });
    Add(kPublish, [this] { m_mgr->PublishPodcast(); }, whenMix);
}

void CFrameWindow::withCatalogRun(const std::function<void(ICatalog&)>& work)
{
    // Unlike withCatalog in the table, this runs the work at once and returns after it.
    if (CSmartPtr<ICatalog> catalog = Query<ICatalog>(IID_ICatalog); catalog.Get())
        work(*catalog);
}

void CFrameWindow::ShowHelp()
{
    // Our help is HTML in the program folder's help folder, shown in a browser window.
    QDialog dialog(this);
    dialog.setWindowTitle(FrontEndString(IDS_APP_NAME));
    auto* layout = new QVBoxLayout(&dialog);
    auto* browser = new QTextBrowser(&dialog);
    // Links to outside addresses are not handed to the system's browser. The view shows local
    // pages only, starting from the index page below.
    browser->setOpenExternalLinks(false);
    const QString page = m_services.programFolder + QStringLiteral("/help/index.html");
    // If the page is missing, the window still opens, with an empty view.
    if (QFileInfo::exists(page))
        browser->setSource(QUrl::fromLocalFile(page));
    layout->addWidget(browser);
    dialog.resize(640, 480);
    // The dialog lives on the stack and owns the layout and the view, so the modal call must
    // finish before this method returns. All three are then freed together.
    m_services.prompts.RunModal(&dialog);
}

// ---- menus and shortcuts

void CFrameWindow::BuildMenus()
{
    QMenuBar* bar = menuBar();
    bar->clear();
    // Clearing the bar can delete the old actions, so the map must not keep pointers to them. It
    // is filled again below.
    m_actions.clear();
    for (const MenuDef& def : MainMenu()) {
        QMenu* menu = bar->addMenu(QString::fromUtf8(def.title));
        for (const MenuItem& item : def.items) {
            if (item.id == kSeparator) {
                menu->addSeparator();
                continue;
            }
            if (item.id < 0) {
                QMenu* sub = menu->addMenu(QString::fromUtf8(item.text));
                const int kind = item.id;
                if (kind == kSnapMenu) {
                    // The snap choices are fixed, so their items are made once and entered in
                    // m_actions. The other submenus are filled each time they open, and ActionFor
                    // does not find their items.
                    for (int i = 0; i < 8; ++i) {
                        QAction* a = sub->addAction(QString::fromUtf8(kSnapTexts[i]));
                        // The command id is kept as the action's data, where UpdateMenu reads it.
                        // An item without this data is never refreshed.
                        a->setData(frame_cmd::kFirstSnapType + i);
                        a->setCheckable(true);
                        m_actions[frame_cmd::kFirstSnapType + i] = a;
                        connect(a, &QAction::triggered, this, [this, id = frame_cmd::kFirstSnapType + i] {
                            m_services.router.Dispatch(id);
                        });
                    }
                }
                // This runs just before the submenu appears, so its content matches the current
                // columns, recent files or selection. A snap submenu passes all three tests and
                // goes straight to the refresh.
                connect(sub, &QMenu::aboutToShow, this, [this, sub, kind] {
                    if (kind == kColumnsMenu)
                        FillColumnsMenu(sub);
                    else if (kind == kRecentMenu)
                        FillRecentMenu(sub);
                    else if (kind == kTransitionsMenu) {
                        sub->clear();
                        // The playlist's transitions while it has a selected track.
                        const QStringList names = m_playlist ? m_playlist->TransitionMenuNames() : QStringList();
                        // An item's position in the list becomes its command offset, so the list's
                        // order decides which transition is run.
                        for (int i = 0; i < names.size(); ++i) {
                            QAction* a = sub->addAction(names[i]);
                            a->setData(frame_cmd::kFirstTransition + i);
                            connect(a, &QAction::triggered, this,
                                    [this, id = frame_cmd::kFirstTransition + i] { m_services.router.Dispatch(id); });
                        }
                        // The placeholder carries the first transition's id, so UpdateMenu asks
                        // for that command's state. No handler is connected, so choosing it runs
                        // nothing.
                        if (names.isEmpty())
                            sub->addAction(QStringLiteral("(none)"))->setData(frame_cmd::kFirstTransition);
                    }
                    // The refresh must follow the filling, because newly made items have no state
                    // of their own yet.
                    UpdateMenu(sub);
                });
                continue;
            }
            QAction* action = menu->addAction(QString::fromUtf8(item.text));
            action->setData(item.id);
            m_actions[item.id] = action;
            // Menu items go straight to the router without the check in RunCommand. Their state
            // was refreshed when the menu opened, and Qt does not trigger a disabled item.
            connect(action, &QAction::triggered, this, [this, id = item.id] { m_services.router.Dispatch(id); });
        }
        // Each menu refreshes only its own items. UpdateMenu passes over entries that open a
        // submenu, which have their own connection above.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenu(menu); });
    }
}

void CFrameWindow::FillColumnsMenu(QMenu* menu)
{
    menu->clear();
    if (!m_catalog)
        return;
    QString text;
    BOOL visible = FALSE;
    // The loop ends at the last reserved id or at the first index the catalog does not know, so
    // columns have to be numbered without gaps.
    for (int i = 0; frame_cmd::kFirstColumn + i <= frame_cmd::kLastColumn && m_catalog->GetColumnInfo(i, &text, &visible);
         ++i) {
        QAction* a = menu->addAction(text);
        a->setData(frame_cmd::kFirstColumn + i);
        a->setCheckable(true);
        a->setChecked(visible);
        connect(a, &QAction::triggered, this, [this, id = frame_cmd::kFirstColumn + i] { m_services.router.Dispatch(id); });
    }
}

void CFrameWindow::FillRecentMenu(QMenu* menu)
{
    menu->clear();
    const QString folder = QFileInfo(m_playlistPath).absolutePath();
    for (int i = 0; i < m_services.recentFiles.Size(); ++i) {
        QString text;
        // A slot without a display name is skipped but keeps its number. With only slots 0 and 2
        // filled, the items read 1 and 3 and carry offsets 0 and 2, so an item always opens its
        // own slot.
        if (!m_services.recentFiles.GetDisplayName(&text, i, folder, true))
            continue;
        // The ampersand makes the digit the item's access key. The name is inserted last, so a
        // percent sign in it is not taken for a placeholder.
        QAction* a = menu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(text));
        a->setData(CRecentFileListX::kFirstCommand + i);
        connect(a, &QAction::triggered, this, [this, id = CRecentFileListX::kFirstCommand + i] {
            m_services.router.Dispatch(id);
        });
    }
    // The placeholder has no command id, so UpdateMenu skips it and it stays disabled.
    if (menu->isEmpty())
        menu->addAction(QStringLiteral("(empty)"))->setEnabled(false);
}

void CFrameWindow::UpdateMenu(QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || action->menu() || !action->data().isValid())
            continue;
        CCmdUIState state(action->data().toInt());
        m_services.router.Update(state);
        action->setEnabled(state.IsEnabled());
        // An item becomes checkable the first time its command reports a tick and stays so, which
        // lets a later refresh clear the tick. Setting the tick from code does not emit triggered,
        // so the refresh runs no command.
        if (state.IsChecked())
            action->setCheckable(true);
        if (action->isCheckable())
            action->setChecked(state.IsChecked());
    }
}

QList<QMenu*> CFrameWindow::Menus() const
{
    QList<QMenu*> out;
    // The bar's actions are walked in order, so the list follows the order of MainMenu().
    for (QAction* a : menuBar()->actions())
        if (a->menu())
            out.append(a->menu());
    return out;
}

QAction* CFrameWindow::ActionFor(int id) const
{
    // Only m_actions is searched, which BuildMenus fills, so the result is null before the menus
    // are built. A rebuild replaces the actions, so the pointer should not be kept.
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

void CFrameWindow::BuildShortcuts()
{
    // The old actions are deleted before new ones are made. If both sets stayed on the window,
    // every sequence would be bound twice and Qt would trigger none of them.
    for (QAction* a : m_shortcuts)
        delete a;
    m_shortcuts.clear();
    for (const ShortcutDef& def : Shortcuts()) {
        auto* action = new QAction(this);
        action->setShortcut(def.keys);
        // The key works whichever child of this window has the focus, but not in a separate dialog
        // window.
        action->setShortcutContext(Qt::WindowShortcut);
        action->setData(def.id);
        // Shortcuts go through RunCommand, since these actions stay enabled all the time and the
        // command's state has to be tested at each press.
        connect(action, &QAction::triggered, this, [this, id = def.id] { RunCommand(id); });
        // Being a child of the window is not enough: Qt listens for an action's shortcut only once
        // the action has been added to a widget.
        addAction(action);
        m_shortcuts.push_back(action);
    }
}
