/*
 * Starts and ends the program around a single frame window. Run passes the arguments to
 * InitInstance and enters the event loop only if that succeeds. InitInstance registers the dialogs
 * with lambdas that look at m_frame when they are called, so they find no engine before the frame
 * is stored or after it is reset. The start count in the settings links one run to the next:
 * raised during start-up and zeroed by ExitInstance, it decides whether the next run opens the
 * most recent playlist or offers recovery.
 */
#include "CCvFrontEndApp.h"

#include <QDir>
#include <QStandardPaths>

#include "CSplashWnd.h"
#include "OtherInstance.h"
#include "ProgramVersion.h"
#include "SettingsStore.h"
#include "Skin.h"
#include "StringTable.h"
#include "PublishDialogs.h"
#include "LibraryDialogs.h"
#include "TrackDialogs.h"
#include "OptionsDialogs.h"
#include "SmallDialogs.h"
#include "CProgressDlg.h"
#include "ExportDialogs.h"
#include "IProgressStatus.h"

namespace {

const QString kLogFlag = QStringLiteral("logfile");

}  // namespace

FrontEndCommandLine ParseFrontEndCommandLine(const QStringList& arguments)
{
    FrontEndCommandLine line;
    for (const QString& argument : arguments) {
        // Only the bare word is the flag: a path that merely holds it is a playlist like any other.
        if (argument == kLogFlag) {
            line.logging = true;
            continue;
        }
        // One or two dashes are cut off and the name is compared without case, so "--NoSplash"
        // works too, while "logfile" above must match exactly.
        if (argument.startsWith(QLatin1Char('-'))) {
            QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
            if (name.compare(QStringLiteral("nosplash"), Qt::CaseInsensitive) == 0)
                line.showSplash = false;
            continue;
        }
        // The first file wins: "logfile -nosplash a b" gives logging, no splash and "a"; "b" is
        // dropped.
        if (line.fileToOpen.isEmpty() && !argument.isEmpty())
            line.fileToOpen = argument;
    }
    return line;
}

CCvFrontEndApp::CCvFrontEndApp(int& argc, char** argv) : QApplication(argc, argv)
{
    // applicationDirPath needs an application object, which the base constructor has made by now.
    m_programFolder = QCoreApplication::applicationDirPath();
    m_engineFactory = CCvEngineMgr::DefaultEngineFactory();
    m_otherInstance = [] { return IsAnotherInstanceRunning() != FALSE; };
    m_router.SetApplication(this);
}

CCvFrontEndApp::~CCvFrontEndApp()
{
    // The router lets go of this object first, so no command can reach it while the frame is being
    // torn down.
    m_router.SetApplication(nullptr);
    m_frame.reset();
}

CCvFrontEndApp* CCvFrontEndApp::Instance()
{
    // Null when there is no application object or it is of another class, such as a plain
    // QApplication in a test.
    return dynamic_cast<CCvFrontEndApp*>(QCoreApplication::instance());
}

FrontEndServices CCvFrontEndApp::Services()
{
    // Made on first use, so it gets the folder that SetProgramFolder may have set after
    // construction. Later changes of the folder do not make a new one.
    if (!m_urls)
        m_urls = std::make_unique<UrlOpener>(m_programFolder);
    return FrontEndServices{*m_prompts,
                            m_urlOverride ? *m_urlOverride : *m_urls,
                            m_dialogs,
                            *m_sounds,
                            m_clock,
                            m_router,
                            m_recentFiles,
                            m_engineFactory,
                            m_programFolder};
}

