// What the engine's other parts (the mix manager, the playlist readers) call on the file
// mapper: references to music files by path are turned into library items.
#pragma once

#include "CCVString.h"
#include "IMusicFileId.h"
#include "Unknown.h"

// {DA4DBC54-5242-45E6-9AA4-02B28E9C0C84}
constexpr IID IID_IFileMapper = {0xDA4DBC54, 0x5242, 0x45E6, {0x9A, 0xA4, 0x02, 0xB2, 0x8E, 0x9C, 0x0C, 0x84}};

// UI thread only.
class IFileMapper : public IUnknown {
public:
    // Starts a batch: the attached find dialog forgets its remembered answer. S_OK.
    virtual HRESULT ResetFindChoice() = 0;
    // Resolves path to a library item, adding the file to the library when it is not in it yet:
    // the path itself, the item with the same content id (fileId, may be NULL) whose file
    // exists, the file name in the current folder, the file name in the playlist folder, then
    // the find dialog. S_OK with *catalogId (the caller takes the resolved path from the item);
    // E_FAIL when the catalog is missing or nothing was found (*catalogId unchanged);
    // E_INVALIDARG for a NULL catalogId.
    virtual HRESULT MapFile(const CCVString& path, IMusicFileId* fileId, ULONG* catalogId) = 0;

protected:
    ~IFileMapper() = default;
};
