// The mix manager's operations whose behaviour is not built yet, and the two slots without an
// operation (ReservedTransport, ReservedTweak): each answers E_NOTIMPL and changes nothing.
#include "CMixManager.h"

HRESULT CMixManager::ReservedTransport()
{
    return E_NOTIMPL;
}

HRESULT CMixManager::CanAdjustTracks(IItemIdList*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::IsPrimaryTrack(IItemIdList*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::ContainsPrimaryTrack(IItemIdList*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::ContainsOverlayTrack(IItemIdList*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::ContainsCatalogItem(LONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::RefreshCatalogItemAnalysis(LONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::RefreshCatalogItemTempo(LONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::ReservedTweak()
{
    return E_NOTIMPL;
}

HRESULT CMixManager::GetTweakNames(IItemIdList*, IBstrList*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::LoadTweak(LONG, LONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::LoadTweakByName(const CCVString&, IItemIdList*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::SaveTweak(LONG, LONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::SaveTweakAs(LONG, const CCVString&, LONG*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::QuickSaveTweak(const CCVString&, IItemIdList*, BOOL)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::GetTrackKeyName(LONG, short, CCVString*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::ApplyTransition(IItemIdList*, LONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::GetTrackTransition(LONG, CCVString*, LONG*, LONG*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::GetTransitionName(LONG, CCVString*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::GetTransitionCount(LONG*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::SetDefaultTransition(LONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::BeginTrackTemplate(LONG, CTrackTemplate**)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::CommitTrackTemplate(ITrackTemplate*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::ResetTracksFromAnalysis(IItemIdList*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::PreviewTrackTemplate(LONG, LONGLONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::StopPreview()
{
    return E_NOTIMPL;
}

HRESULT CMixManager::GetAutoSetBeatmixTempo(BYTE*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::SetAutoSetBeatmixTempo(BOOL)
{
    return E_NOTIMPL;
}

