// The part of the mix manager's interface that the recorder calls to append a saved take to
// the end of the mix. The recorder reaches it by QueryInterface on the engine object (its
// outer unknown) with IID_IMixManager; an engine without a mix manager answers E_NOINTERFACE
// and the take is then only added to the library.
#pragma once

#include "ICatalog.h"
#include "Unknown.h"

// {C2787037-B843-4237-9465-F53FF3D88470}
constexpr IID IID_IMixManager = {0xC2787037, 0xB843, 0x4237, {0x94, 0x65, 0xF5, 0x3F, 0xF3, 0xD8, 0x84, 0x70}};

class IMixManager : public IUnknown {
public:
    // The number of tracks in the mix.
    virtual HRESULT GetTrackCount(LONG* count) = 0;
    // Inserts a track of each library item of ids, in order, before the track at position
    // (the count appends them).
    virtual HRESULT InsertCatalogItems(IItemIdList* ids, LONG position) = 0;

protected:
    ~IMixManager() = default;
};
