// IAnalysisCatalog over the catalog object: every operation forwards to the catalog's operation
// of the same name. A template so that the analysis services do not depend on the catalog's
// class; the engine instantiates it with CCatalog and hands it to CProfileBuildManager and
// CPlotStoreManager. Catalog must offer AddProfileWorkItem, CheckOutProfileWorkItem,
// DeleteProfileWorkItem, GetItem(ULONG, CCatItem**), SetProfileResults, LoadTrackPreset,
// SetProfileFailed, StoreTrackPreset and QueueProfileRebuild.
#pragma once

#include "CCVString.h"
#include "IAnalysisCatalog.h"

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
    void SetProfileFailed(ULONG catalogId, HRESULT reason) override
    {
        m_catalog->SetProfileFailed(catalogId, reason);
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
