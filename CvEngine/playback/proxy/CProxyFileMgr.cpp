/*
 * Decodes library items ahead of time into wave files on one worker thread and hands out a file's
 * path only while it still matches its source. AddTrack and GetFileName put ids into m_pending;
 * the worker takes the front id, renders it outside the lock, then records the outcome in the item
 * under the lock. m_running and m_cancelCurrent are the flags that end a render between two steps.
 * AddTrack does not signal the worker, so a Wake must follow it, and Stop joins the worker before
 * it releases the catalog and the queue.
 */
#include "CProxyFileMgr.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "CCVFile.h"
#include "CCatItem.h"
#include "CCatalog.h"
#include "CWaveWriter.h"
#include "IPcmReader.h"
#include "IUiUpdateQueue.h"

namespace {

// The RIFF header stores the file length in 32 bits.
constexpr LONGLONG kMaxDataBytes = LONGLONG(0xFFFFFFFFu) - CProxyFileMgr::kWaveHeaderBytes;

} // namespace

CProxyFileMgr::CProxyFileMgr() = default;

CProxyFileMgr::~CProxyFileMgr()
{
    if (FAILED(Stop()) && m_worker.GetHandle() != nullptr) {
        // The worker still uses this object (a decoder stuck in a read): freeing it now would
        // pull the memory from under it, so the destruction waits for the worker to end.
        m_worker.Wait();
        // With the handle closed, the second Stop skips the wait and releases the catalog and the
        // queue, which the first one had kept.
        m_worker.CloseHandle();
        (void)Stop();
    }
    // Comes after the worker has ended, so no render can put a file back behind it.
    DeleteProxyFiles();
}

CCVString CProxyFileMgr::MakeProxyFileName(const CCVString& folder, LONG catalogId)
{
    CCVString name;
    name.Format(kProxyNameFormat, int(catalogId));
    CCVString path;
    JoinPath(folder.GetText(), name.GetText(), path);
    return path;
}

void CProxyFileMgr::DeleteProxyFiles()
{
    // An empty folder would make the pattern relative to the working folder.
    if (!m_folder.IsEmpty())
        (void)CCVFile::DeleteMatching(m_folder, CCVString(kProxyPattern));
}

HRESULT CProxyFileMgr::Start(CCatalog* catalog, IUiUpdateQueue* queue, const CCVString& folder)
{
    if (catalog == nullptr || queue == nullptr || folder.IsEmpty())
        return E_INVALIDARG;
    // A handle left by a Stop that timed out also counts as started, so a second worker never runs
    // beside the first.
    if (m_worker.GetHandle() != nullptr)
        return E_UNEXPECTED;
    if (!CCVFile::IsFolder(folder))
        (void)CCVFile::CreateFolderTree(folder);
    {
        CSingleThreadLock lock(&m_token);
        catalog->AddRef();
        queue->AddRef();
        m_pCatalog = catalog;
        m_pQueue = queue;
        m_folder = folder;
    }
    // Set before the thread exists, since a worker that read 0 would leave its loop at once. The
    // folder is set by now too: the worker reads it first thing, without the lock.
    m_running.store(1);
    if (m_worker.Start(&CProxyFileMgr::WorkerProc, this, kWorkerPriority) != 0) {
        m_running.store(0);
        CSingleThreadLock lock(&m_token);
        m_pCatalog->Release();
        m_pQueue->Release();
        m_pCatalog = nullptr;
        m_pQueue = nullptr;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CProxyFileMgr::Stop()
{
    // Cleared before the event is set: a worker woken while this was still 1 could find nothing
    // pending and wait again without end.
    m_running.store(0);
    SetEvent(m_wake.GetHandle());
    if (m_worker.GetHandle() != nullptr) {
        if (!m_worker.WaitTimeout(kStopWaitMs)) {
            std::fprintf(stderr, "proxy files: worker did not end within %u ms\n", unsigned(kStopWaitMs));
            return E_FAIL;
        }
        m_worker.CloseHandle();
    }
    CCatalog* catalog = nullptr;
    IUiUpdateQueue* queue = nullptr;
    {
        // The pointers are cleared under the lock and released outside it. From here AddTrack
        // ignores its calls, and a repeated Stop finds nothing to release.
        CSingleThreadLock lock(&m_token);
        catalog = m_pCatalog;
        queue = m_pQueue;
        m_pCatalog = nullptr;
        m_pQueue = nullptr;
    }
    if (catalog != nullptr)
        catalog->Release();
    if (queue != nullptr)
        queue->Release();
    return S_OK;
}

void CProxyFileMgr::Wake()
{
    SetEvent(m_wake.GetHandle());
}

BOOL CProxyFileMgr::IsPending(LONG catalogId) const
{
    return std::find(m_pending.begin(), m_pending.end(), catalogId) != m_pending.end() ? TRUE : FALSE;
}

void CProxyFileMgr::ErasePending(LONG catalogId)
{
    m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), catalogId), m_pending.end());
}

