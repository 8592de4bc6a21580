// The library previewer as the front end and the catalog reach it: one library item auditioned
// on the preview (cue) stream through the mix manager, with its position for the library
// window's position bar and its skip and jog commands. UI thread only.
#pragma once

#include "Unknown.h"
#include "WinTypes.h"

// {23A14B85-0324-49FE-A955-F492EA231A9F}
constexpr IID IID_ICatPreviewer = {0x23A14B85, 0x0324, 0x49FE, {0xA9, 0x55, 0xF4, 0x92, 0xEA, 0x23, 0x1A, 0x9F}};

class ICatPreviewer : public IUnknown {
public:
    // Loads the item (nothing is played). Loading another item than the loaded one empties the
    // mix manager's preview list, names the item as the preview track (its file is prepared
    // first) and clears the play range; the loaded item itself changes nothing. S_OK.
    virtual HRESULT SetItem(ULONG catalogId) = 0;
    // When an item is loaded: empties the preview list, clears the preview track and the range
    // and posts UIUPDATE_PREVIEW_STATE with the item. Nothing is loaded afterwards. S_OK.
    virtual HRESULT Stop() = 0;
    // The catalog id of the loaded item: S_OK; S_FALSE with -1 when none. E_POINTER for NULL.
    virtual HRESULT GetItem(ULONG* catalogId) = 0;
    // Where in the item's play range the transport plays (0..1): S_OK; S_FALSE when it does not
    // play normally or plays outside the range (fraction untouched); E_FAIL without a transport
    // play manager; E_POINTER for NULL.
    virtual HRESULT GetPosition(float* fraction) = 0;
    // S_OK when a transport exists that is not performing, else S_FALSE.
    virtual HRESULT CanPreview() = 0;
    // S_OK while the preview plays inside the item's range (GetPosition's answer).
    virtual HRESULT IsActive() = 0;
    // Plays the loaded item from the start of its range: the mix manager's answer; E_FAIL
    // without the mix manager.
    virtual HRESULT Play() = 0;
    // Stop.
    virtual HRESULT Close() = 0;
    // Not active: Play. Active: SeekTo one tenth further (not clamped). S_OK.
    virtual HRESULT SkipForward() = 0;
    // Nothing to do. S_OK.
    virtual HRESULT Refresh() = 0;
    // Not active: Play. Active: SeekTo steps twentieths further, clamped to 0..1. S_OK.
    virtual HRESULT Jog(LONG steps) = 0;
    // S_FALSE when not active; else plays the item from that fraction of its range: the mix
    // manager's answer (E_FAIL without it).
    virtual HRESULT SeekTo(float fraction) = 0;

protected:
    ~ICatPreviewer() = default;
};
