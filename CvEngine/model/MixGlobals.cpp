/*
 * Copies, hands out and archives the master effect chain and the master gain. Storing and loading
 * use the same order, gain before chain.
 */
#include "MixGlobals.h"

MIX_GLOBALS::MIX_GLOBALS() = default;

MIX_GLOBALS::~MIX_GLOBALS() = default;

void MIX_GLOBALS::CopyFrom(const MIX_GLOBALS* source, MIX_GLOBALS* destination)
{
    if (source == nullptr || destination == nullptr || source == destination)
        return;
    destination->effects.CopyFrom(source->effects);
    destination->masterGainDb = source->masterGainDb;
}

BOOL MIX_GLOBALS::GetEffects(CEfxInfoCntr** out)
{
    if (out == nullptr)
        return FALSE;
    *out = &effects;
    return TRUE;
}

void MIX_GLOBALS::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << masterGainDb;
        effects.Serialize(ar);
        return;
    }
    // Held in a local so that a throw from the chain leaves the old gain too.
    float gain = 0.0f;
    ar >> gain;
    effects.Serialize(ar); // keeps the old chain when it throws
    masterGainDb = gain;
}
