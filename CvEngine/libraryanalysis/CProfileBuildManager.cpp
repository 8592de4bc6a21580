#include "CProfileBuildManager.h"

#include "CAnalysisSignalConverter.h"
#include "CCatItem.h"
#include "CFingerprint.h"
#include "CProfResults.h"
#include "CSmartPtr.h"
#include "CTrackInfo.h"
#include "CTrackPreset.h"
#include "Event.h"
#include "IAnalysisCatalog.h"
#include "IUiUpdateQueue.h"

CProfileBuildManager::CProfileBuildManager(IUnknown* engine, CPlotFileManager* plotFiles, IAnalysisCatalog* catalog)
    : m_engine(engine), m_plotFiles(plotFiles), m_catalog(catalog)
{
    m_context.pEngine = engine;
    // The worker counts itself in the engine's live count (CCVThread) until it returns.
    if (m_thread.Start(WorkerProc, this, kWorkerPriority) != 0)
        m_stopped = true;
}

CProfileBuildManager::~CProfileBuildManager()
{
    Stop();
}

HRESULT CProfileBuildManager::Queue(ULONG catalogId, LONG priority)
{
    if (m_catalog == nullptr)
        return E_FAIL;
    const HRESULT hr = m_catalog->AddProfileWorkItem(kActionAnalyse, catalogId, 0, priority);
    Wake();
    return hr;
}

HRESULT CProfileBuildManager::QueueAnalysis(ULONG catalogId)
{
    return Queue(catalogId, kPriorityBackground);
}

HRESULT CProfileBuildManager::QueueAnalysisLow(ULONG catalogId)
{
    return Queue(catalogId, kPriorityMix);
}

HRESULT CProfileBuildManager::QueueAnalysisNormal(ULONG catalogId)
{
    return Queue(catalogId, kPriorityRebuild);
}

void CProfileBuildManager::Wake()
{
    SetEvent(m_wake.GetHandle());
}

BOOL CProfileBuildManager::Stop()
{
    if (m_stopped)
        return TRUE;
    RequestStop();
    const BOOL ended = m_thread.WaitTimeout(kStopWaitMs);
    // A worker that did not end keeps running on its own; the service must then not be
    // destroyed under it, so the flag stays unset and a later Stop waits again.
    if (ended)
        m_stopped = true;
    return ended;
}

void CProfileBuildManager::RequestStop()
{
    m_run.store(0);
    m_context.stopFlag.store(1);
    m_builder.Cancel();
    Wake();
}

bool CProfileBuildManager::IsPermanentFailure(HRESULT hr)
{
    switch (hr) {
    case CProfileBuilder::kHrNoReader:
    case CProfileBuilder::kHrNoAudio:
    case CProfileBuilder::kHrReadFailed:
    case CAnalysisSignalConverter::kHrRateUnsupported:
    case E_NOTIMPL:
    case E_INVALIDARG:
        return true;
    default:
        return false;
    }
}

void CProfileBuildManager::PostUiUpdate(LONG code, ULONG value)
{
    if (m_engine == nullptr)
        return;
    void* pv = nullptr;
    if (FAILED(m_engine->QueryInterface(IID_IUiUpdateQueue, &pv)) || pv == nullptr)
        return;
    IUiUpdateQueue* queue = static_cast<IUiUpdateQueue*>(pv);
    // Coalesced by (code, value): every item's READY is queued, a repeat of one still unread is
    // not.
    queue->PostMessageW(code, value, UIUPDATE_COALESCE_PAIR);
    queue->Release();
}

HRESULT CProfileBuildManager::AnalyzeItem(ULONG catalogId, BOOL* again)
{
    BOOL dummy = FALSE;
    if (again == nullptr)
        again = &dummy;
    *again = FALSE;
    CCatItem* item = nullptr;
    if (m_catalog == nullptr || !m_catalog->GetItem(catalogId, &item) || item == nullptr)
        return kHrNoItem;
    CProfResults results;
    CSmartPtr<CFingerprint> shortPrint(new CFingerprint());
    CSmartPtr<CFingerprint> longPrint(new CFingerprint());
    m_context.catalogId = catalogId;
    const BOOL ok = m_builder.AnalyzeTrack(&m_context, item, m_plotFiles, &results, shortPrint.Get(), longPrint.Get());
    const HRESULT outcome = ok ? S_OK : m_builder.GetLastResult();
    item->Release();
    if (!ok)
        return FAILED(outcome) ? outcome : E_FAIL;
    m_catalog->SetProfileResults(catalogId, results, again);
    // Posted once the catalog has returned: the worker holds no lock here.
    PostUiUpdate(UIUPDATE_PROFILE_READY, catalogId);
    return S_OK;
}

