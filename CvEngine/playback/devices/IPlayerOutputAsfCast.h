// The webcast component's own interface beside IPlayerOutput: where it listens and the address
// listeners use. Port and bind address are set before IPlayerOutput::Open.
#pragma once

#include "CCVString.h"
#include "Unknown.h"

// The webcast component (AsfCaster.so) and its port and address interface.
constexpr CLSID CLSID_AsfCaster = {0xBDB30AB4, 0x03C4, 0x4B0F, {0xA9, 0x9F, 0x96, 0x29, 0x17, 0xE8, 0x13, 0x0A}};
constexpr IID IID_IPlayerOutputAsfCast = {0x65861B52, 0x1A7A, 0x402F, {0xBF, 0x3E, 0x4D, 0x77, 0xB0, 0x21, 0xA5, 0xA8}};

class IPlayerOutputAsfCast : public IUnknown {
public:
    virtual HRESULT SetPort(unsigned port) = 0;
    virtual HRESULT GetPort(unsigned* port) = 0;
    // The broadcast address, copied into the caller's string.
    virtual HRESULT GetURL(CCVString* url) = 0;
    // The numeric address listened on: "127.0.0.1" unless set; "0.0.0.0" (or "::") serves
    // every interface. E_INVALIDARG for NULL.
    virtual HRESULT SetBindAddress(const CCVString* address) = 0;

protected:
    ~IPlayerOutputAsfCast() = default;
};
