// What the CD write dialogs use of the CD-R output: drive, speed, test write, temporary folder,
// track layout, and starting, watching and aborting a burn.
#pragma once

#include "CCVString.h"
#include "Unknown.h"

// Callers pass this value to QueryInterface, so it has to stay the same for the implementation and
// its users.
constexpr IID IID_IBurnCdr = {0x3C1B6E55, 0x0F2A, 0x4E27, {0x9B, 0x61, 0x5A, 0x0D, 0x7E, 0x44, 0x21, 0x8C}};

class IBurnCdr : public IUnknown {
public:
    // Declaration order sets the virtual table layout; inserting or reordering methods breaks
    // callers that are not rebuilt with the implementation.
    virtual HRESULT GetDiscStatus(int* flags, int* minutes) = 0;
    virtual HRESULT GetDriveName(int index, CCVString* name) = 0;
    virtual HRESULT GetSelectedDrive(int* index) = 0;
    virtual HRESULT SelectDrive(int index) = 0;
    // With no out parameter, the answer can only travel in the HRESULT, as with the Is methods
    // below.
    virtual HRESULT GetTestWrite() = 0;
    virtual HRESULT SetTestWrite(BOOL on) = 0;
    virtual HRESULT GetWriteSpeed(int* speed) = 0;
    virtual HRESULT SetWriteSpeed(int speed) = 0;
    virtual HRESULT GetSupportedSpeed(int index, int* speed) = 0;
    virtual HRESULT GetTempFolder(CCVString* path) = 0;
    virtual HRESULT SetTempFolder(const CCVString* path) = 0;
    virtual HRESULT IsRunning() = 0;
    virtual HRESULT IsDriveReady() = 0;
    virtual HRESULT StartBurn() = 0;
    virtual HRESULT Abort() = 0;
    virtual HRESULT IsAborted() = 0;
    virtual HRESULT GetBurnState() = 0;
    virtual HRESULT GetProgress(float* fraction) = 0;
    virtual HRESULT GetLastError(int* code) = 0;
    virtual HRESULT UseTrackSplit() = 0;
    virtual HRESULT UseMarkerSplit() = 0;
    virtual HRESULT IsTrackSplit() = 0;
    virtual HRESULT IsMarkerSplit() = 0;
    virtual HRESULT Tick() = 0;

protected:
    // Protected and non-virtual: holders cannot delete through the interface and give up their
    // reference with Release.
    ~IBurnCdr() = default;
};
