// The catalog's analysis seams over the real services: the analysis work queue
// (CProfileBuildManager) and the plot store (CPlotStoreManager), each talking to the catalog
// through a CCatalogAnalysisAdapter<CCatalog>. They live here, above both the library and the
// analysis services, so that the catalog itself depends on neither.
#pragma once

#include "CCatalog.h"
#include "CCatalogAnalysisAdapter.h"
#include "CPlotStoreManager.h"
#include "CProfileBuildManager.h"
#include "CatalogServices.h"

// IProfileBuildManager over the work queue. The worker starts with the object.
class CCatalogProfileBuildService final : public IProfileBuildManager {
public:
    // catalog must outlive the service (the catalog owns it).
    CCatalogProfileBuildService(IUnknown* engine, CPlotFileManager* plotFiles, CCatalog* catalog)
        : m_adapter(catalog), m_manager(engine, plotFiles, &m_adapter)
    {
    }

    HRESULT QueueAnalysis(ULONG catalogId) override { return m_manager.QueueAnalysis(catalogId); }
    HRESULT QueueAnalysisLow(ULONG catalogId) override { return m_manager.QueueAnalysisLow(catalogId); }
    HRESULT QueueAnalysisNormal(ULONG catalogId) override { return m_manager.QueueAnalysisNormal(catalogId); }
    BOOL Stop() override { return m_manager.Stop(); }

    CProfileBuildManager& Manager() { return m_manager; }

private:
    CCatalogAnalysisAdapter<CCatalog> m_adapter; // before the manager: its worker uses it
    CProfileBuildManager m_manager;
};

// IPlotStoreManager over the plot store.
class CCatalogPlotStoreService final : public IPlotStoreManager {
public:
    CCatalogPlotStoreService(IUnknown* engine, CPlotFileManager* plotFiles, CCatalog* catalog)
        : m_adapter(catalog), m_manager(engine, plotFiles, &m_adapter)
    {
    }

    HRESULT GetPlotStore(ULONG catalogId, ITrackPlot** plot) override;
    // S_OK when the store was cached, S_FALSE when not.
    HRESULT ReleasePlotStore(ULONG catalogId) override;
    HRESULT RequestPlot(ULONG catalogId) override;
    void LoadNow(ULONG catalogId) override { m_manager.LoadNow(catalogId); }
    BOOL WaitLoader() override { return m_manager.WaitLoader(); }

    CPlotStoreManager& Manager() { return m_manager; }

private:
    CCatalogAnalysisAdapter<CCatalog> m_adapter; // before the manager: its loader uses it
    CPlotStoreManager m_manager;
};

// factory with its plot store and analysis members set to make the two services above for
// catalog (the other members are kept). The engine hands the result to
// CCatalog::SetServiceFactory before Initialize.
CatalogServiceFactory MakeCatalogAnalysisServices(CCatalog* catalog, CatalogServiceFactory factory = {});
