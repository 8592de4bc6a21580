#include "CFrameWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QMenuBar>
#include <QScreen>

#include <cstring>
#include <memory>

#include "CCatalogWindow.h"
#include "CFileList.h"
#include "CFindMusicFile.h"
#include "CFrameClient.h"
#include "CPlaylistWindow.h"
#include "CRecentFileListX.h"
#include "CSplashWnd.h"
#include "CTimelineFrame.h"
#include "DialogFactory.h"
#include "FrameSettingBlocks.h"
#include "FrameStrings.h"
#include "ICatalog.h"
#include "IMasterBeatMap.h"
#include "IMixManager.h"
#include "IPlayManager.h"
#include "SettingsStore.h"
#include "Skin.h"
#include "SoundPlayer.h"
#include "StringTable.h"
#include "seams/UiPrompts.h"
#include "UiUpdateMsg.h"

namespace {

const WCHAR* W(const QString& text)
{
    return reinterpret_cast<const WCHAR*>(text.utf16());
}

// The window style bits "Window Attributes" keeps: an overlapped, visible window, maximised or not.
constexpr DWORD kStyleOverlappedVisible = 0x10CF0000;
constexpr DWORD kStyleMaximize = 0x01000000;
// The "Retry" button of the dialog about music files whose tags could not be written.
constexpr int kRetryButton = 40072;

}  // namespace

CFrameWindow::CFrameWindow(const FrontEndServices& services)
    : m_services(services),
      m_mgr(std::make_unique<CCvEngineMgr>(services.prompts, services.urls, services.dialogs, services.engineFactory))
{
    setObjectName(QStringLiteral("FrameWindow"));
    m_mgr->SetPromptParent(this);
    m_services.router.SetFrame(this);
    m_engineTimer.setInterval(kEngineTimerMs);
    connect(&m_engineTimer, &QTimer::timeout, this, [this] { EngineTick(); });
    m_jogBackTimer.setInterval(kJogRepeatMs);
    m_jogForwardTimer.setInterval(kJogRepeatMs);
    connect(&m_jogBackTimer, &QTimer::timeout, this, [this] { OnJogTimer(false); });
    connect(&m_jogForwardTimer, &QTimer::timeout, this, [this] { OnJogTimer(true); });
    BuildCommandTable();
}

CFrameWindow::~CFrameWindow()
{
    // Children are destroyed after this body; focus changes during that must not reach us.
    disconnect(qApp, nullptr, this, nullptr);
    qApp->removeEventFilter(this);
    m_engineTimer.stop();
    m_jogBackTimer.stop();
    m_jogForwardTimer.stop();
    m_services.router.SetActivePane(nullptr);
    m_services.router.SetFrame(nullptr);
    m_activePane = nullptr;
    // The panes outlive the engine manager (they are child widgets): the timeline gives its
    // edit copies back while the engine is still there, then no pane reaches the manager.
    if (m_timeline)
        m_timeline->RemoveStaleTracks(TRUE);
    for (CFramePane* pane : {static_cast<CFramePane*>(m_catalog), static_cast<CFramePane*>(m_playlist),
                             static_cast<CFramePane*>(m_timeline)})
        if (pane)
            pane->SetEngineMgr(nullptr);
    if (m_mgr)
        m_mgr->SetCallback(nullptr);
    if (m_findMusicFile) {
        if (ICvEngine* engine = m_mgr->Engine())
            engine->DetachIFindMusicFile();
        m_findMusicFile->Release();
        m_findMusicFile = nullptr;
    }
}

// ---- creation

void CFrameWindow::PlaceFromSavedLayout()
{
    std::unique_ptr<CCVData> stored(ReadSettingBinary(u"Window Layout"));
    if (!stored)
        return;
    const std::optional<QRect> saved = frame_settings::DecodeWindowLayout(
        QByteArray(reinterpret_cast<const char*>(stored->GetBytes()), qsizetype(stored->GetSize())));
    QRect desktop;
    for (QScreen* screen : QGuiApplication::screens())
        desktop |= screen->geometry();
    // A rectangle entirely off the desktop (a screen that is gone) is ignored.
    if (!saved || !saved->intersects(desktop))
        return;
    setGeometry(*saved);
    m_placementRestored = true;
}

