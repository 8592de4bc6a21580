// The two folders the engine finds its files in.
#pragma once

#include "CCVString.h"

// The engine's per-user data folder: $XDG_DATA_HOME (when absolute), else ~/.local/share, then
// "Corvantide Technology" and the engine name "Corvantide Engine Sprint 7". The two sub-folders
// are not created here (the engine's start-up does). *out becomes empty when neither variable
// gives a folder. NULL is ignored.
void GetEngineDataFolder(CCVString* out);

// The folder of the running program file, without a trailing separator; empty when it cannot
// be found. NULL is ignored.
void GetExeFolder(CCVString* out);
