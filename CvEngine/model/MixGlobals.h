// The mix's global settings: the master effect chain and the master gain. Stored in the mix
// file's global list and in the undo snapshots. Not locked: the mix manager owns it.
#pragma once

#include "Archive.h"
#include "CEfxInfoCntr.h"
#include "WinTypes.h"

struct MIX_GLOBALS {
    // Empty chain, gain 0 dB.
    MIX_GLOBALS();
    ~MIX_GLOBALS();

    MIX_GLOBALS(const MIX_GLOBALS&) = delete;
    MIX_GLOBALS& operator=(const MIX_GLOBALS&) = delete;

    // The chain (CEfxInfoCntr::CopyFrom) and the gain of source into destination; nothing when
    // either is NULL or both are the same.
    static void CopyFrom(const MIX_GLOBALS* source, MIX_GLOBALS* destination);
    // *out = the chain (owned by this object, no reference); TRUE; FALSE when out is NULL.
    BOOL GetEffects(CEfxInfoCntr** out);
    // The gain (float), then the chain (CEfxInfoCntr::Serialize). Loading replaces both only
    // when both read; otherwise the CArchiveException passes on and this object is unchanged.
    void Serialize(CArchive& ar);

    CEfxInfoCntr effects;     // the master chain
    float masterGainDb = 0.0f; // master gain in dB
};