void CFrameWindow::PlaceByDefault()
{
    // Without a saved layout the window takes most of the screen: a session without a window
    // manager cannot maximise it, and Qt's own default size is too small for the three panes.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    setGeometry(available.adjusted(available.width() / 20, available.height() / 20, -available.width() / 20,
                                   -available.height() / 20));
}

bool CFrameWindow::CreateFrame()
{
    PlaceFromSavedLayout();
    if (!m_placementRestored)
        PlaceByDefault();
    CSplashWnd::Show(this);

    const QString sound = m_services.programFolder + QLatin1Char('/') + FrontEndString(IDS_SPLASH_SOUND);
    if (QFileInfo::exists(sound))
        m_services.sounds.PlayAsync(sound);

    m_mgr->SetCallback(this);
    m_mgr->CreateEngine(static_cast<HWND>(this), &m_startupErrorId, m_logging);

    m_client = new CFrameClient(this);
    setCentralWidget(m_client);
    m_client->LibrarySplitter().SetRatio(float(ReadSettingDword(u"Catalog Width", 5000)) / 10000.0f);
    m_client->TimelineSplitter().SetRatio(float(ReadSettingDword(u"Timeline Height", 3000)) / 10000.0f);

    m_catalog = new CCatalogWindow(m_client);
    m_playlist = new CPlaylistWindow(m_client, &m_services.router, &m_services.dialogs);
    m_timeline = new CTimelineFrame(m_client);
    for (CFramePane* pane : {static_cast<CFramePane*>(m_catalog), static_cast<CFramePane*>(m_playlist),
                             static_cast<CFramePane*>(m_timeline)}) {
        pane->SetEngineMgr(m_mgr.get());
        pane->setGeometry(0, 0, 100, 100);
        pane->show();
    }
    m_timeline->AttachEngine();
    m_timeline->SetCommandRouter(&m_services.router);
    // 1 shows time, 2 measures and beats; any other stored value counts as the default.
    m_timeline->SetDisplayType(ReadSettingDword(u"Timeline Display Type", 2) == 1 ? 1 : 2);
    m_client->SetPanes(m_catalog, m_playlist, m_timeline);

    QImage libraryGrip, timelineGrip;
    GetSkinBitmap(34, libraryGrip);
    GetSkinBitmap(35, timelineGrip);
    m_client->SetGrips(std::move(libraryGrip), std::move(timelineGrip));

    if (ICvEngine* engine = m_mgr->Engine()) {
        m_findMusicFile = new CFindMusicFile(m_services.dialogs, m_services.prompts, this);
        engine->AttachIFindMusicFile(m_findMusicFile);
    }

    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        for (QWidget* w = now; w; w = w->parentWidget()) {
            if (w == m_catalog || w == m_playlist || w == m_timeline) {
                OnPaneSetFocus(w);
                return;
            }
        }
    });
    qApp->installEventFilter(this);
    return true;
}

void CFrameWindow::InitMenusAndTimer()
{
    BuildMenus();
    m_engineTimer.start();
    UpdateTitle();
    BuildShortcuts();
    UpdateSnapButtons();
}

void CFrameWindow::ShowFrame(bool maximised)
{
    if (maximised)
        showMaximized();
    else
        showNormal();
}

bool CFrameWindow::CheckStartupError()
{
    if (m_startupErrorId == 0)
        return false;
    m_services.prompts.MessageBox(this, FrontEndString(m_startupErrorId), FrontEndString(IDS_APP_NAME),
                                  PromptButtons::Ok, PromptIcon::Error);
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    return true;
}

// ---- engine state

bool CFrameWindow::IsPerforming()
{
    CSmartPtr<IPlayManager> main = Query<IPlayManager>(IID_IPlayManagerPerformance);
    return main.Get() && main->IsPerforming() == S_OK;
}

BOOL CFrameWindow::HasPreviewStream()
{
    CSmartPtr<IMixManager> mix = Query<IMixManager>(IID_IMixManager);
    return mix.Get() && mix->HasPreviewPlayManager() != 0 ? TRUE : FALSE;
}

void CFrameWindow::UpdateSnapButtons()
{
    CSmartPtr<IMasterBeatMap> beats = Query<IMasterBeatMap>(IID_IMasterBeatMap);
    if (!beats.Get() || !m_timeline)
        return;
    m_timeline->SetSnapEnabled(beats->IsSnapEnabled() == S_OK);
    int code = 0;
    if (SUCCEEDED(beats->GetSnapPositionType(&code)))
        m_timeline->SetSnapGrid(code);
}

