// What the mix model reads of a library item when it makes a track from it: catalog id, path,
// content id, length and sample rate, and tempo. The music library's item implements it; the
// model never depends on the library itself.
#pragma once

#include "CCVString.h"
#include "CMusicFileId.h"
#include "WinTypes.h"

class ICatItemInfo {
public:
    // -1 for an item not yet in the library database.
    virtual LONG GetCatalogId() const = 0;
    // *out = a copy of the path.
    virtual void GetFileName(CCVString* out) const = 0;
    // 1 when the BPM is known (not 0), else 0 with *bpm = 0.
    virtual int GetBpm(float* bpm) const = 0;
    // Copies the content id; returns 1 (0 for a NULL out).
    virtual int GetMusicFileIdValue(CMusicFileId* out) const = 0;
    // Length in sample frames and the sample rate in Hz (1 when unknown).
    virtual ULONGLONG GetSampleCount() const = 0;
    virtual UINT GetSampleRate() const = 0;

protected:
    ~ICatItemInfo() = default;
};
