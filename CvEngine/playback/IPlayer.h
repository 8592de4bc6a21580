// The player as the front end and the engine's own parts reach it.
#pragma once

#include "PlayerTypes.h"

// The engine's own callers (which then use the object as CPlayer) ...
constexpr IID IID_IPlayerEngine = {0x907EABEF, 0x9D5E, 0x4A33, {0xA9, 0x8E, 0x17, 0x90, 0xB5, 0x82, 0x73, 0x6E}};
// ... and the front end.
constexpr IID IID_IPlayer = {0x2D4164C2, 0x547A, 0x4C11, {0x9C, 0x65, 0x7F, 0x80, 0x99, 0x2C, 0x63, 0xA0}};

class IPlayer : public IUnknown {
public:
    virtual HRESULT GetExportType(int index, int* typeId, CCVString* name, CCVString* extension) = 0;
    virtual HRESULT GetExportFormat(int typeId, int index, int* formatId, CCVString* name, int* extra) = 0;
    virtual HRESULT GetOutputDevice(int index, int* id, CCVString* name) = 0;
    virtual HRESULT GetWebcastFormat(int index, int* id, CCVString* name) = 0;
    virtual HRESULT GetOutputConfig(PLAYER_OUTPUTCONFIG* out) = 0;
    virtual HRESULT SetOutputConfig(const PLAYER_OUTPUTCONFIG* config) = 0;
    virtual HRESULT GetWebcastURL(CCVString* url) = 0;
    virtual HRESULT GetExportDevice(int index, int* id, int* subId, CCVString* name, ULONGLONG* value1,
                                    ULONGLONG* value2) = 0;

protected:
    ~IPlayer() = default;
};