void CFrameWindow::EngineTick()
{
    // The missing-file prompt runs inside an engine call (opening a playlist, say) and its
    // modal loop keeps this timer going: ticking or draining the engine then would re-enter it
    // halfway through that call. Painting needs no tick and goes on.
    if (m_findMusicFile && m_findMusicFile->IsAsking())
        return;
    m_mgr->UpdateEngine();
    m_mgr->ProcessUiUpdates();
    // Buttons and items with idle update refresh their states after every tick.
    m_services.router.RequestIdleUpdate();
}

// ---- engine manager callback

void CFrameWindow::OnUiUpdate(LONG code, ULONG value)
{
    int editCommand = 0;
    switch (code) {
    case UIUPDATE_EDIT_CUT: editCommand = cmd::kEditCut; break;
    case UIUPDATE_EDIT_COPY: editCommand = cmd::kEditCopy; break;
    case UIUPDATE_EDIT_PASTE: editCommand = cmd::kEditPaste; break;
    case UIUPDATE_EDIT_DELETE: editCommand = cmd::kEditClear; break;
    default: break;
    }
    if (editCommand) {
        // Every pane on the chain from the focused widget to the top runs the command, so a
        // child control's focus reaches its pane.
        for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
            if (w == m_catalog || w == m_playlist || w == m_timeline)
                static_cast<CFramePane*>(w)->OnCommand(editCommand);
        }
    } else if (code == UIUPDATE_EDIT_UNDO) {
        if (auto it = m_commands.find(frame_cmd::kUndo); it != m_commands.end())
            it->second.run();
    }
    for (CFramePane* pane : {static_cast<CFramePane*>(m_catalog), static_cast<CFramePane*>(m_playlist),
                             static_cast<CFramePane*>(m_timeline)}) {
        if (pane)
            pane->OnUiUpdate(code, value);
    }
}

void CFrameWindow::SetPlayListName(const QString& path)
{
    m_playlistPath = path;
    UpdateTitle();
    UpdateMostRecentPlaylist();
}

void CFrameWindow::SetModified(BOOL modified)
{
    m_modified = modified ? TRUE : FALSE;
    UpdateTitle();
    UpdateMostRecentPlaylist();
}

QString CFrameWindow::GetPlaylistDisplayName() const
{
    if (m_playlistPath.isEmpty())
        return FrontEndString(IDS_UNTITLED);
    return QFileInfo(m_playlistPath).fileName();
}

void CFrameWindow::UpdateTitle()
{
    const QString name = GetPlaylistDisplayName();
    setWindowTitle(FrontEndFormat(m_modified ? IDS_TITLE_MODIFIED : IDS_TITLE, name.utf16()));
}

void CFrameWindow::UpdateMostRecentPlaylist()
{
    // While modified the next start opens the default playlist, which the close saves.
    WriteSettingString(u"Most Recent PlayList", m_modified ? u"" : W(m_playlistPath));
}

// ---- focus

void CFrameWindow::OnPaneSetFocus(QWidget* sender)
{
    CFramePane* pane = nullptr;
    if (sender == m_catalog)
        pane = m_catalog;
    else if (sender == m_playlist)
        pane = m_playlist;
    else if (sender == m_timeline)
        pane = m_timeline;
    if (!pane)
        return;
    m_activePane = pane;
    m_services.router.SetActivePane(pane);
}

// ---- playlists

BOOL CFrameWindow::PromptSaveChanges()
{
    if (!m_modified || m_mgr->IsMixEmpty())
        return TRUE;
    const QString name = GetPlaylistDisplayName();
    const PromptAnswer answer =
        m_services.prompts.MessageBox(this, FrontEndFormat(IDS_SAVE_CHANGES_QUESTION, name.utf16()),
                                      FrontEndString(IDS_APP_NAME), PromptButtons::YesNoCancel, PromptIcon::Question);
    if (answer == PromptAnswer::Cancel)
        return FALSE;
    if (answer != PromptAnswer::Yes)
        return TRUE;
    const bool saved = m_playlistPath.isEmpty() ? SavePlaylistAs() : m_mgr->SavePlayList(m_playlistPath, FALSE) != FALSE;
    if (saved)
        SetModified(FALSE);
    // A failed or cancelled save keeps the changes: nothing may open, clear or close over them.
    return m_modified ? FALSE : TRUE;
}

