// Proxy files: a library item in a format the mix engine cannot open itself (anything but MP3,
// wave and Windows Media) plays from a wave file decoded once, ahead of time, by this manager's
// worker through the item's own PCM reader. The mix manager owns one manager, registers the
// library items its tracks use (AddTrack / RemoveTrack), asks for the proxy's name when it
// rebuilds play lists (GetFileName, also through IPlayFileResolver) and refreshes the mix on
// UIUPDATE_PROXY_READY.
//
// An item moves: registered (use count > 0) -> pending (has a proxy, not ready; its id in the
// pending queue) -> ready (RenderProxy wrote the whole file), or leaves the pending queue when
// rendering fails or its count reaches 0 (RemoveTrack). Rules that keep a proxy trustworthy:
// - A proxy is written under a temporary name beside its target ("proxy<id>.partial.wav") and
//   renamed to "proxy<id>.wav" only when the whole length was written: a stop or a failure
//   leaves nothing under the proxy's name (RenderProxy).
// - When an item's count reaches 0 its proxy file is deleted and the item is no longer ready;
//   a render of it that is running is cancelled (RemoveTrack).
// - GetFileName answers TRUE only while the proxy still has the size it was written with and
//   the music file the size and modification time it had when it was decoded; otherwise the
//   proxy is deleted and the item queued again.
// Files matching "proxy*.wav" in the proxy folder are deleted when the worker starts and when
// the manager is destroyed (leftovers of an earlier run included).
//
// Threads: Start, Stop and the destructor on the owner's thread; AddTrack, RemoveTrack,
// GetFileName and Wake on the UI thread; the worker decodes and writes outside the lock. The
// item map and the pending queue are shared under the manager's lock. Lock order: the manager's
// lock, then the catalog's (lookups in AddTrack); the catalog never calls the manager.
#pragma once

#include <atomic>
#include <map>
#include <vector>

#include "CCVString.h"
#include "CCVThread.h"
#include "CEventLite.h"
#include "CProxyFileItem.h"
#include "CSingleThreadToken.h"
#include "CSmartPtr.h"
#include "PlayFileResolver.h"
#include "WinTypes.h"

class CCatalog;
class IUiUpdateQueue;

class CProxyFileMgr : public IPlayFileResolver {
public:
    static constexpr double kWorkerPriority = 0.2;
    static constexpr DWORD kStopWaitMs = 30000;
    // Bytes decoded and written per step; a stop takes effect at the next step.
    static constexpr DWORD kStepBytes = 65536;
    static constexpr const WCHAR* kProxyNameFormat = u"proxy%d.wav";
    static constexpr const WCHAR* kPartialNameFormat = u"proxy%d.partial.wav";
    static constexpr const WCHAR* kProxyPattern = u"proxy*.wav";
    // The canonical wave header in front of the samples.
    static constexpr LONGLONG kWaveHeaderBytes = 44;

    CProxyFileMgr();
    // Stops the worker (bounded wait), then deletes every "proxy*.wav" in the proxy folder.
    virtual ~CProxyFileMgr();
    CProxyFileMgr(const CProxyFileMgr&) = delete;
    CProxyFileMgr& operator=(const CProxyFileMgr&) = delete;

    // Keeps the catalog and the UI queue (counted) and the folder (created when missing) and
    // starts the worker. E_INVALIDARG for a NULL catalog or queue or an empty folder;
    // E_UNEXPECTED when already started; E_FAIL when the thread cannot be started (nothing is
    // kept then).
    HRESULT Start(CCatalog* catalog, IUiUpdateQueue* queue, const CCVString& folder);
    // Ends the worker: running 0, wake, wait up to kStopWaitMs, then releases both interfaces.
    // S_OK; E_FAIL when the worker did not end in time (the interfaces are then kept, since it
    // may still use them).
    HRESULT Stop();

    // Registers one more use of the library item (ignored without catalog or for an id the
    // catalog does not know). An item that needs a proxy and has none ready is queued once.
    void AddTrack(LONG catalogId);
    // One use less; at 0 the item leaves the pending queue, its proxy file is deleted and a
    // render of it in progress is cancelled.
    void RemoveTrack(LONG catalogId);
    // For an item with a proxy: *out is emptied, then TRUE with the proxy's path when the proxy
    // is ready and current (see the header comment); a stale or damaged proxy is deleted and
    // queued again (FALSE). Other ids: FALSE, *out untouched.
    BOOL GetFileName(LONG catalogId, CCVString* out) override;
    // Wakes the worker to render what is pending.
    void Wake();

    // The proxy file name of a catalog id in folder.
    static CCVString MakeProxyFileName(const CCVString& folder, LONG catalogId);

    // Inspection (any thread): the item's use count (-1 when not registered), the number of
    // queued ids, whether the worker is meant to run.
    LONG GetUseCount(LONG catalogId);
    LONG GetPendingCount();
    BOOL IsRunning() const { return m_running.load() != 0 ? TRUE : FALSE; }

private:
    // What a finished render leaves for the item.
    struct RENDER_RESULT {
        CCVString musicFilePath;
        PROXY_FILE_STAMP musicStamp;
        LONGLONG proxyBytes = 0;
    };

    static unsigned WorkerProc(void* context);
    void WorkerLoop();
    // Decodes the item into a temporary file and renames it to path once complete. S_OK, or a
    // failure with no file left under path.
    [[nodiscard]] HRESULT RenderProxy(LONG catalogId, const CCVString& path, RENDER_RESULT* result);
    [[nodiscard]] BOOL KeepRendering() const;
    void PostProgress(LONG code, LONG catalogId);
    void ErasePending(LONG catalogId); // under the lock
    BOOL IsPending(LONG catalogId) const; // under the lock
    void DeleteProxyFiles();

    std::atomic<LONG> m_running{0};
    CEventLite m_wake;
    CSingleThreadToken m_token;
    CCVThread m_worker;
    CCatalog* m_pCatalog = nullptr;
    IUiUpdateQueue* m_pQueue = nullptr;
    std::map<LONG, CSmartPtr<CProxyFileItem>> m_items;
    std::vector<LONG> m_pending;
    CCVString m_folder;

    // The id the worker renders now (-1: none) and whether RemoveTrack cancelled it.
    LONG m_currentId = -1;
    std::atomic<LONG> m_cancelCurrent{0};
};
