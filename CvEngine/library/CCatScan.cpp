#include "CCatScan.h"

#include "CCatalog.h"
#include "CItemIdList.h"

CCatScan::CCatScan(CCatalog* catalog, CProgressStatus* progress) : m_catalog(catalog)
{
    if (progress != nullptr)
        m_progress.AssignRaw(progress);
    else
        m_progress = CSmartPtr<CProgressStatus>(new CProgressStatus);
}

CCatScan::~CCatScan() = default;

HRESULT CCatScan::Start(IProgressStatus** progress)
{
    if (progress != nullptr)
        *progress = nullptr;
    m_progress->Reset();
    if (progress != nullptr) {
        m_progress->AddRef();
        *progress = m_progress.Get();
    }
    // The catalog's worker thread counts itself in the engine's live count while it runs.
    const HRESULT hr = m_catalog->StartWorker(CCVString(kWorkerName),
                                              [this](const std::atomic<bool>& stop) { ThreadProc(stop); });
    if (FAILED(hr)) {
        // Whoever watches the progress must not wait for a run that never began.
        m_progress->SetError(hr);
        m_progress->SetComplete();
    }
    return hr;
}

void CCatScan::ThreadProc(const std::atomic<bool>& stop)
{
    Run(1.0f, &stop);
    m_progress->SetProgress(1.0f);
    m_progress->SetComplete();
}

LONG CCatScan::Run(float share, const std::atomic<bool>* stop)
{
    const LONG count = m_catalog->GetLibraryItemCount();
    CItemIdList missing;
    CCatItem* item = nullptr;
    for (unsigned i = 0; count > 0 && m_catalog->GetLibraryItemAt(i, &item); ++i) {
        CCatItemPtr hold(item);
        CCVString path;
        item->GetFileName(&path);
        m_progress->SetStatusText(path);
        m_progress->SetProgress(share * float(i + 1) / float(count));
        if (!m_catalog->FileExists(path))
            missing.Add(item->GetCatalogId());
        if (m_progress->IsCancelRequested() == S_OK || (stop != nullptr && stop->load()))
            break;
    }
    if (missing.m_ids.empty())
        return 0;
    // Not on the UI thread: the catalog posts each removal for the UI thread's previewer and mix.
    m_catalog->RemoveItems(&missing, FALSE);
    void* list = nullptr;
    if (SUCCEEDED(m_catalog->GetOuterUnknown()->QueryInterface(IID_CCatDisplayItemMgr, &list)) && list != nullptr) {
        static_cast<ICatDisplayListRefresh*>(list)->Refresh();
        static_cast<ICatDisplayListRefresh*>(list)->Release();
    }
    return LONG(missing.m_ids.size());
}
