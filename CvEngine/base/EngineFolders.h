// The two folders the engine finds its files in.
#pragma once

#include "CCVString.h"

// The engine's per-user data folder: $XDG_DATA_HOME (when absolute), else ~/.local/share, then
// "Corvantide Technology" and the engine name "Corvantide Engine Sprint 7". The two sub-folders
// are not created here (the engine's start-up does). *out becomes empty when neither variable
// gives a folder. NULL is ignored.
void GetEngineDataFolder(CCVString* out);

// Creates every missing level of GetEngineDataFolder's path. TRUE when the folder exists
// afterwards; FALSE when the path is empty or a level cannot be made (a file stands in its
// place, no permission).
BOOL CreateEngineDataFolder();

// The company's data folder that holds every engine's data folder: $XDG_DATA_HOME (when
// absolute), else ~/.local/share, then "Corvantide Technology". Empty as above; NULL is ignored.
void GetCompanyDataFolder(CCVString* out);

// The per-user folder crash dumps are written to: the engine data folder + "crash". The crash
// writer creates it with permission 0700 and the dumps in it with 0600; the crash-report
// uploader only sends files from it. Empty as above; NULL is ignored.
void GetCrashDumpFolder(CCVString* out);

// The folder of the running program file, without a trailing separator; empty when it cannot
// be found. NULL is ignored.
void GetExeFolder(CCVString* out);