void CProxyFileMgr::AddTrack(LONG catalogId)
{
    CSingleThreadLock lock(&m_token);
    if (m_pCatalog == nullptr)
        return;
    CSmartPtr<CProxyFileItem> item;
    const auto found = m_items.find(catalogId);
    if (found != m_items.end()) {
        item = found->second;
        item->m_useCount += 1;
    } else {
        CCatItem* catItem = nullptr;
        if (!m_pCatalog->LookupItem(ULONG(catalogId), &catItem) || catItem == nullptr)
            return; // not in the library: ignored
        item = CSmartPtr<CProxyFileItem>(new CProxyFileItem());
        item->m_catalogId = catalogId;
        catItem->GetFileName(&item->m_musicFilePath);
        catItem->Release();
        if (NeedsProxyFile(item->m_musicFilePath)) {
            item->m_proxyFilePath = MakeProxyFileName(m_folder, catalogId);
            item->m_hasProxy = TRUE;
        }
        m_items[catalogId] = item;
    }
    // Also queues an item again whose last render failed or whose count had dropped to 0, since
    // both leave it in the map and not ready.
    if (item->m_hasProxy && !item->m_ready && !IsPending(catalogId))
        m_pending.push_back(catalogId);
}

void CProxyFileMgr::RemoveTrack(LONG catalogId)
{
    CSingleThreadLock lock(&m_token);
    const auto found = m_items.find(catalogId);
    // An item at 0 stays in the map, so a surplus call must stop here or the count would go
    // negative.
    if (found == m_items.end() || found->second->m_useCount <= 0)
        return;
    CProxyFileItem* item = found->second.Get();
    item->m_useCount -= 1;
    if (item->m_useCount > 0 || !item->m_hasProxy)
        return;
    // The track left the mix: its proxy goes (a render running for it stops at its next step).
    ErasePending(catalogId);
    // The worker sets m_currentId and clears the cancel flag in one locked step, so a cancel set
    // here can only hit the render of this id.
    if (m_currentId == catalogId)
        m_cancelCurrent.store(1);
    item->m_ready = FALSE;
    (void)CCVFile::Delete(item->m_proxyFilePath);
}

BOOL CProxyFileMgr::GetFileName(LONG catalogId, CCVString* out)
{
    if (out == nullptr)
        return FALSE;
    CSingleThreadLock lock(&m_token);
    const auto found = m_items.find(catalogId);
    if (found == m_items.end() || !found->second->m_hasProxy)
        return FALSE;
    CProxyFileItem* item = found->second.Get();
    out->Empty();
    if (!item->m_ready)
        return FALSE;
    if (!item->IsProxyCurrent()) {
        // Truncated, deleted or made from an older music file: never played, made again.
        item->m_ready = FALSE;
        (void)CCVFile::Delete(item->m_proxyFilePath);
        // Unlike AddTrack, this wakes the worker itself, so the caller only has to wait for the
        // ready message.
        if (item->m_useCount > 0 && !IsPending(catalogId)) {
            m_pending.push_back(catalogId);
            SetEvent(m_wake.GetHandle());
        }
        return FALSE;
    }
    *out = item->m_proxyFilePath;
    return TRUE;
}

