// The outside video module's mix-side interface, reached with QueryInterface on the engine
// object; E_NOINTERFACE when there is no video module.
#pragma once

#include "Unknown.h"

class IPlayerOutput;
class IVideoMixFile;

// {E8AD702C-FDB9-4FC8-8D65-5E7D1C95AE45}
constexpr IID IID_IVideoMix = {0xE8AD702C, 0xFDB9, 0x4FC8, {0x8D, 0x65, 0x5E, 0x7D, 0x1C, 0x95, 0xAE, 0x45}};

class IVideoMix : public IUnknown {
public:
    // Five slots of the module's own that the base library and the player never call; they
    // keep the order of the operations below.
    virtual HRESULT ReservedSlot3() = 0;
    virtual HRESULT ReservedSlot4() = 0;
    virtual HRESULT ReservedSlot5() = 0;
    virtual HRESULT ReservedSlot6() = 0;
    virtual HRESULT ReservedSlot7() = 0;
    // An output for one of the module's export types (ids from IVideoEngine::GetExportType and
    // GetExportFormat). *output receives a new reference that the caller releases.
    virtual HRESULT CreateExportOutput(int typeId, int formatId, IPlayerOutput** output) = 0;
    // An export or burn ended.
    virtual HRESULT EndExport() = 0;
    // The module's mix-file object for opening (reader) or saving (writer) a mix file: *file
    // receives a new reference that the caller releases, or NULL when the module has nothing
    // to read or write.
    virtual HRESULT GetMixFileReader(IVideoMixFile** file) = 0;
    virtual HRESULT GetMixFileWriter(IVideoMixFile** file) = 0;

protected:
    ~IVideoMix() = default;
};
