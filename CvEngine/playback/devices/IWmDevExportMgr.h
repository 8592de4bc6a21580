// The portable-device side of the Windows Media file writer (same object as its
// IPlayerOutput): lists the attached music players and selects the one a finished export is
// copied to.
#pragma once

#include "CCVString.h"
#include "Unknown.h"

// {1B84ABBC-CE83-4B96-BC25-7C3F6EB79D85}
constexpr IID IID_IWmDevExportMgr = {0x1B84ABBC, 0xCE83, 0x4B96, {0xBC, 0x25, 0x7C, 0x3F, 0x6E, 0xB7, 0x9D, 0x85}};

class IWmDevExportMgr : public IUnknown {
public:
    // Index 0 rebuilds the list of players. S_FALSE below 0 or past the end; E_FAIL when the
    // device link cannot be made. Every pointer but the name may be NULL.
    virtual HRESULT GetDevice(int index, int* id, int* subId, CCVString* name, ULONGLONG* capacity,
                              ULONGLONG* freeSpace) = 0;
    // The finished file goes to the player of this id; deleteExisting first deletes the music
    // already in the player's music folder. S_OK; E_FAIL when the device link cannot be made.
    virtual HRESULT SelectDevice(int id, BOOL deleteExisting) = 0;

protected:
    ~IWmDevExportMgr() = default;
};