// 0 means the item was registered and all its uses are gone; -1 means it was never registered.
LONG CProxyFileMgr::GetUseCount(LONG catalogId)
{
    CSingleThreadLock lock(&m_token);
    const auto found = m_items.find(catalogId);
    return found == m_items.end() ? -1 : found->second->m_useCount;
}

LONG CProxyFileMgr::GetPendingCount()
{
    CSingleThreadLock lock(&m_token);
    return LONG(m_pending.size());
}

unsigned CProxyFileMgr::WorkerProc(void* context)
{
    static_cast<CProxyFileMgr*>(context)->WorkerLoop();
    return 0;
}

void CProxyFileMgr::WorkerLoop()
{
    // Done before the first render, so the sweep cannot take a proxy this worker has made.
    DeleteProxyFiles();
    while (m_running.load() != 0) {
        WaitForSingleObject(m_wake.GetHandle(), INFINITE);
        while (m_running.load() != 0) {
            LONG id = -1;
            CCVString path;
            {
                CSingleThreadLock lock(&m_token);
                if (m_pending.empty())
                    break;
                // The id stays in the queue while it renders, so AddTrack does not queue it twice
                // and GetPendingCount still counts it.
                id = m_pending.front();
                // The lookup finds an existing item: ids are queued only once they are in m_items,
                // and nothing is erased from that map.
                path = m_items[id]->m_proxyFilePath;
                m_currentId = id;
                m_cancelCurrent.store(0);
            }
            RENDER_RESULT result;
            const HRESULT hr = RenderProxy(id, path, &result);
            BOOL ready = FALSE;
            {
                CSingleThreadLock lock(&m_token);
                m_currentId = -1;
                CProxyFileItem* item = m_items[id].Get();
                // The count is read again because RemoveTrack may have run between the last step
                // of the render and this lock.
                if (SUCCEEDED(hr) && item->m_useCount > 0) {
                    item->m_ready = TRUE;
                    item->m_musicFilePath = result.musicFilePath;
                    item->m_musicStamp = result.musicStamp;
                    item->m_proxyBytes = result.proxyBytes;
                    ready = TRUE;
                } else if (SUCCEEDED(hr)) {
                    // Its last track left the mix while the render finished.
                    (void)CCVFile::Delete(path);
                }
                // A render cancelled by RemoveTrack left the queue there already; an id queued
                // again since then stays queued.
                if (SUCCEEDED(hr) || m_cancelCurrent.load() == 0)
                    ErasePending(id);
            }
            // Posted after m_ready is set, so a GetFileName made in answer to the message can
            // already succeed, and outside the lock, which PostProgress takes itself.
            if (ready) {
                PostProgress(UIUPDATE_PROXY_PROGRESS + 100, id);
                PostProgress(UIUPDATE_PROXY_READY, id);
            }
        }
    }
}

BOOL CProxyFileMgr::KeepRendering() const
{
    return m_running.load() != 0 && m_cancelCurrent.load() == 0 ? TRUE : FALSE;
}

void CProxyFileMgr::PostProgress(LONG code, LONG catalogId)
{
    IUiUpdateQueue* queue = nullptr;
    {
        CSingleThreadLock lock(&m_token);
        queue = m_pQueue;
    }
    // The queue stays held until Stop has joined this worker.
    if (queue != nullptr)
        (void)queue->PostMessageW(code, ULONG(catalogId), 0);
}

