// The preview operations of the mix manager: what the library previewer calls to audition a
// library item on the preview stream. The engine answers the mix manager's identity id
// (IID_CMixManager) with the mix manager as this interface, AddRef'd; the caller releases it
// after use. UI thread only.
#pragma once

#include "Unknown.h"
#include "WinTypes.h"

// {88C69BAB-BD40-4C82-B98D-2AAEA6581598}: the mix manager object itself.
constexpr IID IID_CMixManager = {0x88C69BAB, 0xBD40, 0x4C82, {0xB9, 0x8D, 0x2A, 0xAE, 0xA6, 0x58, 0x15, 0x98}};

class IMixManagerPreview : public IUnknown {
public:
    // Refills the preview list with one new track of the library item, placed so that playback
    // starts at startFraction of the track's play range, writes that range (microseconds on the
    // stream's time line) to *rangeStart and *rangeEnd and starts the preview on the play
    // manager, except while the stream plays normally outside the preview state (the track is
    // then placed at the play position and nothing is started). S_OK, also for an unknown item
    // (nothing changes); E_FAIL when the catalog cannot be reached.
    virtual HRESULT PreviewCatalogItem(ULONG catalogId, float startFraction, LONGLONG* rangeStart,
                                       LONGLONG* rangeEnd) = 0;
    // S_OK after emptying the preview list and rebuilding; S_FALSE when it was already empty.
    virtual HRESULT ClearPreviewList() = 0;
    // The track whose file the proxy-file worker prepares first (-1: none). S_OK.
    virtual HRESULT SetPreviewTrack(LONG trackId) = 0;

protected:
    ~IMixManagerPreview() = default;
};
