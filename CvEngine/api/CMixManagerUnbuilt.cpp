// The mix manager's operations whose behaviour is not built yet, and the two slots without an
// operation (ReservedTransport, ReservedTweak): each answers E_NOTIMPL and changes nothing.
#include "CMixManager.h"

// E_NOTIMPL is a failure code, so a caller that tests with FAILED or SUCCEEDED sees a failed call
// here. The parameter is unnamed because the body does not read it; a body that needs it has to
// name it in this definition.
HRESULT CMixManager::MixNow(BOOL)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::StopAndCueNext()
{
    return E_NOTIMPL;
}

HRESULT CMixManager::ReservedTransport()
{
    return E_NOTIMPL;
}

HRESULT CMixManager::CanMixNow(BOOL)
{
    return E_NOTIMPL;
}

// The question is answered through the HRESULT itself. E_NOTIMPL is neither S_OK nor S_FALSE, so a
// caller that only tests for "not S_FALSE" would take it as a yes; the failure has to be tested
// first.
HRESULT CMixManager::IsPlaying()
{
    return E_NOTIMPL;
}

HRESULT CMixManager::IsMixPlaying()
{
    return E_NOTIMPL;
}

// The list is not dereferenced and no reference is taken on it, so NULL gets the same answer as a
// filled list and the caller's ownership is unchanged.
HRESULT CMixManager::SetAsNextPerformanceTrack(IItemIdList*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::IsEditTrackUnchanged(LONG, LONG)
{
    return E_NOTIMPL;
}

// No pointer is stored through the second argument: a caller that looks at it after the call finds
// its own earlier value, so it has to start at NULL.
HRESULT CMixManager::CreateEditTrack(LONG, CTrackInfo**)
{
    return E_NOTIMPL;
}

// The caller's reference on the item is neither released nor taken over.
HRESULT CMixManager::ReleaseEditTrack(ITrackEditItem*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::GetPerformedEndTime(LONGLONG*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::CommitEditTracks(IItemIdList*, BOOL)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::SetShowPerformedTracks(BOOL)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::SplitAtTime(IItemIdList*, LONGLONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::CopyTrackObjects(IItemIdList*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::DeleteTrackObjects(IItemIdList*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::PasteTrackObjects(IItemIdList*, LONGLONG)
{
    return E_NOTIMPL;
}

// As with IsPlaying, the failure code is not a "no": it differs from both S_OK and S_FALSE.
HRESULT CMixManager::CanPasteTrackObjects()
{
    return E_NOTIMPL;
}

HRESULT CMixManager::CopyTimeRange(IItemIdList*, LONGLONG, LONGLONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::DeleteTimeRange(IItemIdList*, LONGLONG, LONGLONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::DeleteObjectsInRange(IItemIdList*, LONGLONG, LONGLONG, DWORD)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::DeleteEffectAutomation(IItemIdList*, LONG, LONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::ReverseTimeRange(IItemIdList*, LONGLONG, LONGLONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::ReverseSegments(IItemIdList*)
{
    return E_NOTIMPL;
}

// Neither LONG is written, so after the failure they must not be used as positions.
HRESULT CMixManager::FindTrackAtTime(LONGLONG, LONG*, LONG*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::HasTracks(IItemIdList*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::ReservedTweak()
{
    return E_NOTIMPL;
}

HRESULT CMixManager::PauseAfterLastTrack()
{
    return E_NOTIMPL;
}

// The float keeps what the caller put there: 0.5 before the call is still 0.5 after it.
HRESULT CMixManager::GetTalkOverAttenuation(float*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::SetTalkOverAttenuation(float)
{
    return E_NOTIMPL;
}

// No progress object is handed out, so the caller has nothing to wait on or to release.
HRESULT CMixManager::ExportMix(const CCVString&, const PLAYER_EXPORTSETTINGS*, IProgressStatus**)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::EndExport()
{
    return E_NOTIMPL;
}

HRESULT CMixManager::BurnCd(IBurnCdr**)
{
    return E_NOTIMPL;
}

// The string is not emptied on failure; text left from an earlier call stays in it.
HRESULT CMixManager::GetSoundEffect(LONG, CCVString*, LONG*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::GetTrackSoundEffect(LONG, CCVString*, LONG*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::SetTrackSoundEffect(IItemIdList*, LONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::RemoveCatalogItems(IItemIdList*, BOOL)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::CreateTrackFromRange(IItemIdList*, LONGLONG, LONGLONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::GetTrackCursor(LONGLONG*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::SetTrackCursor(LONGLONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::SetStripLevelAtPlayPosition(DWORD, LONG, LONG, float, LONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::SetStripLooping(LONG, IMusicTime*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::GetTempoAt(LONGLONG, float*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::SetTempoAt(LONGLONG, float)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::NudgePlayPosition(LONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::Jog(IMusicTime*, BOOL)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::SetOverlayBeatSync(IItemIdList*, BOOL)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::SetOverlaySlot(LONG, LONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::TriggerOverlay(LONG)
{
    return E_NOTIMPL;
}

// Both BOOLs stay unwritten, which is not the same as FALSE.
HRESULT CMixManager::GetOverlaySlot(LONG, BOOL*, BOOL*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::ToggleStripSolo(LONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::GetStripState(LONG, LONG*, LONG*, LONG*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::GetMasterVolume(float*)
{
    return E_NOTIMPL;
}

// The value is not range checked, so the result tells nothing about whether a volume was
// acceptable.
HRESULT CMixManager::SetMasterVolume(float)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::SetLoopMarkers(LONGLONG, LONGLONG, DWORD, IItemIdList*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::DropLoopMarker(LONG, BOOL)
{
    return E_NOTIMPL;
}

// The untyped pointer receives nothing, not even NULL, so it must not be cast or used after the
// failure.
HRESULT CMixManager::GetEffectChain(LONG, void**)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::SetAutomationLane(LONG, LONG, LONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::DeleteEffectAutomationAll(LONG, LONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::AdjustEffectParameter(LONG, LONG, LONG, float, LONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::GetCueVolume(float*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::SetCueVolume(float)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::AdjustIntro(LONG)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::AdjustOutro(LONG)
{
    return E_NOTIMPL;
}

// Neither of the two LONGLONG results is written.
HRESULT CMixManager::PreviewCatalogItem(ULONG, float, LONGLONG*, LONGLONG*)
{
    return E_NOTIMPL;
}

HRESULT CMixManager::ParameterChanged(LONG, LONG, LONG, LONG, float)
{
    return E_NOTIMPL;
}