HRESULT CProfileBuildManager::ApplyPreset(ULONG catalogId, LONG presetId)
{
    if (m_catalog == nullptr)
        return E_FAIL;
    // 1. Item and preset.
    CCatItem* item = nullptr;
    if (!m_catalog->GetItem(catalogId, &item) || item == nullptr)
        return E_FAIL;
    CSmartPtr<CCatItem> itemHolder(item);
    CSmartPtr<CTrackPreset> preset(new CTrackPreset());
    if (!m_catalog->LoadTrackPreset(preset.Get(), presetId))
        return E_FAIL;
    // 2. Nothing to align.
    if (preset->GetSyncRequired() == 0)
        return S_OK;
    // 3. The stored fingerprint.
    CSmartPtr<CFingerprint> searched(new CFingerprint());
    const std::vector<BYTE>& stored = preset->GetSmallFingerprint();
    if (stored.empty() || !searched->FromBytes(stored.data(), static_cast<UINT>(stored.size())))
        return E_FAIL;
    // 4. Where it lies in this file (0 when it is not found).
    m_context.catalogId = catalogId;
    INT64 offset = 0;
    if (!m_builder.AnalyzeTrackLite(&m_context, item, searched.Get(), &offset))
        return E_FAIL;
    // 5. The preset's track moved by the offset and stored.
    CTrackInfo* track = new CTrackInfo();
    HRESULT hr = preset->ReadTrack(track);
    if (hr == S_OK) {
        track->ShiftSources(offset);
        hr = preset->WriteTrack(track);
    }
    track->Release();
    if (hr != S_OK)
        return E_FAIL;
    preset->SetSyncRequired(0);
    if (FAILED(m_catalog->StoreTrackPreset(preset.Get())))
        return E_FAIL;
    // 6.
    PostUiUpdate(UIUPDATE_PROFILE_READY, catalogId);
    return S_OK;
}

bool CProfileBuildManager::RunJob(const CCVString& action, ULONG catalogId, LONG presetId)
{
    if (action.Equals(kActionApplyPreset))
        return SUCCEEDED(ApplyPreset(catalogId, presetId));
    if (!action.Equals(kActionAnalyse))
        return false; // another action: the row stays for whoever knows it
    BOOL again = FALSE;
    HRESULT hr = AnalyzeItem(catalogId, &again);
    if (SUCCEEDED(hr) && again && m_run.load() != 0)
        hr = AnalyzeItem(catalogId, &again);
    if (SUCCEEDED(hr) || hr == kHrNoItem)
        return true;
    if (IsPermanentFailure(hr)) {
        m_catalog->SetProfileFailed(catalogId, hr);
        return true;
    }
    // Cancelled or no cache file: the job is handed out again when its check-out expires.
    return false;
}

unsigned CProfileBuildManager::WorkerProc(void* context)
{
    CProfileBuildManager* self = static_cast<CProfileBuildManager*>(context);
    return self->WorkerThread();
}

unsigned CProfileBuildManager::WorkerThread()
{
    if (m_catalog == nullptr)
        return 0;
    while (m_run.load() != 0) {
        while (m_run.load() != 0) {
            CCVString action;
            ULONG catalogId = 0;
            LONG presetId = 0;
            ULONG jobId = 0;
            if (m_catalog->CheckOutProfileWorkItem(&action, &catalogId, &presetId, &jobId) != S_OK)
                break;
            if (RunJob(action, catalogId, presetId))
                m_catalog->DeleteProfileWorkItem(jobId);
        }
        if (m_run.load() == 0)
            break;
        PostUiUpdate(UIUPDATE_PROFILE_QUEUE_IDLE, 0);
        WaitForSingleObject(m_wake.GetHandle(), kIdleWaitMs);
    }
    return 0;
}
