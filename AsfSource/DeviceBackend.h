// The seam between the Windows Media writer's device export (CWmdmManager) and the portable
// music players attached to the machine: CMtpDeviceBackend over libmtp in the program, a table
// of fake players in the tests.
//
// An operation (a listing or a copy) calls Open, which enumerates the players afresh, then
// works on them by their enumeration index, and Close, which lets them go.
//
// Threads: one operation at a time, on the caller's thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "WinTypes.h"

struct DEVICE_STORAGE {
    DWORD id = 0;
    std::u16string description;
    ULONGLONG capacity = 0;  // bytes
    ULONGLONG freeSpace = 0; // bytes
};

struct DEVICE_INFO {
    std::u16string name;
    std::vector<DEVICE_STORAGE> storages;
    // A player that keeps its music in an "iPod_Control" folder: it takes no files this way.
    bool hasIpodControl = false;
};

struct DEVICE_FILE {
    DWORD id = 0;
    std::u16string name;
};

class DeviceBackend {
public:
    // Called with bytes sent and the total; answering false cancels the transfer.
    using ProgressFn = std::function<bool(ULONGLONG sent, ULONGLONG total)>;

    virtual ~DeviceBackend() = default;

    // Enumerates the attached players. S_OK with none attached; a failure when the device
    // layer cannot be reached.
    virtual HRESULT Open(std::vector<DEVICE_INFO>* devices) = 0;
    virtual void Close() = 0;
    // The files in the music folder of a player's storage. E_FAIL when the player has no music
    // folder there.
    virtual HRESULT ListMusicFiles(size_t device, DWORD storage, std::vector<DEVICE_FILE>* files) = 0;
    // Deletes one file of the music folder (by its id from ListMusicFiles).
    virtual HRESULT DeleteMusicFile(size_t device, DWORD storage, DWORD fileId) = 0;
    // Sends the file at utf8Path into the music folder under name, with its title and artist.
    // kHrCancelled when progress answered false.
    virtual HRESULT SendMusicFile(size_t device, DWORD storage, const std::string& utf8Path, const std::u16string& name,
                                  const std::u16string& title, const std::u16string& artist,
                                  const ProgressFn& progress) = 0;

    // A transfer stopped by the user.
    static constexpr HRESULT kHrCancelled = static_cast<HRESULT>(0x8004500Bu);
};
