/*
 * Collects the plug-in ids the effect manager lists, index by index until it stops answering S_OK,
 * then checks the global chain and after it the tracks, stopping at the first miss.
 */
#include "GlobalEffectSync.h"

#include "CEfxInfoCntr.h"
#include "CEfxManager.h"
#include "CTrackInfo.h"
#include "CTrackInfoContainer.h"
#include "CVectorArray.h"

BOOL SyncGlobalEffects(CEfxManager& effects, const CEfxInfoCntr& globalEffects, const CTrackInfoContainer& tracks)
{
    CVectorArray<GUID> offered;
    GUID id{};
    for (int i = 0; effects.GetPluginId(&id, i) == S_OK; ++i)
        offered.Add(id);
    if (!globalEffects.ContainsAll(offered))
        return FALSE;
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        if (!tracks.At(i)->AreEffectsAvailable(offered))
            return FALSE;
    }
    return TRUE;
}
