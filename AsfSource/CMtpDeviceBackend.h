// The portable players attached over MTP (libmtp): the device backend of the Windows Media
// writer in the program. A player's music folder is the one it names as its default, else a
// "Music" folder at the root of the storage.
//
// Threads: one operation at a time (libmtp's devices are not shared between threads).
#pragma once

#include <vector>

#include "DeviceBackend.h"

struct LIBMTP_mtpdevice_struct;

class CMtpDeviceBackend final : public DeviceBackend {
public:
    CMtpDeviceBackend() = default;
    ~CMtpDeviceBackend() override;

    HRESULT Open(std::vector<DEVICE_INFO>* devices) override;
    void Close() override;
    HRESULT ListMusicFiles(size_t device, DWORD storage, std::vector<DEVICE_FILE>* files) override;
    HRESULT DeleteMusicFile(size_t device, DWORD storage, DWORD fileId) override;
    HRESULT SendMusicFile(size_t device, DWORD storage, const std::string& utf8Path, const std::u16string& name,
                          const std::u16string& title, const std::u16string& artist,
                          const ProgressFn& progress) override;

private:
    LIBMTP_mtpdevice_struct* DeviceAt(size_t device) const;
    // The music folder's id on that storage; 0 when there is none.
    DWORD MusicFolder(size_t device, DWORD storage) const;

    // Opened devices by enumeration index (NULL where a device could not be opened).
    std::vector<LIBMTP_mtpdevice_struct*> m_devices;
};
