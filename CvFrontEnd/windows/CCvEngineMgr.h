// The front end's owner of the engine. One lives in the frame window: it creates the engine,
// drives it from the frame's 25 ms timer (UpdateEngine, then ProcessUiUpdates), hands every UI
// update message to the frame through ICvEngineMgrCallback and reacts to a few codes itself.
// It also offers the panes small services over the engine and its mix manager: playlist
// files, the list of visible playlist entries and the texts of the playlist columns.
//
// Every engine interface other than ICvEngine is obtained by QueryInterface for the duration
// of one call and released again; a missing interface makes a service answer FALSE or E_FAIL
// and a command do nothing, without a message.
//
// Threads: the UI thread only.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "CSmartPtr.h"
#include "ICvEngine.h"
#include "WinTypes.h"

class CTrackInfo;
class IBstrList;
class IIdBstrList;
class ICvEngineMgrCallback;
class IDialogFactory;
class IItemIdList;
class IMixManager;
class ISecretStoreUi;
class IUiPrompts;
class IUrlOpener;
class QWidget;
struct PLAYER_EXPORTSETTINGS;
enum class PromptAnswer;
enum class PromptButtons;
enum class PromptIcon;

// Zeros, empty texts and the full record size: the starting point of every export request.
void InitExportSettings(PLAYER_EXPORTSETTINGS& settings);
// The expected size in bytes of an export of the mix: its length in whole seconds (mixLength is
// in microseconds) times the format's bit rate, computed in 64 bits, divided by 8.
ULONGLONG EstimatedExportSize(LONGLONG mixLength, ULONG bitsPerSecond);

class CCvEngineMgr {
public:
    // Makes a new engine object and returns the caller's reference (null when it cannot).
    // The program makes the real engine; tests hand in a fake.
    using EngineFactory = std::function<ICvEngine*()>;
    // The real engine, CCvEngineMain, made in-process.
    static EngineFactory DefaultEngineFactory();

    // Reads "Show Video Bad Performance Dialog" (default 1). The seams must outlive the manager.
    CCvEngineMgr(IUiPrompts& prompts, IUrlOpener& urls, IDialogFactory& dialogs,
                 EngineFactory factory = DefaultEngineFactory());
    // ShutDown once more (after the frame's own), then the final Release of the engine.
    ~CCvEngineMgr();
    CCvEngineMgr(const CCvEngineMgr&) = delete;
    CCvEngineMgr& operator=(const CCvEngineMgr&) = delete;

    // Not owned; set by the frame before CreateEngine; null detaches.
    void SetCallback(ICvEngineMgrCallback* callback) { m_callback = callback; }
    // The seams the panes ask questions and run dialogs through.
    IUiPrompts& Prompts() const { return m_prompts; }
    IDialogFactory& Dialogs() const { return m_dialogs; }
    // Parent of the manager's message boxes (may stay null).
    void SetPromptParent(QWidget* parent) { m_promptParent = parent; }
    // Where the publish command keeps the FTP password (not owned; it must outlive the
    // manager). Without one the desktop keyring is used, opened when first needed.
    void SetSecretStore(ISecretStoreUi* secrets) { m_secretOverride = secrets; }

    // ---- engine life and pump
    // Creates and initialises the engine (no video module). *errorMessageId is 0 on success;
    // on failure it holds the string id the frame shows, and the engine has been shut down
    // and released, so every later service sees no engine.
    BOOL CreateEngine(HWND frame, int* errorMessageId, BOOL logging);
    // The engine, or null (not created or its start failed). No reference is added.
    ICvEngine* Engine() const { return m_engine.Get(); }
    BOOL IsEngineCreated() const { return m_created; }
    void UpdateEngine();
    // Drains the display manager's UI queue completely, in order (see the .cpp).
    void ProcessUiUpdates();
    void NotifyCallback(LONG code, ULONG value);
    // UIUPDATE_ZOOMCHANGED with value 0 to every pane, as if the engine had posted it.
    void BroadcastZoomChanged();
    void ShowVideoPerformanceNotice();

    // ---- playlist files (each shows the wait cursor while the engine works)
    // S_OK; 1 when the user asked to keep a copy of a playlist of an older version; E_FAIL
    // without engine or when the engine did not load it (no message).
    HRESULT OpenPlayList(const QString& path, BOOL append);
    // A null path saves the default playlist. FALSE after the failure message.
    BOOL SavePlayList(const QString& path, BOOL copyMusicFiles);
    BOOL RecoverPreviousSession();
    void NewPlayList();
    BOOL IsMixEmpty();

