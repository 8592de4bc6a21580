// The engine object: the one object through which the front end reaches the engine. It builds
// and owns the engine parts (library, categories, library views, player, mix manager, file
// mapper, recorder, previewer, UI update queue group), answers the interface requests for all
// of them and passes ids it does not know to the outside video module. Every part is
// aggregated with the engine's ICvEngine as its outer unknown, so AddRef and Release on any
// part count the engine, and QueryInterface on any part reaches the routing here.
//
// States and transitions:
//   created (live count +1; nothing made)
//   -> Initialize (initialized; a second call answers S_FALSE; a failure stops and releases
//     what it made and leaves the object as created)
//   -> UpdateEngine ticks and requests
//   -> ShutDown (parts stopped, workers joined; ticks do nothing from here on)
//   -> final Release (parts released, unless an engine worker is still alive after a bounded
//     wait: then the parts are kept, never freed under a running worker; live count -1).
// Parts hold references to the engine while they run (the proxy-file worker, the effect
// manager, an attached video module): the final Release comes after ShutDown.
//
// Threads: every ICvEngine operation runs on the UI thread. Worker threads of the parts ask
// the engine for the UI queue group and the library at any time; the members they read are
// published atomically and stay until the final release.
#pragma once

#include <atomic>
#include <vector>

#include "CUnknown.h"
#include "CVectorArray.h"
#include "ICvEngine.h"

class CCatDisplayItemMgr;
class CCatPreviewer;
class CCatalog;
class CCategoryManager;
class CFileMapper;
class CMixManager;
class CPlayer;
class CRecorder;
class CUiUpdateQueueGroup;
class IVideoModule;

class CCvEngineMain : public CUnknown, public ICvEngine {
public:
    // ShutDown's wait for the engine's worker threads (each owner has already joined its own
    // with its own bound; what is left is stuck).
    static constexpr DWORD kShutDownWaitMs = 10000;
    // ShutDown: engine worker threads were still alive when the wait ended
    // (HRESULT_FROM_WIN32(ERROR_TIMEOUT)).
    static constexpr HRESULT kHrWorkersStillRunning = static_cast<HRESULT>(0x800705B4u);

    // outer: NULL (the engine is never aggregated; count 1 for the creator). Locks the module.
    explicit CCvEngineMain(IUnknown* outer = nullptr);
    // Unlocks the module.
    ~CCvEngineMain() override;

    DECLARE_CV_IUNKNOWN
    // The routing table: each id goes to the part that owns it (its own non-delegating
    // QueryInterface, which may still refuse); an unknown id, or one whose part does not exist,
    // goes to the video module; without one *ppv = NULL and E_NOINTERFACE. ICatPreviewer makes
    // the previewer on the first request (not after ShutDown).
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Releases the parts in order (recorder, previewer, mix manager, player, file mapper,
    // default view, category manager, catalog, queue group, video module, further views),
    // after ShutDown when it was not called.
    void FinalRelease() override;

    // ICvEngine (see ICvEngine.h).
    HRESULT Initialize(HWND frame, IUnknown* video, int logging) override;
    HRESULT ShutDown() override;
    HRESULT OpenPlayList(const CCVString& path, int append, ULONG* version, ULONG* warnings) override;
    HRESULT SavePlayList(const CCVString& path, int copyMusicFiles) override;
    HRESULT RecoverPreviousSession() override;
    HRESULT ClearPlayList() override;
    HRESULT AttachIFindMusicFile(IFindMusicFile* callback) override;
    HRESULT DetachIFindMusicFile() override;
    HRESULT CreateCatDisplayItemMgr(ICatDisplayItemMgr** view) override;
    HRESULT TestFtpConnection(const CCVString& server, const CCVString& folder, const CCVString& user,
                              const CCVString& password, ULONG* result) override;
    HRESULT UpdateEngine() override;

    BOOL IsInitialized() const { return m_initialized; }
    // The music files the last SavePlayList with copyMusicFiles left out (its result was then
    // CPlaylistFiles::kHrMusicFilesNotCopied).
    const CVectorArray<CCVString>& GetNotCopiedMusicFiles() const { return m_notCopiedMusicFiles; }
    // Tests: the bound of ShutDown's wait for the worker threads (kShutDownWaitMs).
    void SetShutDownWaitLimit(DWORD milliseconds) { m_shutDownWaitMs = milliseconds; }

    // The engine is never copied: a copy would release every part twice.
    CCvEngineMain(const CCvEngineMain&) = delete;
    CCvEngineMain& operator=(const CCvEngineMain&) = delete;

private:
    IUnknown* Outer() { return static_cast<ICvEngine*>(this); }
    // Initialize's steps after the settings key; a failure leaves the parts made so far for
    // AbandonParts.
    HRESULT BuildParts(HWND frame, IUnknown* video);
    // Stops and releases every part made so far (a failed Initialize).
    void AbandonParts();
    // Releases every part and clears the members; when live workers remain they are kept.
    void ReleaseParts();
    // The previewer, made on the first request.
    CCatPreviewer* GetOrCreatePreviewer();

    std::atomic<CPlayer*> m_player{nullptr};
    std::atomic<CMixManager*> m_mixManager{nullptr};
    std::atomic<CCatalog*> m_catalog{nullptr};
    std::atomic<CFileMapper*> m_fileMapper{nullptr};
    std::atomic<CCategoryManager*> m_categories{nullptr};
    std::atomic<CCatDisplayItemMgr*> m_defaultView{nullptr};
    std::atomic<CUiUpdateQueueGroup*> m_queueGroup{nullptr};
    std::atomic<CCatPreviewer*> m_previewer{nullptr};
    std::atomic<IVideoModule*> m_video{nullptr};
    std::atomic<CRecorder*> m_recorder{nullptr};
    BOOL m_initialized = FALSE;
    BOOL m_shutDown = FALSE;
    std::vector<CCatDisplayItemMgr*> m_extraViews; // one non-delegating reference each
    DWORD m_shutDownWaitMs = kShutDownWaitMs;
    CVectorArray<CCVString> m_notCopiedMusicFiles;
};
