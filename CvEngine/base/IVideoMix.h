// The outside video module's mix-side interface, reached with QueryInterface on the engine
// object; E_NOINTERFACE when there is no video module.
#pragma once

#include "Unknown.h"

class IArchive;
class IMasterBeatMap;
class IMixManager;
class IPlayerOutput;
class IVideoMixFile;

// The video module's state of one mix, kept in mix files and undo snapshots. Made by
// IVideoMix::CreateVideoState; the holder releases it.
class IVideoState : public IUnknown {
public:
    // Writes the state into the archive, or reads it from the archive, as the archive's
    // direction says (an undo snapshot or a mix file's video list).
    virtual HRESULT Serialize(IArchive* archive) = 0;

protected:
    ~IVideoState() = default;
};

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
    // After every recalculation of the mix: the mix manager and the master beat map (NULL
    // without one), which the module may keep (AddRef'd) until the engine shuts it down.
    virtual HRESULT MixRecalculated(IMixManager* mixManager, IMasterBeatMap* masterBeatMap) = 0;
    // A new empty video state (the caller's reference).
    virtual HRESULT CreateVideoState(IVideoState** state) = 0;
    // Fills the state with the module's current state.
    virtual HRESULT FillVideoState(IVideoState* state) = 0;
    // Applies a state taken from a mix file or an undo snapshot.
    virtual HRESULT ApplyVideoState(IVideoState* state) = 0;

protected:
    ~IVideoMix() = default;
};
