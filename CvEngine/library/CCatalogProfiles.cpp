// The catalog's side of the analysis: the results cache, the job queue and the results the
// analysis service hands back.
#include "CCatalog.h"

#include "CFingerprint.h"
#include "CPlotFile.h"
#include "CPlotFileManager.h"
#include "IUiUpdateQueue.h"

void CCatalog::ForgetResults(ULONG catalogId)
{
    m_resultsCache.Remove(catalogId);
}

void CCatalog::PutResults(ULONG catalogId, const CProfResults& results)
{
    m_resultsCache.Put(catalogId, results);
}

BOOL CCatalog::GetProfileResults(const CCatItem* item, CProfResults* results)
{
    if (item == nullptr)
        return FALSE;
    // An item being added has no id yet (-1): its results are read from its file, never from
    // or into the cache, where -1 would stand for every new item.
    const LONG itemId = item->GetCatalogId();
    const ULONG catalogId = ULONG(itemId);
    CProfResults cached;
    if (itemId != -1 && m_resultsCache.Get(catalogId, results != nullptr ? results : &cached))
        return TRUE;
    if (!m_plotFileManager)
        return FALSE;
    CCVString path;
    item->GetFileName(&path);
    CMusicFileId id;
    item->GetMusicFileIdValue(&id);
    CPlotFile* file = nullptr;
    if (!m_plotFileManager->OpenPlotFile(path, id, &file) || file == nullptr)
        return FALSE;
    CProfResults read;
    CFingerprint shortPrint;
    CFingerprint longPrint;
    const BOOL ok = file->ReadProfile(&read, &shortPrint, &longPrint);
    m_plotFileManager->ClosePlotFile(file);
    if (ok) {
        if (itemId != -1)
            PutResults(catalogId, read);
        if (results != nullptr)
            *results = read;
    }
    return ok;
}

BOOL CCatalog::HasProfileResults(const CCatItem* item)
{
    return GetProfileResults(item, nullptr);
}

BOOL CCatalog::NeedsProfile(CCatItem* item)
{
    return item != nullptr && (item->GetFileType() & (CATFILE_AUDIO | CATFILE_SOUND_EFFECT)) != 0 &&
                   !HasProfileResults(item)
               ? TRUE
               : FALSE;
}

void CCatalog::QueueAnalysisJob(ULONG catalogId, LONG priority)
{
    if (m_profileBuilder) {
        switch (priority) {
        case kPriorityMix:
            m_profileBuilder->QueueAnalysisLow(catalogId);
            return;
        case kPriorityPlot:
            m_profileBuilder->QueueAnalysisNormal(catalogId);
            return;
        default:
            m_profileBuilder->QueueAnalysis(catalogId);
            return;
        }
    }
    // Without a running analysis service the job waits in the table for it.
    AddProfileWorkItem(CCVString(kActionAnalyse), catalogId, 0, priority);
}

void CCatalog::QueueProfile(ULONG catalogId)
{
    CCatItemPtr item = GetItem(catalogId);
    if (item && NeedsProfile(item.Get()))
        QueueAnalysisJob(catalogId, kPriorityMix);
}

void CCatalog::QueueProfileRebuild(ULONG catalogId)
{
    CCatItemPtr item = GetItem(catalogId);
    if (item && (item->GetFileType() & CATFILE_AUDIO) != 0)
        QueueAnalysisJob(catalogId, kPriorityPlot);
}

HRESULT CCatalog::SetProfileResults(ULONG catalogId, const CProfResults& results, BOOL* analyseAgain)
{
    if (analyseAgain != nullptr)
        *analyseAgain = FALSE;
    // Cached first, so that the item's own reads during the tag write see the new results.
    PutResults(catalogId, results);
    HRESULT hr = S_OK;
    if (CCatItemPtr item = GetItem(catalogId)) {
        item->ApplyProfileResults(results);
        // The tag write is the library's own: it rewrites the file's tags only, the audio and
        // the item's content id (which the cache file is kept under) stay, and the item notes
        // the file as written, so neither another analysis nor a later check takes it as
        // changed. analyseAgain stays FALSE.
        if (item->WriteTags(nullptr) == S_FALSE)
            hr = S_FALSE;
        if (!SaveItem(item.Get(), FALSE))
            hr = S_FALSE;
    }
    if (m_plotStore)
        m_plotStore->LoadNow(catalogId);
    PostUiUpdate(UIUPDATE_CATITEM_CHANGED, catalogId);
    return hr;
}

HRESULT CCatalog::IsAnalysisQueued(ULONG catalogId)
{
    BOOL found = FALSE;
    if (!m_db.FindWorkItem(CCVString(kActionAnalyse), LONG(catalogId), &found))
        return E_FAIL;
    return found ? S_OK : S_FALSE;
}

void CCatalog::SetProfileFailed(ULONG catalogId, HRESULT)
{
    CCatItemPtr item = GetItem(catalogId);
    if (!item)
        return;
    CCVString path;
    item->GetFileName(&path);
    // A file that is gone makes the item not present, as the clean-up would; a file that is there
    // but cannot be analysed stays as it is, and the views show it without analysis.
    const bool gone = !FileExists(path);
    if (gone) {
        item->SetPresent(FALSE);
        SaveItem(item.Get(), FALSE);
    }
    item.Release();
    PostUiUpdate(gone ? UIUPDATE_CATITEM_PRESENT : UIUPDATE_CATITEM_CHANGED, catalogId);
}

HRESULT CCatalog::AddProfileWorkItem(const CCVString& action, ULONG catalogId, LONG trackPresetId, LONG priority)
{
    return m_db.AddWorkItem(action, LONG(catalogId), trackPresetId, priority) ? S_OK : E_FAIL;
}

HRESULT CCatalog::CheckOutProfileWorkItem(CCVString* action, ULONG* catalogId, LONG* trackPresetId,
                                          ULONG* workItemId)
{
    LONG id = 0;
    LONG workId = 0;
    if (!m_db.CheckOutWorkItem(action, &id, trackPresetId, &workId))
        return E_FAIL;
    if (catalogId != nullptr)
        *catalogId = ULONG(id);
    if (workItemId != nullptr)
        *workItemId = ULONG(workId);
    return S_OK;
}

HRESULT CCatalog::DeleteProfileWorkItem(ULONG workItemId)
{
    return m_db.DeleteWorkItem(LONG(workItemId)) ? S_OK : E_FAIL;
}