HRESULT CProxyFileMgr::RenderProxy(LONG catalogId, const CCVString& path, RENDER_RESULT* result)
{
    CCatalog* catalog = nullptr;
    {
        CSingleThreadLock lock(&m_token);
        // Used without a reference of its own: Stop releases the catalog only after this worker
        // has ended.
        catalog = m_pCatalog;
    }
    CCatItem* item = nullptr;
    if (catalog == nullptr || !catalog->GetItem(ULONG(catalogId), &item) || item == nullptr)
        return E_FAIL;
    item->GetFileName(&result->musicFilePath);
    // Taken before decoding: a file changed meanwhile makes the proxy stale at once.
    result->musicStamp = ReadProxyFileStamp(result->musicFilePath);
    IPcmReader* reader = nullptr;
    const BOOL opened = item->OpenPcmReader(&reader, FALSE);
    item->Release();
    if (!opened || reader == nullptr)
        return E_FAIL;

    // Only S_OK will do; S_FALSE is a success code too, but the size must be known before the
    // header limit can be checked.
    HRESULT hr = reader->HasLength() == S_OK ? S_OK : E_FAIL;
    WAVEFORMATEX format{};
    INT64 total = 0;
    // The largest total accepted is 4294967295 - 44 = 4294967251 bytes.
    if (SUCCEEDED(hr) && (FAILED(reader->GetFormat(&format, nullptr)) || FAILED(reader->GetLengthBytes(&total)) ||
                          total < 0 || total > kMaxDataBytes))
        hr = E_FAIL;

    // For id 7 this is proxy7.partial.wav, which also matches the pattern proxy*.wav, so
    // DeleteProxyFiles clears one left by a run that was cut off.
    CCVString partialName;
    partialName.Format(kPartialNameFormat, int(catalogId));
    CCVString folder;
    CCVFile::GetFolderPart(folder, path);
    CCVString partial;
    JoinPath(folder.GetText(), partialName.GetText(), partial);

    CWaveWriter writer;
    BOOL writerOpen = FALSE;
    if (SUCCEEDED(hr)) {
        (void)CCVFile::Delete(partial);
        hr = writer.Open(partial, &format);
        writerOpen = SUCCEEDED(hr);
    }
    INT64 position = 0;
    if (SUCCEEDED(hr)) {
        std::vector<BYTE> buffer(kStepBytes);
        // A stop or a cancel ends the loop with hr still a success; the position check further
        // down turns that into a failure. A total of 0 skips the loop, so the percentage never
        // divides by 0.
        while (KeepRendering() && position < total) {
            const DWORD n = DWORD(std::min<INT64>(kStepBytes, total - position));
            if (FAILED(reader->Read(buffer.data(), position, n)) || FAILED(writer.Write(n, buffer.data()))) {
                hr = E_FAIL;
                break;
            }
            // Taken before position moves on: a total of 200000 bytes is read in steps of 65536,
            // 65536, 65536 and 3392 and posts 0, 32, 65 and 98. The 100 comes from WorkerLoop once
            // the item is ready.
            const int percent = int(std::min<INT64>(100, 100 * position / total));
            PostProgress(UIUPDATE_PROXY_PROGRESS + percent, catalogId);
            position += n;
        }
    }
    // Closed before the size on disk is compared, and a failed close counts like a failed write.
    if (writerOpen && FAILED(writer.Close()))
        hr = E_FAIL;
    reader->Close();
    reader->Release();

    // Only a complete file, with the size its header gives, takes the proxy's name.
    const LONGLONG expected = kWaveHeaderBytes + total;
    // With 200000 sample bytes the file must hold 200044.
    if (SUCCEEDED(hr) && (position != total || ReadProxyFileStamp(partial).bytes != expected))
        hr = E_FAIL;
    if (SUCCEEDED(hr)) {
        (void)CCVFile::Delete(path);
        // The target is the first argument, the source the second; the old target is deleted just
        // before.
        if (CCVFile::Move(path, partial) != 0)
            hr = E_FAIL;
    }
    if (FAILED(hr)) {
        (void)CCVFile::Delete(partial);
        return hr;
    }
    result->proxyBytes = expected;
    return S_OK;
}