HRESULT CFrameWindow::OpenPlaylistFile(const QString& path)
{
    if (!PromptSaveChanges())
        return 1;
    const HRESULT hr = m_mgr->OpenPlayList(path, FALSE);
    if (hr >= 0 && !path.isEmpty())
        m_services.recentFiles.Add(path);
    return hr;
}

void CFrameWindow::OpenMostRecentPlaylist()
{
    QString fallback = FrontEndString(IDS_SAMPLE_PLAYLIST);
    fallback.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const CCVString stored = ReadSettingString(u"Most Recent PlayList", W(m_services.programFolder + QLatin1Char('/') + fallback));
    OpenPlaylistFile(QString::fromUtf16(stored.GetText(), stored.GetLength()));
}

void CFrameWindow::RecoverLastPlaylist()
{
    m_mgr->RecoverPreviousSession();
}

// ---- keys

namespace {

bool IsTextField(const QWidget* w)
{
    if (const auto* line = qobject_cast<const QLineEdit*>(w))
        return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(w))
        return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w))
        return !plain->isReadOnly();
    if (const auto* combo = qobject_cast<const QComboBox*>(w))
        return combo->isEditable();
    return qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

}  // namespace

bool CFrameWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A text field takes printable keys before single-key shortcuts (Space, "+", "[" ...), so
    // typing a name into a field never starts playback or zooms.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        const bool chord = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        if (widget && widget->window() == this && IsTextField(widget) && !chord && !key->text().isEmpty() &&
            key->text().at(0).isPrint()) {
            key->accept();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- close

void CFrameWindow::WriteWindowSettings()
{
    WriteSettingDword(u"Window Attributes", kStyleOverlappedVisible | (isMaximized() ? kStyleMaximize : 0));
    const QByteArray block = frame_settings::EncodeWindowLayout(isMaximized() ? normalGeometry() : geometry());
    WriteSettingBinary(u"Window Layout", CCVData(ULONG(block.size()), reinterpret_cast<const BYTE*>(block.constData())));
    if (m_client) {
        WriteSettingDword(u"Catalog Width", DWORD(int(m_client->LibrarySplitter().GetRatio() * 10000.0f)));
        WriteSettingDword(u"Timeline Height", DWORD(int(m_client->TimelineSplitter().GetRatio() * 10000.0f)));
    }
}

void CFrameWindow::ShutDownEngine()
{
    ICvEngine* engine = m_mgr->Engine();
    if (!engine)
        return;
    engine->DetachIFindMusicFile();
    if (m_findMusicFile) {
        m_findMusicFile->Release();
        m_findMusicFile = nullptr;
    }
    // The edit copies belong to the mix manager, which the shut-down ends.
    if (m_timeline)
        m_timeline->RemoveStaleTracks(TRUE);
    engine->ShutDown();
}

void CFrameWindow::WritePendingTags()
{
    CSmartPtr<ICatalog> catalog = Query<ICatalog>(IID_ICatalog);
    if (!catalog.Get())
        return;
    for (;;) {
        CFileList failed;
        if (catalog->WritePendingTagUpdates(&failed) != S_FALSE)
            return;
        QVariantMap values;
        values.insert(QStringLiteral("files"), failed.Paths());
        const DialogResult result = m_services.dialogs.Run(QStringLiteral("MusicFileNoAccess"), this, values);
        if (result.button == kRetryButton)
            continue;
        if (result.button == 1 && result.values.value(QStringLiteral("giveUp")).toBool())
            catalog->ClearPendingTagUpdates(&failed);
        return;
    }
}

void CFrameWindow::closeEvent(QCloseEvent* event)
{
    if (m_closing) {
        event->accept();
        return;
    }
    // The close button cannot be greyed while the mix performs, so the close is refused here.
    if (IsPerforming() || !PromptSaveChanges()) {
        event->ignore();
        return;
    }
    UpdateMostRecentPlaylist();
    // Without an engine (its start failed and was reported) there is no mix to keep.
    if (m_mgr->Engine())
        m_mgr->SavePlayList(QString(), FALSE);
    WriteWindowSettings();
    ShutDownEngine();
    WritePendingTags();
    m_closing = true;
    m_engineTimer.stop();
    m_jogBackTimer.stop();
    m_jogForwardTimer.stop();
    m_activePane = nullptr;
    m_services.router.SetActivePane(nullptr);
    event->accept();
}
