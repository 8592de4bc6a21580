// A library item as the front end and the engine's other parts see it: text access by catalog
// field id (CatFields.h), length, thumbnails, flags, content id and key.
#pragma once

#include "CCVString.h"
#include "Unknown.h"

class IMusicFileId;

// {D392FE40-1413-4769-849F-94512F3D5440}
constexpr IID IID_ICatDisplayItem = {0xD392FE40, 0x1413, 0x4769, {0x84, 0x9F, 0x94, 0x51, 0x2F, 0x3D, 0x54, 0x40}};

class ICatDisplayItem : public IUnknown {
public:
    // 1 when the field is known (the text set), 0 otherwise.
    virtual int GetFieldText(unsigned long fieldId, CCVString* text) = 0;
    // S_OK or E_FAIL.
    virtual HRESULT SetFieldText(unsigned long fieldId, const CCVString& text) = 0;
    virtual HRESULT GetId(unsigned long* catalogId) = 0;
    // Always S_FALSE.
    virtual HRESULT QueryOption() = 0;
    // Microseconds; E_FAIL when the sample rate is 0.
    virtual HRESULT GetDuration(INT64* microseconds) = 0;
    // Thumbnail index: NULL buffer asks for the size. E_FAIL past the last.
    virtual HRESULT GetThumbnail(LONG index, BYTE* buffer, unsigned long* size) = 0;
    virtual HRESULT GetFlags(unsigned long* fileType) = 0;
    virtual HRESULT GetMusicFileId(IMusicFileId* id) = 0;
    // S_OK when a key is known, else S_FALSE.
    virtual HRESULT GetKey(short* key, short* keyFlags) = 0;
    // Stores both only when key < 12; S_OK.
    virtual HRESULT SetKey(unsigned short key, short keyFlags) = 0;
    // S_OK when the item has track presets, else S_FALSE.
    virtual HRESULT HasTrackPresets() = 0;

protected:
    ~ICatDisplayItem() = default;
};
