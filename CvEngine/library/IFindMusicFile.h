// The front end's dialog that finds a music file which is no longer at its path. It is the one
// service the engine calls in the front end: the file mapper asks it for every reference it
// cannot resolve by itself. Attached to the mapper by the engine; without one no file is asked
// for.
#pragma once

#include "CCVString.h"
#include "Unknown.h"

class IFindMusicFile : public IUnknown {
public:
    // Asks the user for the file that was at missingPath; returns when the user has answered
    // (the dialog is modal, UI thread). S_OK: *newPath holds the file to use. Any other result:
    // the file is skipped (not an error). second is passed empty and not read afterwards. The
    // dialog may answer from a choice the user made for the rest of the batch ("use this folder
    // for the rest") without asking again.
    virtual HRESULT LocateFile(const CCVString& missingPath, CCVString* second, CCVString* newPath) = 0;
    // Forgets the remembered answer of the batch. The mapper calls it at the start of every
    // batch, so such an answer never carries over to the next one.
    virtual HRESULT ResetChoice() = 0;

protected:
    ~IFindMusicFile() = default;
};
