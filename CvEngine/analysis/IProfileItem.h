// What the track analysis needs of the library item it analyses: a PCM reader on its file, its
// catalog id, path, content id and length. The library's catalog item implements it; the
// developer tools and the tests implement it over a file or a generated signal. A plain table of
// operations; the analysis never keeps the pointer beyond the call it was given to.
#pragma once

#include "WinTypes.h"

class CCVString;
class CMusicFileId;
class IPcmReader;

class IProfileItem {
public:
    // Opens a reader on the item's file. TRUE with *reader (the caller closes and releases it);
    // FALSE with *reader = NULL when the file is missing, has no decoder or no known length.
    virtual BOOL OpenPcmReader(IPcmReader** reader, BOOL forAnalysis) = 0;
    virtual LONG GetCatalogId() const = 0;
    virtual void GetFileName(CCVString* out) const = 0;
    // Non-zero when *out was set.
    virtual int GetMusicFileIdValue(CMusicFileId* out) const = 0;
    // The item's length in microseconds as the library knows it.
    virtual HRESULT GetDuration(INT64* microseconds) = 0;

protected:
    ~IProfileItem() = default;
};