    // ---- entry list and playlist services
    void RebuildEntryList();
    HRESULT GetEntryCount(LONG* count) const;
    HRESULT GetEntryTrackIndex(LONG entry, LONG* playlistIndex) const;
    // *track: the caller's reference to the entry's track.
    HRESULT GetEntryTrack(LONG entry, CTrackInfo** track);
    HRESULT GetEntrySpan(LONG entry, LONGLONG* start, LONGLONG* end, LONG* trackId, LONG* catalogId);
    // The position is the entry's playlist index, or the end of the mix for an entry past the end.
    HRESULT InsertFilesAtEntry(IBstrList* paths, LONG entry);
    HRESULT InsertItemsAtEntry(IItemIdList* catalogIds, LONG entry);
    HRESULT PasteTracksAtEntry(LONG entry);
    // Moves the tracks, each with the sound-effect track attached right after it.
    HRESULT MoveTracksToEntry(IItemIdList* trackIds, LONG entry);
    HRESULT SelectTrack(LONG trackId);
    // The transport cursor to the mix time of the track's first outro anchor.
    HRESULT CueTransition(LONG trackId);
    HRESULT ApplyTransition(IItemIdList* trackIds, LONG transitionIndex);
    BOOL GetTransitionName(LONG index, QString* text);
    BOOL GetSoundEffectName(LONG index, QString* text);
    BOOL GetTrackSoundEffectName(LONG primaryTrackId, QString* text);
    // index -1 removes the sound effects.
    BOOL SetSoundEffectByIndex(IItemIdList* primaryTrackIds, LONG index);
    HRESULT SetSoundEffectItem(IItemIdList* primaryTrackIds, LONG catalogId);
    BOOL GetTrackKeyName(LONG trackId, short notation, QString* text);

    // ---- column texts: TRUE when *text was set
    BOOL GetCatalogFieldText(ULONG catalogId, short fieldId, QString* text);
    BOOL GetTrackTitle(LONG trackId, QString* text);
    BOOL GetTrackNumberText(LONG trackId, QString* text);
    BOOL GetTrackTempoText(LONG trackId, QString* text);
    BOOL GetEntryTransitionText(LONG entry, QString* text, LONG* value);

    // ---- export commands: every outcome is reported to the user
    // Renders the mix into one file, one file per song or files at label markers.
    void ExportToFile();
    // Renders the mix onto a portable player the engine lists.
    void ExportToDevice();
    // The podcast wizard, then RunPublish with its values.
    void PublishPodcast();
    // Encodes the mix to path in the given MP3 format and hands it with the publishing list to
    // the upload module. S_OK after a run whatever its outcome; E_FAIL without the mix manager.
    HRESULT RunPublish(int format, const QString& path, IIdBstrList* publishSettings, const QString& showTitle,
                       const QString& channelTitle, const QString& showDescription);
    // FALSE when a playlist track is still being analysed and the user chose not to export now.
    BOOL ConfirmExportWhileProfiling();
    // The free-space check of the export commands: TRUE when the disk holding path lacks bytes.
    // IsDiskSpaceLow on the real disk; tests decide it themselves.
    using DiskSpaceCheck = std::function<BOOL(const QString& path, ULONGLONG bytes)>;
    void SetDiskSpaceCheck(DiskSpaceCheck check) { m_diskSpaceLow = std::move(check); }

    // The visible entries' playlist indexes (for tests and the panes).
    const std::vector<LONG>& Entries() const { return m_entries; }

private:
    CSmartPtr<IMixManager> QueryMix() const;
    // The publish command's password keeping (CCvEngineMgrPublish.cpp).
    ISecretStoreUi& Secrets();
    void KeepFtpPassword(const QString& server, const QString& user, const QString& password);
    LONG PositionOfEntry(LONG entry, IMixManager& mix) const;
    // Export steps shared by the file and device exports.
    enum class ExportOutcome { NotStarted, Cancelled, Failed, Done };
    BOOL DiskSpaceLow(const QString& path, ULONGLONG bytes) const;
    PromptAnswer Tell(int stringId, PromptButtons buttons, PromptIcon icon);
    // Starts the export, follows it in the progress dialog and says when it failed.
    ExportOutcome RunExport(IMixManager& mix, const QString& path, const PLAYER_EXPORTSETTINGS& settings);

    IUiPrompts& m_prompts;
    IUrlOpener& m_urls;
    IDialogFactory& m_dialogs;
    EngineFactory m_factory;
    QWidget* m_promptParent = nullptr;
    CSmartPtr<ICvEngine> m_engine;
    ICvEngineMgrCallback* m_callback = nullptr;
    BOOL m_created = FALSE;
    std::vector<LONG> m_entries;
    bool m_showVideoNotice = true;
    bool m_videoUnavailableShown = false;
    ISecretStoreUi* m_secretOverride = nullptr;
    std::shared_ptr<ISecretStoreUi> m_keyring;  // shared_ptr: the type is incomplete here
    bool m_keyringFailureTold = false;
    DiskSpaceCheck m_diskSpaceLow;
};