BOOL CCvFrontEndApp::InitInstance(const QStringList& arguments)
{
    // Names and the settings key. Without a key every setting reads its default and nothing
    // is written; the engine reports its own failure to open the key.
    setApplicationName(FrontEndString(IDS_APP_NAME));
    setOrganizationName(FrontEndString(IDS_COMPANY_NAME));
    (void)OpenSettingsKey(kSettingsProductName);
    m_recentFiles.ReadList();

    QDir::setCurrent(m_programFolder);
    LoadSkin(m_programFolder);

    const FrontEndCommandLine line = ParseFrontEndCommandLine(arguments);
    DWORD high = 0;
    DWORD low = 0;
    (void)GetProgramVersion(&high, &low);  // a failure leaves 0.0.0
    m_versionText = FormatVersionText(high, low);
    // A run started for a playlist gets no splash, even without "-nosplash".
    CSplashWnd::Enable(line.fileToOpen.isEmpty() && line.showSplash, m_versionText);

    // The dialogs reach the engine of the frame that is open when they run.
    const auto engine = [this]() -> IUnknown* { return m_frame ? m_frame->EngineMgr().Engine() : nullptr; };
    RegisterTrackDialogs(m_dialogs, engine);
    RegisterOptionsDialogs(m_dialogs, engine);
    RegisterPublishDialogs(m_dialogs, engine, Services().prompts, Services().urls);
    // Prompts are looked up at each call here and for the export dialogs, but handed over once to
    // the publish and library dialogs, so SetPrompts must come before this point to reach them
    // all.
    RegisterSmallDialogs(m_dialogs, {[this]() -> ICvEngine* { return m_frame ? m_frame->EngineMgr().Engine() : nullptr; }, [this]() -> IUiPrompts& { return *m_prompts; }, [this]() -> IUrlOpener& { return Services().urls; }, m_programFolder, {}});
    RegisterExportDialogs(m_dialogs, engine, [this]() -> IUiPrompts& { return *m_prompts; });
    RegisterLibraryDialogs(m_dialogs, engine, *m_prompts, m_clock);
    // A long job's progress: "progress" (the job's IProgressStatus*) and "title"; without a
    // job it answers Cancel.
    m_dialogs.Register(QStringLiteral("Progress"), [](QWidget* parent, const QVariantMap& values) {
        DialogResult result;
        // The void* must have been made from an IProgressStatus*, as RunPublish does; another
        // interface pointer would be misread. No reference is taken here, so the caller keeps the
        // job alive until the dialog returns.
        auto* progress = static_cast<IProgressStatus*>(values.value(QStringLiteral("progress")).value<void*>());
        if (!progress)
            return result;
        CProgressDlg dialog(progress, 0, parent);
        dialog.setWindowTitle(values.value(QStringLiteral("title")).toString());
        result.button = dialog.DoModal();
        return result;
    });
    // No default frame factory exists: unless SetFrameFactory was called, the start fails here.
    std::unique_ptr<IAppFrame> frame = m_frameFactory ? m_frameFactory(Services()) : nullptr;
    if (!frame)
        return FALSE;
    frame->SetLoggingFlag(line.logging ? TRUE : FALSE);
    if (!frame->CreateFrame())
        return FALSE;
    frame->InitMenusAndTimer();
    // Only the maximised bit is tested. With no stored value the default is that bit itself, so a
    // first run opens maximised.
    frame->ShowFrame((ReadSettingDword(kWindowAttributesSetting, kWindowMaximised) & kWindowMaximised) != 0);

    // The raised count is written before any playlist is opened, so a crash while opening one is
    // noticed as well. After a clean exit this reads 0; after a crash in that next run it reads 1.
    const DWORD starts = ReadSettingDword(kStartCountSetting, 0);
    (void)WriteSettingDword(kStartCountSetting, starts + 1);

    if (!line.fileToOpen.isEmpty()) {
        if (frame->OpenPlaylistFile(line.fileToOpen) == 1)
            frame->RunSavePlaylistAs();
    } else if (starts == 0) {
        frame->OpenMostRecentPlaylist();
    } else if (!(m_otherInstance && m_otherInstance())) {
        // Another running instance also leaves the count above 0, which is no sign of a crash, so
        // the question is asked only when none is found.
        if (m_prompts->MessageBox(frame->Widget(), FrontEndString(IDS_RECOVER_LAST_PLAYLIST),
                                  FrontEndString(IDS_APP_NAME), PromptButtons::YesNo,
                                  PromptIcon::Question) == PromptAnswer::Yes)
            frame->RecoverLastPlaylist();
    }

    // From here on Frame(), the dialog lambdas and the recent-file commands see the frame. A start
    // that failed earlier destroyed it with the local pointer.
    m_frame = std::move(frame);
    // A start-up error skips the update check but does not end the program.
    if (m_frame->CheckStartupError())
        return TRUE;
    m_frame->CheckForUpdatesAtStart();
    return TRUE;
}

int CCvFrontEndApp::ExitInstance()
{
    // The frame goes before the count is zeroed, so a crash while closing it still leads to the
    // recovery question next time.
    m_frame.reset();
    CSplashWnd::Hide();
    (void)WriteSettingDword(kStartCountSetting, 0);
    return 0;
}

int CCvFrontEndApp::Run()
{
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    // InitInstance returns FALSE only before it raises the count, so leaving out ExitInstance here
    // keeps the stored count as it was.
    if (!InitInstance(arguments)) {
        m_frame.reset();
        return 0;
    }
    const int code = exec();
    (void)ExitInstance();
    return code;
}

bool CCvFrontEndApp::OnCommand(int id)
{
    if (id < CRecentFileListX::kFirstCommand || id > CRecentFileListX::kLastCommand)
        return false;
    return OnOpenRecentFile(id);
}

bool CCvFrontEndApp::OnOpenRecentFile(int id)
{
    const int index = id - CRecentFileListX::kFirstCommand;
    const QString path = m_recentFiles.Entry(index);
    // Id 57618 gives index 2. An entry is removed only on a failure code; with no frame or an
    // empty entry nothing changes, and the command still counts as handled.
    if (m_frame && !path.isEmpty() && FAILED(m_frame->OpenPlaylistFile(path))) {
        m_recentFiles.Remove(index);
        m_recentFiles.WriteList();
    }
    return true;
}

bool CCvFrontEndApp::OnUpdateRecentFiles(CCmdUIState& state)
{
    const bool any = !m_recentFiles.Entry(0).isEmpty();
    state.Enable(any && m_frame && !m_frame->IsPerforming());
    return true;
}

bool CCvFrontEndApp::OnUpdateCommandUI(CCmdUIState& state)
{
    if (state.GetID() < CRecentFileListX::kFirstCommand || state.GetID() > CRecentFileListX::kLastCommand)
        return false;
    return OnUpdateRecentFiles(state);
}

QString GetMyDocumentsFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    // The result is not checked: the path is returned even if the folder could not be created.
    QDir().mkpath(folder);
    return folder;
}
