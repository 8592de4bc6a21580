// Whether every effect the mix names can be played: the plug-ins of the global chain and of
// every track against those the effect manager's host offers. A mix read from a file reports a
// missing plug-in as a playlist warning.
#pragma once

#include "WinTypes.h"

class CEfxInfoCntr;
class CEfxManager;
class CTrackInfoContainer;

// TRUE when every plug-in the global chain and the tracks name is offered by the effect
// manager's host (TRUE for a mix without effects); FALSE otherwise.
BOOL SyncGlobalEffects(CEfxManager& effects, const CEfxInfoCntr& globalEffects, const CTrackInfoContainer& tracks);
