// IAnalysisCatalog over the catalog object: every operation forwards to the catalog's operation
// of the same name. A template so that the analysis services do not depend on the catalog's
// class; the engine instantiates it with CCatalog and hands it to CProfileBuildManager and
// CPlotStoreManager. Catalog must offer AddProfileWorkItem, CheckOutProfileWorkItem,
// DeleteProfileWorkItem, GetItem(ULONG, CCatItem**), SetProfileResults, LoadTrackPreset,
// StoreTrackPreset, QueueProfileRebuild, FileExists, SaveItem and PostUiUpdate.
//
// SetProfileFailed marks the item: a file that is gone makes the item not present (saved, and
// UIUPDATE_CATITEM_PRESENT posted); a file that is there but cannot be analysed is left as it is
// and UIUPDATE_CATITEM_CHANGED is posted. Either way the service drops the job.
#pragma once

#include "CCVString.h"
#include "CCatItem.h"
#include "IAnalysisCatalog.h"
#include "UiUpdateMsg.h"

template <class Catalog>
class CCatalogAnalysisAdapter final : public IAnalysisCatalog {
public:
    // catalog is not owned and must outlive the adapter.
    explicit CCatalogAnalysisAdapter(Catalog* catalog) : m_catalog(catalog) {}

    HRESULT AddProfileWorkItem(const CCVString& action, ULONG catalogId, LONG trackPresetId, LONG priority) override
    {
        return m_catalog->AddProfileWorkItem(action, catalogId, trackPresetId, priority);
    }
    HRESULT CheckOutProfileWorkItem(CCVString* action, ULONG* catalogId, LONG* trackPresetId, ULONG* workItemId) override
    {
        return m_catalog->CheckOutProfileWorkItem(action, catalogId, trackPresetId, workItemId);
    }
    HRESULT DeleteProfileWorkItem(ULONG workItemId) override { return m_catalog->DeleteProfileWorkItem(workItemId); }
    BOOL GetItem(ULONG catalogId, CCatItem** item) override { return m_catalog->GetItem(catalogId, item); }
    HRESULT SetProfileResults(ULONG catalogId, const CProfResults& results, BOOL* analyseAgain) override
    {
        return m_catalog->SetProfileResults(catalogId, results, analyseAgain);
    }
    void SetProfileFailed(ULONG catalogId, HRESULT) override
    {
        CCatItem* item = nullptr;
        if (!m_catalog->GetItem(catalogId, &item) || item == nullptr)
            return;
        CCVString path;
        item->GetFileName(&path);
        const bool gone = !m_catalog->FileExists(path);
        if (gone) {
            item->SetPresent(FALSE);
            m_catalog->SaveItem(item, FALSE);
        }
        item->Release();
        m_catalog->PostUiUpdate(gone ? UIUPDATE_CATITEM_PRESENT : UIUPDATE_CATITEM_CHANGED, catalogId);
    }
    BOOL LoadTrackPreset(CTrackPreset* preset, LONG presetId) override
    {
        return m_catalog->LoadTrackPreset(preset, presetId);
    }
    HRESULT StoreTrackPreset(CTrackPreset* preset) override { return m_catalog->StoreTrackPreset(preset); }
    void QueueProfileRebuild(ULONG catalogId) override { m_catalog->QueueProfileRebuild(catalogId); }

private:
    Catalog* m_catalog;
};
