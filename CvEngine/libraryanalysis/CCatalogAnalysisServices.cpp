/*
 * Turns the plot store manager's BOOL answers into the HRESULTs of the catalog's interface, and
 * fills a service factory with functions that build the two analysis services when called.
 */
#include "CCatalogAnalysisServices.h"

#include "CPlotStore.h"

HRESULT CCatalogPlotStoreService::GetPlotStore(ULONG catalogId, ITrackPlot** plot)
{
    if (plot == nullptr)
        return E_POINTER;
    *plot = nullptr;
    CPlotStore* store = nullptr;
    if (!m_manager.GetPlotStore(catalogId, &store) || store == nullptr)
        return E_FAIL;
    *plot = store; // the manager's reference passes to the caller
    return S_OK;
}

// Gives back the use counted by GetPlotStore, not the reference on the returned plot, which the
// caller releases separately.
HRESULT CCatalogPlotStoreService::ReleasePlotStore(ULONG catalogId)
{
    return m_manager.ReleasePlotStore(catalogId) ? S_OK : S_FALSE;
}

HRESULT CCatalogPlotStoreService::RequestPlot(ULONG catalogId)
{
    return m_manager.RequestPlot(catalogId) ? S_OK : E_FAIL;
}

CatalogServiceFactory MakeCatalogAnalysisServices(CCatalog* catalog, CatalogServiceFactory factory)
{
    // Only the raw pointer is captured, so catalog must still exist when this function runs.
    factory.plotStore = [catalog](IUnknown* outer, CPlotFileManager* files) -> std::unique_ptr<IPlotStoreManager> {
        return std::make_unique<CCatalogPlotStoreService>(outer, files, catalog);
    };
    factory.profileBuild = [catalog](IUnknown* outer, CPlotFileManager* files) -> std::unique_ptr<IProfileBuildManager> {
        return std::make_unique<CCatalogProfileBuildService>(outer, files, catalog);
    };
    return factory;
}
